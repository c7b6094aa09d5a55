/*
 * Runs password login, registration with a code, two-factor verification, Google sign-in and
 * password recovery in one widget. The controls are created once; _mode and fields such as
 * _resetCodeSent, _resetToken and _useRecoveryCode say which step is current, and _update()
 * derives visibility, texts and enabled states from them. A handler coroutine typically raises
 * _loading, checks the input, awaits AuthNotifier, stores the outcome in those fields and calls
 * _update(). The screen may be destroyed while a request waits, so handlers take references and a
 * QPointer beforehand and test the pointer before they touch members again.
 */
#include "screens/LoginScreen.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/AuthNotifier.h"
#include "providers/RuntimeConfigNotifier.h"
#include "screens/AuthForm.h"
#include "screens/CodeBoxes.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/GoogleSignIn.h"
#include "services/SentryReporter.h"
#include "services/UrlOpener.h"
#include "widgets/ThemeStyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Modes are compared as strings; kLogin also serves as the widget's object name.
const QString kLogin = QStringLiteral("login");
const QString kRegister = QStringLiteral("register");
const QString kRegisterVerify = QStringLiteral("registerVerify");
const QString kTwoFactor = QStringLiteral("twoFactor");
const QString kForgot = QStringLiteral("forgot");

// A button text shown as given ("&" is not a shortcut mark).
QString literal(QString text)
{
    // Qt draws a doubled ampersand as one character: "Verify & Sign In" becomes "Verify && Sign
    // In" and is shown with a single "&".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The bold letter "G" of the Google button, in `colour`.
QIcon googleIcon(const QFont& base, const QColor& colour)
{
    QPixmap pixmap(40, 40);
    // A new pixmap has undefined content, so it must be filled before painting. It is drawn at 40
    // by 40 and scaled down to the button's 18 by 18 icon size.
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

void setRole(QLabel* label, const QString& role)
{
    // Repolishing is skipped for an unchanged role because _update() runs on every change of the
    // email text. It is needed after a real change, since a style sheet does not re-evaluate
    // property selectors by itself.
    if (label->property("role").toString() == role)
        return;
    label->setProperty("role", role);
    repolish(label);
}

} // namespace

bool LoginScreen::emailLooksValid(const QString& text)
{
    const QString email = text.trimmed();
    const qsizetype at = email.indexOf(u'@');
    // Position 0 means an empty local part and -1 a missing "@"; the second search refuses another
    // "@".
    if (at <= 0 || email.indexOf(u'@', at + 1) >= 0)
        return false;
    const QString local = email.left(at);
    const QString domain = email.mid(at + 1);
    auto hasBlank = [](const QString& s) {
        return std::any_of(s.begin(), s.end(), [](QChar c) { return c.isSpace(); });
    };
    if (domain.isEmpty() || hasBlank(local) || hasBlank(domain))
        return false;
    // The search starts at index 1 because a dot at 0 has nothing before it. For the domain "b.c"
    // the dot is at 1 and the last index is 2, so it counts; in "b." the dot is the last
    // character, so it does not.
    const qsizetype dot = domain.indexOf(u'.', 1);
    for (qsizetype i = dot; i >= 0; i = domain.indexOf(u'.', i + 1)) {
        if (i > 0 && i < domain.size() - 1)
            return true;
    }
    return false;
}

LoginScreen::LoginScreen(ProviderRegistry& registry, QWidget* parent)
    : QWidget(parent)
    , _registry(registry)
    , _auth(registry.read(authProvider))
    , _runtimeConfig(registry.read(runtimeConfigProvider))
    , _reporter(registry.read(sentryReporterProvider))
{
    setObjectName(kLogin);
    _build();
    // Connected only after _build(), because _update() uses every control without testing for
    // null.
    connect(&_auth, &StateHolderBase::changed, this, &LoginScreen::_update);
    connect(&_runtimeConfig, &StateHolderBase::changed, this, &LoginScreen::_update);
    // Both scopes are optional: without one the screen still works but is not told of later locale
    // or theme changes.
    if (auto* scope = LocalizationScope::nearest(this))
        connect(scope, &LocalizationScope::localeChanged, this, &LoginScreen::_retranslate);
    if (auto* theme = ThemeScope::nearest(this))
        connect(theme, &ThemeScope::themeChanged, this, &LoginScreen::_update);
    // Fills in the texts and ends in _update(), which hides the controls the login step does not
    // need.
    _retranslate();
    setFocusProxy(_email->edit()); // the first field has the focus when the screen shows
}

LoginScreen::~LoginScreen()
{
    if (_googleOAuth)
        _googleOAuth->cancel(); // a sign-in waiting for the browser ends as cancelled
}

void LoginScreen::_build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new AuthFrame(400, this);
    outer->addWidget(_frame);
    QFrame* card = _frame->card();
    QVBoxLayout* column = _frame->content();

    // The order in which widgets join the column is their order on the screen. The controls of all
    // steps share this column, and _update() shows the ones in use.
    _header = std::make_unique<AuthHeader>(card);
    column->addWidget(_header->widget);

    _google = makeWideButton(QStringLiteral("login-google"), QStringLiteral("outlined"), card);
    _google->setIconSize(QSize(18, 18));
    column->addWidget(_google);
    _divider = new QWidget(card);
    auto* dividerRow = new QHBoxLayout(_divider);
    dividerRow->setContentsMargins(0, 4, 0, 4);
    // Gives rule, text, rule: the label is added after the first rule, and the equal stretch of
    // the two rules keeps it in the middle.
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

    _instruction = makeMessageLabel(QStringLiteral("login-instruction"), QStringLiteral("success"), card);
    column->addWidget(_instruction);

    _name = new LabelledField(QStringLiteral("login-name"), false, false, card);
    _email = new LabelledField(QStringLiteral("login-email"), false, false, card);
    _email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    _password = new LabelledField(QStringLiteral("login-password"), true, true, card);
    _confirmPassword = new LabelledField(QStringLiteral("login-confirm-password"), true, false, card);
    _codes = new CodeBoxes(QStringLiteral("login-code"), card);
    _recoveryCode = new LabelledField(QStringLiteral("login-recovery-code"), false, false, card);
    _recoverySwitch = new QCheckBox(card);
    _recoverySwitch->setObjectName(QStringLiteral("login-use-recovery"));
    for (QWidget* w : std::initializer_list<QWidget*>{_name, _email, _password, _confirmPassword, _codes, _recoveryCode,
                                                      _recoverySwitch})
        column->addWidget(w);

    _message = makeMessageLabel(QStringLiteral("login-message"), QStringLiteral("error"), card);
    column->addWidget(_message);
    _submit = makeWideButton(QStringLiteral("login-submit"), QString(), card);
    column->addWidget(_submit);

    _switchLine = new QWidget(card);
    auto* switchRow = new QHBoxLayout(_switchLine);
    switchRow->setContentsMargins(0, 0, 0, 0);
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

    // What each control does.
    for (LabelledField* field : {_name, _email, _password, _confirmPassword, _recoveryCode})
        connect(field, &LabelledField::submitted, this, &LoginScreen::_enterInField);
    // One flag serves both password fields: _update() passes _showPassword to the confirmation as
    // well, which has no connected eye button of its own.
    connect(_password->eye(), &QToolButton::clicked, this, [this] {
        _showPassword = !_showPassword;
        _update();
    });
    // textEdited is sent for user edits only, so the setText() below does not call this slot
    // again. setText() also moves the cursor to the end, so its position is put back: typing "b"
    // into "AC" gives "AbC" with the cursor at 2, then "ABC" with the cursor still at 2.
    connect(_recoveryCode->edit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString upper = text.toUpper();
        if (upper == text)
            return;
        const int at = _recoveryCode->edit()->cursorPosition();
        _recoveryCode->edit()->setText(upper);
        _recoveryCode->edit()->setCursorPosition(at);
    });
    connect(_email->edit(), &QLineEdit::textChanged, this, &LoginScreen::_update); // the instruction names it
    connect(_recoverySwitch, &QCheckBox::clicked, this, &LoginScreen::_toggleRecovery);
    connect(_codes, &CodeBoxes::completed, this, &LoginScreen::_codeCompleted);
    connect(_codes, &CodeBoxes::filled, this, [this] {
        // Out of the boxes, onto the verify button, so that Enter verifies.
        _update();
        // While a request runs the button is disabled and cannot take the focus; the box then
        // simply gives it up.
        if (_submit->isEnabled())
            _submit->setFocus(Qt::OtherFocusReason);
        else if (QWidget* focused = focusWidget(); focused && _codes->isAncestorOf(focused))
            focused->clearFocus();
    });
    // The two-factor button is enabled only with a full set of digits, so each box change has to
    // refresh the screen.
    for (int i = 0; i < CodeBoxes::kCount; ++i)
        connect(_codes->box(i), &QLineEdit::textChanged, this, &LoginScreen::_update);
    // A click during a running Google sign-in reaches the same handler, which then cancels it.
    connect(_google, &QPushButton::clicked, this, [this] { _run("loginScreen.googleSignIn", _handleGoogleSignIn()); });
    // One button serves every step. Within recovery the latest step is tested first, because
    // _resetCodeSent stays true after a token has arrived: with both set, the press must change
    // the password and not verify the code again.
    connect(_submit, &QPushButton::clicked, this, [this] {
        if (_mode == kLogin || _mode == kRegister)
            _run("loginScreen.submit", _handleSubmit());
        else if (_mode == kRegisterVerify)
            _run("loginScreen.verifyRegistrationCode", _handleVerifyRegistrationCode());
        else if (_mode == kTwoFactor)
            _run("loginScreen.verifyTwoFactor", _handleVerifyTwoFactor());
        else if (_passwordResetDone)
            switchMode(kLogin);
        else if (_resetToken)
            _run("loginScreen.changePassword", _handleChangePassword());
        else if (_resetCodeSent)
            _run("loginScreen.verifyPasswordResetCode", _handleVerifyResetCode());
        else
            _run("loginScreen.forgotPassword", _handleForgotPassword());
    });
    connect(_switchLink, &QPushButton::clicked, this, [this] { switchMode(_mode == kRegister ? kLogin : kRegister); });
    connect(_forgotLink, &QPushButton::clicked, this, [this] { switchMode(kForgot); });
    // In recovery, a new code is the same request as the first one; the address is still in the
    // hidden email field.
    connect(_resendLink, &QPushButton::clicked, this, [this] {
        if (_mode == kForgot)
            _run("loginScreen.forgotPassword", _handleForgotPassword());
        else
            _run("loginScreen.resendRegistrationCode", _handleResendRegistrationCode());
    });
    connect(_backToCodeLink, &QPushButton::clicked, this, &LoginScreen::_backToCode);
    connect(_backLink, &QPushButton::clicked, this, [this] { switchMode(kLogin); });
}

