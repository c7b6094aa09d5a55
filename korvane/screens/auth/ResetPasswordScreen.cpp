/*
 * Shows either the form for a new password or the done view, chosen by the flow's `done` flag.
 * Enter in a field and the button lead to the same _enter, which reads both line edits at that
 * moment and hands them to the flow. The flow's change signal brings the outcome back through
 * _update, which sets all texts and visibility anew. Leaving the done view is up to the callback
 * given at construction.
 */
#include "screens/auth/ResetPasswordScreen.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/auth/ResetPasswordFlow.h"
#include "providers/platform/PlatformProviders.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/AuthForm.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

// _reporter is declared before _flow in the class and so is ready when the flow's initialiser uses
// it; keep that order. The token is moved into the flow, and the screen keeps no copy.
ResetPasswordScreen::ResetPasswordScreen(ProviderRegistry& registry, QString token, std::function<void()> onDone,
                                         QWidget* parent)
    : QWidget(parent)
    , _reporter(registry.read(sentryReporterProvider))
    , _flow(new ResetPasswordFlow(registry.read(apiServiceProvider), _reporter, std::move(token), this))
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
    _doneIcon = new QLabel(QString(QChar(MaterialIcon::checkCircleOutline)), card);
    _doneIcon->setObjectName(QStringLiteral("reset-done-icon"));
    _doneIcon->setProperty("role", QStringLiteral("successIcon"));
    _doneIcon->setAlignment(Qt::AlignCenter);
    _doneText = makeMessageLabel(QStringLiteral("reset-done"), QStringLiteral("success"), card);
    _goToLogin = makeWideButton(QStringLiteral("reset-go-to-login"), QString(), card);
    for (QWidget* w :
         std::initializer_list<QWidget*>{_password, _confirm, _message, _reset, _doneIcon, _doneText, _goToLogin})
        column->addWidget(w);

    connect(_password, &LabelledField::submitted, this, &ResetPasswordScreen::_enter);
    connect(_confirm, &LabelledField::submitted, this, &ResetPasswordScreen::_enter);
    connect(_reset, &QPushButton::clicked, this, &ResetPasswordScreen::_enter);
    connect(_goToLogin, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a screen built without a callback ignores the
        // press.
        if (_onDone)
            _onDone();
    });
    connect(_flow, &StateHolderBase::changed, this, &ResetPasswordScreen::_update);
    // A new language needs no slot of its own, because _update sets the translated texts each
    // time.
    if (auto* scope = LocalizationScope::nearest(this))
        connect(scope, &LocalizationScope::localeChanged, this, &ResetPasswordScreen::_update);
    // No change signal has come yet, so this first call sets the texts and hides the done view.
    _update();
    setFocusProxy(_password->edit());
}

// Defined here because the unique_ptr's AuthHeader is only declared in the header.
ResetPasswordScreen::~ResetPasswordScreen() = default;

bool ResetPasswordScreen::isDone() const
{
    return _flow->state().done;
}

// The two input checks have translated texts; a failed request shows the text the flow supplies.
QString ResetPasswordScreen::error() const
{
    const AppLocalizations& l = AppLocalizations::of(this);
    using Problem = ResetPasswordState::Problem;
    switch (_flow->state().problem) {
    case Problem::none:
        return {};
    case Problem::passwordTooShort:
        return l.passwordMin6();
    case Problem::passwordsDiffer:
        return l.passwordsDoNotMatch();
    case Problem::failed:
        return _flow->state().failure;
    }
    return {};
}

void ResetPasswordScreen::_update()
{
    const AppLocalizations& l = AppLocalizations::of(this);
    const ResetPasswordState& state = _flow->state();
    const QString message = error();
    _header->name->setText(l.appName());
    _header->subtitle->setText(l.setNewPassword());
    _password->setTexts(l.newPassword(), l.enterNewPassword());
    _confirm->setTexts(l.confirmPassword(), l.confirmNewPassword());
    _reset->setText(state.loading ? l.resetting() : l.resetPasswordAction());
    _reset->setEnabled(!state.loading);
    _message->setText(message);
    _doneText->setText(l.passwordResetSuccessfully());
    _goToLogin->setText(l.goToLogin());
    for (QWidget* w : std::initializer_list<QWidget*>{_password, _confirm, _reset})
        w->setVisible(!state.done);
    // Needs its own condition: the line is hidden in the done view and also while there is nothing
    // to say.
    _message->setVisible(!state.done && !message.isEmpty());
    for (QWidget* w : std::initializer_list<QWidget*>{_doneIcon, _doneText, _goToLogin})
        w->setVisible(state.done);
    // Only the step from not done to done moves the focus; a later update, such as a change of
    // language, leaves it alone. It follows the visibility changes because a hidden button cannot
    // take the focus.
    if (state.done && !_wasDone)
        _goToLogin->setFocus(Qt::OtherFocusReason);
    _wasDone = state.done;
}

// The texts are read before the task is detached, so later edits do not change a request under
// way.
void ResetPasswordScreen::_enter()
{
    runDetached(_reporter, QStringLiteral("auth"), QStringLiteral("auth.resetPasswordScreen"),
                _flow->submit(_password->edit()->text(), _confirm->edit()->text()));
}

} // namespace korvane
