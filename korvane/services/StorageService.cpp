#include "services/StorageService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

#include <chrono>

namespace korvane {

namespace {

QString key(const char* k)
{
    return QString::fromLatin1(k);
}

QString describe(QSettings::Status status)
{
    switch (status) {
    case QSettings::AccessError:
        return QStringLiteral("it cannot be accessed");
    case QSettings::FormatError:
        return QStringLiteral("it is malformed");
    case QSettings::NoError:
        break;
    }
    return QStringLiteral("unknown error");
}

Q_LOGGING_CATEGORY(lcStorage, "korvane.storage")

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
constexpr QFile::Permissions kOthers =
    QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// The preferences name hosts, user names and device ids: the file is its owner's alone. An existing file that
// others may read is narrowed to read and write by its owner. A failure is logged; the write that follows
// reports its own.
void narrowToOwner(const QString& path)
{
    if (!QFile::exists(path) || !(QFile::permissions(path) & kOthers))
        return;
    if (!QFile::setPermissions(path, kOwnerOnly))
        qCWarning(lcStorage).noquote() << "The preferences file" << path << "could not be made private to its owner";
}

// A file not there yet is made empty and private before the settings are written into it, so that it is never
// readable by others, not even between its creation and the narrowing after the write (the settings keep the
// mode of the file they replace).
void createPrivate(const QString& path)
{
    if (QFile::exists(path))
        return;
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly))
        qCDebug(lcStorage).noquote() << "The preferences file" << path << "cannot be made yet:" << file.errorString();
}

} // namespace

// ---- Preferences

Preferences::Preferences()
    : _settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Korvane"),
                                            QStringLiteral("korvane")))
{
    narrowToOwner(filePath());
}

Preferences::Preferences(const QString& filePath)
    : _settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    narrowToOwner(this->filePath());
}

Preferences::~Preferences() = default;

QString Preferences::filePath() const
{
    return _settings->fileName();
}

void Preferences::_checkReadable() const
{
    if (_settings->status() == QSettings::FormatError)
        throw StorageException(QStringLiteral("The preferences file %1 cannot be read: %2")
                                   .arg(filePath(), describe(_settings->status()))
                                   .toStdString());
}

bool Preferences::contains(const QString& key) const
{
    _checkReadable();
    return _settings->contains(key);
}

