/*
 * Stores saved workspace tabs as one JSON array per account and device. Operations build the
 * storage key, wait in _turn() for a KeyTurn and keep it to the end; those that change something
 * read the list with _read(), alter it in memory and write the whole of it back with _save(). The
 * turn is what keeps changes from being lost: the steps may suspend, and two overlapping runs on
 * one key would overwrite each other. Operations on different keys do not wait for one another.
 */
#include "services/WorkspaceTabStore.h"

#include "models/JsonFields.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

#include <QCoroFuture>
#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace korvane {

Q_LOGGING_CATEGORY(lcWorkspaceSessions, "korvane.workspaceSessions")

namespace {

void sortByCreatedAt(std::vector<PersistedWorkspaceSession>& entries)
{
    // Character by character, as the texts are stored; stable so that equal times keep the stored order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PersistedWorkspaceSession& a, const PersistedWorkspaceSession& b) {
                         return QString::compare(a.createdAt, b.createdAt, Qt::CaseSensitive) < 0;
                     });
}

} // namespace

PreferencesKeyedTexts::PreferencesKeyedTexts(Preferences& preferences)
    : _preferences(preferences)
{}

QCoro::Task<std::optional<QString>> PreferencesKeyedTexts::read(QString key)
{
    // The preferences are called directly, so read, write and remove finish without suspending;
    // co_return is what makes a body that awaits nothing a coroutine.
    co_return _preferences.text(key);
}

QCoro::Task<> PreferencesKeyedTexts::write(QString key, QString text)
{
    _preferences.setText(key, text);
    co_return;
}

QCoro::Task<> PreferencesKeyedTexts::remove(QString key)
{
    _preferences.remove(key);
    co_return;
}

// The operations of one key, one at a time.
struct KeyQueue {
    bool busy = false;
    std::deque<std::shared_ptr<QPromise<void>>> waiting;
};

// Held by the operation whose turn it is; handing it back lets the next waiting operation run.
class WorkspaceTabStore::KeyTurn {
public:
    explicit KeyTurn(std::shared_ptr<KeyQueue> queue)
        : _queue(std::move(queue))
    {}
    ~KeyTurn()
    {
        // With a waiter present busy stays true, so the turn passes straight on and a call
        // arriving before the waiter resumes queues behind it.
        if (_queue->waiting.empty()) {
            _queue->busy = false;
            return;
        }
        const std::shared_ptr<QPromise<void>> next = _queue->waiting.front();
        _queue->waiting.pop_front();
        next->start();
        // Finishing wakes the waiter; its promise has left the queue by then, so the same turn is
        // not given twice.
        next->finish();
    }
    // A copy would hand the same turn back twice.
    KeyTurn(const KeyTurn&) = delete;
    KeyTurn& operator=(const KeyTurn&) = delete;

private:
    std::shared_ptr<KeyQueue> _queue;
};

WorkspaceTabStore::WorkspaceTabStore(KeyedTexts& texts, SentryReporter& reporter)
    : _texts(texts)
    , _reporter(reporter)
{}

WorkspaceTabStore::~WorkspaceTabStore() = default;

QString WorkspaceTabStore::storageKey(const QString& accountId, const QString& deviceId)
{
    // Account "7" and device "pc" give "kqt-workspace-sessions.7.pc". Tabs already saved are found
    // by this exact text, so a changed form would no longer find them.
    return QStringLiteral("kqt-workspace-sessions.") + accountId + QLatin1Char('.') + deviceId;
}

QCoro::Task<std::shared_ptr<WorkspaceTabStore::KeyTurn>> WorkspaceTabStore::_turn(QString key)
{
    std::shared_ptr<KeyQueue>& slot = _queues[key];
    if (!slot)
        slot = std::make_shared<KeyQueue>();
    // A copy, so that nothing after the wait relies on a reference into _queues, which other calls
    // may have changed.
    const std::shared_ptr<KeyQueue> queue = slot;
    if (!queue->busy) {
        // Set with no wait since the test, so two callers on one thread cannot both find the key
        // free.
        queue->busy = true;
        co_return std::make_shared<KeyTurn>(queue);
    }
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> turn = promise->future();
    queue->waiting.push_back(promise);
    promise.reset();
    co_await turn;
    if (turn.isCanceled()) // the store went away while this operation waited
        throw std::runtime_error("Saved tabs are no longer available.");
    co_return std::make_shared<KeyTurn>(queue);
}

