#pragma once

#include "models/Grant.h"
#include "models/Team.h"
#include "services/SentryReporter.h"
#include "utils/Json.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;

// The audit events the account service keeps about a team's shared hosts, as the two audit log viewers read
// them: the team's log (every shared host of one team) and a grant's log (one member's access to one host).
// An event (`AuditLogEntry`) is a JSON object read by key with fallbacks; every value is shown as its text,
// nothing is reformatted. Texts from the service are plain text wherever they are shown.

// The search text and the two filters of an open viewer. "all" means no filter.
struct AuditFilters {
    QString query;
    QString eventType = QStringLiteral("all");
    QString status = QStringLiteral("all");
};

// The filter values, in the order the drop-downs offer them, and the label of a value (a status value other
// than "all" is its own label, as is any value the list does not know).
const QStringList& auditEventTypeFilters();
const QStringList& auditStatusFilters();
QString auditFilterLabel(const QString& value);

// The query of a load: limit=500, then q (the trimmed search text, when not empty), event_type and status (when
// not "all"), each value percent-encoded with a blank written as "+".
QString auditQuery(const AuditFilters& filters);
// "/teams/<team id>/audit-logs?<query>" and "/teams/host-access/<grant id>/audit-logs?<query>", the ids
// percent-encoded.
QString teamAuditPath(qint64 teamId, const AuditFilters& filters);
QString grantAuditPath(qint64 grantId, const AuditFilters& filters);

// The subtitles of the viewers: the team's name ("Team" when missing) + " · all shared hosts"; the grant's
// host label ("Host" when missing) + " · " + its remote user name (empty when missing).
QString teamAuditSubtitle(const Team& team);
QString grantAuditSubtitle(const Grant& grant);

// How an event's card reads.
enum class AuditTone { Neutral, Success, Error, Blocked };
struct AuditCard {
    QString status;  // "info" when missing
    AuditTone tone;  // by status: success, error, blocked, anything else neutral
    QString title;   // event_type, "event" when missing
    QString message; // may be empty
    QString command; // metadata.command; empty when metadata is not an object
    QString footer;  // created_at, actor_email | actor_name | "system", host_label; blank parts left out, " · "
};
AuditCard auditCardOf(const Json& entry);

// The CSV of the rows: a header line (created_at, status, event_type, actor, member, host, message, command),
// then a line per row. Every cell is quoted with its double quotes doubled; a cell whose text starts with "=",
// "+", "-", "@", a tab or a carriage return gets "'" in front inside its quotes, so that a spreadsheet opening
// the file never takes a member's command for a formula. Lines end with a line feed, the last one without.
QString auditLogsCsv(const QList<Json>& rows);

// One open viewer's state and its loads. Loads are never cancelled: each change starts one request. A load
// that a newer one has overtaken changes nothing when it ends (its failure is still reported); the newest one
// replaces the rows (the JSON objects of the answer, in order; other elements are dropped) and clears
// loading. A failure keeps the earlier rows, is reported ("teams" / "teams.loadAuditLogs" with the context
// given) and emitted as its text. UI thread only.
class AuditLogLoader : public QObject {
    Q_OBJECT
public:
    enum class Kind { Team, Grant };
    struct Dependencies {
        ApiService& api;
        SentryReporter& reporter;
    };

    // `context` is the failure context: selected_team_id, then team_id or access_id.
    AuditLogLoader(Dependencies deps, Kind kind, qint64 id, SentryContext context, QObject* parent = nullptr);

    const QList<Json>& rows() const { return _rows; }
    bool loading() const { return _loading; }
    const AuditFilters& filters() const { return _filters; }
    QString path() const;

    // Each sets its part of the filters and starts a load.
    void setQuery(const QString& query);
    void setEventType(const QString& value);
    void setStatus(const QString& value);
    // Starts a load with the current filters and returns at once.
    void refresh();
    // Starts a load with the current filters; the returned task ends when it has been applied.
    QCoro::Task<> load();

signals:
    void changed();
    void failed(const QString& text);

private:
    Dependencies _deps;
    Kind _kind;
    qint64 _id;
    SentryContext _context;
    AuditFilters _filters;
    QList<Json> _rows;
    bool _loading = true;
    quint64 _generation = 0;
};

} // namespace korvane