// A QCoro task starts when its coroutine is called, so the handler has already run to its first
// suspension when it arrives here. The operation name goes along for the report.
void LoginScreen::_run(const char* operation, QCoro::Task<> task)
{
    runDetached(_reporter, QStringLiteral("auth"), QString::fromLatin1(operation), std::move(task));
}

QString LoginScreen::message() const
{
    // The screen's own error takes precedence over the one in the sign-in state. With neither, the
    // empty text makes _update() hide the message line.
    if (_error)
        return *_error;
    return _auth.state().error.value_or(QString());
}

// Sets the texts that depend on the locale alone. Those that also depend on the step belong to
// _update(), which therefore runs last.
void LoginScreen::_retranslate()
{
    const AppLocalizations& l = AppLocalizations::of(this);
    _header->name->setText(l.appName());
    _dividerText->setText(l.or_());
    _name->setTexts(l.name(), l.yourName());
    _email->setTexts(l.email(), l.emailPlaceholder());
    _recoveryCode->setTexts(QStringLiteral("Recovery Code"), QStringLiteral("XXXX-XXXX-XXXX"));
    _recoverySwitch->setText(QStringLiteral("Use recovery code"));
    _forgotLink->setText(l.forgotPassword());
    _backToCodeLink->setText(l.backToCode());
    _backLink->setText(l.backToSignIn());
    _codes->setTexts(QStringLiteral("Code digit"), l.paste());
    _update();
}