std::optional<QString> Preferences::text(const QString& key) const
{
    _checkReadable();
    const QVariant v = _settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

bool Preferences::flag(const QString& key) const
{
    _checkReadable();
    return _settings->value(key).toString() == QLatin1String("true");
}

void Preferences::setText(const QString& key, const QString& value)
{
    _settings->setValue(key, value);
    _commit();
}

void Preferences::setFlag(const QString& key, bool value)
{
    _settings->setValue(key, value ? QStringLiteral("true") : QStringLiteral("false"));
    _commit();
}

void Preferences::remove(const QString& key)
{
    if (!_settings->contains(key))
        return;
    _settings->remove(key);
    _commit();
}

void Preferences::_commit()
{
    createPrivate(filePath());
    _settings->sync();
    narrowToOwner(filePath());
    if (_settings->status() != QSettings::NoError)
        throw StorageException(QStringLiteral("The preferences file %1 cannot be written: %2")
                                   .arg(filePath(), describe(_settings->status()))
                                   .toStdString());
}

// ---- StorageService

StorageService::StorageService(Preferences& preferences, SecureStore& secureStore)
    : _preferences(preferences)
    , _secureStore(secureStore)
{}

QCoro::Task<std::optional<QString>> StorageService::_secureRead(QString k)
{
    std::optional<QString> value;
    try {
        value = co_await _secureStore.read(k);
    } catch (const SecureStoreUnavailable&) {
        value.reset();
    }
    co_return value;
}

QCoro::Task<bool> StorageService::_secureWrite(QString k, QString value)
{
    bool written = false;
    try {
        co_await _secureStore.write(k, value);
        written = true;
    } catch (const SecureStoreUnavailable&) {
        written = false;
    }
    co_return written;
}

QCoro::Task<> StorageService::_secureDelete(QString k)
{
    try {
        co_await _secureStore.remove(k);
    } catch (const SecureStoreUnavailable&) {
        // nothing can be stored there either
    }
}

void StorageService::_dropPlainCopy(const QString& k)
{
    _preferences.remove(k);
}

// The token: secure store, else memory of this run.

QCoro::Task<std::optional<QString>> StorageService::getToken()
{
    // Members are returned through const copies: QCoro's co_return moves from a non-const lvalue.
    if (_tokenCached) {
        const std::optional<QString> cached = _token;
        co_return cached;
    }
    const std::weak_ptr<const bool> alive = _life;
    std::optional<QString> stored = co_await _secureRead(key(StorageKeys::token));
    if (stored && stored->isEmpty())
        stored.reset();
    if (alive.expired())
        co_return stored;
    _dropPlainCopy(key(StorageKeys::token));
    if (!_tokenCached) { // a setToken()/removeToken() during the read wins
        _token = stored;
        _tokenCached = true;
    }
    const std::optional<QString> token = _token;
    co_return token;
}

QCoro::Task<> StorageService::setToken(QString token)
{
    _token = token;
    _tokenCached = true;
    // When the store is unavailable the token stays in memory for this run only.
    const std::weak_ptr<const bool> alive = _life;
    co_await _secureWrite(key(StorageKeys::token), token);
    if (alive.expired())
        co_return;
    _dropPlainCopy(key(StorageKeys::token));
}

QCoro::Task<> StorageService::removeToken()
{
    _token.reset();
    _tokenCached = true;
    const std::weak_ptr<const bool> alive = _life;
    co_await _secureDelete(key(StorageKeys::token));
    if (alive.expired())
        co_return;
    _dropPlainCopy(key(StorageKeys::token));
}

// Appearance and the legacy device id: preferences.

QCoro::Task<std::optional<QString>> StorageService::getTheme()
{
    co_return _preferences.text(key(StorageKeys::theme));
}

QCoro::Task<> StorageService::setTheme(QString theme)
{
    _preferences.setText(key(StorageKeys::theme), theme);
    co_return;
}

QCoro::Task<std::optional<QString>> StorageService::getLanguage()
{
    co_return _preferences.text(key(StorageKeys::language));
}

QCoro::Task<> StorageService::setLanguage(QString language)
{
    _preferences.setText(key(StorageKeys::language), language);
    co_return;
}

QCoro::Task<std::optional<QString>> StorageService::getDeviceId()
{
    co_return _preferences.text(key(StorageKeys::legacyDeviceId));
}

// The remembered vault key.

QCoro::Task<bool> StorageService::getKeepVaultAfterLogout()
{
    co_return _preferences.flag(key(StorageKeys::vaultKeepAfterLogout));
}

QCoro::Task<> StorageService::setKeepVaultAfterLogout(bool keep)
{
    if (keep)
        _preferences.setFlag(key(StorageKeys::vaultKeepAfterLogout), true);
    else
        _preferences.remove(key(StorageKeys::vaultKeepAfterLogout));
    co_return;
}

QCoro::Task<bool> StorageService::hasRememberedVaultKey()
{
    co_return _preferences.flag(key(StorageKeys::vaultKeyRemembered));
}

QCoro::Task<std::optional<QString>> StorageService::getVaultPublicKey()
{
    co_return _preferences.text(key(StorageKeys::vaultPublicKey));
}

QCoro::Task<std::optional<QString>> StorageService::getVaultSecretKey()
{
    const std::weak_ptr<const bool> alive = _life;
    const std::optional<QString> secret = co_await _secureRead(key(StorageKeys::vaultSecretKey));
    if (secret && !secret->isEmpty())
        co_return secret;
    if (alive.expired())
        co_return std::nullopt;
    _dropPlainCopy(key(StorageKeys::vaultSecretKey));
    co_return std::nullopt;
}

QCoro::Task<> StorageService::setVaultKey(QString publicKey, QString secretKey)
{
    const std::weak_ptr<const bool> alive = _life;
    const bool stored = co_await _secureWrite(key(StorageKeys::vaultSecretKey), secretKey);
    if (alive.expired())
        co_return;
    if (stored) {
        _preferences.setText(key(StorageKeys::vaultPublicKey), publicKey);
        _preferences.setFlag(key(StorageKeys::vaultKeyRemembered), true);
        co_return;
    }
    co_await removeVaultKey();
    throw StorageStateError("Secure vault storage is not available.");
}

QCoro::Task<> StorageService::removeVaultKey()
{
    const std::weak_ptr<const bool> alive = _life;
    co_await _secureDelete(key(StorageKeys::vaultSecretKey));
    if (alive.expired())
        co_return;
    _preferences.remove(key(StorageKeys::vaultSecretKey));
    _preferences.remove(key(StorageKeys::vaultPublicKey));
    _preferences.remove(key(StorageKeys::vaultKeyRemembered));
}

QCoro::Task<bool> StorageService::isVaultSecureStorageAvailable()
{
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const QString probeKey = key(StorageKeys::vaultSecureStorageCheck);
    const std::weak_ptr<const bool> alive = _life;
    const QString probe = QString::number(micros);
    const bool written = co_await _secureWrite(probeKey, probe);
    if (alive.expired() || !written)
        co_return written;
    const std::optional<QString> readBack = co_await _secureRead(probeKey);
    if (alive.expired())
        co_return readBack == probe;
    co_await _secureDelete(probeKey);
    co_return readBack == probe;
}

} // namespace korvane
