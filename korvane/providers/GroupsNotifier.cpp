/*
 * Keeps the list of host groups in step with the account service: a change is sent first, and only
 * when it succeeds does fetch() read the whole list again and publish it.
 */
#include "providers/GroupsNotifier.h"

#include "providers/HostsNotifier.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"

#include <QPointer>

namespace korvane {

namespace {

QString idPath(const char* base, qint64 id)
{
    return QString::fromLatin1(base) + QString::number(id);
}

} // namespace

GroupsNotifier::GroupsNotifier(ApiService& api, SentryReporter& reporter, QObject* parent)
    : StateHolder(QList<HostGroup>{}, parent)
    , _api(api)
    , _reporter(reporter)
{}

QCoro::Task<> GroupsNotifier::fetch()
{
    // Becomes null if the holder is destroyed during the request; no member may be touched after
    // that.
    QPointer<GroupsNotifier> self(this);
    const Json rows = co_await _api.getList(QStringLiteral("/hosts/groups"));
    if (!self)
        co_return;
    QList<HostGroup> groups;
    groups.reserve(qsizetype(rows.size()));
    for (const Json& row : rows)
        groups.append(HostGroup::fromJson(row));
    // The memory of reported colours belongs to this holder, so a repeated fetch does not report
    // the same group and value again.
    reportMalformedColors(_reporter, _reportedColors, rows, "groups", "group_id");
    publish(std::move(groups));
}

QCoro::Task<> GroupsNotifier::create(Json body)
{
    QPointer<GroupsNotifier> self(this);
    co_await _api.post(QStringLiteral("/hosts/groups"), std::move(body));
    if (self)
        co_await fetch();
}

QCoro::Task<> GroupsNotifier::update(qint64 id, Json body)
{
    QPointer<GroupsNotifier> self(this);
    co_await _api.put(idPath("/hosts/groups/", id), std::move(body));
    if (self)
        co_await fetch();
}

QCoro::Task<> GroupsNotifier::remove(qint64 id)
{
    QPointer<GroupsNotifier> self(this);
    co_await _api.deleteResource(idPath("/hosts/groups/", id));
    if (self)
        co_await fetch();
}

} // namespace korvane
