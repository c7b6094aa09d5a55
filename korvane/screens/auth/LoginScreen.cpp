/*
 * Keeps one set of widgets for all sign-in modes and re-shows it from the LoginFlow's state. Edits
 * and presses go into the flow, the flow's change signal asks the scheduler for a render, and the
 * render writes texts, visibility, enabled state and focus back into the widgets. The auth state's
 * error and the runtime configuration feed the same render. Two flags guard this circle:
 * _showingForm keeps the write-back from being taken for typing, and _handOverPending carries a
 * focus move from the moment the code row fills to the end of the next render. The widgets must be
 * built before the first render, which the constructor triggers itself.
 */
#include "screens/auth/LoginScreen.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/auth/LoginFlow.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "screens/auth/CodeBoxes.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/AuthForm.h"
#include "widgets/common/RenderScheduler.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Short names for the flow's own mode strings; the screen compares state.mode with these and never
// with a literal of its own.
const QString& kLogin = LoginFlow::kLogin;
const QString& kRegister = LoginFlow::kRegister;
const QString& kRegisterVerify = LoginFlow::kRegisterVerify;
const QString& kTwoFactor = LoginFlow::kTwoFactor;
const QString& kForgot = LoginFlow::kForgot;
using Problem = LoginFlowState::Problem;
using Focus = LoginFlowState::Focus;

// A button text shown as given ("&" is not a shortcut mark).
QString literal(QString text)
{
    // "Verify & Sign In" becomes "Verify && Sign In", which the button draws with one "&". A
    // single "&" would be swallowed and turn the character after it into a shortcut.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The bold letter "G" of the Google button, in `colour`.
QIcon googleIcon(const QFont& base, const QColor& colour)
{
    // Larger than the 18 by 18 icon size the button uses, so the letter is scaled down and keeps
    // detail on high-density screens.
    QPixmap pixmap(40, 40);
    // A new pixmap holds undefined pixels, so it is cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = base;
    font.setBold(true);
    font.setPixelSize(30);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("G"));
    return QIcon(pixmap);
}

// Qt does not re-evaluate a style sheet's property selectors when a dynamic property changes,
// hence the repolish. The comparison comes first because _render calls this every time, mostly
// with the role the label already has.
void setRole(QLabel* label, const QString& role)
{
    if (label->property("role").toString() == role)
        return;
    label->setProperty("role", role);
    repolish(label);
}

} // namespace

// The providers are kept as references, so the registry's objects have to outlive the screen. The
// order of the body matters: widgets, then the renderer, then the connections, then the first
// render.
LoginScreen::LoginScreen(ProviderRegistry& registry, QWidget* parent)
    : QWidget(parent)
    , _auth(registry.read(authProvider))
    , _runtimeConfig(registry.read(runtimeConfigProvider))
    , _reporter(registry.read(sentryReporterProvider))
    , _flow(new LoginFlow(loginFlowDependencies(registry), this))
{
    setObjectName(kLogin);
    _build();
    // Takes over the number as it stands, so that the first render does not treat an older request
    // as new; only a later change of the number moves the focus.
    _focusRequest = _flow->state().focusRequest;
    // Must exist before _retranslate below, which renders through it, and before a full code row
    // can request a render.
    _renderer = new RenderScheduler(this);
    connect(_renderer, &RenderScheduler::renderDue, this, &LoginScreen::_render);
    // The three sources of what is shown: the form and its mode, the sign-in error, and the
    // settings that decide on the Google button. They share one scheduler, so changes that come
    // together end in one render.
    for (StateHolderBase* holder : std::initializer_list<StateHolderBase*>{_flow, &_auth, &_runtimeConfig})
        connect(holder, &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    // The lookup happens once. If no scope is found here, none is connected later, and a change of
    // language does not reach the screen by this way.
    if (auto* scope = LocalizationScope::nearest(this))
        connect(scope, &LocalizationScope::localeChanged, this, &LoginScreen::_retranslate);
    // A plain render is enough for a new theme, because the Google icon is painted there in the
    // theme's text colour; a new language also needs the texts that only _retranslate sets.
    if (auto* theme = ThemeScope::nearest(this))
        connect(theme, &ThemeScope::themeChanged, _renderer, &RenderScheduler::request);
    // Sets the fixed texts and ends in an immediate render, so the form is complete when the
    // constructor returns.
    _retranslate();
    setFocusProxy(_email->edit()); // the first field has the focus when the screen shows
}

// Defaulted here and not in the header, because deleting the unique_ptr's AuthHeader needs its
// full type, which the header only declares.
LoginScreen::~LoginScreen() = default; // the flow, a child, cancels a Google sign-in that still waits

// The helpers append to the same column, so the order of the calls is the order on the screen from
// top to bottom.
void LoginScreen::_build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new AuthFrame(400, this);
    outer->addWidget(_frame);
    QFrame* card = _frame->card();
    QVBoxLayout* column = _frame->content();

    _header = std::make_unique<AuthHeader>(card);
    column->addWidget(_header->widget);
    _buildGoogle(card, column);
    _buildFields(card, column);
    _message = makeMessageLabel(QStringLiteral("login-message"), QStringLiteral("error"), card);
    column->addWidget(_message);
    _submit = makeWideButton(QStringLiteral("login-submit"), QString(), card);
    column->addWidget(_submit);
    _buildLinks(card, column);
    // Tab leads from the password to the next field; the eye comes after the links.
    _password->placeEyeAfter(_backLink);
    // Comes last, because it connects controls that all three helpers create.
    _wireInputs();
}

