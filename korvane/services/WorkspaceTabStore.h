#pragma once

#include "models/PersistedWorkspaceSession.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {

class Preferences;
class SentryReporter;

// Where the saved lists live: one text per key. The store awaits every read and write, so an implementation
// may answer later; the one of the application (PreferencesKeyedTexts) answers at once.
class KeyedTexts {
public:
    virtual ~KeyedTexts() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString text) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The user's preferences file as the home of the saved lists.
class PreferencesKeyedTexts final : public KeyedTexts {
public:
    explicit PreferencesKeyedTexts(Preferences& preferences);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString text) override;
    QCoro::Task<> remove(QString key) override;

private:
    Preferences& _preferences;
};

// The saved workspace tabs of one account on one device: a JSON array under
// "kqt-workspace-sessions.<account id>.<device id>". An empty list is never stored; the key is removed.
//
// Reading is tolerant entry by entry: an element that is not an object, an entry that fails to read (a text
// key holding another type, a "created_at" number out of range) or one with an empty id or a workspace id of
// 0 or less is skipped and reported; the others are kept. A stored text that is not JSON is reported and
// gives an empty list. A read never removes or rewrites the key: only a store operation's own save does.
//
// Every operation is one read-modify-write of its key. Operations on the same key run one after the other in
// the order they were called (each waits for the previous one to finish), so two changes of one list never
// lose each other's entry. UI thread only; the texts and the reporter must outlive the store and its tasks.
class WorkspaceTabStore {
public:
    WorkspaceTabStore(KeyedTexts& texts, SentryReporter& reporter);
    ~WorkspaceTabStore();

    static QString storageKey(const QString& accountId, const QString& deviceId);

    // The list, cleaned (see above) and sorted by createdAt text, ascending.
    QCoro::Task<std::vector<PersistedWorkspaceSession>> load(QString accountId, QString deviceId);
    // Drops entries with the entry's id and adds it at the end.
    QCoro::Task<> append(PersistedWorkspaceSession entry, QString accountId, QString deviceId);
    QCoro::Task<> remove(QString accountId, QString deviceId, QString entryId);
    // Drops entries whose workspace id is not in the set.
    QCoro::Task<> prune(QString accountId, QString deviceId, QSet<qint64> workspaceIds);
    // Replace the first entry with that id by a copy with the new title / address; nothing is written when no
    // entry has that id.
    QCoro::Task<> updateTitle(QString accountId, QString deviceId, QString entryId, QString title);
    QCoro::Task<> updateUrl(QString accountId, QString deviceId, QString entryId, QString url);

private:
    class KeyTurn;
    QCoro::Task<std::shared_ptr<KeyTurn>> _turn(QString key);
    QCoro::Task<std::vector<PersistedWorkspaceSession>> _read(QString key, bool accountIdPresent);
    QCoro::Task<> _save(QString key, std::vector<PersistedWorkspaceSession> entries);
    // Changes the first entry with `entryId` in its turn and writes the list; nothing when no entry has that id.
    QCoro::Task<> _updateEntry(QString accountId, QString deviceId, QString entryId,
                               std::function<void(PersistedWorkspaceSession&)> change);

    KeyedTexts& _texts;
    SentryReporter& _reporter;
    // Per key: the operations waiting for their turn, the first one running.
    QHash<QString, std::shared_ptr<struct KeyQueue>> _queues;
};

} // namespace korvane
