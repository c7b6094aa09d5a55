/*
 * Renders the facts about a tab's host and session in two forms: a JSON object and the plain text
 * of a prompt. Both take the connection type from connectionTypeText, so they name a tab alike.
 * They differ on gaps: the JSON writes null for a missing optional, while the prompt says
 * "unknown" for an empty label, hostname, username or OS.
 */
#include "models/TerminalAiState.h"

#include <QStringList>

namespace korvane {

namespace {

// The tab's kind as the assistant names it: a local shell is "shell" here, the saved tabs' "localTerminal" there.
QString connectionTypeText(TabKind kind)
{
    return kind == TabKind::shell ? QStringLiteral("shell") : tabKindToJson(kind);
}

Json textOrNull(const std::optional<QString>& text)
{
    // Only a missing value becomes null; an empty text stays an empty JSON string. toStdString
    // gives UTF-8, the encoding JSON text needs.
    return text ? Json(text->toStdString()) : Json(nullptr);
}

Json intOrNull(const std::optional<qint64>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

QString orUnknown(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

} // namespace

Json TerminalAiContext::toJson() const
{
    Json json = Json::object();
    json["host_id"] = intOrNull(hostId);
    json["host_label"] = hostLabel.toStdString();
    json["hostname"] = hostname.toStdString();
    json["port"] = port;
    json["username"] = username.toStdString();
    json["connection_type"] = connectionTypeText(connectionType).toStdString();
    json["terminal_type"] = terminalType.toStdString();
    json["remote_os"] = textOrNull(remoteOs);
    json["remote_os_version"] = textOrNull(remoteOsVersion);
    json["is_team_host"] = isTeamHost;
    json["team_name"] = textOrNull(teamName);
    json["tab_id"] = tabId.toStdString();
    json["terminal_session_id"] = textOrNull(sessionId);
    json["workspace_id"] = intOrNull(workspaceId);
    return json;
}

QString TerminalAiContext::toSystemPrompt() const
{
    QStringList os;
    // Trims each part and skips blank ones, so " Ubuntu " and "22.04" join to "Ubuntu 22.04", a
    // lone version stands without a leading space, and two blank parts leave an empty list that
    // prints as "unknown".
    for (const std::optional<QString>& part : {remoteOs, remoteOsVersion})
        if (part && !part->trimmed().isEmpty())
            os.append(part->trimmed());
    // The empty entry becomes the blank line between the instructions and the facts once the lines
    // are joined.
    QStringList lines{
        QStringLiteral("You are helping inside an Korvane terminal tab."),
        QStringLiteral("Answer for the actual terminal environment below."),
        QStringLiteral("Prefer commands and paths that match the remote OS and shell conventions."),
        QStringLiteral("Do not suggest commands for another OS unless the user asks."),
        QString(),
        QStringLiteral("Terminal context:"),
        QStringLiteral("- Host label: ") + orUnknown(hostLabel),
        QStringLiteral("- Hostname: ") + orUnknown(hostname),
        QStringLiteral("- Port: ") + QString::number(port),
        QStringLiteral("- Username: ") + orUnknown(username),
        QStringLiteral("- Connection type: ") + connectionTypeText(connectionType),
        QStringLiteral("- Terminal type: ") + terminalType,
        QStringLiteral("- Remote OS: ") + orUnknown(os.join(QLatin1Char(' '))),
    };
    // "yes" stands in only for a missing team name; a name that is present but empty is printed as
    // it is.
    if (isTeamHost)
        lines.append(QStringLiteral("- Team host: ") + teamName.value_or(QStringLiteral("yes")));
    return lines.join(QLatin1Char('\n'));
}

} // namespace korvane
