/*
 * Shows the state of a VaultGateFlow as a form for creating or unlocking the vault, and passes the
 * user's input back to it. Buttons, check boxes and Enter call the flow; its changed signal leads
 * to _update(), which rewrites the state-dependent widgets from the flow's state. _build() runs
 * once and must come first, because _retranslate() and _update() use the widgets it makes. Widgets
 * that belong to one mode stay null in the other, so they are tested before use. Asynchronous work
 * is started with runDetached, and a reset first waits for a typed confirmation.
 */
#include "screens/vault/VaultGateScreen.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/AnswerRelay.h"
#include "widgets/common/AuthForm.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/IconKit.h"
#include "widgets/common/SnackBar.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

namespace korvane {

namespace {

namespace Icon {
// Each icon is a single UTF-16 unit, which is why one QChar is enough to draw it.
inline constexpr char16_t key = MaterialIcon::key;
inline constexpr char16_t lock = MaterialIcon::lock;
inline constexpr char16_t terminal = MaterialIcon::terminal;
inline constexpr char16_t shield = MaterialIcon::shield;
inline constexpr char16_t laptop = MaterialIcon::laptop;
inline constexpr char16_t grid = MaterialIcon::apps;
inline constexpr char16_t desktop = MaterialIcon::desktopWindows;
inline constexpr char16_t phone = MaterialIcon::phoneAndroid;
inline constexpr char16_t info = MaterialIcon::info;
} // namespace Icon

// The illustration of the introduction: a shield tile in the middle and four device tiles around it, each
// joined to the shield by a thin curve. Painted in the colours of the window's theme.
class VaultDiagram : public QWidget {
public:
    // The width may grow, while the fixed policy keeps the height at the minimum of 170. That is
    // enough for the tiles: with the centre at y = 84, the outer ones reach 52 + 20 = 72 up and
    // down, from 12 to 156.
    explicit VaultDiagram(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("vault-diagram"));
        setMinimumSize(220, 170);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Read at each paint, so a changed theme needs no more than a repaint.
        const AppTheme theme = ThemeScope::themeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = rect().center();
        // Keeps the outer tiles inside a narrow widget and stops them drifting apart in a wide
        // one. At width 220 the offset is 110 - 30 = 80; from width 240 on it stays at 90.
        const qreal dx = std::min<qreal>(width() / 2.0 - 30, 90);
        const qreal dy = 52;
        const QList<std::pair<QPointF, char16_t>> chips = {
            {centre + QPointF(-dx, -dy), Icon::laptop},
            {centre + QPointF(dx, -dy), Icon::grid},
            {centre + QPointF(-dx, dy), Icon::desktop},
            {centre + QPointF(dx, dy), Icon::phone},
        };
        QPen line(theme.colors.accent);
        line.setWidthF(1.2);
        p.setPen(line);
        // The curves run from centre to centre and are drawn before the tiles, whose filled boxes
        // then cover the ends. The painter has no brush yet at this point, so the paths are
        // stroked and not filled.
        for (const auto& [at, icon] : chips) {
            QPainterPath curve(centre);
            // Both control points lie at the corner straight above or below the centre, level with
            // the tile, so the curve leaves the shield vertically and reaches the tile
            // horizontally. From (109, 84) to a tile at (29, 32) the corner is (109, 32).
            curve.cubicTo(QPointF(centre.x(), at.y()), QPointF(centre.x(), at.y()), at);
            p.drawPath(curve);
        }
        // The point is the middle of the tile, not its corner. The glyph takes 55 % of the side:
        // 22 pixels in a tile of 40, 33 in one of 60. The pen is set twice because it colours
        // first the border and then the glyph.
        auto tile = [&](QPointF at, char16_t icon, qreal size, bool accent) {
            const QRectF box(at.x() - size / 2, at.y() - size / 2, size, size);
            p.setPen(QPen(theme.colors.border, 1));
            p.setBrush(accent ? theme.colors.accent : theme.colors.surface);
            p.drawRoundedRect(box, 10, 10);
            p.setFont(iconFont(int(size * 0.55)));
            p.setPen(accent ? theme.colors.onPrimary : theme.colors.text);
            p.drawText(box, Qt::AlignCenter, QString(QChar(icon)));
        };
        for (const auto& [at, icon] : chips)
            tile(at, icon, 40, false);
        tile(centre, Icon::shield, 60, true);
    }
};

// The introduction of create mode: a heading, a text and three rows of icon and text beside the illustration
// (the illustration on the left when there are at least 560 pixels, else centred above the text).
class VaultIntro : public QWidget {
public:
    // Creates the labels without text; VaultGateScreen::_retranslate() fills them through the
    // public pointers, at the start and after a change of language. The widgets belong to their Qt
    // parents.
    explicit VaultIntro(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("vault-intro"));
        _box = new QBoxLayout(QBoxLayout::TopToBottom, this);
        _box->setContentsMargins(0, 0, 0, 0);
        _box->setSpacing(16);
        _diagram = new VaultDiagram(this);
        auto* text = new QWidget(this);
        auto* column = new QVBoxLayout(text);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        heading = new QLabel(text);
        heading->setObjectName(QStringLiteral("vault-intro-heading"));
        QFont bold = heading->font();
        heading->setProperty("role", QStringLiteral("heading"));
        description = new QLabel(text);
        description->setWordWrap(true);
        description->setProperty("role", QStringLiteral("muted"));
        column->addWidget(heading);
        column->addWidget(description);
        // The order of the icons fixes the meaning of rows[0] to rows[2], which _retranslate()
        // fills by index. Reordering or shortening this list means changing the texts there as
        // well.
        for (char16_t icon : {Icon::key, Icon::lock, Icon::terminal}) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            row->addWidget(iconLabel(icon, 18, "icon", Qt::AlignTop | Qt::AlignHCenter, text));
            auto* label = new QLabel(text);
            label->setWordWrap(true);
            rows.append(label);
            row->addWidget(label, 1);
            column->addLayout(row);
        }
        // Side by side, the stretch factors share the width 4 to 5. At 560 pixels, less the
        // spacing of 16, that is about 242 for the illustration and 302 for the text, if their
        // minimum widths allow it.
        _box->addWidget(_diagram, 4);
        _box->addWidget(text, 5);
    }

    QLabel* heading = nullptr;
    QLabel* description = nullptr;
    QList<QLabel*> rows;