// Recomputes the whole display from the current fields and leaves the mode and step flags
// untouched, so it can be called repeatedly and from any signal once the controls exist. Code that
// changes a flag must call it afterwards, or the display stays behind.
void LoginScreen::_update()
{
    const AppLocalizations& l = AppLocalizations::of(this);
    const bool login = _mode == kLogin;
    const bool signInForm = login || _mode == kRegister;
    const bool forgot = _mode == kForgot;
    // The steps of password recovery, in the order they are decided.
    const bool done = forgot && _passwordResetDone;
    // Each step rules out the ones decided before it, so in recovery exactly one of the four is
    // true. With a code sent and a token present, newPassword is true and codeStep false.
    const bool newPassword = forgot && !done && _resetToken.has_value();
    const bool codeStep = forgot && !done && !newPassword && _resetCodeSent;
    const bool emailStep = forgot && !done && !newPassword && !codeStep;
    const bool codeMode = _mode == kRegisterVerify || (_mode == kTwoFactor && !_useRecoveryCode) || codeStep;

    // Header.
    if (forgot)
        _header->subtitle->setText(l.resetPassword());
    else if (_mode == kTwoFactor)
        _header->subtitle->setText(QStringLiteral("Enter your 2FA code"));
    else if (signInForm && login)
        _header->subtitle->setText(l.signInToAccount());
    else
        _header->subtitle->setText(l.createYourAccount());

    // The Google button, where the runtime configuration offers it.
    const RuntimeConfig& config = _runtimeConfig.state();
    // Offered only with a client id that is not blank; _handleGoogleSignIn() checks the id again
    // when the button is pressed.
    const bool google =
        signInForm && config.googleEnabled && !config.desktopClientId.value_or(QString()).trimmed().isEmpty();
    _google->setVisible(google);
    _divider->setVisible(google);
    // The button stays enabled during the sign-in, because it then serves as the cancel button.
    _google->setText(_googleLoading ? QStringLiteral("Cancel Google sign-in")
                                    : (login ? l.signInWithGoogle() : l.signUpWithGoogle()));
    // Drawn again on each update so that the letter follows the theme's text colour.
    _google->setIcon(googleIcon(font(), ThemeScope::themeOf(this).colors.text));

    // Instruction line.
    QString instruction;
    QString instructionRole = QStringLiteral("success");
    if (_mode == kRegisterVerify || codeStep)
        instruction = l.enterCodeSentToEmail(_email->edit()->text().trimmed());
    else if (_mode == kTwoFactor) {
        instruction = QStringLiteral("Use your authenticator app or a saved recovery code to finish signing in.");
        instructionRole = QStringLiteral("muted");
    } else if (newPassword)
        instruction = l.codeVerifiedChooseNewPassword();
    else if (done)
        instruction = l.passwordUpdatedSignInNow();
    _instruction->setText(instruction);
    setRole(_instruction, instructionRole);
    _instruction->setVisible(!instruction.isEmpty());

    // Fields.
    _name->setVisible(_mode == kRegister);
    // Hidden fields keep their text. The registration code step depends on this: it sends the
    // name, email and password again together with the code.
    _email->setVisible(signInForm || emailStep);
    _password->setVisible(signInForm || newPassword);
    _confirmPassword->setVisible(newPassword);
    _codes->setVisible(codeMode);
    _recoveryCode->setVisible(_mode == kTwoFactor && _useRecoveryCode);
    _recoverySwitch->setVisible(_mode == kTwoFactor);

    // Only a Google sign-in closes these fields. A password login can leave them open, since its
    // handler works on copies taken before the request.
    const bool fieldsOpen = !signInForm || !_googleLoading;
    _name->setEnabled(fieldsOpen);
    _email->setEnabled(fieldsOpen);
    _password->setEnabled(fieldsOpen);
    // The same field takes the sign-in password and the new one, so its label and hint are set for
    // each step.
    if (newPassword)
        _password->setTexts(l.newPassword(), l.enterNewPassword());
    else
        _password->setTexts(l.password(), l.enterPassword());
    _confirmPassword->setTexts(l.confirmPassword(), l.confirmNewPassword());
    _password->setShown(_showPassword);
    _confirmPassword->setShown(_showPassword);
    _password->eye()->setToolTip(_showPassword ? l.hidePassword() : l.showPassword());
    _password->eye()->setAccessibleName(_password->eye()->toolTip());
    _codes->setEnabled(!_loading);
    _recoverySwitch->setEnabled(!_loading);
    _recoverySwitch->setChecked(_useRecoveryCode);

    // Message line.
    const QString text = message();
    _message->setText(text);
    _message->setVisible(!text.isEmpty());

    // The main button.
    QString submit;
    bool submitEnabled = !_loading;
    if (signInForm) {
        submit = _loading ? l.pleaseWait() : (login ? l.signIn() : l.createAccount());
        submitEnabled = !_loading && !_googleLoading;
    } else if (_mode == kRegisterVerify || codeStep) {
        submit = _loading ? l.verifying() : l.verifyCode();
    } else if (_mode == kTwoFactor) {
        submit = _loading ? l.verifying() : QStringLiteral("Verify & Sign In");
        // A recovery code has no fixed length here, so the button is open and the handler refuses
        // an empty one. An authenticator code needs all its digits first.
        submitEnabled = !_loading && (_useRecoveryCode || _codes->code().size() == CodeBoxes::kCount);
    } else if (emailStep) {
        submit = _loading ? l.sending() : l.sendResetCode();
    } else if (newPassword) {
        submit = _loading ? l.changing() : l.changePassword();
    } else if (done) {
        submit = l.backToSignIn();
        // In this step the button only switches back to the login form, so it need not wait for
        // anything.
        submitEnabled = true;
    }
    _submit->setText(literal(submit));
    _submit->setEnabled(submitEnabled);

    // Links.
    _switchLine->setVisible(signInForm);
    // The row has no spacing of its own; the trailing blank separates the question from the link.
    _switchText->setText((login ? l.dontHaveAccount() : l.alreadyHaveAccount()) + QLatin1Char(' '));
    _switchLink->setText(login ? l.register_() : l.signIn());
    _switchLink->setAccessibleName(_switchLink->text());
    _forgotLink->setVisible(login);
    _resendLink->setVisible(_mode == kRegisterVerify || codeStep);
    _resendLink->setText(l.sendNewCode());
    _resendLink->setEnabled(!_loading);
    _backToCodeLink->setVisible(newPassword);
    _backToCodeLink->setEnabled(!_loading);
    // The finished recovery step has no back link, because its main button already leads to the
    // login form.
    _backLink->setVisible(!signInForm && !done);
    _backLink->setEnabled(emailStep || !_loading);
}

