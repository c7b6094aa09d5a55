/*
 * Lays out a one-choice form in the constructor and keeps no copy of the choice. role() reads the
 * drop-down afresh at each call, so a caller reads it after the dialog was accepted and before the
 * dialog is destroyed.
 */
#include "screens/teams/EditMemberDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/common/DialogKit.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

EditMemberDialog::EditMemberDialog(const QString& role, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("edit-member-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(QStringLiteral("Edit Member"));
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    column->addWidget(titleLabel(windowTitle(), this));
    column->addWidget(caption(QStringLiteral("Role"), this));
    _roles = new QComboBox(this);
    _roles->setObjectName(QStringLiteral("member-role-box"));
    _roles->setAccessibleName(QStringLiteral("Role"));
    _roles->addItem(t.admin(), QStringLiteral("admin"));
    _roles->addItem(t.member(), QStringLiteral("member"));
    // The match is exact: "admin" selects index 0, while "member", "owner", "Admin" or an empty
    // string select index 1. The indexes follow the order of the two addItem calls above.
    _roles->setCurrentIndex(role == QLatin1String("admin") ? 0 : 1);
    column->addWidget(_roles);
    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("member-role-save"));
    setButtonText(_save, t.save());
    fitDialog(this, 400, false);
    _roles->setFocus();
    connect(_save, &QPushButton::clicked, this, &QDialog::accept);
}

QString EditMemberDialog::role() const
{
    // Reads the item's data instead of its translated caption, so the result is the same in each
    // language.
    return _roles->currentData().toString();
}

} // namespace korvane
