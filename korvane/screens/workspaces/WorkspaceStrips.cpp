/*
 * Builds the two tab strips of the workspaces section: one for the workspaces, one for the tabs of
 * the selected workspace. Each strip takes its state through setInputs, matches it by id against
 * the StripTab widgets it already has, and hands the ordered list to a ScrollableTabRow. Clicks
 * and menu choices leave through the Actions callbacks, and the new state is expected back through
 * setInputs. The layout is the exception: the terminal strip writes its layout holder itself and
 * renders again on its change signal. Menu entries reach their strip through a QPointer, since it
 * may be gone when one is chosen.
 */
#include "screens/workspaces/WorkspaceStrips.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/workspaces/WorkspaceGridRules.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/PopupPlacement.h"

#include <QApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "services/FailureBoundary.h"

namespace korvane {

namespace {

// Glyphs of the icon font.
namespace Glyph {
constexpr char16_t workspace = MaterialIcon::workspaces;
constexpr char16_t sshTerminal = MaterialIcon::terminal;
constexpr char16_t sftp = MaterialIcon::folder;
constexpr char16_t localShell = MaterialIcon::desktopWindows;
constexpr char16_t browser = MaterialIcon::publicGlobe;
constexpr char16_t grid = MaterialIcon::gridView;
constexpr char16_t tabs = MaterialIcon::tab;
constexpr char16_t plus = MaterialIcon::add;
constexpr char16_t close = MaterialIcon::close;
constexpr char16_t chevronLeft = MaterialIcon::chevronLeft;
constexpr char16_t chevronRight = MaterialIcon::chevronRight;
} // namespace Glyph

// The active id for a workspace that has no tab to show; see activeIdAfterSwitch.
const QString kContentWorkspaces = QStringLiteral("content-workspaces");
constexpr qreal kDimmed = 0.35;

AppTheme themeFor(bool dark)
{
    return dark ? buildDarkTheme() : buildLightTheme();
}

// The filled background of an active tab: the accent washed into the surface.
QColor activeFill(const AppTheme& theme)
{
    QColor c = theme.colors.accent;
    c.setAlphaF(theme.dark ? 0.20 : 0.12);
    return c;
}

void setDimmed(QWidget* widget, bool dimmed)
{
    // Undimming removes the effect instead of setting its opacity to 1, so the widget is painted
    // directly again. A widget has one effect at a time, and setting another deletes the one
    // before.
    if (!dimmed) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(kDimmed);
    widget->setGraphicsEffect(effect);
}

// A small icon button in the icon font.
QToolButton* glyphButton(char16_t glyph, const QString& name, int pixelSize, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(QString(QChar(glyph)));
    button->setProperty("variant", "icon");
    button->setStyleSheet(QStringLiteral("font-size: %1px;").arg(pixelSize));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setAutoRaise(true);
    return button;
}

// An icon of the icon font as a pixmap, for buttons that carry an icon beside their text.
QIcon glyphIcon(char16_t glyph, const QColor& color, int pixelSize)
{
    // The pixmap is made in device pixels and drawn in logical ones: an 18 px icon at a ratio of 2
    // gets 36 by 36 pixels and stays sharp. Without qApp the ratio is taken as 1. The colour is
    // baked into the pixmap, so a change of theme needs a new icon, as in
    // WorkspaceTabStrip::setInputs.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(pixelSize, pixelSize) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setFont(iconFont(pixelSize));
    p.setPen(color);
    p.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, QString(QChar(glyph)));
    return QIcon(pixmap);
}

// The divider between a strip's tabs and its actions: 1 px wide, 20 px high, 8 px on either side.
class TabActionDivider final : public QWidget {
public:
    explicit TabActionDivider(QWidget* parent)
        : QWidget(parent)
    {
        // 8 + 1 + 8 = 17 px wide; paintEvent draws the line in column 8.
        setFixedSize(17, 20);
    }
    void setDark(bool dark)
    {
        _dark = dark;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRect(8, 0, 1, height()), themeFor(_dark).colors.border);
    }

private:
    bool _dark = false;
};

char16_t tabGlyph(TabKind kind)
{
    // There is no default case, so the compiler can warn when a TabKind is added; the return after
    // the switch serves values outside the enum.
    switch (kind) {
    case TabKind::sftp:
        return Glyph::sftp;
    case TabKind::browser:
        return Glyph::browser;
    case TabKind::shell:
        return Glyph::localShell;
    case TabKind::ssh:
        return Glyph::sshTerminal;
    }
    return Glyph::sshTerminal;
}

// Uses the same test as listing: in the grid layout the grid tab is offered exactly when at least
// one terminal tab is left out of the row.
bool hasTerminalTab(const std::vector<TerminalTab>& tabs)
{
    return std::any_of(tabs.begin(), tabs.end(), [](const TerminalTab& t) { return showsTerminal(t.type); });
}

// A strip's bottom line and surface.
void paintStrip(QWidget* strip, bool dark)
{
    const AppTheme theme = themeFor(dark);
    QPainter p(strip);
    p.fillRect(strip->rect(), theme.colors.surface);
    p.fillRect(QRect(0, strip->height() - 1, strip->width(), 1), theme.colors.border);
}

