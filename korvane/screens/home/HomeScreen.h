#pragma once

#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace korvane {

class HomeSession;
class TabSurfaces;
class ProviderRegistry;

// Panels of the sections come from their subsystems through this registry: a subsystem registers a factory
// for its section key, and the home screen asks it when it is built. A section without a factory shows an
// empty panel naming what will be there.
using HomePanelFactory = std::function<QWidget*(ProviderRegistry&, QWidget* parent)>;
void registerHomePanel(const QString& section, HomePanelFactory factory);

// The screen of a signed-in user with an unlocked vault: the sidebar, the maintenance banner, the work area
// with the section's panel, and the footer. It shows what the holders publish; the loads and the live
// refresh run in its HomeSession. Keys that the focused widget leaves unhandled reach the application-wide
// bindings here. The registry must outlive the screen.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(ProviderRegistry& registry, QWidget* parent = nullptr);
    ~HomeScreen() override;

    HomeSession& session() const { return *_session; }
    static constexpr int kSidebarCompact = 72;
    static constexpr int kSidebarOpen = 200;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _buildSidebar();
    QWidget* _buildFooter();
    void _showSection();
    void _showSidebar();
    void _showBanner();
    void _showFooter();
    void _selectSection(const QString& section);
    void _toggleTheme();
    void _logout();

    ProviderRegistry& _registry;
    HomeSession* _session = nullptr;
    QFrame* _sidebar = nullptr;
    QMap<QString, QToolButton*> _sectionButtons;
    QList<QToolButton*> _sidebarButtons;
    QLabel* _productName = nullptr;
    QLabel* _userName = nullptr;
    QToolButton* _themeButton = nullptr;
    QToolButton* _collapseButton = nullptr;
    QLabel* _banner = nullptr;
    QWidget* _tabBarHolder = nullptr;
    QStackedWidget* _work = nullptr;
    QMap<QString, QWidget*> _panels;
    TabSurfaces* _surfaces = nullptr;
    QLabel* _statusDot = nullptr;
    QLabel* _statusText = nullptr;
    QPushButton* _reconnect = nullptr;
    QLabel* _version = nullptr;
    QLabel* _notice = nullptr;
    bool _hoverPreview = false;
};

} // namespace korvane
