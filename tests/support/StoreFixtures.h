#pragma once

#include "services/SecureStore.h"

#include <QString>

class QTemporaryDir;

namespace korvane {

class ProviderRegistry;

// Fault fixtures of the two local stores, shared by the storage, start-up and device-identity tests.

// A secure store whose every operation fails the way an unavailable platform store does
// (SecureStoreUnavailable): local storage treats it as "no secure store".
class AlwaysFailingSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
};

// A secure store that exists but refuses, the way a keyring does whose unlock prompt was dismissed or whose
// access is denied: the chosen operations fail with SecureStoreError (never SecureStoreUnavailable), the others
// work in memory. Local storage must pass the refusal on to its caller instead of taking it for "no store".
class RefusingSecureStore final : public SecureStore {
public:
    enum Operation { Read = 1, Write = 2, Remove = 4, Every = Read | Write | Remove };

    explicit RefusingSecureStore(int refused = Every);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // The values written while writes were allowed (tests put a token in place this way).
    InMemorySecureStore values;

private:
    int _refused;
};

// A secure store that breaks in a way other than "unavailable" (std::logic_error, a fault of ours rather than
// of the platform), which local storage must pass on to its caller.
class BrokenSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
};

// Makes `registry` hand out a vault cryptography whose master-key derivation costs the library's least: for
// tests of flows whose subject is not the derivation (a vault made and opened within the test). Call it before
// anything reads the registry.
void useCheapKeyDerivation(ProviderRegistry& registry);

namespace prefsfixture {

// A preferences file path inside `dir` below a regular file: nothing can ever be written there.
QString unwritablePath(const QTemporaryDir& dir);

// Overwrites `path` with a preferences file that cannot be parsed (a section header without its end).
// Throws std::runtime_error when the file cannot be written.
void writeMalformed(const QString& path);

} // namespace prefsfixture

} // namespace korvane
