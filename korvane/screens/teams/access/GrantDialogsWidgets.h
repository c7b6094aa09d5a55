#pragma once

#include "providers/teams/access/GrantDialogFlows.h"

#include <QPointer>
#include <QWidget>

namespace korvane {

// The grant editor's own dialogs for GrantDialogFlows, opened over `context` (the teams panel): Add, Edit, the
// elevated-privilege confirmation and the existing-account question. When `context` has gone, every question
// answers "no" (none, false). Each dialog is deleted once answered. The page hands one to each flow as a
// shared pointer, so it outlives the page when the flow does.
class GrantDialogsWidgets final : public GrantDialogsView {
public:
    explicit GrantDialogsWidgets(QWidget* context)
        : _context(context)
    {}

    QCoro::Task<std::optional<GrantDraft>> askAddHostAccess(AddDialogInputs inputs) override;
    QCoro::Task<std::optional<GrantDraft>> askEditHostAccess(EditDialogInputs inputs) override;
    QCoro::Task<bool> confirmElevatedPrivilege(ElevatedConfirmation ask) override;
    QCoro::Task<bool> confirmExistingAccount(QString remoteUsername, QString hostLabel) override;

private:
    QPointer<QWidget> _context;
};

} // namespace korvane