protected:
    // A width of 559 stacks the two parts and 560 puts them side by side. The direction is set
    // just when it differs, so that ordinary resizing does not invalidate the layout each time.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const auto direction = event->size().width() >= 560 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (_box->direction() != direction)
            _box->setDirection(direction);
    }

private:
    QBoxLayout* _box;
    VaultDiagram* _diagram;
};

// A check box with a line of text and a smaller description under it; the text is the box's accessible name.
QWidget* switchRow(QCheckBox*& box, QLabel*& description, const QString& objectName, QWidget* parent)
{
    // The box and the description are handed back through the reference parameters, but the
    // returned row owns them. The description's object name is derived from the box's:
    // "vault-keep" gives "vault-keep-description".
    auto* row = new QWidget(parent);
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(2);
    box = new QCheckBox(row);
    box->setObjectName(objectName);
    description = new QLabel(row);
    description->setObjectName(objectName + QStringLiteral("-description"));
    description->setProperty("role", QStringLiteral("muted"));
    description->setWordWrap(true);
    // Indents the description from the left edge of the check box above it.
    description->setContentsMargins(26, 0, 0, 0);
    grid->addWidget(box, 0, 0);
    grid->addWidget(description, 1, 0);
    return row;
}

} // namespace

// The flow is a child of the screen and goes with it; _auth and _reporter are references, so the
// objects behind them must outlive the screen. The order of the body matters: widgets first, then
// the connection to the flow, then the first texts and state through _retranslate().
// loadSettings() starts last, so that a state change it causes finds everything in place.
VaultGateScreen::VaultGateScreen(ProviderRegistry& registry, VaultGateMode mode, QWidget* parent)
    : QWidget(parent)
    , _auth(registry.read(authProvider))
    , _reporter(registry.read(sentryReporterProvider))
    , _flow(new VaultGateFlow(vaultGateFlowDependencies(registry), mode, this))
{
    setObjectName(mode == VaultGateMode::create ? QStringLiteral("vault-create") : QStringLiteral("vault-unlock"));
    _build();
    // The scope is looked up once, from the parents the screen has now. Without one the texts are
    // still set below, but no later change of language reaches them.
    if (auto* scope = LocalizationScope::nearest(this))
        connect(scope, &LocalizationScope::localeChanged, this, &VaultGateScreen::_retranslate);
    connect(_flow, &StateHolderBase::changed, this, &VaultGateScreen::_update);
    _retranslate();
    // Giving the focus to the screen as a whole puts the cursor in the password field.
    setFocusProxy(_password->edit());
    runDetached(_reporter, QStringLiteral("vault"), QStringLiteral("vault.loadSettings"), _flow->loadSettings());
}

