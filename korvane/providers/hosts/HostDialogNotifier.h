#pragma once

#include "models/Host.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/state/StateHolder.h"
#include "services/HostTestService.h"
#include "services/KnownHostsService.h"
#include "services/SentryReporter.h"
#include "utils/Json.h"

#include <QDateTime>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class AppLocalizations;
class HostKeyGate;
class HostsNotifier;
class KeysNotifier;
class DevicesNotifier;
class SentryReporter;
class VaultNotifier;

// The form of the host dialog and its decisions: defaults, validation, the test-before-save state machine,
// and the save with its credential decision. Published whole on every change.
struct HostDialogState {
    QString label;
    QString hostname;
    QString port = QStringLiteral("22");
    QString username = QStringLiteral("root");
    QString password; // as typed; never filled from the stored credentials
    bool sshEnabled = true;
    bool sftpEnabled = false;
    bool sshTested = false; // a successful test stands for the current form
    AuthType authType;
    std::optional<qint64> selectedKeyId;
    std::optional<qint64> groupId;
    QString color = QString::fromLatin1(kDefaultRecordColor);
    std::optional<QString> selectedDeviceId;
    bool saving = false;
    bool testing = false;
    std::optional<HostTestResult> testResult;
    std::optional<QString> testMessage;
    std::optional<QDateTime> lastTestedAt;
    std::optional<QString> labelError;
    std::optional<QString> hostnameError;
    std::optional<QString> usernameError;
    std::optional<QString> passwordError;
    std::optional<QString> portError;
    std::optional<QString> keyError;

    bool canSave() const { return !saving && !testing && (sshEnabled || sftpEnabled) && sshTested; }
    bool hasFieldError() const
    {
        return labelError || hostnameError || usernameError || passwordError || portError || keyError;
    }
};

// The status line under the form: what it says and in which tone.
struct HostTestStatus {
    enum class Tone { Hint, Progress, Success, Error };
    QString text;
    Tone tone = Tone::Hint;
};
HostTestStatus hostTestStatus(const HostDialogState& state, const AppLocalizations& t);

// The word of a connection row ("Disabled", "Tested", "Needs test").
QString connectionStatusWord(bool enabled, bool tested, const AppLocalizations& t);

// The sealed triple an edited host keeps: the SSH connection's values, else the host's own, each on its own.
// It counts as stored when all three parts are present.
SealedItem storedTripleOf(const Host& host);
// Stored credentials count as present when a non-empty blob is stored (connection first, then the host).
bool hasStoredCredentials(const Host& host);

// UTC ISO 8601 text with milliseconds and "Z".
QString isoUtcText(const QDateTime& time);

// The record the dialog sends, without the credential keys (added by the credential step): label, hostname,
// port, username, auth_type, group_id, color, remote_os, remote_os_version, last_tested_at, last_test_error,
// connections {ssh {...}, sftp {...}}. An edited host keeps its stored SFTP settings (use_ssh_settings,
// root_path, allow_upload, allow_download); a new host gets true, "/", false, true.
Json hostDialogRecord(const HostDialogState& state, const std::optional<Host>& edited, const QDateTime& now);
// Adds "password" null, "key_id" null and the triple, also into connections.ssh.
void putCredentialTriple(Json& record, const SealedItem& sealed);

// The holder behind HostDialog. Texts come from the localization scope above it (it lives under the dialog).
//
// The test logs in with what the form holds; an edited host with stored credentials and an empty password
// field logs in with the stored credentials opened from the vault, so the test proves the secret that stays.
// The save reuses the stored triple only when the form holds no new secret and the stored item holds a
// password for password authentication; otherwise it seals a new item with the typed password or the chosen
// key's private key and passphrase. Failures of the test are reported ("hosts" / "hosts.testConnection") and
// shown in the status line; failures of the save are reported ("hosts" / "hosts.createDialog" or
// "hosts.updateDialog"), put in the status message and told through snack().
//
// UI thread only; every step checks after a wait that the holder still exists.
class HostDialogNotifier : public StateHolder<HostDialogState> {
    Q_OBJECT
public:
    struct Options {
        std::optional<Host> host;
        std::optional<QString> initialHostname;
        std::optional<int> initialPort;
    };
    // What the dialog uses: the crash reporter, the vault and its cryptography, the keys and hosts stores, the
    // one host-key gate and the connection test, and the device list (none in a build without one: no device
    // fills the hostname or blocks the save).
    struct Dependencies {
        SentryReporter& reporter;
        VaultNotifier& vault;
        SodiumCryptoHolder& crypto;
        KeysNotifier& keys;
        HostsNotifier& hosts;
        HostKeyGate& hostKeys;
        HostTestService& hostTest;
        DevicesNotifier* devices = nullptr;
    };

    // The connection test checks host keys through the gate while this holder exists.
    HostDialogNotifier(Dependencies deps, Options options, QObject* parent);

    void setLabel(const QString& text);
    void setHostname(const QString& text);
    void setPort(const QString& text);
    void setUsername(const QString& text);
    void setPassword(const QString& text);
    void setSshEnabled(bool on);
    void setSftpEnabled(bool on);
    void setAuthType(AuthKind kind);
    void selectKey(std::optional<qint64> keyId);
    // Puts the device's first address into the hostname (as typing it would).
    void selectDevice(std::optional<QString> machineId);
    void setGroup(std::optional<qint64> groupId);
    void setColor(const QString& color);

    // Sets every field error at once; true when none is set.
    bool validateFields();
    QCoro::Task<> testConnection();
    // The dialog was closed: a test still running ends quietly (no host-key question, nothing shown or
    // reported), since nobody waits for its answer.
    void dismiss();
    QCoro::Task<> save();

signals:
    // The save succeeded: the dialog closes.
    void closeRequested();
    // A failure's full text for a snack bar.
    void snack(QString text);
    // The hostname is an address of a phone or tablet: "<name> (<first address or no IP>)".
    void mobileBlocked(QString device);

private:
    template <typename F>
    void _update(F&& change)
    {
        HostDialogState next = state();
        change(next);
        publish(std::move(next));
    }
    // Sets one text field and clears its error; a changed value ends what the last test said (`invalidate`).
    void _setText(QString HostDialogState::*field, std::optional<QString> HostDialogState::*error,
                  void (HostDialogNotifier::*invalidate)(HostDialogState&), const QString& text);
    // Whether a test or save may start: nothing running, the fields valid and a connection type on (else its
    // message is shown).
    bool _mayStart();
    void _markHostIdentityChanged(HostDialogState& s);
    void _markSshNeedsTest(HostDialogState& s);
    static void _clearTestState(HostDialogState& s);
    QCoro::Task<HostTestRequest> _testRequest(HostDialogState s);
    // The stored item opened with the vault; `lockedText` says why it cannot be (a test or a save).
    QCoro::Task<Json> _openStoredCredentials(QString lockedText);
    QCoro::Task<Json> _credentialRecord(HostDialogState s);
    SentryContext _context() const;

    Dependencies _deps;
    std::optional<Host> _edited;
    SentryReporter& _reporter;
    bool _dismissed = false;
};

} // namespace korvane
