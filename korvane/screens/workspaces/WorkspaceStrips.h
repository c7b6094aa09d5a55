#pragma once

#include "config/AppTheme.h"
#include "models/TabsState.h"
#include "models/Workspace.h"
#include "providers/records/WorkspacesNotifier.h"
#include "providers/state/StateHolder.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVariantAnimation;

namespace korvane {

class SentryReporter;

// The two strips at the top of the workspace panel: the workspaces (WorkspaceTabStrip) and the tabs of the
// selected workspace (WorkspaceTerminalTabStrip). Both show what they are handed and run the actions they are
// handed; their palette follows the dark flag they are given. Every control takes the keyboard focus (Tab moves
// between them; Enter or Space presses; the Menu key or Shift+F10 opens a tab's menu) and has an accessible name.

// The scroll buttons' step and its animation.
inline constexpr int kTabScrollStep = 220;
inline constexpr int kTabScrollMillis = 180;

// A row of tab views that scrolls horizontally between two scroll buttons ("Scroll tabs left", "Scroll tabs
// right", 24 px wide), keeping `endSpace` free at both ends of the list. A button is enabled only while the list
// can move that way by more than 1 px (both are disabled until the row was laid out); a disabled one is drawn at
// 35 % opacity. A press scrolls by 220 px, clamped to the list's extent, over 180 ms (ease-out cubic).
class ScrollableTabRow : public QWidget {
    Q_OBJECT
public:
    ScrollableTabRow(int endSpace, bool dark, QWidget* parent = nullptr);

    // Shows `views` in this order; the row takes them as children. Views it showed before and that are not in
    // the list are only taken out of the row (their owner deletes them).
    void setViews(const QList<QWidget*>& views);
    void setDark(bool dark);

    // Scrolls by `distance` logical pixels (negative: to the left), animated.
    void scrollBy(int distance);
    // Recomputes the two flags from the scroll position; runs on every change of position or extent.
    void updateScrollButtons();

    bool canScrollLeft() const { return _canScrollLeft; }
    bool canScrollRight() const { return _canScrollRight; }
    int offset() const;
    int minExtent() const;
    int maxExtent() const;
    QAbstractButton* leftButton() const { return _left; }
    QAbstractButton* rightButton() const { return _right; }
    QScrollArea* scrollArea() const { return _area; }

    // Keeps a focused tab in view.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _applyButtonState();

    QAbstractButton* _left = nullptr;
    QAbstractButton* _right = nullptr;
    QScrollArea* _area = nullptr;
    QWidget* _list = nullptr;
    QHBoxLayout* _listLayout = nullptr;
    QVariantAnimation* _animation = nullptr;
    QList<QPointer<QWidget>> _views;
    int _endSpace = 0;
    bool _dark = false;
    bool _canScrollLeft = false;
    bool _canScrollRight = false;
};

// One tab of either strip: an icon, the label cut with an ellipsis, and optionally a small close button; between
// `minWidth` and `maxWidth` wide. The active tab has a filled background and a 2 px underline in the accent
// colour. A click (or Enter/Space) emits tapped; a released secondary click (or the Menu key, Shift+F10) emits
// menuRequested at the pointer (or below the tab).
class StripTab : public QWidget {
    Q_OBJECT
public:
    StripTab(char16_t icon, int minWidth, int maxWidth, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setActive(bool active);
    void setDark(bool dark);
    // Adds the close button (or changes it): `enabled` false draws it at 35 % opacity and makes it do nothing.
    void setCloseButton(const QString& accessibleName, const QString& toolTip, bool enabled);

    QString label() const { return _labelText; }
    bool isActive() const { return _active; }
    // The close button, or null without one.
    QToolButton* closeButton() const { return _close; }
    bool closeEnabled() const { return _closeEnabled; }

signals:
    void tapped();
    void closeClicked();
    void menuRequested(QPoint globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _restyle();
    void _elide();

    QLabel* _icon = nullptr;
    QLabel* _label = nullptr;
    QToolButton* _close = nullptr;
    QString _labelText;
    int _minWidth;
    int _maxWidth;
    bool _active = false;
    bool _dark = false;
    bool _closeEnabled = true;
};

// The upper strip, 36 px high with a bottom line: the workspaces in the store's order in a scrollable row (a
// thin indeterminate progress bar instead while the first load runs), a divider and the outlined "Add
// Workspace" button. A workspace tab ("workspace-tab-<id>") is selected when its workspace is the store's
// selected one; it is deletable exactly when the store holds more than one workspace: its close button says
// "Delete workspace", otherwise it is dimmed with "The last workspace cannot be deleted" and does nothing. Its
// menu offers Rename and Delete (Delete disabled unless deletable).
class WorkspaceTabStrip : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const Workspace&)> select;
        std::function<void()> add;
        std::function<void(const Workspace&)> rename;
        std::function<void(const Workspace&)> remove; // runs only for a deletable workspace
    };

    // The reporter takes failures of the menus it opens ("workspaces" / "workspaces.tabMenu").
    WorkspaceTabStrip(SentryReporter& reporter, Actions actions, QWidget* parent = nullptr);

    // Shows `state`; tabs of workspaces still listed keep their widgets (and the keyboard focus).
    void setInputs(const WorkspacesState& state, bool dark);