// The theme of a strip follows its dark flag, whatever the window's theme.
void applyStripTheme(QWidget* strip, bool dark)
{
    // Looks at direct children only, so that a scope of a widget inside the strip is not mistaken
    // for the strip's own. The first call creates the scope, and later ones give it a new theme
    // when the flag differs.
    ThemeScope* own = strip->findChild<ThemeScope*>(QString(), Qt::FindDirectChildrenOnly);
    if (!own)
        new ThemeScope(themeFor(dark), strip);
    else if (own->isDark() != dark)
        own->setTheme(themeFor(dark));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// ScrollableTabRow

ScrollableTabRow::ScrollableTabRow(int endSpace, bool dark, QWidget* parent)
    : QWidget(parent)
    , _endSpace(endSpace)
    , _dark(dark)
{
    // The row is an arrow, the scroll area and an arrow. The arrows keep their place and only go
    // dim, so the tabs do not jump sideways when scrolling becomes possible.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto makeButton = [this](char16_t glyph, const QString& tip, const char* name) {
        QToolButton* b = glyphButton(glyph, tip, 18, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedWidth(24);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        return b;
    };
    _left = makeButton(Glyph::chevronLeft, QStringLiteral("Scroll tabs left"), "tab-scroll-left");
    _right = makeButton(Glyph::chevronRight, QStringLiteral("Scroll tabs right"), "tab-scroll-right");

    _area = new QScrollArea(this);
    _area->setObjectName(QStringLiteral("tab-scroll-area"));
    _area->setFrameShape(QFrame::NoFrame);
    // Both bars are out of sight but still hold the range and the position: the arrows, the
    // animation and ensureWidgetVisible work through the horizontal one.
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Resizable stretches the list to the viewport when the tabs are few. The SetMinimumSize
    // constraint below keeps it at least as wide as its tabs together, so that too many tabs
    // scroll instead of being squeezed.
    _area->setWidgetResizable(true);
    _area->setFocusPolicy(Qt::NoFocus);
    _area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _area->viewport()->setAutoFillBackground(false);
    _list = new QWidget();
    _list->setObjectName(QStringLiteral("tab-scroll-list"));
    _list->setAutoFillBackground(false);
    _listLayout = new QHBoxLayout(_list);
    _listLayout->setContentsMargins(_endSpace, 0, _endSpace, 0);
    _listLayout->setSpacing(0);
    _listLayout->setSizeConstraint(QLayout::SetMinimumSize);
    // Takes the spare width, which keeps a few tabs at the left edge.
    _listLayout->addStretch(1);
    _area->setWidget(_list);

    layout->addWidget(_left);
    layout->addWidget(_area, 1);
    layout->addWidget(_right);

    _animation = new QVariantAnimation(this);
    _animation->setDuration(kTabScrollMillis);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    // Each step moves the scroll bar, whose valueChanged then refreshes the arrows, so that an
    // arrow goes dim as the end is reached.
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { _area->horizontalScrollBar()->setValue(v.toInt()); });

    QScrollBar* bar = _area->horizontalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ScrollableTabRow::updateScrollButtons);
    // The range can change without the value moving, when tabs come or go and when the row is
    // resized.
    connect(bar, &QScrollBar::rangeChanged, this, &ScrollableTabRow::updateScrollButtons);
    connect(_left, &QAbstractButton::clicked, this, [this] {
        if (_canScrollLeft)
            scrollBy(-kTabScrollStep);
    });
    connect(_right, &QAbstractButton::clicked, this, [this] {
        if (_canScrollRight)
            scrollBy(kTabScrollStep);
    });
    // updateScrollButtons acts only on a change of the flags, so their starting state has to be
    // applied once here.
    _applyButtonState();
}

// Replaces the shown tabs by `views`, in that order. The layout is emptied first, stretch
// included, and then filled again; taking an item out does not delete its widget. A view that is
// not in the new list loses the event filter and is hidden, and deleting it is left to the strip
// that made it.
void ScrollableTabRow::setViews(const QList<QWidget*>& views)
{
    while (QLayoutItem* item = _listLayout->takeAt(0)) {
        if (QWidget* w = item->widget(); w && !views.contains(w)) {
            w->removeEventFilter(this);
            w->hide();
        }
        delete item;
    }
    _views.clear();
    for (QWidget* view : views) {
        if (view->parentWidget() != _list)
            view->setParent(_list);
        view->installEventFilter(this);
        _listLayout->addWidget(view);
        // setParent hides a widget, so a view that was just moved into the list has to be shown
        // again.
        view->show();
        _views << view;
    }
    _listLayout->addStretch(1);
    // After the layout settled (a rebuild with new inputs).
    QTimer::singleShot(0, this, &ScrollableTabRow::updateScrollButtons);
}

void ScrollableTabRow::setDark(bool dark)
{
    _dark = dark;
}

int ScrollableTabRow::offset() const
{
    return _area->horizontalScrollBar()->value();
}

int ScrollableTabRow::minExtent() const
{
    return _area->horizontalScrollBar()->minimum();
}

int ScrollableTabRow::maxExtent() const
{
    return _area->horizontalScrollBar()->maximum();
}

// Starts from where the bar is now, also in the middle of a run, and clamps the goal to the range:
// with a range of 0 to 300, 250 + 120 gives 300. At the end of the range the goal equals the start
// and nothing is animated.
void ScrollableTabRow::scrollBy(int distance)
{
    QScrollBar* bar = _area->horizontalScrollBar();
    const int from = bar->value();
    const int target = std::clamp(from + distance, bar->minimum(), bar->maximum());
    _animation->stop();
    if (target == from)
        return;
    _animation->setStartValue(from);
    _animation->setEndValue(target);
    _animation->start();
}

