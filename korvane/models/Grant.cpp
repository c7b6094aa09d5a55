/*
 * Turns the account service's grant records into Grant values. grantsOf hands each record of a
 * list to grantOf, which starts from a default Grant and overwrites a field where its key gives a
 * value. Status and role words pass through the name tables here: the Named functions search by
 * comparing with the Name functions, so each word is spelled in one place.
 */
#include "models/Grant.h"

#include "models/JsonFields.h"

namespace korvane {

QString grantStatusName(GrantStatus status)
{
    switch (status) {
    case GrantStatus::draft:
        return QStringLiteral("draft");
    case GrantStatus::pending:
        return QStringLiteral("pending");
    case GrantStatus::active:
        return QStringLiteral("active");
    case GrantStatus::disabled:
        return QStringLiteral("disabled");
    case GrantStatus::provisioningFailed:
        return QStringLiteral("provisioning_failed");
    case GrantStatus::verificationFailed:
        return QStringLiteral("verification_failed");
    case GrantStatus::failedNeedsCleanup:
        return QStringLiteral("failed_needs_cleanup");
    }
    return QString(); // not reached: every status returns above
}

std::optional<GrantStatus> grantStatusNamed(const QString& word)
{
    // A status missing from this list would still have a name but could not be read back; the
    // compiler does not check the list as it does the switch above.
    for (const GrantStatus status :
         {GrantStatus::draft, GrantStatus::pending, GrantStatus::active, GrantStatus::disabled,
          GrantStatus::provisioningFailed, GrantStatus::verificationFailed, GrantStatus::failedNeedsCleanup})
        if (word == grantStatusName(status))
            return status;
    return std::nullopt;
}

QString grantRoleName(GrantRole role)
{
    switch (role) {
    case GrantRole::viewer:
        return QStringLiteral("viewer");
    case GrantRole::developer:
        return QStringLiteral("developer");
    case GrantRole::operator_:
        return QStringLiteral("operator");
    case GrantRole::admin:
        return QStringLiteral("admin");
    }
    return QString(); // not reached: every role returns above
}

std::optional<GrantRole> grantRoleNamed(const QString& word)
{
    // Like the status list, this one must be extended by hand when a role is added.
    for (const GrantRole role : {GrantRole::viewer, GrantRole::developer, GrantRole::operator_, GrantRole::admin})
        if (word == grantRoleName(role))
            return role;
    return std::nullopt;
}

Grant grantOf(const Json& record)
{
    Grant g;
    if (!record.is_object())
        return g;
    g.id = json_fields::lenientInt(json_fields::find(record, "id"));
    g.hostId = json_fields::lenientInt(json_fields::find(record, "host_id"));
    // The map's own find also sees a key that holds null, so "host_id": null leaves hostId without
    // a value but sets hostIdText to "null"; a missing key leaves both without one.
    if (const auto hostId = record.find("host_id"); hostId != record.end())
        g.hostIdText = json_fields::idText(*hostId); // null as "null"
    // Without a status word the field keeps its default, draft; the role below keeps developer in
    // the same way.
    if (const std::optional<QString> status = json_fields::presentText(record, "status"))
        g.status = StoredGrantStatus::fromWord(*status);
    g.hostLabel = json_fields::presentText(record, "host_label");
    g.hostname = json_fields::presentText(record, "hostname").value_or(QString());
    // The port stays a text: 2222 in the record becomes "2222", and the "22" set by the default
    // Grant stands when there is none.
    if (const Json* port = json_fields::find(record, "port"))
        g.port = json_fields::idText(*port);
    g.remoteUsername = json_fields::presentText(record, "remote_username").value_or(QString());
    if (const std::optional<QString> role = json_fields::presentText(record, "role"))
        g.role = StoredGrantRole::fromWord(*role);
    g.remoteOs = json_fields::presentText(record, "remote_os");
    g.publicKey = json_fields::presentText(record, "public_key").value_or(QString());
    // The fallback is given as a word, so a missing level takes the same path through fromWord as
    // a listed one.
    g.sudoLevel = StoredSudoLevel::fromWord(
        json_fields::presentText(record, "sudo_level").value_or(sudoLevelName(SudoLevel::none)));
    g.passwordlessSudo = json_fields::isLiteralTrue(record, "passwordless_sudo");
    g.commandPolicyEnabled = json_fields::isLiteralTrue(record, "command_policy_enabled");
    g.createdRemoteUser = json_fields::isLiteralTrue(record, "created_remote_user");
    g.sudoCommands = json_fields::textList(record, "sudo_commands");
    g.allowedIps = json_fields::textList(record, "allowed_ips");
    g.blockedCommandKeys = json_fields::textList(record, "blocked_command_keys");
    g.customBlockedCommands = json_fields::textList(record, "custom_blocked_commands");
    if (const Json* limits = json_fields::find(record, "resource_limits"); limits && limits->is_object())
        g.resourceLimits = *limits;
    g.capabilities = RemoteHostAccessCapabilities::fromGrantRecord(record);
    // In the capabilities a missing flag and a false one both read as off, so whether the record
    // stated it has to be noted here, while the record is at hand.
    g.localForwardStated = json_fields::find(record, "allow_port_forward_local") != nullptr;
    return g;
}

QList<Grant> grantsOf(const Json& list)
{
    return json_fields::recordsOf(list, &grantOf);
}

} // namespace korvane
