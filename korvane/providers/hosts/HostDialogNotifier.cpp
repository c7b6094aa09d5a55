#include "providers/hosts/HostDialogNotifier.h"

#include "l10n/generated/AppLocalizations.h"
#include "models/RecordFields.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/vault/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/ssh/HostKeyGate.h"
#include "utils/DeviceUtils.h"
#include "utils/PortNumber.h"

#include <QPointer>

#include <stdexcept>

namespace korvane {

namespace {

// A failure whose text is meant for the user as it is (a localized message of the form).
class HostDialogError : public std::runtime_error {
public:
    explicit HostDialogError(const QString& text)
        : std::runtime_error(text.toStdString())
    {}
};

QString withoutExceptionPrefix(QString text)
{
    const QString prefix = QStringLiteral("Exception: ");
    const qsizetype at = text.indexOf(prefix);
    if (at >= 0)
        text.remove(at, prefix.size());
    return text;
}

} // namespace

HostTestStatus hostTestStatus(const HostDialogState& state, const AppLocalizations& t)
{
    using Tone = HostTestStatus::Tone;
    if (state.testing)
        return {t.testingHostConnection(), Tone::Progress};
    if (state.testResult) {
        QString text = t.testSuccessful(state.testResult->os);
        if (state.testResult->version && !state.testResult->version->isEmpty())
            text += QStringLiteral(" · ") + *state.testResult->version;
        return {text, Tone::Success};
    }
    if (state.testMessage)
        return {*state.testMessage, Tone::Error};
    return {t.testHostBeforeSaving(), Tone::Hint};
}

QString connectionStatusWord(bool enabled, bool tested, const AppLocalizations& t)
{
    if (!enabled)
        return t.disabled();
    return tested ? t.connectionTested() : t.connectionNeedsTest();
}

SealedItem storedTripleOf(const Host& host)
{
    return host.connections.ssh.sealed.orElse(host.sealed);
}

bool hasStoredCredentials(const Host& host)
{
    const auto& sshBlob = host.connections.ssh.sealed.blob;
    if (sshBlob && !sshBlob->isEmpty())
        return true;
    return host.sealed.blob && !host.sealed.blob->isEmpty();
}

QString isoUtcText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

Json hostDialogRecord(const HostDialogState& s, const std::optional<Host>& edited, const QDateTime& now)
{
    const qint64 port = parsePortText(s.port).value_or(22);
    const QString username = s.username.trimmed();
    std::optional<QString> remoteOs = s.testResult ? std::optional<QString>(s.testResult->os) : std::nullopt;
    if (!remoteOs && edited)
        remoteOs = edited->remoteOs;
    std::optional<QString> remoteOsVersion = s.testResult ? s.testResult->version : std::nullopt;
    if (!remoteOsVersion && edited)
        remoteOsVersion = edited->remoteOsVersion;

    Json record = Json::object();
    record["label"] = s.label.trimmed().toStdString();
    record["hostname"] = s.hostname.trimmed().toStdString();
    record["port"] = port;
    record["username"] = username.toStdString();
    record["auth_type"] = s.authType.toText().toStdString();
    record["group_id"] = s.groupId ? Json(*s.groupId) : Json(nullptr);
    record["color"] = s.color.toStdString();
    record["remote_os"] = json_fields::orNull(remoteOs);
    record["remote_os_version"] = json_fields::orNull(remoteOsVersion);
    record["last_tested_at"] = isoUtcText(s.lastTestedAt.value_or(now)).toStdString();
    record["last_test_error"] = nullptr;

    Json ssh = Json::object();
    ssh["enabled"] = s.sshEnabled;
    ssh["port"] = port;
    ssh["username"] = username.toStdString();
    ssh["auth_type"] = s.authType.toText().toStdString();
    ssh["key_id"] = nullptr;
    SealedItem{}.write(ssh, "encrypted_host_key");
    if (s.sshTested && s.lastTestedAt)
        ssh["last_tested_at"] = isoUtcText(*s.lastTestedAt).toStdString();
    else
        ssh["last_tested_at"] = edited ? json_fields::orNull(edited->connections.ssh.test.lastTestedAt) : Json(nullptr);
    ssh["last_test_status"] = s.sshTested ? "success" : "not_tested";
    ssh["last_test_message"] = nullptr;

    // An edit changes what the form shows; the SFTP settings it does not show stay as stored.
    const HostSftpConnection stored = edited ? edited->connections.sftp : HostSftpConnection{};
    Json sftp = Json::object();
    sftp["enabled"] = s.sftpEnabled;
    sftp["use_ssh_settings"] = stored.useSshSettings;
    sftp["root_path"] = stored.rootPath.toStdString();
    sftp["allow_upload"] = stored.allowUpload;
    sftp["allow_download"] = stored.allowDownload;

    Json connections = Json::object();
    connections["ssh"] = std::move(ssh);
    connections["sftp"] = std::move(sftp);
    record["connections"] = std::move(connections);
    return record;
}

void putCredentialTriple(Json& record, const SealedItem& sealed)
{
    record["password"] = nullptr;
    record["key_id"] = nullptr;
    sealed.write(record, "encrypted_host_key");
    Json& ssh = record["connections"]["ssh"];
    ssh["key_id"] = nullptr;
    sealed.write(ssh, "encrypted_host_key");
}

HostDialogNotifier::HostDialogNotifier(Dependencies deps, Options options, QObject* parent)
    : StateHolder<HostDialogState>(HostDialogState{}, parent)
    , _deps(deps)
    , _edited(std::move(options.host))
    , _reporter(deps.reporter)
{
    HostDialogState s;
    if (_edited) {
        const Host& h = *_edited;
        s.label = h.label;
        s.hostname = h.hostname;
        s.port = QString::number(h.port);
        s.username = h.username;
        s.sshEnabled = h.connections.ssh.enabled;
        s.sshTested = h.connections.ssh.test.lastTestStatus == QStringLiteral("success");
        s.authType = h.authType;
        s.selectedKeyId = h.keyId;
        s.groupId = h.groupId;
        s.color = h.color;
        s.sftpEnabled = h.connections.sftp.enabled;
        if (h.remoteOs && h.lastTestedAt) {
            s.testResult = HostTestResult{*h.remoteOs, h.remoteOsVersion};
            const QDateTime parsed = QDateTime::fromString(*h.lastTestedAt, Qt::ISODateWithMs);
            if (parsed.isValid())
                s.lastTestedAt = parsed;
        }
    } else {
        s.hostname = options.initialHostname.value_or(QString());
        s.label = options.initialHostname.value_or(QString());
        s.port = options.initialPort ? QString::number(*options.initialPort) : QStringLiteral("22");
    }
    publish(std::move(s));
}

SentryContext HostDialogNotifier::_context() const
{
    return {{QStringLiteral("host_id"), _edited ? QVariant(_edited->id) : QVariant()}};
}

void HostDialogNotifier::_clearTestState(HostDialogState& s)
{
    s.testResult.reset();
    s.testMessage.reset();
    s.lastTestedAt.reset();
    s.sshTested = false;
}

void HostDialogNotifier::_markHostIdentityChanged(HostDialogState& s)
{
    if (s.testResult || s.testMessage || s.lastTestedAt || s.sshTested)
        _clearTestState(s);
}

void HostDialogNotifier::_markSshNeedsTest(HostDialogState& s)
{
    if (s.sshTested || s.testMessage)
        _clearTestState(s);
}

void HostDialogNotifier::_setText(QString HostDialogState::*field, std::optional<QString> HostDialogState::*error,
                                  void (HostDialogNotifier::*invalidate)(HostDialogState&), const QString& text)
{
    if (text == state().*field)
        return;
    _update([&](HostDialogState& s) {
        s.*field = text;
        (s.*error).reset();
        (this->*invalidate)(s);
    });
}

void HostDialogNotifier::setLabel(const QString& text)
{
    _setText(&HostDialogState::label, &HostDialogState::labelError, &HostDialogNotifier::_markHostIdentityChanged,
             text);
}

void HostDialogNotifier::setHostname(const QString& text)
{
    _setText(&HostDialogState::hostname, &HostDialogState::hostnameError, &HostDialogNotifier::_markHostIdentityChanged,
             text);
}

void HostDialogNotifier::setPort(const QString& text)
{
    _setText(&HostDialogState::port, &HostDialogState::portError, &HostDialogNotifier::_markSshNeedsTest, text);
}

void HostDialogNotifier::setUsername(const QString& text)
{
    _setText(&HostDialogState::username, &HostDialogState::usernameError, &HostDialogNotifier::_markSshNeedsTest, text);
}

void HostDialogNotifier::setPassword(const QString& text)
{
    _setText(&HostDialogState::password, &HostDialogState::passwordError, &HostDialogNotifier::_markSshNeedsTest, text);
}

void HostDialogNotifier::setSshEnabled(bool on)
{
    _update([&](HostDialogState& s) {
        s.sshEnabled = on;
        _clearTestState(s);
    });
}

void HostDialogNotifier::setSftpEnabled(bool on)
{
    _update([&](HostDialogState& s) {
        s.sftpEnabled = on;
        _clearTestState(s);
    });
}

void HostDialogNotifier::setAuthType(AuthKind kind)
{
    _update([&](HostDialogState& s) {
        s.authType = kind;
        _clearTestState(s);
    });
}

void HostDialogNotifier::selectKey(std::optional<qint64> keyId)
{
    _update([&](HostDialogState& s) {
        s.selectedKeyId = keyId;
        s.keyError.reset();
        _clearTestState(s);
    });
}

void HostDialogNotifier::selectDevice(std::optional<QString> machineId)
{
    _update([&](HostDialogState& s) { s.selectedDeviceId = machineId; });
    if (!machineId)
        return;
    DevicesNotifier* devices = _deps.devices;
    if (!devices)
        return;
    for (const Device& device : devices->state())
        if (device.id == *machineId && !device.ipAddresses.isEmpty()) {
            setHostname(device.ipAddresses.first());
            return;
        }
}

void HostDialogNotifier::setGroup(std::optional<qint64> groupId)
{
    _update([&](HostDialogState& s) { s.groupId = groupId; });
}

void HostDialogNotifier::setColor(const QString& color)
{
    _update([&](HostDialogState& s) { s.color = color; });
}

bool HostDialogNotifier::validateFields()
{
    const AppLocalizations& t = AppLocalizations::of(this);
    const bool edited = _edited.has_value();
    const bool storedCredentials = edited && hasStoredCredentials(*_edited);
    _update([&](HostDialogState& s) {
        const bool connection = s.sshEnabled || s.sftpEnabled;
        s.labelError = s.label.trimmed().isEmpty() ? std::optional(t.serverNameRequired()) : std::nullopt;
        s.hostnameError = s.hostname.trimmed().isEmpty() ? std::optional(t.hostnameRequired()) : std::nullopt;
        s.usernameError =
            connection && s.username.trimmed().isEmpty() ? std::optional(t.usernameRequired()) : std::nullopt;
        s.keyError = connection && s.authType.kind() == AuthKind::Key && !s.selectedKeyId
            ? std::optional(t.selectSshKey())
            : std::nullopt;
        s.passwordError =
            connection && s.authType.kind() == AuthKind::Password && s.password.isEmpty() && !storedCredentials
            ? std::optional(t.passwordRequired())
            : std::nullopt;
        s.portError = connection && !parsePortText(s.port) ? std::optional(t.validPortRequired()) : std::nullopt;
    });
    return !state().hasFieldError();
}

QCoro::Task<Json> HostDialogNotifier::_openStoredCredentials(QString locked)
{
    const QPointer<HostDialogNotifier> self(this);
    const SealedItem triple = storedTripleOf(*_edited);
    if (!triple.present())
        throw HostDialogError(AppLocalizations::of(this).passwordRequired());
    SodiumCryptoHolder& cryptoHolder = _deps.crypto;
    VaultNotifier& vault = _deps.vault;
    if (vault.state().isLocked())
        throw HostDialogError(locked);
    const std::shared_ptr<const SodiumCryptoService> crypto = co_await cryptoHolder.future();
    if (!self)
        throw HostDialogError(locked);
    // The pair is taken after the wait and held only for this opening.
    const std::shared_ptr<VaultKeyPair> pair = vault.state().keyPair;
    if (!pair)
        throw HostDialogError(locked);
    const Json item = crypto->decryptHostCredentials(*triple.blob, *triple.key, *triple.nonce, *pair);
    co_return item;
}

QCoro::Task<HostTestRequest> HostDialogNotifier::_testRequest(HostDialogState s)
{
    const QPointer<HostDialogNotifier> self(this);
    const AppLocalizations& t = AppLocalizations::of(this);
    const QString selectKeyText = t.selectSshKey();
    const QString missingKeyText = t.selectedSshKeyMissingPrivateKey();
    const QString usernameText = t.usernameRequired();
    const QString portText = t.validPortRequired();
    const QString passwordText = t.passwordRequired();
    const QString lockedText = t.unlockVaultBeforeTestingHosts();

    HostTestRequest request;
    request.host = s.hostname.trimmed();
    if (s.authType.kind() == AuthKind::Key) {
        if (!s.selectedKeyId)
            throw HostDialogError(selectKeyText);
        const SshKey key = co_await _deps.keys.getById(*s.selectedKeyId);
        if (!self)
            throw HostDialogError(missingKeyText);
        if (!key.privateKey || key.privateKey->isEmpty())
            throw HostDialogError(missingKeyText);
        request.privateKey = key.privateKey;
        request.passphrase = key.passphrase;
    }
    request.username = s.username.trimmed();
    if (request.username.isEmpty())
        throw HostDialogError(usernameText);
    const std::optional<int> port = parsePortText(s.port);
    if (!port)
        throw HostDialogError(portText);
    request.port = *port;
    if (s.authType.kind() == AuthKind::Password) {
        if (!s.password.isEmpty()) {
            request.password = s.password;
        } else {
            if (!_edited || !hasStoredCredentials(*_edited))
                throw HostDialogError(passwordText);
            // The secret that stays with the host is the one to prove.
            const Json item = co_await _openStoredCredentials(lockedText);
            const std::optional<QString> stored = json_fields::lenientText(item, "password");
            if (!stored || stored->isEmpty())
                throw HostDialogError(passwordText);
            request.password = stored;
        }
    }
    co_return request;
}

bool HostDialogNotifier::_mayStart()
{
    if (state().testing || state().saving)
        return false;
    if (!validateFields())
        return false;
    if (!state().sshEnabled && !state().sftpEnabled) {
        _update([](HostDialogState& s) { s.testMessage = QStringLiteral("Enable at least one connection type."); });
        return false;
    }
    return true;
}

void HostDialogNotifier::dismiss()
{
    _dismissed = true;
}

QCoro::Task<> HostDialogNotifier::testConnection()
{
    const QPointer<HostDialogNotifier> self(this);
    // Whether anybody still waits for this test's answer.
    const auto wanted = [self] { return self && !self->_dismissed; };
    if (!_mayStart())
        co_return;
    _update([](HostDialogState& s) {
        s.testing = true;
        s.testMessage.reset();
        s.testResult.reset();
        s.lastTestedAt.reset();
    });
    QStringList lines;
    bool succeeded = false;
    if (!state().sshTested) {
        SentryReporter& reporter = _reporter;
        const SentryContext context = _context();
        try {
            HostTestRequest request = co_await _testRequest(state());
            if (!self)
                co_return;
            SshConnection::HostKeyCheck check = _deps.hostKeys.checkFor(request.host, request.port, wanted);
            const HostTestResult result = co_await _deps.hostTest.test(std::move(request), check);
            if (!self)
                co_return;
            _update([&](HostDialogState& s) {
                s.testResult = result;
                s.sshTested = true;
            });
            succeeded = true;
        } catch (...) {
            if (!self)
                co_return;
            // A test whose dialog closed ends for that reason (its host-key question went unanswered): nothing
            // failed that a report or the closed dialog's status line could tell.
            if (!_dismissed) {
                const std::exception_ptr failure = std::current_exception();
                reporter.captureCaught(failure, QStringLiteral("hosts"), QStringLiteral("hosts.testConnection"), {},
                                       context);
                lines << QStringLiteral("SSH/SFTP: ") + withoutExceptionPrefix(failureText(failure));
            }
        }
    }
    if (!self)
        co_return;
    _update([&](HostDialogState& s) {
        if (succeeded)
            s.lastTestedAt = QDateTime::currentDateTime();
        s.testMessage = lines.isEmpty() ? std::nullopt : std::optional(lines.join(QLatin1Char('\n')));
        s.testing = false;
    });
}

QCoro::Task<Json> HostDialogNotifier::_credentialRecord(HostDialogState s)
{
    const QPointer<HostDialogNotifier> self(this);
    const AppLocalizations& t = AppLocalizations::of(this);
    const QString lockedText = t.unlockVaultBeforeSavingHosts();
    const QString selectKeyText = t.selectSshKey();
    const QString missingKeyText = t.selectedSshKeyMissingPrivateKey();
    const QString passwordText = t.passwordRequired();

    Json record = hostDialogRecord(s, _edited, QDateTime::currentDateTime());
    bool password = false;
    switch (s.authType.kind()) {
    case AuthKind::Password:
        password = true;
        break;
    case AuthKind::Key:
        break;
    case AuthKind::Unknown:
        // A kind this build does not know: the stored item goes back as it was, unopened, with the kind's text.
        if (_edited && storedTripleOf(*_edited).present())
            putCredentialTriple(record, storedTripleOf(*_edited));
        co_return record;
    }
    const bool reuseCandidate = _edited && storedTripleOf(*_edited).present() && password && s.password.isEmpty();
    if (reuseCandidate) {
        // Reused only when the stored item is what password authentication needs: a stored key is no password.
        const Json item = co_await _openStoredCredentials(lockedText);
        if (!self)
            throw HostDialogError(lockedText);
        const std::optional<QString> stored = json_fields::lenientText(item, "password");
        if (!stored || stored->isEmpty())
            throw HostDialogError(passwordText);
        putCredentialTriple(record, storedTripleOf(*_edited));
        co_return record;
    }
    if (password && s.password.isEmpty())
        throw HostDialogError(passwordText);

    VaultNotifier& vault = _deps.vault;
    if (!vault.state().publicKey())
        throw HostDialogError(lockedText);
    SodiumCryptoHolder& cryptoHolder = _deps.crypto;
    const std::shared_ptr<const SodiumCryptoService> crypto = co_await cryptoHolder.future();
    if (!self)
        throw HostDialogError(lockedText);
    Json item = Json::object();
    if (password) {
        item["password"] = s.password.toStdString();
        item["privateKey"] = nullptr;
        item["passphrase"] = nullptr;
    } else {
        if (!s.selectedKeyId)
            throw HostDialogError(selectKeyText);
        const SshKey key = co_await _deps.keys.getById(*s.selectedKeyId);
        if (!self)
            throw HostDialogError(lockedText);
        if (!key.privateKey || key.privateKey->isEmpty())
            throw HostDialogError(missingKeyText);
        item["password"] = nullptr;
        item["privateKey"] = key.privateKey->toStdString();
        item["passphrase"] = key.passphrase ? Json(key.passphrase->toStdString()) : Json(nullptr);
    }
    const std::optional<QString> publicKey = vault.state().publicKey();
    if (!publicKey)
        throw HostDialogError(lockedText);
    putCredentialTriple(record, crypto->encryptHostCredentials(item, *publicKey));
    co_return record;
}

QCoro::Task<> HostDialogNotifier::save()
{
    const QPointer<HostDialogNotifier> self(this);
    if (!_mayStart())
        co_return;
    if (!state().sshTested) {
        _update([](HostDialogState& s) { s.testMessage = QStringLiteral("Test the host before saving."); });
        co_return;
    }
    if (DevicesNotifier* devices = _deps.devices) {
        const QString hostname = state().hostname.trimmed();
        for (const Device& device : devices->state()) {
            if (isMobileDevice(device.os, device.name) && device.ipAddresses.contains(hostname)) {
                const QString address =
                    device.ipAddresses.isEmpty() ? QStringLiteral("no IP") : device.ipAddresses.first();
                emit mobileBlocked(QStringLiteral("%1 (%2)").arg(device.name, address));
                co_return;
            }
        }
    }
    _update([](HostDialogState& s) { s.saving = true; });
    SentryReporter& reporter = _reporter;
    const SentryContext context = _context();
    const QString operation = _edited ? QStringLiteral("hosts.updateDialog") : QStringLiteral("hosts.createDialog");
    HostsNotifier& hosts = _deps.hosts;
    const std::optional<qint64> editedId = _edited ? std::optional(_edited->id) : std::nullopt;
    // Reported also when the dialog went meanwhile: the reporter is not its own.
    co_await runUserOperation(
        {reporter, QStringLiteral("hosts"), operation, nullptr, context},
        [&]() -> QCoro::Task<> {
            Json record = co_await _credentialRecord(state());
            if (editedId)
                co_await hosts.update(*editedId, std::move(record));
            else
                co_await hosts.create(std::move(record));
            if (!self)
                co_return;
            _update([](HostDialogState& s) { s.saving = false; });
            emit closeRequested();
        },
        [&](const UserFailure& failed) {
            if (!self)
                return;
            _update([&](HostDialogState& s) {
                s.testMessage = withoutExceptionPrefix(failed.text);
                s.saving = false;
            });
            emit snack(failed.text);
        });
}

} // namespace korvane
