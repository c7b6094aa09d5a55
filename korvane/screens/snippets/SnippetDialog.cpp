/*
 * Builds the snippet form and keeps it in step with a SnippetDialogNotifier, which holds the
 * edited values. Typing goes from a field to the notifier; a state change comes back through
 * _show(), which writes to a field only where it differs, so the two directions do not chase each
 * other. Save runs as a detached task on the notifier, which answers with closeRequested, with a
 * snack or with error texts in its state. openSnippetDialog() creates the dialog, waits for it to
 * finish and then deletes it.
 */
#include "screens/snippets/SnippetDialog.h"

#include "config/WindowWidths.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/snippets/SnippetDialogNotifier.h"
#include "services/FailureBoundary.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/LabelledField.h"
#include "widgets/common/SnackBar.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr int kDialogWidth = 460;

// The command field: monospace, three lines high, line breaks allowed; Tab moves on instead of typing a tab.
QPlainTextEdit* commandEdit(const QString& hint, QDialog* dialog)
{
    auto* edit = new QPlainTextEdit(dialog);
    edit->setObjectName(QStringLiteral("snippet-command"));
    edit->setPlaceholderText(hint);
    edit->setTabChangesFocus(true);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The theme's field, in a fixed-width face and with less padding.
    edit->setStyleSheet(
        QStringLiteral("QPlainTextEdit { font-family:\"DejaVu Sans Mono\", monospace; font-size:13px; padding:4px; }"));
    // The height is needed now, before the style sheet has been applied to the field, so the
    // metrics come from a font built by hand. Its face and its 13 pixels must stay equal to those
    // in the style sheet, or the field no longer shows three lines.
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(13);
    // The 20 pixels on top of the text leave room for the style sheet's padding, which takes 8 of
    // them. A line spacing of 16 gives 16 * 3 + 20 = 68.
    edit->setFixedHeight(QFontMetrics(mono).lineSpacing() * 3 + 20);
    return edit;
}

} // namespace

// Builds the widgets first, then connects them, and calls _show() last, because _show() reads
// every field and the notifier.
SnippetDialog::SnippetDialog(ProviderRegistry& registry, std::optional<Snippet> snippet, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("snippet-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(snippet ? t.editSnippet() : t.addSnippet());
    setAccessibleName(windowTitle());
    // The snippet is moved from here, so the choice between the add and the edit title has to be
    // made above. The dialog is the notifier's parent, which keeps the plain pointer valid for as
    // long as the dialog lives.
    _notifier = new SnippetDialogNotifier(snippetDialogDependencies(registry), std::move(snippet), this);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(titleLabel(windowTitle(), this));
    // Only the form scrolls. The title and the button row are added to the outer layout, so they
    // stay in view in a low window.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("snippet-form-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(6);

    // Both the wrapper and its edit are kept: the text is read and written on the edit, the error
    // is shown on the wrapper.
    _nameField = labelledEdit(t.name(), t.restartServer(), QStringLiteral("snippet-name"), form);
    _name = _nameField->edit();
    column->addWidget(_nameField);

    _command = commandEdit(t.sudoRestartNginx(), this);
    _commandField = new LabelledField(QStringLiteral("snippet-command-field"), _command, form);
    _commandField->setTexts(t.command());
    column->addWidget(_commandField);

    LabelledField* descriptionField =
        labelledEdit(t.descriptionOptional(), t.whatThisSnippetDoes(), QStringLiteral("snippet-description"), form);
    _description = descriptionField->edit();
    column->addWidget(descriptionField);

    _confirm = new QCheckBox(t.confirmBeforeRun(), form);
    _confirm->setObjectName(QStringLiteral("snippet-confirm"));
    _confirm->setAccessibleName(t.confirmBeforeRun());
    _confirm->setAccessibleDescription(t.confirmBeforeRunDescription());
    _confirm->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(_confirm);
    auto* subtitle = new QLabel(form);
    subtitle->setObjectName(QStringLiteral("snippet-confirm-description"));
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setText(t.confirmBeforeRunDescription());
    subtitle->setWordWrap(true);
    subtitle->setProperty("role", "muted");
    subtitle->setContentsMargins(26, 0, 0, 0); // under the title, past the box
    column->addWidget(subtitle);
    column->addStretch(1);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    _save = addCancelRow(this, outer, t);
    _save->setObjectName(QStringLiteral("snippet-save"));
    _sizeToWindow();

    SentryReporter& reporter = registry.read(sentryReporterProvider);
    // The reporter is captured by reference, so the registry's reporter has to outlive the dialog.
    // The click returns at once while the save goes on.
    const auto save = [this, &reporter] {
        runDetached(reporter, QStringLiteral("snippets"), QStringLiteral("snippets.saveDialog"), _notifier->save());
    };
    connect(_name, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setName(v); });
    connect(_command, &QPlainTextEdit::textChanged, this, [this] { _notifier->setCommand(_command->toPlainText()); });
    connect(_description, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setDescription(v); });
    connect(_confirm, &QCheckBox::toggled, this, [this](bool on) { _notifier->setConfirmBeforeRun(on); });
    connect(_save, &QPushButton::clicked, this, save);
    connect(_notifier, &SnippetDialogNotifier::closeRequested, this, &QDialog::accept);
    connect(_notifier, &SnippetDialogNotifier::snack, this, [this](const QString& text) { showSnack(this, text); });
    // The direct call fills the form from the notifier's starting state, without waiting for a
    // first change.
    _notifier->watch(this, [this](const SnippetDialogState&) { _show(); });
    _show();
}

