#include "services/SecureStore.h"
#include "utils/SignalWait.h"

#include <qt6keychain/keychain.h>

#include <QCoroDBus>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QTimer>

namespace korvane {

namespace {

struct JobOutcome {
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text; // read jobs only
};

// Starts a configured job and waits for its end. The job deletes itself after finishing (also when the waiting
// coroutine is gone), so everything needed is copied out while it still exists.
QCoro::Task<JobOutcome> runJob(QKeychain::Job* job)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QPointer<QKeychain::Job> guard(job);
    // Start from the event loop so that the wait below is connected before the job can finish.
    QTimer::singleShot(0, job, [job] { job->start(); });
    co_await waitForSignal(job, &QKeychain::Job::finished);
    JobOutcome outcome;
    if (!guard) {
        outcome.errorString = QStringLiteral("the request was abandoned");
        co_return outcome;
    }
    outcome.error = guard->error();
    outcome.errorString = guard->errorString();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(guard.data()))
        outcome.text = read->textData();
    co_return outcome;
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
// Whether a secret service can be reached: a session bus on which "org.freedesktop.secrets" has an owner or
// can be started.
QCoro::Task<bool> secretServiceReachable()
{
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    const auto busCall = [](const char* method) {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                              QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"), QLatin1String(method));
    };
    constexpr int kBusTimeoutMs = 5000;
    QDBusMessage hasOwner = busCall("NameHasOwner");
    hasOwner << secrets;
    const QDBusMessage owned = co_await bus.asyncCall(hasOwner, kBusTimeoutMs);
    if (owned.type() == QDBusMessage::ReplyMessage && owned.arguments().value(0).toBool())
        co_return true;
    const QDBusMessage startable = co_await bus.asyncCall(busCall("ListActivatableNames"), kBusTimeoutMs);
    co_return startable.type() ==
        QDBusMessage::ReplyMessage&& startable.arguments().value(0).toStringList().contains(secrets);
}
#else
QCoro::Task<bool> secretServiceReachable()
{
    co_return true; // the platform's store is part of the system
}
#endif

// Whether a job's error means that this computer has no secure store at all (see SecureStore.h).
QCoro::Task<bool> meansNoStore(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        co_return true;
    case QKeychain::OtherError: {
        const bool reachable = co_await secretServiceReachable();
        co_return !reachable;
    }
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::EntryNotFound:
    case QKeychain::NoError:
        break;
    }
    co_return false;
}

[[noreturn]] void fail(const char* what, const QString& key, const JobOutcome& outcome, bool noStore)
{
    // The key names what was asked for; values never reach this text.
    const std::string text = QStringLiteral("secure store: %1 of \"%2\" failed: %3")
                                 .arg(QLatin1String(what), key, outcome.errorString)
                                 .toStdString();
    if (noStore)
        throw SecureStoreUnavailable(text);
    throw SecureStoreError(text);
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : _service(std::move(service))
{}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job);
    if (outcome.error == QKeychain::NoError)
        co_return outcome.text;
    if (outcome.error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    const bool noStore = co_await meansNoStore(outcome.error);
    fail("read", key, outcome, noStore);
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setKey(key);
    job->setTextData(value);
    const JobOutcome outcome = co_await runJob(job);
    if (outcome.error == QKeychain::NoError)
        co_return;
    const bool noStore = co_await meansNoStore(outcome.error);
    fail("write", key, outcome, noStore);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job);
    if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound)
        co_return;
    const bool noStore = co_await meansNoStore(outcome.error);
    fail("delete", key, outcome, noStore);
}

} // namespace korvane
