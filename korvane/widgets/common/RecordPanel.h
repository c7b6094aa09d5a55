#pragma once

#include "config/WindowWidths.h"
#include "widgets/common/RecordTile.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace korvane {

class RenderScheduler;
class UnreadableRecordsNote;

// The frame of a management panel rendered from the stores it reads: one render per event-loop turn, and a new
// render when the theme changes or the window crosses the widths that change the tiles (768: compact rows, 500:
// cards as wide as the window). The rules follow the window, not the panel.
//
// A panel derives from it, connects what it shows to scheduler()->request() and implements render().
class RenderedPanel : public QWidget {
    Q_OBJECT
public:
    explicit RenderedPanel(QWidget* parent = nullptr);
    ~RenderedPanel() override;

    // Rows are compact below 768 pixels of window.
    static bool compactRows(int windowWidth) { return windowWidth < 768; }
    // Cards are `width` wide, or the window width minus 20 below 500 pixels of window.
    static int cardWidth(int windowWidth, int width)
    {
        return windowWidth < kNarrowWindowWidth ? windowWidth - 20 : width;
    }

    // The width of the window the panel is in.
    int windowWidth() const;
    RenderScheduler* scheduler() const { return _renderer; }
    // Renders now instead of on the next turn (tests).
    void renderNow();

protected:
    virtual void render() = 0;
    // Whether the window, resized to `windowWidth`, asks for a new render: when it crossed 768 or 500 since the
    // last render, and below 500 at every change (the cards follow the window's width). A panel that lays out
    // its items again at every size answers yes.
    virtual bool rendersAfterResize(int windowWidth) const;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    RenderScheduler* _renderer = nullptr;
    QPointer<QWidget> _watchedWindow;
    int _renderedWidthClass = -1;
};

// A rendered panel that shows one record list as rows or cards in a scroll area that only scrolls down. A
// render builds the content and hands it to showContent(), and says with showUnreadable() how many records of
// the list could not be read (a note above the list while there are any).
class RecordPanel : public RenderedPanel {
    Q_OBJECT
public:
    // What a rebuild does with the user's place in the list.
    enum class Place {
        // The list stays scrolled where it was; a focused control of a record gets the focus back, the control
        // of the same name in the same record, or the list when the record is gone. A focus elsewhere in the
        // list is left alone.
        Kept,
        // As Kept, and a focused control that belongs to no record hands the focus to the list.
        KeptWithFocus,
        // As KeptWithFocus, and when the focused record is gone its neighbour takes the focus, as a list view moves
        // its current row: the record that followed it, or the one before it when it was the last (the control of
        // the same name in it, else the record's own widget). The list takes it when no record is left.
        KeptWithNeighbourFocus,
    };

    explicit RecordPanel(QWidget* parent = nullptr, Place place = Place::Kept);

protected:
    QScrollArea* scrollArea() const { return _scroll; }

    // The content of the panel from now on; the previous content goes.
    void showContent(QWidget* content);
    // How many of the account's records the list leaves out because they could not be read (0: no note).
    void showUnreadable(int count);
    // The record a widget of the content stands for (a tile's record), or none. A focused control belongs to
    // the record of the nearest widget around it that stands for one.
    virtual QVariant recordOf(const QWidget* widget) const;

    // A content of only a centred message (the empty list), or of several lines of it.
    QWidget* messageContent(const QString& objectName, const QList<QWidget*>& lines);
    // The records as a list (wide or compact rows by the window width) or as cards `cardWidth` apart 12 pixels;
    // each tile's menuRequested goes to `onMenu` with the tile's index.
    QWidget* tilesContent(const QList<RecordTileContent>& records, bool grid, RecordTile::Form cardForm,
                          int fixedCardWidth, const std::function<void(int index, QPoint at)>& onMenu);

private:
    QVariant _recordAround(const QWidget* control, const QWidget* content) const;
    // The control named `name` of `record` in `content`, or none.
    QWidget* _controlOf(const QVariant& record, const QString& name, QWidget* content) const;
    // Where the focus goes in `content` when the record `gone` is not in it: a neighbour from `records` (those of
    // the previous content, in the order it made their widgets), or none.
    QWidget* _neighbourOf(const QVariant& gone, const QString& name, const QVariantList& records,
                          QWidget* content) const;

    Place _place;
    QScrollArea* _scroll = nullptr;
    UnreadableRecordsNote* _unreadable = nullptr;
};

} // namespace korvane
