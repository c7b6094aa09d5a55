#pragma once

#include "providers/state/StateHolder.h"

#include <QCoroTask>
#include <QString>

namespace korvane {

class ApiService;
class SentryReporter;

// What the password-reset form shows besides its two fields.
struct ResetPasswordState {
    enum class Problem {
        none,
        passwordTooShort, // fewer than 6 characters
        passwordsDiffer,  // the confirmation is not the same text
        failed,           // the account service refused or could not be reached: `failure` says why
    };

    bool loading = false;
    bool done = false;
    Problem problem = Problem::none;
    QString failure;

    bool operator==(const ResetPasswordState&) const = default;
};

// The decisions of the password-reset form reached from a start address with "reset_token": the checks of the
// new password (at least 6 characters, blanks count; the confirmation the same text), then POST
// "/auth/reset-password" {"token", "password"} with the password as typed. A refusal keeps the form (the token
// may be retried with another password); success is final. Nothing is stored. Failures are reported ("auth" /
// "auth.resetPasswordScreen"). The holder belongs to its screen; a result arriving after it went changes nothing.
class ResetPasswordFlow : public StateHolder<ResetPasswordState> {
public:
    ResetPasswordFlow(ApiService& api, SentryReporter& reporter, QString token, QObject* parent = nullptr);

    // Does nothing while a reset runs or once it is done.
    QCoro::Task<> submit(QString password, QString confirmation);

private:
    ApiService& _api;
    SentryReporter& _reporter;
    QString _token;
};

} // namespace korvane
