#include "widgets/common/RecordPanel.h"

#include "widgets/ThemeStyle.h"
#include "widgets/common/RenderScheduler.h"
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

int widthClass(int windowWidth)
{
    return windowWidth < 500 ? 0 : (windowWidth < 768 ? 1 : 2);
}

// Which control had the focus: its object name and the record of the tile it sits in.
struct FocusedControl {
    QString name;
    QVariant recordId;
};

std::optional<FocusedControl> focusedControlIn(QWidget* content)
{
    QWidget* focused = QApplication::focusWidget();
    if (!content || !focused || !content->isAncestorOf(focused))
        return std::nullopt;
    for (QWidget* w = focused; w && w != content; w = w->parentWidget())
        if (auto* tile = qobject_cast<RecordTile*>(w))
            return FocusedControl{focused->objectName(), tile->content().id};
    return std::nullopt;
}

QWidget* findControl(QWidget* content, const FocusedControl& control)
{
    for (RecordTile* tile : content->findChildren<RecordTile*>()) {
        if (tile->content().id != control.recordId)
            continue;
        if (tile->objectName() == control.name)
            return tile;
        if (QWidget* inside = tile->findChild<QWidget*>(control.name))
            return inside;
    }
    return nullptr;
}

} // namespace

RecordPanel::RecordPanel(QWidget* parent)
    : QWidget(parent)
{
    _renderer = new RenderScheduler(this);
    connect(_renderer, &RenderScheduler::renderDue, this, [this] {
        _renderedWidthClass = widthClass(windowWidth());
        render();
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(_scroll);
    if (ThemeScope* scope = ThemeScope::nearest(parent))
        connect(scope, &ThemeScope::themeChanged, _renderer, &RenderScheduler::request);
}

int RecordPanel::windowWidth() const
{
    return window() ? window()->width() : width();
}

void RecordPanel::renderNow()
{
    _renderer->renderNow();
}

void RecordPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_watchedWindow != window()) {
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = window();
        _watchedWindow->installEventFilter(this);
        _renderer->request();
    }
}

bool RecordPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _watchedWindow && event->type() == QEvent::Resize) {
        const int now = widthClass(windowWidth());
        // Below 500 the cards follow every change of the window's width.
        if (now != _renderedWidthClass || now == 0)
            _renderer->request();
    }
    return QWidget::eventFilter(watched, event);
}

void RecordPanel::showContent(QWidget* content)
{
    const int scrolled = _scroll->verticalScrollBar()->value();
    const std::optional<FocusedControl> focused = focusedControlIn(_scroll->widget());
    _scroll->setWidget(content); // deletes the previous content
    _scroll->verticalScrollBar()->setValue(scrolled);
    if (focused) {
        QWidget* again = findControl(content, *focused);
        (again ? again : static_cast<QWidget*>(_scroll))->setFocus(Qt::OtherFocusReason);
    }
}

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
    const int margin = window < 500 ? 10 : 12;
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(2);
    const auto wire = [&onMenu](RecordTile* tile, int index) {
        connect(tile, &RecordTile::menuRequested, tile, [onMenu, index](QPoint at) { onMenu(index, at); });
    };
    if (grid) {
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
    column->addStretch(1);
    return content;
}

} // namespace korvane
