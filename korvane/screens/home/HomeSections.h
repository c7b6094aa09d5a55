#pragma once

#include "models/Section.h"
#include "models/TabsState.h"

#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>

namespace korvane {

class ProviderRegistry;

// Makes the panel of a home section.
using HomePanelFactory = std::function<QWidget*(ProviderRegistry&, QWidget* parent)>;
// Opens an add dialog with `parent` as its parent.
using HomeDialogOpener = std::function<void(ProviderRegistry&, QWidget* parent)>;
// Opens the host dialog for a new host at a known address (hostname and port filled in), with `parent` as its parent.
using HostAtAddressOpener = std::function<void(ProviderRegistry&, QWidget* parent, const QString& hostname, int port)>;
// Makes the live view of one tab (the SSH terminal, the SFTP browser), or none for a tab it does not show.
using TabViewFactory = std::function<QWidget*(const TerminalTab& tab, QWidget* parent)>;

// Lends the one live view of a tab to a panel that shows it in a place of its own (the workspaces canvas).
// One owner at a time: while a view is lent, the home screen leaves it where the borrower put it; given back,
// it returns to the hidden holder, where it is neither painted nor resized.
class TabViewLender {
public:
    virtual ~TabViewLender() = default;
    // The tab's view (made now when the tab has none yet), or null for a tab without a view.
    virtual QWidget* lendView(const TerminalTab& tab) = 0;
    // Back to the hidden holder; nothing when the view is not lent or already gone.
    virtual void takeBack(const QString& tabId) = 0;
};

// Makes the panel of a section that shows the tabs' live views, borrowed from `views`.
using HomeTabPanelFactory = std::function<QWidget*(ProviderRegistry&, TabViewLender& views, QWidget* parent)>;

// What one subsystem brings to the home screen for its section.
struct HomeSection {
    // The section's panel; none: the content panel shows an empty panel naming what will be there.
    HomePanelFactory panel;
    // Instead of `panel`: a panel showing the tabs' live views. It is made on the first visit and kept, hidden,
    // while another section is shown, so its views (connections, shells) live on.
    HomeTabPanelFactory tabPanel;
    // The add dialogs the section answers, by add type ("host", "group", "key", "snippet", "addDevice",
    // "portForward", "team").
    QMap<QString, HomeDialogOpener> addDialogs;
    // The host dialog for a known address (the hosts section brings it; the known hosts section opens it).
    HostAtAddressOpener hostAtAddress;
};

// The plug-in points of the home screen: the sections' panels and add dialogs, and the live view of the tabs
// (one view serves a tab wherever it is shown, so the view follows the tab, not a section). Each feature adds
// its section in one place; the composition root (host/AppServices) builds the application's once, and a
// test builds its own. Filled before the first home screen is made, read only afterwards.
class HomeSections {
public:
    // Adds (or replaces) the parts of a section.
    void add(Section section, HomeSection parts);
    void setTabView(TabViewFactory factory) { _tabView = std::move(factory); }

    // The panel factory of a section, or none.
    HomePanelFactory panel(Section section) const;
    HomeTabPanelFactory tabPanel(Section section) const;
    // The opener of an add type, whichever section brought it, or none.
    HomeDialogOpener addDialog(const QString& addType) const;
    // The host dialog for a known address, whichever section brought it, or none.
    HostAtAddressOpener hostAtAddress() const;
    const TabViewFactory& tabView() const { return _tabView; }

private:
    QMap<Section, HomeSection> _sections;
    TabViewFactory _tabView;
};

} // namespace korvane
