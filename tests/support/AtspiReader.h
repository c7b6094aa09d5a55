#pragma once

// A screen reader's look at this test process over the real AT-SPI bus (run the test through
// tests/fixtures/with-atspi.sh): tests/support/atspi-tree.py, another process, walks the tree this process
// publishes and may then do one action on a node, as a reader's user does. Header only; Qt Core and Test.

#include "TestPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QtTest>

#include <functional>

namespace atspireader {

constexpr int kWalkLimitMs = 5 * 60 * 1000; // catches a hang only: a loaded machine walks in seconds

struct Reading {
    QJsonObject tree; // the application's node: role, name, states, actions, children
    QString outcome;  // after an action: "done", "no such node" or "refused"; else empty
    QString failure;  // why there is no reading; empty when there is one
    QString dumpNote; // " (the tree the bus published: <file>)", for failure messages
};

inline bool onTheBus()
{
    return qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb");
}

// Walks the tree (saved as <artifacts>/<dumpName>.json); with `action`, then does it on the first node named
// `name` that offers it. The event loop turns meanwhile: the walker's questions are answered on this thread.
inline Reading read(const QString& dumpName, const QString& action = {}, const QString& name = {})
{
    Reading out;
    QProcess walker;
    walker.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList arguments{testpaths::sourceDir() + QStringLiteral("/tests/support/atspi-tree.py"),
                          QString::number(QCoreApplication::applicationPid()),
                          QString::number(kWalkLimitMs / 1000 - 30)};
    if (!action.isEmpty())
        arguments << action << name;
    walker.start(testpaths::debianPython(), arguments);
    if (!walker.waitForStarted()) {
        out.failure = QStringLiteral("no python3: run scripts/install-deps.sh");
        return out;
    }
    const bool ended = QTest::qWaitFor([&walker] { return walker.state() == QProcess::NotRunning; }, kWalkLimitMs);
    if (!ended) {
        walker.kill();
        walker.waitForFinished();
    }
    const QString errors = QString::fromUtf8(walker.readAllStandardError());
    if (!ended) {
        out.failure = QStringLiteral("the walker hung: ") + errors;
        return out;
    }
    if (walker.exitStatus() != QProcess::NormalExit || walker.exitCode() != 0) {
        out.failure = QStringLiteral("the walker failed (%1): %2").arg(walker.exitCode()).arg(errors);
        return out;
    }
    const QList<QByteArray> lines = walker.readAllStandardOutput().split('\n');
    out.tree = QJsonDocument::fromJson(lines.value(0)).object();
    out.outcome = QString::fromUtf8(lines.value(1));
    QFile dump(testpaths::artifactsDir() + u'/' + dumpName + QStringLiteral(".json"));
    if (dump.open(QIODevice::WriteOnly))
        dump.write(lines.value(0));
    out.dumpNote = QStringLiteral(" (the tree the bus published: %1)").arg(dump.fileName());
    if (out.tree.isEmpty())
        out.failure = QStringLiteral("the walker printed no tree: ") + errors;
    return out;
}

// Every node of the tree (the root too) for which `match` holds, in the walk's order.
inline QList<QJsonObject> nodes(const QJsonObject& node, const std::function<bool(const QJsonObject&)>& match)
{
    QList<QJsonObject> found;
    if (match(node))
        found << node;
    for (const QJsonValue child : node.value("children").toArray())
        found << nodes(child.toObject(), match);
    return found;
}

inline QList<QJsonObject> withRole(const QJsonObject& tree, const QStringList& roles)
{
    return nodes(tree, [&roles](const QJsonObject& n) { return roles.contains(n.value("role").toString()); });
}

inline QList<QJsonObject> named(const QJsonObject& tree, const QString& name)
{
    return nodes(tree, [&name](const QJsonObject& n) { return n.value("name").toString() == name; });
}

inline bool has(const QJsonObject& node, const char* field, const QString& entry)
{
    return node.value(QLatin1String(field)).toArray().contains(entry);
}

inline QStringList childNames(const QJsonObject& node)
{
    QStringList out;
    for (const QJsonValue child : node.value("children").toArray())
        out << child.toObject().value("name").toString();
    return out;
}

// The nodes a reader can toggle, by name: whether each is checked.
inline QMap<QString, bool> toggles(const QJsonObject& tree)
{
    QMap<QString, bool> out;
    for (const QJsonObject& node :
         nodes(tree, [](const QJsonObject& n) { return has(n, "actions", QStringLiteral("Toggle")); }))
        out.insert(node.value("name").toString(), has(node, "states", QStringLiteral("checked")));
    return out;
}

} // namespace atspireader
