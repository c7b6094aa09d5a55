#include "screens/teams/access/ElevatedPrivilegeDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "screens/teams/access/GrantDialogKit.h"
#include "widgets/common/DialogKit.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

ElevatedPrivilegeDialog::ElevatedPrivilegeDialog(const ElevatedConfirmation& ask, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("elevated-privilege-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(ask.windows ? QStringLiteral("Confirm Local Administrator Access")
                               : QStringLiteral("Confirm Passwordless Sudo"));
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    column->addWidget(titleLabel(windowTitle(), this));
    auto* text =
        new QLabel(ask.windows ? QStringLiteral("This will add ") + ask.remoteUsername + QStringLiteral(" on ") +
                           ask.hostLabel + QStringLiteral(" to the local Administrators group.")
                               : QStringLiteral("This will allow ") + ask.remoteUsername + QStringLiteral(" on ") +
                           ask.hostLabel + QStringLiteral(" to run sudo commands without entering a password."),
                   this);
    text->setObjectName(QStringLiteral("elevated-text"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* warning = new QLabel(
        QStringLiteral("Only enable this for trusted members and hosts where root-level automation is required."),
        this);
    warning->setObjectName(QStringLiteral("elevated-warning"));
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    warning->setProperty("role", "error");
    column->addWidget(warning);
    if (ask.warning) {
        QLabel* shared = grantWarning(this);
        shared->setObjectName(QStringLiteral("elevated-admin-key-warning"));
        showGrantNote(shared, ask.warning);
        column->addWidget(shared);
    }
    if (ask.showMemberKey)
        column->addWidget(memberKeyBox(ask.memberKeyFingerprint, this));
    _box = new QCheckBox(QStringLiteral("I understand this grants elevated privileges on the remote host."), this);
    _box->setObjectName(QStringLiteral("elevated-understand"));
    _box->setAccessibleName(_box->text());
    column->addWidget(_box);
    _confirm = addCancelRow(this, column, t);
    _confirm->setObjectName(QStringLiteral("elevated-confirm"));
    setButtonText(_confirm, QStringLiteral("I Understand"));
    _confirm->setEnabled(false);
    connect(_box, &QCheckBox::toggled, _confirm, &QPushButton::setEnabled);
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
    fitDialog(this, 520, false);
    _box->setFocus();
}

} // namespace korvane
