#pragma once

class QScrollArea;

namespace korvane {

// Keeps the keyboard focus in sight inside `area`: a control of its content that takes the focus (by Tab, a
// label's shortcut, a click, or the window handing it back when it is activated) is scrolled into view, and so
// is the content's focused control each time the area is shown or its content changes size. Call it once the
// area holds its content.
void keepFocusInView(QScrollArea* area);

} // namespace korvane
