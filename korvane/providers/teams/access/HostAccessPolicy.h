#pragma once
// What the grant editor (the Add and Edit host access dialogs) shows and keeps of a grant's policy, as plain
// functions and values, no widgets: the one-line summaries and the tooltips of the four policy rows, what the
// provisioning engine really enforces on the host's system (worked out from the engine's own builders, so the
// texts follow the engine), the rows of the three access options dialogs, and the working state of the command
// restrictions dialog. The parsers of the other policy dialogs are in PolicyEditors.h.
//
// The host OS text is what the editor knows of the host (the grant's "remote_os", the selected host's remote
// OS, or none); it is read by hostOsOf (models/HostOs.h), and an unknown system counts as Linux (rulesOs).

#include "services/CommandRestrictionsService.h"
#include "services/provisioning/ProvisionRecords.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// ---- what the engine enforces on a host's system

// The three port-forwarding kinds of a grant.
struct ForwardKinds {
    bool local = false;
    bool remote = false;
    bool dynamic = false;
    bool operator==(const ForwardKinds&) const = default;
};

// The kinds that are open on the host once `caps` is applied there: the allowed ones, and every kind that the
// host cannot tell apart from them (the engine writes the very same host configuration with or without it).
ForwardKinds openForwardKinds(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs);
// The kinds the host cannot keep apart, as groups of the display names "Local Forward", "Remote Forward",
// "Dynamic SOCKS" (groups of one left out): allowing one kind of a group allows all of it.
QList<QStringList> inseparableForwardKinds(const std::optional<QString>& hostOs);
// Whether switching SFTP off reaches the host (Windows hosts keep SFTP open for the managed key).
bool sftpRefusalEnforced(const std::optional<QString>& hostOs);
// Why the limited sudo level cannot be offered on the host's system, or none. Windows: any sudo level makes
// the account an administrator, so "limited" would be full administrator rights.
std::optional<QString> limitedSudoRefusal(const std::optional<QString>& hostOs);
// Whether the member can still run commands although the terminal is refused: the engine only withholds the
// terminal (no-pty) unless the key is limited to SFTP (terminal off, SFTP on, on Linux and macOS).
bool commandsRunWithoutTerminal(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs);
// Whether the engine writes resource limits on the host's system (Linux only).
bool resourceLimitsEnforced(const std::optional<QString>& hostOs);
// Whether refusing the SSH terminal is applied by the member's own Korvane only on the host's system: the engine
// cannot even limit a key to SFTP there (Windows: its key lines carry no forced command), so the host runs a shell
// for the key whatever the grant says. The editor labels it, as it labels the command restrictions, which only
// Korvane applies on every system.
bool terminalRefusalAppliedByKorvaneOnly(const std::optional<QString>& hostOs);

// ---- summaries and tooltips of the editor's four policy rows (tooltip lines joined with "\n")

// "Off"; "Enabled, no blocks"; "1 block configured", "3 blocks configured" (every stored key and line counts).
QString commandRestrictionsSummary(const QStringList& blockedKeys, const QStringList& customLines, bool enabled);
// "Command Restrictions are off."; or "Host OS: Linux", the labels of the blocked rules of that system in list
// order (other keys left out), then the custom lines.
QString commandRestrictionsTooltip(const QStringList& blockedKeys, const QStringList& customLines, bool enabled,
                                   const std::optional<QString>& hostOs);
// "Locked", "Fully self-managed", "Credential changes allowed", or the allowed words ("Password", "SSH key",
// "Shell", "Authorized keys") joined by ", "; then " · " and what the host does not enforce of the refusals.
QString accountPolicySummary(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs);
// "Password change: On", ... four lines; a refusal the host does not enforce says so on its line.
QString accountPolicyTooltip(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs);
// "Disabled", "All enabled", or "Local", "Remote", "SOCKS" joined by ", "; then " · " and the kinds that are
// open all the same because the host cannot tell them apart from an allowed one ("Remote, SOCKS also open").
QString portForwardingSummary(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs);
// "Local forward: On", "Remote forward: Off", "Dynamic SOCKS: Off"; a kind open all the same says why; a local
// or remote kind refused while forwarding is on says that Unix-socket forwards stay possible (the host limits
// TCP forwards only).
QString portForwardingTooltip(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs);
// "Disabled", or "SSH", "SFTP" joined by ", "; " · SFTP not enforced" when SFTP is off on a host that keeps it;
// " · commands still run" when the terminal is refused but commands are not.
QString accessMethodsSummary(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs);
// "SSH terminal: On", "SFTP: Off" (with the reason when the host keeps SFTP open).
QString accessMethodsTooltip(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs);

