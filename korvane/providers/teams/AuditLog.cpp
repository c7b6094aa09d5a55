/*
 * Builds the audit requests, turns the JSON events they return into cards or CSV text, and runs
 * the loads of an open viewer. A filter setter on the loader stores its value and calls refresh(),
 * which detaches load(); load() takes the path for the current filters, awaits the answer and
 * swaps the new rows in. Loads may overlap on one loader, so each takes a generation number at its
 * start and applies its result only while that number is the latest. Cards and CSV read the same
 * raw rows separately, each with its own fallbacks for absent fields.
 */
#include "providers/teams/AuditLog.h"

#include "models/JsonFields.h"
#include "providers/teams/TeamRecords.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"

#include <QPointer>
#include <QUrl>

namespace korvane {

using json_fields::firstPresentText;
using json_fields::presentText;

namespace {

// Steps through "metadata" before reading "command", so an entry without metadata and metadata
// without a command both end as the empty text.
QString commandOf(const Json& entry)
{
    const Json* metadata = json_fields::member(entry, "metadata");
    return metadata ? presentText(*metadata, "command").value_or(QString()) : QString();
}

// The replacement must come second: by then a typed plus sign is already "%2B", so every "+" in
// the result stands for a blank. "a+b c" becomes "a%2Bb+c". Percent-encoded output is plain ASCII,
// so Latin-1 loses nothing.
QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value)).replace(QStringLiteral("%20"), QStringLiteral("+"));
}

// An absent value becomes a pair of quotes with nothing between, which keeps the number of columns
// equal in every line.
QString csvCell(const std::optional<QString>& value)
{
    QString text = value.value_or(QString());
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // This looks at the first character of the raw text, so it has to run before the outer quotes
    // are added; afterwards the first character would be a quote in every cell. The text =A1&"x"
    // ends as "'=A1&""x""".
    if (!text.isEmpty() && formulaStarts.contains(text.front()))
        text.prepend(u'\'');
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

} // namespace

const QStringList& auditEventTypeFilters()
{
    static const QStringList values{
        QStringLiteral("all"),
        QStringLiteral("terminal_opened"),
        QStringLiteral("terminal_disconnected"),
        QStringLiteral("command_entered"),
        QStringLiteral("policy_blocked"),
        QStringLiteral("snippet_executed"),
        QStringLiteral("sftp_opened"),
        QStringLiteral("sftp_uploaded"),
        QStringLiteral("sftp_downloaded"),
        QStringLiteral("port_forward_started"),
        QStringLiteral("port_forward_stopped"),
    };
    return values;
}

const QStringList& auditStatusFilters()
{
    static const QStringList values{QStringLiteral("all"), QStringLiteral("info"), QStringLiteral("success"),
                                    QStringLiteral("blocked"), QStringLiteral("error")};
    return values;
}

QString auditFilterLabel(const QString& value)
{
    // Only "all" and the event types have entries. The event type "policy_blocked" therefore reads
    // "Blocked", while the status "blocked" misses the table and comes back unchanged.
    static const QHash<QString, QString> labels{
        {QStringLiteral("all"), QStringLiteral("All")},
        {QStringLiteral("terminal_opened"), QStringLiteral("Terminal opened")},
        {QStringLiteral("terminal_disconnected"), QStringLiteral("Terminal closed")},
        {QStringLiteral("command_entered"), QStringLiteral("Command")},
        {QStringLiteral("policy_blocked"), QStringLiteral("Blocked")},
        {QStringLiteral("snippet_executed"), QStringLiteral("Snippet")},
        {QStringLiteral("sftp_opened"), QStringLiteral("SFTP opened")},
        {QStringLiteral("sftp_uploaded"), QStringLiteral("Upload")},
        {QStringLiteral("sftp_downloaded"), QStringLiteral("Download")},
        {QStringLiteral("port_forward_started"), QStringLiteral("Port forward on")},
        {QStringLiteral("port_forward_stopped"), QStringLiteral("Port forward off")},
    };
    return labels.value(value, value);
}

QString auditQuery(const AuditFilters& filters)
{
    // With the query " ls -l ", no event type filter and the status "error", the result is
    // "limit=500&q=ls+-l&status=error".
    QStringList pairs{QStringLiteral("limit=500")};
    const QString q = filters.query.trimmed();
    if (!q.isEmpty())
        pairs << QStringLiteral("q=") + encoded(q);
    if (filters.eventType != QLatin1String("all"))
        pairs << QStringLiteral("event_type=") + encoded(filters.eventType);
    if (filters.status != QLatin1String("all"))
        pairs << QStringLiteral("status=") + encoded(filters.status);
    return pairs.join(u'&');
}

QString teamAuditPath(qint64 teamId, const AuditFilters& filters)
{
    return teamPath(teamId) + QStringLiteral("/audit-logs?") + auditQuery(filters);
}

QString grantAuditPath(qint64 grantId, const AuditFilters& filters)
{
    return QStringLiteral("/teams/host-access/") + encoded(QString::number(grantId)) + QStringLiteral("/audit-logs?") +
        auditQuery(filters);
}

