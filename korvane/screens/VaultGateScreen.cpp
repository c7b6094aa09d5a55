/*
 * Opens the user's encrypted vault with a master password, or makes a new vault in create mode;
 * one widget serves both, and the mode fixes which parts exist. Clicks start coroutines that set a
 * busy flag, await the crypto, storage, account and API services and leave the outcome in the
 * members _update paints from. An opened key pair goes to VaultNotifier, and the secure store then
 * keeps or drops the key as the remember box says. The screen may be destroyed while a coroutine
 * waits, so the coroutines carry a QPointer to it and stop updating the view once that is null.
 */
#include "screens/VaultGateScreen.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "models/User.h"
#include "models/VaultKeyPair.h"
#include "providers/AuthNotifier.h"
#include "providers/VaultNotifier.h"
#include "screens/AuthForm.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/AnswerRelay.h"
#include "widgets/common/ConfirmDialog.h"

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

#include <stdexcept>

namespace korvane {

namespace {

// A failure of the gate's own: its text is what the user reads.
class GateError : public std::runtime_error {
public:
    // Keeps the text as UTF-8 for what(). Being an ordinary exception, a failed check takes the
    // same catch, report and message path as a failed request.
    explicit GateError(const QString& text)
        : std::runtime_error(text.toStdString())
    {}
};

namespace Icon {
// These code points lie in Unicode's private use area, so they mean something only in the icon
// font; draw them with iconFont.
inline constexpr char16_t key = 0xE73C;
inline constexpr char16_t lock = 0xE897;
inline constexpr char16_t terminal = 0xEB8E;
inline constexpr char16_t shield = 0xE9E0;
inline constexpr char16_t laptop = 0xE31E;
inline constexpr char16_t grid = 0xE5C3;
inline constexpr char16_t desktop = 0xE30C;
inline constexpr char16_t phone = 0xE324;
inline constexpr char16_t info = 0xE88E;
} // namespace Icon

// The illustration of the introduction: a shield tile in the middle and four device tiles around it, each
// joined to the shield by a thin curve. Painted in the colours of the window's theme.
class VaultDiagram : public QWidget {
public:
    explicit VaultDiagram(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("vault-diagram"));
        // Leaves room for the outer tiles: at 220 by 170 their centres are 80 and 52 pixels from
        // the middle, and half a 40 pixel tile adds 20, about 100 of 110 sideways and 72 of 85
        // down.
        setMinimumSize(220, 170);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppTheme theme = ThemeScope::themeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = rect().center();
        // The side tiles move inwards on a narrow widget: a width of 220 gives 110 - 30 = 80, and
        // from 240 on the distance stays at 90.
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
        // The curves come first so that the tiles painted later cover their ends. It also has to
        // happen before tile() sets a brush, which would fill the curves.
        for (const auto& [at, icon] : chips) {
            QPainterPath curve(centre);
            // Both control points sit straight above or below the centre at the tile's height, so
            // the curve leaves the shield vertically and reaches the tile horizontally.
            curve.cubicTo(QPointF(centre.x(), at.y()), QPointF(centre.x(), at.y()), at);
            p.drawPath(curve);
        }
        // Paints one rounded square centred on a point, with its symbol at 55 percent of the side:
        // 22 for a 40 pixel tile, 33 for the 60 pixel shield.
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

QLabel* iconLabel(char16_t icon, int size, QWidget* parent)
{
    auto* label = new QLabel(QString(QChar(icon)), parent);
    label->setProperty("role", QStringLiteral("icon"));
    label->setFont(iconFont(size));
    // Top alignment keeps the symbol beside the first line when the text next to it wraps.
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return label;
}

// The introduction of create mode: a heading, a text and three rows of icon and text beside the illustration
// (the illustration on the left when there are at least 560 pixels, else centred above the text).
class VaultIntro : public QWidget {
public:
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
        // The order matters: _retranslate fills rows[0], rows[1] and rows[2] by position, so a
        // text belongs to the symbol in the same place here.
        for (char16_t icon : {Icon::key, Icon::lock, Icon::terminal}) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            row->addWidget(iconLabel(icon, 18, text));
            auto* label = new QLabel(text);
            label->setWordWrap(true);
            rows.append(label);
            row->addWidget(label, 1);
            column->addLayout(row);
        }
        // Stretches of 4 and 5 share the free space: side by side at 560 pixels, 544 remain after
        // the spacing, about 242 for the picture and 302 for the text.
        _box->addWidget(_diagram, 4);
        _box->addWidget(text, 5);
    }

