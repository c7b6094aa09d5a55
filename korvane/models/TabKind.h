#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace korvane {

// What an open tab shows: an SSH terminal, an SFTP browser, a local shell or a browser page. Decided with a
// `switch` without `default`, so that a new kind is a compile error wherever it must be handled. The text
// form exists only at the edge where a kind is stored (the saved workspace tabs' "kind").
enum class TabKind {
    ssh,
    sftp,
    shell,
    browser,
};

// The stored text of a kind: "ssh", "sftp", "localTerminal" (a local shell) or "browser".
QString tabKindToJson(TabKind kind);
// The kind of a stored text; none for a text this build does not know (a newer build's kind, or damage).
std::optional<TabKind> tabKindFromJson(QStringView text);

// An SSH terminal or a local shell: the kinds that show a terminal.
bool showsTerminal(TabKind kind);

} // namespace korvane
