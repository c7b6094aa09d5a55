#pragma once

#include "models/Host.h"
#include "models/TabKind.h"
#include "utils/Json.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace korvane {

// How the assistant may hand commands to a tab's terminal. Every new tab starts with askForApproval.
enum class AiAccessMode {
    askForApproval,
    approveForMe,
    fullAccess,
};

// One chat message of a tab's conversation: a local id (microseconds since the epoch, "-", role) or the id
// the account service gave it, the role ("user" or "assistant") and the text.
struct AiAgentMessage {
    QString id;
    QString role;
    QString content;

    friend bool operator==(const AiAgentMessage&, const AiAgentMessage&) = default;
};

// The facts about a tab's host and session that the assistant's prompts carry. Built once, when the tab's
// assistant panel first opens; a later change of the host record does not reach it.
struct TerminalAiContext {
    std::optional<qint64> hostId; // none when the host's id is below 1 (local shells, unsaved hosts)
    QString hostLabel;
    QString hostname;
    qint64 port = 22;                      // of the host's SSH connection settings
    QString username;                      // of the host's SSH connection settings
    TabKind connectionType = TabKind::ssh; // the tab's kind
    QString terminalType = QStringLiteral("ssh");
    std::optional<QString> remoteOs;
    std::optional<QString> remoteOsVersion;
    bool isTeamHost = false;
    std::optional<QString> teamName;
    QString tabId;
    std::optional<QString> sessionId;
    std::optional<qint64> workspaceId;

    static TerminalAiContext fromHost(const Host& host, const QString& tabId, TabKind tabType,
                                      const std::optional<QString>& sessionId, std::optional<qint64> workspaceId);

    // The fourteen keys in this order, a missing value as JSON null: "host_id", "host_label", "hostname", "port",
    // "username", "connection_type" ("ssh", "sftp", "shell" or "browser"), "terminal_type", "remote_os",
    // "remote_os_version", "is_team_host", "team_name", "tab_id", "terminal_session_id", "workspace_id".
    Json toJson() const;
    // True when the remote OS text + " " + its version text (a missing part counts as empty), lower-cased,
    // contains "windows": the host's shell is PowerShell.
    static bool osLooksWindows(const std::optional<QString>& os, const std::optional<QString>& version)
    {
        return (os.value_or(QString()) + QLatin1Char(' ') + version.value_or(QString()))
            .toLower()
            .contains(QLatin1String("windows"));
    }
    bool looksWindows() const { return osLooksWindows(remoteOs, remoteOsVersion); }

    // The fixed context text of a prompt: 13 lines joined by "\n", plus "- Team host: ..." for a team host.
    QString toSystemPrompt() const;

    friend bool operator==(const TerminalAiContext&, const TerminalAiContext&) = default;
};

// The assistant state of one tab. Changed only through the tab list's assistant setters.
struct TerminalAiState {
    bool panelOpen = false;
    std::optional<QString> conversationId;
    AiAccessMode accessMode = AiAccessMode::askForApproval;
    std::optional<QString> selectedModel;
    std::optional<TerminalAiContext> terminalContext; // none until the panel is first opened
    std::vector<AiAgentMessage> messages;

    friend bool operator==(const TerminalAiState&, const TerminalAiState&) = default;
};

inline TerminalAiContext TerminalAiContext::fromHost(const Host& host, const QString& tabId, TabKind tabType,
                                                     const std::optional<QString>& sessionId,
                                                     std::optional<qint64> workspaceId)
{
    TerminalAiContext c;
    if (host.id >= 1)
        c.hostId = host.id;
    c.hostLabel = host.label;
    c.hostname = host.hostname;
    c.port = host.connections.ssh.port;
    c.username = host.connections.ssh.username;
    c.connectionType = tabType;
    c.remoteOs = host.remoteOs;
    c.remoteOsVersion = host.remoteOsVersion;
    c.isTeamHost = host.isTeamHost;
    c.teamName = host.teamName;
    c.tabId = tabId;
    c.sessionId = sessionId;
    c.workspaceId = workspaceId;
    return c;
}

} // namespace korvane
