/*
 * Converts saved tab entries between JSON and their struct, and makes the id and time texts that
 * such entries carry. Reading accepts two spellings of some keys and several value shapes, while
 * writing uses one spelling, so an entry read and saved again comes out normalized. Numeric
 * creation times and the current time both pass through dateTimeText, which keeps their form the
 * same.
 */
#include "models/PersistedWorkspaceSession.h"

#include "models/JsonFields.h"

#include <QTimeZone>

#include <chrono>
#include <cmath>

namespace korvane {

namespace {

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z, the origin of numeric creation times.
constexpr double kReferenceEpochOffset = 978307200.0;

// The alternative key is tried whenever the first yields no integer, not just when the first is
// absent.
std::optional<qint64> firstInt(const Json& object, const char* key, const char* alternative)
{
    if (auto v = json_fields::lenientInt(json_fields::find(object, key)))
        return v;
    return json_fields::lenientInt(json_fields::find(object, alternative));
}

// A non-empty text is taken as it stands, without parsing. An empty text or a value of another
// type falls through to the current time, so reading such an entry twice gives two different
// times. The second spelling is tried only when the first is absent or null, not when it is empty.
QString createdAtFrom(const Json& object)
{
    const Json* value = json_fields::find(object, "created_at");
    if (!value || value->is_null())
        value = json_fields::find(object, "createdAt");
    if (value && value->is_string()) {
        const QString text = QString::fromStdString(value->get<std::string>());
        if (!text.isEmpty())
            return text;
    } else if (value && value->is_number()) {
        const double seconds = value->get<double>();
        // For example, 0.5 becomes 978307200500 ms, which is written as 2001-01-01T00:00:00.500Z.
        const double millis = std::round((seconds + kReferenceEpochOffset) * 1000.0);
        // QDateTime holds years -292275056..292278994; keep well inside what a text can show.
        constexpr double limit = 8.0e15;
        // This test must come before the cast, because converting a double outside the range of
        // qint64 is undefined. NaN compares false with both limits, hence the separate finite
        // test.
        if (!std::isfinite(millis) || millis > limit || millis < -limit)
            throw JsonTypeError(QStringLiteral("created_at is out of range"));
        return workspace_sessions::dateTimeText(
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millis), QTimeZone::utc()));
    }
    return workspace_sessions::nowLocalText();
}

void putText(Json& out, const char* key, const std::optional<QString>& value)
{
    // An empty text is left out, so it reads back as none and the two values no longer compare
    // equal.
    if (value && !value->isEmpty())
        out[key] = value->toStdString();
}

} // namespace

namespace workspace_sessions {

QString dateTimeText(const QDateTime& time, int microsOfMilli)
{
    QString text = time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Padding keeps the digits in their decimal places: 7 after ".123" gives ".123007", not
    // ".1237".
    if (microsOfMilli > 0)
        text += QStringLiteral("%1").arg(microsOfMilli, 3, 10, QLatin1Char('0'));
    // UTC can be expressed as a time spec or as a time zone, so both forms are tested.
    if (time.timeSpec() == Qt::UTC || (time.timeSpec() == Qt::TimeZone && time.timeZone() == QTimeZone::utc()))
        text += QLatin1Char('Z');
    return text;
}

QString nowLocalText()
{
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // One clock reading supplies both parts, so they belong to the same instant: 1700000000123456
    // splits into 1700000000123 ms and 456 microseconds.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::LocalTime);
    return dateTimeText(local, static_cast<int>(micros % 1000));
}

QString newEntryId(int counter)
{
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The counter keeps ids apart when two are made within the same microsecond, provided the
    // caller changes it between calls.
    return QStringLiteral("workspace-%1-%2").arg(micros).arg(counter);
}

} // namespace workspace_sessions

PersistedWorkspaceSession PersistedWorkspaceSession::fromJson(const Json& object)
{
    PersistedWorkspaceSession s;
    s.id = json_fields::optionalText(object, "id").value_or(QString());
    const QString kind = json_fields::optionalText(object, "kind").value_or(QString());
    s.kind = tabKindFromJson(kind);
    // An absent kind also lands here, as an empty text, and toJson then writes "kind" as "".
    if (!s.kind)
        s.unknownKind = kind;
    s.title = json_fields::optionalText(object, "title").value_or(QString());
    s.label = json_fields::optionalText(object, "label");
    s.username = json_fields::optionalText(object, "username");
    s.hostname = json_fields::optionalText(object, "hostname");
    s.url = json_fields::optionalText(object, "url");
    s.workspaceId = firstInt(object, "workspace_id", "workspaceID").value_or(0);
    s.hostId = firstInt(object, "host_id", "hostID");
    s.port = json_fields::lenientInt(json_fields::find(object, "port"));
    s.createdAt = createdAtFrom(object);
    return s;
}

Json PersistedWorkspaceSession::toJson() const
{
    Json out = Json::object();
    out["id"] = id.toStdString();
    out["kind"] = (kind ? tabKindToJson(*kind) : unknownKind).toStdString();
    out["workspace_id"] = workspaceId;
    out["title"] = title.toStdString();
    if (hostId)
        out["host_id"] = *hostId;
    putText(out, "label", label);
    putText(out, "username", username);
    putText(out, "hostname", hostname);
    if (port)
        out["port"] = *port;
    putText(out, "url", url);
    out["created_at"] = createdAt.toStdString();
    return out;
}

} // namespace korvane