// Starts a mode from a clean state: texts, digits, errors, step flags, token and challenge are all
// dropped, so nothing from an abandoned flow reaches the next one.
void LoginScreen::switchMode(const QString& mode)
{
    // Set first, because clearing the email field can run _update() at once, and that should
    // already see the new mode. The call at the end settles the display after the flags are reset.
    _mode = mode;
    for (LabelledField* field : {_name, _email, _password, _confirmPassword, _recoveryCode})
        field->edit()->clear();
    _codes->clear();
    _error.reset();
    _loading = _googleLoading = _resetCodeSent = _passwordResetDone = _showPassword = _useRecoveryCode = false;
    _resetToken.reset();
    _loginChallenge.reset();
    // message() falls back to the sign-in state's error, so an old failure would remain visible if
    // only _error were reset.
    _auth.clearError();
    _update();
    (mode == kRegister ? _name : _email)->edit()->setFocus(Qt::OtherFocusReason);
}

void LoginScreen::_focusFirstCodeBoxLater()
{
    // Callers use this before their last _update(), while the boxes are still disabled by
    // _loading, and Qt ignores a focus request for a disabled widget. One event-loop turn later
    // the boxes are open.
    QTimer::singleShot(0, this, [this] { _codes->focusFirst(); });
}

void LoginScreen::_enterInField()
{
    // Enter in a field does not pass through the submit button, so its disabled state would not
    // stop a second request; this test does.
    if (_loading)
        return;
    if (_mode == kForgot) {
        if (_resetToken)
            _run("loginScreen.changePassword", _handleChangePassword());
        else if (!_resetCodeSent)
            _run("loginScreen.forgotPassword", _handleForgotPassword());
    } else if (_mode == kTwoFactor) {
        _run("loginScreen.verifyTwoFactor", _handleVerifyTwoFactor());
    } else {
        _run("loginScreen.submit", _handleSubmit());
    }
}

