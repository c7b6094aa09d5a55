/*
 * Lets the user edit the sudo command list as text, one command per line. The text in the field is
 * the working state: each change refreshes the preview, and saving parses it again from scratch.
 * Only a parse without error fills the stored list and accepts the dialog, so ask() reads a list
 * that has passed the parser. The remote user and host system serve the preview alone.
 */
#include "screens/teams/access/LimitedSudoCommandsDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/teams/access/PolicyEditors.h"
#include "screens/teams/access/PolicyFields.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

LimitedSudoCommandsDialog::LimitedSudoCommandsDialog(const QStringList& commands, const QString& remoteUser,
                                                     const std::optional<QString>& hostOs, QWidget* parent)
    : QDialog(parent)
    , _remoteUser(remoteUser)
    , _hostOs(hostOs)
{
    setObjectName(QStringLiteral("limited-sudo-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(QStringLiteral("Limited Sudo Commands"));
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(10);
    column->addWidget(titleLabel(windowTitle(), this));
    QLabel* note = policyNote(QStringLiteral("Enter one absolute command path per line, with plain arguments only. "
                                             "Shells, sudo/su, wildcards, pipes, redirects, and command chaining "
                                             "are blocked."),
                              this);
    note->setObjectName(QStringLiteral("limited-sudo-note"));
    column->addWidget(note);
    // What the confirmation of every grant of it says too.
    QLabel* warning = policyNote(t.limitedSudoReach(), this);
    warning->setObjectName(QStringLiteral("limited-sudo-warning"));
    setTextRole(warning, TextRole::Plain, ThemeScope::themeOf(this));
    column->addWidget(warning);
    // The list becomes text with one command per line: "/usr/bin/id" and "/usr/bin/uptime" fill
    // two lines. _trySave parses the text back into a list.
    _field = policyTextField(QStringLiteral("limited-sudo-field"), QStringLiteral("Limited Sudo Commands"),
                             QStringLiteral("/usr/bin/systemctl status nginx\n/usr/bin/journalctl -u nginx"),
                             commands.join(QLatin1Char('\n')), 5, 8, this);
    column->addWidget(_field);
    _error = errorLabel(this);
    _error->setObjectName(QStringLiteral("limited-sudo-error"));
    column->addWidget(_error);
    auto* previewLabel = caption(QStringLiteral("Preview"), this);
    column->addWidget(previewLabel);
    _preview = new QLabel(this);
    _preview->setObjectName(QStringLiteral("limited-sudo-preview"));
    _preview->setTextFormat(Qt::PlainText);
    _preview->setWordWrap(true);
    _preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Must come after setTextInteractionFlags, which sets a focus policy of its own; StrongFocus
    // lets Tab as well as a click reach the preview.
    _preview->setFocusPolicy(Qt::StrongFocus);
    _preview->setAccessibleName(QStringLiteral("Preview"));
    column->addWidget(_preview);
    // An error describes the text as it was at the last save attempt, so any edit makes it
    // outdated and clears it. The preview has its own error state and is worked out again at once.
    connect(_field, &QPlainTextEdit::textChanged, this, [this] {
        showError(_error, std::nullopt);
        _updatePreview();
    });
    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("limited-sudo-save"));
    setButtonText(_save, t.save());
    // Save goes to _trySave and not straight to accept(), so a text with errors cannot close the
    // dialog as accepted.
    connect(_save, &QPushButton::clicked, this, &LimitedSudoCommandsDialog::_trySave);
    // The field got its initial text before textChanged was connected, so the first preview has to
    // be requested here.
    _updatePreview();
    fitPolicyDialog(this, 560);
    _field->setFocus();
}

QCoro::Task<std::optional<QStringList>> LimitedSudoCommandsDialog::ask(QWidget* context, QStringList commands,
                                                                       QString remoteUser,
                                                                       std::optional<QString> hostOs)
{
    if (!context)
        co_return std::nullopt;
    co_return co_await askPolicyDialog<QStringList>(
        new LimitedSudoCommandsDialog(commands, remoteUser, hostOs, context),
        [](LimitedSudoCommandsDialog& d) { return d.commands(); });
}

// Works from the raw text, so it also runs on half-typed lines; a problem then shows as the
// preview's text in the error role and does not touch the error line. The monospace style is
// passed for both roles, so the font stays the same when the state changes.
void LimitedSudoCommandsDialog::_updatePreview()
{
    const LimitedSudoPreview preview = limitedSudoPreview(_field->toPlainText(), _remoteUser, _hostOs);
    _preview->setText(preview.text);
    _preview->setAccessibleDescription(preview.text);
    setTextRole(_preview, preview.error ? TextRole::Error : TextRole::Plain, ThemeScope::themeOf(this),
                QStringLiteral("font-family:monospace;"));
}

// On an error the dialog stays open with the text untouched, and it is fitted again because the
// error line now takes up room.
void LimitedSudoCommandsDialog::_trySave()
{
    const LimitedSudoCommandParseResult parsed = parseLimitedSudoCommands(_field->toPlainText());
    if (parsed.error) {
        showError(_error, parsed.error);
        refitPolicyDialog(this);
        return;
    }
    // The constructor puts the incoming commands into the field only, so commands() is empty until
    // this assignment. It must come before accept(), since the waiting caller reads the list once
    // the dialog is accepted.
    _commands = parsed.commands;
    accept();
}

} // namespace korvane
