#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <optional>
#include <stdexcept>

// The operating system's secure credential store: texts by key.
//
// Every operation throws SecureStoreUnavailable when the platform reports an error (no keyring, no session
// bus, locked or refused). Any other exception is a fault of a different kind and is passed on unchanged by
// the callers that tolerate an unavailable store. Exception texts never carry stored values.
class SecureStoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
