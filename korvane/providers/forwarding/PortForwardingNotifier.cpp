#include "providers/forwarding/PortForwardingNotifier.h"

#include "models/JsonFields.h"
#include "providers/keys/KeysNotifier.h"
#include "services/SentryReporter.h"
#include "services/VaultItemOpener.h"

#include <QPointer>
#include <QTimer>

#include <vector>

namespace korvane {

PortForwardingNotifier::PortForwardingNotifier(ApiService& api, SentryReporter& reporter, VaultItemOpener& vault,
                                               QObject* parent)
    : RecordListHolder(api, reporter, QStringLiteral("/port-forwarding"), QStringLiteral("port_forwarding"), parent,
                       QStringLiteral("portForwarding"))
    , _reporter(reporter)
    , _vault(vault)
{
    // The publication of a fetch comes first; the ids follow at once, on the same turn. A rule whose record
    // could not be read is still the account's: its id is listed too, so its running forward goes on.
    connect(this, &StateHolderBase::changed, this, [this] {
        QSet<qint64> ids;
        for (const PortForwardingRule& rule : state())
            ids.insert(rule.id);
        for (const UnreadableRecord& row : unreadable()) {
            bool number = false;
            const qint64 id = row.id.value_or(QString()).toLongLong(&number);
            if (number)
                ids.insert(id);
        }
        emit listed(ids);
    });
}

std::optional<PortForwardingRule> PortForwardingNotifier::ruleById(qint64 id) const
{
    for (const PortForwardingRule& rule : state())
        if (rule.id == id)
            return rule;
    return std::nullopt;
}

QCoro::Task<QList<PortForwardingRule>> PortForwardingNotifier::_read(QList<PortForwardingRule> read, const Json& rows)
{
    (void)rows;
    // Tasks start at once: every rule is being opened before the first is awaited.
    std::vector<QCoro::Task<PortForwardingRule>> opening;
    opening.reserve(size_t(read.size()));
    for (const PortForwardingRule& rule : read)
        opening.push_back(withDecryptedFields(rule));
    QList<PortForwardingRule> rules;
    rules.reserve(read.size());
    for (auto& task : opening)
        rules.append(co_await std::move(task));
    co_return rules;
}

QCoro::Task<PortForwardingRule> PortForwardingNotifier::withDecryptedFields(PortForwardingRule rule)
{
    if (!rule.sealedPresent())
        co_return rule;
    if (!_vault.isUnlocked()) {
        rule.decryptError = QStringLiteral("vault_locked");
        co_return rule;
    }
    Caught failed;
    std::optional<PortForwardingRule> opened = co_await openSealedRecord<PortForwardingRule>(
        _vault, rule.sealed,
        {_reporter, QStringLiteral("port_forwarding"), QStringLiteral("portForwarding.decryptRule"), this,
         SentryContext{{QStringLiteral("rule_id"), rule.id}}},
        [&rule](const Json& item) {
            PortForwardingRule read = rule;
            // The target as opened; a value of another type is none, as if the item lacked it.
            read.remoteHost = json_fields::lenientText(item, "remote_host");
            read.remotePort = json_fields::exactIntAt(item, "remote_port");
            read.bindAddress = json_fields::lenientText(item, "bind_address");
            read.decryptError = std::nullopt;
            return read;
        },
        &failed);
    if (opened)
        co_return std::move(*opened);
    rule.decryptError = failureKindName(failed.failure);
    co_return rule;
}

} // namespace korvane
