/*
 * Keeps the open tabs and the active view in one TabsState: an edit copies the current state,
 * changes the copy and publishes it whole. Openers publish a tab under a fresh id before any wait;
 * details that arrive later go in through _updateTab, which does nothing once the tab has gone.
 * Signal order matters to the holders that follow the list: workspaceTabOpened comes after the
 * publish, tabClosing before the removal. clear() raises a generation number, which waiting work
 * compares with the one it started in before it touches the list.
 */
#include "providers/tabs/TabsNotifier.h"

#include "providers/hosts/HostsNotifier.h"
#include "providers/tabs/HostCredentials.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace korvane {

Q_LOGGING_CATEGORY(lcTabs, "korvane.tabs")

namespace {

// Builds the pseudo id that stands for a whole workspace grid where a tab id could stand, such as
// "grid-workspace-7" for workspace 7. sectionOfActiveId matches the same prefix, so the two must
// change together.
QString gridOfWorkspace(qint64 workspaceId)
{
    return QStringLiteral("grid-workspace-%1").arg(workspaceId);
}

TerminalTab makeTab(QString id, Host host, QString title, TabKind type, Section group,
                    std::optional<qint64> workspaceId)
{
    TerminalTab t;
    t.id = std::move(id);
    t.host = std::move(host);
    t.title = std::move(title);
    t.type = type;
    t.group = group;
    t.workspaceId = workspaceId;
    return t;
}

// Blank text counts as absent, so a restored browser tab gets either a trimmed address or none,
// never an empty string.
std::optional<QString> nonBlank(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text->trimmed();
}

// The section an active id shows: a tab's group, or the section a pseudo id names. None for an id that
// names neither.
std::optional<Section> sectionOfActiveId(const TabsState& state, const QString& id)
{
    for (const TerminalTab& t : state.tabs)
        if (t.id == id)
            return t.group;
    // Must come before the "grid-" test below, which matches these ids too: "grid-workspace-7"
    // would be cut to "workspace-7" and looked up as a section name. "content-hosts" and
    // "grid-hosts" are both cut to "hosts".
    if (id.startsWith(QLatin1String("grid-workspace-")))
        return Section::workspaces;
    if (id.startsWith(QLatin1String("content-")))
        return sectionFromText(QStringView(id).mid(int(qstrlen("content-"))));
    if (id.startsWith(QLatin1String("grid-")))
        return sectionFromText(QStringView(id).mid(int(qstrlen("grid-"))));
    return std::nullopt;
}

} // namespace

TabsNotifier::TabsNotifier(Dependencies deps, QObject* parent)
    : StateHolder<TabsState>(TabsState{}, parent)
    , _deps(deps)
{}

TabsNotifier::~TabsNotifier() = default;

// ---- helpers

QString TabsNotifier::_newTabId(const char* prefix, int counter) const
{
    // Gives ids such as "tab-1700000000000-4". The counter separates tabs opened within the same
    // millisecond; the time separates tabs opened after clear() has published a fresh state, and
    // with it a fresh counter.
    return QString::fromLatin1(prefix) + QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-') +
        QString::number(counter);
}

bool TabsNotifier::_hostsGridMode() const
{
    // Read from the holder on each call, so a layout change applies from the next opening or
    // closing on.
    return _deps.hostTerminalLayout.value() == QLatin1String("grid");
}

bool TabsNotifier::_updateTab(const QString& tabId, const std::function<void(TerminalTab&)>& change)
{
    const TabsState& current = state();
    const auto it =
        std::find_if(current.tabs.begin(), current.tabs.end(), [&](const TerminalTab& t) { return t.id == tabId; });
    if (it == current.tabs.end())
        return false;
    // The copy keeps the order of the tabs, so the position found in the current list is valid in
    // it. The change is made before the publish, so listeners never see a half-edited tab.
    TabsState next = current;
    change(next.tabs[static_cast<std::size_t>(it - current.tabs.begin())]);
    publish(std::move(next));
    return true;
}

// ---- opening

QString TabsNotifier::openSsh(const Host& host, qint64 workspaceId)
{
    TabsState next = state();
    const int counter = next.tabCounter + 1;
    const QString tabId = _newTabId("tab-", counter);
    // In grid layout the grid becomes the active view rather than the new tab, but the returned id
    // is still the tab's own, which later edits need.
    const QString active = _hostsGridMode() ? gridOfWorkspace(workspaceId) : tabId;
    next.tabs.push_back(makeTab(tabId, host, host.label, TabKind::ssh, Section::workspaces, workspaceId));
    next.tabCounter = counter;
    next.activeTabId = active;
    next.activeTabPerView.insert(Section::workspaces, active);
    publish(std::move(next));
    return tabId;
}

