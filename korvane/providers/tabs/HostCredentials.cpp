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

QCoro::Task<ConnectionDetails> HostCredentials::forHost(Json hostJson)
{
    const SealedItem sealed = SealedItem::read(hostJson, "encrypted_host_key");
    std::optional<QString> password;
    std::optional<QString> privateKey;
    std::optional<QString> passphrase;
    if (sealed.complete()) {
        VaultItemOpener& vault = _deps.vault;
        if (!vault.isUnlocked())
            throw std::runtime_error("Vault is locked.");
        Json opened = co_await vault.openItem(*sealed.blob, *sealed.key, *sealed.nonce);
        if (!opened.is_object()) {
            secureWipe(opened);
            throw JsonTypeError(QStringLiteral("The host's credentials are not an object"));
        }
        password = json_fields::optionalText(opened, "password");
        privateKey = json_fields::optionalText(opened, "privateKey");
        passphrase = json_fields::optionalText(opened, "passphrase");
        secureWipe(opened);
    } else if (const Json* keyId = json_fields::find(hostJson, "key_id")) {
        const qint64 id = json_fields::integerValue(*keyId, "key_id");
        VaultItemOpener& vault = _deps.vault;
        const SshKey key = co_await _deps.keys.getById(id);
        // A sealed key stays sealed while the vault is locked: its text is no private key.
        if (key.encrypted() && !vault.isUnlocked())
            throw std::runtime_error("Vault is locked.");
        privateKey = key.privateKey;
        passphrase = key.passphrase;
    }
    Json details = Json::object();
    const Json* hostname = json_fields::find(hostJson, "hostname");
    const Json* port = json_fields::find(hostJson, "port");
    const Json* username = json_fields::find(hostJson, "username");
    details["host"] = hostname ? *hostname : Json(nullptr);
    details["port"] = port ? *port : Json(nullptr);
    details["username"] = username ? *username : Json(nullptr);
    // Into guarded memory at once; the opened texts are wiped.
    co_return ConnectionDetails(std::move(details), password, privateKey, passphrase);
}

} // namespace korvane