// Runs once, from the constructor, so the dialog does not follow a window that is resized later.
// Without a parent there is no window to measure and only the usual width applies.
void SnippetDialog::_sizeToWindow()
{
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    if (window && window->width() < kNarrowWindowWidth) {
        // Narrow windows: the dialog is the whole window.
        setFixedSize(window->size());
        return;
    }
    fitDialog(this, kDialogWidth, false);
    // Leaves 40 pixels of the window's height free, but never caps the dialog below 200: a window
    // 700 high allows 660, one 220 high allows 200 and not 180.
    if (window)
        setMaximumHeight(qMax(200, window->height() - 40));
}

// Copies the notifier's state into the widgets. Each field is compared first, because setting a
// text again would move the cursor while the user types. The signal blockers keep a value that
// came from the notifier from being sent back to it as an edit.
void SnippetDialog::_show()
{
    const SnippetDialogState& s = _notifier->state();
    const AppLocalizations& t = AppLocalizations::of(this);
    if (_name->text() != s.name) {
        const QSignalBlocker block(_name);
        _name->setText(s.name);
    }
    if (_command->toPlainText() != s.command) {
        const QSignalBlocker block(_command);
        _command->setPlainText(s.command);
    }
    if (_description->text() != s.description) {
        const QSignalBlocker block(_description);
        _description->setText(s.description);
    }
    if (_confirm->isChecked() != s.confirmBeforeRun) {
        const QSignalBlocker block(_confirm);
        _confirm->setChecked(s.confirmBeforeRun);
    }
    _nameField->setError(s.nameError);
    _commandField->setError(s.commandError);
    setButtonText(_save, s.saving ? t.saving() : t.save());
    // Disabled while a save is running, so that a second click cannot start another one.
    _save->setEnabled(!s.saving);
}

void openSnippetDialog(ProviderRegistry& registry, std::optional<Snippet> snippet, QWidget* parent)
{
    // Read before the snippet is moved into the dialog; a moved-from optional says nothing useful
    // about which mode was asked for.
    const bool edit = snippet.has_value();
    auto* dialog = new SnippetDialog(registry, std::move(snippet), parent);
    runDetached(registry.read(sentryReporterProvider), QStringLiteral("snippets"),
                edit ? QStringLiteral("snippets.editDialog") : QStringLiteral("snippets.addDialog"),
                [dialog]() -> QCoro::Task<> {
                    // The parent owns the dialog and may be destroyed while the task waits, taking
                    // the dialog with it. The guarded pointer is then null and the deletion is
                    // skipped.
                    const QPointer<SnippetDialog> d(dialog);
                    co_await runDialog(dialog);
                    if (d)
                        d->deleteLater();
                });
}

} // namespace korvane
