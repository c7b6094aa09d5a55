#pragma once

#include "providers/state/StateHolder.h"
#include "providers/workspaces/WorkspaceGridRules.h"
#include "screens/home/HomeSections.h"

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QScrollArea;
class QStackedLayout;

namespace korvane {

class ProviderRegistry;
class RenderScheduler;
class TabsNotifier;
class TerminalCommandRegistry;
struct TerminalTabs;
class WorkspacesNotifier;

// The body of the workspaces panel: for the selected workspace either one tab's surface filling it or the grid
// of the workspace's terminals as cards, or a message (loading, failed, no workspaces, no tabs).
//
// The surfaces are the home screen's one live view per tab, borrowed from `views` while this canvas shows them
// (the visible slot or a grid card) and given back to its hidden holder as soon as it does not; a view is
// never made or destroyed here, so switching tabs, workspaces or layouts closes nothing. A card's close and
// expand actions run after the current turn and only while the canvas exists. What is shown follows
// workspaceCanvasPlan and workspaceGridGeometry; it renders at most once per event-loop turn. A card that joins
// the grid shown, and a card whose terminal fails (its connection or its local shell), is scrolled into view.
class WorkspaceCanvas : public QWidget {
    Q_OBJECT
public:
    WorkspaceCanvas(ProviderRegistry& registry, TabViewLender& views, QWidget* parent = nullptr);
    ~WorkspaceCanvas() override;

    // The grid's settings (columns, card height, spacings).
    void setGridMetrics(const WorkspaceGridMetrics& metrics);

    const WorkspaceCanvasPlan& plan() const { return _plan; }
    const WorkspaceGridGeometry& gridGeometry() const { return _geometry; }
    // The view this canvas shows for a tab (in the slot or a card), or null.
    QWidget* shownView(const QString& tabId) const;
    // The card frame of a tab while the grid shows it, or null.
    QFrame* card(const QString& tabId) const;

    // The grid's actions, as a card's buttons run them: after the current turn.
    void setExpandedTab(std::optional<QString> tabId);
    void closeTab(const QString& tabId);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _render();
    void _layoutGrid();
    void _applyTheme();
    // Puts a borrowed view in its place with the controls that place gives it.
    void _place(QWidget* view, const QString& tabId, bool inCard, bool expanded);
    QWidget* _borrow(const QString& tabId);
    void _giveBack(const QString& tabId);
    void _toggleExpanded(const QString& tabId);
    // The keyboard focus to a newly shown view's terminal.
    void _focus(QWidget* view);
    // Scrolls the grid so that the tab's card shows (nothing while the grid does not show it).
    void _reveal(const QString& tabId);
    // Reveals the card of `view` when its terminal fails (connected once per view).
    void _revealWhenFailed(const QString& tabId, QWidget* view);

    TabViewLender& _views;
    QPointer<QObject> _viewsAlive; // the lender, when it is a QObject (the home screen's tab surfaces)
    WorkspacesNotifier& _workspaces;
    TabsNotifier& _tabs;
    ValueHolder<QString>& _layout;
    ValueHolder<WorkspaceExpandedTerminals>& _expanded;
    RenderScheduler* _renderer = nullptr;
    WorkspaceGridMetrics _metrics;
    WorkspaceCanvasPlan _plan;
    WorkspaceGridGeometry _geometry;
    QMap<QString, QPointer<QWidget>> _borrowed;      // tab id -> the view this canvas shows
    QMap<QString, QPointer<QObject>> _expandHooked;  // views whose expand control is connected here
    QMap<QString, QPointer<QObject>> _failureHooked; // views whose failure reveals their card
    std::optional<qint64> _gridWorkspace;            // the workspace whose grid was laid out last
    QStringList _gridIds;                            // the tabs of that grid
    QString _singleId;
    bool _focusWhenShown = false; // a newly shown tab came while the canvas was hidden (opened from elsewhere)

    QStackedLayout* _stack = nullptr;
    QWidget* _progress = nullptr;
    QWidget* _message = nullptr;
    QLabel* _messageIcon = nullptr;
    QLabel* _messageTitle = nullptr;
    QLabel* _messageText = nullptr;
    QWidget* _single = nullptr;
    QScrollArea* _gridArea = nullptr;
    QWidget* _gridInner = nullptr;
    QMap<QString, QFrame*> _cards;
};

// The tab views of the application: a local shell tab gets its terminal framed with the header of actions
// ("LOCAL"), a browser tab the browser view, every other tab what `others` makes (the SSH tab view). A view
// that cannot start (an engine that does not load) is reported ("workspaces" / "workspaces.createView") and
// replaced by a line saying why. A local shell's assistant panel is the one `tabs.aiPanels()` makes (none when it
// has no maker). The registry and the tabs must outlive the views.
TabViewFactory workspaceTabViewFactory(ProviderRegistry& registry, TerminalTabs& tabs, TabViewFactory others);

} // namespace korvane
