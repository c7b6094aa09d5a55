#pragma once

#include "models/ConnectionDetails.h"
#include "models/Host.h"
#include "models/Section.h"
#include "models/TabKind.h"
#include "models/TerminalAiState.h"
#include "utils/Json.h"

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace korvane {

// One open tab: an SSH terminal, an SFTP browser, a local shell or a browser tab (`type`). Immutable; `id`,
// `host`, `type`, `group` and `workspaceId` never change once made, only the tab list makes changed copies
// (title, session id, connection details, address, assistant state).
//
// Shell and browser tabs carry the synthetic local host (localHost()). The connection details keep their
// secrets in guarded memory, shared by every copy of the tab and opened only while a connection is made; they
// are never logged, stored or sent.
struct TerminalTab {
    QString id; // "tab-", "sftp-", "local-" or "browser-" + epoch milliseconds + "-" + counter
    Host host;
    QString title;
    TabKind type = TabKind::ssh;
    Section group = Section::workspaces; // or hosts, for an SSH tab mirroring a backend session without workspace
    std::optional<qint64> workspaceId;
    std::optional<QString> sessionId;             // SSH tabs only, once the account service answered
    std::optional<ConnectionDetails> credentials; // address in the clear, secrets guarded
    // Why the credentials of an SFTP or SSH tab could not be fetched (the backend session, the host record or the
    // vault failed: a team host whose access was withdrawn is no longer found); they will not arrive.
    std::optional<QString> credentialsError;
    std::optional<QString> browserUrl;
    TerminalAiState aiState;

    // The host of shell and browser tabs: id -1, "Local Terminal", "localhost", port 0, user "local".
    static Host localHost();

    friend bool operator==(const TerminalTab&, const TerminalTab&) = default;
};

inline Host TerminalTab::localHost()
{
    Host h;
    h.id = -1;
    h.label = QStringLiteral("Local Terminal");
    h.hostname = QStringLiteral("localhost");
    h.port = 0;
    h.username = QStringLiteral("local");
    h.connections = h.derivedConnections();
    return h;
}

// The open tabs of both sections and which one is shown. Replaced whole on every change, only by the tab list
// (TabsNotifier).
//
// Active ids are a tab id or a pseudo id: "content-<section>" (the section's panel), "grid-hosts",
// "grid-workspace-<id>", "grid-<section>".
struct TabsState {
    std::vector<TerminalTab> tabs; // in opening order
    QString activeTabId = QStringLiteral("content-hosts");
    // The active id last recorded per section when one of its tabs was opened or closed.
    QMap<Section, QString> activeTabPerView{{Section::hosts, QStringLiteral("content-hosts")}};
    int tabCounter = 0;

    friend bool operator==(const TabsState&, const TabsState&) = default;
};

} // namespace korvane
