#pragma once

#include "widgets/common/RecordTile.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace korvane {

class RenderScheduler;

// The frame of a management panel that shows one record list as rows or cards (snippets, known hosts): a
// scroll area that only scrolls down, one render per event-loop turn, and a new render when the window crosses
// the widths that change the tiles (768: compact rows, 500: cards as wide as the window). A rebuild keeps the
// list scrolled where it was and gives the keyboard focus back to the same record's tile or button.
//
// A panel derives from it, connects what it shows to scheduler()->request() and implements render(), which
// builds the content and hands it to showContent().
class RecordPanel : public QWidget {
    Q_OBJECT
public:
    explicit RecordPanel(QWidget* parent = nullptr);

    // Rows are compact below 768 pixels of window.
    static bool compactRows(int windowWidth) { return windowWidth < 768; }
    // Cards are `width` wide, or the window width minus 20 below 500 pixels of window.
    static int cardWidth(int windowWidth, int width) { return windowWidth < 500 ? windowWidth - 20 : width; }

    // The width of the window the panel is in (the rules follow the window, not the panel).
    int windowWidth() const;
    RenderScheduler* scheduler() const { return _renderer; }
    // Renders now instead of on the next turn (tests).
    void renderNow();

protected:
    virtual void render() = 0;

    // The content of the panel from now on; the previous content goes.
    void showContent(QWidget* content);
    // A content of only a centred message (the empty list), or of several lines of it.
    QWidget* messageContent(const QString& objectName, const QList<QWidget*>& lines);
    // The records as a list (wide or compact rows by the window width) or as cards `cardWidth` apart 12 pixels;
    // each tile's menuRequested goes to `onMenu` with the tile's index.
    QWidget* tilesContent(const QList<RecordTileContent>& records, bool grid, RecordTile::Form cardForm,
                          int fixedCardWidth, const std::function<void(int index, QPoint at)>& onMenu);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    RenderScheduler* _renderer = nullptr;
    QScrollArea* _scroll = nullptr;
    QPointer<QWidget> _watchedWindow;
    int _renderedWidthClass = -1;
};

} // namespace korvane
