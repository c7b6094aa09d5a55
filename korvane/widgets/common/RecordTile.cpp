/*
 * Draws one record as a focusable tile, in the form of a row or a card, and turns mouse and
 * keyboard input into two signals: activated(), and menuRequested() with a global position. The
 * frame constructor sets up what the forms share: object names, style properties, accessibility
 * and the optional menu button. The content constructor delegates to it, then lays out the texts,
 * icon and menu button for the form asked for. Texts are cut to the room there is, while their
 * accessible names keep the whole.
 */
#include "widgets/common/RecordTile.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/IconKit.h"
#include "widgets/common/PlainText.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr char16_t kMenuIcon = MaterialIcon::moreVert;
constexpr char16_t kTeamIcon = MaterialIcon::group;
constexpr int kMenuButtonWidth = 30;

// The look of a command: the terminal's fallback family at a small size (the sheet sets the interface font on
// every widget, so the family goes into the widget's own sheet).
const QString kMonoLook = QStringLiteral("font-family:\"DejaVu Sans Mono\", monospace; font-size:12px;");

// Used to measure text, not to draw it: family and size have to match kMonoLook, or elidedLines()
// would cut at the wrong place.
QFont monoFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(12);
    return font;
}

ElidedLabel* line(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new ElidedLabel(text, parent);
    label->setObjectName(name);
    label->setAccessibleName(text);
    return label;
}

void styleDetail(QLabel* label, const RecordTileContent& content, const AppTheme& theme)
{
    if (content.monospaceDetail)
        setTextRole(label, TextRole::Muted, theme, kMonoLook);
    else
        setTextRole(label, TextRole::Muted, theme, QStringLiteral("font-size:13px;"));
}

} // namespace

// An absent or empty name shows as "Team". A tile adds the badge whenever its `team` holds a
// value, so an empty name there still means a badge.
QWidget* teamBadge(const std::optional<QString>& teamName, QWidget* parent)
{
    const QString name = teamName && !teamName->isEmpty() ? *teamName : QStringLiteral("Team");
    auto* badge = new QFrame(parent); // white on the accent: the sheet's #team-badge
    badge->setObjectName(QStringLiteral("team-badge"));
    badge->setAttribute(Qt::WA_StyledBackground);
    badge->setAccessibleName(name);
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(5, 1, 7, 1);
    row->setSpacing(3);
    auto* icon = new QLabel(QString(QChar(kTeamIcon)), badge);
    icon->setObjectName(QStringLiteral("team-icon"));
    icon->setTextFormat(Qt::PlainText);
    icon->setStyleSheet(QStringLiteral("font-family:\"%1\"; font-size:11px;").arg(iconFont(11).family()));
    row->addWidget(icon);
    // A long name is cut with an ellipsis (the whole of it in the tooltip) rather than pushing the record's own
    // texts out of the row.
    auto* text = new ElidedLabel(name, badge);
    text->setObjectName(QStringLiteral("team-name"));
    text->setStyleSheet(QStringLiteral("font-size:10px; font-weight:600;"));
    text->setMaximumWidth(kTeamNameMaxWidth);
    row->addWidget(text);
    // Maximum lets the badge shrink below its size hint but not grow beyond it, so spare width
    // goes to the record's texts.
    badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return badge;
}

// Breaks the text into at most `lines` lines of `width` pixels, joined by newlines. The result is
// fixed for that width: a label that shows it does not wrap it anew when resized.
QString elidedLines(const QString& text, const QFont& font, int width, int lines)
{
    if (lines <= 0 || width <= 0)
        return QString();
    QString flat = text;
    // Line breaks in the text become spaces, so that a detail of many short lines fills the width
    // instead of losing all but its first lines.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font);
    QTextOption option;
    // Breaks between words where it can, and inside a word that is wider than the line, such as a
    // long path.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList shown;
    int lastStart = 0;
    int end = 0;
    for (int i = 0; i < lines; ++i) {
        QTextLine l = layout.createLine();
        if (!l.isValid())
            break;
        l.setLineWidth(width);
        lastStart = l.textStart();
        end = l.textStart() + l.textLength();
        shown << flat.mid(l.textStart(), l.textLength()).trimmed();
    }
    layout.endLayout();
    // Say 50 characters wrap after 20 and 40, and `lines` is 2: lastStart is 20 and end is 40,
    // below 50, so the second line becomes the text from 20 on, cut with an ellipsis.
    if (!shown.isEmpty() && end < flat.size()) // the text goes on: the last line takes the rest, cut
        shown.last() = QFontMetrics(font).elidedText(flat.mid(lastStart), Qt::ElideRight, width);
    return shown.join(QLatin1Char('\n'));
}

