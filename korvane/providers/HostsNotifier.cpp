/*
 * Reads the account's hosts, sends changes to them, and provides the colour check that the group
 * list uses too. A successful change ends in fetch(), which builds a complete new list before
 * publishing it. Code that resumes after a request first makes sure the holder still exists.
 */
#include "providers/HostsNotifier.h"

#include "services/ApiService.h"
#include "services/SentryReporter.h"

#include <QPointer>

namespace korvane {

void reportMalformedColors(SentryReporter& reporter, QSet<QString>& reported, const Json& rows, const char* feature,
                           const char* idKey)
{
    for (const Json& row : rows) {
        bool malformed = false;
        (void)readRecordColor(row, &malformed);
        if (!malformed)
            continue;
        const qint64 id = row.at("id").get<qint64>();
        const QString value = QString::fromStdString(row.at("color").get<std::string>());
        // The newline keeps the two parts apart: id 1 with "2x" and id 12 with "x" would otherwise
        // both give "12x".
        const QString seen = QString::number(id) + QLatin1Char('\n') + value;
        if (reported.contains(seen))
            continue;
        reported.insert(seen);
        // The report carries at most 32 characters of the value, while the key above holds all of
        // it, so two long values with the same start still count as different.
        reporter.captureCaught(RecordColorError("a record colour is not a hexadecimal colour"),
                               QString::fromLatin1(feature),
                               QString::fromLatin1(feature) + QStringLiteral(".readColor"), {},
                               {{QString::fromLatin1(idKey), id}, {QStringLiteral("color"), value.left(32)}});
    }
}

namespace {

QString idPath(const char* base, qint64 id)
{
    return QString::fromLatin1(base) + QString::number(id);
}

} // namespace

HostsNotifier::HostsNotifier(ApiService& api, SentryReporter& reporter, HostTabsCloser* tabs, QObject* parent)
    : StateHolder(QList<Host>{}, parent)
    , _api(api)
    , _reporter(reporter)
    , _tabs(tabs)
{}

QCoro::Task<> HostsNotifier::fetch()
{
    QPointer<HostsNotifier> self(this);
    const Json rows = co_await _api.getList(QStringLiteral("/hosts"));
    if (!self)
        co_return;
    // Filled locally, so a row that throws leaves the published list untouched.
    QList<Host> hosts;
    hosts.reserve(qsizetype(rows.size()));
    for (const Json& row : rows)
        hosts.append(Host::fromJson(row));
    reportMalformedColors(_reporter, _reportedColors, rows, "hosts", "host_id");
    publish(std::move(hosts));
}

QCoro::Task<> HostsNotifier::create(Json body)
{
    QPointer<HostsNotifier> self(this);
    co_await _api.post(QStringLiteral("/hosts"), std::move(body));
    if (self)
        co_await fetch();
}

QCoro::Task<> HostsNotifier::update(qint64 id, Json body)
{
    QPointer<HostsNotifier> self(this);
    co_await _api.put(idPath("/hosts/", id), std::move(body));
    if (self)
        co_await fetch();
}

QCoro::Task<> HostsNotifier::remove(qint64 id)
{
    QPointer<HostsNotifier> self(this);
    co_await _api.deleteResource(idPath("/hosts/", id));
    if (!self)
        co_return;
    // Reached only once the service has deleted the host, and placed before the reread so that the
    // tabs close even if that fails. A null closer skips the step.
    if (_tabs)
        _tabs->closeTabsForHost(id);
    co_await fetch();
}

} // namespace korvane
