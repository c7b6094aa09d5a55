#pragma once

#include <QFrame>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariant>

#include <optional>

class QToolButton;

namespace korvane {

// What one record of a management panel (snippets, known hosts) shows as a list row or a grid card. Every text
// is shown as plain text, never as markup.
struct RecordTileContent {
    QString kind;      // the object names' stem: "snippet" gives "snippet-row", "snippet-card", "snippet-name", ...
    char16_t icon = 0; // a MaterialIcon code point
    QString title;
    // The team badge: shown when set, with its text, or "Team" when that is empty.
    std::optional<QString> team;
    QString detail;
    bool monospaceDetail = false;
    // The widest the title may be in a wide row, 0: no limit.
    int titleMaxWidth = 0;
    // The accessible name of the menu button ("Snippet actions: Backup"); empty: the record has no menu.
    QString menuName;
    // The record's identity, kept as the property "recordId" of the tile.
    QVariant id;
};

// What every tile has, whatever it shows: its names, its identity and its menu button.
struct RecordTileFrame {
    QString kind; // the object names' stem: "<kind>-row" or "<kind>-card", "<kind>-menu"
    QString accessibleName;
    QString accessibleDescription;
    QString toolTip; // empty: none
    // The record's identity, kept as the tile's property of this name.
    const char* idProperty = "recordId";
    QVariant id;
    // The accessible name of the menu button; empty: the record has no menu.
    QString menuName;
    QString menuToolTip = QStringLiteral("More");
    QSize menuSize; // empty: the button's own size
    // A double-click or Enter emits activated.
    bool activatable = false;
};

// One record as a wide row (32 pixels high, one line), a compact row (the title over the detail), a card whose
// column is aligned left with the detail in a box of at most two lines, or a card with everything centred.
// The tile takes the keyboard focus; a secondary click, the menu key, Shift+F10 or the menu button ask for the
// record's menu through menuRequested (never for a record without a menu). A section whose records show more than
// a title and a detail lays out its own tiles in the frame that the protected constructor makes.
class RecordTile : public QFrame {
    Q_OBJECT
public:
    enum class Form { WideRow, CompactRow, Card, CentredCard };
    RecordTile(const RecordTileContent& content, Form form, int cardWidth, QWidget* parent);

    const RecordTileContent& content() const { return _content; }
    QToolButton* menuButton() const { return _menu; }

signals:
    // At `globalPosition`: the pointer, below the menu button, or the tile's centre for the keyboard.
    void menuRequested(QPoint globalPosition);
    // A double-click or Enter, on a tile whose frame is activatable.
    void activated();

protected:
    // The frame alone, in the look of `form`: the object name, the properties, the focus border and the menu
    // button, which the tile places itself. Nothing is laid out yet.
    RecordTile(const RecordTileFrame& frame, Form form, QWidget* parent);

    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    RecordTileContent _content;
    QToolButton* _menu = nullptr;
    bool _activatable = false;
};

// The team badge: a small pill filled with the accent colour holding a people icon and, in white, the team's
// name, or "Team" when it has none. Plain text; a name wider than kTeamNameMaxWidth is cut with an ellipsis.
inline constexpr int kTeamNameMaxWidth = 140;
QWidget* teamBadge(const std::optional<QString>& teamName, QWidget* parent);

// `text` cut to at most `lines` lines of `width` pixels in `font`, the last one ending in an ellipsis when the
// text goes on; words wrap where they can, long words anywhere.
QString elidedLines(const QString& text, const QFont& font, int width, int lines);

} // namespace korvane
