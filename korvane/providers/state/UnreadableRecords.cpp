/*
 * Identifies the rows a record list left out and reports each once for each reason. What was
 * reported is remembered as long as the object lives, so the full reread after every change does
 * not repeat it.
 */
#include "providers/state/UnreadableRecords.h"

#include "models/JsonFields.h"
#include "services/SentryReporter.h"

namespace korvane {

std::optional<QString> rowIdText(const Json& row)
{
    const Json* id = json_fields::member(row, "id");
    // A fraction, a boolean or null gives no id; the row is then known by its place only.
    if (!id || !(id->is_number_integer() || id->is_string())) // is_number_integer takes unsigned values too
        return std::nullopt;
    return json_fields::idText(*id);
}

UnreadableRecordReports::UnreadableRecordReports(SentryReporter& reporter, QString feature, QString operation,
                                                 QString list)
    : _reporter(reporter)
    , _feature(std::move(feature))
    , _operation(std::move(operation))
    , _list(std::move(list))
{}

void UnreadableRecordReports::report(const QList<UnreadableRecord>& rows)
{
    for (const UnreadableRecord& row : rows) {
        const QString which = row.id ? QStringLiteral("id:") + *row.id : QStringLiteral("row:%1").arg(row.row);
        // Id 7 gives "id:7" and place 3 gives "row:3", each followed by the reason. The prefixes
        // keep an id and an equal place apart, and a new reason for the same row is reported
        // again.
        const QString key = which + QLatin1Char('\n') + row.why;
        if (_reported.contains(key))
            continue;
        _reported.insert(key);
        SentryContext context{{QStringLiteral("list"), _list}};
        if (row.id)
            context.append({QStringLiteral("record_id"), *row.id});
        else
            context.append({QStringLiteral("row"), qint64(row.row)});
        _reporter.captureCaught(UnreadableRecordError(row.why.toStdString()), _feature, _operation, {}, context);
    }
}

} // namespace korvane
