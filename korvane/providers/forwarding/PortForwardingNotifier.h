#pragma once

#include "models/PortForwardingRule.h"
#include "providers/state/RecordListHolder.h"

#include <QList>
#include <QSet>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;
class VaultItemOpener;

// The account's port-forwarding rules over "/port-forwarding", with the rules of RecordListHolder: every listed
// rule's sealed target is opened as the list is read, all at once, and the list (in the service's order) is
// published when all are done. A rule whose target cannot be opened never fails the read: it is held with
// decryptError "vault_locked" (vault locked at the time) or the failure's kind, after one report
// ("port_forwarding" / "portForwarding.decryptRule", context {"rule_id"}). A rule without all three sealed
// fields is held as listed.
//
// Only a successful fetch publishes (changed(), then listed() with the ids): a reader that must drop what
// belongs to rules no longer listed (the forwarding service's running forwards) compares after changed().
// The dialog saves through create() and update(), which reread the list.
class PortForwardingNotifier : public RecordListHolder<PortForwardingRule> {
    Q_OBJECT
public:
    PortForwardingNotifier(ApiService& api, SentryReporter& reporter, VaultItemOpener& vault,
                           QObject* parent = nullptr);

    // The held form of one listed rule (see above). Never fails.
    QCoro::Task<PortForwardingRule> withDecryptedFields(PortForwardingRule rule);
    // The listed rule with that id, or none.
    std::optional<PortForwardingRule> ruleById(qint64 id) const;

signals:
    // After each successful fetch, with the ids of the rules it listed, those of rows it could not read (and
    // left out) among them.
    void listed(QSet<qint64> ids);

protected:
    QCoro::Task<QList<PortForwardingRule>> _read(QList<PortForwardingRule> read, const Json& rows) override;

private:
    SentryReporter& _reporter;
    VaultItemOpener& _vault;
};

} // namespace korvane