VaultGateScreen::~VaultGateScreen() = default;

// Create mode alone gets _intro, _confirm, _warning and _warningText; unlock mode alone gets
// _forgot. Most texts are left empty here, because _retranslate() and _update() supply them.
void VaultGateScreen::_build()
{
    const bool create = _flow->mode() == VaultGateMode::create;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new AuthFrame(create ? 720 : 440, this);
    outer->addWidget(_frame);
    QFrame* card = _frame->card();
    QVBoxLayout* column = _frame->content();

    _title = new QLabel(card);
    _title->setObjectName(QStringLiteral("vault-title"));
    _title->setProperty("role", QStringLiteral("title"));
    _subtitle = makeMessageLabel(QStringLiteral("vault-subtitle"), QStringLiteral("subtitle"), card);
    _subtitle->setAlignment(Qt::AlignLeft);
    column->addWidget(_title);
    column->addWidget(_subtitle);
    if (create) {
        _intro = new VaultIntro(card);
        column->addWidget(_intro);
    }
    _message = makeMessageLabel(QStringLiteral("vault-error"), QStringLiteral("error"), card);
    column->addWidget(_message);
    _password = new LabelledField(QStringLiteral("vault-password"), true, true, card);
    column->addWidget(_password);
    if (create) {
        _confirm = new LabelledField(QStringLiteral("vault-confirm"), true, false, card);
        column->addWidget(_confirm);
    }
    column->addWidget(switchRow(_rememberBox, _rememberText, QStringLiteral("vault-remember"), card));
    _storageNotice = makeMessageLabel(QStringLiteral("vault-storage-notice"), QStringLiteral("error"), card);
    _storageNotice->setAlignment(Qt::AlignLeft);
    column->addWidget(_storageNotice);
    _keepRow = switchRow(_keepBox, _keepText, QStringLiteral("vault-keep"), card);
    // Hidden while "remember" is off, yet keeping its place: ticking "remember" moves nothing below it.
    QSizePolicy keepPolicy = _keepRow->sizePolicy();
    keepPolicy.setRetainSizeWhenHidden(true);
    _keepRow->setSizePolicy(keepPolicy);
    column->addWidget(_keepRow);
    if (create) {
        _warning = new QFrame(card);
        _warning->setObjectName(QStringLiteral("vault-warning"));
        _warning->setProperty("role", QStringLiteral("dangerBox"));
        auto* row = new QHBoxLayout(_warning);
        row->setContentsMargins(12, 10, 12, 10);
        auto* icon = iconLabel(Icon::info, 18, "errorIcon", Qt::AlignTop | Qt::AlignHCenter, _warning);
        _warningText = new QLabel(_warning);
        _warningText->setWordWrap(true);
        _warningText->setProperty("role", QStringLiteral("error"));
        row->addWidget(icon);
        row->addWidget(_warningText, 1);
        column->addWidget(_warning);
    }
    _submitButton = makeWideButton(QStringLiteral("vault-submit"), QString(), card);
    // The bar is a child of the button and in no layout, so _update() has to place it. A range of
    // 0 to 0 is Qt's way to show activity without a known end.
    _busy = new QProgressBar(_submitButton);
    _busy->setObjectName(QStringLiteral("vault-busy"));
    _busy->setRange(0, 0);
    _busy->setTextVisible(false);
    _busy->setFixedSize(64, 6);
    _busy->hide();
    column->addWidget(_submitButton);
    if (!create) {
        _forgot = makeLinkButton(QStringLiteral("vault-forgot"), card);
        column->addWidget(_forgot, 0, Qt::AlignHCenter);
    }
    _logout = makeLinkButton(QStringLiteral("vault-logout"), card);
    column->addWidget(_logout, 0, Qt::AlignHCenter);
    // Tab goes from the password to the next field; the eye comes after the form's links.
    _password->placeEyeAfter(_logout);

    // One eye serves both fields: it flips the flag, and _update() applies it to the password and,
    // in create mode, to the confirmation.
    connect(_password->eye(), &QToolButton::clicked, this, [this] {
        _showPassword = !_showPassword;
        _update();
    });
    // A tick goes to the flow, which holds the value; the box is then written back from the flow's
    // state in _update(). The signal blockers there keep this from going round in a circle.
    connect(_rememberBox, &QCheckBox::toggled, _flow, &VaultGateFlow::setRemember);
    connect(_keepBox, &QCheckBox::toggled, _flow, &VaultGateFlow::setKeep);
    connect(_submitButton, &QPushButton::clicked, this, &VaultGateScreen::_submit);
    // Enter in either field submits, as the button does.
    for (LabelledField* field : {_password, _confirm}) {
        if (field)
            connect(field, &LabelledField::submitted, this, &VaultGateScreen::_submit);
    }
    if (_forgot) {
        connect(_forgot, &QPushButton::clicked, this, [this] {
            runDetached(_reporter, QStringLiteral("vault"), QStringLiteral("vault.reset"), _confirmResetVault());
        });
    }
    connect(_logout, &QPushButton::clicked, this,
            [this] { runDetached(_reporter, QStringLiteral("auth"), QStringLiteral("vault.logout"), _auth.logout()); });
}

