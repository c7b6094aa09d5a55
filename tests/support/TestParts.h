#pragma once
// A long QtTest program run as several ctest tests side by side (korvane_add_test's PARTS): each run takes the
// functions of one part, named by KORVANE_TEST_PART (1, 2, ...) in its environment, beside KORVANE_TEST_PARTS
// (how many parts ctest runs). Without KORVANE_TEST_PART the program runs every function, as usual.
//
//   int main(int argc, char* argv[])
//   {
//       QApplication app(argc, argv);
//       TestFoo test;
//       return testparts::exec(test, {{"slowCase"}, {"otherCase", "thirdCase"}}, app.arguments());
//   }
//
// Every test function belongs to exactly one part; a function in none (a new one, say) or in two, a part count
// that differs from ctest's, or an unknown part fails the run before any function runs.

#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QtGlobal>

#include <cstdio>
#include <vector>

namespace testparts {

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

// The command line for QTest::qExec: `arguments` followed by the functions of the part KORVANE_TEST_PART names,
// if any. Empty, with the reason in *why, when the parts do not cover the functions once each or do not match
// KORVANE_TEST_PARTS, or the part is unknown.
inline QStringList partArguments(const QObject& test, const std::vector<QStringList>& parts, QStringList arguments,
                                 QString* why)
{
    QStringList listed;
    for (const QStringList& part : parts)
        listed += part;
    for (const QString& function : testFunctions(test)) {
        if (listed.count(function) != 1) {
            *why = QStringLiteral("%1 is in %2 parts; every function is in exactly one")
                       .arg(function)
                       .arg(listed.count(function));
            return {};
        }
        listed.removeAll(function);
    }
    if (!listed.isEmpty()) {
        *why = QStringLiteral("the parts name functions the program lacks: %1").arg(listed.join(QLatin1String(", ")));
        return {};
    }
    const QByteArray part = qgetenv("KORVANE_TEST_PART");
    if (part.isEmpty())
        return arguments;
    const QByteArray registered = qgetenv("KORVANE_TEST_PARTS");
    if (registered.toULongLong() != parts.size()) {
        *why = QStringLiteral("the program has %1 parts, ctest runs %2 (korvane_add_test's PARTS)")
                   .arg(parts.size())
                   .arg(QString::fromLatin1(registered));
        return {};
    }
    bool ok = false;
    const qsizetype index = part.toLongLong(&ok) - 1;
    if (!ok || index < 0 || index >= qsizetype(parts.size())) {
        *why = QStringLiteral("no part %1").arg(QString::fromLatin1(part));
        return {};
    }
    return arguments + parts[std::size_t(index)];
}

// Runs the functions of this run's part (all of them without KORVANE_TEST_PART); 1 when the parts are wrong.
inline int exec(QObject& test, const std::vector<QStringList>& parts, const QStringList& arguments)
{
    QString why;
    const QStringList run = partArguments(test, parts, arguments, &why);
    if (run.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", test.metaObject()->className(), qPrintable(why));
        return 1;
    }
    return QTest::qExec(&test, run);
}

} // namespace testparts