void LoginScreen::_buildGoogle(QWidget* card, QVBoxLayout* column)
{
    _google = makeWideButton(QStringLiteral("login-google"), QStringLiteral("outlined"), card);
    _google->setIconSize(QSize(18, 18));
    column->addWidget(_google);
    // The two rules and the word sit in one container, so that _render shows or hides them with a
    // single call.
    _divider = new QWidget(card);
    auto* dividerRow = new QHBoxLayout(_divider);
    dividerRow->setContentsMargins(0, 4, 0, 4);
    // Pass 0 adds a rule and then the text, pass 1 the second rule, which gives rule, text, rule.
    // Both rules have stretch 1 and share the width the text leaves.
    for (int i = 0; i < 2; ++i) {
        auto* rule = new QFrame(_divider);
        rule->setProperty("role", QStringLiteral("divider"));
        dividerRow->addWidget(rule, 1);
        if (i == 0) {
            _dividerText = makeMessageLabel(QStringLiteral("login-or"), QStringLiteral("muted"), _divider);
            dividerRow->addWidget(_dividerText);
        }
    }
    column->addWidget(_divider);
}

void LoginScreen::_buildFields(QWidget* card, QVBoxLayout* column)
{
    _instruction = makeMessageLabel(QStringLiteral("login-instruction"), QStringLiteral("success"), card);
    column->addWidget(_instruction);

    _name = new LabelledField(QStringLiteral("login-name"), false, false, card);
    _email = new LabelledField(QStringLiteral("login-email"), false, false, card);
    // A hint for input methods such as on-screen keyboards; a bad address is still reported
    // through Problem::invalidEmail.
    _email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    _password = new LabelledField(QStringLiteral("login-password"), true, true, card);
    _confirmPassword = new LabelledField(QStringLiteral("login-confirm-password"), true, false, card);
    _codes = new CodeBoxes(QStringLiteral("login-code"), card);
    _recoveryCode = new LabelledField(QStringLiteral("login-recovery-code"), false, false, card);
    _recoverySwitch = new QCheckBox(card);
    _recoverySwitch->setObjectName(QStringLiteral("login-use-recovery"));
    // The fields of all modes stand in the column together; _render hides those the mode does not
    // use, and the layout gives hidden widgets no room.
    for (QWidget* w : std::initializer_list<QWidget*>{_name, _email, _password, _confirmPassword, _codes, _recoveryCode,
                                                      _recoverySwitch})
        column->addWidget(w);
}

