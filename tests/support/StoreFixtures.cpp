/*
 * Supplies the faults and shortcuts that tests put in place of real storage and costly key
 * derivation. The secure stores fail in different ways: as unavailable, as refusing chosen
 * operations while passing the rest to a store in memory, or with an error outside the store's own
 * kind. The preferences helpers prepare paths and files that cannot be written or parsed.
 */
#include "StoreFixtures.h"

#include "providers/app/AppProviders.h"
#include "providers/state/ProviderRegistry.h"
#include "services/SodiumCryptoService.h"

#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace korvane {

// Replaces the provider's factory, so it belongs before the crypto service is first read;
// makeRegistry() calls it on a registry just made.
void useCheapKeyDerivation(ProviderRegistry& registry)
{
    registry.override(sodiumCryptoServiceProvider, [](ProviderRegistry&) {
        auto holder = std::make_unique<SodiumCryptoHolder>();
        holder->load([]() -> QCoro::Task<std::shared_ptr<const SodiumCryptoService>> {
            co_return std::make_shared<const SodiumCryptoService>(SodiumCryptoService::KeyDerivationCost::Minimum);
        });
        return holder;
    });
}

QCoro::Task<std::optional<QString>> AlwaysFailingSecureStore::read(QString key)
{
    throw SecureStoreUnavailable("no secret service: " + key.toStdString());
    // Never reached, but it makes the function a coroutine: the exception is kept in the task and
    // appears when awaited, instead of leaving the call itself.
    co_return std::nullopt;
}

QCoro::Task<> AlwaysFailingSecureStore::write(QString key, QString)
{
    throw SecureStoreUnavailable("no secret service: " + key.toStdString());
    co_return;
}

QCoro::Task<> AlwaysFailingSecureStore::remove(QString key)
{
    throw SecureStoreUnavailable("no secret service: " + key.toStdString());
    co_return;
}

RefusingSecureStore::RefusingSecureStore(int refused)
    : _refused(refused)
{}

QCoro::Task<std::optional<QString>> RefusingSecureStore::read(QString key)
{
    // The flags are tested bit by bit, so refusals can be combined. The test precedes the inner
    // store, so a refused write or remove leaves the stored value unchanged.
    if (_refused & Read)
        throw SecureStoreError("secure store: read of \"" + key.toStdString() + "\" failed: access denied");
    co_return co_await values.read(key);
}

QCoro::Task<> RefusingSecureStore::write(QString key, QString value)
{
    if (_refused & Write)
        throw SecureStoreError("secure store: write of \"" + key.toStdString() +
                               "\" failed: the unlock prompt was dismissed");
    co_await values.write(key, value);
}

QCoro::Task<> RefusingSecureStore::remove(QString key)
{
    if (_refused & Remove)
        throw SecureStoreError("secure store: delete of \"" + key.toStdString() + "\" failed: access denied");
    co_await values.remove(key);
}

QCoro::Task<std::optional<QString>> BrokenSecureStore::read(QString)
{
    // A std::logic_error is not a SecureStoreError, so a handler for store errors does not catch
    // it.
    throw std::logic_error("injected fault: secure store read");
    co_return std::nullopt;
}

QCoro::Task<> BrokenSecureStore::write(QString, QString)
{
    throw std::logic_error("injected fault: secure store write");
    co_return;
}

QCoro::Task<> BrokenSecureStore::remove(QString)
{
    throw std::logic_error("injected fault: secure store remove");
    co_return;
}

namespace prefsfixture {

// The returned path runs through a regular file as if it were a folder, so opening it fails even
// for root, whom folder permissions would not stop.
QString unwritablePath(const QTemporaryDir& dir)
{
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the preferences blocker");
    file.write("x");
    return blocker + QStringLiteral("/preferences.ini");
}

void writeMalformed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the malformed preferences fixture");
    // The section header lacks its closing bracket, while the second line is an ordinary entry.
    // Truncating first removes what the file held before.
    file.write("[section-without-end\nkqt-theme=light\n");
}

} // namespace prefsfixture

} // namespace korvane