// Sets the texts that depend on language and mode. Those that also depend on the state, such as
// the submit label, the "keep" description and the eye's tooltip, are left to the closing call of
// _update(), which therefore has to stay.
void VaultGateScreen::_retranslate()
{
    const AppLocalizations& l = AppLocalizations::of(this);
    const bool create = _flow->mode() == VaultGateMode::create;
    _title->setText(create ? l.createMasterPassword() : l.unlockVault());
    _subtitle->setText(create ? l.createVaultSubtitle() : l.unlockVaultSubtitle());
    // The member is a plain QWidget pointer because VaultIntro is local to this source file. The
    // cast holds as long as _build() assigns nothing else to it; in unlock mode the pointer is
    // null and the block is skipped.
    if (auto* intro = static_cast<VaultIntro*>(_intro)) {
        intro->heading->setText(l.yourDataStaysEncrypted());
        intro->description->setText(l.vaultEncryptedDescription());
        intro->rows[0]->setText(l.hostOwnEncryptionKey());
        intro->rows[1]->setText(l.vaultPrivateKeyEncrypted());
        intro->rows[2]->setText(l.unlockOnceConnectNormally());
    }
    _password->setTexts(l.masterPassword(), QString());
    if (_confirm)
        _confirm->setTexts(l.confirmMasterPassword(), QString());
    _rememberBox->setText(l.rememberVaultThisDevice());
    _rememberText->setText(l.rememberVaultDescription());
    _storageNotice->setText(l.vaultSecureStorageUnavailable());
    _keepBox->setText(l.keepVaultAfterLogout());
    if (_warningText)
        _warningText->setText(l.vaultWarning());
    _logout->setText(l.logout());
    _update();
}