void TabsNotifier::addSessionTab(const Host& host, const QString& title, const QString& sessionId,
                                 const ConnectionDetails& details, std::optional<qint64> workspaceId)
{
    TabsState next = state();
    const int counter = next.tabCounter + 1;
    TerminalTab tab = makeTab(_newTabId("tab-", counter), host, title, TabKind::ssh,
                              workspaceId ? Section::workspaces : Section::hosts, workspaceId);
    // Session id and details are set before the publish, so the first state that shows this tab
    // already carries its id and a search by session id finds it at once.
    tab.sessionId = sessionId;
    tab.credentials = details;
    next.tabs.push_back(std::move(tab));
    next.tabCounter = counter;
    publish(std::move(next));
}

void TabsNotifier::_addWorkspaceTab(TerminalTab tab, const OpenOptions& options, bool gridWhenTerminal)
{
    TabsState next = state();
    const int counter = next.tabCounter + 1;
    next.tabCounter = counter;
    // Without focus both the active id and the section's remembered id stay as they are; the tab
    // is only appended.
    if (options.focus) {
        const QString active =
            gridWhenTerminal && _hostsGridMode() && tab.workspaceId ? gridOfWorkspace(*tab.workspaceId) : tab.id;
        next.activeTabId = active;
        next.activeTabPerView.insert(Section::workspaces, active);
    }
    next.tabs.push_back(tab);
    // Published before the signal, so a slot finds the tab and its counter in state(). The tab was
    // copied into the list, not moved, because the signal still needs it.
    publish(std::move(next));
    emit workspaceTabOpened(tab, options);
}

QCoro::Task<> TabsNotifier::openSftp(Host host, qint64 workspaceId, OpenOptions options)
{
    if (!host.allowsSftp())
        co_return;
    // The same number that _addWorkspaceTab computes and stores, since nothing is published
    // between the two.
    const int counter = state().tabCounter + 1;
    const QString tabId = _newTabId("sftp-", counter);
    const QString title = options.title ? *options.title : host.label + QStringLiteral(" (SFTP)");
    _addWorkspaceTab(makeTab(tabId, host, title, TabKind::sftp, Section::workspaces, workspaceId), options, false);

    // The holder can be destroyed or cleared during either wait. The pointer is tested first,
    // because reading _generation needs a living holder; a changed generation means the list was
    // emptied meanwhile.
    QPointer<TabsNotifier> self(this);
    const int generation = _generation;
    co_await runUserOperation(
        {_deps.reporter, QStringLiteral("sftp"), QStringLiteral("tabs.openSftp.credentials"), this,
         HostCredentials::reportContext(host, workspaceId, tabId)},
        [&]() -> QCoro::Task<> {
            // The details come from a freshly fetched record, not from the host passed in, which
            // only supplies the id, the title and the tab's host.
            const Json hostJson = co_await fetchHostRecord(_deps.api, host.id);
            if (!self || generation != _generation)
                co_return;
            const ConnectionDetails details = co_await _deps.credentials.forHost(Host::fromJson(hostJson));
            if (!self || generation != _generation)
                co_return;
            setCredentials(tabId, details);
        },
        [&](const UserFailure& failed) {
            qCDebug(lcTabs).noquote() << "[Tabs] openSftp failed: " + failed.text;
            if (generation == _generation)
                setCredentialsError(tabId, failed.text);
        });
}

void TabsNotifier::openLocalTerminal(qint64 workspaceId, OpenOptions options)
{
    const int counter = state().tabCounter + 1;
    const QString tabId = _newTabId("local-", counter);
    _addWorkspaceTab(makeTab(tabId, TerminalTab::localHost(), options.title.value_or(QStringLiteral("Local Terminal")),
                             TabKind::shell, Section::workspaces, workspaceId),
                     options, true);
}

void TabsNotifier::openBrowser(qint64 workspaceId, OpenOptions options)
{
    const int counter = state().tabCounter + 1;
    const QString tabId = _newTabId("browser-", counter);
    TerminalTab tab = makeTab(tabId, TerminalTab::localHost(), options.title.value_or(QStringLiteral("New tab")),
                              TabKind::browser, Section::workspaces, workspaceId);
    tab.browserUrl = nonBlank(options.initialUrl);
    _addWorkspaceTab(std::move(tab), options, false);
}

// ---- active tab and closing

void TabsNotifier::setActiveTab(const QString& id)
{
    TabsState next = state();
    next.activeTabId = id;
    // The section remembers what was last shown in it, so coming back to it shows the same view again (a
    // layout switch to the grid, a tab picked in a strip), not the tab that happened to open last.
    if (const std::optional<Section> section = sectionOfActiveId(next, id))
        next.activeTabPerView.insert(*section, id);
    publish(std::move(next));
}

