#pragma once
// The panels an SSH tab shows in place of its terminal: the waiting panel, the ended-session panel with its
// connect button, and the private-network panel that offers to add this device. Each is centred on the
// terminal background at a bounded width; the texts come from the owner (localized there).

#include <QFrame>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvane {

class ElidedLabel;

// A progress indicator, a title and a message, centred, at most 420 wide.
class TerminalWaitingPanel : public QFrame {
    Q_OBJECT
public:
    explicit TerminalWaitingPanel(QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& message);
    QString title() const;
    QString message() const;

private:
    QLabel* _title;
    QLabel* _message;
};

// The host label, "Connection failed.", the error text in a red box when there is one, and the connect
// button (connectRequested), centred, at most 460 wide. Where that does not fit (a small grid card) the panel
// shows one line instead, centred: the warning icon, the reason (the error text, else "Connection failed.")
// cut with an ellipsis and whole in its tooltip and accessible description, and the connect button with its
// label whole. The keyboard focus moves with the connect button from one form to the other.
class HostConnectionErrorPanel : public QFrame {
    Q_OBJECT
public:
    explicit HostConnectionErrorPanel(QWidget* parent = nullptr);
    void setContent(const QString& hostLabel, const QString& errorText, const QString& failedText,
                    const QString& connectLabel);
    // The connect button of the form shown.
    QPushButton* connectButton() const { return _compactShown ? _compactConnect : _connect; }
    QString errorText() const;
    // Whether the one-line form is shown.
    bool compact() const { return _compactShown; }

signals:
    void connectRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Shows the whole panel when it fits the panel's size, else the line.
    void _fit();

    QFrame* _full;
    QLabel* _host;
    QLabel* _failed;
    QFrame* _errorBox;
    QLabel* _error;
    QPushButton* _connect;
    QWidget* _compact;
    ElidedLabel* _reason;
    QPushButton* _compactConnect;
    bool _compactShown = false;
};

// A private-network host that this device cannot reach yet: the host label, the explanation and the
// "Add Device" button, which opens the add-device dialog (addDeviceRequested) and waits for it to close.
// The states connecting (progress and status text) and error (the error text in red) belong to the panel's
// contract, though no flow of this build enters them.
class PrivateHostAddDevicePanel : public QFrame {
    Q_OBJECT
public:
    enum class State { idle, connecting, error };

    explicit PrivateHostAddDevicePanel(QWidget* parent = nullptr);
    void setHostLabel(const QString& label);
    void setAddDeviceLabel(const QString& label);
    // Without an add-device dialog in this build the button stays disabled and says why.
    void setAddDeviceAvailable(bool available);

signals:
    void addDeviceRequested();

private:
    void _show();

    QString _hostLabel;
    State _state = State::idle;
    QString _status;
    QString _error;
    QLabel* _host;
    QProgressBar* _progress;
    QLabel* _statusLabel;
    QPushButton* _add;
    QLabel* _errorLabel;
};

} // namespace korvane
