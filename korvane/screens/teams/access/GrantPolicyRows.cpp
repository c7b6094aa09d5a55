/*
 * Shows a grant draft as a column of summary rows and runs the editor behind each one. Data flows
 * one way through the widget: show() turns a draft into texts, and a Configure click leaves as
 * configureRequested with the row's group. The widget keeps no draft. configurePolicyGroup works
 * on its own copy and returns it, so the caller has to store the result and call show() again to
 * see the change.
 */
#include "screens/teams/access/GrantPolicyRows.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/teams/access/HostAccessPolicy.h"
#include "screens/teams/access/AccessOptionsDialog.h"
#include "screens/teams/access/AllowedIpsDialog.h"
#include "screens/teams/access/CommandRestrictionsDialog.h"
#include "screens/teams/access/GrantDialogKit.h"
#include "screens/teams/access/LimitedSudoCommandsDialog.h"
#include "screens/teams/access/ResourceLimitsDialog.h"

#include <QPointer>
#include <QVBoxLayout>

namespace korvane {

GrantPolicyRows::GrantPolicyRows(bool edit, QWidget* parent)
    : QWidget(parent)
    , _edit(edit)
{
    setObjectName(QStringLiteral("grant-policy-rows"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The list order is the order on screen. show() uses the result of row() without a null check,
    // so every group it names must be listed here.
    const QList<std::pair<GrantPolicyGroup, QString>> groups{
        {GrantPolicyGroup::limitedSudo, QStringLiteral("Limited Sudo Commands")},
        {GrantPolicyGroup::allowedIps, QStringLiteral("Allowed IPs")},
        {GrantPolicyGroup::resourceLimits, QStringLiteral("Resource Limits")},
        {GrantPolicyGroup::accessMethods, QStringLiteral("Access Methods")},
        {GrantPolicyGroup::portForwarding, QStringLiteral("Port Forwarding")},
        {GrantPolicyGroup::accountPolicy, QStringLiteral("Account Policy")},
        {GrantPolicyGroup::commandRestrictions, QStringLiteral("Command Restrictions")},
    };
    for (const auto& [group, title] : groups) {
        auto* row = new AccessSummaryRow(title, this);
        column->addWidget(row);
        _rows.append({group, row});
        // The group is copied into the lambda, since the loop's binding is gone by the time the
        // button is clicked.
        connect(row, &AccessSummaryRow::configure, this, [this, g = group] { emit configureRequested(g); });
    }
}

// A linear search over the few rows; a group without a row gives nullptr.
AccessSummaryRow* GrantPolicyRows::row(GrantPolicyGroup group) const
{
    for (const auto& [g, row] : _rows)
        if (g == group)
            return row;
    return nullptr;
}

// Hides QWidget::show() for callers that hold a GrantPolicyRows. All rows are written again on
// each call, so any change to the draft or the host system needs another call.
void GrantPolicyRows::show(const GrantDraft& d, const std::optional<QString>& os)
{
    const RemoteHostAccessCapabilities caps = d.caps();
    AccessSummaryRow* sudo = row(GrantPolicyGroup::limitedSudo);
    // The row is filled even while hidden, so its texts match the draft whenever the level makes
    // it visible.
    sudo->setVisible(d.sudoLevel.is(SudoLevel::limitedPasswordless));
    sudo->show(limitedSudoSummary(d.limitedSudoCommands), limitedSudoTooltip(d.limitedSudoCommands, _edit));
    row(GrantPolicyGroup::allowedIps)->show(allowedIpsSummary(d.allowedIps), allowedIpsTooltip(d.allowedIps));
    row(GrantPolicyGroup::resourceLimits)
        ->show(resourceLimitsSummary(d.resourceLimits), resourceLimitsTooltip(d.resourceLimits),
               resourceLimitsEnforced(os) ? std::nullopt
                                          : std::optional<QString>(QStringLiteral("Not enforced on this system.")));
    // What only the member's own Korvane applies is labelled so: the host does not enforce it.
    const AppLocalizations& t = AppLocalizations::of(this);
    // The note needs both conditions: the terminal is switched off in the draft, and on this
    // system that refusal is applied by Korvane only. With the terminal allowed, no note appears
    // whatever the system.
    row(GrantPolicyGroup::accessMethods)
        ->show(accessMethodsSummary(caps, os), accessMethodsTooltip(caps, os),
               !caps.allowTerminal && terminalRefusalAppliedByKorvaneOnly(os)
                   ? std::optional<QString>(t.terminalOffAppliedByKorvaneOnly())
                   : std::nullopt);
    row(GrantPolicyGroup::portForwarding)->show(portForwardingSummary(caps, os), portForwardingTooltip(caps, os));
    row(GrantPolicyGroup::accountPolicy)->show(accountPolicySummary(caps, os), accountPolicyTooltip(caps, os));
    row(GrantPolicyGroup::commandRestrictions)
        ->show(
            commandRestrictionsSummary(d.blockedCommandKeys, d.customBlockedCommands, d.commandRestrictionsEnabled),
            commandRestrictionsTooltip(d.blockedCommandKeys, d.customBlockedCommands, d.commandRestrictionsEnabled, os),
            d.commandRestrictionsEnabled ? std::optional<QString>(t.appliedByKorvaneOnly()) : std::nullopt);
}

// All values are taken by copy, because the coroutine outlives the call and the caller's variables
// may change or end while a dialog is open. Edits reach the caller through the returned draft
// alone, so a cancelled dialog leaves the caller's draft as it was.
QCoro::Task<std::optional<GrantDraft>> configurePolicyGroup(QWidget* dialog, GrantPolicyGroup group, GrantDraft draft,
                                                            std::optional<QString> hostOs, bool edit,
                                                            QString remoteUser)
{
    // The raw `dialog` pointer is used just to open the next dialog; after a wait, this guarded
    // pointer tells whether it still exists.
    const QPointer<QWidget> alive(dialog);
    // Shared by the three groups that edit capabilities. The lambda is itself a coroutine and
    // captures by reference; that holds because it and the captured variables live in the outer
    // coroutine's frame, which stays suspended until the awaited task ends.
    const auto options = [&](AccessOptionsSpec spec) -> QCoro::Task<bool> {
        const auto result = co_await AccessOptionsDialog::ask(dialog, std::move(spec));
        if (!result || !alive)
            co_return false;
        // Starts from the draft's current capabilities and writes the whole set back, so the three
        // groups can be edited one after another without losing earlier changes.
        RemoteHostAccessCapabilities caps = draft.caps();
        applyAccessOptions(caps, *result);
        draft.setCaps(caps);
        co_return true;
    };
    bool applied = false;
    switch (group) {
    case GrantPolicyGroup::limitedSudo:
        // Tests whether a list came back, not whether it has entries: an empty list would count as
        // a result and replace the old one.
        if (const auto r =
                co_await LimitedSudoCommandsDialog::ask(dialog, draft.limitedSudoCommands, remoteUser, hostOs)) {
            draft.limitedSudoCommands = *r;
            applied = true;
        }
        break;
    case GrantPolicyGroup::allowedIps:
        if (const auto r = co_await AllowedIpsDialog::ask(dialog, draft.allowedIps)) {
            draft.allowedIps = *r;
            applied = true;
        }
        break;
    case GrantPolicyGroup::resourceLimits:
        if (const auto r = co_await ResourceLimitsDialog::ask(dialog, draft.resourceLimits, hostOs)) {
            draft.resourceLimits = *r;
            applied = true;
        }
        break;
    case GrantPolicyGroup::accessMethods:
        applied = co_await options(accessMethodsOptions(draft.caps(), hostOs));
        break;
    case GrantPolicyGroup::portForwarding:
        applied = co_await options(portForwardingOptions(draft.caps(), hostOs));
        break;
    case GrantPolicyGroup::accountPolicy:
        applied =
            co_await options(accountPolicyOptions(draft.caps(), edit ? GrantEditor::edit : GrantEditor::add, hostOs));
        break;
    case GrantPolicyGroup::commandRestrictions:
        // The switch and both lists travel as one policy and are written back together, so the
        // draft does not mix old and new restrictions.
        if (const auto r = co_await CommandRestrictionsDialog::ask(
                dialog,
                CommandRestrictionPolicy{draft.commandRestrictionsEnabled, draft.blockedCommandKeys,
                                         draft.customBlockedCommands},
                hostOs)) {
            draft.commandRestrictionsEnabled = r->enabled;
            draft.blockedCommandKeys = r->blockedCommandKeys;
            draft.customBlockedCommands = r->customBlockedCommands;
            applied = true;
        }
        break;
    }
    // The cases that await a dialog directly do not check `alive` themselves, so this test covers
    // them. For example, a saved IP list gives applied = true, but if `dialog` has gone the result
    // is still none.
    if (!applied || !alive)
        co_return std::nullopt;
    co_return draft;
}

} // namespace korvane
