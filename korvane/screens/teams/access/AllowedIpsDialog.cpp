/*
 * Edits a list of addresses as text, one entry per line. The constructor joins the current entries
 * into the field, and _trySave() parses the text back into _ips. That happens only when the parse
 * reports no error, so ips() is empty until a save has succeeded and does not start out as the
 * list passed in.
 */
#include "screens/teams/access/AllowedIpsDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/teams/access/PolicyEditors.h"
#include "screens/teams/access/PolicyFields.h"
#include "widgets/common/DialogKit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

AllowedIpsDialog::AllowedIpsDialog(const QStringList& ips, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("allowed-ips-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(QStringLiteral("Allowed IPs"));
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(10);
    column->addWidget(titleLabel(windowTitle(), this));
    column->addWidget(policyNote(QStringLiteral("Optional. Enter one IP address or CIDR block per line. Korvane writes "
                                                "these into authorized_keys from=\"...\" restrictions. Host names "
                                                "never match: the SSH server compares client addresses only."),
                                 this));
    // The line break goes between entries only: two entries fill two lines, and an empty list
    // leaves the field empty.
    _field = policyTextField(QStringLiteral("allowed-ips-field"), QStringLiteral("Allowed IPs"),
                             QStringLiteral("203.0.113.10\n198.51.100.0/24"), ips.join(QLatin1Char('\n')), 4, 6, this);
    column->addWidget(_field);
    _error = errorLabel(this);
    _error->setObjectName(QStringLiteral("allowed-ips-error"));
    column->addWidget(_error);
    connect(_field, &QPlainTextEdit::textChanged, this, [this] { showError(_error, std::nullopt); });
    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("allowed-ips-save"));
    setButtonText(_save, t.save());
    // Save leads to _trySave() and not straight to accept(), so that text with an error cannot
    // close the dialog as accepted.
    connect(_save, &QPushButton::clicked, this, &AllowedIpsDialog::_trySave);
    fitPolicyDialog(this, 520);
    _field->setFocus();
}

QCoro::Task<std::optional<QStringList>> AllowedIpsDialog::ask(QWidget* context, QStringList ips)
{
    if (!context)
        co_return std::nullopt;
    // The lambda copies the list out of the dialog, because ips() returns a reference to a member.
    co_return co_await askPolicyDialog<QStringList>(new AllowedIpsDialog(ips, context),
                                                    [](AllowedIpsDialog& d) { return d.ips(); });
}

void AllowedIpsDialog::_trySave()
{
    const AllowedIpsParseResult parsed = parseAllowedIps(_field->toPlainText());
    if (parsed.error) {
        showError(_error, parsed.error);
        // The error line now holds text and may need more room, so the dialog is fitted again.
        refitPolicyDialog(this);
        return;
    }
    // Stored before accept(), which ends the dialog; whoever waits for it reads ips() afterwards.
    _ips = parsed.ips;
    accept();
}

} // namespace korvane
