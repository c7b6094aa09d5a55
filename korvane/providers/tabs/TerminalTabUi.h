#pragma once

#include "services/UserPrompts.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace korvane {

// The answer of the dialog shown when the assistant is opened while terminals are laid out as a grid, in the
// order of its buttons.
enum class AiGridAction {
    cancel,
    expandTerminal,
    switchToTabs,
};

// A terminal that takes the assistant's suggested commands (insertAiCommand, AiTerminalHooks.h): the SSH tab's
// view and the local shell's view. The flows check isShown() (UserPrompts) after every wait and stop when the view
// has gone.
class AiCommandTarget : public virtual UserPrompts {
public:
    // Gives the keyboard focus back to the terminal.
    virtual void focusTerminal() = 0;
    // A paste of one line of printable text into the terminal controller, never wrapped in the bracketed-paste
    // markers (TerminalControllerImpl::pastePlain); its bytes take the tab's input path as pasted text.
    virtual void paste(const QString& text) = 0;
};

// What the flows of an SSH tab (snippet runs, the assistant hooks) ask of the tab's view beside its questions and
// notices (UserPrompts). The view implements it with its dialogs and terminal controller; tests hand in a recording
// stand-in.
class TerminalTabUi : public AiCommandTarget {
public:
    // The dialog that tells the user a command line is blocked for this shared host.
    virtual void showCommandRestriction(QString label) = 0;
    // The grid-layout dialog of the assistant; `canExpand` offers "Expand Terminal". Dismissing answers cancel.
    virtual QCoro::Task<AiGridAction> askAiTabsLayout(bool canExpand) = 0;
    // The expand action of a grid card (only called when the view was given one).
    virtual void expand() = 0;
};

} // namespace korvane
