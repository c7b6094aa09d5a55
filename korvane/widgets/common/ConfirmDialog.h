#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvane {

// The yes-or-no question asked before a destructive or consequential action.
//
// Opens a modal dialog without title over the window of `context` and answers true only when the user
// pressed the confirm button. "Cancel", Escape, a click on the darkened window around the dialog, and the
// window going away all answer false. `confirmLabel` is shown as given ("Confirm" in every language unless
// the caller passes a localized text); with `danger` the confirm button is red, otherwise it has the
// ordinary filled look. "Cancel" is the localized text of the nearest LocalizationScope of `context`.
//
// Keyboard: the focus starts on "Cancel" for a dangerous question and on the confirm button otherwise, Tab
// stays inside the dialog, Enter or Space presses the focused button, Escape cancels. While the dialog is open
// the window's own shortcuts do not fire.
//
// The answer arrives on an event-loop turn after the dialog closed. The caller must check that it still
// exists after awaiting. UI thread only.
QCoro::Task<bool> showConfirmDialog(QWidget* context, QString message, QString confirmLabel = QStringLiteral("Confirm"),
                                    bool danger = true);

// The dialog itself, as showConfirmDialog places it: a barrier that covers the whole window (object name
// "confirm-barrier") holding the dialog card (a QDialog shown inside the window, object name
// "confirm-dialog"). Tests find it with window->findChild<ConfirmDialog*>().
class ConfirmDialog : public QWidget {
    Q_OBJECT
public:
    // Covers `window` and takes the keyboard focus; deletes itself once answered.
    ConfirmDialog(QWidget* window, const QString& message, const QString& confirmLabel, bool danger,
                  const QString& cancelLabel);
    ~ConfirmDialog() override;

    // More of the question in the card: `widget` above the message (a header) or between it and the buttons.
    void insertContent(QWidget* widget, bool aboveMessage);

    QLabel* messageLabel() const { return _message; }
    QPushButton* confirmButton() const { return _confirm; }
    QPushButton* cancelButton() const { return _cancel; }
    QDialog* card() const { return _card; }

signals:
    // Emitted once, when the dialog closes with an answer.
    void answered(bool confirmed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void _answer(bool confirmed);

    QPointer<QWidget> _window;
    QDialog* _card = nullptr;
    QVBoxLayout* _column = nullptr;
    QLabel* _message = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _confirm = nullptr;
    bool _answered = false;
};

} // namespace korvane