QString teamAuditSubtitle(const Team& team)
{
    return team.name.value_or(QStringLiteral("Team")) + QStringLiteral(" · all shared hosts");
}

QString grantAuditSubtitle(const Grant& grant)
{
    return grant.hostLabel.value_or(QStringLiteral("Host")) + QStringLiteral(" · ") + grant.remoteUsername;
}

AuditCard auditCardOf(const Json& entry)
{
    AuditCard card;
    // The fallback is filled in before the tone is chosen, so an event without a status is handled
    // as "info" and gets the neutral tone.
    card.status = presentText(entry, "status").value_or(QStringLiteral("info"));
    if (card.status == QLatin1String("success"))
        card.tone = AuditTone::Success;
    else if (card.status == QLatin1String("error"))
        card.tone = AuditTone::Error;
    else if (card.status == QLatin1String("blocked"))
        card.tone = AuditTone::Blocked;
    else
        card.tone = AuditTone::Neutral;
    card.title = presentText(entry, "event_type").value_or(QStringLiteral("event"));
    card.message = presentText(entry, "message").value_or(QString());
    card.command = commandOf(entry);
    QStringList parts;
    for (const QString& part :
         {presentText(entry, "created_at").value_or(QString()),
          firstPresentText(entry, {"actor_email", "actor_name"}).value_or(QStringLiteral("system")),
          presentText(entry, "host_label").value_or(QString())}) {
        // Trimming serves the test alone; a kept part goes in as it was read. An event created at
        // "10:15" with no actor and a blank host gives "10:15 · system".
        if (!part.trimmed().isEmpty())
            parts << part;
    }
    card.footer = parts.join(QStringLiteral(" · "));
    return card;
}

QString auditLogsCsv(const QList<Json>& rows)
{
    QStringList lines;
    QStringList header;
    // These names must stay in the same order as the cells built for each row below; nothing else
    // ties a column to its heading.
    for (const char* name : {"created_at", "status", "event_type", "actor", "member", "host", "message", "command"})
        header << csvCell(QString::fromLatin1(name));
    lines << header.join(u',');
    for (const Json& row : rows) {
        const QString command = commandOf(row);
        // Absent fields stay empty here, without the "info", "event" and "system" that a card puts
        // in their place.
        const QStringList cells{
            csvCell(presentText(row, "created_at")),
            csvCell(presentText(row, "status")),
            csvCell(presentText(row, "event_type")),
            csvCell(firstPresentText(row, {"actor_email", "actor_name"})),
            csvCell(firstPresentText(row, {"member_email", "member_name"})),
            csvCell(firstPresentText(row, {"host_label", "hostname"})),
            csvCell(presentText(row, "message")),
            csvCell(command),
        };
        lines << cells.join(u',');
    }
    return lines.join(u'\n');
}

AuditLogLoader::AuditLogLoader(Dependencies deps, Kind kind, qint64 id, SentryContext context, QObject* parent)
    : QObject(parent)
    , _deps(deps)
    , _kind(kind)
    , _id(id)
    , _context(std::move(context))
{}

QString AuditLogLoader::path() const
{
    return _kind == Kind::Team ? teamAuditPath(_id, _filters) : grantAuditPath(_id, _filters);
}

void AuditLogLoader::setQuery(const QString& query)
{
    _filters.query = query;
    refresh();
}

void AuditLogLoader::setEventType(const QString& value)
{
    _filters.eventType = value;
    refresh();
}

void AuditLogLoader::setStatus(const QString& value)
{
    _filters.status = value;
    refresh();
}

void AuditLogLoader::refresh()
{
    // load() catches and reports its own failures; the guard only keeps the task running to its end.
    runDetached(_deps.reporter, QStringLiteral("teams"), QStringLiteral("teams.loadAuditLogs"), load());
}

QCoro::Task<> AuditLogLoader::load()
{
    // The loader can be destroyed while the request runs, and the coroutine still resumes
    // afterwards. This pointer then reads null.
    const QPointer<AuditLogLoader> self(this);
    // If the counter stands at 4, this load becomes 5; another one started during the wait makes
    // it 6, and load 5 then finds itself overtaken.
    const quint64 generation = ++_generation;
    _loading = true;
    emit changed();
    ApiService& api = _deps.api;
    // Built before the wait, so a filter changed later affects only the load which that change
    // starts.
    const QString path = this->path();
    Json answer;
    const Caught caught = co_await catchAndReport(
        _deps.reporter, QStringLiteral("teams"), QStringLiteral("teams.loadAuditLogs"), this,
        [&]() -> QCoro::Task<> { answer = co_await api.getList(path); }, _context);
    // The pointer is tested first because _generation is a member. An overtaken load also leaves
    // _loading set, since the newer one is still running and will clear it.
    if (!self || generation != _generation)
        co_return;
    _loading = false;
    if (caught) {
        emit changed();
        emit failed(failureText(caught.failure));
        co_return;
    }
    QList<Json> rows;
    for (const Json& element : answer) {
        if (element.is_object())
            rows.append(element);
    }
    // The rows were collected aside and replace the old ones in one step, so listeners see the
    // earlier list until changed() announces the full new one.
    _rows = std::move(rows);
    emit changed();
}

} // namespace korvane
