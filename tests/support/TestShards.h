#pragma once
// A long QtTest program run as several ctest tests side by side (korvane_add_test's SHARDS): each run takes the
// functions of one shard, named by KORVANE_TEST_SHARD (1, 2, ...) in its environment, beside KORVANE_TEST_SHARDS
// (how many shards ctest runs). Without KORVANE_TEST_SHARD the program runs every function, as usual.
//
//   int main(int argc, char* argv[])
//   {
//       QApplication app(argc, argv);
//       TestFoo test;
//       return testshards::exec(test, {{"slowCase"}, {"otherCase", "thirdCase"}}, app.arguments());
//   }
//
// Every test function belongs to exactly one shard; a function in none (a new one, say) or in two, a shard count
// that differs from ctest's, or an unknown shard fails the run before any function runs.

#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QtGlobal>

#include <cstdio>
#include <vector>

namespace testshards {

// The test functions QtTest runs: private slots without parameters, other than the set-up functions and the
// data tables.
inline QStringList testFunctions(const QObject& test)
{
    static const QSet<QString> setUp = {QStringLiteral("initTestCase"), QStringLiteral("cleanupTestCase"),
                                        QStringLiteral("init"), QStringLiteral("cleanup")};
    QStringList out;
    const QMetaObject* meta = test.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private &&
            method.parameterCount() == 0 && !setUp.contains(name) && !name.endsWith(QLatin1String("_data")))
            out << name;
    }
    return out;
}

// The command line for QTest::qExec: `arguments` followed by the functions of the shard KORVANE_TEST_SHARD names,
// if any. Empty, with the reason in *why, when the shards do not cover the functions once each or do not match
// KORVANE_TEST_SHARDS, or the shard is unknown.
inline QStringList shardArguments(const QObject& test, const std::vector<QStringList>& shards, QStringList arguments,
                                  QString* why)
{
    QStringList listed;
    for (const QStringList& shard : shards)
        listed += shard;
    for (const QString& function : testFunctions(test)) {
        if (listed.count(function) != 1) {
            *why = QStringLiteral("%1 is in %2 shards; every function is in exactly one")
                       .arg(function)
                       .arg(listed.count(function));
            return {};
        }
        listed.removeAll(function);
    }
    if (!listed.isEmpty()) {
        *why = QStringLiteral("the shards name functions the program lacks: %1").arg(listed.join(QLatin1String(", ")));
        return {};
    }
    const QByteArray shard = qgetenv("KORVANE_TEST_SHARD");
    if (shard.isEmpty())
        return arguments;
    const QByteArray registered = qgetenv("KORVANE_TEST_SHARDS");
    if (registered.toULongLong() != shards.size()) {
        *why = QStringLiteral("the program has %1 shards, ctest runs %2 (korvane_add_test's SHARDS)")
                   .arg(shards.size())
                   .arg(QString::fromLatin1(registered));
        return {};
    }
    bool ok = false;
    const qsizetype index = shard.toLongLong(&ok) - 1;
    if (!ok || index < 0 || index >= qsizetype(shards.size())) {
        *why = QStringLiteral("no shard %1").arg(QString::fromLatin1(shard));
        return {};
    }
    return arguments + shards[std::size_t(index)];
}

// Runs the functions of this run's shard (all of them without KORVANE_TEST_SHARD); 1 when the shards are wrong.
inline int exec(QObject& test, const std::vector<QStringList>& shards, const QStringList& arguments)
{
    QString why;
    const QStringList run = shardArguments(test, shards, arguments, &why);
    if (run.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", test.metaObject()->className(), qPrintable(why));
        return 1;
    }
    return QTest::qExec(&test, run);
}

} // namespace testshards