// Example in grid layout, with workspace 5 and the remaining tabs A (SFTP, 5), B (SSH, 6), C
// (SFTP, 5): B is filtered out, no terminal is left, so C, the last one, is chosen. Were A a
// shell, the answer would be "grid-workspace-5". Without a workspace id no tab is filtered out.
QString TabsNotifier::activeTabAfterClose(Section section, const std::vector<TerminalTab>& candidates,
                                          std::optional<qint64> workspaceId, bool gridLayout)
{
    std::vector<const TerminalTab*> kept;
    for (const TerminalTab& t : candidates)
        if (!workspaceId || t.workspaceId == workspaceId)
            kept.push_back(&t);
    const bool terminalLeft =
        std::any_of(kept.begin(), kept.end(), [](const TerminalTab* t) { return showsTerminal(t->type); });
    if (gridLayout && terminalLeft && section == Section::hosts)
        return QStringLiteral("grid-hosts");
    if (gridLayout && terminalLeft && section == Section::workspaces && workspaceId)
        return gridOfWorkspace(*workspaceId);
    if (kept.empty())
        return QStringLiteral("content-") + sectionToText(section);
    return kept.back()->id;
}

void TabsNotifier::forgetTab(const QString& tabId)
{
    const TabsState& current = state();
    const auto it =
        std::find_if(current.tabs.begin(), current.tabs.end(), [&](const TerminalTab& t) { return t.id == tabId; });
    std::optional<TerminalTab> tab;
    if (it != current.tabs.end())
        tab = *it;
    // The reduced list is built first, so the search for the next active tab below cannot pick the
    // one being closed.
    TabsState next = current;
    next.tabs.clear();
    for (const TerminalTab& t : current.tabs)
        if (t.id != tabId)
            next.tabs.push_back(t);
    const Section section = tab ? tab->group : Section::hosts;
    std::vector<TerminalTab> sectionTabs;
    for (const TerminalTab& t : next.tabs)
        if (t.group == section)
            sectionTabs.push_back(t);
    // While a grid is shown the active id is the grid's pseudo id, which equals no tab id, so
    // closing a card leaves the grid active.
    if (current.activeTabId == tabId)
        next.activeTabId =
            activeTabAfterClose(section, sectionTabs, tab ? tab->workspaceId : std::nullopt, _hostsGridMode());
    next.activeTabPerView.insert(section, next.activeTabId);
    publish(std::move(next));
}

void TabsNotifier::removeTab(const QString& tabId)
{
    // Must precede forgetTab: the signal carries only the id, and slots have to look up the tab's
    // session and other data in the list.
    emit tabClosing(tabId);
    forgetTab(tabId);
}

void TabsNotifier::closeTabsForHost(qint64 hostId)
{
    // A copy, because each removeTab publishes a new list during the loop; it also keeps t.id,
    // passed by reference, valid until the call returns.
    const std::vector<TerminalTab> tabs = state().tabs;
    for (const TerminalTab& t : tabs)
        if (t.host.id == hostId)
            removeTab(t.id);
}

// ---- edits

void TabsNotifier::renameTab(const QString& tabId, const QString& title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    // The list and the signal get the same trimmed text, so "  db  " becomes "db" in both.
    _updateTab(tabId, [&](TerminalTab& t) { t.title = trimmed; });
    emit tabRenamed(tabId, trimmed);
}

void TabsNotifier::updateBrowserTabUrl(const QString& tabId, const QString& url)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty())
        return;
    _updateTab(tabId, [&](TerminalTab& t) { t.browserUrl = trimmed; });
    emit browserUrlChanged(tabId, trimmed);
}

// False tells a caller that waited for the session id that its tab was closed in the meantime;
// nothing is published then.
bool TabsNotifier::setSessionId(const QString& tabId, const QString& sessionId)
{
    return _updateTab(tabId, [&](TerminalTab& t) { t.sessionId = sessionId; });
}

bool TabsNotifier::setCredentials(const QString& tabId, const ConnectionDetails& details)
{
    return _updateTab(tabId, [&](TerminalTab& t) { t.credentials = details; });
}

bool TabsNotifier::setCredentialsError(const QString& tabId, const QString& why)
{
    return _updateTab(tabId, [&](TerminalTab& t) { t.credentialsError = why; });
}

bool TabsNotifier::changeAiState(const QString& tabId,
                                 const std::function<void(const TerminalTab&, TerminalAiState&)>& change)
{
    // Both arguments refer to the same copied tab, so the read-only one already shows edits made
    // to the assistant state.
    return _updateTab(tabId, [&](TerminalTab& t) { change(t, t.aiState); });
}

void TabsNotifier::clear()
{
    // Raised before anything is announced, so slots and resumed work already see the new
    // generation. During cleared() the old tabs are still in state(); tabClosing is not sent for
    // them.
    ++_generation;
    emit cleared();
    publish(TabsState{});
}

} // namespace korvane