// Makes no layout: _menu is created here but still has to be placed, as addMenu does in the other
// constructor. With the kind "host", a row is named host-row, a card host-card and the button
// host-menu.
RecordTile::RecordTile(const RecordTileFrame& frame, Form form, QWidget* parent)
    : QFrame(parent)
    , _activatable(frame.activatable)
{
    const bool card = form == Form::Card || form == Form::CentredCard;
    setObjectName(frame.kind + (card ? QStringLiteral("-card") : QStringLiteral("-row")));
    setProperty("form",
                card ? QStringLiteral("card")
                     : (form == Form::WideRow ? QStringLiteral("wide") : QStringLiteral("compact")));
    setProperty(frame.idProperty, frame.id);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(frame.accessibleName);
    setAccessibleDescription(frame.accessibleDescription);
    if (!frame.toolTip.isEmpty())
        setToolTip(frame.toolTip);
    if (card)
        setProperty("role", "card");
    setProperty("recordTile", true); // an accent outline when focused

    // Without a menu name there is no button, and the tile then emits no menuRequested for the
    // menu keys or a context click either.
    if (!frame.menuName.isEmpty()) {
        _menu = new QToolButton(this);
        _menu->setObjectName(frame.kind + QStringLiteral("-menu"));
        _menu->setProperty("variant", "icon");
        _menu->setText(QString(QChar(kMenuIcon)));
        _menu->setFont(iconFont(18));
        if (!frame.menuSize.isEmpty())
            _menu->setFixedSize(frame.menuSize);
        _menu->setAccessibleName(frame.menuName);
        _menu->setToolTip(frame.menuToolTip);
        _menu->setFocusPolicy(Qt::StrongFocus);
        // The point is the button's lower left corner, so that a menu opened there hangs under the
        // button.
        connect(_menu, &QToolButton::clicked, this,
                [this] { emit menuRequested(_menu->mapToGlobal(QPoint(0, _menu->height()))); });
    }
}