// ---- the access options dialog (Access Methods, Port Forwarding, Account Policy)

// One row of the dialog: its key in the result, title, help text (the "?" badge) and first value.
struct AccessOptionDraft {
    QString key;
    QString title;
    QString help;
    bool value = false;
};
// What Save hands back: every row key with its value.
using AccessOptionsResult = QMap<QString, bool>;

// Which editor opens the dialog: the Account Policy password help differs.
enum class GrantEditor { add, edit };

struct AccessOptionsSpec {
    QString title;                 // the dialog title: "Access Methods", "Port Forwarding", "Account Policy"
    QList<AccessOptionDraft> rows; // in display order, first values from the caps
    std::optional<QString> note;   // what this host does not enforce of these rows, shown under the title
    // The terminal row's refusal is applied by Korvane only on this system (the dialog says so in the
    // interface's language).
    bool terminalAppliedByKorvaneOnly = false;
};
// "terminal", "sftp".
AccessOptionsSpec accessMethodsOptions(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs);
// "local", "remote", "dynamic".
AccessOptionsSpec portForwardingOptions(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs);
// "password", "sshKey", "shell", "authorizedKeys".
AccessOptionsSpec accountPolicyOptions(const RemoteHostAccessCapabilities& caps, GrantEditor editor,
                                       const std::optional<QString>& hostOs);
// Sets each flag whose row key is in `result` to exactly whether its value is true; the combined
// allowPortForwarding follows the three kinds whenever a forwarding key is present (so switching every kind
// off really closes forwarding).
void applyAccessOptions(RemoteHostAccessCapabilities& caps, const AccessOptionsResult& result);

// ---- the command restrictions dialog

// A grant's command restrictions as the editor keeps them and sends them ("command_policy_enabled",
// "blocked_command_keys", "custom_blocked_commands"). Keys of other systems and unknown keys are kept.
struct CommandRestrictionPolicy {
    bool enabled = false;
    QStringList blockedCommandKeys;
    QStringList customBlockedCommands;
    bool operator==(const CommandRestrictionPolicy&) const = default;
};

// The custom buffer as stored: split at "\n", lines trimmed, empty ones dropped, duplicates dropped.
QStringList normalizedCustomCommands(const QString& buffer);
// Lines of the buffer that are not blank (duplicates counted): the Custom Commands card's count.
int customCommandCount(const QString& buffer);
// "Disabled"; "2 blocked / 5 commands"; for the custom card (total 0) "2 custom".
QString commandRestrictionCardSubtitle(int blocked, int total, bool enabled);
// A card is active (accent border, amber status) when restrictions are on and it blocks at least one.
inline bool commandRestrictionCardActive(int blocked, bool enabled)
{
    return enabled && blocked >= 1;
}
// `set` with the keys of `rules` added (block) or removed, order of the rest kept, no duplicates.
QStringList withRuleKeys(QStringList set, const QList<CommandRestrictionRule>& rules, bool block);

// The working state of an open Command Restrictions dialog: changed by the dialog, turned into the result
// only on Save.
class CommandRestrictionsDraft {
public:
    struct Category {
        QString name;
        QList<CommandRestrictionRule> rules;
    };

    CommandRestrictionsDraft(const CommandRestrictionPolicy& policy, const std::optional<QString>& hostOs);

    bool enabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    // The blocked keys, an insertion-ordered set (all systems).
    const QStringList& blockedKeys() const { return _blocked; }
    // Replaces the whole set (what the per-category dialog hands back).
    void setBlockedKeys(const QStringList& keys);
    const QString& customText() const { return _custom; }
    void setCustomText(const QString& text) { _custom = text; }

    const QString& osLabel() const { return _osLabel; }
    const QList<CommandRestrictionRule>& rules() const { return _rules; }
    // The categories in order of first appearance in the table, each with its rules in table order.
    const QList<Category>& categories() const { return _categories; }
    int blockedIn(const Category& category) const;

    // "Block all commands": ticked when the system has rules and every one is blocked.
    bool allBlocked() const;
    // Adds or removes every rule key of the system (other keys stay).
    void setAllBlocked(bool blocked);
    // "7 blocked / 40 commands": the whole set (keys of every system) against this system's rules.
    QString blockAllSubtitle() const;

    CommandRestrictionPolicy result() const;

private:
    bool _enabled;
    QStringList _blocked;
    QString _custom;
    QString _osLabel;
    QList<CommandRestrictionRule> _rules;
    QList<Category> _categories;
};

} // namespace korvane
