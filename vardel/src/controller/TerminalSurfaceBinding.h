#pragma once

// What the terminal controller needs of the view that shows it: the view's focus node and its scroll
// controller. The view implements both; the controller only reads and drives them while attached.

#include "bindings/Enums.h"

#include <functional>

namespace vardel {

class TerminalFocusNode {
public:
    virtual ~TerminalFocusNode() = default;
    virtual bool hasFocus() const = 0;
    virtual void requestFocus() = 0;
    virtual void unfocus() = 0;
    // Called after every change of the focus; returns an id for removeFocusListener.
    virtual int addFocusListener(std::function<void()> listener) = 0;
    virtual void removeFocusListener(int id) = 0;
};

// The scrollable's controller: the primary screen scrolls its scrollback, the alternate screen turns
// scrolling into wheel input.
class TerminalScrollController {
public:
    virtual ~TerminalScrollController() = default;
    // A position is attached and its extents are known.
    virtual bool hasPosition() const = 0;
    virtual double pixels() const = 0;
    virtual double maxScrollExtent() const = 0; // may be infinite
    virtual void jumpTo(double pixels) = 0;
    virtual void setActiveScreen(libghostty::TerminalScreen screen) = 0;
};

} // namespace vardel
