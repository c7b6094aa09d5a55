/*
 * Runs a dialog that connects to a host with a typed username and password. Edits go into the
 * observable state, and connect checks them, optionally stores the sealed password with the host,
 * opens the tab, switches the sidebar to workspaces and asks the dialog to close. Failures return
 * to the state and are also emitted as a snack. The connecting flag spans the whole run and keeps
 * a second one from starting.
 */
#include "providers/hosts/ConnectDialogNotifier.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/hosts/HostActions.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"

#include <QPointer>

namespace korvane {

ConnectDialogNotifier::ConnectDialogNotifier(Dependencies deps, Host host, qint64 workspaceId, QObject* parent)
    : StateHolder<ConnectDialogState>(ConnectDialogState{}, parent)
    , _deps(deps)
    , _host(std::move(host))
    , _workspaceId(workspaceId)
{
    // Reads the member, because the parameter has already been moved from.
    _update([&](ConnectDialogState& s) { s.username = _host.username; });
}

void ConnectDialogNotifier::setUsername(const QString& text)
{
    // Setting the same text again must not clear the error, which stays until the user really
    // changes the field.
    if (text == state().username)
        return;
    _update([&](ConnectDialogState& s) {
        s.username = text;
        s.usernameError.reset();
    });
}

void ConnectDialogNotifier::setPassword(const QString& text)
{
    if (text == state().password)
        return;
    _update([&](ConnectDialogState& s) {
        s.password = text;
        s.passwordError.reset();
    });
}

void ConnectDialogNotifier::setSaveCredentials(bool on)
{
    _update([&](ConnectDialogState& s) { s.saveCredentials = on; });
}

// Builds the tab's host from selected fields, so that the typed username and password sign-in
// replace the stored ones; whatever is not copied keeps its constructor value.
Host ConnectDialogNotifier::tabHost(const Host& host, const QString& username)
{
    Host value(host.id, host.label, host.hostname);
    value.port = host.port;
    value.color = host.color;
    value.network = host.network;
    value.groupId = host.groupId;
    value.username = username;
    value.authType = AuthKind::Password;
    // Derived last, when the username and sign-in kind are already in place.
    value.connections = value.derivedConnections();
    return value;
}

QCoro::Task<> ConnectDialogNotifier::connect()
{
    if (state().connecting)
        co_return;
    // The notifier may be destroyed while the coroutine is suspended; the guard tells the later
    // steps whether the state and signals can still be used.
    const QPointer<ConnectDialogNotifier> self(this);
    const AppLocalizations& t = AppLocalizations::of(this);
    // Only the username is trimmed, so one made of spaces counts as missing, while spaces in a
    // password are kept as typed.
    const QString username = state().username.trimmed();
    const QString password = state().password;
    _update([&](ConnectDialogState& s) {
        s.usernameError = username.isEmpty() ? std::optional(t.usernameRequired()) : std::nullopt;
        s.passwordError = password.isEmpty() ? std::optional(t.passwordRequired()) : std::nullopt;
    });
    if (username.isEmpty() || password.isEmpty())
        co_return;
    const QString lockedText = t.unlockVaultBeforeSavingCredentials();
    const bool saveCredentials = state().saveCredentials;
    // Set before the first suspension, so another call made meanwhile returns at the check above.
    _update([](ConnectDialogState& s) {
        s.connecting = true;
        s.failure.reset();
    });

    const Dependencies deps = _deps; // the dialog may close while this runs
    SentryReporter& reporter = deps.reporter;
    const Host host = _host;
    const qint64 workspaceId = _workspaceId;
    co_await runUserOperation(
        {reporter,
         QStringLiteral("hosts"),
         QStringLiteral("hosts.connectDialog"),
         nullptr,
         {{QStringLiteral("host_id"), host.id}}},
        [&]() -> QCoro::Task<> {
            if (saveCredentials) {
                VaultNotifier& vault = deps.vault;
                if (!vault.state().publicKey()) {
                    _update([](ConnectDialogState& s) { s.connecting = false; });
                    emit snack(lockedText);
                    co_return;
                }
                const std::shared_ptr<const SodiumCryptoService> crypto = co_await deps.crypto.future();
                // The vault may have been locked while the crypto service was awaited, so the key
                // is read again rather than reused.
                const std::optional<QString> publicKey = vault.state().publicKey();
                if (!publicKey)
                    throw std::runtime_error(lockedText.toStdString());
                Json item = Json::object();
                item["password"] = password.toStdString();
                item["privateKey"] = nullptr;
                item["passphrase"] = nullptr;
                const SealedItem sealed = crypto->encryptHostCredentials(item, *publicKey);
                // Starting from the whole host keeps its other fields in the update; key_id is
                // cleared because the host now signs in by password.
                Json record = host.toJson();
                record["username"] = username.toStdString();
                record["auth_type"] = AuthType(AuthKind::Password).toText().toStdString();
                record["key_id"] = nullptr;
                sealed.write(record, "encrypted_host_key");
                // Awaited before connecting, so an exception from the save leaves the operation
                // without opening a tab.
                co_await deps.hosts.update(host.id, std::move(record));
            }
            // The connection uses the typed values directly, so it works the same whether or not
            // they were saved.
            Json credentials = Json::object();
            credentials["host"] = host.hostname.toStdString();
            credentials["port"] = host.port;
            credentials["username"] = username.toStdString();
            credentials["password"] = password.toStdString();
            credentials["privateKey"] = nullptr;
            credentials["passphrase"] = nullptr;
            co_await deps.tabs.connectHost(tabHost(host, username), workspaceId, std::move(credentials));
            // Done through the copied dependencies ahead of the guard, so the sidebar switches
            // even if the dialog was closed in the meantime.
            deps.sidebar.set(Section::workspaces);
            if (!self)
                co_return;
            _update([](ConnectDialogState& s) { s.connecting = false; });
            emit closeRequested();
        },
        [&](const UserFailure& failed) {
            if (!self)
                return;
            const QString text = failed.text;
            _update([&](ConnectDialogState& s) {
                s.connecting = false;
                s.failure = text;
            });
            emit snack(text);
        });
}

} // namespace korvane
