/*
 * Checks a new password, posts it with the token and publishes how that ended. Each publish
 * replaces the whole state, so unnamed fields fall back to their defaults: a new attempt drops the
 * old problem, and a failure ends loading.
 */
#include "providers/auth/ResetPasswordFlow.h"

#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "utils/Json.h"

#include <QPointer>

namespace korvane {

ResetPasswordFlow::ResetPasswordFlow(ApiService& api, SentryReporter& reporter, QString token, QObject* parent)
    : StateHolder<ResetPasswordState>(ResetPasswordState{}, parent)
    , _api(api)
    , _reporter(reporter)
    , _token(std::move(token))
{}

QCoro::Task<> ResetPasswordFlow::submit(QString password, QString confirmation)
{
    if (state().loading || state().done)
        co_return;
    using Problem = ResetPasswordState::Problem;
    if (password.size() < 6 || confirmation != password) {
        // Length is judged first: "abc" confirmed as "abd" gives passwordTooShort, not
        // passwordsDiffer.
        publish({.problem = password.size() < 6 ? Problem::passwordTooShort : Problem::passwordsDiffer});
        co_return;
    }
    const QPointer<ResetPasswordFlow> self(this);
    SentryReporter& reporter = _reporter;
    // Set before the first await, so a second submit returns at the check above.
    publish({.loading = true});
    // Reported also when the screen went meanwhile: the reporter is not its own.
    QString failureShown;
    const Caught caught = co_await runUserOperation(
        {reporter, QStringLiteral("auth"), QStringLiteral("auth.resetPasswordScreen"), nullptr},
        [&]() -> QCoro::Task<> {
            Json body = Json::object();
            body["token"] = _token.toStdString();
            body["password"] = password.toStdString();
            co_await _api.post(QStringLiteral("/auth/reset-password"), std::move(body));
        },
        [&](const UserFailure& failed) { failureShown = failed.text; });
    // The screen may have closed during the request; publishing would then touch a destroyed
    // object.
    if (!self)
        co_return;
    if (caught)
        publish({.problem = Problem::failed, .failure = failureShown});
    else
        publish({.done = true});
}

} // namespace korvane
