#pragma once
// A managed grant's card on the member host-access page: its title, address and policy tiles, and the status
// model that turns the grant's status into a title, a description, a pill, a colour, a next step and the card's
// buttons. Plain functions over the read grant (models/Grant).

#include "models/Grant.h"
#include "models/Team.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// ---- the card's texts

// "host_label", else "Host " and "host_id" as the JSON gives it (the card title).
QString grantCardTitle(const Grant& grant);
// "host_label", else "Host" (the flows' texts).
QString grantLabel(const Grant& grant);
// "hostname" + ":" + "port".
QString grantAddress(const Grant& grant);
// "team:<team id> member:<member id> host:<host id> user:<member's user id>", each written as the JSON gave it
// ("null" for a missing one).
QString managedMarker(const Team& team, const TeamMember& member, const Grant& grant);

// ---- the card's policy tiles (from the grant's own flags, as the account service stores them)

// "SSH" unless "allow_terminal" is false, "SFTP" unless "allow_sftp" is false, joined with ", "; else "Blocked".
QString friendlyAccessMethods(const Grant& grant);
// "Local", "Remote", "SOCKS" for the kinds that are true; none of them but the older combined flag true:
// "Local"; else "Blocked".
QString friendlyPortForwardAccess(const Grant& grant);
// "Password", "SSH key", "Shell", "Authorized keys" for the changes allowed; else "Locked".
QString friendlyAccountPolicy(const Grant& grant);
// "Off" unless "command_policy_enabled" is true; then "On, no blocks" or "<n> block(s)" counting the blocked keys
// and the custom commands.
QString friendlyCommandRestrictions(const Grant& grant);

struct AccessInfoTile {
    QString label;
    QString value; // empty shows "—"
    bool operator==(const AccessInfoTile&) const = default;
};
// The seven tiles: "Remote account", "App role", "Server privilege", "Access methods", "Port forwarding",
// "Account policy", "Command restrictions".
QList<AccessInfoTile> accessInfoTiles(const Grant& grant);

// ---- status model

bool accessNeedsSetup(const StoredGrantStatus& status);
QString accessStatusTitle(const StoredGrantStatus& status);
QString accessStatusDescription(const StoredGrantStatus& status);
// Ready for "active", Failed for a failed operation, Neither otherwise; the theme paints them positive, error and
// accent.
enum class AccessStatusTone { Ready, Failed, Neither };
AccessStatusTone accessStatusTone(const StoredGrantStatus& status);
// "Verify failed", "Provision failed", "Needs cleanup" for their statuses; any other status with every "_" as a
// blank. The pill.
QString friendlyAccessStatus(const StoredGrantStatus& status);
// The "Server privilege" tile: "none", "Passwordless sudo", "Limited passwordless sudo"; a level the client does
// not know its word with every "_" as a blank.
QString friendlySudoLevel(const Grant& grant);

// The operations of a card, each with a button; the one that runs makes the grant busy. Decided with a `switch`
// without `default`.
enum class AccessAction {
    setup,
    verify,
    enable,  // Share
    disable, // Unshare
    rotate,
    revoke,
    edit,
    audit,
};

// "setup", "verify", "enable", "disable", "rotate", "revoke", "edit", "audit": the buttons' object names and the
// "action" of a report's context.
QString accessActionName(AccessAction action);

// The busy badge's text: "Setting up", "Verifying", "Sharing", "Unsharing", "Revoking"; "Working" otherwise.
QString busyBadgeText(AccessAction action);

// One button of a card: what it runs, its label (the busy label while its action runs), whether it can be
// pressed, and its look.
struct AccessButton {
    AccessAction action;
    QString label;
    bool enabled = true;
    bool primary = false;
    bool danger = false;
    bool operator==(const AccessButton&) const = default;
};

// The next-step text of a card's status.
QString accessNextStep(const StoredGrantStatus& status);
// The buttons in their order: the primary (Run Setup, Share or Verify); Edit and Rotate Key for "active"; Audit;
// Unshare for "active"; Revoke. With `busyAction` the card is busy: every button disabled, the running one with
// its busy label. Without a whole-number "id" every button is disabled.
QList<AccessButton> accessButtons(const Grant& grant, std::optional<AccessAction> busyAction);

} // namespace korvane
