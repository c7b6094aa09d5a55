#pragma once

#include "services/terminal/TmuxSessions.h"

#include <QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QPushButton>

#include <optional>

class QLabel;
class QProgressBar;
class QStackedLayout;

namespace korvane {

// The TMUX button of an SSH tab's toolbar: icon and "TMUX" (no label in the narrow phone layout), the
// tooltip "Tmux sessions" once the tab is connected and "Tmux sessions available after SSH connects" before.
// A press (mouse, Space or Enter) lists the host's sessions and opens the menu directly below the button;
// while a list, attach or delete runs, a small progress bar stands in for icon and label and presses do
// nothing. Choosing a session attaches the tab to it; its delete button asks first, then deletes it.
// After an attach, `terminalFocusRequested` asks the tab to give the terminal the keyboard focus.
//
// The holder (`TmuxSessions`) decides; this only shows it. It must outlive the button. UI thread only.
class TmuxSessionsButton final : public QWidget {
    Q_OBJECT
public:
    explicit TmuxSessionsButton(TmuxSessions& sessions, QWidget* parent = nullptr);

    // The press: the whole menu flow (list, menu, choice, confirmation, attach or delete).
    QCoro::Task<> showTmuxSessionsMenu();
    void setCompact(bool compact); // icon only

    QPushButton* button() const { return _button; }
    QProgressBar* progress() const { return _progress; }

signals:
    void terminalFocusRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void _render();
    void _fitSize();

    QPointer<TmuxSessions> _sessions;
    QStackedLayout* _stack = nullptr;
    QPushButton* _button = nullptr;
    QLabel* _label = nullptr;
    QProgressBar* _progress = nullptr;
};

// The menu itself: one entry per session (the name on one line, cut with an ellipsis, and the subtitle below
// it in small muted text) with a red delete button at its right; or one disabled entry with a message. A
// window of its own that closes on a click elsewhere or Escape. The first entry has the keyboard focus; Up and
// Down (and Tab) move through the entries and their delete buttons; Enter or Space presses. Deletes itself
// once closed.
class TmuxSessionsMenu final : public QFrame {
    Q_OBJECT
public:
    struct Choice {
        enum class Action { attach, remove };
        Action action;
        QString name;
    };

    TmuxSessionsMenu(const TmuxSessions::Listing& listing, QWidget* context);

    // The menu open at the moment, if any (tests).
    static TmuxSessionsMenu* current();

signals:
    // Once, when the menu closes; none when it was dismissed.
    void closed(std::optional<korvane::TmuxSessionsMenu::Choice> choice);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _choose(Choice::Action action, const QString& name);
    std::optional<Choice> _choice;
    bool _closed = false;
};

} // namespace korvane