void ScrollableTabRow::updateScrollButtons()
{
    QScrollBar* bar = _area->horizontalScrollBar();
    // One pixel of slack at either end: with a range of 0 to 200 the left arrow works from 2 on
    // and the right one up to 198. A range of 0 to 1 leaves both off.
    const bool left = bar->value() > bar->minimum() + 1;
    const bool right = bar->value() < bar->maximum() - 1;
    // This runs on each step of a scroll; returning here avoids building new opacity effects when
    // neither arrow changed.
    if (left == _canScrollLeft && right == _canScrollRight)
        return;
    _canScrollLeft = left;
    _canScrollRight = right;
    _applyButtonState();
}

void ScrollableTabRow::_applyButtonState()
{
    _left->setEnabled(_canScrollLeft);
    _right->setEnabled(_canScrollRight);
    setDimmed(_left, !_canScrollLeft);
    setDimmed(_right, !_canScrollRight);
}

// Watches the tabs that setViews put in the row. When one gets the focus, for example by the Tab
// key, the area scrolls just far enough to show it, so that the focus is not on a tab out of
// sight. The event itself still goes on to the tab.
bool ScrollableTabRow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::ChildAdded) {
        if (auto* w = qobject_cast<QWidget*>(watched); w && event->type() == QEvent::FocusIn)
            _area->ensureWidgetVisible(w, 0, 0);
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------------------------
// StripTab

StripTab::StripTab(char16_t icon, int minWidth, int maxWidth, QWidget* parent)
    : QWidget(parent)
    , _minWidth(minWidth)
    , _maxWidth(maxWidth)
{
    setFocusPolicy(Qt::StrongFocus);
    // Keeps context-menu events from the parent as well. The tab asks for its menu itself, from
    // the right button and from the menu keys below.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 6, 2);
    layout->setSpacing(8);
    _icon = new QLabel(QString(QChar(icon)), this);
    _icon->setProperty("role", "icon");
    _icon->setStyleSheet(QStringLiteral("font-size: 16px;"));
    // The icon and the label let the mouse through, so a click on either lands on the tab.
    _icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    _label = new QLabel(this);
    _label->setTextFormat(Qt::PlainText);
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Ignored takes the text out of the layout's sums: the label gets the width that is left, and
    // _elide cuts the text to it.
    _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(_icon);
    layout->addWidget(_label, 1);
    _restyle();
}

void StripTab::setLabel(const QString& label)
{
    if (label == _labelText && width() > 0 && minimumWidth() == maximumWidth())
        return;
    _labelText = label;
    setAccessibleName(label);
    // Measured in the active tab's weight, so that selecting a tab never cuts its label.
    QFont bold = _label->font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(bold);
    const int closeWidth = _close ? _close->sizeHint().width() + 8 : 6;
    // Left margin, icon, spacing, text, 4 px to spare and the part for the close button. With
    // limits of 120 and 240 and no close button, a text of 100 px gives 12 + 16 + 8 + 100 + 4 + 6
    // = 146. One of 60 px gives 106 and is raised to 120; one of 300 px gives 346, is held at 240
    // and gets cut.
    const int wanted = 12 + 16 + 8 + metrics.horizontalAdvance(label) + 4 + closeWidth;
    setFixedWidth(std::clamp(wanted, _minWidth, _maxWidth));
    _elide();
}

void StripTab::setActive(bool active)
{
    if (active == _active)
        return;
    _active = active;
    _restyle();
}

void StripTab::setDark(bool dark)
{
    if (dark == _dark)
        return;
    _dark = dark;
    _restyle();
}

// The button is made on the first call and updated on later ones. A close that is not allowed is
// dimmed but not disabled, so that it can still take the focus and give its tool tip as the
// reason; the check in the click handler then drops the click.
void StripTab::setCloseButton(const QString& accessibleName, const QString& toolTip, bool enabled)
{
    const bool added = !_close;
    if (added) {
        _close = glyphButton(Glyph::close, accessibleName, 14, this);
        _close->setObjectName(QStringLiteral("strip-tab-close"));
        _close->setFixedSize(22, 22);
        layout()->addWidget(_close);
        connect(_close, &QToolButton::clicked, this, [this] {
            if (_closeEnabled)
                emit closeClicked();
        });
    }
    _close->setAccessibleName(accessibleName);
    _close->setToolTip(toolTip);
    _closeEnabled = enabled;
    setDimmed(_close, !enabled);
    if (added)
        setLabel(_labelText);
}

void StripTab::_restyle()
{
    const AppTheme theme = themeFor(_dark);
    setTextRole(_icon, _active ? TextRole::Accent : TextRole::Muted, theme);
    setTextRole(_label, _active ? TextRole::Plain : TextRole::Muted, theme);
    QFont f = _label->font();
    // The weight changes while the tab's width stays, as setLabel measured the text in DemiBold.
    f.setWeight(_active ? QFont::DemiBold : QFont::Normal);
    _label->setFont(f);
    update();
}

void StripTab::_elide()
{
    const int available = std::max(0, _label->width());
    _label->setText(QFontMetrics(_label->font()).elidedText(_labelText, Qt::ElideRight, available));
    // The full label is offered as a tool tip only when it was cut.
    _label->setToolTip(_label->text() == _labelText ? QString() : _labelText);
}

void StripTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QTimer::singleShot(0, this, &StripTab::_elide);
}

