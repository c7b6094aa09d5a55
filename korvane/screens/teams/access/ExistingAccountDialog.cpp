/*
 * Puts one yes-or-no question to the user: the constructor builds the whole dialog, and the
 * QDialog result is the entire answer. A click on the confirm button leads to accept(). Both names
 * go into the text once, at construction, so each question needs a dialog of its own.
 */
#include "screens/teams/access/ExistingAccountDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/common/DialogKit.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

ExistingAccountDialog::ExistingAccountDialog(const QString& remoteUsername, const QString& hostLabel, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("existing-account-dialog"));
    applyTheme(this);
    // Localizations are looked up from the parent when there is one; without a parent the dialog
    // itself is the starting point.
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(QStringLiteral("Existing Remote Account"));
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    column->addWidget(titleLabel(windowTitle(), this));
    auto* text =
        new QLabel(QStringLiteral("Remote user ") + remoteUsername + QStringLiteral(" already exists on ") + hostLabel +
                       QStringLiteral(" and was not created by Korvane. Managing it gives this member the "
                                      "account as it is, with its files and password, and adds the managed "
                                      "SSH key and the grant's policy to it."),
                   this);
    text->setObjectName(QStringLiteral("existing-account-text"));
    // Both names come from the caller. QLabel detects markup by default, so a name holding an HTML
    // tag would be rendered and not shown as written.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* warning =
        new QLabel(QStringLiteral("Only go on when this account belongs to the member, or its owner agreed. "
                                  "Revoking the grant later keeps the account."),
                   this);
    warning->setObjectName(QStringLiteral("existing-account-warning"));
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    warning->setProperty("role", "error");
    column->addWidget(warning);
    _confirm = addCancelRow(this, column, t);
    _confirm->setObjectName(QStringLiteral("existing-account-confirm"));
    setButtonText(_confirm, QStringLiteral("Manage Existing Account"));
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
    fitDialog(this, 520, false);
    // addCancelRow hands back just the confirm button, so the other one is looked up among the
    // children, which works only after that call. With several other buttons, the last one found
    // would keep the focus.
    const QList<QPushButton*> buttons = findChildren<QPushButton*>();
    for (QPushButton* b : buttons)
        if (b != _confirm)
            b->setFocus(); // Cancel first: adopting is the consequential answer
}

} // namespace korvane
