#pragma once

#include "models/Workspace.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"
#include "providers/state/UnreadableRecords.h"

#include <QList>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;

// The account's workspaces as one immutable value. `workspaces` is ordered by sort order, then id, after every
// refresh and create (a rename replaces in place and keeps the order).
struct WorkspacesState {
    QList<Workspace> workspaces;
    std::optional<qint64> selectedWorkspaceId;
    bool isLoading = false;
    std::optional<QString> error;
    // How many rows of the last refresh could not be read and are not listed.
    int unreadable = 0;

    // A copy with the given fields changed; a clear flag wins over a value given for the same field.
    struct Change {
        std::optional<QList<Workspace>> workspaces;
        std::optional<qint64> selectedWorkspaceId;
        std::optional<bool> isLoading;
        std::optional<QString> error;
        std::optional<int> unreadable;
        bool clearSelectedWorkspace = false;
        bool clearError = false;
    };
    WorkspacesState copyWith(const Change& change) const;

    // The selected workspace; the first one when nothing (or an id no longer listed) is selected; none for an
    // empty list.
    std::optional<Workspace> selectedWorkspace() const;
};

// Lists, creates, renames, deletes and selects the account's workspaces through the account service:
//
// | operation      | request                         | on success                                         |
// |----------------|---------------------------------|----------------------------------------------------|
// | refresh()      | GET /workspaces                 | sorted list; selection kept if still listed, else  |
// |                |                                 | the first (none for an empty list); a row that     |
// |                |                                 | cannot be read (not an object, no id, a wrong      |
// |                |                                 | type) is left out, reported once                   |
// |                |                                 | ("workspaces.readRecord") and counted (unreadable) |
// | create(name)   | POST /workspaces {"name"}       | added, sorted, selected; true                      |
// | rename(w,name) | PUT /workspaces/<id> {"name"}   | replaced in place; true                            |
// | remove(w)      | DELETE /workspaces/<id>         | removed; a removed selection moves to the first;   |
// |                |                                 | true                                               |
// | select(w)      | none                            | the selection only                                 |
//
// Names are trimmed; a blank one publishes "Workspace name is required." without a request. Deleting with one
// workspace or none publishes "The last workspace cannot be deleted." without a request. A failed request is
// reported ("workspaces" / "workspaces.<operation>"), written as a debug line and published as `error` (the
// account service's message); the list stays as it was and create/rename/remove answer false. Successful refresh,
// create, rename and delete clear the error; select leaves it. `isLoading` is true only while refresh waits.
// UI thread only; the REST client and the reporter must outlive the holder.
class WorkspacesNotifier : public StateHolder<WorkspacesState> {
    Q_OBJECT
public:
    static constexpr char kPath[] = "/workspaces";

    WorkspacesNotifier(ApiService& api, SentryReporter& reporter, QObject* parent = nullptr);

    QCoro::Task<> refresh();
    QCoro::Task<bool> create(QString name);
    QCoro::Task<bool> rename(Workspace workspace, QString name);
    QCoro::Task<bool> remove(Workspace workspace);
    void select(const Workspace& workspace);

    static void sortWorkspaces(QList<Workspace>& list);

private:
    // Writes the debug line and publishes `change` with the failure's text as the error.
    void _fail(const char* operation, const std::exception_ptr& failure, WorkspacesState::Change change = {});

    ApiService& _api;
    SentryReporter& _reporter;
    UnreadableRecordReports _unreadableReports;
};

} // namespace korvane
