#pragma once
// The snippets menu of an SSH tab's toolbar: one entry per snippet of the account (SnippetRunner::menuEntries),
// opened with its top-left corner at the bottom-left corner of the button that was pressed.
//
// Tab view wiring: the toolbar's snippets button is enabled while SnippetRunner::menuAvailable(); pressing it
// awaits showSnippetsMenu(button, SnippetRunner::menuEntries(snippets, texts)) and, when an id comes back and
// the view still exists, awaits runner.run(the snippet with that id).

#include "providers/snippets/SnippetRunner.h"

#include <QList>

#include <optional>

#include <qcoro/qcorotask.h>

class QWidget;

namespace korvane {

struct ContextMenuItem;

// The menu entries: the name (with a "•" when the snippet asks before it runs) and the command, cut with an
// ellipsis; entries that cannot run are disabled.
QList<ContextMenuItem> snippetsMenuItems(const QList<SnippetMenuEntry>& entries, std::optional<qint64>* chosen);

// Completes when the menu has closed: the id of the chosen snippet, none when it was dismissed.
QCoro::Task<std::optional<qint64>> showSnippetsMenu(QWidget* anchor, QList<SnippetMenuEntry> entries);

} // namespace korvane