// The caller must hold the key's turn. Missing, empty, unreadable or non-array text gives an empty
// list, so callers need no separate path for it.
QCoro::Task<std::vector<PersistedWorkspaceSession>> WorkspaceTabStore::_read(QString key, bool accountIdPresent)
{
    std::vector<PersistedWorkspaceSession> entries;
    const std::optional<QString> stored = co_await _texts.read(key);
    if (!stored || stored->isEmpty())
        co_return entries;
    const QByteArray utf8 = stored->toUtf8();
    const std::optional<Json> document = parseBoundedJson(std::string_view(utf8.constData(), utf8.size()));
    const SentryContext context{{QStringLiteral("account_id_present"), accountIdPresent}};
    if (!document) {
        // Left in place: a later fix of the text, or a newer build, may still read it.
        _reporter.captureCaught(std::runtime_error("Saved workspace tabs are not readable JSON."),
                                QStringLiteral("workspaces"), QStringLiteral("workspaceSessions.load"), {}, context);
        co_return entries;
    }
    if (!document->is_array())
        co_return entries;
    int skipped = 0;
    for (const Json& element : *document) {
        if (!element.is_object())
            continue;
        // Inside the loop so that one unreadable entry is reported and skipped while the others
        // still load.
        try {
            PersistedWorkspaceSession entry = PersistedWorkspaceSession::fromJson(element);
            // Removal, updates and pruning match by id or workspaceId, so an entry without a
            // usable one is left out.
            if (entry.id.isEmpty() || entry.workspaceId <= 0)
                continue;
            entries.push_back(std::move(entry));
        } catch (const std::exception& e) {
            ++skipped;
            _reporter.captureCaught(e, QStringLiteral("workspaces"), QStringLiteral("workspaceSessions.load"), {},
                                    context);
        }
    }
    if (skipped > 0)
        qCWarning(lcWorkspaceSessions) << "[WorkspaceSessions] skipped unreadable saved entries:" << skipped;
    sortByCreatedAt(entries);
    co_return entries;
}

QCoro::Task<> WorkspaceTabStore::_save(QString key, std::vector<PersistedWorkspaceSession> entries)
{
    // An empty list removes the key instead of storing "[]"; _read() gives an empty list for both.
    if (entries.empty()) {
        co_await _texts.remove(key);
        co_return;
    }
    Json array = Json::array();
    for (const PersistedWorkspaceSession& e : entries)
        array.push_back(e.toJson());
    co_await _texts.write(key, QString::fromStdString(array.dump()));
}

QCoro::Task<std::vector<PersistedWorkspaceSession>> WorkspaceTabStore::load(QString accountId, QString deviceId)
{
    const QString key = storageKey(accountId, deviceId);
    // Reading takes a turn too, so it waits for a change in progress and returns its result.
    const auto turn = co_await _turn(key);
    co_return co_await _read(key, !accountId.isEmpty());
}

QCoro::Task<> WorkspaceTabStore::append(PersistedWorkspaceSession entry, QString accountId, QString deviceId)
{
    const QString key = storageKey(accountId, deviceId);
    const auto turn = co_await _turn(key);
    std::vector<PersistedWorkspaceSession> entries = co_await _read(key, !accountId.isEmpty());
    // Appending an id already saved replaces it: with a and b saved, appending a stores b, a, and
    // the next _read() sorts by createdAt. This must precede the move below, as the comparison
    // reads entry.id.
    std::erase_if(entries, [&](const PersistedWorkspaceSession& e) { return e.id == entry.id; });
    entries.push_back(std::move(entry));
    co_await _save(key, std::move(entries));
}

QCoro::Task<> WorkspaceTabStore::remove(QString accountId, QString deviceId, QString entryId)
{
    const QString key = storageKey(accountId, deviceId);
    const auto turn = co_await _turn(key);
    std::vector<PersistedWorkspaceSession> entries = co_await _read(key, !accountId.isEmpty());
    std::erase_if(entries, [&](const PersistedWorkspaceSession& e) { return e.id == entryId; });
    co_await _save(key, std::move(entries));
}

QCoro::Task<> WorkspaceTabStore::prune(QString accountId, QString deviceId, QSet<qint64> workspaceIds)
{
    const QString key = storageKey(accountId, deviceId);
    const auto turn = co_await _turn(key);
    std::vector<PersistedWorkspaceSession> entries = co_await _read(key, !accountId.isEmpty());
    // With the set {3, 5} an entry of workspace 4 goes; an empty set clears the list and thereby
    // the key.
    std::erase_if(entries, [&](const PersistedWorkspaceSession& e) { return !workspaceIds.contains(e.workspaceId); });
    co_await _save(key, std::move(entries));
}

QCoro::Task<> WorkspaceTabStore::updateTitle(QString accountId, QString deviceId, QString entryId, QString title)
{
    co_await _updateEntry(std::move(accountId), std::move(deviceId), std::move(entryId),
                          [title = std::move(title)](PersistedWorkspaceSession& e) { e.title = title; });
}

QCoro::Task<> WorkspaceTabStore::updateUrl(QString accountId, QString deviceId, QString entryId, QString url)
{
    co_await _updateEntry(std::move(accountId), std::move(deviceId), std::move(entryId),
                          [url = std::move(url)](PersistedWorkspaceSession& e) { e.url = url; });
}

QCoro::Task<> WorkspaceTabStore::_updateEntry(QString accountId, QString deviceId, QString entryId,
                                              std::function<void(PersistedWorkspaceSession&)> change)
{
    const QString key = storageKey(accountId, deviceId);
    const auto turn = co_await _turn(key);
    std::vector<PersistedWorkspaceSession> entries = co_await _read(key, !accountId.isEmpty());
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const PersistedWorkspaceSession& e) { return e.id == entryId; });
    // An update for a tab removed in the meantime writes nothing, so it cannot bring the tab back.
    if (it == entries.end())
        co_return;
    change(*it);
    co_await _save(key, std::move(entries));
}

} // namespace korvane
