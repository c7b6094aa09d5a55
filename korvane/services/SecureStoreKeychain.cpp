#include "services/SecureStore.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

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
    co_await qCoro(job, &QKeychain::Job::finished);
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

SecureStoreUnavailable unavailable(const char* what, const QString& key, const JobOutcome& outcome)
{
    // The key names what was asked for; values never reach this text.
    return SecureStoreUnavailable(QStringLiteral("secure store: %1 of \"%2\" failed: %3")
                                     .arg(QLatin1String(what), key, outcome.errorString)
                                     .toStdString());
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
    throw unavailable("read", key, outcome);
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setKey(key);
    job->setTextData(value);
    const JobOutcome outcome = co_await runJob(job);
    if (outcome.error != QKeychain::NoError)
        throw unavailable("write", key, outcome);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job);
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        throw unavailable("delete", key, outcome);
}
