#pragma once

#include <QString>

namespace korvane {

// Texts from outside (a host's label, a group's name) shown exactly as they were typed, wherever Qt would
// otherwise read them as markup.

// A button or menu text: "&" stays "&" ("R&D"), instead of vanishing and marking Alt+D as a shortcut.
QString literalButtonText(QString text);

// A tooltip that shows `text` itself: a label such as "web <b>1</b>" is never read as rich text.
QString plainToolTip(const QString& text);

} // namespace korvane
