#pragma once

#include "models/TabKind.h"
#include "utils/Json.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace korvane {

// One saved workspace tab of this device (a local shell, an SFTP browser or a browser tab), kept in the
// preferences so that the tab opens again at the next start. Immutable.
//
// JSON (written in this order): "id", "kind", "workspace_id", "title", "host_id" (when present), "label",
// "username", "hostname" (each when non-empty), "port" (when present), "url" (when non-empty), "created_at".
// Read leniently (fromJson): "workspaceID", "hostID" and "createdAt" are accepted too, integers may come as
// fractional numbers (truncated) or decimal texts, and a number under "created_at" counts seconds since
// 2001-01-01T00:00:00Z. A text key ("id", "kind", "title", "label", "username", "hostname", "url") holding
// another type, or a "created_at" number out of range, throws JsonTypeError. A "kind" text this build does not
// know reads as no kind and is written back unchanged, so that a newer build's entry survives this one.
struct PersistedWorkspaceSession {
    QString id;                  // "workspace-" + epoch microseconds + "-" + tab counter
    std::optional<TabKind> kind; // a local shell, an SFTP browser or a browser tab (never SSH); none: unknown
    QString unknownKind;         // the stored text when `kind` is none
    qint64 workspaceId = 0;
    QString title;
    std::optional<qint64> hostId;
    std::optional<QString> label;
    std::optional<QString> username;
    std::optional<QString> hostname;
    std::optional<qint64> port;
    std::optional<QString> url;
    QString createdAt; // extended ISO 8601 text; "Z" only for UTC instants

    static PersistedWorkspaceSession fromJson(const Json& object);
    Json toJson() const;

    friend bool operator==(const PersistedWorkspaceSession&, const PersistedWorkspaceSession&) = default;
};

namespace workspace_sessions {

// YYYY-MM-DDTHH:MM:SS.mmm, three more digits when the microseconds are not zero, "Z" for a UTC time; a local
// time carries no zone designator.
QString dateTimeText(const QDateTime& time, int microsOfMilli = 0);

// The current local time in that form, to the microsecond.
QString nowLocalText();

// A new saved-entry id: "workspace-" + current epoch microseconds + "-" + counter.
QString newEntryId(int counter);

} // namespace workspace_sessions

} // namespace korvane