    ScrollableTabRow* row() const { return _row; }
    QProgressBar* progress() const { return _progress; }
    QPushButton* addButton() const { return _add; }
    StripTab* tabFor(qint64 workspaceId) const { return _tabs.value(workspaceId); }
    QList<StripTab*> tabs() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A new interface language: the strip's own texts follow.
    void changeEvent(QEvent* event) override;

private:
    void _openMenu(const Workspace& workspace, bool deletable, QPoint globalPosition);

    SentryReporter& _reporter;
    Actions _actions;
    ScrollableTabRow* _row = nullptr;
    QProgressBar* _progress = nullptr;
    QWidget* _divider = nullptr;
    QPushButton* _add = nullptr;
    QHash<qint64, StripTab*> _tabs;
    QList<qint64> _order;
    bool _dark = false;
};

// The add menu of the tab strip: a pop-up 30 px below its button with three entries, each 72 by 360 px with
// an icon, a title and a description: "Open Local Terminal", "Open SSH", "Open SFTP" ("workspace-add-<action>"
// with action localTerminal, ssh, sftp). Up and Down move between them, Enter or a click runs one, Escape or a
// click outside closes.
class WorkspaceAddMenu : public QFrame {
    Q_OBJECT
public:
    struct Entry {
        QString action; // "localTerminal", "ssh", "sftp"
        char16_t icon;
        QString title;
        QString description;
        std::function<void()> run;
    };

    WorkspaceAddMenu(QList<Entry> entries, bool dark, QWidget* anchor);
    // Opens it 30 px below the top of `anchor`, focused on the first entry.
    void popupBelow(QWidget* anchor);

    QList<QAbstractButton*> entries() const { return _buttons; }
    // The menu open at the moment, if any.
    static WorkspaceAddMenu* current();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QList<QAbstractButton*> _buttons;
};

// The lower strip, 34 px high with a bottom line, for the selected workspace. Watches the terminal layout.
// With terminal tabs (ssh, shell) and the layout "grid" it starts with the fixed Grid tab
// ("workspace-grid-tab", no close, no menu; active on "grid-workspace-<id>") and lists only the SFTP and browser
// tabs; otherwise it lists every tab ("workspace-terminal-tab-<tab id>"). Then a divider, the add button and its
// menu, the grid settings button (only while the Grid tab is active), the layout switch and 6 px.
//
// The layout switch (Grid, then Tabs) does nothing for the layout in force; otherwise, on the next event-loop
// turn, it sets the layout and activates the workspace's grid (layout "grid" with a terminal tab), else its last
// tab, else "content-workspaces".
class WorkspaceTerminalTabStrip : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString& id)> select;
        std::function<void(const QString& tabId)> close;
        std::function<void(const TerminalTab&)> rename;
        std::function<void(const TerminalTab&)> remove;
        std::function<void()> addSsh;
        std::function<void()> addSftp;
        std::function<void()> addLocalShell;
        // The layout switch's change of the active id (TabsNotifier::setActiveTab).
        std::function<void(const QString& id)> setActiveTab;
        // Makes the grid settings button (its pop-over is its own); none: no button.
        std::function<QWidget*(QWidget* parent)> gridSettingsButton;
    };

    // `layout` is the application-wide terminal layout ("tabs" or "grid"), read and written here.
    WorkspaceTerminalTabStrip(SentryReporter& reporter, ValueHolder<QString>& layout, Actions actions,
                              QWidget* parent = nullptr);

    void setInputs(const Workspace& workspace, std::vector<TerminalTab> tabs, const QString& activeTabId, bool dark);

    // What the strip lists for these inputs: whether the Grid tab shows, and the ids of the listed tabs.
    struct Listing {
        bool gridShown = false;
        QStringList tabIds;
    };
    static Listing listing(const QString& layout, const std::vector<TerminalTab>& tabs);
    // The id the layout switch activates after switching to `layout`.
    static QString activeIdAfterSwitch(const QString& layout, qint64 workspaceId, const std::vector<TerminalTab>& tabs);
    static QString gridId(qint64 workspaceId);

    ScrollableTabRow* row() const { return _row; }
    StripTab* gridTab() const { return _gridTab; }
    StripTab* tabFor(const QString& tabId) const { return _tabs.value(tabId); }
    QList<StripTab*> listedTabs() const;
    QToolButton* addButton() const { return _add; }
    QAbstractButton* gridLayoutButton() const { return _gridButton; }
    QAbstractButton* tabsLayoutButton() const { return _tabsButton; }
    // The grid settings button while shown, else null.
    QWidget* gridSettingsButton() const;

    // The layout switch's action.
    void setLayout(const QString& layout);

protected:
    void paintEvent(QPaintEvent* event) override;
    // A new interface language: the strip's own texts follow.
    void changeEvent(QEvent* event) override;

private:
    void _render();
    void _openAddMenu();
    void _openMenu(const TerminalTab& tab, QPoint globalPosition);

    SentryReporter& _reporter;
    ValueHolder<QString>& _layout;
    Actions _actions;
    Workspace _workspace;
    std::vector<TerminalTab> _tabList;
    QString _activeTabId;
    bool _dark = false;

    StripTab* _gridTab = nullptr;
    ScrollableTabRow* _row = nullptr;
    QWidget* _divider = nullptr;
    QToolButton* _add = nullptr;
    QWidget* _gridSettings = nullptr;
    QWidget* _toggle = nullptr;
    QAbstractButton* _gridButton = nullptr;
    QAbstractButton* _tabsButton = nullptr;
    QHash<QString, StripTab*> _tabs;
};

} // namespace korvane
