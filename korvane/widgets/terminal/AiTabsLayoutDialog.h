#pragma once
// The dialog shown when the assistant is opened on a terminal card of the grid layout: the assistant panel
// needs the tabs layout (or an expanded card). Tab view wiring: its TerminalTabUi::askAiTabsLayout answers
// with showAiTabsLayoutDialog(view, view has an expand action).

#include "providers/tabs/TerminalTabUi.h"

#include <QDialog>

#include <qcoro/qcorotask.h>

class QPushButton;

namespace korvane {

class AiTabsLayoutDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int dialogWidth = 560;

    AiTabsLayoutDialog(bool canExpand, QWidget* parent = nullptr);

    // The answer once closed; cancel when dismissed.
    AiGridAction action() const { return _action; }
    QPushButton* cancelButton() const { return _cancel; }
    QPushButton* expandButton() const { return _expand; } // null without an expand action
    QPushButton* switchButton() const { return _switch; }

signals:
    // Emitted once by a button, before the dialog closes.
    void answered(AiGridAction action);

private:
    void _answer(AiGridAction action);

    AiGridAction _action = AiGridAction::cancel;
    QPushButton* _cancel = nullptr;
    QPushButton* _expand = nullptr;
    QPushButton* _switch = nullptr;
};

// Opens the dialog modally over the window of `context`; answers cancel when it is dismissed or the window goes.
QCoro::Task<AiGridAction> showAiTabsLayoutDialog(QWidget* context, bool canExpand);

} // namespace korvane
