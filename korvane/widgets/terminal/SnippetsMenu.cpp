/*
 * Turns a tab's snippet entries into context menu items and waits for the user's pick. An enabled
 * item writes its id into a slot that lives in the waiting coroutine, so a menu closed without a
 * tap leaves the slot empty.
 */
#include "widgets/terminal/SnippetsMenu.h"

#include "widgets/common/ContextMenu.h"

#include <QWidget>

namespace korvane {

namespace {

constexpr int kDetailChars = 72;

QString oneLine(const QString& text)
{
    QString line = text.simplified();
    // A text of 72 characters stays whole; one of 73 keeps its first 71 plus the ellipsis, which
    // makes 72 again.
    if (line.size() > kDetailChars)
        line = line.left(kDetailChars - 1) + QChar(0x2026);
    return line;
}

} // namespace

QList<ContextMenuItem> snippetsMenuItems(const QList<SnippetMenuEntry>& entries, std::optional<qint64>* chosen)
{
    QList<ContextMenuItem> items;
    for (const SnippetMenuEntry& e : entries) {
        QString label = oneLine(e.title);
        if (e.confirmMark)
            label += QStringLiteral("  •");
        if (!e.detail.isEmpty())
            label += QStringLiteral("  —  ") + oneLine(e.detail);
        ContextMenuItem item{.label = label, .enabled = e.enabled};
        const qint64 id = e.snippetId;
        if (e.enabled)
            item.onTap = [chosen, id] { *chosen = id; };
        items.append(std::move(item));
    }
    return items;
}

QCoro::Task<std::optional<qint64>> showSnippetsMenu(QWidget* anchor, QList<SnippetMenuEntry> entries)
{
    std::optional<qint64> chosen;
    const QPoint below = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QPoint();
    co_await showContextMenu(anchor, below, snippetsMenuItems(entries, &chosen));
    co_return chosen;
}

} // namespace korvane