void StripTab::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const AppTheme theme = themeFor(_dark);
    if (_active) {
        p.fillRect(rect(), activeFill(theme));
        p.fillRect(QRect(0, height() - 2, width(), 2), theme.colors.accent);
    }
    if (hasFocus()) {
        QPen pen(theme.colors.accent);
        pen.setWidth(2);
        p.setPen(pen);
        // With its 2 px pen the frame stays inside the tab and ends above the accent line: in a
        // tab 35 px high its lower edge covers rows 31 and 32, and the line rows 33 and 34.
        p.drawRect(rect().adjusted(1, 1, -1, -3));
    }
}

void StripTab::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the tab and let go outside does not choose it, as with a button.
    if (!rect().contains(event->position().toPoint()))
        return QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        emit tapped();
    else if (event->button() == Qt::RightButton)
        emit menuRequested(event->globalPosition().toPoint());
    else
        QWidget::mouseReleaseEvent(event);
}

void StripTab::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit tapped();
        return;
    // With context-menu events prevented, the menu key and Shift+F10 are read here. The menu opens
    // at the middle of the tab's lower edge, at x = 65 for a tab 130 px wide.
    case Qt::Key_Menu:
        emit menuRequested(mapToGlobal(QPoint(width() / 2, height())));
        return;
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier) {
            emit menuRequested(mapToGlobal(QPoint(width() / 2, height())));
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------------------------
// WorkspaceTabStrip

WorkspaceTabStrip::WorkspaceTabStrip(SentryReporter& reporter, Actions actions, QWidget* parent)
    : QWidget(parent)
    , _reporter(reporter)
    , _actions(std::move(actions))
{
    setObjectName(QStringLiteral("workspace-tab-strip"));
    setFixedHeight(36);
    applyStripTheme(this, _dark);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    auto* layout = new QHBoxLayout(this);
    // The 1 px at the bottom keeps the children off the border line that paintStrip draws there.
    layout->setContentsMargins(0, 0, 0, 1);
    layout->setSpacing(0);
    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("workspace-loading"));
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(2);
    _progress->setAccessibleName(QStringLiteral("Loading workspaces"));
    _progress->hide();
    _row = new ScrollableTabRow(12, _dark, this);
    _row->setObjectName(QStringLiteral("workspace-tab-row"));
    _divider = new TabActionDivider(this);
    _add = new QPushButton(t.addWorkspace(), this);
    _add->setObjectName(QStringLiteral("workspace-add"));
    _add->setProperty("variant", "outlined");
    _add->setAccessibleName(t.addWorkspace());
    _add->setFixedHeight(28);
    // The strip's compact button: the sheet's outlined look with a padding that fits 28 px.
    _add->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 12px; } QPushButton:focus { padding: 0px 11px; }"));
    _add->setAutoDefault(false);
    layout->addWidget(_progress, 1, Qt::AlignVCenter);
    layout->addWidget(_row, 1);
    layout->addWidget(_divider, 0, Qt::AlignVCenter);
    layout->addWidget(_add, 0, Qt::AlignVCenter);
    layout->addSpacing(12);
    connect(_add, &QPushButton::clicked, this, [this] {
        if (_actions.add)
            _actions.add();
    });
    _add->setIcon(glyphIcon(Glyph::plus, themeFor(_dark).colors.text, 18));
}

void WorkspaceTabStrip::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Only the add button is renamed here; the close texts of the tabs are set again by the next
    // setInputs.
    if (event->type() != QEvent::LanguageChange)
        return;
    const AppLocalizations& t = AppLocalizations::of(this);
    _add->setText(t.addWorkspace());
    _add->setAccessibleName(t.addWorkspace());
}

QList<StripTab*> WorkspaceTabStrip::tabs() const
{
    QList<StripTab*> out;
    // _order carries the order of the state, which the hash _tabs does not keep.
    for (qint64 id : _order)
        out << _tabs.value(id);
    return out;
}

