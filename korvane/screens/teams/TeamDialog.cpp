/*
 * Connects a form to a TeamDialogNotifier, which holds the state and does the creating. Typing
 * goes to the notifier; submitting the field or clicking Create starts its create task. Each
 * change of its state comes back through _show, and its closeRequested signal closes the dialog.
 * openTeamDialog shows such a dialog and deletes it after it has closed.
 */
#include "screens/teams/TeamDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/teams/TeamDialogNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/LabelledField.h"
#include "widgets/common/SnackBar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

TeamDialog::TeamDialog(ProviderRegistry& registry, QWidget* parent)
    : QDialog(parent)
    , _reporter(&registry.read(sentryReporterProvider))
{
    setObjectName(QStringLiteral("team-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    _notifier = new TeamDialogNotifier(
        TeamDialogNotifier::Dependencies{
            .api = registry.read(apiServiceProvider),
            .reporter = registry.read(sentryReporterProvider),
            .sidebarView = registry.read(sidebarViewProvider),
            .teamsRebuild = registry.read(teamsRebuildProvider),
        },
        t.nameRequired(), this);
    // Kept because _show swaps the button's text long after the constructor; both must be set
    // before the first _show below.
    _createText = t.create();
    _creatingText = t.creating();
    setWindowTitle(t.createTeam());
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(16);
    column->addWidget(titleLabel(windowTitle(), this));
    _field = labelledEdit(t.teamName(), t.myTeam(), QStringLiteral("team-create-name"), this);
    column->addWidget(_field);
    _create = addCancelRow(this, column, t);
    _create->setObjectName(QStringLiteral("team-create"));
    // addCancelRow returns only the main button, so the cancel button is found by its caption.
    // This has to come after that call, and a changed caption there would leave _cancel unset,
    // which _show tolerates.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b != _create && b->text() == t.cancel())
            _cancel = b;
    fitDialog(this, 400, false);
    // textEdited reports the user's typing only, not text set by code.
    connect(_field->edit(), &QLineEdit::textEdited, _notifier, &TeamDialogNotifier::nameEdited);
    connect(_field, &LabelledField::submitted, this, &TeamDialog::_startCreate);
    connect(_create, &QPushButton::clicked, this, &TeamDialog::_startCreate);
    connect(_notifier, &StateHolderBase::changed, this, &TeamDialog::_show);
    // Clicking Create does not close the dialog by itself; it stays open until the notifier asks
    // for this.
    connect(_notifier, &TeamDialogNotifier::closeRequested, this, &QDialog::accept);
    connect(_notifier, &TeamDialogNotifier::snack, this, [this](const QString& text) { showSnack(this, text); });
    // The signals connected above report later changes only, so the starting state is drawn by
    // hand.
    _show();
    _field->edit()->setFocus();
}

QLineEdit* TeamDialog::nameField() const
{
    return _field->edit();
}

// Redraws everything from the state, so it can run at any time and any number of times. While
// `creating` is true both buttons are disabled and Create shows its progress text; when it turns
// false they come back.
void TeamDialog::_show()
{
    const TeamDialogState& s = _notifier->state();
    _field->setError(s.nameError);
    setButtonText(_create, s.creating ? _creatingText : _createText);
    _create->setEnabled(!s.creating);
    if (_cancel)
        _cancel->setEnabled(!s.creating);
}

void TeamDialog::_startCreate()
{
    // The notifier reports its own failures; this only keeps the task running.
    runDetached(*_reporter, QStringLiteral("teams"), QStringLiteral("teams.createDialog"),
                _notifier->create(nameField()->text()));
}

// Returns without waiting for the dialog to close; the detached task sees it through.
void openTeamDialog(ProviderRegistry& registry, QWidget* parent)
{
    auto* dialog = new TeamDialog(registry, parent);
    runDetached(registry.read(sentryReporterProvider), QStringLiteral("teams"),
                QStringLiteral("teams.openCreateDialog"), [dialog]() -> QCoro::Task<> {
                    // The dialog may be destroyed together with its parent while the task waits;
                    // the QPointer is then null and the deletion is skipped. It is a local, so it
                    // lives in the coroutine's frame, whereas the capture belongs to the lambda
                    // object and is not touched after the wait.
                    const QPointer<TeamDialog> d(dialog);
                    co_await runDialog(dialog);
                    if (d)
                        d->deleteLater();
                });
}

} // namespace korvane
