#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <optional>
#include <stdexcept>

namespace korvane {

// The operating system's secure credential store: texts by key.
//
// Failures the platform reports come in two kinds:
//   - SecureStoreUnavailable: this computer has no secure store at all (no keyring service, no session bus).
//     Callers that can do without one (local storage) treat it as "nothing stored, nothing can be".
//   - SecureStoreError (the base): a store exists but refused or failed: access denied, an unlock prompt
//     dismissed, a locked keyring, an entry that could not be deleted. Nothing may pretend it succeeded:
//     a sign-out whose token removal was refused would otherwise read the old token back on the next start.
// Any other exception is a fault of a different kind and is passed on unchanged. Exception texts never carry
// stored values.
class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecureStoreUnavailable : public SecureStoreError {
public:
    using SecureStoreError::SecureStoreError;
};

class SecureStore {
public:
    virtual ~SecureStore();

    // The stored text, or none when nothing is stored under the key.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a key that is not stored is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The platform's secret service through qtkeychain (the Secret Service on Linux, the credential store on
// Windows), under the service name "korvane". Never falls back to a plain-text file.
//
// qtkeychain's error codes: NoBackendAvailable and NotImplemented are SecureStoreUnavailable; AccessDenied,
// AccessDeniedByUser and CouldNotDeleteEntry are SecureStoreError; EntryNotFound is "none" for a read and
// success for a delete. OtherError is how the Linux backend reports a missing store too (it cannot reach the
// session bus, or nothing provides "org.freedesktop.secrets" there), so it is SecureStoreUnavailable exactly
// when no secret service can be reached, and SecureStoreError otherwise.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("korvane"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString _service;
};

// A store that lives in this process only: for tests and for tools that must not touch the user's keyring.
class InMemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QHash<QString, QString> _values;
};

} // namespace korvane
