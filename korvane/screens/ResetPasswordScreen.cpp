/*
 * Sets a new password for the holder of a reset token and then offers the way to the sign-in form.
 * The input is checked locally first; only a password that passes goes out with the token in one
 * API request. Handlers change the flags and the error text and then call _update, which derives
 * every text and visibility from them, so the form and the success view are two states of one set
 * of widgets. Leaving the screen is up to the callback given to the constructor.
 */
#include "screens/ResetPasswordScreen.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "screens/AuthForm.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "widgets/ThemeStyle.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

ResetPasswordScreen::ResetPasswordScreen(ProviderRegistry& registry, QString token, std::function<void()> onDone,
                                         QWidget* parent)
    : QWidget(parent)
    , _api(registry.read(apiServiceProvider))
    , _reporter(registry.read(sentryReporterProvider))
    , _token(std::move(token))
    , _onDone(std::move(onDone))
{
    setObjectName(QStringLiteral("reset-password"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new AuthFrame(400, this);
    outer->addWidget(_frame);
    QFrame* card = _frame->card();
    QVBoxLayout* column = _frame->content();
    _header = std::make_unique<AuthHeader>(card);
    column->addWidget(_header->widget);

    _password = new LabelledField(QStringLiteral("reset-new-password"), true, false, card);
    _confirm = new LabelledField(QStringLiteral("reset-confirm-password"), true, false, card);
    _message = makeMessageLabel(QStringLiteral("reset-message"), QStringLiteral("error"), card);
    _reset = makeWideButton(QStringLiteral("reset-submit"), QString(), card);
    _doneIcon = new QLabel(QString(QChar(char16_t(0xE92D))), card); // check_circle_outline
    _doneIcon->setObjectName(QStringLiteral("reset-done-icon"));
    _doneIcon->setProperty("role", QStringLiteral("successIcon"));
    _doneIcon->setAlignment(Qt::AlignCenter);
    _doneText = makeMessageLabel(QStringLiteral("reset-done"), QStringLiteral("success"), card);
    _goToLogin = makeWideButton(QStringLiteral("reset-go-to-login"), QString(), card);
    for (QWidget* w :
         std::initializer_list<QWidget*>{_password, _confirm, _message, _reset, _doneIcon, _doneText, _goToLogin})
        column->addWidget(w);

    // Enter in either field and a click on the button all end in _enter, so its guard covers the
    // three ways to submit.
    connect(_password, &LabelledField::submitted, this, &ResetPasswordScreen::_enter);
    connect(_confirm, &LabelledField::submitted, this, &ResetPasswordScreen::_enter);
    connect(_reset, &QPushButton::clicked, this, &ResetPasswordScreen::_enter);
    connect(_goToLogin, &QPushButton::clicked, this, [this] {
        if (_onDone)
            _onDone();
    });
    if (auto* scope = LocalizationScope::nearest(this))
        connect(scope, &LocalizationScope::localeChanged, this, &ResetPasswordScreen::_update);
    // The widgets were made without texts; this first call fills them in and hides the success
    // part.
    _update();
    setFocusProxy(_password->edit());
}

ResetPasswordScreen::~ResetPasswordScreen() = default;

// Repaints everything from _loading, _error and _done. It is also the slot for a language change,
// so it must stay free of side effects on the typed text and the flags.
void ResetPasswordScreen::_update()
{
    const AppLocalizations& l = AppLocalizations::of(this);
    _header->name->setText(l.appName());
    _header->subtitle->setText(l.setNewPassword());
    _password->setTexts(l.newPassword(), l.enterNewPassword());
    _confirm->setTexts(l.confirmPassword(), l.confirmNewPassword());
    _reset->setText(_loading ? l.resetting() : l.resetPasswordAction());
    _reset->setEnabled(!_loading);
    _message->setText(_error.value_or(QString()));
    _doneText->setText(l.passwordResetSuccessfully());
    _goToLogin->setText(l.goToLogin());
    for (QWidget* w : std::initializer_list<QWidget*>{_password, _confirm, _reset})
        w->setVisible(!_done);
    _message->setVisible(!_done && _error.has_value());
    for (QWidget* w : std::initializer_list<QWidget*>{_doneIcon, _doneText, _goToLogin})
        w->setVisible(_done);
}

// Ignores a submit while a request is running or after success. The disabled button alone would
// not do, because Enter in a field arrives here too.
void ResetPasswordScreen::_enter()
{
    if (_loading || _done)
        return;
    runDetached(_reporter, QStringLiteral("auth"), QStringLiteral("auth.resetPasswordScreen"), _handleReset());
}

QCoro::Task<> ResetPasswordScreen::_handleReset()
{
    const AppLocalizations& l = AppLocalizations::of(this);
    const QString password = _password->edit()->text();
    // Counts UTF-16 units: five letters are refused, six pass. Both local checks return before
    // _loading is set, so the form stays usable and no request is sent.
    if (password.size() < 6) {
        _error = l.passwordMin6();
        _update();
        co_return;
    }
    if (_confirm->edit()->text() != password) {
        _error = l.passwordsDoNotMatch();
        _update();
        co_return;
    }
    // The screen can be destroyed while the request is under way. The guard tells whether it still
    // exists, and the local reference lets a failure be reported without going through a member.
    const QPointer<ResetPasswordScreen> self(this);
    SentryReporter& reporter = _reporter;
    _loading = true;
    _error.reset();
    _update();
    // Holds the exception so that reporting and the view update happen in one sequence after the
    // handler, for success and failure alike.
    std::exception_ptr failure;
    try {
        Json body = Json::object();
        body["token"] = _token.toStdString();
        body["password"] = password.toStdString();
        co_await _api.post(QStringLiteral("/auth/reset-password"), std::move(body));
    } catch (...) {
        failure = std::current_exception();
    }
    // Reported before the guard is looked at, so a failure that arrives after the screen has gone
    // is still recorded.
    if (failure)
        reporter.captureCaught(failure, QStringLiteral("auth"), QStringLiteral("auth.resetPasswordScreen"));
    if (!self)
        co_return;
    // A failure leaves _done false, so the form comes back with the message and what was typed,
    // ready for another try with the same token.
    if (failure)
        _error = failureText(failure);
    else
        _done = true;
    _loading = false;
    _update();
    // _update has just hidden the password fields, so the focus moves to the one button left,
    // which it has also made visible.
    if (_done)
        _goToLogin->setFocus(Qt::OtherFocusReason);
}

} // namespace korvane
