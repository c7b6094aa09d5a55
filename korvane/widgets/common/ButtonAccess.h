#pragma once

class QAbstractButton;
class QAccessibleInterface;

namespace korvane {

// Accessible interfaces of our own for buttons whose Qt-made ones would mislead a reader's user, and the two
// steps every such interface shares.

// Puts `mine` in the place of the interface Qt made for its object (one is made as soon as anything about the
// object is announced, a name set say), so that every later question about the object reaches `mine`.
void replaceAccessibleInterface(QAccessibleInterface* mine);

// A reader's press is a click on the next event-loop turn: the reader that asked gets its answer before whatever
// the click opens (a dialog with an event loop of its own) runs.
void clickLater(QAbstractButton* button);

// A checkable button that picks one of a set (a view switch) and does its work when clicked. Qt's interface
// offers it to readers as a check box whose "Toggle" flips the check without a click, so the work never runs and
// the set ends up with two checked. Marked, readers meet it as a radio button (checked while its choice is in
// force) whose "Toggle" is the click a mouse or the keyboard gives. Call at the button's creation, before
// readers may have met it.
void toggleByClick(QAbstractButton* button);

} // namespace korvane