// Tabs are matched by workspace id, so a widget lives on while its data changes. With tabs for 1,
// 2 and 3 and a state of 2 and 4, the tab for 2 is taken over, one for 4 is made, and those left
// in _tabs, 1 and 3, are deleted.
void WorkspaceTabStrip::setInputs(const WorkspacesState& state, bool dark)
{
    if (dark != _dark) {
        _dark = dark;
        applyStripTheme(this, dark);
        static_cast<TabActionDivider*>(_divider)->setDark(dark);
        _row->setDark(dark);
        _add->setIcon(glyphIcon(Glyph::plus, themeFor(dark).colors.text, 18));
        update();
    }
    const AppLocalizations& t = AppLocalizations::of(this);
    // The bar replaces the row only while there is nothing to show; a refresh with workspaces
    // already there leaves them on screen.
    const bool loading = state.isLoading && state.workspaces.isEmpty();
    _progress->setVisible(loading);
    _row->setVisible(!loading);

    const std::optional<Workspace> selected = state.selectedWorkspace();
    const bool deletable = state.workspaces.size() > 1;
    QHash<qint64, StripTab*> kept;
    QList<QWidget*> views;
    _order.clear();
    for (const Workspace& w : state.workspaces) {
        StripTab* tab = _tabs.take(w.id);
        if (!tab) {
            tab = new StripTab(Glyph::workspace, 130, 220, this);
            tab->setObjectName(QStringLiteral("workspace-tab-%1").arg(w.id));
        }
        // Drops the connections of the last pass, whose lambdas hold an older copy of the
        // workspace. If they stayed, one click would run the action twice.
        tab->disconnect(this);
        tab->setDark(dark);
        // Set before the label, since setLabel counts the close button in the tab's width.
        tab->setCloseButton(t.deleteWorkspace(),
                            deletable ? t.deleteWorkspace() : QStringLiteral("The last workspace cannot be deleted"),
                            deletable);
        tab->setLabel(w.name);
        tab->setActive(selected && selected->id == w.id);
        connect(tab, &StripTab::tapped, this, [this, w] {
            if (_actions.select)
                _actions.select(w);
        });
        connect(tab, &StripTab::closeClicked, this, [this, w, deletable] {
            if (deletable && _actions.remove)
                _actions.remove(w);
        });
        connect(tab, &StripTab::menuRequested, this, [this, w, deletable](QPoint at) { _openMenu(w, deletable, at); });
        kept.insert(w.id, tab);
        views << tab;
        _order << w.id;
    }
    // deleteLater and not delete: setViews below still finds these tabs in the layout, and one of
    // them may be the sender of the click that led here.
    for (StripTab* gone : std::as_const(_tabs))
        gone->deleteLater();
    _tabs = kept;
    _row->setViews(views);
}

// An entry may be chosen after the strip is gone, so the entries hold a QPointer and a copy of the
// workspace and look the action up only then. `deletable` is the value from the setInputs that
// connected the tab.
void WorkspaceTabStrip::_openMenu(const Workspace& workspace, bool deletable, QPoint globalPosition)
{
    const AppLocalizations& t = AppLocalizations::of(this);
    const QPointer<WorkspaceTabStrip> self(this);
    QList<ContextMenuItem> items{
        {t.rename(),
         [self, workspace] {
             if (self && self->_actions.rename)
                 self->_actions.rename(workspace);
         }},
        {t.delete_(),
         [self, workspace, deletable] {
             if (self && deletable && self->_actions.remove)
                 self->_actions.remove(workspace);
         },
         true, false, deletable},
    };
    runDetached(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.tabMenu"),
                showContextMenu(this, globalPosition, std::move(items)));
}

void WorkspaceTabStrip::paintEvent(QPaintEvent*)
{
    paintStrip(this, _dark);
}

// ---------------------------------------------------------------------------------------------------------------
// WorkspaceAddMenu

namespace {

// Clears itself when the menu is deleted, which WA_DeleteOnClose brings about on closing;
// current() then returns null.
QPointer<WorkspaceAddMenu> g_openAddMenu;

// One entry of the add menu: icon, title and a description under it.
class AddMenuEntry final : public QAbstractButton {
public:
    AddMenuEntry(const WorkspaceAddMenu::Entry& entry, bool dark, QWidget* parent)
        : QAbstractButton(parent)
        , _entry(entry)
        , _dark(dark)
    {
        setObjectName(QStringLiteral("workspace-add-") + entry.action);
        setFixedSize(360, 72);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(entry.title);
        setAccessibleDescription(entry.description);
        setText(entry.title);
        // Repaints the entry when the mouse enters or leaves, which the fill by underMouse()
        // needs.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppTheme theme = themeFor(_dark);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (hasFocus() || underMouse())
            p.fillRect(rect(), activeFill(theme));
        p.setFont(iconFont(24));
        p.setPen(theme.colors.accent);
        p.drawText(QRect(12, 0, 28, height()), Qt::AlignCenter, QString(QChar(_entry.icon)));
        QFont title = interfaceFont(theme);
        title.setWeight(QFont::DemiBold);
        p.setFont(title);
        p.setPen(theme.colors.text);
        // At 360 px wide the text runs from 52 to 350, as 360 - 62 = 298. The title takes rows 8
        // to 30 and the description rows 30 to 66 of the 72.
        const QRect text(52, 8, width() - 62, 22);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(title).elidedText(_entry.title, Qt::ElideRight, text.width()));
        QFont small = interfaceFont(theme);
        small.setPointSizeF(small.pointSizeF() * 0.8);
        p.setFont(small);
        p.setPen(mutedColor(theme));
        // Up to two lines under the title.
        const QRect desc(52, 30, width() - 62, 36);
        p.drawText(desc, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, _entry.description);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QAbstractButton::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QAbstractButton::focusOutEvent(event);
        update();
    }

private:
    WorkspaceAddMenu::Entry _entry;
    bool _dark;
};

} // namespace

