/*
 * Turns a host record into the details a connection needs, taking the secrets from one of two
 * sources. forHost prefers the host's own sealed item, falls back to its linked key, and with
 * neither yields the address without password or key. The vault's lock state can stop either path,
 * but is tested at different points. reportContext stands apart: it works from the record alone
 * and asks neither vault nor keys.
 */
#include "providers/tabs/HostCredentials.h"

#include "models/JsonFields.h"
#include "models/SealedItem.h"
#include "models/SshKey.h"
#include "providers/keys/KeysNotifier.h"
#include "services/VaultItemOpener.h"

#include <stdexcept>

namespace korvane {

SentryContext HostCredentials::reportContext(const Host& host, qint64 workspaceId, const QString& tabId)
{
    const bool sealed = host.sealed.complete();
    return {
        {QStringLiteral("host_id"), host.id},
        {QStringLiteral("host_label"), host.label},
        {QStringLiteral("host_port"), host.port},
        {QStringLiteral("host_remote_os"), host.remoteOs.value_or(QString())},
        {QStringLiteral("host_is_team"), host.isTeamHost},
        {QStringLiteral("host_is_private"), host.isPrivate()},
        {QStringLiteral("host_allows_terminal"), host.allowsTerminal()},
        {QStringLiteral("host_allows_sftp"), host.allowsSftp()},
        {QStringLiteral("host_needs_credentials"), !sealed && !host.keyId},
        {QStringLiteral("workspace_id"), workspaceId},
        {QStringLiteral("tab_id"), tabId},
    };
}

QCoro::Task<ConnectionDetails> HostCredentials::forHost(Host host)
{
    // Refers into the by-value host, which the coroutine frame holds, so it stays valid across the
    // waits below.
    const SealedItem& sealed = host.sealed;
    std::optional<QString> password;
    std::optional<QString> privateKey;
    std::optional<QString> passphrase;
    if (sealed.complete()) {
        VaultItemOpener& vault = _deps.vault;
        if (!vault.isUnlocked())
            throw std::runtime_error("Vault is locked.");
        Json opened = co_await vault.openItem(*sealed.blob, *sealed.key, *sealed.nonce);
        if (!opened.is_object()) {
            // The throw leaves before the wipe further down is reached, so this branch wipes the
            // opened value itself.
            secureWipe(opened);
            throw JsonTypeError(QStringLiteral("The host's credentials are not an object"));
        }
        password = json_fields::optionalText(opened, "password");
        privateKey = json_fields::optionalText(opened, "privateKey");
        passphrase = json_fields::optionalText(opened, "passphrase");
        secureWipe(opened);
    } else if (host.keyId) {
        VaultItemOpener& vault = _deps.vault;
        // The key is loaded before the lock check because the loaded record tells whether it is
        // encrypted; a plain key works with the vault locked.
        const SshKey key = co_await _deps.keys.getById(*host.keyId);
        // A sealed key stays sealed while the vault is locked: its text is no private key.
        if (key.encrypted() && !vault.isUnlocked())
            throw std::runtime_error("Vault is locked.");
        privateKey = key.privateKey;
        passphrase = key.passphrase;
    }
    const Json address{
        {"host", host.hostname.toStdString()}, {"port", host.port}, {"username", host.username.toStdString()}};
    // Into guarded memory at once; the opened texts are wiped.
    co_return ConnectionDetails(address, password, privateKey, passphrase);
}

} // namespace korvane
