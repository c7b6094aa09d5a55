#pragma once

#include "providers/app/AppProviders.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace korvane {

class AuthFrame;
class AuthNotifier;
class CodeBoxes;
class LabelledField;
class LoginFlow;
class RuntimeConfigNotifier;
class SentryReporter;
struct AuthHeader;

// The whole-window screen shown while nobody is signed in: sign in, register, the second factor and password
// recovery (see LoginFlow for the modes and what each does). The screen shows the LoginFlow's state and the
// sign-in state's error text, forwards what is typed and pressed to the flow, and moves the focus where the
// flow asks. The flow belongs to the screen and goes with it.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(ProviderRegistry& registry, QWidget* parent = nullptr);
    ~LoginScreen() override;

    QString mode() const;
    // The text of the message line, empty when there is none.
    QString message() const;
    bool isLoading() const;

    // Resets the screen into `mode`: every field and flag emptied, the sign-in state's error cleared.
    void switchMode(const QString& mode);

private:
    void _build();
    void _update();
    void _retranslate();
    // Puts the flow's form into the fields that differ from it, without echoing back.
    void _showForm();
    void _applyFocus();
    void _run(const char* operation, QCoro::Task<> task);

    AuthNotifier& _auth;
    RuntimeConfigNotifier& _runtimeConfig;
    SentryReporter& _reporter;
    LoginFlow* _flow;
    bool _showingForm = false;
    int _focusRequest = 0;

    // The view.
    AuthFrame* _frame = nullptr;
    std::unique_ptr<AuthHeader> _header;
    QPushButton* _google = nullptr;
    QWidget* _divider = nullptr;
    QLabel* _dividerText = nullptr;
    QLabel* _instruction = nullptr;
    LabelledField* _name = nullptr;
    LabelledField* _email = nullptr;
    LabelledField* _password = nullptr;
    LabelledField* _confirmPassword = nullptr;
    LabelledField* _recoveryCode = nullptr;
    CodeBoxes* _codes = nullptr;
    QCheckBox* _recoverySwitch = nullptr;
    QLabel* _message = nullptr;
    QPushButton* _submit = nullptr;
    QWidget* _switchLine = nullptr;
    QLabel* _switchText = nullptr;
    QPushButton* _switchLink = nullptr;
    QPushButton* _forgotLink = nullptr;
    QPushButton* _resendLink = nullptr;
    QPushButton* _backToCodeLink = nullptr;
    QPushButton* _backLink = nullptr;
};

} // namespace korvane
