#pragma once
// The strip of tab chips above the work area of a sidebar section: the section's own panel ("Hosts"), the
// grid while the grid layout is on, one chip per tab of the section (in the grid layout only the SFTP tabs,
// the terminals being in the grid), and the layout menu at the right end. It owns no state: it shows the tab
// list, the section and the terminal layout, and changes them through TabsNotifier and the layout holder.
// With no tab in the section it takes no space at all.
//
// Keyboard: every chip and close control is a focusable button (Tab moves between them, Space or Enter
// presses); the close control is its own button, so closing never activates the tab.

#include "models/Section.h"
#include "providers/state/StateHolder.h"

#include <QFrame>
#include <QList>

class QHBoxLayout;
class QMenu;
class QScrollArea;
class QToolButton;

namespace korvane {

class ProviderRegistry;
class RenderScheduler;
class TabsNotifier;

class TerminalTabBar : public QFrame {
    Q_OBJECT
public:
    explicit TerminalTabBar(ProviderRegistry& registry, QWidget* parent = nullptr);

    static constexpr int kHeight = 36;

    // One chip as shown: its tab or pseudo id, title, whether it is selected and has a close control.
    struct Chip {
        QString id;
        QString title;
        bool selected = false;
        bool closable = false;
        bool sftpIcon = false;
        friend bool operator==(const Chip&, const Chip&) = default;
    };
    QList<Chip> chips() const { return _chips; }
    QToolButton* layoutButton() const { return _layoutButton; }
    // The layout menu, built for the current layout (the button opens it).
    QMenu* makeLayoutMenu();
    // The layout menu's choice: "grid" or "tabs".
    void chooseLayout(const QString& layout);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _rebuild();

    TabsNotifier& _tabs;
    ValueHolder<Section>& _sidebarView;
    ValueHolder<QString>& _terminalLayout;
    QList<Chip> _chips;
    QScrollArea* _scroll = nullptr;
    QWidget* _row = nullptr;
    QHBoxLayout* _rowLayout = nullptr;
    QToolButton* _layoutButton = nullptr;
    RenderScheduler* _render = nullptr;
};

} // namespace korvane