// Computed from the flow's state at each call, with nothing cached, so the message follows a
// change of language. The switch has no default, which lets the compiler warn when a new Problem
// is not handled; the last return covers a value outside the enumeration.
QString VaultGateScreen::error() const
{
    const AppLocalizations& l = AppLocalizations::of(this);
    using Problem = VaultGateState::Problem;
    switch (_flow->state().problem) {
    case Problem::none:
        return {};
    case Problem::passwordTooShort:
        return l.masterPasswordMinLength();
    case Problem::passwordsDiffer:
        return l.masterPasswordsDoNotMatch();
    case Problem::metadataMissing:
        return l.vaultMetadataMissing();
    case Problem::storageUnavailable:
        return l.vaultSecureStorageUnavailable();
    case Problem::incorrectPassword:
        return l.incorrectMasterPassword();
    case Problem::dataInvalid:
        return l.vaultDataInvalid();
    // The one case whose text comes with the state instead of from the localizations.
    case Problem::failed:
        return _flow->state().failure;
    }
    return {};
}

// Can be called at any time and repeatedly, since it sets widgets from the present state. The
// exceptions are the steps near the end, which react to a change: they compare the state with
// _wasSubmitting and _wasLoaded from the previous call.
void VaultGateScreen::_update()
{
    const AppLocalizations& l = AppLocalizations::of(this);
    const VaultGateState& state = _flow->state();
    const QString message = error();
    _message->setText(message);
    _message->setVisible(!message.isEmpty());
    _password->setShown(_showPassword);
    if (_confirm)
        _confirm->setShown(_showPassword);
    _password->eye()->setToolTip(_showPassword ? l.hidePassword() : l.showPassword());
    _password->eye()->setAccessibleName(_password->eye()->toolTip());

    // setChecked() emits toggled when the value changes, which would send the flow's own value
    // back to it as if the user had chosen it. The blockers last until the end of the function.
    const QSignalBlocker rememberQuiet(_rememberBox);
    const QSignalBlocker keepQuiet(_keepBox);
    _rememberBox->setChecked(state.remember);
    // Without secure storage the box is locked, and the notice below it becomes visible to give
    // the reason.
    _rememberBox->setEnabled(!state.submitting && state.secureStorageAvailable);
    _storageNotice->setVisible(!state.secureStorageAvailable);
    _keepRow->setVisible(state.remember);
    // Biometrics are named only where this computer can check them.
    _keepText->setText(state.biometrics ? l.keepVaultAfterLogoutDescription()
                                        : l.keepVaultAfterLogoutUnlockDescription());
    _keepBox->setChecked(state.keep);
    _keepBox->setEnabled(!state.submitting);

    const QString label = _flow->mode() == VaultGateMode::create ? l.createVault() : l.unlock();
    // The visible label gives way to the bar during a submission; the accessible name keeps
    // telling what the button is.
    _submitButton->setAccessibleName(label);
    _submitButton->setText(state.submitting ? QString() : label);
    _submitButton->setEnabled(!state.submitting);
    _busy->setVisible(state.submitting);
    // Centres the bar from the button's present size: in a button of 300 by 40 it goes to x = (300
    // - 64) / 2 = 118 and y = (40 - 6) / 2 = 17.
    _busy->move((_submitButton->width() - _busy->width()) / 2, (_submitButton->height() - _busy->height()) / 2);
    if (_forgot) {
        _forgot->setText(state.resetting ? l.resettingVault() : l.forgotMasterPassword());
        _forgot->setEnabled(!state.resetting);
    }
    // Acts once, when a submission has just ended with a problem. A later call with the same
    // problem still in the state, such as after a click on the eye, finds _wasSubmitting false and
    // leaves the focus alone.
    if (_wasSubmitting && !state.submitting && state.problem != VaultGateState::Problem::none)
        _password->edit()->setFocus(Qt::OtherFocusReason); // the disabled button let the focus go
    // On the window, not the gate: the home screen that replaces the gate shows it.
    if (_wasSubmitting && !state.submitting && state.keyNotRemembered)
        showSnack(this, l.vaultKeyNotRemembered(), 8000);
    // Has to follow both tests above, which need the value from the previous call.
    _wasSubmitting = state.submitting;
    // Emitted at most once for each screen. The flag is set before the signal, so a slot that
    // causes another _update() does not trigger it again. The slots see widgets that are already
    // up to date, but the signals of the two check boxes are still blocked while they run.
    if (state.settingsLoaded && !_wasLoaded) {
        _wasLoaded = true;
        emit settingsLoaded();
    }
}

