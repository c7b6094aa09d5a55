/*
 * Shows the form for adding or editing an SSH key and keeps it in step with a KeyDialogNotifier.
 * Input travels one way, from the widgets' signals to the notifier's setters; the state comes back
 * through `watch` into `_show()`, which writes it to the widgets with their signals blocked so
 * that it does not loop. Saving runs as a detached coroutine on the notifier, and its
 * `closeRequested` accepts the dialog. The layout is picked once, in the constructor, from the
 * width of the parent's window. `showKeyDialog` creates the dialog, waits for it to close and then
 * deletes it.
 */
#include "screens/keys/KeyDialog.h"

#include "config/WindowWidths.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/keys/KeyDialogNotifier.h"
#include "providers/keys/KeysNotifier.h"
#include "services/FailureBoundary.h"
#include "services/VaultItemOpener.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/LabelledField.h"
#include "widgets/common/SnackBar.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvane {

namespace {

// The height of `lines` lines of `edit`'s font, with its frame and margins.
int linesHeight(const QPlainTextEdit* edit, int lines)
{
    // Measures with the font the edit has now, so the font must be set before this is called. For
    // example, 4 lines with a line spacing of 15, a document margin of 4, a frame width of 1 and
    // no contents margins come to 60 + 8 + 2 + 18 = 88 pixels.
    const QFontMetrics metrics(edit->font());
    const QMargins margins = edit->contentsMargins();
    // The theme's padding and border around the text come on top (the style sheet is applied on show).
    constexpr int kThemePadding = 18;
    return lines * metrics.lineSpacing() + int(2 * edit->document()->documentMargin()) + margins.top() +
        margins.bottom() + 2 * edit->frameWidth() + kThemePadding;
}

// Replacing the text moves the cursor to the start and drops the undo history, so equal text is
// left alone; otherwise each keystroke that comes back as state would disturb the typing. The
// blocker keeps a real replacement from being reported to the notifier as user input.
void setPlainText(QPlainTextEdit* edit, const QString& text)
{
    if (edit->toPlainText() == text)
        return;
    const QSignalBlocker block(edit);
    edit->setPlainText(text);
}

} // namespace

