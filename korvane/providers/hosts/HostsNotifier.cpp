/*
 * Connects the host list to the shared record-list logic through two overrides. One receives the
 * parsed hosts with their raw rows, reports unreadable colours and hands the list on unchanged;
 * the other closes a removed host's tabs. The set of reported colours belongs to the holder, so a
 * reread stays quiet about them.
 */
#include "providers/hosts/HostsNotifier.h"

#include "services/SentryReporter.h"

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
        const QString value = json_fields::textForm(row.at("color")); // a number or a list as JSON writes it
        // The id holds no line break, so the first one ends it and pairs cannot collide: id 1 with
        // "2x" differs from id 12 with "x".
        const QString seen = QString::number(id) + QLatin1Char('\n') + value;
        if (reported.contains(seen))
            continue;
        reported.insert(seen);
        reporter.captureCaught(RecordColorError("a record colour is not a hexadecimal colour"),
                               QString::fromLatin1(feature),
                               QString::fromLatin1(feature) + QStringLiteral(".readColor"), {},
                               {{QString::fromLatin1(idKey), id}, {QStringLiteral("color"), value.left(32)}});
    }
}

namespace {

const QString kHostsPath = QStringLiteral("/hosts");

} // namespace

QCoro::Task<Json> fetchHostRecord(ApiService& api, qint64 hostId)
{
    // Awaiting here keeps `requests` alive in the coroutine frame until the answer arrives.
    RecordListRequests requests(api, kHostsPath);
    co_return co_await requests.get(hostId);
}

HostsNotifier::HostsNotifier(ApiService& api, SentryReporter& reporter, HostTabsCloser* tabs, QObject* parent)
    : RecordListHolder(api, reporter, kHostsPath, QStringLiteral("hosts"), parent)
    , _reporter(reporter)
    , _tabs(tabs)
{}

QCoro::Task<QList<Host>> HostsNotifier::_read(QList<Host> hosts, const Json& rows)
{
    reportMalformedColors(_reporter, _reportedColors, rows, "hosts", "host_id");
    co_return hosts;
}

void HostsNotifier::_removed(qint64 id)
{
    if (_tabs)
        _tabs->closeTabsForHost(id);
}

} // namespace korvane