// A popup window closes on a click outside it, and this one deletes itself on closing. Code that
// wants the open menu should ask current() instead of keeping a plain pointer.
WorkspaceAddMenu::WorkspaceAddMenu(QList<Entry> entries, bool dark, QWidget* anchor)
    : QFrame(anchor, Qt::Popup)
{
    setObjectName(QStringLiteral("workspace-add-menu"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAccessibleName(AppLocalizations::of(anchor).add());
    const AppTheme theme = themeFor(dark);
    setAutoFillBackground(true);
    QPalette palette = themePalette(theme);
    palette.setColor(QPalette::Window, theme.colors.surface);
    setPalette(palette);
    setFrameShape(QFrame::Box);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 4, 1, 4);
    layout->setSpacing(0);
    for (const Entry& entry : entries) {
        auto* button = new AddMenuEntry(entry, dark, this);
        layout->addWidget(button);
        _buttons << button;
        // `run` is copied into the handler. The menu closes first, so that the popup no longer
        // holds the input when the action opens a dialog.
        connect(button, &QAbstractButton::clicked, this, [this, run = entry.run] {
            close();
            if (run)
                run();
        });
    }
    g_openAddMenu = this;
}

WorkspaceAddMenu* WorkspaceAddMenu::current()
{
    return g_openAddMenu;
}

void WorkspaceAddMenu::popupBelow(QWidget* anchor)
{
    // Sized before it is placed, as it has not been laid out yet. The 30 px from the anchor's top
    // leave 2 px under the add button, which is 28 px high.
    adjustSize();
    placePopup(this, anchor->mapToGlobal(QPoint(0, 30)), anchor, globalRect(anchor));
    show();
    if (!_buttons.isEmpty())
        _buttons.first()->setFocus(Qt::PopupFocusReason);
}

void WorkspaceAddMenu::keyPressEvent(QKeyEvent* event)
{
    // This is -1 when no entry has the focus, and the arithmetic below covers that: with three
    // entries Down gives (-1 + 1) % 3 = 0, the first, and Up gives 3 - 1 = 2, the last. From the
    // last entry Down wraps to 0, and from the first Up wraps to 2.
    const int at = _buttons.indexOf(qobject_cast<QAbstractButton*>(QApplication::focusWidget()));
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Down:
    case Qt::Key_Tab:
        if (!_buttons.isEmpty())
            _buttons.at((at + 1) % _buttons.size())->setFocus(Qt::TabFocusReason);
        return;
    case Qt::Key_Up:
    case Qt::Key_Backtab:
        if (!_buttons.isEmpty())
            _buttons.at((at <= 0 ? _buttons.size() : at) - 1)->setFocus(Qt::BacktabFocusReason);
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The layout switch

namespace {

// A rounded box 28 px high with the grid and the tabs button (28 by 24 px each); the button of the layout in
// force is highlighted, the highlight moving over 140 ms.
class LayoutToggle final : public QWidget {
public:
    LayoutToggle(const AppLocalizations& t, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("workspace-layout-toggle"));
        setFixedSize(2 * 28 + 4, 28);
        grid = glyphButton(Glyph::grid, t.grid(), 16, this);
        grid->setObjectName(QStringLiteral("workspace-layout-grid"));
        tabs = glyphButton(Glyph::tabs, t.tabs(), 16, this);
        tabs->setObjectName(QStringLiteral("workspace-layout-tabs"));
        for (QToolButton* b : {grid, tabs}) {
            b->setCheckable(true);
            b->setFixedSize(28, 24);
        }
        grid->move(2, 2);
        tabs->move(30, 2);
        _highlight = new QVariantAnimation(this);
        _highlight->setDuration(140);
        _highlight->setEasingCurve(QEasingCurve::OutCubic);
        connect(_highlight, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _x = v.toReal();
            update();
        });
    }

    // Hides QWidget::show() in this class, so a caller needs the LayoutToggle type to get this
    // one. The first call places the highlight without a move, since there is no earlier layout to
    // move from.
    void show(const QString& layout, bool dark)
    {
        _dark = dark;
        const bool isGrid = layout == QLatin1String("grid");
        grid->setChecked(isGrid);
        tabs->setChecked(!isGrid);
        const qreal target = isGrid ? 2 : 30;
        if (!_placed) {
            _placed = true;
            _x = target;
        } else if (!qFuzzyCompare(target, _target)) {
            // The new target was compared with the last one, so a repeated call for the same
            // layout leaves a running move alone. A change in mid-move starts from the current _x,
            // for example from 18 back to 2, without a jump.
            _highlight->stop();
            _highlight->setStartValue(_x);
            _highlight->setEndValue(target);
            _highlight->start();
        }
        _target = target;
        const AppTheme theme = themeFor(dark);
        setTextRole(grid, isGrid ? TextRole::Accent : TextRole::Muted, theme);
        setTextRole(tabs, isGrid ? TextRole::Muted : TextRole::Accent, theme);
        update();
    }

    QToolButton* grid = nullptr;
    QToolButton* tabs = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppTheme theme = themeFor(_dark);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(theme.colors.border);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setPen(Qt::NoPen);
        p.setBrush(activeFill(theme));
        // Painted on the parent, the fill lies behind the two child buttons.
        p.drawRoundedRect(QRectF(_x, 2, 28, 24), 4, 4);
    }

private:
    QVariantAnimation* _highlight = nullptr;
    qreal _x = 2;
    qreal _target = 2;
    bool _placed = false;
    bool _dark = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// WorkspaceTerminalTabStrip

WorkspaceTerminalTabStrip::WorkspaceTerminalTabStrip(SentryReporter& reporter, ValueHolder<QString>& layout,
                                                     Actions actions, QWidget* parent)
    : QWidget(parent)
    , _reporter(reporter)
    , _layout(layout)
    , _actions(std::move(actions))
{
    setObjectName(QStringLiteral("workspace-terminal-tab-strip"));
    setFixedHeight(34);
    applyStripTheme(this, _dark);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 1);
    row->setSpacing(0);
    // Stands before the scrolling row and not in it, so it stays in sight however far the tabs are
    // scrolled.
    _gridTab = new StripTab(Glyph::grid, 120, 240, this);
    _gridTab->setObjectName(QStringLiteral("workspace-grid-tab"));
    _gridTab->setLabel(t.grid());
    _gridTab->hide();
    _row = new ScrollableTabRow(0, _dark, this);
    _row->setObjectName(QStringLiteral("workspace-terminal-tab-row"));
    _divider = new TabActionDivider(this);
    _add = glyphButton(Glyph::plus, t.add(), 20, this);
    _add->setObjectName(QStringLiteral("workspace-add-menu-button"));
    _add->setFixedSize(30, 28);
    auto* toggle = new LayoutToggle(t, this);
    _toggle = toggle;
    _gridButton = toggle->grid;
    _tabsButton = toggle->tabs;
    row->addWidget(_gridTab);
    row->addWidget(_row, 1);
    row->addWidget(_divider, 0, Qt::AlignVCenter);
    row->addWidget(_add, 0, Qt::AlignVCenter);
    if (_actions.gridSettingsButton) {
        // The factory is optional and may return null, which is why later uses test _gridSettings.
        _gridSettings = _actions.gridSettingsButton(this);
        if (_gridSettings) {
            _gridSettings->hide();
            row->addWidget(_gridSettings, 0, Qt::AlignVCenter);
        }
    }
    row->addSpacing(4);
    row->addWidget(_toggle, 0, Qt::AlignVCenter);
    row->addSpacing(6);

    connect(_gridTab, &StripTab::tapped, this, [this] {
        if (_actions.select)
            _actions.select(gridId(_workspace.id));
    });
    connect(_add, &QToolButton::clicked, this, &WorkspaceTerminalTabStrip::_openAddMenu);
    connect(_gridButton, &QAbstractButton::clicked, this, [this] { setLayout(QStringLiteral("grid")); });
    connect(_tabsButton, &QAbstractButton::clicked, this, [this] { setLayout(QStringLiteral("tabs")); });
    connect(&_layout, &StateHolderBase::changed, this, &WorkspaceTerminalTabStrip::_render);
}