KeyDialog::KeyDialog(ProviderRegistry& registry, std::optional<SshKey> key, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("key-dialog"));
    applyTheme(this);
    // Keys are read in a fixed-width face; the theme's field rule would give them the interface font.
    setStyleSheet(styleSheet() +
                  QStringLiteral("QPlainTextEdit { font-family: \"%1\"; font-size: 12px; }")
                      .arg(QFontDatabase::systemFont(QFontDatabase::FixedFont).family()));
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    const QWidget* window = parent ? parent->window() : nullptr;
    // Decided here and not again, so resizing the window later does not change the form. Without a
    // parent there is no window to measure and the fixed-width form is used.
    _fullScreen = window && window->width() < kNarrowWindowWidth;
    // Read before `key` is moved into the notifier below; after the move it no longer tells
    // whether a key was given.
    const bool editing = key.has_value();
    setWindowTitle(editing ? t.editSshKey() : t.addSshKey());
    setAccessibleName(windowTitle());
    _notifier = new KeyDialogNotifier(KeyDialogNotifier::Dependencies{.reporter = registry.read(sentryReporterProvider),
                                                                      .vault = registry.read(vaultItemOpenerProvider),
                                                                      .keys = registry.read(keysProvider)},
                                      std::move(key), this);

    auto* outer = new QVBoxLayout(this);
    QLabel* title = titleLabel(windowTitle(), this);
    if (_fullScreen) {
        title->setAlignment(Qt::AlignCenter);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QWidget(this);
        bar->setObjectName(QStringLiteral("key-dialog-title-bar"));
        auto* barRow = new QHBoxLayout(bar);
        barRow->setContentsMargins(12, 12, 12, 12);
        barRow->addWidget(title);
        outer->addWidget(bar);
    } else {
        outer->addWidget(title);
    }

    // The fields scroll when they do not fit.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("key-dialog-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("key-dialog-fields"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(_fullScreen ? 16 : 0, 0, _fullScreen ? 16 : 0, 0);
    column->setSpacing(12);

    _nameField = labelledEdit(t.name(), t.mySshKey(), QStringLiteral("key-name"), content);
    _name = _nameField->edit();
    column->addWidget(_nameField);
    // The last numbers are the smallest and largest height in lines: 4 to 6 normally, 6 to 10 when
    // the form fills the window. Text beyond the largest height scrolls inside the field.
    column->addWidget(_multiLineField(t.privateKey(), t.pastePrivateKeyHere(), QStringLiteral("key-private"),
                                      _fullScreen ? 6 : 4, _fullScreen ? 10 : 6, &_privateKey, &_pastePrivate,
                                      &_privateKeyError));
    column->addWidget(_multiLineField(t.publicKeyOptional(), t.pastePublicKeyHere(), QStringLiteral("key-public"), 2,
                                      _fullScreen ? 3 : 2, &_publicKey, &_pastePublic, &_publicKeyError));
    auto* passphraseField = new LabelledField(QStringLiteral("key-passphrase-field"), true, false, content);
    passphraseField->setTexts(t.passphraseOptional(), t.keyPassphrase());
    _passphrase = passphraseField->edit();
    _passphrase->setObjectName(QStringLiteral("key-passphrase"));
    column->addWidget(passphraseField);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Full screen: Cancel (red outline, red text) and Save share the row; otherwise both at the right.
    auto* buttons = new QHBoxLayout();
    _cancel = new QPushButton(t.cancel(), this);
    _save = new QPushButton(this);
    if (_fullScreen) {
        buttons->setContentsMargins(16, 8, 16, 16);
        _cancel->setProperty("variant", "outlined");
        setTone(_cancel, Tone::Danger);
        buttons->addWidget(_cancel, 1);
        buttons->addWidget(_save, 1);
    } else {
        _cancel->setProperty("variant", "text");
        buttons->addStretch(1);
        buttons->addWidget(_cancel);
        buttons->addWidget(_save);
    }
    outer->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    _cancel->setObjectName(QStringLiteral("key-cancel"));
    _cancel->setAccessibleName(t.cancel());
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a line edit
    // would then click one of them. Here Save and Cancel react only when used directly, and the
    // single-line fields save through their own `submitted` signal.
    _cancel->setAutoDefault(false);
    _save->setObjectName(QStringLiteral("key-save"));
    _save->setAutoDefault(false);

    if (_fullScreen && window) {
        setFixedSize(window->size());
    } else {
        // As tall as the fields ask, within the window; the fields scroll beyond that.
        setFixedWidth(460);
        // Keeps 160 pixels of the window's height for what lies outside the scroll area. With
        // fields that ask for 420 pixels, a window 900 tall leaves 740 and they show in full; one
        // 500 tall leaves 340 and they scroll. The lower limit of 120 takes over for very low
        // windows: 250 tall leaves only 90.
        const int room = window ? window->height() - 160 : 640;
        scroll->setMinimumHeight(qMax(120, qMin(content->sizeHint().height(), room)));
        resize(460, sizeHint().height());
    }

    // `save` keeps a reference to the registry's reporter, so the registry has to outlive the
    // dialog. The one lambda serves the Save button and the submit signals of the name and
    // passphrase fields.
    SentryReporter& reporter = registry.read(sentryReporterProvider);
    const auto save = [this, &reporter] {
        runDetached(reporter, QStringLiteral("keys"), QStringLiteral("keys.save"), _notifier->save());
    };
    connect(_name, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setName(v); });
    connect(_nameField, &LabelledField::submitted, this, save);
    connect(_privateKey, &QPlainTextEdit::textChanged, this,
            [this] { _notifier->setPrivateKey(_privateKey->toPlainText()); });
    connect(_publicKey, &QPlainTextEdit::textChanged, this,
            [this] { _notifier->setPublicKey(_publicKey->toPlainText()); });
    connect(_passphrase, &QLineEdit::textChanged, this, [this](const QString& v) { _notifier->setPassphrase(v); });
    connect(passphraseField, &LabelledField::submitted, this, save);
    // The clipboard text goes to the notifier and not into the edit. The edit changes only when
    // `_show()` finds that the state differs from its text.
    connect(_pastePrivate, &QPushButton::clicked, this,
            [this] { _notifier->pastePrivateKey(QGuiApplication::clipboard()->text()); });
    connect(_pastePublic, &QPushButton::clicked, this,
            [this] { _notifier->pastePublicKey(QGuiApplication::clipboard()->text()); });
    connect(_save, &QPushButton::clicked, this, save);
    connect(_notifier, &KeyDialogNotifier::closeRequested, this, &QDialog::accept);
    connect(_notifier, &KeyDialogNotifier::snack, this, [this](const QString& text) { showSnack(this, text); });
    _notifier->watch(this, [this](const KeyDialogState&) { _show(); });
    // Fills the widgets from the starting state. It comes after all widgets exist, since `_show()`
    // touches nearly every one of them.
    _show();
}

