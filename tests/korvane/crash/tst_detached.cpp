/*
 * Tests how failures leave a piece of work: runDetached, catchAndReport, runUserOperation and
 * settle each run a body and catch what it throws, and all but settle report it through a
 * SentryReporter. The reporter owns its sink; tests keep a raw pointer to read the recorded
 * events, valid only while the reporter lives. Awaited results are driven by testwait::await,
 * while detached work is polled for through an event or a flag. An owner destroyed during the wait
 * silences the report, yet the caller still gets the failure.
 */
#include "services/FailureBoundary.h"

#include "services/ApiService.h"

#include "AwaitTask.h"
#include "CrashFixtures.h"

#include <QTimer>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace korvane;

namespace {

// Suspends the coroutine through the event loop without blocking the thread. The timer is a local
// of the coroutine frame, so it stays alive during the suspension.
QCoro::Task<> sleep(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// The wait puts the throw in a later turn of the event loop, after the call that started the task
// has returned.
QCoro::Task<> failsAfterAWait()
{
    co_await sleep(10);
    throw std::runtime_error("lost connection");
}

QCoro::Task<int> failsBeforeItsFirstWait()
{
    throw std::logic_error("bad state");
    // Never reached, but it makes the function a coroutine, so the exception is stored in the
    // returned task. Without it the exception would leave the call itself, before runDetached was
    // entered.
    co_return 1;
}

QCoro::Task<> throwsSomethingOdd()
{
    co_await sleep(5);
    // An int slips past a handler for const std::exception&, so the boundary needs a way to deal
    // with other types too.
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
// Lets Qt Test carry the callable in a data column. The macro specialises a template and so has to
// stand at global scope, outside the test class.
Q_DECLARE_METATYPE(Starter)
using Thrower = std::function<void()>;
// An empty Thrower stands for a body that succeeds; the tests check it with bool(fail) before
// calling it.
Q_DECLARE_METATYPE(Thrower)
Q_DECLARE_METATYPE(std::function<QCoro::Task<>()>)

class TestDetached : public QObject {
    Q_OBJECT

private slots:
    void failuresAreReportedNeverRaised_data()
    {
        QTest::addColumn<Starter>("start");
        QTest::addColumn<QString>("expectedType"); // empty: nothing is reported

        QTest::addRow("failure after an await") << Starter([](SentryReporter& r, bool*) {
            runDetached(r, "home", "home.loadInitialData", failsAfterAWait());
        }) << "std::runtime_error";
        QTest::addRow("failure before the first await") << Starter([](SentryReporter& r, bool*) {
            runDetached(r, "home", "home.loadInitialData", failsBeforeItsFirstWait());
        }) << "std::logic_error";
        QTest::addRow("a thrown value that is no std::exception") << Starter([](SentryReporter& r, bool*) {
            runDetached(r, "home", "home.loadInitialData", throwsSomethingOdd());
        }) << "int";
        // This lambda contains no co_ keyword, so it is an ordinary function: it throws while
        // being called and no task ever exists. That is the opposite of the previous failure rows,
        // where the exception sits inside a task.
        QTest::addRow("factory that throws while making the task") << Starter([](SentryReporter& r, bool*) {
            runDetached(r, "home", "home.loadInitialData",
                        []() -> QCoro::Task<> { throw std::out_of_range("no such tab"); });
        }) << "std::out_of_range";
        // A lambda coroutine reads its captures from the closure object, not from its own frame.
        // The closure here is a temporary, so runDetached has to keep it alive during the 10 ms
        // sleep, or reading flag afterwards would touch a destroyed object.
        QTest::addRow("factory's captures live until the task ends") << Starter([](SentryReporter& r, bool* done) {
            // The shared pointer owns a bool*, not the bool, hence the double dereference: the
            // first gives the pointer, the second the test's flag.
            auto flag = std::make_shared<bool*>(done);
            runDetached(r, "home", "home.loadInitialData", [flag]() -> QCoro::Task<> {
                co_await sleep(10);
                **flag = true;
            });
        }) << "";
        QTest::addRow("success reports nothing") << Starter([](SentryReporter& r, bool* done) {
            runDetached(r, "home", "home.loadInitialData", succeeds(done));
        }) << "";
    }
    void failuresAreReportedNeverRaised()
    {
        QFETCH(Starter, start);
        QFETCH(QString, expectedType);

        auto sink = std::make_unique<RecordingSentrySink>();
        // Taken before the sink is moved into the reporter, because the unique_ptr is null
        // afterwards.
        RecordingSentrySink* seen = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));
        bool done = false;

        start(reporter, &done); // returns at once; the task goes on without us
        if (expectedType.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
            // The flag is set before the task has fully ended, so a little more event-loop time is
            // given for an unwanted report to show up before the count is checked.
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

    // Every service torn down while a detached task still runs (the reporter first): the task ends later and
    // must not touch the reporter's memory. The memory is scrambled so that any use of it crashes.
    void aTaskThatOutlivesItsReporterReportsNothing()
    {
        // Raw, suitably aligned storage with placement new lets the test end the reporter's
        // lifetime by hand and still own the bytes, which it then overwrites.
        alignas(SentryReporter) unsigned char storage[sizeof(SentryReporter)];
        auto* reporter = new (storage) SentryReporter(SentryOptions{}, std::make_unique<RecordingSentrySink>());
        bool ended = false;
        runDetached(*reporter, "teams", "teamRuntimeAudit.record", [&ended]() -> QCoro::Task<> {
            co_await sleep(10);
            ended = true;
            throw std::runtime_error("The REST client was closed before the server answered");
        });
        // The event loop has not run since runDetached returned, so the 10 ms timer cannot have
        // fired: the task is certainly still suspended when the reporter goes.
        reporter->~SentryReporter();
        std::memset(storage, 0xA5, sizeof storage);
        QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);
        // ended is set just before the throw; this extra time lets the failure travel through
        // runDetached's handling, where a use of the dead reporter would happen.
        QTest::qWait(20);
    }

    void contextGoesWithTheReport()
    {
        auto sink = std::make_unique<RecordingSentrySink>();
        RecordingSentrySink* seen = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));
        runDetached(reporter, "auth", "auth.logout", failsAfterAWait(), {{"token", "abc"}, {"tab_count", 2}});
        QTRY_COMPARE_WITH_TIMEOUT(seen->events.size(), 1, 5000);
        // Compares the exact compact JSON, so key order counts as well: the value under "token" is
        // replaced while tab_count keeps its 2.
        QCOMPARE(QByteArray::fromStdString(seen->events.first().korvaneContext->dump()),
                 QByteArray("{\"token\":\"[redacted]\",\"tab_count\":2}"));
    }

