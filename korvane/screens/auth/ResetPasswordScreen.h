#pragma once

#include "providers/app/AppProviders.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace korvane {

class AuthFrame;
class LabelledField;
class ResetPasswordFlow;
class SentryReporter;
struct AuthHeader;

// Sets a new account password from the reset token the program was started with ("reset_token" of its start
// address). The form asks for the new password twice and posts "/auth/reset-password" {"token", "password"};
// the done view's "Go to Login" runs `onDone` (the root forgets the token and shows what the session calls
// for). The form has no way back: it stays until a reset succeeds. Nothing of it is stored. The checks and the
// request are the ResetPasswordFlow's; the screen shows its state and hands it the two fields on Enter.
class ResetPasswordScreen : public QWidget {
    Q_OBJECT
public:
    ResetPasswordScreen(ProviderRegistry& registry, QString token, std::function<void()> onDone,
                        QWidget* parent = nullptr);
    ~ResetPasswordScreen() override;

    bool isDone() const;
    // The text of the message line, empty when there is none.
    QString error() const;

private:
    void _update();
    void _enter();

    SentryReporter& _reporter;
    ResetPasswordFlow* _flow = nullptr;
    std::function<void()> _onDone;
    bool _wasDone = false;

    AuthFrame* _frame = nullptr;
    std::unique_ptr<AuthHeader> _header;
    LabelledField* _password = nullptr;
    LabelledField* _confirm = nullptr;
    QLabel* _message = nullptr;
    QPushButton* _reset = nullptr;
    QLabel* _doneIcon = nullptr;
    QLabel* _doneText = nullptr;
    QPushButton* _goToLogin = nullptr;
};

} // namespace korvane
