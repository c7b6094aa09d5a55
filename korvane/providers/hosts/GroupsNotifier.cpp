#include "providers/hosts/GroupsNotifier.h"

#include "providers/hosts/HostsNotifier.h"
#include "services/SentryReporter.h"

namespace korvane {

GroupsNotifier::GroupsNotifier(ApiService& api, SentryReporter& reporter, QObject* parent)
    : RecordListHolder(api, reporter, QStringLiteral("/hosts/groups"), QStringLiteral("groups"), parent)
    , _reporter(reporter)
{}

QCoro::Task<QList<HostGroup>> GroupsNotifier::_read(QList<HostGroup> groups, const Json& rows)
{
    reportMalformedColors(_reporter, _reportedColors, rows, "groups", "group_id");
    co_return groups;
}

} // namespace korvane
