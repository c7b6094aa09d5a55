#include "services/FailureBoundary.h"

#include "CrashFixtures.h"

#include <QTimer>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

QCoro::Task<> sleep(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

QCoro::Task<> failsAfterAWait()
{
    co_await sleep(10);
    throw std::runtime_error("lost connection");
}

QCoro::Task<int> failsBeforeItsFirstWait()
{
    throw std::logic_error("bad state");
    co_return 1;
}

QCoro::Task<> throwsSomethingOdd()
{
    co_await sleep(5);
    throw 42;
}

QCoro::Task<int> succeeds(bool* done)
{
    co_await sleep(5);
    *done = true;
    co_return 7;
}

} // namespace

using Starter = std::function<void(SentryReporter&, bool* done)>;
Q_DECLARE_METATYPE(Starter)

class TestDetached : public QObject {
    Q_OBJECT

private slots:
    void failuresAreReportedNeverRaised_data()
    {
        QTest::addColumn<Starter>("start");
        QTest::addColumn<QString>("expectedType");   // empty: nothing is reported

        QTest::addRow("failure after an await")
            << Starter([](SentryReporter& r, bool*) { runDetached(r, "home", "home.loadInitialData", failsAfterAWait()); })
            << "std::runtime_error";
        QTest::addRow("failure before the first await")
            << Starter([](SentryReporter& r, bool*) { runDetached(r, "home", "home.loadInitialData", failsBeforeItsFirstWait()); })
            << "std::logic_error";
        QTest::addRow("a thrown value that is no std::exception")
            << Starter([](SentryReporter& r, bool*) { runDetached(r, "home", "home.loadInitialData", throwsSomethingOdd()); })
            << "int";
        QTest::addRow("factory that throws while making the task")
            << Starter([](SentryReporter& r, bool*) {
                   runDetached(r, "home", "home.loadInitialData", []() -> QCoro::Task<> {
                       throw std::out_of_range("no such tab");
                   });
               })
            << "std::out_of_range";
        QTest::addRow("factory's captures live until the task ends")
            << Starter([](SentryReporter& r, bool* done) {
                   auto flag = std::make_shared<bool*>(done);
                   runDetached(r, "home", "home.loadInitialData", [flag]() -> QCoro::Task<> {
                       co_await sleep(10);
                       **flag = true;
                   });
               })
            << "";
        QTest::addRow("success reports nothing")
            << Starter([](SentryReporter& r, bool* done) { runDetached(r, "home", "home.loadInitialData", succeeds(done)); })
            << "";
    }
    void failuresAreReportedNeverRaised()
    {
        QFETCH(Starter, start);
        QFETCH(QString, expectedType);

        auto sink = std::make_unique<RecordingSentrySink>();
        RecordingSentrySink* seen = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));
        bool done = false;

        start(reporter, &done);   // returns at once; the task goes on without us
        if (expectedType.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
            QTest::qWait(20);
            QCOMPARE(seen->events.size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen->events.size(), 1, 5000);
        const SentryEvent& event = seen->events.first();
        QCOMPARE(event.exceptionType, expectedType);
        QCOMPARE(event.feature, QStringLiteral("home"));
        QCOMPARE(event.operation, QStringLiteral("home.loadInitialData"));
    }

    void contextGoesWithTheReport()
    {
        auto sink = std::make_unique<RecordingSentrySink>();
        RecordingSentrySink* seen = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));
        runDetached(reporter, "auth", "auth.logout", failsAfterAWait(), {{"token", "abc"}, {"tab_count", 2}});
        QTRY_COMPARE_WITH_TIMEOUT(seen->events.size(), 1, 5000);
        QCOMPARE(QByteArray::fromStdString(seen->events.first().korvaneContext->dump()), QByteArray("{\"token\":\"[redacted]\",\"tab_count\":2}"));
    }
};

QTEST_GUILESS_MAIN(TestDetached)
#include "tst_detached.moc"
