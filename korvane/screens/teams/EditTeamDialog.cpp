/*
 * Builds a one-field form whose QLineEdit is the only store of the name: the constructor fills it
 * and result() reads it back. The constructor's name is not kept, so a caller that wants to know
 * whether the name changed has to compare the two itself.
 */
#include "screens/teams/EditTeamDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/LabelledField.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

EditTeamDialog::EditTeamDialog(const QString& name, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("edit-team-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(QStringLiteral("Edit Team"));
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(16);
    column->addWidget(titleLabel(windowTitle(), this));
    LabelledField* field = labelledEdit(t.teamName(), QString(), QStringLiteral("team-name-field"), this);
    _name = field->edit();
    _name->setText(name);
    column->addWidget(field);
    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("team-name-save"));
    setButtonText(_save, t.save());
    fitDialog(this, 400, false);
    _name->setFocus();
    connect(_save, &QPushButton::clicked, this, &QDialog::accept);
}

// Outer blanks go, inner ones stay: "  Red  Team " gives "Red  Team". A field of blanks gives an
// empty string, and Save closes the dialog with it as with any other text.
QString EditTeamDialog::result() const
{
    return _name->text().trimmed();
}

} // namespace korvane