RecordTile::RecordTile(const RecordTileContent& content, Form form, int cardWidth, QWidget* parent)
    : RecordTile(RecordTileFrame{content.kind, content.title, content.detail, plainToolTip(content.title), "recordId",
                                 content.id, content.menuName, localizationsOrEnglish(parent).more()},
                 form, parent)
{
    // Set in the body because a constructor that delegates cannot initialise members itself.
    // RecordPanel::recordOf() reads the record's id from here.
    _content = content;
    const AppTheme theme = ThemeScope::themeOf(parent);
    // A record without a menu keeps the place of the button, so that the columns of the rows stay in line.
    const auto addMenu = [this](QBoxLayout* layout, Qt::Alignment alignment = {}) {
        if (_menu) {
            layout->addWidget(_menu, 0, alignment);
        } else {
            auto* place = new QWidget(this);
            place->setFixedSize(kMenuButtonWidth, kMenuButtonWidth);
            layout->addWidget(place, 0, alignment);
        }
    };
    const QString titleName = _content.kind + QStringLiteral("-name");
    const QString detailName = _content.kind + QStringLiteral("-detail");

    if (form == Form::WideRow) {
        setFixedHeight(32);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 0, 4, 0);
        row->setSpacing(8);
        row->addWidget(iconLabel(_content.icon, 18, mutedColor(theme), this));
        ElidedLabel* title = line(_content.title, titleName, this);
        if (_content.titleMaxWidth > 0)
            title->setMaximumWidth(_content.titleMaxWidth);
        row->addWidget(title);
        if (_content.team)
            row->addWidget(teamBadge(_content.team, this));
        // The row's spacing of 8 applies as well, so this adds 4 for a gap of 12 before the
        // detail.
        row->addSpacing(12 - row->spacing());
        ElidedLabel* detail = line(_content.detail, detailName, this);
        styleDetail(detail, _content, theme);
        // The width of the text no longer counts as a wish: a long detail takes what the other
        // items leave and does not widen the row.
        detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        detail->setMinimumWidth(20);
        row->addWidget(detail, 1);
        addMenu(row);
        return;
    }

    if (form == Form::CompactRow) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 4, 4);
        row->setSpacing(8);
        row->addWidget(iconLabel(_content.icon, 18, mutedColor(theme), this), 0, Qt::AlignTop);
        auto* lines = new QVBoxLayout();
        lines->setSpacing(2);
        auto* first = new QHBoxLayout();
        ElidedLabel* title = line(_content.title, titleName, this);
        // Here the title gives way as well: it elides, so that the badge after it stays inside the
        // row.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        first->addWidget(title, 1);
        if (_content.team)
            first->addWidget(teamBadge(_content.team, this));
        lines->addLayout(first);
        ElidedLabel* detail = line(_content.detail, detailName, this);
        styleDetail(detail, _content, theme);
        detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        lines->addWidget(detail);
        row->addLayout(lines, 1);
        addMenu(row, Qt::AlignVCenter);
        return;
    }

    // Only the two card forms get here. The detail is cut for this fixed width, so another width
    // needs a new tile.
    setFixedWidth(cardWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 6, 10);
    column->setSpacing(6);
    auto* top = new QHBoxLayout();
    top->addStretch(1);
    addMenu(top);
    // The 10 and 6 are the column's left and right margins and have to change with them. A card of
    // 240 has 224 inside.
    const int inner = cardWidth - 10 - 6;
    if (form == Form::CentredCard) {
        column->addLayout(top);
        QLabel* icon = iconLabel(_content.icon, 24, mutedColor(theme), this);
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        ElidedLabel* title = line(_content.title, titleName, this);
        title->setAlignment(Qt::AlignHCenter);
        // A centred item may be as wide as its text asks; the limit keeps a long title inside the
        // card.
        title->setMaximumWidth(inner);
        QFont bold = title->font();
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        column->addWidget(title, 0, Qt::AlignHCenter);
        ElidedLabel* detail = line(_content.detail, detailName, this);
        detail->setAlignment(Qt::AlignHCenter);
        detail->setMaximumWidth(inner);
        styleDetail(detail, _content, theme);
        column->addWidget(detail, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return;
    }
    // The icon shares the top line with the menu button.
    top->insertWidget(0, iconLabel(_content.icon, 24, mutedColor(theme), this));
    column->addLayout(top);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(6);
    ElidedLabel* title = line(_content.title, titleName, this);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    nameRow->addWidget(title, 1);
    if (_content.team)
        nameRow->addWidget(teamBadge(_content.team, this));
    column->addLayout(nameRow);
    // A plain label will do, as elidedLines() has already cut the text to two lines. The whole
    // detail stays in the accessible name and the tooltip.
    auto* box = new QLabel(this);
    box->setObjectName(detailName);
    box->setTextFormat(Qt::PlainText);
    box->setAccessibleName(_content.detail);
    box->setToolTip(plainToolTip(_content.detail));
    const int boxPadding = 6;
    const QFont font = _content.monospaceDetail ? monoFont() : QFont();
    // For a card of 240, inner is 224 and the box is 220 wide; less 6 of padding on each side, 208
    // remain for the text, the width passed here.
    box->setText(elidedLines(_content.detail, font, inner - 2 * boxPadding - 4, 2));
    box->setProperty("role", QStringLiteral("recordDetail"));
    // kMonoLook ends in a semicolon, so border and padding can follow it in the same sheet.
    box->setStyleSheet((_content.monospaceDetail ? kMonoLook : QString()) +
                       QStringLiteral(" border-radius:4px; padding:%1px;").arg(boxPadding));
    box->setFixedWidth(inner - 4);
    column->addWidget(box);
    column->addStretch(1); // a card taller than its content (a row of cards) keeps it at the top
}

void RecordTile::contextMenuEvent(QContextMenuEvent* event)
{
    if (!_menu)
        return;
    // A request from the keyboard is not about the pointer's position, so the menu opens at the
    // middle of the tile.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                  : mapToGlobal(QPoint(width() / 2, height() / 2));
    emit menuRequested(at);
}

// Keys the tile has no use for go on to QFrame, which lets them pass to the parent. That includes
// Enter on a tile that is not activatable and the menu keys on one without a menu.
void RecordTile::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && _activatable) {
        emit activated();
        return;
    }
    const bool menuKey =
        event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey && _menu) {
        emit menuRequested(mapToGlobal(QPoint(width() / 2, height() / 2)));
        return;
    }
    QFrame::keyPressEvent(event);
}

void RecordTile::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Other buttons, and tiles that are not activatable, get the base class's handling.
    if (event->button() == Qt::LeftButton && _activatable) {
        emit activated();
        return;
    }
    QFrame::mouseDoubleClickEvent(event);
}

} // namespace korvane