// Enter in a field arrives here even when the button is disabled, so the button's state, set by
// _update(), is what stops a second submission. In unlock mode there is no confirmation field and
// the flow receives an empty string for it.
void VaultGateScreen::_submit()
{
    if (!_submitButton->isEnabled())
        return; // a submission runs
    runDetached(_reporter, QStringLiteral("vault"), QStringLiteral("vault.submit"),
                _flow->submit(_password->edit()->text(), _confirm ? _confirm->edit()->text() : QString()));
}

// Adds a title, an instruction and a text field to a ConfirmDialog, then suspends until the relay
// has an answer. The screen can be destroyed during that wait, so self is tested before a member
// is used again.
QCoro::Task<> VaultGateScreen::_confirmResetVault()
{
    const QPointer<VaultGateScreen> self(this);
    const AppLocalizations& l = AppLocalizations::of(this);

    // Lives in the coroutine's frame and so survives the suspension. It is also the context object
    // of the connections below, which end with it and leave no call to a dangling pointer.
    auto relay = std::make_unique<AnswerRelay>();
    auto* dialog = new ConfirmDialog(window(), l.resetVaultWarning(), l.resetAccountVault(), true, l.cancel());
    dialog->setObjectName(QStringLiteral("vault-reset-dialog"));
    QDialog* card = dialog->card();
    // Relies on the card having a vertical box layout; the cast does not check it.
    auto* column = static_cast<QVBoxLayout*>(card->layout());
    auto* title = new QLabel(l.resetEncryptedVault(), card);
    title->setObjectName(QStringLiteral("vault-reset-title"));
    title->setProperty("role", QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    // Moves the dialog's own first item to position 1, which is why the instruction and the field
    // go in at 2 and 3, directly after it.
    column->insertWidget(0, title);
    auto* instruction = new QLabel(l.typeResetToConfirm(), card);
    instruction->setObjectName(QStringLiteral("vault-reset-instruction"));
    auto* field = new QLineEdit(card);
    field->setObjectName(QStringLiteral("vault-reset-field"));
    // The word to type, which is the same in every language: the placeholder shows exactly what unlocks the button.
    const QString word = l.resetConfirmWord();
    field->setPlaceholderText(word);
    field->setAccessibleName(l.typeResetToConfirm());
    column->insertWidget(2, instruction);
    column->insertWidget(3, field);
    card->setAccessibleName(l.resetEncryptedVault());
    QPushButton* confirm = dialog->confirmButton();
    QPushButton* cancel = dialog->cancelButton();
    // The field starts empty and textChanged is not emitted for that, so the starting state is set
    // by hand.
    confirm->setEnabled(false);
    // Spaces around the word are ignored but case is not: with RESET as the word, " RESET "
    // enables the button and "reset" does not. Deleting a letter disables it again. The word is
    // captured by value, independent of the coroutine's own variables.
    QObject::connect(field, &QLineEdit::textChanged, confirm, [confirm, cancel, word](const QString& text) {
        const bool typed = text.trimmed() == word;
        confirm->setEnabled(typed);
        // Enter in the field presses the red button once it is allowed, else "Cancel".
        confirm->setDefault(typed);
        cancel->setDefault(!typed);
    });
    // If the card is already on screen, a new child is not visible at once; showing it here lets
    // the field take the focus on the next step.
    for (QWidget* added : std::initializer_list<QWidget*>{title, instruction, field})
        added->show();
    field->setFocus(Qt::OtherFocusReason);
    QObject::connect(dialog, &ConfirmDialog::answered, relay.get(), &AnswerRelay::deliver);
    // A dialog that is destroyed unanswered, for example along with its window, counts as a
    // refusal; without this the coroutine could wait forever.
    QObject::connect(dialog, &QObject::destroyed, relay.get(), [r = relay.get()] { r->deliver(false); });
    const bool confirmed = co_await relay->answer();
    // The order matters: _flow belongs to the screen and must not be read once self is null.
    if (!confirmed || !self)
        co_return;

    co_await _flow->resetVault();
}

} // namespace korvane