    QLabel* heading = nullptr;
    QLabel* description = nullptr;
    QList<QLabel*> rows;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const auto direction = event->size().width() >= 560 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // Sets the direction only when it changes, so an ordinary resize on the same side of the
        // threshold does not invalidate the layout again.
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
    auto* row = new QWidget(parent);
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(2);
    // The box and its description go back to the caller through the reference parameters. Both are
    // still without text here; _retranslate supplies it.
    box = new QCheckBox(row);
    box->setObjectName(objectName);
    description = new QLabel(row);
    description->setProperty("role", QStringLiteral("muted"));
    description->setWordWrap(true);
    description->setContentsMargins(26, 0, 0, 0);
    grid->addWidget(box, 0, 0);
    grid->addWidget(description, 1, 0);
    return row;
}

QString base64Of(const QByteArray& bytes)
{
    // Base64 is pure ASCII, so the Latin-1 conversion loses nothing. The text is a third longer
    // than the bytes, rounded up to a multiple of four: 32 bytes become 44 characters.
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

// Turns a technical failure text into what the user reads, by looking for known words in it. It is
// handed both replacement texts and uses no widget, so it can be called without a screen. A text
// that matches nothing comes back as it is, apart from the marker removed below.
QString VaultGateScreen::friendlyError(const QString& failureText, VaultGateMode mode, const QString& incorrectText,
                                       const QString& invalidText)
{
    QString text = failureText;
    const qsizetype at = text.indexOf(QStringLiteral("Exception: "));
    // The marker is 11 characters long with its blank, and only its first occurrence goes:
    // "Exception: No connection" becomes "No connection".
    if (at >= 0)
        text.remove(at, 11);
    // The lower-case copy serves the matching only; the returned text keeps its own capitals.
    const QString lower = text.toLower();
    // While unlocking, a decryption failure is put down to a mistyped password. This test runs
    // before the format test, so "cipher format" gives the incorrect-password text here but the
    // invalid-data text in create mode.
    if (mode == VaultGateMode::unlock) {
        for (const char* word : {"sodium", "operation has failed", "cipher", "private key does not match"}) {
            if (lower.contains(QLatin1String(word)))
                return incorrectText;
        }
    }
    if (lower.contains(QStringLiteral("format")) || lower.contains(QStringLiteral("invalid length")))
        return invalidText;
    return text;
}

VaultGateScreen::VaultGateScreen(ProviderRegistry& registry, VaultGateMode mode, QWidget* parent)
    : QWidget(parent)
    , _mode(mode)
    , _storage(registry.read(storageServiceProvider))
    , _crypto(registry.read(sodiumCryptoServiceProvider))
    , _api(registry.read(apiServiceProvider))
    , _vault(registry.read(vaultProvider))
    , _auth(registry.read(authProvider))
    , _reporter(registry.read(sentryReporterProvider))
{
    setObjectName(mode == VaultGateMode::create ? QStringLiteral("vault-create") : QStringLiteral("vault-unlock"));
    _build();
    if (auto* scope = LocalizationScope::nearest(this))
        connect(scope, &LocalizationScope::localeChanged, this, &VaultGateScreen::_retranslate);
    _retranslate();
    setFocusProxy(_password->edit());
    // Comes last because the coroutine ends in _update, which needs the widgets from _build.
    runDetached(_reporter, QStringLiteral("vault"), QStringLiteral("vault.loadSettings"), _loadVaultSettings());
}

VaultGateScreen::~VaultGateScreen() = default;

// Builds the column from top to bottom. The introduction, the confirmation field and the warning
// exist only in create mode and the forgot link only in unlock mode; their pointers otherwise stay
// null, which is why the other methods test them before use.
void VaultGateScreen::_build()
{
    const bool create = _mode == VaultGateMode::create;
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
    column->addWidget(_keepRow);
    if (create) {
        _warning = new QFrame(card);
        _warning->setObjectName(QStringLiteral("vault-warning"));
        _warning->setProperty("role", QStringLiteral("dangerBox"));
        auto* row = new QHBoxLayout(_warning);
        row->setContentsMargins(12, 10, 12, 10);
        auto* icon = iconLabel(Icon::info, 18, _warning);
        icon->setProperty("role", QStringLiteral("errorIcon"));
        _warningText = new QLabel(_warning);
        _warningText->setWordWrap(true);
        _warningText->setProperty("role", QStringLiteral("error"));
        row->addWidget(icon);
        row->addWidget(_warningText, 1);
        column->addWidget(_warning);
    }
    _submitButton = makeWideButton(QStringLiteral("vault-submit"), QString(), card);
    // A child of the button that is in no layout, so that it can lie on top of the button; _update
    // positions it by hand.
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

    // One eye serves both password fields: _update applies _showPassword to the confirmation field
    // as well.
    connect(_password->eye(), &QToolButton::clicked, this, [this] {
        _showPassword = !_showPassword;
        _update();
    });
    // Goes through _update because the keep row is visible only while remember is on. The keep box
    // below changes nothing else on the screen, so its handler just stores the value.
    connect(_rememberBox, &QCheckBox::toggled, this, [this](bool on) {
        _remember = on;
        _update();
    });
    connect(_keepBox, &QCheckBox::toggled, this, [this](bool on) { _keep = on; });
    connect(_submitButton, &QPushButton::clicked, this, [this] {
        // A second click must not start a parallel submit. _submit sets the flag before its first
        // wait, so the flag covers the whole run.
        if (_submitting)
            return;
        runDetached(_reporter, QStringLiteral("vault"), QStringLiteral("vault.submit"), _submit());
    });
    if (_forgot) {
        connect(_forgot, &QPushButton::clicked, this, [this] {
            runDetached(_reporter, QStringLiteral("vault"), QStringLiteral("vault.reset"), _confirmResetVault());
        });
    }
    connect(_logout, &QPushButton::clicked, this,
            [this] { runDetached(_reporter, QStringLiteral("auth"), QStringLiteral("vault.logout"), _auth.logout()); });
}

void VaultGateScreen::_retranslate()
{
    const AppLocalizations& l = AppLocalizations::of(this);
    const bool create = _mode == VaultGateMode::create;
    _title->setText(create ? l.createMasterPassword() : l.unlockVault());
    _subtitle->setText(create ? l.createVaultSubtitle() : l.unlockVaultSubtitle());
    // _intro is null in unlock mode, and the cast passes null through, so the block is skipped
    // there.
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
    _keepText->setText(l.keepVaultAfterLogoutDescription());
    if (_warningText)
        _warningText->setText(l.vaultWarning());
    _logout->setText(l.logout());
    // The submit label, the eye's tooltip and the forgot link depend on both language and state,
    // so _update sets them.
    _update();
}

void VaultGateScreen::_update()
{
    const AppLocalizations& l = AppLocalizations::of(this);
    _message->setText(_error.value_or(QString()));
    _message->setVisible(_error.has_value());
    _password->setShown(_showPassword);
    if (_confirm)
        _confirm->setShown(_showPassword);
    _password->eye()->setToolTip(_showPassword ? l.hidePassword() : l.showPassword());
    _password->eye()->setAccessibleName(_password->eye()->toolTip());

    // setChecked emits toggled, whose handlers write _remember and _keep and call _update again.
    // With the signals blocked, data runs one way here, from the members to the boxes.
    const QSignalBlocker rememberQuiet(_rememberBox);
    const QSignalBlocker keepQuiet(_keepBox);
    _rememberBox->setChecked(_remember);
    _rememberBox->setEnabled(!_submitting && _secureStorageAvailable);
    _storageNotice->setVisible(!_secureStorageAvailable);
    // Hiding the row leaves _keep as it was; the value is dropped only when the choice is saved
    // without remember.
    _keepRow->setVisible(_remember);
    _keepBox->setChecked(_keep);
    _keepBox->setEnabled(!_submitting);

    const QString label = _mode == VaultGateMode::create ? l.createVault() : l.unlock();
    // The visible text is emptied while the busy bar shows, so the accessible name carries the
    // label for screen readers.
    _submitButton->setAccessibleName(label);
    _submitButton->setText(_submitting ? QString() : label);
    _submitButton->setEnabled(!_submitting);
    _busy->setVisible(_submitting);
    // Centres the bar from the button's present size: on a button of 400 by 40 the 64 by 6 bar
    // goes to 168, 17.
    _busy->move((_submitButton->width() - _busy->width()) / 2, (_submitButton->height() - _busy->height()) / 2);
    if (_forgot) {
        _forgot->setText(_resetting ? l.resettingVault() : l.forgotMasterPassword());
        _forgot->setEnabled(!_resetting);
    }
}

// Brings the stored choices into the boxes. If either read throws, nothing after it runs: the
// members keep their values and settingsLoaded is not emitted.
QCoro::Task<> VaultGateScreen::_loadVaultSettings()
{
    const QPointer<VaultGateScreen> self(this);
    StorageService& storage = _storage;
    const bool keep = co_await storage.getKeepVaultAfterLogout();
    // Tested after each wait, since the screen can disappear during either one.
    if (!self)
        co_return;
    const bool remembered = co_await storage.hasRememberedVaultKey();
    if (!self)
        co_return;
    _secureStorageAvailable = true;
    _remember = remembered;
    // Keeping a key after logout makes sense only if one is remembered, so a stored true with no
    // remembered key shows as off.
    _keep = remembered ? keep : false;
    _update();
    emit settingsLoaded();
}

QString VaultGateScreen::_friendly(const std::exception_ptr& failure) const
{
    const AppLocalizations& l = AppLocalizations::of(this);
    return friendlyError(failureText(failure), _mode, l.incorrectMasterPassword(), l.vaultDataInvalid());
}

// Runs both modes through one frame: take the input, set the busy state, do the mode's steps in a
// try block, then report and show a failure. Success shows nothing of its own here, as the opened
// vault is announced through VaultNotifier.
QCoro::Task<> VaultGateScreen::_submit()
{
    const QPointer<VaultGateScreen> self(this);
    const AppLocalizations& l = AppLocalizations::of(this);
    // The services are bound to locals before the first wait, so the later steps can reach them
    // without reading members of a screen that may be gone.
    SentryReporter& reporter = _reporter;
    StorageService& storage = _storage;
    SodiumCryptoHolder& cryptoHolder = _crypto;
    ApiService& api = _api;
    VaultNotifier& vault = _vault;
    AuthNotifier& auth = _auth;
    const bool create = _mode == VaultGateMode::create;
    const QString password = _password->edit()->text();
    // Stays empty in unlock mode, which has no second field; the comparison below is limited to
    // create mode.
    const QString confirmation = _confirm ? _confirm->edit()->text() : QString();
    const bool remember = _remember;
    _error.reset();
    _submitting = true;
    _update();

    // A coroutine cannot await inside a catch handler, so exceptions are carried out of the
    // handlers in pointers like this one.
    std::exception_ptr failure;
    try {
        // Checked before any key work or request. The length comes first: in create mode "abc" and
        // "abd" give the length message, not the mismatch. The size counts UTF-16 units, so seven
        // letters fail and eight pass.
        if (password.size() < 8)
            throw GateError(l.masterPasswordMinLength());
        if (create && confirmation != password)
            throw GateError(l.masterPasswordsDoNotMatch());
        // Copied as strings before the first wait, so a throw further down does not have to ask a
        // possibly destroyed screen for its translation.
        const QString metadataText = l.vaultMetadataMissing();
        const QString storageText = l.vaultSecureStorageUnavailable();
        // The shared pointer keeps the service alive until this coroutine is finished with it.
        const std::shared_ptr<const SodiumCryptoService> crypto = co_await cryptoHolder.future();
        if (!create) {
            // A copy of the user, so the fields passed to unlockVault stay valid and unchanged
            // even if the sign-in state changes during the wait.
            const std::optional<User> user = auth.state().user;
            // All four values are needed to open the key, and each is dereferenced below, so a
            // single missing one stops here with the metadata text.
            if (!user || !user->publicKey || !user->encryptedPrivateKey || !user->privateKeySalt ||
                !user->privateKeyNonce)
                throw GateError(metadataText);
            std::shared_ptr<VaultKeyPair> pair = co_await crypto->unlockVault(
                *user->encryptedPrivateKey, password, *user->privateKeyNonce, *user->privateKeySalt, *user->publicKey);
            // Opens the vault before dealing with the remembered key. If storing or removing that
            // key then fails, the failure is still reported, but the vault is already open.
            vault.unlock(pair);
            co_await _handleVaultPersistence(pair, storageText, self);
        } else {
            // Known before the account has a vault: a remember step that cannot succeed would otherwise leave
            // a stored vault behind a gate whose next try makes and stores another one.
            if (remember && !co_await storage.isVaultSecureStorageAvailable()) {
                if (self) {
                    _secureStorageAvailable = false;
                    _remember = false;
                    _keep = false;
                }
                throw GateError(storageText);
            }
            const VaultSetupPayload payload = co_await crypto->createVault(password);
            // The account receives the vault before it is opened here: if the upload throws, no
            // key pair reaches VaultNotifier and the user can try again.
            co_await api.put(QStringLiteral("/auth/vault"), payload.toJson());
            // Opens the payload just uploaded with the same password, so a new vault yields its
            // key pair by the same call as an existing one.
            std::shared_ptr<VaultKeyPair> pair =
                co_await crypto->unlockVault(payload.encryptedPrivateKey, password, payload.privateKeyNonce,
                                             payload.privateKeySalt, payload.publicKey);
            vault.unlock(pair);
            // The vault is stored and open: whatever the remember step does, the session check runs, so the
            // root moves on instead of offering to create a second vault.
            std::exception_ptr rememberFailure;
            try {
                co_await _handleVaultPersistence(pair, storageText, self);
            } catch (...) {
                rememberFailure = std::current_exception();
            }
            co_await auth.checkAuth();
            // Thrown again only after the session check, so the outer handler reports it like any
            // other failure.
            if (rememberFailure)
                std::rethrow_exception(rememberFailure);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the screen is tested, so the failure is reported even when nobody is left to
    // see the message. The remember choice goes along as it was when the submit began.
    if (failure) {
        reporter.captureCaught(failure, QStringLiteral("vault"),
                               create ? QStringLiteral("vault.create") : QStringLiteral("vault.unlock"), {},
                               {{QStringLiteral("remember_vault"), remember}});
    }
    if (!self)
        co_return;
    if (failure)
        _error = _friendly(failure);
    // Cleared on success and failure alike; otherwise a gate that stays would keep its button
    // disabled and its busy bar showing.
    _submitting = false;
    _update();
    if (failure)
        _password->edit()->setFocus(Qt::OtherFocusReason); // the disabled button let the focus go
}

// Makes the stored key match the remember choice once the vault is open; both branches of _submit
// use it. The parameters are taken by value so that the coroutine's own frame holds them across
// the waits. A failure is thrown to the caller, which decides what must still run before it is
// shown.
QCoro::Task<> VaultGateScreen::_handleVaultPersistence(std::shared_ptr<VaultKeyPair> pair, QString storageText,
                                                       QPointer<VaultGateScreen> self)
{
    StorageService& storage = _storage;
    const bool remember = self ? _remember : false;
    bool keep = self ? _keep : false;
    if (remember) {
        if (!co_await storage.isVaultSecureStorageAvailable()) {
            if (self) {
                // Turns both choices off and disables the remember box through _update, so a
                // further try goes through without needing the secure store.
                _secureStorageAvailable = false;
                _remember = false;
                _keep = false;
                _update();
            }
            throw GateError(storageText);
        }
        QString secret;
        {
            // The enclosing block ends this read access before the coroutine waits on the store,
            // so the key memory is not held open during the write.
            const GuardedBytes::ReadAccess open(pair->secretKey());
            // No copy of the key outside guarded memory but its base64 text, which the secure store takes.
            secret = base64Of(QByteArray::fromRawData(reinterpret_cast<const char*>(open.data()),
                                                      static_cast<qsizetype>(open.size())));
        }
        co_await storage.setVaultKey(base64Of(pair->publicKey()), secret);
    } else {
        // With remember off, a key stored by an earlier sign-in is removed, and keep is forced to
        // false: a stored true cannot outlive the key it refers to.
        co_await storage.removeVaultKey();
        keep = false;
    }
    // Written last, so a failure to store or remove the key leaves the earlier setting as it was.
    co_await storage.setKeepVaultAfterLogout(keep);
}

// Asks for a typed confirmation and, if it is given, resets the account's vault through
// AuthNotifier. The dialog is a ConfirmDialog extended with a title, an instruction and a field,
// and the coroutine sleeps until it is answered or destroyed.
QCoro::Task<> VaultGateScreen::_confirmResetVault()
{
    const QPointer<VaultGateScreen> self(this);
    const AppLocalizations& l = AppLocalizations::of(this);
    SentryReporter& reporter = _reporter;
    AuthNotifier& auth = _auth;

    auto relay = std::make_unique<AnswerRelay>();
    auto* dialog = new ConfirmDialog(window(), l.resetVaultWarning(), l.resetAccountVault(), true, l.cancel());
    dialog->setObjectName(QStringLiteral("vault-reset-dialog"));
    QDialog* card = dialog->card();
    // Relies on the dialog's card having a vertical box layout; with another layout type the cast
    // would be invalid.
    auto* column = static_cast<QVBoxLayout*>(card->layout());
    auto* title = new QLabel(l.resetEncryptedVault(), card);
    title->setObjectName(QStringLiteral("vault-reset-title"));
    title->setProperty("role", QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    column->insertWidget(0, title);
    auto* instruction = new QLabel(l.typeResetToConfirm(), card);
    instruction->setObjectName(QStringLiteral("vault-reset-instruction"));
    auto* field = new QLineEdit(card);
    field->setObjectName(QStringLiteral("vault-reset-field"));
    field->setPlaceholderText(l.reset());
    field->setAccessibleName(l.typeResetToConfirm());
    // The title at 0 has moved the dialog's own items down by one, so positions 2 and 3 lie
    // directly below the first of them.
    column->insertWidget(2, instruction);
    column->insertWidget(3, field);
    card->setAccessibleName(l.resetEncryptedVault());
    QPushButton* confirm = dialog->confirmButton();
    QPushButton* cancel = dialog->cancelButton();
    // textChanged does not fire for the empty field at the start, so the button has to be disabled
    // here.
    confirm->setEnabled(false);
    QObject::connect(field, &QLineEdit::textChanged, confirm, [confirm, cancel](const QString& text) {
        // Surrounding blanks are ignored but capitals count: " RESET " enables the button, "reset"
        // does not, and editing the word afterwards disables it again.
        const bool typed = text.trimmed() == QStringLiteral("RESET");
        confirm->setEnabled(typed);
        // Enter in the field presses the red button once it is allowed, else "Cancel".
        confirm->setDefault(typed);
        cancel->setDefault(!typed);
    });
    for (QWidget* added : std::initializer_list<QWidget*>{title, instruction, field})
        added->show();
    field->setFocus(Qt::OtherFocusReason);
    QObject::connect(dialog, &ConfirmDialog::answered, relay.get(), &AnswerRelay::deliver);
    // A dialog destroyed without an answer counts as a refusal; otherwise the coroutine would wait
    // for ever. The relay is the receiver of both connections, so they end with it when the
    // coroutine finishes.
    QObject::connect(dialog, &QObject::destroyed, relay.get(), [r = relay.get()] { r->deliver(false); });
    const bool confirmed = co_await qCoro(relay.get(), &AnswerRelay::delivered);
    // Both are needed: the answer may be no, and the gate may have gone while the dialog was open.
    if (!confirmed || !self)
        co_return;

    _error.reset();
    // Disables the forgot link and changes its text while the reset runs, so a second reset cannot
    // be started from it.
    _resetting = true;
    _update();
    std::exception_ptr failure;
    try {
        co_await auth.resetVault();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reporter.captureCaught(failure, QStringLiteral("vault"), QStringLiteral("vault.reset"));
    if (!self || !failure)
        co_return; // on success the root replaces the gate
    _error = _friendly(failure);
    // Only a failure gets here, and enabling the link again lets the user repeat the reset. After
    // a success the flag stays set.
    _resetting = false;
    _update();
}

} // namespace korvane