void LoginScreen::_buildLinks(QWidget* card, QVBoxLayout* column)
{
    _switchLine = new QWidget(card);
    auto* switchRow = new QHBoxLayout(_switchLine);
    switchRow->setContentsMargins(0, 0, 0, 0);
    // No spacing, because _render ends the text with a space of its own before the link. The
    // stretches on both sides keep the pair centred.
    switchRow->setSpacing(0);
    switchRow->addStretch(1);
    _switchText = new QLabel(_switchLine);
    _switchText->setProperty("role", QStringLiteral("muted"));
    _switchLink = makeLinkButton(QStringLiteral("login-switch"), _switchLine);
    switchRow->addWidget(_switchText);
    switchRow->addWidget(_switchLink);
    switchRow->addStretch(1);
    column->addWidget(_switchLine);

    _forgotLink = makeLinkButton(QStringLiteral("login-forgot"), card);
    _resendLink = makeLinkButton(QStringLiteral("login-resend"), card);
    _backToCodeLink = makeLinkButton(QStringLiteral("login-back-to-code"), card);
    _backLink = makeLinkButton(QStringLiteral("login-back"), card);
    for (QPushButton* link : {_forgotLink, _resendLink, _backToCodeLink, _backLink})
        column->addWidget(link, 0, Qt::AlignHCenter);
}

void LoginScreen::_wireInputs()
{
    // What each control does: typing goes to the flow, presses start its operations.
    const std::initializer_list<std::pair<LabelledField*, void (LoginFlow::*)(const QString&)>> forms = {
        {_name, &LoginFlow::setName},
        {_email, &LoginFlow::setEmail},
        {_password, &LoginFlow::setPassword},
        {_confirmPassword, &LoginFlow::setConfirmPassword},
        {_recoveryCode, &LoginFlow::setRecoveryCode},
    };
    for (const auto& [field, setter] : forms) {
        // The setter is captured by an initialiser because a structured binding cannot be captured
        // directly before C++20.
        connect(field->edit(), &QLineEdit::textChanged, this, [this, setter = setter](const QString& text) {
            // textChanged also fires for setText. Without this check, the values _showForm writes
            // would go back to the flow as if typed.
            if (!_showingForm)
                (_flow->*setter)(text);
        });
        // Enter means the same call in each of these fields; what it does in the current mode is
        // left to the flow.
        connect(field, &LabelledField::submitted, this, [this] { _run("loginScreen.enter", _flow->enter()); });
    }
    for (int i = 0; i < CodeBoxes::kCount; ++i) {
        // A change in one box hands over the whole row, not the one digit. Empty boxes add
        // nothing: with 4 in the first box and 7 in the third, the flow gets "47".
        connect(_codes->box(i), &QLineEdit::textChanged, this, [this] {
            if (!_showingForm)
                _flow->setCode(_codes->code());
        });
    }
    connect(_password->eye(), &QToolButton::clicked, _flow, &LoginFlow::toggleShowPassword);
    // Uses clicked and not toggled: setChecked in _render emits toggled but never clicked, so
    // showing the state does not call the flow again.
    connect(_recoverySwitch, &QCheckBox::clicked, _flow, &LoginFlow::setUseRecoveryCode);
    // The row may speak before the last box's change reached the flow: hand the flow the row's code first.
    connect(_codes, &CodeBoxes::completed, this, [this] {
        _flow->setCode(_codes->code());
        _run("loginScreen.codeCompleted", _flow->codeCompleted());
    });
    connect(_codes, &CodeBoxes::filled, this, [this] {
        // Out of the boxes, onto the verify button, so that Enter verifies: the button is enabled by the render
        // of the code, so the focus moves after it.
        _flow->setCode(_codes->code());
        // The render is requested explicitly, because the boxes' own changes may already have
        // brought the code to the flow, and the flag would then wait for some unrelated render.
        _handOverPending = true;
        _renderer->request();
    });
    // Also the cancel press: while googleLoading holds, _render labels this button "Cancel Google
    // sign-in" but the call stays the same, so the flow has to tell the two apart by its own
    // state.
    connect(_google, &QPushButton::clicked, this, [this] { _run("loginScreen.googleSignIn", _flow->googleSignIn()); });
    connect(_submit, &QPushButton::clicked, this, [this] { _run("loginScreen.submit", _flow->submit()); });
    // The link is visible only in the sign-in and register modes, so it simply swaps the two.
    connect(_switchLink, &QPushButton::clicked, this,
            [this] { switchMode(_flow->state().mode == kRegister ? kLogin : kRegister); });
    connect(_forgotLink, &QPushButton::clicked, this, [this] { switchMode(kForgot); });
    connect(_resendLink, &QPushButton::clicked, this, [this] { _run("loginScreen.resend", _flow->resend()); });
    // Goes straight to the flow and not through switchMode, which would empty the form.
    connect(_backToCodeLink, &QPushButton::clicked, _flow, &LoginFlow::backToCode);
    connect(_backLink, &QPushButton::clicked, this, [this] { switchMode(kLogin); });
}

