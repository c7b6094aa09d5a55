/*
 * Turns each question of the grant flows into a dialog and an awaited answer. The four methods
 * share one path: check that the context still exists, create the dialog as its child, and let
 * ask() run it, read it and dispose of it. A missing context, a rejection and a dialog destroyed
 * while open all give the same empty answer.
 */
#include "screens/teams/access/GrantDialogsWidgets.h"

#include "screens/teams/access/AddHostAccessDialog.h"
#include "screens/teams/access/EditHostAccessDialog.h"
#include "screens/teams/access/ElevatedPrivilegeDialog.h"
#include "screens/teams/access/ExistingAccountDialog.h"
#include "widgets/common/DialogKit.h"

#include <QPointer>

namespace korvane {

namespace {

// Runs the dialog and deletes it afterwards; `read` takes its values while it still exists.
template <typename Dialog, typename Read>
QCoro::Task<std::invoke_result_t<Read, Dialog&>> ask(Dialog* dialog, Read read)
{
    // The dialog is a child of the context and can be destroyed during the wait. The raw pointer
    // would not show that; the QPointer becomes null.
    const QPointer<Dialog> d(dialog);
    const int answer = co_await runDialog(dialog);
    // Value-initialized, so without acceptance the result is false for bool and none for an
    // optional.
    std::invoke_result_t<Read, Dialog&> out{};
    if (d) {
        if (answer == QDialog::Accepted)
            out = read(*d);
        // Deletion is left to the event loop, so resuming from inside one of the dialog's own
        // signals does not destroy the sender there.
        d->deleteLater();
    }
    co_return out;
}

} // namespace

QCoro::Task<std::optional<GrantDraft>> GrantDialogsWidgets::askAddHostAccess(AddDialogInputs inputs)
{
    if (!_context)
        co_return std::nullopt;
    // The lambda names std::optional as its result because ask() derives its empty answer from
    // that type.
    co_return co_await ask(new AddHostAccessDialog(std::move(inputs), _context),
                           [](AddHostAccessDialog& d) { return std::optional<GrantDraft>(d.draft()); });
}

QCoro::Task<std::optional<GrantDraft>> GrantDialogsWidgets::askEditHostAccess(EditDialogInputs inputs)
{
    if (!_context)
        co_return std::nullopt;
    co_return co_await ask(new EditHostAccessDialog(std::move(inputs), _context),
                           [](EditHostAccessDialog& d) { return std::optional<GrantDraft>(d.draft()); });
}

QCoro::Task<bool> GrantDialogsWidgets::confirmElevatedPrivilege(ElevatedConfirmation question)
{
    if (!_context)
        co_return false;
    co_return co_await ask(new ElevatedPrivilegeDialog(question, _context),
                           [](ElevatedPrivilegeDialog&) { return true; });
}

QCoro::Task<bool> GrantDialogsWidgets::confirmExistingAccount(QString remoteUsername, QString hostLabel)
{
    if (!_context)
        co_return false;
    co_return co_await ask(new ExistingAccountDialog(remoteUsername, hostLabel, _context),
                           [](ExistingAccountDialog&) { return true; });
}

} // namespace korvane
