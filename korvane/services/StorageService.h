#pragma once

#include "services/SecureStore.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

class QSettings;

namespace korvane {

// The keys of this program's local stores.
namespace StorageKeys {
// preferences
inline constexpr char theme[] = "kqt-theme";
inline constexpr char language[] = "kqt-language";
inline constexpr char legacyDeviceId[] = "kqt-device-id";
inline constexpr char privateDeviceId[] = "kqt-private-device-id";
inline constexpr char vaultPublicKey[] = "kqt-vault-public-key";
inline constexpr char vaultKeyRemembered[] = "kqt-vault-key-remembered";
inline constexpr char vaultKeepAfterLogout[] = "kqt-vault-keep-after-logout";
// secure store (a copy of either met in the preferences is removed)
inline constexpr char token[] = "kqt-token";
inline constexpr char vaultSecretKey[] = "kqt-vault-secret-key";
inline constexpr char vaultSecureStorageCheck[] = "kqt-vault-secure-storage-check";
} // namespace StorageKeys

// A failure of the preferences file (cannot be written, malformed). Reaches the callers unchanged.
class StorageException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation that cannot be done in the current state of this computer, e.g. remembering a vault key
// without a working secure store. Its text is meant for the user.
class StorageStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's key-value preferences of this program: plain texts and flags in an INI file. Every write is
// committed to disk at once and checked. Never holds a secret, but it names hosts, user names and device ids,
// so the file is readable and writable by its owner only (0600): made so when it is created, and an existing
// file with a wider mode is narrowed when opened and after every write.
class Preferences {
public:
    // The user's own preferences file of this program.
    Preferences();
    // A preferences file at the given path (tests give each case a temporary file).
    explicit Preferences(const QString& filePath);
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    QString filePath() const;

    bool contains(const QString& key) const;
    std::optional<QString> text(const QString& key) const;
    // True only for a stored true; false when absent or anything else.
    bool flag(const QString& key) const;

    void setText(const QString& key, const QString& value);
    void setFlag(const QString& key, bool value);
    void remove(const QString& key);

private:
    void _checkReadable() const;
    void _commit();

    std::unique_ptr<QSettings> _settings;
};

// Access to the two local stores of this computer: the preferences and the secure store.
//
// The session token is a secret: it is kept in the secure store under "kqt-token", never in the preferences
// (a copy found there is removed). When the secure store is unavailable the token lives in this instance's
// memory for the run only. The vault's secret key lives only in the secure store; its public key and the flags
// in the preferences.
//
// Only the token is cached, per instance, so other holders may make their own instance. A getToken() that
// follows setToken()/removeToken() at once sees the new value even before the write has finished, and also
// when the secure store refused it: a sign-out ends the token for this run whatever the keyring says.
// An unavailable secure store (SecureStoreUnavailable) is never an error for reads and deletes (the secret
// counts as absent); setVaultKey() then fails with StorageStateError("Secure vault storage is not
// available."). A store that refuses (SecureStoreError: access denied, unlock prompt dismissed) and every
// other failure of either store reach the caller unchanged. UI thread only.
//
// A call still waiting for the secure store when the service is destroyed ends without touching the service:
// reads answer what the store gave, and the bookkeeping after a write or delete (dropping a plain copy, the
// vault key's preference entries) is left out.
class StorageService {
public:
    StorageService(Preferences& preferences, SecureStore& secureStore);
    virtual ~StorageService() = default;

    QCoro::Task<std::optional<QString>> getToken();
    QCoro::Task<> setToken(QString token);
    QCoro::Task<> removeToken();

    // The two reads of start-up are virtual so that tests can make them wait.
    virtual QCoro::Task<std::optional<QString>> getTheme();
    QCoro::Task<> setTheme(QString theme);
    virtual QCoro::Task<std::optional<QString>> getLanguage();
    QCoro::Task<> setLanguage(QString language);

    // The legacy device id "kqt-device-id", which nothing writes; none when absent.
    QCoro::Task<std::optional<QString>> getDeviceId();

    QCoro::Task<bool> getKeepVaultAfterLogout();
    QCoro::Task<> setKeepVaultAfterLogout(bool keep);

    QCoro::Task<bool> hasRememberedVaultKey();
    QCoro::Task<std::optional<QString>> getVaultPublicKey();
    QCoro::Task<std::optional<QString>> getVaultSecretKey();
    QCoro::Task<> setVaultKey(QString publicKey, QString secretKey);
    QCoro::Task<> removeVaultKey();
    // Whether a vault key can be remembered on this computer: a probe is written under
    // "kqt-vault-secure-storage-check", read back and deleted. False when the store is unavailable or hands back
    // something else than was written; a store that refuses fails as usual. The vault gate asks this BEFORE it
    // creates a vault when "remember" is chosen, so that a remember step that cannot succeed is known before
    // the account has a vault (a retry after a vault was stored would replace it).
    QCoro::Task<bool> isVaultSecureStorageAvailable();

private:
    // Guarded secure-store access: an unavailable store gives none / false / nothing.
    QCoro::Task<std::optional<QString>> _secureRead(QString key);
    QCoro::Task<bool> _secureWrite(QString key, QString value);
    QCoro::Task<> _secureDelete(QString key);
    void _dropPlainCopy(const QString& key);

    Preferences& _preferences;
    SecureStore& _secureStore;
    std::optional<QString> _token;
    bool _tokenCached = false;
    // Expires with the service; calls check it after every wait.
    std::shared_ptr<const bool> _life = std::make_shared<const bool>(true);
};

} // namespace korvane
