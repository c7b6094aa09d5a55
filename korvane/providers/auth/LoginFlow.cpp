/*
 * Holds the sign-in form as one state value and runs the requests behind its buttons. submit,
 * enter, codeCompleted and resend pick a private step from the mode and the reset flags. That step
 * checks its input, ends in _fail when a check does not pass, and otherwise hands a call and a
 * success change to _runAuthCall, which marks the form busy, awaits the call and publishes the
 * outcome. Steps send values copied beforehand, because the setters keep working while a request
 * waits.
 */
#include "providers/auth/LoginFlow.h"

#include "providers/auth/AuthNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/GoogleSignIn.h"
#include "services/SentryReporter.h"
#include "services/UrlOpener.h"

#include <QPointer>

#include <algorithm>

namespace korvane {

namespace {

using Problem = LoginFlowState::Problem;
using Focus = LoginFlowState::Focus;
constexpr int kCodeLength = 6;

// The success of a call whose result the screen does not show: only the message goes.
void clearProblem(LoginFlowState& s)
{
    s.problem = Problem::none;
    s.failure.clear();
}

} // namespace

// Only the second factor disables the button for an incomplete code. With five digits in
// registerVerify it stays enabled, and pressing it makes _verifyRegistrationCode show
// codeIncomplete; a blank recovery code likewise gets recoveryCodeMissing.
bool LoginFlowState::canSubmit() const
{
    if (mode == QLatin1String("login") || mode == QLatin1String("register"))
        return !loading && !googleLoading;
    if (mode == QLatin1String("twoFactor"))
        return !loading && (useRecoveryCode || code.size() == kCodeLength);
    if (forgotDone())
        return true;
    return !loading;
}

bool LoginFlow::emailLooksValid(const QString& text)
{
    const QString email = text.trimmed();
    const qsizetype at = email.indexOf(u'@');
    if (at <= 0 || email.indexOf(u'@', at + 1) >= 0)
        return false;
    const QString local = email.left(at);
    const QString domain = email.mid(at + 1);
    auto hasBlank = [](const QString& s) {
        return std::any_of(s.begin(), s.end(), [](QChar c) { return c.isSpace(); });
    };
    if (domain.isEmpty() || hasBlank(local) || hasBlank(domain))
        return false;
    const qsizetype dot = domain.indexOf(u'.', 1);
    for (qsizetype i = dot; i >= 0; i = domain.indexOf(u'.', i + 1)) {
        if (i > 0 && i < domain.size() - 1)
            return true;
    }
    return false;
}

LoginFlow::LoginFlow(Dependencies deps, QObject* parent)
    : StateHolder<LoginFlowState>(LoginFlowState{}, parent)
    , _auth(deps.auth)
    , _runtimeConfig(deps.runtimeConfig)
    , _reporter(deps.reporter)
    , _urlOpener(deps.urlOpener)
{}

LoginFlow::~LoginFlow()
{
    if (_googleOAuth)
        _googleOAuth->cancel(); // a sign-in waiting for the browser ends as cancelled
}

void LoginFlow::_focus(LoginFlowState& state, Focus focus)
{
    state.focus = focus;
    // A counter and not a flag, so asking for the same field twice still gives a different state.
    ++state.focusRequest;
}

// For the checks made before a request; a failure of the request itself is set in _runAuthCall.
// googleLoading is left as it is.
void LoginFlow::_fail(Problem problem, const QString& failure)
{
    _update([&](LoginFlowState& s) {
        s.problem = problem;
        s.failure = failure;
        s.loading = false;
    });
}

void LoginFlow::_setField(QString LoginFlowState::*field, const QString& value)
{
    if (state().*field == value)
        return;
    _update([&](LoginFlowState& s) { s.*field = value; });
}

void LoginFlow::setName(const QString& text)
{
    _setField(&LoginFlowState::name, text);
}

void LoginFlow::setEmail(const QString& text)
{
    _setField(&LoginFlowState::email, text);
}

void LoginFlow::setPassword(const QString& text)
{
    _setField(&LoginFlowState::password, text);
}

void LoginFlow::setConfirmPassword(const QString& text)
{
    _setField(&LoginFlowState::confirmPassword, text);
}

void LoginFlow::setCode(const QString& digits)
{
    _setField(&LoginFlowState::code, digits);
}

void LoginFlow::setRecoveryCode(const QString& text)
{
    _setField(&LoginFlowState::recoveryCode, text.toUpper());
}

void LoginFlow::toggleShowPassword()
{
    _update([](LoginFlowState& s) { s.showPassword = !s.showPassword; });
}

void LoginFlow::switchMode(const QString& mode)
{
    // The counter outlives the reset because a fresh state starts at 0. From 1 it goes on to 2;
    // restarting would give 1 again, and the new focus request would look like the old one.
    const int focusRequest = state().focusRequest;
    // This error lives in the sign-in state, so replacing the form's state below would not remove
    // it.
    _auth.clearError();
    LoginFlowState next;
    next.mode = mode;
    next.focusRequest = focusRequest;
    _focus(next, mode == kRegister ? Focus::name : Focus::email);
    publish(std::move(next));
}

void LoginFlow::setUseRecoveryCode(bool on)
{
    _update([&](LoginFlowState& s) {
        s.useRecoveryCode = on;
        s.problem = Problem::none;
        s.failure.clear();
        s.code.clear();
        s.recoveryCode.clear();
        _focus(s, on ? Focus::recoveryCode : Focus::firstCode);
    });
}

void LoginFlow::backToCode()
{
    _update([](LoginFlowState& s) {
        // resetCodeSent stays set, so dropping the token is enough to make forgotCodeStep true
        // again.
        s.resetToken.reset();
        s.problem = Problem::none;
        s.failure.clear();
        _focus(s, Focus::firstCode);
    });
}

// In forgot mode the latest step is tested first: resetCodeSent stays true after the token arrives
// and after the new password is set, so testing it earlier would send the user back to the code.
QCoro::Task<> LoginFlow::submit()
{
    const LoginFlowState& s = state();
    if (s.mode == kLogin || s.mode == kRegister)
        co_await _signInOrRegister();
    else if (s.mode == kRegisterVerify)
        co_await _verifyRegistrationCode();
    else if (s.mode == kTwoFactor)
        co_await _verifyTwoFactor();
    else if (s.passwordResetDone)
        switchMode(kLogin);
    else if (s.resetToken)
        co_await _changePassword();
    else if (s.resetCodeSent)
        co_await _verifyResetCode();
    else
        co_await _forgotPassword();
}

QCoro::Task<> LoginFlow::enter()
{
    const LoginFlowState& s = state();
    if (s.loading)
        co_return;
    // Nothing happens here in the code step, whose boxes go through codeCompleted.
    if (s.mode == kForgot) {
        if (s.resetToken)
            co_await _changePassword();
        else if (!s.resetCodeSent)
            co_await _forgotPassword();
    } else if (s.mode == kTwoFactor) {
        co_await _verifyTwoFactor();
    } else {
        co_await _signInOrRegister();
    }
}

QCoro::Task<> LoginFlow::codeCompleted()
{
    const LoginFlowState& s = state();
    if (s.loading)
        co_return;
    if (s.mode == kRegisterVerify)
        co_await _verifyRegistrationCode();
    else if (s.mode == kTwoFactor)
        co_await _verifyTwoFactor();
    else if (s.forgotCodeStep())
        co_await _verifyResetCode();
}

QCoro::Task<> LoginFlow::resend()
{
    if (state().mode == kForgot)
        co_await _forgotPassword();
    else
        co_await _resendRegistrationCode();
}

QCoro::Task<> LoginFlow::_signInOrRegister()
{
    // Bound outside the lambda, so the call reaches the sign-in state without reading a member of
    // the flow.
    AuthNotifier& auth = _auth;
    const LoginFlowState form = state();
    const bool registering = form.mode == kRegister;
    const QString email = form.email;
    const QString name = form.name.trimmed();
    if (!emailLooksValid(email)) {
        _fail(Problem::invalidEmail);
        co_return;
    }
    if (registering && name.isEmpty()) {
        _fail(Problem::nameMissing);
        co_return;
    }
    // size() counts UTF-16 units and nothing is trimmed: six blanks pass, "abcde" does not.
    if (registering && form.password.size() < 6) {
        _fail(Problem::passwordTooShort);
        co_return;
    }
    // Filled by the call and read by the success change. Both hold it by reference, which works
    // because this coroutine's frame lives until _runAuthCall is done.
    std::optional<QString> challenge;
    co_await _runAuthCall(
        [&]() -> QCoro::Task<> {
            // The demand for a second factor arrives as an exception. Caught here, it counts as a
            // success for _runAuthCall, so it is neither reported nor shown as a problem, and the
            // stored challenge selects twoFactor mode below.
            try {
                if (registering)
                    co_await auth.requestRegistrationCode(name, email.trimmed(), form.password);
                else
                    co_await auth.login(email, form.password);
            } catch (const TwoFactorRequired& required) {
                challenge = required.loginChallenge();
            }
        },
        registering ? QStringLiteral("loginScreen.requestRegistrationCode") : QStringLiteral("loginScreen.login"),
        {{QStringLiteral("mode"), form.mode}, {QStringLiteral("email_present"), !email.trimmed().isEmpty()}},
        [&](LoginFlowState& s) {
            if (challenge) {
                s.mode = kTwoFactor;
                s.loginChallenge = challenge;
                s.password.clear();
                s.code.clear();
                s.recoveryCode.clear();
                s.useRecoveryCode = false;
                _focus(s, Focus::firstCode);
            } else if (registering) {
                // Name, e-mail and password are kept, since registerAccount and a resent code need
                // them again.
                s.mode = kRegisterVerify;
                s.code.clear();
                _focus(s, Focus::firstCode);
            }
        });
}

QCoro::Task<> LoginFlow::googleSignIn()
{
    // A second press only asks for the cancellation. The first run is still awaiting its call and
    // clears googleLoading itself when that ends.
    if (state().googleLoading) {
        if (_googleOAuth)
            _googleOAuth->cancel();
        co_return;
    }
    AuthNotifier& auth = _auth;
    const QString clientId = _runtimeConfig.state().desktopClientId.value_or(QString()).trimmed();
    if (clientId.isEmpty()) {
        _fail(Problem::googleNotConfigured);
        co_return;
    }
    // Made on first use and kept as a member, so that a second press and the destructor can reach
    // the sign-in in progress.
    if (!_googleOAuth) {
        UrlOpener* opener = _urlOpener;
        if (!opener) {
            _fail(Problem::browserMissing);
            co_return;
        }
        _googleOAuth = std::make_unique<GoogleDesktopOAuthService>(*opener);
    }
    GoogleDesktopOAuthService& googleOAuth = *_googleOAuth;
    std::optional<QString> challenge;
    co_await _runAuthCall(
        [&]() -> QCoro::Task<> {
            // Both exceptions are ordinary outcomes. After a cancellation the challenge stays
            // empty, so the success change leaves the mode alone.
            try {
                co_await auth.loginWithGoogle(clientId, googleOAuth);
            } catch (const TwoFactorRequired& required) {
                challenge = required.loginChallenge();
            } catch (const GoogleDesktopOAuthCancelled&) {
                // the sign-in state shows "Google sign-in cancelled."
            }
        },
        QStringLiteral("loginScreen.googleSignIn"), {},
        [&](LoginFlowState& s) {
            if (challenge) {
                s.mode = kTwoFactor;
                s.loginChallenge = challenge;
                s.code.clear();
                s.recoveryCode.clear();
                s.useRecoveryCode = false;
                _focus(s, Focus::firstCode);
            }
        },
        true);
}

QCoro::Task<> LoginFlow::_verifyTwoFactor()
{
    const LoginFlowState form = state();
    if (!form.loginChallenge || form.loginChallenge->isEmpty()) {
        _fail(Problem::challengeMissing);
        co_return;
    }
    const QString recovery = form.recoveryCode.trimmed();
    // Only the input in use is checked: a recovery code passes with empty boxes, and six digits
    // pass with an empty recovery field.
    if (form.useRecoveryCode && recovery.isEmpty()) {
        _fail(Problem::recoveryCodeMissing);
        co_return;
    }
    if (!form.useRecoveryCode && form.code.size() != kCodeLength) {
        _fail(Problem::codeIncomplete);
        co_return;
    }
    AuthNotifier& auth = _auth;
    co_await _runAuthCall(
        [&]() -> QCoro::Task<> {
            if (form.useRecoveryCode)
                co_await auth.verifyTwoFactorRecovery(*form.loginChallenge, recovery);
            else
                co_await auth.verifyTwoFactorLogin(*form.loginChallenge, form.code);
        },
        QStringLiteral("loginScreen.verifyTwoFactor"), {}, clearProblem);
}

QCoro::Task<> LoginFlow::_verifyRegistrationCode()
{
    const LoginFlowState form = state();
    if (form.code.size() != kCodeLength) {
        _fail(Problem::codeIncomplete);
        co_return;
    }
    AuthNotifier& auth = _auth;
    co_await _runAuthCall(
        [&]() -> QCoro::Task<> {
            co_await auth.registerAccount(form.name.trimmed(), form.email.trimmed(), form.password, form.code);
        },
        QStringLiteral("loginScreen.verifyRegistrationCode"), {}, clearProblem);
}

QCoro::Task<> LoginFlow::_resendRegistrationCode()
{
    const LoginFlowState form = state();
    AuthNotifier& auth = _auth;
    co_await _runAuthCall(
        [&]() -> QCoro::Task<> {
            co_await auth.requestRegistrationCode(form.name.trimmed(), form.email.trimmed(), form.password);
        },
        QStringLiteral("loginScreen.resendRegistrationCode"), {},
        [](LoginFlowState& s) {
            s.code.clear();
            _focus(s, Focus::firstCode);
        });
}

QCoro::Task<> LoginFlow::_forgotPassword()
{
    const QString email = state().email;
    if (!emailLooksValid(email)) {
        _fail(Problem::invalidEmail);
        co_return;
    }
    AuthNotifier& auth = _auth;
    co_await _runAuthCall([&]() -> QCoro::Task<> { co_await auth.forgotPassword(email); }, // as typed
                          QStringLiteral("loginScreen.forgotPassword"),
                          {{QStringLiteral("email_present"), !email.trimmed().isEmpty()}},
                          [](LoginFlowState& s) {
                              // Serves the first request and a resend alike: both end in the code
                              // step with empty boxes, and a token gained from an earlier code is
                              // dropped.
                              s.resetCodeSent = true;
                              s.resetToken.reset();
                              s.code.clear();
                              _focus(s, Focus::firstCode);
                          });
}

QCoro::Task<> LoginFlow::_verifyResetCode()
{
    const LoginFlowState form = state();
    if (form.code.size() != kCodeLength) {
        _fail(Problem::codeIncomplete);
        co_return;
    }
    AuthNotifier& auth = _auth;
    // Local until the success change, so a failed verification leaves resetToken untouched.
    QString token;
    co_await _runAuthCall(
        [&]() -> QCoro::Task<> { token = co_await auth.verifyPasswordResetCode(form.email.trimmed(), form.code); },
        QStringLiteral("loginScreen.verifyPasswordResetCode"), {},
        [&](LoginFlowState& s) {
            s.resetToken = token;
            // After backToCode these may still hold the text of an earlier attempt.
            s.password.clear();
            s.confirmPassword.clear();
            _focus(s, Focus::password);
        });
}

QCoro::Task<> LoginFlow::_changePassword()
{
    const LoginFlowState form = state();
    if (!form.resetToken)
        co_return;
    if (form.password.size() < 6) {
        _fail(Problem::passwordTooShort);
        co_return;
    }
    if (form.confirmPassword != form.password) {
        _fail(Problem::passwordsDiffer);
        co_return;
    }
    AuthNotifier& auth = _auth;
    co_await _runAuthCall(
        [&]() -> QCoro::Task<> { co_await auth.resetPasswordWithToken(*form.resetToken, form.password); },
        QStringLiteral("loginScreen.changePassword"), {},
        [](LoginFlowState& s) {
            // submit tests this flag before the token, so the button that gets the focus now leads
            // back to login.
            s.passwordResetDone = true;
            s.resetToken.reset();
            _focus(s, Focus::submit);
        });
}

QCoro::Task<> LoginFlow::_runAuthCall(std::function<QCoro::Task<>()> call, QString operation, SentryContext context,
                                      std::function<void(LoginFlowState&)> succeeded, bool google)
{
    // Turns null if the flow is destroyed while the call waits.
    const QPointer<LoginFlow> self(this);
    SentryReporter& reporter = _reporter;
    // Published before the call starts, so enter and codeCompleted return early while it runs.
    _update([&](LoginFlowState& s) {
        if (google)
            s.googleLoading = true;
        s.loading = true;
        s.problem = Problem::none;
        s.failure.clear();
    });
    // Reported also when the flow went meanwhile: the reporter is not its own.
    QString failureShown;
    const Caught caught = co_await runUserOperation(
        {reporter, QStringLiteral("auth"), std::move(operation), nullptr, std::move(context)},
        [&]() -> QCoro::Task<> { co_await call(); }, [&](const UserFailure& failed) { failureShown = failed.text; });
    // Must come before the update below, which reads and publishes the flow's own state.
    if (!self)
        co_return;
    // Starts from the state as it is now, not from the one before the call, so text typed
    // meanwhile survives. The new step and the end of the busy flags go out in one change.
    _update([&](LoginFlowState& s) {
        if (caught) {
            s.problem = Problem::failed;
            s.failure = failureShown;
        } else {
            succeeded(s);
        }
        if (google)
            s.googleLoading = false;
        s.loading = false;
    });
}

} // namespace korvane
