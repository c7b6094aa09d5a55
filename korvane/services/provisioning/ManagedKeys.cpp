/*
 * Makes an SSH key pair with the external ssh-keygen and prepares it for storage.
 * generateManagedKeyPair runs the tool in a private temporary folder, reads both files into memory
 * and lets KeyFolder wipe and remove the folder on return or exception. encryptManagedCredential
 * then seals the private key for a member's public key, and managedKeyPayload combines the sealed
 * parts with the public ones. Plain-text copies are overwritten along the way, so new code should
 * not keep further ones.
 */
#include "services/provisioning/ManagedKeys.h"

#include "services/KnownHostsService.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/provisioning/ProvisionRecords.h"
#include "services/provisioning/RemoteRunner.h"
#include "utils/ProcessStart.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoroProcess>

namespace korvane {

namespace {

// When started is false only startError has meaning. An exitCode of -1 stands for a process that
// did not end normally.
struct ToolRun {
    bool started = false;
    QString startError;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The arguments are taken by value because the coroutine may outlive the caller's temporaries
// while it is suspended. A failed start is returned, but running past the limit throws, so callers
// must expect both.
QCoro::Task<ToolRun> runTool(QString program, QStringList arguments, std::chrono::milliseconds limit)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // With the null device as input, a question from the tool meets end of file instead of waiting
    // until the limit.
    process.setStandardInputFile(QProcess::nullDevice());
    auto coro = qCoro(process);
    ToolRun run;
    run.started = co_await startProcess(process, program, arguments);
    if (!run.started) {
        run.startError = process.errorString();
        co_return run;
    }
    if (!co_await coro.waitForFinished(limit)) {
        // Killed and waited for up to a second, so the QProcess is normally not destroyed while
        // its child still runs. The message rounds down to whole seconds: 1500 ms reads as 1.
        process.kill();
        process.waitForFinished(1000);
        throw std::runtime_error(QStringLiteral("%1 did not finish within %2 seconds")
                                     .arg(program)
                                     .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                                     .toStdString());
    }
    // A crash becomes -1, so callers need only compare with 0.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    co_return run;
}

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    return QString::fromUtf8(file.readAll());
}

// Removes the key folder on every way out; a failure is reported, never raised.
class KeyFolder {
public:
    KeyFolder(SentryReporter& reporter)
        : _reporter(reporter)
        , _dir(QDir::tempPath() + QStringLiteral("/korvane-key-XXXXXX"))
    {
        // Automatic removal is off because the destructor must overwrite the key first and report
        // a failed removal.
        _dir.setAutoRemove(false);
        if (_dir.isValid())
            QFile::setPermissions(_dir.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ~KeyFolder()
    {
        if (!_dir.isValid())
            return;
        // Overwrite the private key before unlinking it.
        QFile key(_dir.path() + QStringLiteral("/managed_ed25519"));
        // ReadWrite keeps the existing content, where WriteOnly alone would truncate the file and
        // make its size 0. The zeros thus cover the full old length, and close flushes them before
        // the folder is removed.
        if (key.exists() && key.open(QIODevice::ReadWrite)) {
            key.write(QByteArray(key.size(), '\0'));
            key.close();
        }
        if (!_dir.remove())
            captureRemoteHostError(_reporter, std::runtime_error("the temporary key folder could not be removed"),
                                   QStringLiteral("remoteHostUser.deleteManagedKeyTempDir"));
    }
    bool isValid() const { return _dir.isValid(); }
    QString errorString() const { return _dir.errorString(); }
    QString path() const { return _dir.path(); }

private:
    // Used in the destructor, so the reporter must outlive this object.
    SentryReporter& _reporter;
    QTemporaryDir _dir;
};

} // namespace

GeneratedSshKeyPair::~GeneratedSshKeyPair()
{
    privateKey.fill(QLatin1Char('\0'));
}

QCoro::Task<GeneratedSshKeyPair> generateManagedKeyPair(QString comment, SentryReporter& reporter, QString program,
                                                        std::chrono::milliseconds limit)
{
    // Declared before the tool runs, so it outlives both of them and cleans up when any later step
    // throws.
    KeyFolder folder(reporter);
    if (!folder.isValid())
        throw std::runtime_error(
            QStringLiteral("cannot create a temporary key folder: %1").arg(folder.errorString()).toStdString());
    const QString keyFile = folder.path() + QStringLiteral("/managed_ed25519");
    const ToolRun made =
        co_await runTool(program,
                         {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                          QStringLiteral("-C"), comment, QStringLiteral("-f"), keyFile, QStringLiteral("-q")},
                         limit);
    // Only a tool that cannot be started is reported here as well as thrown; the other failures
    // are just thrown.
    if (!made.started) {
        const std::runtime_error error(
            QStringLiteral("OpenSSH ssh-keygen is required on this computer: %1").arg(made.startError).toStdString());
        captureRemoteHostError(reporter, error, QStringLiteral("remoteHostUser.generateManagedKeyPair"));
        throw error;
    }
    if (made.exitCode != 0)
        throw std::runtime_error(
            QStringLiteral("ssh-keygen failed: %1").arg(QString::fromUtf8(made.err)).toStdString());
    GeneratedSshKeyPair pair;
    pair.privateKey = readText(keyFile);
    pair.publicKey = readText(keyFile + QStringLiteral(".pub")).trimmed();
    const ToolRun fingerprint =
        co_await runTool(program, {QStringLiteral("-lf"), keyFile + QStringLiteral(".pub")}, limit);
    // Best effort: a non-zero exit leaves the fingerprint empty, though a timeout still throws.
    // The text is the tool's whole line, with key size, hash, comment and type, so it is not
    // interchangeable with the result of managedKeyFingerprint.
    if (fingerprint.started && fingerprint.exitCode == 0)
        pair.fingerprint = QString::fromUtf8(fingerprint.out).trimmed();
    co_return pair;
}

QString managedKeyFingerprint(const QString& publicKey)
{
    // Expects the key type first and the base64 data second; a comment after them is ignored. A
    // line with one word, or data that is not strict base64, gives an empty string instead of an
    // error.
    const QStringList words = publicKey.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return {};
    const auto blob = QByteArray::fromBase64Encoding(words.at(1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!blob || blob.decoded.isEmpty())
        return {};
    return sha256FingerprintText(QCryptographicHash::hash(blob.decoded, QCryptographicHash::Sha256));
}

SealedItem encryptManagedCredential(const SodiumCryptoService& crypto, const QString& memberPublicKey,
                                    const QString& privateKey)
{
    Json credentials = Json::object();
    credentials["password"] = nullptr;
    credentials["privateKey"] = privateKey.toStdString();
    credentials["passphrase"] = nullptr;
    SealedItem sealed = crypto.encryptHostCredentials(credentials, memberPublicKey);
    // A reference to the string inside the JSON object is needed: a copy would be wiped while the
    // original stayed in memory.
    std::string& text = credentials["privateKey"].get_ref<std::string&>();
    std::fill(text.begin(), text.end(), '\0');
    return sealed;
}

// Sealed parts that are absent become empty strings, so the caller must check the sealing itself.
// The plain private key is left out.
Json managedKeyPayload(const GeneratedSshKeyPair& pair, const SealedItem& sealed)
{
    Json out = Json::object();
    out["key_algorithm"] = "ed25519";
    out["public_key"] = pair.publicKey.toStdString();
    out["fingerprint"] = pair.fingerprint.toStdString();
    out["encrypted_private_key"] = sealed.blob.value_or(QString()).toStdString();
    out["nonce"] = sealed.nonce.value_or(QString()).toStdString();
    out["encrypted_key"] = sealed.key.value_or(QString()).toStdString();
    return out;
}

} // namespace korvane
