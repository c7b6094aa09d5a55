/*
 * Holds the rules behind the grant dialogs as plain functions without shared state or waiting:
 * choices and texts for the widgets, checks on a draft, and conversions between grant, draft and
 * request. Adding goes from a draft through submitRefusal to addProvisionRequest. Editing starts
 * with editDraftFromGrant; editChange then sets the stored grant against the returned draft,
 * editTouchesHost decides whether the host is involved, and editLifecycleRequest and editPutBody
 * turn the same change into the engine request and the saved record. Capabilities pass through
 * draftCapabilities on both routes.
 */
#include "providers/teams/access/GrantDialogRules.h"

#include "models/Host.h"
#include "models/HostOs.h"
#include "models/JsonFields.h"
#include "providers/teams/access/HostAccessPolicy.h"
#include "services/KnownHostsService.h"
#include "services/provisioning/LimitedSudo.h"
#include "services/provisioning/WindowsPolicy.h"

#include <QCryptographicHash>

namespace korvane {

namespace {

// Starts from an explicit array so that an empty list is written as [] and not as null.
Json listJson(const QStringList& items)
{
    Json out = Json::array();
    for (const QString& item : items)
        out.push_back(item.toStdString());
    return out;
}

// "<n> <word>" with "s" unless n is 1, then `tail`.
QString counted(qsizetype n, const char* word, const char* tail)
{
    // With "command" and " allowed", 1 gives "1 command allowed" and 3 gives "3 commands allowed".
    // The tail brings its own leading space. Callers handle zero themselves with a separate text.
    return QString::number(n) + u' ' + QLatin1String(word) + (n == 1 ? QString() : QStringLiteral("s")) +
        QLatin1String(tail);
}

} // namespace

// Keeps the level and the passwordless flag in step: none clears the flag, both other levels set
// it. Code that tests only the flag, such as privilegeNote, therefore covers limited sudo too.
void GrantDraft::choosePrivilege(SudoLevel level)
{
    sudoLevel = level;
    switch (level) {
    case SudoLevel::none:
        passwordlessSudo = false;
        return;
    case SudoLevel::passwordless:
    case SudoLevel::limitedPasswordless:
        passwordlessSudo = true;
        return;
    }
}

void GrantDraft::chooseRole(std::optional<GrantRole> value)
{
    // A cleared selection falls back to developer, so the draft is never left without a role.
    role = value.value_or(GrantRole::developer);
}

// Writes the draft under camelCase keys, unlike the snake_case body of editPutBody. The host and
// user name are left out on request, as they are not part of an edit; a host not yet chosen is
// written as null.
Json GrantDraft::toResultMap(bool withHost) const
{
    Json out = Json::object();
    if (withHost) {
        out["hostId"] = hostId ? Json(*hostId) : Json(nullptr);
        out["remoteUsername"] = remoteUsername.toStdString();
    }
    out["role"] = role.word().toStdString();
    out["sudoLevel"] = sudoLevel.word().toStdString();
    out["passwordlessSudo"] = passwordlessSudo;
    out["limitedSudoCommands"] = listJson(limitedSudoCommands);
    out["allowedIps"] = listJson(allowedIps);
    out["resourceLimits"] = resourceLimits;
    capabilities.writeEditorChoices(out);
    out["commandRestrictionsEnabled"] = commandRestrictionsEnabled;
    out["blockedCommandKeys"] = listJson(blockedCommandKeys);
    out["customBlockedCommands"] = listJson(customBlockedCommands);
    return out;
}

// Answers for one kind of forwarding. The local kind trusts its own flag only when the grant
// stated it: with the combined flag on and no stated local flag, the answer is yes. A kind other
// than the three named ones gets the combined flag.
bool grantAllowsPortForward(const Grant& grant, const QString& kind)
{
    const RemoteHostAccessCapabilities& caps = grant.capabilities;
    if (kind == QLatin1String("local"))
        return grant.localForwardStated ? caps.allowPortForwardLocal : caps.allowPortForwarding;
    if (kind == QLatin1String("remote"))
        return caps.allowPortForwardRemote;
    if (kind == QLatin1String("dynamic"))
        return caps.allowPortForwardDynamic;
    return caps.allowPortForwarding;
}

// Leaves hostId and remoteUsername at their defaults, since an edit takes both from the grant
// itself.
GrantDraft editDraftFromGrant(const Grant& grant)
{
    GrantDraft d;
    d.role = grant.role;
    d.sudoLevel = grant.sudoLevel;
    d.passwordlessSudo = grant.passwordlessSudo;
    d.limitedSudoCommands = grant.sudoCommands;
    d.allowedIps = grant.allowedIps;
    d.resourceLimits = grant.resourceLimits;
    // A grant without a local key of its own takes local forwarding from the older combined flag.
    d.capabilities = RemoteHostAccessCapabilities{}.withEditorChoices(grant.capabilities);
    // Has to follow the assignment above, which would overwrite it. draftCapabilities later clears
    // the combined flag, so a local permission that existed only there is carried over at this
    // point.
    d.capabilities.allowPortForwardLocal = grantAllowsPortForward(grant, QStringLiteral("local"));
    d.commandRestrictionsEnabled = grant.commandPolicyEnabled;
    d.blockedCommandKeys = grant.blockedCommandKeys;
    d.customBlockedCommands = grant.customBlockedCommands;
    return d;
}

// The underscore in operator_ is there because operator is a C++ keyword; the label shown has
// none. Admin is offered only on request.
QList<RoleChoice> roleChoices(bool withAdmin)
{
    QList<RoleChoice> out{{GrantRole::viewer, QStringLiteral("Viewer")},
                          {GrantRole::developer, QStringLiteral("Developer")},
                          {GrantRole::operator_, QStringLiteral("Operator")}};
    if (withAdmin)
        out.append({GrantRole::admin, QStringLiteral("Admin")});
    return out;
}

QList<PrivilegeChoice> privilegeChoices(bool windows)
{
    // Windows gets two choices and no limited one; its elevated level is membership in the
    // administrators group, not a sudo rule.
    if (windows)
        return {{SudoLevel::none, QStringLiteral("Standard user")},
                {SudoLevel::passwordless, QStringLiteral("Local administrator")}};
    return {{SudoLevel::none, QStringLiteral("No sudo")},
            {SudoLevel::limitedPasswordless, QStringLiteral("Limited sudo")},
            {SudoLevel::passwordless, QStringLiteral("Passwordless sudo")}};
}

bool hostIsWindows(const std::optional<QString>& remoteOs)
{
    // An absent or unrecognized system counts as not Windows, so the sudo wording and rules apply
    // to it.
    return hostOsOf(remoteOs) == HostOs::windows;
}

QString hostPlatformLabel(const std::optional<QString>& remoteOs)
{
    // There is no default case, so a compiler that checks enum switches can point here when a
    // system is added.
    switch (hostOsOf(remoteOs)) {
    case HostOs::windows:
        return QStringLiteral("Windows local user");
    case HostOs::macos:
        return QStringLiteral("macOS account");
    case HostOs::linux:
        return QStringLiteral("Linux account");
    case HostOs::unknown:
        return QStringLiteral("remote account");
    }
    return QString(); // not reached: every system returns above
}

// Keeps the incoming order, which matters because addHostAccess preselects the first entry.
QList<Host> offeredHosts(const QList<Host>& hosts)
{
    QList<Host> out;
    for (const Host& h : hosts)
        if (!h.isTeamHost)
            out.append(h);
    return out;
}

// No id and an id that matches no host give the same answer, none.
std::optional<Host> hostById(const QList<Host>& hosts, std::optional<qint64> id)
{
    if (id)
        for (const Host& h : hosts)
            if (h.id == *id)
                return h;
    return std::nullopt;
}

QString hostChoiceText(const Host& host)
{
    return host.label + QStringLiteral(" (") + host.hostname + u')';
}

// Uses the email, else the name, else the id text. Only an absent value falls through: an email
// that is present but empty is used and yields just "korv_". The part before the first @ is kept,
// so a local part of Ana.Lee+ops becomes korv_ana_lee_ops.
QString defaultRemoteUsername(const TeamMember& member)
{
    const QString source = member.userEmail.value_or(member.userName.value_or(member.idText.value_or(QString())));
    const qsizetype at = source.indexOf(u'@');
    QString local = (at >= 0 ? source.left(at) : source).toLower();
    // Lowercasing has already happened, so capitals survive as small letters. The loop goes by
    // UTF-16 units: an accented letter becomes one underscore, a character stored as a surrogate
    // pair becomes two.
    for (QChar& c : local) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!keep)
            c = u'_';
    }
    return QStringLiteral("korv_") + local;
}

