/*
 * Creates terminal sessions for listed tabs on request and retires them as the list changes.
 * session() stores an entry under the tab id; _followTabList() runs on the list's change signal,
 * passes altered records on and moves the sessions of vanished tabs to _ending. From there a
 * session is deleted on a later event-loop turn, or sooner by the destructor. On either path a
 * session goes before the texts it reads.
 */
#include "providers/tabs/TabConnections.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/state/StateHolder.h"
#include "services/ssh/HostKeyGate.h"
#include "services/terminal/SshTerminalSession.h"

namespace korvane {

struct TabConnections::Entry {
    // The texts outlive the session that reads them.
    std::unique_ptr<const AppLocalizations> texts;
    // The record as last handed to the session; _followTabList() compares the list against it.
    TerminalTab tab;
    std::unique_ptr<SshTerminalSession> session;
};

TabConnections::TabConnections(const StateHolder<TabsState>& tabs, Services services, QObject* parent)
    : QObject(parent)
    , _tabs(tabs)
    , _services(std::move(services))
{
    connect(&_tabs, &StateHolderBase::changed, this, &TabConnections::_followTabList);
}

// _ending holds QPointers, which turn null once their session is deleted, so a session already
// gone is not deleted twice.
TabConnections::~TabConnections()
{
    // Each session before its texts, and the ones still ending before the services they use.
    for (const QPointer<SshTerminalSession>& session : std::as_const(_ending))
        delete session.data();
    for (const std::shared_ptr<Entry>& entry : std::as_const(_entries))
        entry->session.reset();
}

SshTerminalSession* TabConnections::existing(const QString& tabId) const
{
    const std::shared_ptr<Entry> entry = _entries.value(tabId);
    return entry ? entry->session.get() : nullptr;
}

SshTerminalSession* TabConnections::session(const QString& tabId)
{
    if (SshTerminalSession* made = existing(tabId))
        return made;
    const TerminalTab* tab = nullptr;
    for (const TerminalTab& t : _tabs.state().tabs)
        if (t.id == tabId)
            tab = &t;
    if (!tab)
        return nullptr;
    auto entry = std::make_shared<Entry>();
    entry->texts =
        lookupAppLocalizations(_services.locale ? _services.locale() : AppLocale{QStringLiteral("en"), {}, {}});
    entry->tab = *tab;
    HostKeyGate* gate = &_services.hostKeys;
    SshTerminalSession::Services services{
        _services.reporter,
        *entry->texts,
        _services.transcripts,
        [gate](QString host, int port, SshHostKey key) { return gate->check(std::move(host), port, std::move(key)); },
        _services.log,
        _services.audit};
    services.agent = _services.agent;
    services.writers = _services.writers;
    services.tmuxConnection = _services.tmuxConnection;
    entry->session = std::make_unique<SshTerminalSession>(entry->tab, entry->tab.host, std::move(services));
    SshTerminalSession* session = entry->session.get();
    // Stored before start(), so that a call back into session() or existing() during the start
    // finds this session and makes no second one.
    _entries.insert(tabId, entry);
    session->start();
    return session;
}

void TabConnections::_followTabList()
{
    _ending.removeAll(nullptr);
    const std::vector<TerminalTab>& tabs = _tabs.state().tabs;
    for (auto it = _entries.begin(); it != _entries.end();) {
        const auto found =
            std::find_if(tabs.begin(), tabs.end(), [&it](const TerminalTab& t) { return t.id == it.key(); });
        if (found == tabs.end()) {
            // The tab closed: its session ends on the next turn, after whatever closed it has returned, and
            // its texts go with it.
            const std::shared_ptr<Entry> gone = it.value();
            SshTerminalSession* session = gone->session.release();
            // The empty slot exists for its capture: it holds the entry, and with it the texts,
            // until the session's QObject base is torn down, after the session's own destructor
            // has run.
            QObject::connect(session, &QObject::destroyed, [gone] {});
            _ending.append(session);
            session->deleteLater();
            it = _entries.erase(it);
            continue;
        }
        Entry& entry = *it.value();
        // A change to another tab leads here too, so an unchanged record is not sent to its
        // session again.
        if (!(*found == entry.tab)) {
            entry.tab = *found;
            entry.session->updateTab(*found);
        }
        ++it;
    }
}

} // namespace korvane
