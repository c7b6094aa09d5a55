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
class QVBoxLayout;

namespace korvane {

class AuthFrame;
class AuthNotifier;
class CodeBoxes;
class LabelledField;
class LoginFlow;
class RenderScheduler;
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
    // The Google button and the "or" line below it.
    void _buildGoogle(QWidget* card, QVBoxLayout* column);
    // The instruction line, the text fields, the code row and the recovery switch.
    void _buildFields(QWidget* card, QVBoxLayout* column);
    // The register/sign-in switch line and the forgot, resend and back links.
    void _buildLinks(QWidget* card, QVBoxLayout* column);
    // Typing goes to the flow, presses start its operations.
    void _wireInputs();
    // Shows the flow's state; at most once per event-loop turn through _renderer.
    void _render();
    void _retranslate();
    // Puts the flow's form into the fields that differ from it, without echoing back.
    void _showForm();
    void _applyFocus();
    // After the code row filled up: the focus onto the verify button once the render enabled it, else out of
    // the row.
    void _handOverFromCodes();
    void _run(const char* operation, QCoro::Task<> task);

    AuthNotifier& _auth;
    RuntimeConfigNotifier& _runtimeConfig;
    SentryReporter& _reporter;
    LoginFlow* _flow;
    RenderScheduler* _renderer = nullptr;
    bool _showingForm = false;
    bool _handOverPending = false;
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
