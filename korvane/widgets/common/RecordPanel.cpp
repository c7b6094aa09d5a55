/*
 * Builds and rebuilds the record lists of panels that follow the width of their window and the
 * theme. Requests from a show, a window resize or a theme change meet in one RenderScheduler,
 * whose renderDue signal runs the subclass's render(). A record list is built as a fresh widget
 * tree and passed to showContent(), which swaps it in. As the old widgets are destroyed, scroll
 * position and focus are carried over by value, by record id and object name, not by pointer.
 */
#include "widgets/common/RecordPanel.h"

#include "config/WindowWidths.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/common/UnreadableRecordsNote.h"
#include "widgets/common/WrapBox.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// 768 has to stay the limit that RenderedPanel::compactRows() uses, or a resize across it would
// leave the rows in their old form.
int widthClass(int windowWidth)
{
    return windowWidth < kNarrowWindowWidth ? 0 : (windowWidth < 768 ? 1 : 2);
}

// Which control had the focus: its object name and the record it belongs to.
struct FocusedControl {
    QString name;
    QVariant record;
};

} // namespace

RenderedPanel::RenderedPanel(QWidget* parent)
    : QWidget(parent)
{
    _renderer = new RenderScheduler(this);
    connect(_renderer, &RenderScheduler::renderDue, this, [this] {
        // Stored before render() runs, so that rendersAfterResize() compares with the width this
        // render was built for.
        _renderedWidthClass = widthClass(windowWidth());
        render();
    });
    if (ThemeScope* scope = ThemeScope::nearest(parent))
        connect(scope, &ThemeScope::themeChanged, _renderer, &RenderScheduler::request);
}

RenderedPanel::~RenderedPanel()
{
    if (_watchedWindow)
        _watchedWindow->removeEventFilter(this);
}

int RenderedPanel::windowWidth() const
{
    return window() ? window()->width() : width();
}

void RenderedPanel::renderNow()
{
    _renderer->renderNow();
}

void RenderedPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // True on the first show, when nothing is watched yet, and on a show after the panel moved to
    // another window. The content is then laid out for the width of that window.
    if (_watchedWindow != window()) {
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = window();
        _watchedWindow->installEventFilter(this);
        _renderer->request();
    }
}

bool RenderedPanel::rendersAfterResize(int windowWidth) const
{
    const int now = widthClass(windowWidth);
    // After a render at 800 (class 2), a resize to 900 asks for nothing and one to 700 (class 1)
    // does. Class 0 says yes without a crossing, since card widths there come from the window.
    return now != _renderedWidthClass || now == 0;
}

bool RenderedPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _watchedWindow && event->type() == QEvent::Resize && rendersAfterResize(windowWidth()))
        _renderer->request();
    return QWidget::eventFilter(watched, event);
}

RecordPanel::RecordPanel(QWidget* parent, Place place)
    : RenderedPanel(parent)
    , _place(place)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _unreadable = new UnreadableRecordsNote(this);
    column->addWidget(_unreadable);
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // Rows and cards fit the width (long texts elide): the list only ever scrolls down.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(_scroll);
}

QVariant RecordPanel::recordOf(const QWidget* widget) const
{
    const auto* tile = qobject_cast<const RecordTile*>(widget);
    return tile ? tile->content().id : QVariant();
}

QVariant RecordPanel::_recordAround(const QWidget* control, const QWidget* content) const
{
    // Starts at the control itself, so a focused tile finds its own record, and stops below
    // `content`.
    for (const QWidget* w = control; w && w != content; w = w->parentWidget())
        if (QVariant record = recordOf(w); record.isValid())
            return record;
    return {};
}

QWidget* RecordPanel::_controlOf(const QVariant& record, const QString& name, QWidget* content) const
{
    // Tiles repeat the same object names, so a name is a match only together with the record
    // around it.
    for (QWidget* candidate : content->findChildren<QWidget*>(name))
        if (_recordAround(candidate, content) == record)
            return candidate;
    return nullptr;
}

QWidget* RecordPanel::_neighbourOf(const QVariant& gone, const QString& name, const QVariantList& records,
                                   QWidget* content) const
{
    // Nearest first: the records that followed the gone one, then those before it, going back.
    const qsizetype at = records.indexOf(gone);
    // With records A, B, C, D and B gone, the order tried is C, D, A.
    QVariantList order = records.mid(at + 1);
    for (qsizetype i = at - 1; i >= 0; --i)
        order << records[i];
    for (const QVariant& record : order) {
        if (QWidget* control = _controlOf(record, name, content))
            return control;
        // The record may lack a control of that name, such as a menu button; its own focusable
        // widget then stands in.
        for (QWidget* own : content->findChildren<QWidget*>())
            if (own->focusPolicy() != Qt::NoFocus && recordOf(own) == record)
                return own;
    }
    return nullptr;
}

