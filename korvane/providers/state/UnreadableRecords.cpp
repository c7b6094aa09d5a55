#include "providers/state/UnreadableRecords.h"

#include "services/SentryReporter.h"

namespace korvane {

std::optional<QString> rowIdText(const Json& row)
{
    if (!row.is_object())
        return std::nullopt;
    const auto id = row.find("id");
    if (id == row.end())
        return std::nullopt;
    if (id->is_number_unsigned()) // before the signed test, which takes unsigned values too
        return QString::number(id->get<quint64>());
    if (id->is_number_integer())
        return QString::number(id->get<qint64>());
    if (id->is_string())
        return QString::fromStdString(id->get<std::string>());
    return std::nullopt;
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