void LoginScreen::_codeCompleted()
{
    // A completed code is sent without a button press. The same boxes serve registration,
    // two-factor sign-in and recovery, so the mode decides which request is made.
    if (_loading)
        return;
    if (_mode == kRegisterVerify)
        _run("loginScreen.verifyRegistrationCode", _handleVerifyRegistrationCode());
    else if (_mode == kTwoFactor)
        _run("loginScreen.verifyTwoFactor", _handleVerifyTwoFactor());
    else if (_mode == kForgot && _resetCodeSent && !_resetToken)
        _run("loginScreen.verifyPasswordResetCode", _handleVerifyResetCode());
}

void LoginScreen::_toggleRecovery(bool on)
{
    // Connected to clicked(), which setChecked() in _update() does not emit, so the two cannot
    // call each other in a loop.
    _useRecoveryCode = on;
    _error.reset();
    // Both inputs are emptied, so nothing half typed is left when the user switches between the
    // two kinds of code.
    _codes->clear();
    _recoveryCode->edit()->clear();
    _update();
    // The focus moves after _update(), which has just made the chosen input visible.
    if (on)
        _recoveryCode->edit()->setFocus(Qt::OtherFocusReason);
    else
        _codes->focusFirst();
}

void LoginScreen::_backToCode()
{
    // Dropping the token is enough to go back one step: _resetCodeSent is still true, so _update()
    // arrives at the code step again.
    _resetToken.reset();
    _error.reset();
    _update();
    _codes->focusFirst();
}

