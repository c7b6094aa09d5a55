#pragma once

#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"
#include "screens/home/HomeSections.h"
#include "services/KnownHostsService.h"
#include "widgets/common/RecordPanel.h"

#include <QList>

#include <optional>

namespace korvane {

class HomeSections;
class SentryReporter;

// The known hosts section: the host keys this computer trusts, from the known-hosts store in its order
// (host:port and the key's algorithm), as rows or cards. Each entry's menu creates a saved host for its address
// or deletes every entry of that host and port. The panel loads when it is made, whenever
// knownHostsRefreshProvider changes, and after a deletion. A store that cannot be read shows the failure's
// text and a button to load again (the failure is reported: "hosts" / "knownHosts.load").
class KnownHostsPanel : public RecordPanel {
    Q_OBJECT
public:
    // `createHost` opens the hosts section's dialog for an entry's address (HomeSections::hostAtAddress).
    KnownHostsPanel(ProviderRegistry& registry, HostAtAddressOpener createHost, QWidget* parent = nullptr);

    bool isLoading() const { return _loading; }
    const QList<KnownHost>& entries() const { return _entries; }
    const std::optional<QString>& failure() const { return _failure; }

    void showContextMenu(QPoint globalPosition, const KnownHost& entry);
    // Reads the store again (the refresh counter, a deletion, the error view's button).
    void load();

protected:
    void render() override;

private:
    QCoro::Task<> _load();
    void _createHost(const KnownHost& entry);
    void _delete(const KnownHost& entry);

    ProviderRegistry& _registry; // handed on to the host dialog
    HostAtAddressOpener _hostDialog;
    SentryReporter& _reporter;
    KnownHostsService& _store;
    ValueHolder<QString>& _viewLayout;
    QList<KnownHost> _entries;
    std::optional<QString> _failure;
    bool _loading = true;
    int _generation = 0; // the load whose answer counts
};

// The question before a deletion: Remove known host "<host>:<port>"?
QString removeKnownHostQuestion(const KnownHost& entry);

// Adds the home screen's "knownHosts" section (no add dialog).
void addKnownHostsSection(HomeSections& sections);

} // namespace korvane