QString WorkspaceTerminalTabStrip::gridId(qint64 workspaceId)
{
    return workspaceGridId(workspaceId);
}

// Splits the tabs by layout. Given a tab A that shows a terminal and a tab B that does not, the
// grid layout gives the grid tab and lists only B, while the tabs layout lists A and B without a
// grid tab.
WorkspaceTerminalTabStrip::Listing WorkspaceTerminalTabStrip::listing(const QString& layout,
                                                                      const std::vector<TerminalTab>& tabs)
{
    Listing out;
    out.gridShown = layout == QLatin1String("grid") && hasTerminalTab(tabs);
    const bool gridLayout = layout == QLatin1String("grid");
    for (const TerminalTab& tab : tabs) {
        if (gridLayout && showsTerminal(tab.type))
            continue;
        out.tabIds << tab.id;
    }
    return out;
}

// Chooses in three steps: the grid if the layout is grid and a terminal can fill it, else the last
// tab in the list, else the id for a workspace without tabs. So in the grid layout a workspace
// whose tabs show no terminal gets the last of them.
QString WorkspaceTerminalTabStrip::activeIdAfterSwitch(const QString& layout, qint64 workspaceId,
                                                       const std::vector<TerminalTab>& tabs)
{
    if (layout == QLatin1String("grid") && hasTerminalTab(tabs))
        return gridId(workspaceId);
    if (!tabs.empty())
        return tabs.back().id;
    return kContentWorkspaces;
}

QList<StripTab*> WorkspaceTerminalTabStrip::listedTabs() const
{
    QList<StripTab*> out;
    for (const QString& id : listing(_layout.value(), _tabList).tabIds)
        out << _tabs.value(id);
    return out;
}

QWidget* WorkspaceTerminalTabStrip::gridSettingsButton() const
{
    // isHidden() tells what _render set; isVisible() would also be false while the whole strip is
    // off screen.
    return _gridSettings && !_gridSettings->isHidden() ? _gridSettings : nullptr;
}

void WorkspaceTerminalTabStrip::setInputs(const Workspace& workspace, std::vector<TerminalTab> tabs,
                                          const QString& activeTabId, bool dark)
{
    _workspace = workspace;
    // Kept because a change of layout renders again from these, without a new setInputs.
    _tabList = std::move(tabs);
    _activeTabId = activeTabId;
    if (dark != _dark) {
        _dark = dark;
        applyStripTheme(this, dark);
        static_cast<TabActionDivider*>(_divider)->setDark(dark);
        _row->setDark(dark);
        update();
    }
    _render();
}