void RecordPanel::showUnreadable(int count)
{
    _unreadable->setCount(count);
}

void RecordPanel::showContent(QWidget* content)
{
    // A rebuild (a live change of the list, a theme switch) keeps the user where they were.
    const int scrolled = _scroll->verticalScrollBar()->value();
    // Name and record are copied out as values, because setWidget() below destroys the control
    // they describe.
    std::optional<FocusedControl> focused;
    QVariantList records; // of the previous content, in the order it made them
    QWidget* previous = _scroll->widget();
    if (QWidget* control = QApplication::focusWidget(); previous && control && previous->isAncestorOf(control)) {
        const QVariant record = _recordAround(control, previous);
        // Under Place::Kept a focused control without a record leaves `focused` empty, and the
        // function returns before it sets any focus.
        if (record.isValid() || _place != Place::Kept)
            focused = FocusedControl{control->objectName(), record};
        // Filled only in the neighbour mode; left empty, it keeps _neighbourOf() from being called
        // further down. A record that several widgets stand for is listed once.
        if (record.isValid() && _place == Place::KeptWithNeighbourFocus)
            for (const QWidget* w : previous->findChildren<QWidget*>())
                if (const QVariant r = recordOf(w); r.isValid() && !records.contains(r))
                    records << r;
    }
    _scroll->setWidget(content); // deletes the previous content
    _scroll->verticalScrollBar()->setValue(scrolled);
    if (!focused)
        return;
    QWidget* again = nullptr;
    // A control without a record has no counterpart to look for: `again` stays null and the scroll
    // area takes the focus.
    if (focused->record.isValid()) {
        again = _controlOf(focused->record, focused->name, content);
        if (!again && !records.isEmpty())
            again = _neighbourOf(focused->record, focused->name, records, content);
    }
    (again ? again : static_cast<QWidget*>(_scroll))->setFocus(Qt::OtherFocusReason);
}

// The stretches above and below keep the lines in the middle of the height. The lines become
// children of the content and are deleted with it.
QWidget* RecordPanel::messageContent(const QString& objectName, const QList<QWidget*>& lines)
{
    auto* content = new QWidget(this); // the theme of the window reaches what is built in it
    content->setObjectName(objectName);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);
    for (QWidget* line : lines) {
        line->setParent(content);
        // A wrapping text takes the whole width and centres its lines itself; a centred layout item would give
        // it only the width of its shortest line.
        const auto* label = qobject_cast<QLabel*>(line);
        column->addWidget(line, 0, label && label->wordWrap() ? Qt::Alignment() : Qt::AlignHCenter);
    }
    column->addStretch(1);
    return content;
}

QWidget* RecordPanel::tilesContent(const QList<RecordTileContent>& records, bool grid, RecordTile::Form cardForm,
                                   int fixedCardWidth, const std::function<void(int, QPoint)>& onMenu)
{
    const int window = windowWidth();
    auto* content = new QWidget(this); // the theme of the window reaches the tiles as they are built
    auto* column = new QVBoxLayout(content);
    // Narrow windows give the cards all but 20 pixels of their width.
    const int margin = window < kNarrowWindowWidth ? 10 : 12;
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(2);
    const auto wire = [&onMenu](RecordTile* tile, int index) {
        // Each tile holds its own copy of the callback, since it outlives this call. The index
        // counts in `records` as passed here, so it is only good for the list of this render.
        connect(tile, &RecordTile::menuRequested, tile, [onMenu, index](QPoint at) { onMenu(index, at); });
    };
    if (grid) {
        // In a window of 400 the cards are 380 wide, and the two margins of 10 make up the rest.
        const int width = cardWidth(window, fixedCardWidth);
        auto* wrap = new WrapBox(width, 12, content);
        for (int i = 0; i < records.size(); ++i) {
            auto* tile = new RecordTile(records[i], cardForm, width, wrap);
            wire(tile, i);
            wrap->add(tile);
        }
        column->addWidget(wrap);
    } else {
        const RecordTile::Form form = compactRows(window) ? RecordTile::Form::CompactRow : RecordTile::Form::WideRow;
        for (int i = 0; i < records.size(); ++i) {
            auto* tile = new RecordTile(records[i], form, 0, content);
            wire(tile, i);
            column->addWidget(tile);
        }
    }
    // Takes the spare height, so that a few records stay at the top instead of spreading out.
    column->addStretch(1);
    return content;
}

} // namespace korvane