// Handles both the login and the registration form. A login may end in a two-factor challenge, and
// a registration moves on to the code step; a plain successful login changes no step here.
QCoro::Task<> LoginScreen::_handleSubmit()
{
    const QPointer<LoginScreen> self(this);
    // Taken as locals because they are used after the await, when `this` may already be gone.
    SentryReporter& reporter = _reporter;
    AuthNotifier& auth = _auth;
    const AppLocalizations& l = AppLocalizations::of(this);
    const QString mode = _mode;
    const bool registering = mode == kRegister;
    _loading = true;
    _error.reset();
    const QString email = _email->edit()->text();
    const QString name = _name->edit()->text().trimmed();
    const QString password = _password->edit()->text();
    std::optional<QString> check;
    // The first check that fails gives the message. A login tests the email alone; the name and
    // the password length matter only for a registration, where "abcde" (5) is refused and
    // "abcdef" (6) passes.
    if (!emailLooksValid(email))
        check = l.pleaseEnterValidEmail();
    else if (registering && name.isEmpty())
        check = l.pleaseEnterName();
    else if (registering && password.size() < 6)
        check = l.passwordMin6();
    if (check) {
        _error = check;
        _loading = false;
        _update();
        co_return;
    }
    // Shows the waiting text and disables the button before the request starts.
    _update();

    std::exception_ptr failure;
    std::optional<QString> challenge;
    // Exceptions are kept in locals and dealt with after the handler, so that reporting and the
    // check of `self` follow one path for every outcome. A required second factor is a next step,
    // not a failure, and is not reported.
    try {
        if (registering)
            co_await auth.requestRegistrationCode(name, email.trimmed(), password);
        else
            co_await auth.login(email, password);
    } catch (const TwoFactorRequired& required) {
        challenge = required.loginChallenge();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Done before the check of `self`, so a failure is reported even if the screen has been
        // closed. The added details say whether an email was entered, not which one.
        reporter.captureCaught(
            failure, QStringLiteral("auth"),
            registering ? QStringLiteral("loginScreen.requestRegistrationCode") : QStringLiteral("loginScreen.login"),
            {}, {{QStringLiteral("mode"), mode}, {QStringLiteral("email_present"), !email.trimmed().isEmpty()}});
    }
    if (!self)
        co_return;
    // From here the challenge stands for the first factor, so the password is cleared. The code
    // inputs start empty and in authenticator mode.
    if (challenge) {
        _mode = kTwoFactor;
        _loginChallenge = challenge;
        _password->edit()->clear();
        _codes->clear();
        _recoveryCode->edit()->clear();
        _useRecoveryCode = false;
        _focusFirstCodeBoxLater();
    } else if (failure) {
        _error = failureText(failure);
    } else if (registering) {
        // The name, email and password stay in their hidden fields, because the next step needs
        // them again.
        _mode = kRegisterVerify;
        _codes->clear();
        _focusFirstCodeBoxLater();
    }
    _loading = false;
    _update();
}

