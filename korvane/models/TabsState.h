#pragma once

#include "utils/Json.h"

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace korvane {

// One open tab: an SSH terminal ("ssh"), an SFTP browser ("sftp"), a local shell ("shell") or a browser tab
// ("browser"). Immutable; `id`, the host, `type`, `group` and `workspaceId` never change once made.
//
// The tab names its host by id and label (the synthetic local host of shell and browser tabs is id -1,
// "Local Terminal"). The connection details hold secrets in memory only: never logged, stored or sent.
struct TerminalTab {
    QString id; // "tab-", "sftp-", "local-" or "browser-" + epoch milliseconds + "-" + counter
    qint64 hostId = -1;
    QString hostLabel;
    QString title;
    QString type;  // "ssh", "sftp", "shell", "browser"
    QString group; // "workspaces", or "hosts" for an SSH tab mirroring a backend session without workspace
    std::optional<qint64> workspaceId;
    std::optional<QString> sessionId;
    std::optional<Json> credentials; // "host", "port", "username", "password", "privateKey", "passphrase"
    std::optional<QString> browserUrl;

    friend bool operator==(const TerminalTab&, const TerminalTab&) = default;
};

// The open tabs of both sections and which one is shown. Replaced whole on every change, only by TabsNotifier.
//
// Active ids are a tab id or a pseudo id: "content-<section>" (the section's panel), "grid-hosts",
// "grid-workspace-<id>", "grid-<section>".
struct TabsState {
    std::vector<TerminalTab> tabs; // in opening order
    QString activeTabId = QStringLiteral("content-hosts");
    // The active id last recorded per section when one of its tabs was opened or closed.
    QMap<QString, QString> activeTabPerView{{QStringLiteral("hosts"), QStringLiteral("content-hosts")}};
    int tabCounter = 0;

    friend bool operator==(const TabsState&, const TabsState&) = default;
};

} // namespace korvane
