// waitForSignal (utils/SignalWait.h), the one way the application waits for a signal: whichever of the signal,
// the limit and the sender's end comes first ends the wait, the waiter resumes once, on a later turn, and what
// comes after the end touches nothing. Built with AddressSanitizer and UBSan: a late call into a finished wait
// (QCoro's own signal wait resumes through a queued call that runs after its frame is gone) fails the run.

#include "utils/SignalWait.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace korvane;
using namespace std::chrono_literals;

namespace {

class Sender : public QObject {
    Q_OBJECT
signals:
    void fired(int value);
};

enum class Happens {
    EmittedOnce,
    EmittedTwiceInOneTurn,
    EmittedInTheTurnTheLimitPasses,
    EmittedThenDestroyedInOneTurn,
    LimitPasses,
    SenderDestroyed,
    NullSender,
};

// Waits on `first`, then on `second`: a stray second resumption of the first wait would pass the second one
// before `second` fired.
QCoro::Task<> waitTwice(QPointer<Sender> first, std::optional<std::chrono::milliseconds> limit, Sender* second,
                        std::shared_ptr<QStringList> log)
{
    log->append(QStringLiteral("waiting"));
    const bool came = co_await waitForSignal(first.data(), &Sender::fired, limit);
    log->append(came ? QStringLiteral("came") : QStringLiteral("ended without it"));
    const bool secondCame = co_await waitForSignal(second, &Sender::fired);
    log->append(secondCame ? QStringLiteral("second came") : QStringLiteral("second ended without it"));
}

// Lets every call queued so far, and those they queue in turn, run.
void drainTwoTurns()
{
    bool drained = false;
    QMetaObject::invokeMethod(
        qApp,
        [&drained] {
            QMetaObject::invokeMethod(
                qApp, [&drained] { drained = true; }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    QTRY_VERIFY(drained);
}

} // namespace

Q_DECLARE_METATYPE(Happens)

class TestSignalWait : public QObject {
    Q_OBJECT
private slots:
    void firstEndWins_data()
    {
        QTest::addColumn<Happens>("happens");
        QTest::addColumn<QString>("outcome");
        QTest::addRow("emitted: the signal came") << Happens::EmittedOnce << "came";
        QTest::addRow("emitted twice in one turn: one resumption") << Happens::EmittedTwiceInOneTurn << "came";
        QTest::addRow("emitted in the turn the limit passes: the signal came")
            << Happens::EmittedInTheTurnTheLimitPasses << "came";
        QTest::addRow("emitted, then the sender destroyed in the same turn: the signal came")
            << Happens::EmittedThenDestroyedInOneTurn << "came";
        QTest::addRow("the limit passes") << Happens::LimitPasses << "ended without it";
        QTest::addRow("the sender is destroyed while waited on") << Happens::SenderDestroyed << "ended without it";
        QTest::addRow("no sender") << Happens::NullSender << "ended without it";
    }
    void firstEndWins()
    {
        QFETCH(Happens, happens);
        QFETCH(QString, outcome);
        auto* first = happens == Happens::NullSender ? nullptr : new Sender;
        Sender second;
        auto log = std::make_shared<QStringList>();
        std::optional<std::chrono::milliseconds> limit;
        if (happens == Happens::EmittedInTheTurnTheLimitPasses || happens == Happens::LimitPasses)
            limit = 0ms;
        if (happens == Happens::EmittedInTheTurnTheLimitPasses)
            // Posted before the wait starts its timer: the next turn runs this first, then the due timer.
            QMetaObject::invokeMethod(
                first, [first] { emit first->fired(1); }, Qt::QueuedConnection);

        QCoro::Task<> task = waitTwice(first, limit, &second, log);
        if (happens != Happens::NullSender)
            QCOMPARE(*log, QStringList{"waiting"});
        switch (happens) {
        case Happens::EmittedOnce:
            emit first->fired(1);
            break;
        case Happens::EmittedTwiceInOneTurn:
            emit first->fired(1);
            emit first->fired(2);
            break;
        case Happens::EmittedThenDestroyedInOneTurn:
            emit first->fired(1);
            delete first;
            first = nullptr;
            break;
        case Happens::SenderDestroyed:
            delete first;
            first = nullptr;
            break;
        case Happens::EmittedInTheTurnTheLimitPasses:
        case Happens::LimitPasses:
        case Happens::NullSender:
            break;
        }
        // Never inside the emission or the destructor that ended the wait.
        if (happens != Happens::NullSender)
            QCOMPARE(*log, QStringList{"waiting"});

        QTRY_COMPARE(log->size(), 2);
        drainTwoTurns();
        QCOMPARE(*log, (QStringList{"waiting", outcome}));
        emit second.fired(3);
        QTRY_COMPARE(log->size(), 3);
        drainTwoTurns();
        QCOMPARE(*log, (QStringList{"waiting", outcome, "second came"}));
        delete first;
    }
};

QTEST_MAIN(TestSignalWait)
#include "tst_signalwait.moc"