// A slot cannot wait for a coroutine, so the task is moved into runDetached together with the
// reporter and a name that tells the operations apart.
void LoginScreen::_run(const char* operation, QCoro::Task<> task)
{
    runDetached(_reporter, QStringLiteral("auth"), QString::fromLatin1(operation), std::move(task));
}

QString LoginScreen::mode() const
{
    return _flow->state().mode;
}

// Reads `loading` alone; the wait for Google has a flag of its own, googleLoading.
bool LoginScreen::isLoading() const
{
    return _flow->state().loading;
}

// A problem of the flow goes before the sign-in state's error, which shows only while the flow
// reports none. The text is built on each call, so it follows the current language.
QString LoginScreen::message() const
{
    const LoginFlowState& state = _flow->state();
    const AppLocalizations& l = AppLocalizations::of(this);
    switch (state.problem) {
    case Problem::none:
        return _auth.state().error.value_or(QString());
    case Problem::invalidEmail:
        return l.pleaseEnterValidEmail();
    case Problem::nameMissing:
        return l.pleaseEnterName();
    case Problem::passwordTooShort:
        return l.passwordMin6();
    case Problem::passwordsDiffer:
        return l.passwordsDoNotMatch();
    case Problem::codeIncomplete:
        return l.enterSixDigitCode();
    case Problem::recoveryCodeMissing:
        return QStringLiteral("Enter a recovery code");
    case Problem::challengeMissing:
        return QStringLiteral("Sign in again to continue.");
    case Problem::googleNotConfigured:
        return l.googleDesktopNotConfigured();
    case Problem::browserMissing:
        return QStringLiteral("Could not open Google sign-in page.");
    case Problem::failed:
        return state.failure;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new Problem is not handled.
    return {};
}

// Sets the texts that do not depend on the flow's state. Those that do are set in _render, so a
// new text belongs here only if it is the same in every mode.
void LoginScreen::_retranslate()
{
    const AppLocalizations& l = AppLocalizations::of(this);
    _header->name->setText(l.appName());
    _dividerText->setText(l.or_());
    _name->setTexts(l.personName(), l.yourName()); // a person's name: "name" is the name of a thing
    _email->setTexts(l.email(), l.emailPlaceholder());
    _recoveryCode->setTexts(QStringLiteral("Recovery Code"), QStringLiteral("XXXX-XXXX-XXXX"));
    _recoverySwitch->setText(QStringLiteral("Use recovery code"));
    _forgotLink->setText(l.forgotPassword());
    _backToCodeLink->setText(l.backToCode());
    _backLink->setText(l.backToSignIn());
    _codes->setTexts(QStringLiteral("Code digit"), l.paste());
    // Renders at once instead of requesting, so that the fixed and the state-dependent texts
    // change language together.
    _renderer->renderNow();
}

// Everything is derived anew from the state, so a render may run at any time and as often as
// needed. The focus steps stand at the end because a hidden or disabled widget cannot take the
// focus.
void LoginScreen::_render()
{
    const AppLocalizations& l = AppLocalizations::of(this);
    const LoginFlowState& state = _flow->state();
    const QString& mode = state.mode;
    const bool loading = state.loading;
    const bool login = mode == kLogin;
    const bool signInForm = login || mode == kRegister;
    const bool forgot = mode == kForgot;
    const bool done = state.forgotDone();
    const bool newPassword = state.forgotNewPasswordStep();
    const bool codeStep = state.forgotCodeStep();
    const bool emailStep = state.forgotEmailStep();
    // Three cases show the boxes: verifying a registration, the second factor unless a recovery
    // code is used, and the code step of the password reset.
    const bool codeMode = mode == kRegisterVerify || (mode == kTwoFactor && !state.useRecoveryCode) || codeStep;
    _showForm();

    // Header.
    if (forgot)
        _header->subtitle->setText(l.resetPassword());
    else if (mode == kTwoFactor)
        _header->subtitle->setText(QStringLiteral("Enter your 2FA code"));
    else if (signInForm && login)
        _header->subtitle->setText(l.signInToAccount());
    else
        _header->subtitle->setText(l.createYourAccount());

    // The Google button, where the runtime configuration offers it.
    const RuntimeConfig& config = _runtimeConfig.state();
    // All three conditions must hold. A client id of blanks only is trimmed to nothing and hides
    // the button as a missing one does.
    const bool google =
        signInForm && config.googleEnabled && !config.desktopClientId.value_or(QString()).trimmed().isEmpty();
    _google->setVisible(google);
    _divider->setVisible(google);
    _google->setText(state.googleLoading ? QStringLiteral("Cancel Google sign-in")
                                         : (login ? l.signInWithGoogle() : l.signUpWithGoogle()));
    // Painted anew on each render, because the icon is a fixed picture and would keep the old
    // colour after a change of theme.
    _google->setIcon(googleIcon(font(), ThemeScope::themeOf(this).colors.text));

    // Instruction line.
    QString instruction;
    QString instructionRole = QStringLiteral("success");
    if (mode == kRegisterVerify || codeStep)
        instruction = l.enterCodeSentToEmail(state.email.trimmed());
    else if (mode == kTwoFactor) {
        instruction = QStringLiteral("Use your authenticator app or a saved recovery code to finish signing in.");
        instructionRole = QStringLiteral("muted");
    } else if (newPassword)
        instruction = l.codeVerifiedChooseNewPassword();
    else if (done)
        instruction = l.passwordUpdatedSignInNow();
    _instruction->setText(instruction);
    setRole(_instruction, instructionRole);
    // The sign-in, register and reset-email forms match no branch above, so their line is empty
    // and takes no room.
    _instruction->setVisible(!instruction.isEmpty());

    // Fields.
    _name->setVisible(mode == kRegister);
    _email->setVisible(signInForm || emailStep);
    _password->setVisible(signInForm || newPassword);
    _confirmPassword->setVisible(newPassword);
    _codes->setVisible(codeMode);
    _recoveryCode->setVisible(mode == kTwoFactor && state.useRecoveryCode);
    // Stays visible with either kind of code, so that the user can switch back.
    _recoverySwitch->setVisible(mode == kTwoFactor);

    // False only on the sign-in and register forms while Google is awaited. `loading` does not
    // close these text fields, whereas it does close the code row below.
    const bool fieldsOpen = !signInForm || !state.googleLoading;
    _name->setEnabled(fieldsOpen);
    _email->setEnabled(fieldsOpen);
    _password->setEnabled(fieldsOpen);
    if (newPassword)
        _password->setTexts(l.newPassword(), l.enterNewPassword());
    else
        _password->setTexts(l.password(), l.enterPassword());
    _confirmPassword->setTexts(l.confirmPassword(), l.confirmNewPassword());
    _password->setShown(state.showPassword);
    // Follows the same flag as the first field, since only that field's eye is connected.
    _confirmPassword->setShown(state.showPassword);
    _password->eye()->setToolTip(state.showPassword ? l.hidePassword() : l.showPassword());
    _password->eye()->setAccessibleName(_password->eye()->toolTip());
    _codes->setEnabled(!loading);
    _recoverySwitch->setEnabled(!loading);
    _recoverySwitch->setChecked(state.useRecoveryCode);

    // Message line.
    const QString text = message();
    _message->setText(text);
    _message->setVisible(!text.isEmpty());

    // The main button.
    QString submit;
    if (signInForm)
        submit = loading ? l.pleaseWait() : (login ? l.signIn() : l.createAccount());
    else if (mode == kRegisterVerify || codeStep)
        submit = loading ? l.verifying() : l.verifyCode();
    else if (mode == kTwoFactor)
        submit = loading ? l.verifying() : QStringLiteral("Verify & Sign In");
    else if (emailStep)
        submit = loading ? l.sending() : l.sendResetCode();
    else if (newPassword)
        submit = loading ? l.changing() : l.changePassword();
    else if (done)
        submit = l.backToSignIn();
    // Translated texts pass through literal as well, since a translation may contain "&".
    _submit->setText(literal(submit));
    // Must come before _handOverFromCodes, which asks whether the button is enabled.
    _submit->setEnabled(state.canSubmit());

    // Links.
    _switchLine->setVisible(signInForm);
    _switchText->setText((login ? l.dontHaveAccount() : l.alreadyHaveAccount()) + QLatin1Char(' '));
    _switchLink->setText(login ? l.register_() : l.signIn());
    _switchLink->setAccessibleName(_switchLink->text());
    _forgotLink->setVisible(login);
    _resendLink->setVisible(mode == kRegisterVerify || codeStep);
    _resendLink->setText(l.sendNewCode());
    _resendLink->setEnabled(!loading);
    _backToCodeLink->setVisible(newPassword);
    _backToCodeLink->setEnabled(!loading);
    // Hidden once the reset is done, because the main button then says "back to sign in" itself.
    _backLink->setVisible(!signInForm && !done);
    // In the reset's email step the way back stays open even while the request runs; in the other
    // steps it waits for the end of the operation.
    _backLink->setEnabled(emailStep || !loading);
    // The flow's own request comes first, so when both are due in one render the hand-over from
    // the code row has the last word.
    _applyFocus();
    _handOverFromCodes();
}

void LoginScreen::_handOverFromCodes()
{
    if (!_handOverPending)
        return;
    // Cleared before acting: the hand-over gets this one render, and a button enabled later does
    // not pull the focus.
    _handOverPending = false;
    // With the button disabled, the focus is dropped only if it is still inside the row; a field
    // the user has moved to keeps it.
    if (_submit->isEnabled())
        _submit->setFocus(Qt::OtherFocusReason);
    else if (QWidget* focused = focusWidget(); focused && _codes->isAncestorOf(focused))
        focused->clearFocus();
}

void LoginScreen::_showForm()
{
    const LoginFlowState& state = _flow->state();
    _showingForm = true;
    const std::initializer_list<std::pair<LabelledField*, const QString*>> forms = {
        {_name, &state.name},
        {_email, &state.email},
        {_password, &state.password},
        {_confirmPassword, &state.confirmPassword},
        {_recoveryCode, &state.recoveryCode},
    };
    for (const auto& [field, text] : forms) {
        QLineEdit* edit = field->edit();
        // After ordinary typing the field already equals the state and stays untouched. setText
        // would drop the selection and the undo history.
        if (edit->text() == *text)
            continue;
        // setText moves the cursor to the end, so the old place is restored. If 8 characters
        // shrink to 5 with the cursor at 8, it ends at 5, the new end.
        const int at = edit->cursorPosition();
        edit->setText(*text);
        edit->setCursorPosition(at);
    }
    // The row is only ever emptied from the state, never filled from it: a code the flow has
    // dropped clears the boxes, while other differences are left alone.
    if (state.code.isEmpty() && !_codes->code().isEmpty())
        _codes->clear();
    // Every path has to reach this line; an early return above it would leave the flag set, and
    // later typing would not reach the flow.
    _showingForm = false;
}

void LoginScreen::_applyFocus()
{
    const LoginFlowState& state = _flow->state();
    // A request is recognised by its changed number, not by the field it names. Going from 3 to 4
    // focuses the email field again even if 3 named it too, while renders with the number
    // unchanged leave the focus where the user put it.
    if (state.focusRequest == _focusRequest)
        return;
    _focusRequest = state.focusRequest;
    // Only the latest request is seen: if two arrive before one render, the first is skipped.
    switch (state.focus) {
    case Focus::name:
        _name->edit()->setFocus(Qt::OtherFocusReason);
        break;
    case Focus::email:
        _email->edit()->setFocus(Qt::OtherFocusReason);
        break;
    case Focus::password:
        _password->edit()->setFocus(Qt::OtherFocusReason);
        break;
    case Focus::firstCode:
        _codes->focusFirst();
        break;
    case Focus::recoveryCode:
        _recoveryCode->edit()->setFocus(Qt::OtherFocusReason);
        break;
    case Focus::submit:
        _submit->setFocus(Qt::OtherFocusReason);
        break;
    }
}

void LoginScreen::switchMode(const QString& mode)
{
    // Asked for by a link or the root: the new mode shows at once.
    _flow->switchMode(mode);
    // Must follow the flow's switch, since the render reads the new mode from its state; a focus
    // request made by the switch is applied in the same pass.
    _renderer->renderNow();
}

} // namespace korvane
