#pragma once
// How the member host-access page reads a managed grant (`HostAccessGrant`, a JSON object of the account
// service, read key by key with defaults, never rejected as a whole) and the status model that turns its
// status into a title, a description, a pill, a colour, a next step and the card's buttons. Plain functions.

#include "services/provisioning/ProvisionRecords.h"
#include "utils/Json.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// ---- readings of a grant

// "status" as text; "draft" when missing.
QString grantStatus(const Json& grant);
// "host_label" as text, else "Host " + host id (the card title).
QString grantCardTitle(const Json& grant);
// "host_label", else "Host" (the flows' texts).
QString grantLabel(const Json& grant);
// "remote_username" as text, else empty.
QString grantRemoteUser(const Json& grant);
// "hostname" (else empty) + ":" + "port" as the JSON gives it (else 22).
QString grantAddress(const Json& grant);
// "role", else "developer".
QString grantRole(const Json& grant);
// "sudo_level", else "none".
QString grantSudoLevel(const Json& grant);
// A list's elements as texts without outer blanks, empty ones dropped, order kept; anything else: empty.
QStringList stringListFromGrant(const Json& grant, const char* key);
// "resource_limits" when it is a map (a copy), else an empty map.
Json mapFromGrant(const Json& grant);
// Five flags on unless the key holds false, nine off unless it holds true.
RemoteHostAccessCapabilities grantCapabilities(const Json& grant);
// "team:<team id> member:<member id> host:<host id> user:<member's user id>", each written as the JSON gives it.
QString managedMarker(const Json& team, const Json& member, const Json& grant);

// ---- the card's policy tiles (read from the grant's own keys, as the account service stores them)

// "SSH" unless "allow_terminal" is false, "SFTP" unless "allow_sftp" is false, joined with ", "; else "Blocked".
QString friendlyAccessMethods(const Json& grant);
// "Local", "Remote", "SOCKS" for the kinds that are true; none of them but the older combined flag true:
// "Local"; else "Blocked".
QString friendlyPortForwardAccess(const Json& grant);
// "Password", "SSH key", "Shell", "Authorized keys" for the changes allowed; else "Locked".
QString friendlyAccountPolicy(const Json& grant);
// "Off" unless "command_policy_enabled" is true; then "On, no blocks" or "<n> block(s)" counting the blocked keys
// and the custom commands.
QString friendlyCommandRestrictions(const Json& grant);

struct AccessInfoTile {
    QString label;
    QString value; // empty shows "—"
    bool operator==(const AccessInfoTile&) const = default;
};
// The seven tiles: "Remote account", "App role", "Server privilege", "Access methods", "Port forwarding",
// "Account policy", "Command restrictions".
QList<AccessInfoTile> accessInfoTiles(const Json& grant);

// ---- status model

bool accessNeedsSetup(const QString& status);
QString accessStatusTitle(const QString& status);
QString accessStatusDescription(const QString& status);
// Green for ready ("active"), red for a failed operation, indigo for neither.
enum class AccessStatusTone { Ready, Failed, Neither };
AccessStatusTone accessStatusTone(const QString& status);
// The tone's colour: green 0xFF51CF66, red 0xFFEF4444, indigo 0xFF6366F1. A view draws the tone in its theme's
// own shade of it.
QColor accessStatusColor(const QString& status);
// "Verify failed", "Provision failed", "Needs cleanup", "Limited passwordless sudo", "Passwordless sudo" for
// their values; any other value with every "_" as a blank. The pill and the "Server privilege" tile.
QString friendlyAccessStatus(const QString& value);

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
QString accessNextStep(const QString& status);
// The buttons in their order: the primary (Run Setup, Share or Verify); Edit and Rotate Key for "active"; Audit;
// Unshare for "active"; Revoke. With `busyAction` the card is busy: every button disabled, the running one with
// its busy label. Without a readable "id" every button is disabled.
QList<AccessButton> accessButtons(const Json& grant, std::optional<AccessAction> busyAction);

} // namespace korvane
