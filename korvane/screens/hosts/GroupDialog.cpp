/*
 * Edits the name and colour of a host group, with the values held by a GroupDialogNotifier rather
 * than by the widgets. An edit calls a setter on the notifier, a state change calls `_show()`, and
 * `_show()` writes the state back into the widgets. Saving runs detached; the dialog closes only
 * when the notifier emits `closeRequested`.
 */
#include "screens/hosts/GroupDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/hosts/GroupDialogNotifier.h"
#include "services/FailureBoundary.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/LabelledField.h"
#include "widgets/common/SnackBar.h"
#include "widgets/common/SwatchRow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

GroupDialog::GroupDialog(ProviderRegistry& registry, std::optional<HostGroup> group, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("group-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(group ? t.editGroup() : t.addGroupTitle());
    setAccessibleName(windowTitle());
    _notifier = new GroupDialogNotifier(groupDialogDependencies(registry), group, this);
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(windowTitle(), this));
    _nameField = labelledEdit(t.name(), t.production(), QStringLiteral("group-name"), this);
    _name = _nameField->edit();
    column->addWidget(_nameField);
    column->addWidget(caption(t.color(), this));
    _swatches = new SwatchRow(this);
    column->addWidget(_swatches);
    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("group-save"));
    fitDialog(this, 400, false);

    SentryReporter& reporter = registry.read(sentryReporterProvider);
    // Shared by Enter in the name field and by the Save button. It holds the reporter by
    // reference, so the reporter has to outlive the dialog.
    const auto save = [this, &reporter] {
        runDetached(reporter, QStringLiteral("hosts"), QStringLiteral("groups.save"), _notifier->save());
    };
    connect(_name, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setName(v); });
    connect(_nameField, &LabelledField::submitted, this, save);
    connect(_save, &QPushButton::clicked, this, save);
    connect(_swatches, &SwatchRow::chosen, this, [this](const QString& c) { _notifier->setColor(c); });
    connect(_notifier, &GroupDialogNotifier::closeRequested, this, &QDialog::accept);
    connect(_notifier, &GroupDialogNotifier::snack, this, [this](const QString& text) { showSnack(this, text); });
    _notifier->watch(this, [this](const GroupDialogState&) { _show(); });
    // A first pass by hand fills the fields and gives the Save button its text before the dialog
    // is shown.
    _show();
}

void GroupDialog::_show()
{
    const GroupDialogState& s = _notifier->state();
    const AppLocalizations& t = AppLocalizations::of(this);
    // Writing only on a difference keeps the cursor in place while the user types, as setText()
    // moves it to the end. The blocker keeps the write from coming back as setName().
    if (_name->text() != s.name) {
        const QSignalBlocker block(_name);
        _name->setText(s.name);
    }
    _nameField->setError(s.nameError);
    _swatches->setCurrent(s.color);
    setButtonText(_save, s.saving ? t.saving() : t.save());
    // Locked while a save runs, so a second click does not start another.
    _save->setEnabled(!s.saving);
}

} // namespace korvane
