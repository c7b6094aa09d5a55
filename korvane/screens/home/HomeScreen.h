#pragma once

#include "models/Section.h"
#include "providers/state/StateHolder.h"

#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace korvane {

class AuthNotifier;
class ContentPanel;
class RuntimeConfigNotifier;
class SentryReporter;
class SettingsNotifier;
class TabsNotifier;
class TerminalTabBar;
class ThemeNotifier;
class UpdateNotifier;
class UrlOpener;
class WebPortalService;
class WebSocketService;
class HomeSections;
class HomeDataSync;
class RenderScheduler;
class SnackBar;
class TabSurfaces;
class UpdateToast;
class ProviderRegistry;
class TerminalCommandRegistry;

// The screen of a signed-in user with an unlocked vault: the sidebar, the maintenance banner, the work area
// with the section's panel, and the footer. It shows what the holders publish; the loads and the live
// refresh run in its HomeDataSync. Keys that the focused widget leaves unhandled reach the application-wide
// bindings here (scrolling and clearing the active terminal through `terminals`). The sections' panels, add
// dialogs and tab views come from `sections`. The registry, the sections and the terminals must outlive the
// screen.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    HomeScreen(ProviderRegistry& registry, const HomeSections& sections, const TerminalCommandRegistry& terminals,
               QWidget* parent = nullptr);
    ~HomeScreen() override;

    static constexpr int kSidebarCompact = 72;
    // The open sidebar is 200 wide, wider where a language's longest entry needs it, up to 280.
    static constexpr int kSidebarOpen = 200;
    static constexpr int kSidebarOpenMost = 280;
    static constexpr int kSidebarAnimationMs = 160;
    // The widths inside the sidebar's margins from which a button shows its label, and the header and the user
    // row their names.
    static constexpr int kSidebarButtonLabelWidth = 118;
    static constexpr int kSidebarHeaderNameWidth = 150;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A new interface language: every part shows again in it.
    void changeEvent(QEvent* event) override;

private:
    // The parts of the screen that a holder's change asks to show again.
    enum class Part {
        Section = 0x1,
        Sidebar = 0x2,
        Banner = 0x4,
        Footer = 0x8,
        Toast = 0x10,
    };
    Q_DECLARE_FLAGS(Parts, Part)

    // Shows the parts asked for since the last render (at most once per event-loop turn).
    void _render();
    QWidget* _buildSidebar();
    QWidget* _buildFooter();
    // The hosts section's tab strip, in the place it has in the tab order.
    void _buildTabBar();
    void _buildToast();
    void _showSection();
    void _showSidebar();
    // The open sidebar's width: room for the widest entry's icon and label (set in bold, as the chosen entry is).
    int _openSidebarWidth() const;
    // The compact or full form of each part of the sidebar, for the width it has now.
    void _showSidebarForms();
    void _showBanner();
    void _showFooter();
    void _showToast();
    void _showDialog(const QString& addType);
    void _selectSection(korvane::Section section);
    void _toggleTheme();
    // Opens the account settings page; without a browser, the dialog with its address. `operation` names the
    // report of a failure (the sidebar item or the shortcut).
    void _openSettingsPage(const QString& operation);
    void _logout();

    ProviderRegistry& _registry; // handed on to the sections' panels and dialogs
    const HomeSections& _sections;
    const TerminalCommandRegistry& _terminals;
    ValueHolder<korvane::Section>& _sidebarView;
    ValueHolder<bool>& _sidebarCollapsed;
    ValueHolder<QString>& _terminalLayout;
    ValueHolder<QString>& _wsStatus;
    TabsNotifier& _tabs;
    ThemeNotifier& _theme;
    AuthNotifier& _auth;
    RuntimeConfigNotifier& _runtimeConfig;
    UpdateNotifier& _update;
    SettingsNotifier& _settings;
    SentryReporter& _reporter;
    UrlOpener* _urlOpener;
    WebPortalService* _webPortal;
    WebSocketService* _liveChannel;
    HomeDataSync* _dataSync = nullptr;
    RenderScheduler* _renderer = nullptr;
    Parts _dirty;
    QFrame* _sidebar = nullptr;
    QMap<korvane::Section, QToolButton*> _sectionButtons;
    QList<QToolButton*> _sidebarButtons;
    QLabel* _logo = nullptr;
    QLabel* _productName = nullptr;
    QVariantAnimation* _sidebarAnimation = nullptr;
    QLabel* _userName = nullptr;
    QToolButton* _themeButton = nullptr;
    QToolButton* _collapseButton = nullptr;
    QLabel* _banner = nullptr;
    QWidget* _main = nullptr;
    QWidget* _tabBarHolder = nullptr;
    TerminalTabBar* _tabBar = nullptr; // none before the hosts section is first shown
    QStackedWidget* _work = nullptr;
    ContentPanel* _content = nullptr;
    TabSurfaces* _surfaces = nullptr;
    QLabel* _statusDot = nullptr;
    QLabel* _statusText = nullptr;
    QPushButton* _reconnect = nullptr;
    QHBoxLayout* _footerRow = nullptr;
    QWidget* _footerGap = nullptr;
    QPushButton* _version = nullptr;
    QPushButton* _updatePill = nullptr;
    SnackBar* _notice = nullptr;
    UpdateToast* _toast = nullptr; // none before an update is first told of
    std::optional<QString> _dismissedUpdateVersion;
    bool _hoverPreview = false;
};

} // namespace korvane