// Builds a caption row with a paste button, the edit and its error line, and hands the three
// widgets back through the pointer parameters, which must not be null. The object names derive
// from `name`: "key-private" gives "key-private-field", "key-private-paste" and
// "key-private-error". It reads `_fullScreen`, so the constructor sets that first.
QWidget* KeyDialog::_multiLineField(const QString& captionText, const QString& hint, const QString& name, int minLines,
                                    int maxLines, QPlainTextEdit** edit, QPushButton** paste, QLabel** error)
{
    const AppLocalizations& t = AppLocalizations::of(parentWidget() ? static_cast<QObject*>(parentWidget()) : this);
    auto* box = new QWidget(this);
    box->setObjectName(name + QStringLiteral("-field"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* labelRow = new QHBoxLayout();
    QLabel* label = caption(captionText, box);
    labelRow->addWidget(label, 1);
    *paste = new QPushButton(_fullScreen ? QStringLiteral("Paste") : t.pasteFromClipboard(), box);
    (*paste)->setObjectName(name + QStringLiteral("-paste"));
    (*paste)->setProperty("variant", "text");
    (*paste)->setAutoDefault(false);
    (*paste)->setAccessibleName(t.pasteFromClipboard() + QStringLiteral(": ") + captionText);
    labelRow->addWidget(*paste);
    column->addLayout(labelRow);
    *edit = new QPlainTextEdit(box);
    (*edit)->setObjectName(name);
    (*edit)->setPlaceholderText(hint);
    (*edit)->setAccessibleName(captionText);
    (*edit)->setTabChangesFocus(true);
    (*edit)->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    (*edit)->setWordWrapMode(QTextOption::WrapAnywhere);
    // The dialog's style sheet asks for the same face and size but takes effect only on show.
    // Setting the font on the edit as well lets `linesHeight` below measure the right one.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(12);
    (*edit)->setFont(fixed);
    (*edit)->setMinimumHeight(linesHeight(*edit, minLines));
    (*edit)->setMaximumHeight(linesHeight(*edit, maxLines));
    label->setBuddy(*edit);
    column->addWidget(*edit);
    *error = errorLabel(box);
    (*error)->setObjectName(name + QStringLiteral("-error"));
    column->addWidget(*error);
    return box;
}

QLabel* KeyDialog::nameError() const
{
    return _nameField->errorLine();
}

// Copies the whole state into the widgets and can run at any time, since a field that already
// matches is not written. That matters while typing: the edit's own change comes back here, and
// `setText` would throw the cursor to the end of the line.
void KeyDialog::_show()
{
    const KeyDialogState& s = _notifier->state();
    const AppLocalizations& t = AppLocalizations::of(this);
    if (_name->text() != s.name) {
        const QSignalBlocker block(_name);
        _name->setText(s.name);
    }
    setPlainText(_privateKey, s.privateKey);
    setPlainText(_publicKey, s.publicKey);
    if (_passphrase->text() != s.passphrase) {
        const QSignalBlocker block(_passphrase);
        _passphrase->setText(s.passphrase);
    }
    _nameField->setError(s.nameError);
    showError(_privateKeyError, s.privateKeyError);
    // Ties the error to the field for screen readers; without an error the empty string clears the
    // previous one.
    _privateKey->setAccessibleDescription(s.privateKeyError.value_or(QString()));
    showError(_publicKeyError, s.publicKeyError);
    _publicKey->setAccessibleDescription(s.publicKeyError.value_or(QString()));
    setButtonText(_save, s.saving ? t.saving() : t.save());
    // Disabled while a save is running, so a second click cannot start another.
    _save->setEnabled(!s.saving);
}

// Returns at once; the dialog lives on in the detached coroutine, which deletes it after it
// closes.
void showKeyDialog(ProviderRegistry& registry, std::optional<SshKey> key, QWidget* parent)
{
    auto* dialog = new KeyDialog(registry, std::move(key), parent);
    runDetached(registry.read(sentryReporterProvider), QStringLiteral("keys"), QStringLiteral("keys.dialog"),
                [dialog]() -> QCoro::Task<> {
                    // The parent may destroy the dialog while the coroutine waits. The guarded
                    // pointer is then null and the second deletion is skipped.
                    const QPointer<KeyDialog> d(dialog);
                    co_await runDialog(dialog);
                    if (d)
                        d->deleteLater();
                });
}

} // namespace korvane