QCoro::Task<> LoginScreen::_handleGoogleSignIn()
{
    // The second click only asks for the cancellation and returns. The flags are left to the first
    // call, which is still waiting and resets them when it resumes.
    if (_googleLoading) {
        if (_googleOAuth)
            _googleOAuth->cancel();
        co_return;
    }
    const QPointer<LoginScreen> self(this);
    SentryReporter& reporter = _reporter;
    AuthNotifier& auth = _auth;
    const QString clientId = _runtimeConfig.state().desktopClientId.value_or(QString()).trimmed();
    if (clientId.isEmpty()) {
        _error = AppLocalizations::of(this).googleDesktopNotConfigured();
        _update();
        co_return;
    }
    // Created on first use and then kept as a member, so that a later click and the destructor can
    // reach it to cancel.
    if (!_googleOAuth) {
        UrlOpener* opener = _registry.tryRead(urlOpenerProvider);
        if (!opener) {
            _error = QStringLiteral("Could not open Google sign-in page.");
            _update();
            co_return;
        }
        _googleOAuth = std::make_unique<GoogleDesktopOAuthService>(*opener);
    }
    // Two flags with different effects: _googleLoading closes the fields and turns the button into
    // a cancel button, while _loading keeps Enter in a field from starting another request.
    _googleLoading = true;
    _loading = true;
    _error.reset();
    _update();

    std::exception_ptr failure;
    std::optional<QString> challenge;
    bool cancelled = false;
    try {
        co_await auth.loginWithGoogle(clientId, *_googleOAuth);
    } catch (const TwoFactorRequired& required) {
        // An account with a second factor continues exactly as after a password login.
        challenge = required.loginChallenge();
    } catch (const GoogleDesktopOAuthCancelled&) {
        // A cancellation is the user's choice, so it is kept apart from failures and not reported.
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reporter.captureCaught(failure, QStringLiteral("auth"), QStringLiteral("loginScreen.googleSignIn"));
    if (!self)
        co_return;
    if (challenge) {
        _mode = kTwoFactor;
        _loginChallenge = challenge;
        _codes->clear();
        _recoveryCode->edit()->clear();
        _useRecoveryCode = false;
        _error.reset();
        _focusFirstCodeBoxLater();
    } else if (cancelled) {
        _error.reset(); // the sign-in state shows "Google sign-in cancelled."
    } else if (failure) {
        _error = failureText(failure);
    }
    _googleLoading = false;
    _loading = false;
    _update();
}

QCoro::Task<> LoginScreen::_handleVerifyTwoFactor()
{
    // Without a challenge there is nothing to verify against, so the user is sent back to sign in
    // before any flag changes.
    if (!_loginChallenge || _loginChallenge->isEmpty()) {
        _error = QStringLiteral("Sign in again to continue.");
        _update();
        co_return;
    }
    const QPointer<LoginScreen> self(this);
    SentryReporter& reporter = _reporter;
    AuthNotifier& auth = _auth;
    // Copied so that the request's argument does not depend on the member, which switchMode()
    // resets and the screen's destruction ends.
    const QString challenge = *_loginChallenge;
    _loading = true;
    _error.reset();
    const QString recovery = _recoveryCode->edit()->text().trimmed();
    const QString code = _codes->code();
    // Only the kind of code in use is checked; leftovers in the other input do not matter.
    if (_useRecoveryCode && recovery.isEmpty())
        _error = QStringLiteral("Enter a recovery code");
    else if (!_useRecoveryCode && code.size() != CodeBoxes::kCount)
        _error = AppLocalizations::of(this).enterSixDigitCode();
    // _error was reset above, so a value here can only come from the two checks.
    if (_error) {
        _loading = false;
        _update();
        co_return;
    }
    _update();
    std::exception_ptr failure;
    try {
        if (_useRecoveryCode)
            co_await auth.verifyTwoFactorRecovery(challenge, recovery);
        else
            co_await auth.verifyTwoFactorLogin(challenge, code);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reporter.captureCaught(failure, QStringLiteral("auth"), QStringLiteral("loginScreen.verifyTwoFactor"));
    if (!self)
        co_return;
    if (failure)
        _error = failureText(failure);
    // After a success only the waiting state ends; no step is changed here, and the challenge
    // stays in place.
    _loading = false;
    _update();
}

QCoro::Task<> LoginScreen::_handleVerifyRegistrationCode()
{
    const QPointer<LoginScreen> self(this);
    SentryReporter& reporter = _reporter;
    AuthNotifier& auth = _auth;
    _loading = true;
    _error.reset();
    const QString code = _codes->code();
    // The button is not tied to the number of digits in this step, so a short code is caught here,
    // before a request is made.
    if (code.size() != CodeBoxes::kCount) {
        _error = AppLocalizations::of(this).enterSixDigitCode();
        _loading = false;
        _update();
        co_return;
    }
    _update();
    std::exception_ptr failure;
    try {
        // Name and email are trimmed just as they were for the code request, so both requests
        // carry the same values.
        co_await auth.registerAccount(_name->edit()->text().trimmed(), _email->edit()->text().trimmed(),
                                      _password->edit()->text(), code);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reporter.captureCaught(failure, QStringLiteral("auth"), QStringLiteral("loginScreen.verifyRegistrationCode"));
    if (!self)
        co_return;
    if (failure)
        _error = failureText(failure);
    _loading = false;
    _update();
}

QCoro::Task<> LoginScreen::_handleResendRegistrationCode()
{
    const QPointer<LoginScreen> self(this);
    SentryReporter& reporter = _reporter;
    AuthNotifier& auth = _auth;
    _loading = true;
    _error.reset();
    _update();
    std::exception_ptr failure;
    try {
        // Sends the same details as the registration form did, read from the fields that are now
        // hidden.
        co_await auth.requestRegistrationCode(_name->edit()->text().trimmed(), _email->edit()->text().trimmed(),
                                              _password->edit()->text());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reporter.captureCaught(failure, QStringLiteral("auth"), QStringLiteral("loginScreen.resendRegistrationCode"));
    if (!self)
        co_return;
    if (failure) {
        _error = failureText(failure);
    } else {
        // The digits typed so far belong to the earlier code. After a failed request they are
        // kept, since no new code was sent.
        _codes->clear();
        _focusFirstCodeBoxLater();
    }
    _loading = false;
    _update();
}

QCoro::Task<> LoginScreen::_handleForgotPassword()
{
    const QPointer<LoginScreen> self(this);
    SentryReporter& reporter = _reporter;
    AuthNotifier& auth = _auth;
    _loading = true;
    _error.reset();
    const QString email = _email->edit()->text();
    // The check trims its own copy, so an address with blanks around it passes and is sent as it
    // stands in the field.
    if (!emailLooksValid(email)) {
        _error = AppLocalizations::of(this).pleaseEnterValidEmail();
        _loading = false;
        _update();
        co_return;
    }
    _update();
    std::exception_ptr failure;
    try {
        co_await auth.forgotPassword(email); // as typed
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reporter.captureCaught(failure, QStringLiteral("auth"), QStringLiteral("loginScreen.forgotPassword"), {},
                               {{QStringLiteral("email_present"), !email.trimmed().isEmpty()}});
    if (!self)
        co_return;
    if (failure) {
        _error = failureText(failure);
    } else {
        // Serves the first request and the resend alike: the code step opens, or stays open, with
        // empty boxes and no token from an earlier round.
        _resetCodeSent = true;
        _resetToken.reset();
        _codes->clear();
        _focusFirstCodeBoxLater();
    }
    _loading = false;
    _update();
}

QCoro::Task<> LoginScreen::_handleVerifyResetCode()
{
    const QPointer<LoginScreen> self(this);
    SentryReporter& reporter = _reporter;
    AuthNotifier& auth = _auth;
    _loading = true;
    _error.reset();
    const QString code = _codes->code();
    if (code.size() != CodeBoxes::kCount) {
        _error = AppLocalizations::of(this).enterSixDigitCode();
        _loading = false;
        _update();
        co_return;
    }
    _update();
    std::exception_ptr failure;
    QString token;
    try {
        token = co_await auth.verifyPasswordResetCode(_email->edit()->text().trimmed(), code);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reporter.captureCaught(failure, QStringLiteral("auth"), QStringLiteral("loginScreen.verifyPasswordResetCode"));
    if (!self)
        co_return;
    if (failure) {
        _error = failureText(failure);
    } else {
        // Holding a token is what opens the new-password step. The password fields are emptied
        // because they are shared with other steps.
        _resetToken = token;
        _password->edit()->clear();
        _confirmPassword->edit()->clear();
    }
    _loading = false;
    _update();
    // Only after _update() is the field visible, so the focus is set last. A failure leaves the
    // user in the code step.
    if (!failure)
        _password->edit()->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> LoginScreen::_handleChangePassword()
{
    // The token is the proof from the code step; without it there is no request to make.
    if (!_resetToken)
        co_return;
    const QPointer<LoginScreen> self(this);
    SentryReporter& reporter = _reporter;
    AuthNotifier& auth = _auth;
    const AppLocalizations& l = AppLocalizations::of(this);
    _loading = true;
    _error.reset();
    const QString password = _password->edit()->text();
    // The length is tested first, so a password that is both too short and mismatched gives the
    // length message.
    if (password.size() < 6)
        _error = l.passwordMin6();
    else if (_confirmPassword->edit()->text() != password)
        _error = l.passwordsDoNotMatch();
    if (_error) {
        _loading = false;
        _update();
        co_return;
    }
    _update();
    std::exception_ptr failure;
    try {
        co_await auth.resetPasswordWithToken(*_resetToken, password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reporter.captureCaught(failure, QStringLiteral("auth"), QStringLiteral("loginScreen.changePassword"));
    if (!self)
        co_return;
    if (failure) {
        _error = failureText(failure);
    } else {
        // The token has served its purpose and is dropped, and the flag selects the closing step.
        // After a failure the token is kept, so the user can try again without a new code.
        _passwordResetDone = true;
        _resetToken.reset();
    }
    _loading = false;
    _update();
    // The password fields are hidden now, so the focus goes to the main button, which leads back
    // to the login form.
    if (!failure)
        _submit->setFocus(Qt::OtherFocusReason);
}

} // namespace korvane