void WorkspaceTerminalTabStrip::_render()
{
    const AppLocalizations& t = AppLocalizations::of(this);
    const Listing shown = listing(_layout.value(), _tabList);
    const QString grid = gridId(_workspace.id);
    // The grid id alone is not enough: it may still be the active id after the last terminal tab
    // has gone.
    const bool gridActive = shown.gridShown && _activeTabId == grid;

    _gridTab->setVisible(shown.gridShown);
    _gridTab->setDark(_dark);
    _gridTab->setActive(gridActive);
    if (_gridSettings)
        _gridSettings->setVisible(gridActive);
    static_cast<LayoutToggle*>(_toggle)->show(_layout.value(), _dark);

    QHash<QString, StripTab*> kept;
    QList<QWidget*> views;
    for (const QString& id : shown.tabIds) {
        // Used without a check for the end, because listing took the ids from this same _tabList.
        const auto it =
            std::find_if(_tabList.begin(), _tabList.end(), [&](const TerminalTab& x) { return x.id == id; });
        const TerminalTab& tab = *it;
        StripTab* view = _tabs.take(id);
        if (!view) {
            view = new StripTab(tabGlyph(tab.type), 120, 240, this);
            view->setObjectName(QStringLiteral("workspace-terminal-tab-") + id);
        }
        view->disconnect(this);
        view->setDark(_dark);
        // Without a close action the tabs get no close button. It comes before the label for the
        // sake of the width, as in the workspace strip.
        if (_actions.close)
            view->setCloseButton(t.close(), t.close(), true);
        view->setLabel(tab.title);
        view->setActive(_activeTabId == id);
        connect(view, &StripTab::tapped, this, [this, id] {
            if (_actions.select)
                _actions.select(id);
        });
        connect(view, &StripTab::closeClicked, this, [this, id] {
            if (_actions.close)
                _actions.close(id);
        });
        connect(view, &StripTab::menuRequested, this, [this, tab](QPoint at) { _openMenu(tab, at); });
        kept.insert(id, view);
        views << view;
    }
    // Tabs that left the list, or went into the grid on a change of layout, are still unclaimed
    // here. Their deletion waits until setViews has taken them out of the row.
    for (StripTab* gone : std::as_const(_tabs))
        gone->deleteLater();
    _tabs = kept;
    _row->setViews(views);
}

void WorkspaceTerminalTabStrip::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    const AppLocalizations& t = AppLocalizations::of(this);
    _gridTab->setLabel(t.grid());
    const std::initializer_list<std::pair<QAbstractButton*, QString>> named{
        {_add, t.add()}, {_gridButton, t.grid()}, {_tabsButton, t.tabs()}};
    for (const auto& [button, name] : named) {
        button->setToolTip(name);
        button->setAccessibleName(name);
    }
}

void WorkspaceTerminalTabStrip::setLayout(const QString& layout)
{
    // A click toggles the pressed button; the highlight shows the layout in force until it changes.
    static_cast<LayoutToggle*>(_toggle)->show(_layout.value(), _dark);
    // Returns only after the reset above, because a click on the button in force has just
    // unchecked it.
    if (_layout.value() == layout)
        return;
    // After the current frame: the layout, then the active id from the workspace's tabs at that moment.
    QTimer::singleShot(0, this, [this, layout] {
        // The layout is the one from the click, while the workspace and its tabs are read now,
        // after a setInputs that may have come in between.
        _layout.set(layout);
        if (_actions.setActiveTab)
            _actions.setActiveTab(activeIdAfterSwitch(layout, _workspace.id, _tabList));
    });
}

void WorkspaceTerminalTabStrip::_openAddMenu()
{
    const AppLocalizations& t = AppLocalizations::of(this);
    // Makes an entry's handler from a pointer to a member of Actions. The action is looked up when
    // the entry is chosen, and an entry whose action is unset closes the menu without doing more.
    auto runner = [this](std::function<void()> WorkspaceTerminalTabStrip::Actions::*member) {
        const QPointer<WorkspaceTerminalTabStrip> self(this);
        return [self, member] {
            if (self && (self->_actions.*member))
                (self->_actions.*member)();
        };
    };
    QList<WorkspaceAddMenu::Entry> entries{
        {QStringLiteral("localTerminal"), Glyph::localShell, t.openLocalTerminal(),
         QStringLiteral("Start a local shell session on this device."), runner(&Actions::addLocalShell)},
        {QStringLiteral("ssh"), Glyph::sshTerminal, t.openSsh(),
         QStringLiteral("Connect to a host with an interactive SSH terminal."), runner(&Actions::addSsh)},
        {QStringLiteral("sftp"), Glyph::sftp, t.openSftp(),
         QStringLiteral("Browse and transfer files over an SSH connection."), runner(&Actions::addSftp)},
    };
    auto* menu = new WorkspaceAddMenu(std::move(entries), _dark, _add);
    menu->popupBelow(_add);
}

void WorkspaceTerminalTabStrip::_openMenu(const TerminalTab& tab, QPoint globalPosition)
{
    // Without either action the menu would be empty, so none is opened.
    if (!_actions.rename && !_actions.remove)
        return;
    const AppLocalizations& t = AppLocalizations::of(this);
    const QPointer<WorkspaceTerminalTabStrip> self(this);
    QList<ContextMenuItem> items;
    if (_actions.rename)
        items.append({t.rename(), [self, tab] {
                          if (self && self->_actions.rename)
                              self->_actions.rename(tab);
                      }});
    if (_actions.remove)
        items.append({t.delete_(),
                      [self, tab] {
                          if (self && self->_actions.remove)
                              self->_actions.remove(tab);
                      },
                      true});
    // The menu is awaited apart from this call. The entries own copies of the tab, since _tabList
    // may be replaced while the menu is open.
    runDetached(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.terminalTabMenu"),
                showContextMenu(this, globalPosition, std::move(items)));
}

void WorkspaceTerminalTabStrip::paintEvent(QPaintEvent*)
{
    paintStrip(this, _dark);
}

} // namespace korvane
