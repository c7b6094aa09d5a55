#pragma once

#include "services/KnownHostsService.h"

#include <QDialog>

#include <QCoroTask>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvane {

struct AppTheme;

// The host-key trust dialog, shared by every view that connects (terminal tab, connection test, SFTP browser,
// forwarding). Its unknown form asks about a key the store does not hold, its changed form warns about a key
// that differs from the stored one. Modal; closing it any way other than the accept button is a refusal.
class HostKeyDialog : public QDialog {
    Q_OBJECT
public:
    HostKeyDialog(const HostKeyPrompt& prompt, QWidget* parent);

    QLabel* titleLabel() const { return _title; }
    QLabel* messageLabel() const { return _message; }
    QLabel* keyLabel() const { return _key; }
    QPushButton* acceptButton() const { return _accept; }
    QPushButton* refuseButton() const { return _refuse; }

private:
    // The title (its sign in the caution or error colour) and the message naming host and port.
    void _buildTexts(const HostKeyPrompt& prompt, const AppTheme& theme, QVBoxLayout* layout);
    // The algorithm and fingerprints, selectable.
    void _buildKeyBox(const HostKeyPrompt& prompt, QVBoxLayout* layout);
    // Cancel (the default) and the accept button, red when the key changed.
    void _buildButtons(bool changed, QVBoxLayout* layout);

    QLabel* _title = nullptr;
    QLabel* _message = nullptr;
    QLabel* _key = nullptr;
    QPushButton* _accept = nullptr;
    QPushButton* _refuse = nullptr;
};

// Puts the question to the user without blocking the event loop; true only when they chose to connect.
// A gone parent while the dialog is open counts as a refusal.
QCoro::Task<bool> askHostKeyTrust(QWidget* parent, HostKeyPrompt prompt);

// The one host-key question of the program (CoreFacilities::hostKeyAsk, given at the composition root): the
// dialog over the window the user works in (the modal dialog that connects, else the active window).
QCoro::Task<bool> askHostKeyOverActiveWindow(HostKeyPrompt prompt);

// The fingerprint as the dialog shows it: whole up to 60 characters, else the first 60 and "...".
QString shownFingerprint(const QString& fingerprint);

} // namespace korvane
