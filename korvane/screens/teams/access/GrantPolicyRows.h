#pragma once

#include "providers/teams/access/GrantDialogRules.h"

#include <QWidget>

#include <QCoroTask>

#include <optional>

class QLabel;

namespace korvane {

class AccessSummaryRow;

// The policy groups of the grant dialogs, each a summary row with its Configure button.
enum class GrantPolicyGroup {
    limitedSudo,
    allowedIps,
    resourceLimits,
    accessMethods,
    portForwarding,
    accountPolicy,
    commandRestrictions,
};

// The summary rows that the Add and Edit host access dialogs share, top to bottom: "Limited Sudo Commands"
// (only while limited sudo is chosen), "Allowed IPs", "Resource Limits", "Access Methods", "Port Forwarding",
// "Account Policy", "Command Restrictions". Shows a draft (show()); Configure asks for its group
// (configureRequested), and the dialog runs configurePolicyGroup.
class GrantPolicyRows : public QWidget {
    Q_OBJECT
public:
    // `edit`: the Edit dialog's tooltips ("... before saving.").
    GrantPolicyRows(bool edit, QWidget* parent);

    void show(const GrantDraft& draft, const std::optional<QString>& hostOs);
    AccessSummaryRow* row(GrantPolicyGroup group) const;

signals:
    void configureRequested(GrantPolicyGroup group);

private:
    bool _edit;
    QList<std::pair<GrantPolicyGroup, AccessSummaryRow*>> _rows;
};

// Opens the policy dialog of `group` over `dialog` with the draft's values and gives back the draft with the
// dialog's result applied; none when it was cancelled or `dialog` went away meanwhile. `remoteUser`: the name
// the limited sudo preview shows.
QCoro::Task<std::optional<GrantDraft>> configurePolicyGroup(QWidget* dialog, GrantPolicyGroup group, GrantDraft draft,
                                                            std::optional<QString> hostOs, bool edit,
                                                            QString remoteUser);

} // namespace korvane
