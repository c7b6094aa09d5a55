#pragma once

#include "models/Section.h"
#include "providers/state/StateHolder.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace korvane {

class HomeSections;
class DevicesNotifier;
class SentryReporter;
class TabViewLender;
class ProviderRegistry;

// The main area of the home screen for the current section: a header bar (title, add controls, the list/grid
// toggle, the device refresh) above the section's panel; the dashboard and the workspaces fill it alone.
//
// The section's panel is made when its section is entered and destroyed when another section is chosen, so
// its own state (scroll position, selection, open details, a running dashboard load) does not outlive the
// visit. A section whose panel shows the tabs' live views (HomeSection::tabPanel, with views lent by `views`)
// is the exception: its panel is made on the first visit and kept, hidden, while another section is shown,
// so switching sections closes none of its connections. Panels come from the factories of `sections` (which
// must outlive the panel); the dashboard is built
// here; a section without one shows an empty panel naming what will be there. A panel that tells when it
// opens and leaves a detail view (a signal `detailOpenChanged(bool)`, the teams panel) hides the "Create Team"
// button meanwhile. The list/grid choice lives in viewLayoutProvider for the life of the process.
class ContentPanel : public QWidget {
    Q_OBJECT
public:
    // Without `views`, a section that shows tab views gets the empty panel.
    ContentPanel(ProviderRegistry& registry, const HomeSections& sections, TabViewLender* views = nullptr,
                 QWidget* parent = nullptr);

    // The home screen gives an add-group action only while the section is the hosts.
    void setAddGroupAvailable(bool available);
    Section section() const { return _section; }

signals:
    // The add action of the current section, and the add-group action of the hosts section.
    void addRequested();
    void addGroupRequested();

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void _onDetailOpenChanged(bool open);

private:
    // Shows the current section's panel; `remake` makes a panel of the same section again (a new language).
    void _showSection(bool remake = false);
    void _showHeader();
    void _openAddMenu(QToolButton* anchor);

    ProviderRegistry& _registry; // handed on to the sections' panels
    const HomeSections& _sections;
    ValueHolder<Section>& _sidebarView;
    ValueHolder<QString>& _viewLayout;
    DevicesNotifier* _devices; // none in a build without a device list
    SentryReporter& _reporter;
    Section _section = Section::dashboard;
    bool _addGroupAvailable = false;
    bool _hideCreateTeam = false;
    bool _restylePending = false;
    bool _relanguagePending = false;
    QWidget* _header = nullptr;
    QHBoxLayout* _headerRow = nullptr;
    QLabel* _title = nullptr;
    QVBoxLayout* _column = nullptr;
    QPointer<QWidget> _panel;
    TabViewLender* _views;
    QMap<Section, QPointer<QWidget>> _keptPanels; // panels of tab views, alive while hidden
};

} // namespace korvane
