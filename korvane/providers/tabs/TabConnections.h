#pragma once
// The connections of the tab list's tabs: each tab's SshTerminalSession is made here, never by the view that
// shows it, so a view may be moved between places (tab surface, host grid, workspace grid) or hidden without
// touching its connection.
//
// session(tabId) makes the tab's session on first ask (and starts it: the wait for details, then the first
// attempt) with the program's services: the one host-key check (HostKeyGate), the crash reporter, the event
// log, the runtime audit, the session agent client, the open tabs' transcripts and shell writers, and the
// interface texts of the moment. Afterwards the session follows its tab record in the list (updateTab) and
// ends when the tab leaves it (on a later turn, so nothing that closed the tab is pulled from under its own
// call); the session's `ending` signal tells a view still showing it to let go. Destroying this object ends
// every session at once.
//
// Made by tabConnectionsProvider after every service it hands the sessions, so the registry destroys it (and the
// sessions) first. Reached through tabConnectionsProvider. UI thread only.

#include "config/AppConfig.h"
#include "l10n/AppLocale.h"
#include "models/TabsState.h"
#include "services/terminal/SshTerminalSession.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace korvane {

class AgentService;
class AppLocalizations;
class HostKeyGate;
class LogService;
class SentryReporter;
template <typename State>
class StateHolder;
class TeamRuntimeAuditService;
class TerminalContextRegistry;
class TerminalInputService;

class TabConnections final : public QObject {
    Q_OBJECT
public:
    struct Services {
        SentryReporter& reporter;
        HostKeyGate& hostKeys;
        TerminalContextRegistry& transcripts;
        TerminalInputService* writers = nullptr;
        AgentService* agent = nullptr;
        LogService* log = nullptr;
        TeamRuntimeAuditService* audit = nullptr;
        // The interface locale when a session is made (its status lines).
        std::function<AppLocale()> locale;
        bool tmuxConnection = AppConfig::useTmuxConnection();
    };

    TabConnections(const StateHolder<TabsState>& tabs, Services services, QObject* parent = nullptr);
    ~TabConnections() override;

    // The session of the tab with that id, made on first ask; null when the list holds no such tab.
    SshTerminalSession* session(const QString& tabId);
    // The session when it has been made, else null. Never makes one.
    SshTerminalSession* existing(const QString& tabId) const;

private:
    struct Entry;
    void _followTabList();

    const StateHolder<TabsState>& _tabs;
    Services _services;
    QHash<QString, std::shared_ptr<Entry>> _entries;
    QList<QPointer<SshTerminalSession>> _ending; // of closed tabs, deleted on the next turn
};

} // namespace korvane
