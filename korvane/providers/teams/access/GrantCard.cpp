/*
 * Turns a grant's fields and stored status into the texts, tone and buttons of its card. The
 * functions keep no state: each result depends on the arguments alone, so a card must ask again
 * after its grant or busy action changes. accessInfoTiles gathers the policy texts, while
 * accessNeedsSetup is the shared test behind both the next-step text and the leading button.
 * Statuses and sudo levels that the client does not know still yield a text, through a fallback or
 * the stored word.
 */
#include "providers/teams/access/GrantCard.h"

#include "providers/teams/TeamRecords.h"

namespace korvane {

namespace {

// Takes a copy because QString::replace edits in place; the caller's word stays unchanged.
QString underscoresAsBlanks(QString value)
{
    return value.replace(QLatin1Char('_'), QLatin1Char(' '));
}

} // namespace

// A label that is present wins even when it is empty; without one, a host id of 42 gives "Host
// 42".
QString grantCardTitle(const Grant& grant)
{
    return grant.hostLabel ? *grant.hostLabel : QStringLiteral("Host ") + grant.hostIdText.value_or(QString());
}

QString grantLabel(const Grant& grant)
{
    return grant.hostLabel.value_or(QStringLiteral("Host"));
}

QString grantAddress(const Grant& grant)
{
    return grant.hostname + QLatin1Char(':') + grant.port;
}

// The order and spelling of the parts are fixed: team 3, member 8, host 42 and user 17 give
// "team:3 member:8 host:42 user:17". The last part comes from the member's user id, not the member
// id.
QString managedMarker(const Team& team, const TeamMember& member, const Grant& grant)
{
    return QStringLiteral("team:") + writtenId(team.idText) + QStringLiteral(" member:") + writtenId(member.idText) +
        QStringLiteral(" host:") + writtenId(grant.hostIdText) + QStringLiteral(" user:") +
        writtenId(member.userIdText);
}

QString friendlyAccessMethods(const Grant& grant)
{
    // Collecting the parts first lets join put separators only between entries, and an empty list
    // means that nothing is allowed.
    QStringList parts;
    if (grant.capabilities.allowTerminal)
        parts << QStringLiteral("SSH");
    if (grant.capabilities.allowSftp)
        parts << QStringLiteral("SFTP");
    return parts.isEmpty() ? QStringLiteral("Blocked") : parts.join(QStringLiteral(", "));
}

QString friendlyPortForwardAccess(const Grant& grant)
{
    const RemoteHostAccessCapabilities& c = grant.capabilities;
    QStringList parts;
    if (c.allowPortForwardLocal)
        parts << QStringLiteral("Local");
    if (c.allowPortForwardRemote)
        parts << QStringLiteral("Remote");
    if (c.allowPortForwardDynamic)
        parts << QStringLiteral("SOCKS");
    // The combined flag counts only when no specific kind is set: with it and remote both true the
    // text is "Remote", not "Local, Remote".
    if (parts.isEmpty() && c.allowPortForwarding)
        parts << QStringLiteral("Local");
    return parts.isEmpty() ? QStringLiteral("Blocked") : parts.join(QStringLiteral(", "));
}

QString friendlyAccountPolicy(const Grant& grant)
{
    const RemoteHostAccessCapabilities& c = grant.capabilities;
    QStringList parts;
    if (c.allowPasswordChange)
        parts << QStringLiteral("Password");
    if (c.allowSshKeyChange)
        parts << QStringLiteral("SSH key");
    if (c.allowShellChange)
        parts << QStringLiteral("Shell");
    if (c.allowAuthorizedKeysModification)
        parts << QStringLiteral("Authorized keys");
    return parts.isEmpty() ? QStringLiteral("Locked") : parts.join(QStringLiteral(", "));
}

QString friendlyCommandRestrictions(const Grant& grant)
{
    // The switch decides before the lists are read, so stored blocks do not show while the policy
    // is off.
    if (!grant.commandPolicyEnabled)
        return QStringLiteral("Off");
    // Adds the two list sizes without comparing entries: two keys and one custom command give "3
    // blocks", a single entry "1 block".
    const qsizetype n = grant.blockedCommandKeys.size() + grant.customBlockedCommands.size();
    if (n == 0)
        return QStringLiteral("On, no blocks");
    return QString::number(n) + QStringLiteral(" block") + (n == 1 ? QString() : QStringLiteral("s"));
}

QList<AccessInfoTile> accessInfoTiles(const Grant& grant)
{
    // The list order is the order of the tiles. The role appears as its stored word, while the
    // other policy values pass through the helpers of this file.
    return {
        {QStringLiteral("Remote account"), grant.remoteUsername},
        {QStringLiteral("App role"), grant.role.word()},
        {QStringLiteral("Server privilege"), friendlySudoLevel(grant)},
        {QStringLiteral("Access methods"), friendlyAccessMethods(grant)},
        {QStringLiteral("Port forwarding"), friendlyPortForwardAccess(grant)},
        {QStringLiteral("Account policy"), friendlyAccountPolicy(grant)},
        {QStringLiteral("Command restrictions"), friendlyCommandRestrictions(grant)},
    };
}

bool accessNeedsSetup(const StoredGrantStatus& status)
{
    const std::optional<GrantStatus> known = status.value();
    // A status without a known value does not count as needing setup, so accessButtons leads with
    // Verify for it and accessNextStep gives the verify text.
    if (!known)
        return false;
    // Having no default lets a compiler that checks enum switches point here when a status is
    // added; the new one must then be placed in one of the two groups.
    switch (*known) {
    case GrantStatus::draft:
    case GrantStatus::pending:
    case GrantStatus::provisioningFailed:
    case GrantStatus::verificationFailed:
    case GrantStatus::failedNeedsCleanup:
        return true;
    case GrantStatus::active:
    case GrantStatus::disabled:
        return false;
    }
    return false; // not reached: every status returns above
}

QString accessStatusTitle(const StoredGrantStatus& status)
{
    if (status.is(GrantStatus::active))
        return QStringLiteral("Access is ready");
    if (status.is(GrantStatus::disabled))
        return QStringLiteral("Access is unshared");
    if (status.is(GrantStatus::provisioningFailed))
        return QStringLiteral("Setup did not finish");
    if (status.is(GrantStatus::verificationFailed))
        return QStringLiteral("Access needs repair");
    if (status.is(GrantStatus::failedNeedsCleanup))
        return QStringLiteral("Access needs cleanup");
    // Reached by draft, pending and any status the client does not know; accessStatusDescription
    // falls through for the same ones.
    return QStringLiteral("Access is not set up yet");
}

QString accessStatusDescription(const StoredGrantStatus& status)
{
    if (status.is(GrantStatus::active))
        return QStringLiteral(
            "Korvane verified the remote user and managed SSH key. The member can connect to this host.");
    if (status.is(GrantStatus::disabled))
        return QStringLiteral("The managed SSH key or account is unshared. The member cannot connect until access "
                              "is shared again.");
    if (status.is(GrantStatus::provisioningFailed))
        return QStringLiteral("Korvane saved the grant, but remote setup failed. The remote account or authorized "
                              "key may not exist yet.");
    if (status.is(GrantStatus::verificationFailed))
        return QStringLiteral(
            "Korvane could not confirm the remote user and authorized key. Run setup again to repair it.");
    if (status.is(GrantStatus::failedNeedsCleanup))
        return QStringLiteral("A previous operation failed halfway. Review the host or run setup again before "
                              "giving access.");
    return QStringLiteral("Run setup to create the managed remote account, install the managed SSH key, and save "
                          "encrypted access for this member.");
}

AccessStatusTone accessStatusTone(const StoredGrantStatus& status)
{
    if (status.is(GrantStatus::active))
        return AccessStatusTone::Ready;
    if (status.is(GrantStatus::provisioningFailed) || status.is(GrantStatus::verificationFailed) ||
        status.is(GrantStatus::failedNeedsCleanup))
        return AccessStatusTone::Failed;
    // Disabled lands here too, together with draft, pending and unknown statuses: being unshared
    // is not treated as a failure.
    return AccessStatusTone::Neither;
}

QString friendlyAccessStatus(const StoredGrantStatus& status)
{
    if (status.is(GrantStatus::verificationFailed))
        return QStringLiteral("Verify failed");
    if (status.is(GrantStatus::provisioningFailed))
        return QStringLiteral("Provision failed");
    if (status.is(GrantStatus::failedNeedsCleanup))
        return QStringLiteral("Needs cleanup");
    // The stored word keeps its letter case, and only underscores change: "not_ready" would show
    // as "not ready".
    return underscoresAsBlanks(status.word());
}

QString friendlySudoLevel(const Grant& grant)
{
    const std::optional<SudoLevel> level = grant.sudoLevel.level();
    // An unknown level has no enum value to switch on, so its stored word is shown instead.
    if (!level)
        return underscoresAsBlanks(grant.sudoLevel.word());
    switch (*level) {
    case SudoLevel::none:
        return QStringLiteral("none");
    case SudoLevel::passwordless:
        return QStringLiteral("Passwordless sudo");
    case SudoLevel::limitedPasswordless:
        return QStringLiteral("Limited passwordless sudo");
    }
    return QString(); // not reached: every level returns above
}

QString accessActionName(AccessAction action)
{
    // These names serve as object names and report values, so they stay apart from the button
    // labels: enable is labelled "Share", yet its name remains "enable".
    switch (action) {
    case AccessAction::setup:
        return QStringLiteral("setup");
    case AccessAction::verify:
        return QStringLiteral("verify");
    case AccessAction::enable:
        return QStringLiteral("enable");
    case AccessAction::disable:
        return QStringLiteral("disable");
    case AccessAction::rotate:
        return QStringLiteral("rotate");
    case AccessAction::revoke:
        return QStringLiteral("revoke");
    case AccessAction::edit:
        return QStringLiteral("edit");
    case AccessAction::audit:
        return QStringLiteral("audit");
    }
    return QString(); // not reached: every action returns above
}

QString busyBadgeText(AccessAction action)
{
    switch (action) {
    case AccessAction::setup:
        return QStringLiteral("Setting up");
    case AccessAction::verify:
        return QStringLiteral("Verifying");
    case AccessAction::enable:
        return QStringLiteral("Sharing");
    case AccessAction::disable:
        return QStringLiteral("Unsharing");
    case AccessAction::revoke:
        return QStringLiteral("Revoking");
    // Listed rather than covered by a default, so the switch stays complete; these three break out
    // to the general text.
    case AccessAction::rotate:
    case AccessAction::edit:
    case AccessAction::audit:
        break;
    }
    return QStringLiteral("Working");
}

QString accessNextStep(const StoredGrantStatus& status)
{
    // Follows the same order of tests as the leading button in accessButtons, which keeps text and
    // button in step: setup with Run Setup, disabled with Share, the rest with Verify. Change both
    // together.
    if (accessNeedsSetup(status))
        return QStringLiteral("Next step: run setup again. This creates the managed remote account and installs the "
                              "managed SSH key on the host.");
    if (status.is(GrantStatus::disabled))
        return QStringLiteral("Next step: share access when this member should connect again.");
    return QStringLiteral(
        "Next step: verify access any time you want to confirm the remote account and key still exist.");
}

QList<AccessButton> accessButtons(const Grant& grant, std::optional<AccessAction> busyAction)
{
    const StoredGrantStatus& status = grant.status;
    const bool active = status.is(GrantStatus::active);
    // One flag serves the whole card, so a running action blocks the others as well, and a grant
    // without an id gets its buttons but cannot run them.
    const bool enabled = grant.id.has_value() && !busyAction;
    const auto button = [&](AccessAction action, const QString& label, const QString& busyLabel, bool primary,
                            bool danger) {
        // An empty busyAction equals no action, so idle cards show the plain labels. With rotate
        // running on an active grant, all six buttons are disabled and only that one changes, to
        // "Rotating…".
        return AccessButton{action, busyAction == action ? busyLabel : label, enabled, primary, danger};
    };
    QList<AccessButton> out;
    // Exactly one primary button comes out of this chain, whatever the status.
    if (accessNeedsSetup(status))
        out << button(AccessAction::setup, QStringLiteral("Run Setup"), QStringLiteral("Setting up…"), true, false);
    else if (status.is(GrantStatus::disabled))
        out << button(AccessAction::enable, QStringLiteral("Share"), QStringLiteral("Sharing…"), true, false);
    else
        out << button(AccessAction::verify, QStringLiteral("Verify"), QStringLiteral("Verifying…"), true, false);
    if (active) {
        out << button(AccessAction::edit, QStringLiteral("Edit"), QStringLiteral("Saving…"), false, false);
        out << button(AccessAction::rotate, QStringLiteral("Rotate Key"), QStringLiteral("Rotating…"), false, false);
    }
    // Both labels are the same, so a running audit shows on this button only by its being
    // disabled.
    out << button(AccessAction::audit, QStringLiteral("Audit"), QStringLiteral("Audit"), false, false);
    // Tested a second time because Unshare belongs after Audit. An active grant thus gets Verify,
    // Edit, Rotate Key, Audit, Unshare and Revoke; any other gets the primary button, Audit and
    // Revoke.
    if (active)
        out << button(AccessAction::disable, QStringLiteral("Unshare"), QStringLiteral("Unsharing…"), false, false);
    // Offered for every status, including grants whose setup never finished, and the only button
    // marked as dangerous.
    out << button(AccessAction::revoke, QStringLiteral("Revoke"), QStringLiteral("Revoking…"), false, true);
    return out;
}

} // namespace korvane