    // The awaited boundary: a failure is reported with its tags and handed back to the caller; an owner that
    // went away while the body waited gets nothing reported (its reporter may be gone with it).
    void boundaryReportsAndHandsBack_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("ownerGoes");
        QTest::addColumn<int>("reports");
        QTest::addRow("success: nothing reported, nothing caught") << false << false << 0;
        QTest::addRow("failure after a wait: reported and handed back") << true << false << 1;
        QTest::addRow("owner gone during the wait: handed back, not reported") << true << true << 0;
    }

    void boundaryReportsAndHandsBack()
    {
        QFETCH(bool, fails);
        QFETCH(bool, ownerGoes);
        QFETCH(int, reports);
        auto sink = std::make_unique<RecordingSentrySink>();
        RecordingSentrySink* seen = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));
        auto owner = std::make_unique<QObject>();
        // The body captures the test's locals by reference. That holds because the task is awaited
        // below, before any of them goes out of scope.
        auto task = catchAndReport(reporter, "hosts", "hosts.refresh", owner.get(), [&]() -> QCoro::Task<> {
            co_await sleep(10);
            if (fails)
                throw std::runtime_error("server down");
        });
        // The body has started and is suspended in its sleep by now, so the owner disappears
        // during the wait and not before it.
        if (ownerGoes)
            owner.reset();
        const Caught caught = testwait::await(std::move(task));
        // Caught converts to true when there was a failure, whether or not it was reported. With
        // fails and ownerGoes both true, it is true, ownerGone is true and no event is recorded.
        QCOMPARE(bool(caught), fails);
        QCOMPARE(caught.ownerGone, ownerGoes);
        QCOMPARE(seen->events.size(), reports);
        if (reports) {
            QCOMPARE(seen->events.first().feature, QStringLiteral("hosts"));
            QCOMPARE(seen->events.first().operation, QStringLiteral("hosts.refresh"));
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, caught.rethrow());
        }
    }

    // A user's operation: a failure is reported once with its tags and context, and the handler gets the one
    // text the user is shown; nothing reaches the handler of an owner that went away while the body waited.
    void userOperationReportsAndTellsTheUser_data()
    {
        QTest::addColumn<Thrower>("fail");
        QTest::addColumn<bool>("ownerGoes");
        QTest::addColumn<int>("reports");
        // Null and not merely empty, since the test tells the two apart with isNull() when it
        // builds the expected list.
        QTest::addColumn<QString>("shown"); // null: the handler is not called
        QTest::addRow("success: nothing reported, nothing shown") << Thrower() << false << 0 << QString();
        QTest::addRow("a std::exception: its text")
            << Thrower([] { throw std::runtime_error("server down"); }) << false << 1 << QStringLiteral("server down");
        // The user sees the message alone; the status code 403 is not part of the text.
        QTest::addRow("an answer of the account service: its message")
            << Thrower([] { throw ApiException(403, QStringLiteral("Not a member of this team")); }) << false << 1
            << QStringLiteral("Not a member of this team");
        QTest::addRow("a thrown value that is no std::exception: Unknown error")
            << Thrower([] { throw 42; }) << false << 1 << QStringLiteral("Unknown error");
        QTest::addRow("owner gone during the wait: neither reported nor shown")
            << Thrower([] { throw std::runtime_error("server down"); }) << true << 0 << QString();
    }

    void userOperationReportsAndTellsTheUser()
    {
        QFETCH(Thrower, fail);
        QFETCH(bool, ownerGoes);
        QFETCH(int, reports);
        QFETCH(QString, shown);
        auto sink = std::make_unique<RecordingSentrySink>();
        RecordingSentrySink* seen = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));
        auto owner = std::make_unique<QObject>();
        QStringList told;
        // The first argument bundles reporter, feature, operation, owner and context; the body and
        // the failure handler follow it.
        auto task = runUserOperation(
            {reporter, "sftp", "sftp.remoteMkdir", owner.get(), {{QStringLiteral("host_id"), 7}}},
            [&]() -> QCoro::Task<> {
                co_await sleep(10);
                if (fail)
                    fail();
            },
            [&](const UserFailure& failed) {
                // QVERIFY returns only from this lambda, so after a failed check nothing is
                // appended, and the comparison of told fails as well.
                QVERIFY(failed.failure);
                told.append(failed.text);
            });
        if (ownerGoes)
            owner.reset();
        const Caught caught = testwait::await(std::move(task));
        QCOMPARE(bool(caught), bool(fail));
        QCOMPARE(caught.ownerGone, ownerGoes);
        // Comparing whole lists also proves the number of calls: one entry for a shown failure,
        // none where shown is null.
        QCOMPARE(told, shown.isNull() ? QStringList() : QStringList{shown});
        QCOMPARE(seen->events.size(), reports);
        if (reports) {
            QCOMPARE(seen->events.first().feature, QStringLiteral("sftp"));
            QCOMPARE(seen->events.first().operation, QStringLiteral("sftp.remoteMkdir"));
            QCOMPARE(QByteArray::fromStdString(seen->events.first().korvaneContext->dump()),
                     QByteArray("{\"host_id\":7}"));
        }
    }

    // The body returns void and not a task, so everything, the handler included, has finished when
    // runUserOperation returns and no event loop is needed. The null owner means there is no
    // object to watch.
    void userOperationWithoutWaitTellsAtOnce()
    {
        auto sink = std::make_unique<RecordingSentrySink>();
        RecordingSentrySink* seen = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));
        QStringList told;
        const auto tell = [&](const UserFailure& failed) { told.append(failed.text); };
        QVERIFY(runUserOperation(
            {reporter, "sftp", "sftp.loadLocalDir", nullptr},
            [] { throw std::runtime_error("Cannot list /x: not a folder"); }, tell));
        // A successful second run returns a false outcome and must leave told and the events at
        // the single entry from the first run.
        QVERIFY(!runUserOperation(
            {reporter, "sftp", "sftp.loadLocalDir", nullptr}, [] {}, tell));
        QCOMPARE(told, QStringList{QStringLiteral("Cannot list /x: not a folder")});
        QCOMPARE(seen->events.size(), 1);
    }

    // settle: the step runs to its end and its failure comes back untouched, for the caller to finish first.
    void settleHandsTheFailureBack()
    {
        const Caught failed = testwait::await(settle(failsAfterAWait()));
        QVERIFY(failed);
        QVERIFY(!failed.ownerGone);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, failed.rethrow());
        bool done = false;
        // The task's own result, 7, does not come back through settle: a success is just a Caught
        // that converts to false.
        QVERIFY(!testwait::await(settle(succeeds(&done))));
        QVERIFY(done);
    }

    // The std::exception a caught failure holds, read where the failure decides what follows (a closed
    // transport, an account someone else made): the object itself, alive as long as a copy of the outcome is.
    void caughtFailureShowsItsException_data()
    {
        using Step = std::function<QCoro::Task<>()>;
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("text"); // null: no std::exception to read
        QTest::addColumn<bool>("isRuntimeError");
        QTest::addColumn<bool>("isLogicError");
        QTest::addRow("a std::runtime_error after a wait")
            << Step(failsAfterAWait) << QStringLiteral("lost connection") << true << false;
        QTest::addRow("a thrown value that is no std::exception")
            << Step(throwsSomethingOdd) << QString() << false << false;
        QTest::addRow("success: nothing") << Step([]() -> QCoro::Task<> { co_return; }) << QString() << false << false;
    }

    void caughtFailureShowsItsException()
    {
        // The type is spelled out because the Step alias is local to the _data slot.
        QFETCH(std::function<QCoro::Task<>()>, step);
        QFETCH(QString, text);
        QFETCH(bool, isRuntimeError);
        QFETCH(bool, isLogicError);
        std::optional<Caught> first = testwait::await(settle(step()));
        // Copying and then resetting the original shows that the exception object is shared or
        // kept by the copy; the pointer read from kept stays valid as long as kept does.
        const Caught kept = *first;
        first.reset();
        const std::exception* error = kept.exception();
        QCOMPARE(error ? QString::fromUtf8(error->what()) : QString(), text);
        // std::runtime_error and std::logic_error are sibling classes, so at most one of these is
        // true for the exceptions used here; both are false for the thrown 42 and for success.
        QCOMPARE(kept.is<std::runtime_error>(), isRuntimeError);
        QCOMPARE(kept.is<std::logic_error>(), isLogicError);
    }

    void boundaryWithoutWaitReportsAtOnce()
    {
        auto sink = std::make_unique<RecordingSentrySink>();
        RecordingSentrySink* seen = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));
        // With a plain body the outcome is returned directly, without a task to await, and the
        // owner argument can be left out.
        const Caught caught =
            catchAndReport(reporter, "auth", "resetToken.parse", [] { throw std::invalid_argument("not an address"); });
        QVERIFY(caught);
        QCOMPARE(seen->events.size(), 1);
        QCOMPARE(seen->events.first().operation, QStringLiteral("resetToken.parse"));
        QVERIFY(!catchAndReport(reporter, "auth", "resetToken.parse", [] {}));
        QCOMPARE(seen->events.size(), 1);
    }
};

// The guiless main still creates a QCoreApplication, whose event loop the timers in these tasks
// depend on.
QTEST_GUILESS_MAIN(TestDetached)
#include "tst_detached.moc"