std::optional<QString> vaultKeyFingerprint(const QString& publicKeyBase64)
{
    // Strict decoding makes a stray character fail the whole key instead of being skipped.
    // Characters outside Latin-1 turn into question marks first, which Base64 does not contain, so
    // they fail as well.
    const auto decoded =
        QByteArray::fromBase64Encoding(publicKeyBase64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A key must decode to exactly 32 bytes. Anything else has no fingerprint, and the dialog is
    // then opened without one.
    if (!decoded || decoded.decoded.size() != 32)
        return std::nullopt;
    // Hashes the decoded bytes, not the text, so spaces around the encoded key do not change the
    // fingerprint.
    return sha256FingerprintText(QCryptographicHash::hash(decoded.decoded, QCryptographicHash::Sha256));
}

QString limitedSudoSummary(const QStringList& commands)
{
    return commands.isEmpty() ? QStringLiteral("No commands configured")
                              : counted(commands.size(), "command", " allowed");
}

QString limitedSudoTooltip(const QStringList& commands, bool edit)
{
    if (commands.isEmpty())
        return edit ? QStringLiteral("Configure allowed sudo commands before saving.")
                    : QStringLiteral("Configure allowed sudo commands before provisioning.");
    return commands.join(u'\n');
}

QString allowedIpsSummary(const QStringList& addresses)
{
    return addresses.isEmpty() ? QStringLiteral("Any source IP") : counted(addresses.size(), "source", " allowed");
}

QString allowedIpsTooltip(const QStringList& addresses)
{
    return addresses.isEmpty() ? QStringLiteral("No source IP restriction.") : addresses.join(u'\n');
}

QString resourceLimitsSummary(const Json& limits)
{
    // A value that is not an object counts as no limits, matching the tooltip below and the {}
    // that the request builders put in its place.
    const qsizetype n = limits.is_object() ? qsizetype(limits.size()) : 0;
    return n == 0 ? QStringLiteral("No OS limits") : counted(n, "limit", " configured");
}

QString resourceLimitsTooltip(const Json& limits)
{
    if (!limits.is_object() || limits.empty())
        return QStringLiteral("No resource limits configured.");
    QStringList lines;
    for (auto it = limits.begin(); it != limits.end(); ++it)
        lines << QString::fromStdString(it.key()) + QStringLiteral(": ") + json_fields::textForm(it.value());
    return lines.join(u'\n');
}

std::optional<QString> privilegeNote(const GrantDraft& draft, bool windows, bool edit)
{
    // Tests the flag and not the level, so after choosePrivilege the note appears for limited sudo
    // as well.
    if (!draft.passwordlessSudo)
        return std::nullopt;
    if (edit)
        return windows ? QStringLiteral("Changing server privilege updates the remote host and requires the owner "
                                        "Windows administrator password.")
                       : QStringLiteral("Changing server privilege updates the remote host and requires the owner "
                                        "sudo password.");
    return windows ? QStringLiteral("Local administrator adds this member to the Windows Administrators group.")
                   : QStringLiteral("Passwordless sudo allows this member to run commands as root without a password.");
}

std::optional<QString> windowsAdministratorKeyWarning(const GrantDraft& draft, bool windows)
{
    // Depends on the level alone; the passwordless flag plays no part here.
    if (!windows || draft.sudoLevel.is(SudoLevel::none))
        return std::nullopt;
    return QStringLiteral("Windows reads the keys of every administrator from one shared file, "
                          "administrators_authorized_keys: this member's managed key goes into that file beside the "
                          "keys of the host's other administrators.");
}

// Returns the reason a draft cannot be submitted, or none. Only the limited level is checked. The
// system's refusal comes before the empty list, so nobody is told to add commands for a host that
// cannot use them.
std::optional<QString> submitRefusal(const GrantDraft& draft, const std::optional<QString>& hostOs)
{
    if (!draft.sudoLevel.is(SudoLevel::limitedPasswordless))
        return std::nullopt;
    if (const auto why = limitedSudoRefusal(hostOs))
        return why;
    if (draft.limitedSudoCommands.isEmpty())
        return QStringLiteral("Configure at least one limited sudo command.");
    return std::nullopt;
}

RemoteHostAccessCapabilities GrantDraft::caps() const
{
    return draftCapabilities(*this);
}

void GrantDraft::setCaps(const RemoteHostAccessCapabilities& caps)
{
    // Starts from default capabilities and takes over just the editor's choices; other values in
    // the argument are not kept in the draft.
    capabilities = RemoteHostAccessCapabilities{}.withEditorChoices(caps);
}

// The draft supplies what the editor offers, and copied supplies the rest. An edit passes the
// grant's own capabilities, so settings the dialog does not show survive the save.
RemoteHostAccessCapabilities draftCapabilities(const GrantDraft& draft, const RemoteHostAccessCapabilities& copied)
{
    RemoteHostAccessCapabilities caps = copied.withEditorChoices(draft.capabilities);
    // The combined flag is switched off in each result, leaving the separate forwarding flags to
    // carry the permission.
    caps.allowPortForwarding = false;
    return caps;
}

// The caller fills in the ids, the member key, the host and the login; this adds what the dialog
// decided. The returned request holds the password, so the caller has to wipe both that field and
// its own string.
RemoteHostProvisionRequest addProvisionRequest(RemoteHostProvisionRequest target, const GrantDraft& result,
                                               const QString& sudoPassword)
{
    RemoteHostProvisionRequest r = std::move(target);
    r.remoteUsername = result.remoteUsername.trimmed();
    r.role = result.role;
    r.sudoLevel = result.sudoLevel;
    r.passwordlessSudo = result.passwordlessSudo;
    r.limitedSudoCommands = result.limitedSudoCommands;
    r.groups = {};
    r.allowedIps = result.allowedIps;
    r.resourceLimits = result.resourceLimits.is_object() ? result.resourceLimits : Json::object();
    r.commandPolicyEnabled = result.commandRestrictionsEnabled;
    r.blockedCommandKeys = result.blockedCommandKeys;
    r.customBlockedCommands = result.customBlockedCommands;
    r.capabilities = draftCapabilities(result);
    r.shell = QStringLiteral("/bin/bash");
    r.sudoPassword = sudoPassword;
    return r;
}

// Puts old and new values side by side in normalized form: an empty level word becomes none, and
// limits that are not an object become {}. The later steps read these values instead of the raw
// draft.
EditChange editChange(const Grant& grant, const GrantDraft& result)
{
    EditChange c;
    c.oldLevel = grant.sudoLevel;
    c.oldPasswordless = grant.passwordlessSudo;
    // An empty word is saved as none.
    c.newLevel = result.sudoLevel.word().isEmpty() ? StoredSudoLevel(SudoLevel::none) : result.sudoLevel;
    c.newPasswordless = result.passwordlessSudo;
    c.commands = result.limitedSudoCommands;
    c.allowedIps = result.allowedIps;
    c.resourceLimits = result.resourceLimits.is_object() ? result.resourceLimits : Json::object();
    c.capabilities = draftCapabilities(result, grant.capabilities);
    return c;
}

// The role and the command policy are not compared, so changing only those is saved without
// contacting the host. Lists are compared in order: a, b against b, a counts as a change although
// the entries are the same.
bool editTouchesHost(const Grant& grant, const EditChange& change)
{
    const auto joined = [](const QStringList& l) { return l.join(u'\n'); };
    return !grant.capabilities.sameEditorChoices(change.capabilities) ||
        joined(grant.sudoCommands) != joined(change.commands) ||
        joined(grant.allowedIps) != joined(change.allowedIps) ||
        grant.resourceLimits.dump() != change.resourceLimits.dump() || change.oldLevel != change.newLevel ||
        change.oldPasswordless != change.newPasswordless;
}

// The level, commands, addresses, limits and capabilities come from the normalized change; the
// role and command policy come from the draft, because the change does not hold them.
Json editPutBody(const GrantDraft& result, const EditChange& change)
{
    Json body = Json::object();
    body["role"] = result.role.word().toStdString();
    body["sudo_level"] = change.newLevel.word().toStdString();
    body["passwordless_sudo"] = change.newPasswordless;
    body["sudo_commands"] = listJson(change.commands);
    body["allowed_ips"] = listJson(change.allowedIps);
    body["resource_limits"] = change.resourceLimits;
    body["command_policy_enabled"] = result.commandRestrictionsEnabled;
    body["blocked_command_keys"] = listJson(result.blockedCommandKeys);
    body["custom_blocked_commands"] = listJson(result.customBlockedCommands);
    const Json caps = change.capabilities.toJson();
    // Capabilities are merged into the top level, not nested. This runs last, so a capability key
    // equal to one set above would replace it.
    for (auto it = caps.begin(); it != caps.end(); ++it)
        body[it.key()] = it.value();
    return body;
}

// The user name and public key come from the stored grant, so an edit re-applies policy to the
// same account with the same key. As with addProvisionRequest, the password copy in the result is
// the caller's to wipe.
RemoteHostLifecycleRequest editLifecycleRequest(const Grant& grant, const Host& host, SshLogin login,
                                                const QString& marker, const EditChange& change,
                                                const QString& sudoPassword)
{
    RemoteHostLifecycleRequest r;
    r.host = host;
    r.login = std::move(login);
    r.remoteUsername = grant.remoteUsername;
    r.marker = marker;
    r.sudoLevel = change.newLevel;
    r.passwordlessSudo = change.newPasswordless;
    r.limitedSudoCommands = change.commands;
    r.allowedIps = change.allowedIps;
    r.resourceLimits = change.resourceLimits;
    r.capabilities = change.capabilities;
    r.publicKey = grant.publicKey;
    r.sudoPassword = sudoPassword;
    return r;
}

std::optional<GrantedSudo> grantedSudo(const StoredSudoLevel& level, bool passwordless, const QStringList& commands,
                                       bool windows)
{
    const std::optional<SudoLevel> known = level.level();
    // A stored level word that is not recognized is reported as the default grant and not as none,
    // so a confirmation still mentions a privilege. This has to come first, as the helpers below
    // need a known level.
    if (!known)
        return GrantedSudo{};
    // Windows results never carry a command list: either the administrators' key file applies, or
    // nothing is granted.
    if (windows)
        return windowspolicy::shouldUseAdminAuthorizedKeys(*known, passwordless)
            ? std::optional<GrantedSudo>(GrantedSudo{})
            : std::nullopt;
    if (!sudoGranted(*known, passwordless))
        return std::nullopt;
    // Commands are named only when the sudo rule really lists them. Otherwise the result is the
    // same default grant that an unrecognized level gets.
    if (sudoRuleListsCommands(*known, commands))
        return GrantedSudo{SudoLevel::limitedPasswordless, commands};
    return GrantedSudo{};
}

// Describes the grant as stored, without a draft. The warning and the member key fields keep their
// defaults, unlike in the confirmation that addHostAccess builds.
ElevatedConfirmation elevatedConfirmation(const Grant& grant, const QString& hostLabel)
{
    const bool windows = hostIsWindows(grant.remoteOs);
    return ElevatedConfirmation{
        .hostLabel = hostLabel,
        .remoteUsername = grant.remoteUsername,
        .windows = windows,
        .sudo = grantedSudo(grant.sudoLevel, grant.passwordlessSudo, grant.sudoCommands, windows),
    };
}

} // namespace korvane
