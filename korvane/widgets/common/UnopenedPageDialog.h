#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace korvane {

// What a view shows when a web page it opens did not open because no browser could be started: a dialog over the
// window of `context` (the shared confirmation dialog's look, object name "unopened-page") with the title "The
// browser did not open", `whatToDo` (one sentence: what the user does on that page), the address in a read-only
// field that can be selected, "Copy", which puts the address on the clipboard and closes the dialog, and
// "Close". Returns at once; the dialog deletes itself once closed. UI thread only.
void showUnopenedPage(QWidget* context, const QUrl& address, const QString& whatToDo);

} // namespace korvane
