// The host's last handler: a failure that escapes an event handler is reported without tags, and the program
// goes on running. Runs under the host's own application object (its own main below).

#include "HostApplication.h"

#include "CrashFixtures.h"

#include "services/SentryReporter.h"

#include <QEvent>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace korvane;

namespace {

// Throws from its event handler whatever the test gives it, once per event.
class ThrowingReceiver final : public QObject {
public:
    std::function<void()> fault;
    int handled = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        ++handled;
        if (fault)
            fault();
        return true;
    }
};

using Fault = std::function<void()>;

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestUnhandled : public QObject {
    Q_OBJECT

private slots:
    void escapedFailureIsReportedWithoutTags_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("text");
        QTest::addRow("a std::exception keeps its text")
            << Fault([] { throw std::runtime_error("escaped from a slot"); }) << "escaped from a slot";
        QTest::addRow("anything else is still reported")
            << Fault([] { throw 42; }) << "a failure that is not a std::exception";
    }

    void escapedFailureIsReportedWithoutTags()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, text);
        auto* app = qobject_cast<HostApplication*>(QCoreApplication::instance());
        QVERIFY(app);
        auto sink = std::make_unique<RecordingSentrySink>();
        RecordingSentrySink* seen = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));
        const UnhandledFailureHook hook(*app, reporter);

        ThrowingReceiver receiver;
        receiver.fault = fault;
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        QCoreApplication::sendPostedEvents(&receiver, QEvent::User);
        QTRY_COMPARE(seen->events.size(), 1);
        QCOMPARE(seen->events.first().exceptionValue, text);
        QCOMPARE(seen->events.first().feature, std::optional<QString>());
        QCOMPARE(seen->events.first().operation, std::optional<QString>());

        // The program goes on: the next event is delivered as usual.
        receiver.fault = nullptr;
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        QCoreApplication::sendPostedEvents(&receiver, QEvent::User);
        QCOMPARE(receiver.handled, 2);
        QCOMPARE(seen->events.size(), 1);
    }

    void withoutReporterTheFailureIsDropped()
    {
        ThrowingReceiver receiver;
        receiver.fault = [] { throw std::runtime_error("nobody to tell"); };
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        QCoreApplication::sendPostedEvents(&receiver, QEvent::User);
        QCOMPARE(receiver.handled, 1);
    }
};

int main(int argc, char** argv)
{
    HostApplication app(argc, argv);
    TestUnhandled test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unhandled.moc"
