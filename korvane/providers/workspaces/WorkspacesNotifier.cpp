/*
 * Mirrors the server's workspaces in one published state and keeps a selection that fits the list.
 * The requests share one path: a coroutine calls the API inside catchAndReport, returns if the
 * notifier is gone, hands a failure to _fail, and otherwise builds the new list and publishes it
 * in one step. State is read again after the await, because other calls may have changed it
 * meanwhile. Name and last-workspace checks come before the request and publish their error
 * directly.
 */
#include "providers/workspaces/WorkspacesNotifier.h"

#include "models/JsonFields.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/workspaces/WorkspacesProviders.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "utils/StackTrace.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

namespace korvane {

namespace {

const QString kNameRequired = QStringLiteral("Workspace name is required.");
const QString kLastWorkspace = QStringLiteral("The last workspace cannot be deleted.");

QString idPath(qint64 id)
{
    return QStringLiteral("/workspaces/") + QString::number(id);
}

Json nameBody(const QString& name)
{
    return Json{{"name", name.toStdString()}};
}

} // namespace

// A null field in the change means keep, so emptying a field needs its own clear flag. The flags
// are applied last and win: a change with both an error and clearError ends with no error.
WorkspacesState WorkspacesState::copyWith(const Change& change) const
{
    WorkspacesState next = *this;
    if (change.workspaces)
        next.workspaces = *change.workspaces;
    if (change.selectedWorkspaceId)
        next.selectedWorkspaceId = change.selectedWorkspaceId;
    if (change.isLoading)
        next.isLoading = *change.isLoading;
    if (change.error)
        next.error = change.error;
    if (change.unreadable)
        next.unreadable = *change.unreadable;
    if (change.clearSelectedWorkspace)
        next.selectedWorkspaceId.reset();
    if (change.clearError)
        next.error.reset();
    return next;
}

// With workspaces 3 and 5 and a selected id of 9 this gives 3, and selectedWorkspaceId stays 9.
// The result is null only for an empty list.
std::optional<Workspace> WorkspacesState::selectedWorkspace() const
{
    if (selectedWorkspaceId) {
        for (const Workspace& w : workspaces) {
            if (w.id == *selectedWorkspaceId)
                return w;
        }
    }
    if (workspaces.isEmpty())
        return std::nullopt;
    return workspaces.first();
}

WorkspacesNotifier::WorkspacesNotifier(ApiService& api, SentryReporter& reporter, QObject* parent)
    : StateHolder(WorkspacesState{}, parent)
    , _api(api)
    , _reporter(reporter)
    , _unreadableReports(reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.readRecord"),
                         QString::fromLatin1(kPath))
{}

// The id breaks ties, so the order does not depend on how the rows arrive: (order 1, id 9), (1,
// 4), (0, 12) become 12, 4, 9. The first entry matters, as it is the fallback selection.
void WorkspacesNotifier::sortWorkspaces(QList<Workspace>& list)
{
    std::stable_sort(list.begin(), list.end(), [](const Workspace& a, const Workspace& b) {
        return a.sortOrder != b.sortOrder ? a.sortOrder < b.sortOrder : a.id < b.id;
    });
}

// The caller's change goes out together with the error, so refresh ends its loading flag in the
// same publish. It must not set clearError, which would wipe the text set here. The list and
// selection stay as they were.
void WorkspacesNotifier::_fail(const char* operation, const std::exception_ptr& failure, WorkspacesState::Change change)
{
    const QString text = failureText(failure);
    qDebug().noquote() << QStringLiteral("[Workspaces] %1 failed: ").arg(QLatin1String(operation)) + text +
            QLatin1Char('\n') + stacktrace::current(1).join(QLatin1Char('\n'));
    change.error = text;
    publish(state().copyWith(change));
}

QCoro::Task<> WorkspacesNotifier::refresh()
{
    // The old list stays in the state while loading, so the canvas keeps showing its workspaces.
    publish(state().copyWith({.isLoading = true, .clearError = true}));
    QList<Workspace> list;
    QList<UnreadableRecord> unreadable;
    // The lambda fills locals of this coroutine by reference. They live in its frame across the
    // await, and the lambda itself lives until this whole expression ends; started here but
    // awaited in a later statement, it would be gone while still in use.
    const Caught caught = co_await catchAndReport(
        _reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.refresh"), this, [&]() -> QCoro::Task<> {
            const Json rows = co_await _api.getList(QString::fromLatin1(kPath));
            list = readRecordRows<Workspace>(
                rows,
                [](const Json& row) {
                    // Tested before fromJson, which therefore gets objects only.
                    if (!row.is_object())
                        throw JsonTypeError(QStringLiteral("A workspace must be a JSON object"));
                    Workspace workspace = Workspace::fromJson(row);
                    // A workspace is named by its id in every request: without one it cannot be listed.
                    if (workspace.id == 0)
                        throw JsonTypeError(QStringLiteral("Field \"id\" is missing"));
                    return workspace;
                },
                unreadable);
        });
    // This test comes before anything that touches a member: the notifier may have been destroyed
    // during the await, and _fail publishes too.
    if (caught.ownerGone)
        co_return;
    if (caught) {
        _fail("refresh", caught.failure, {.isLoading = false});
        co_return;
    }
    sortWorkspaces(list);
    _unreadableReports.report(unreadable);
    // Read after the await, so a select() made during the request counts. With 5 selected, a new
    // list of 3 and 5 keeps 5, a list of 3 and 4 moves to 3, and an empty list clears the
    // selection.
    const auto current = state().selectedWorkspaceId;
    const bool kept =
        current && std::any_of(list.begin(), list.end(), [&](const Workspace& w) { return w.id == *current; });
    // The unreadable count is set even when it is 0, which replaces the count of an earlier
    // refresh.
    WorkspacesState::Change change{
        .workspaces = list, .isLoading = false, .unreadable = int(unreadable.size()), .clearError = true};
    if (kept)
        change.selectedWorkspaceId = current;
    else if (!list.isEmpty())
        change.selectedWorkspaceId = list.first().id;
    else
        change.clearSelectedWorkspace = true;
    publish(state().copyWith(change));
}

// The name is taken by value because the coroutine outlives the call; a reference could dangle
// after the first suspension.
QCoro::Task<bool> WorkspacesNotifier::create(QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        publish(state().copyWith({.error = kNameRequired}));
        co_return false;
    }
    Workspace created;
    const Caught caught = co_await catchAndReport(
        _reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.create"), this, [&]() -> QCoro::Task<> {
            // The answer is parsed inside the boundary, so a reply that cannot be read ends like a
            // failed request and leaves the list alone.
            created = Workspace::fromJson(co_await _api.post(QStringLiteral("/workspaces"), nameBody(trimmed)));
        });
    if (caught.ownerGone)
        co_return false;
    if (caught) {
        _fail("create", caught.failure);
        co_return false;
    }
    QList<Workspace> list = state().workspaces;
    list.append(created);
    sortWorkspaces(list);
    // The new workspace becomes the selected one in the same publish that adds it, so no state
    // selects an id missing from the list.
    publish(state().copyWith({.workspaces = list, .selectedWorkspaceId = created.id, .clearError = true}));
    co_return true;
}

QCoro::Task<bool> WorkspacesNotifier::rename(Workspace workspace, QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        publish(state().copyWith({.error = kNameRequired}));
        co_return false;
    }
    Workspace updated;
    const Caught caught = co_await catchAndReport(
        _reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.rename"), this, [&]() -> QCoro::Task<> {
            updated = Workspace::fromJson(co_await _api.put(idPath(workspace.id), nameBody(trimmed)));
        });
    if (caught.ownerGone)
        co_return false;
    if (caught) {
        _fail("rename", caught.failure);
        co_return false;
    }
    QList<Workspace> list = state().workspaces;
    // The server's whole record replaces the old one, not just its name. If the workspace left the
    // list during the request, nothing matches and it is not added back.
    for (Workspace& w : list) {
        if (w.id == workspace.id)
            w = updated;
    }
    publish(state().copyWith({.workspaces = list, .clearError = true}));
    co_return true;
}

QCoro::Task<bool> WorkspacesNotifier::remove(Workspace workspace)
{
    // Also refuses when the list is empty, for instance before the first refresh.
    if (state().workspaces.size() <= 1) {
        publish(state().copyWith({.error = kLastWorkspace}));
        co_return false;
    }
    const Caught caught =
        co_await catchAndReport(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.delete"), this,
                                [&]() -> QCoro::Task<> { co_await _api.deleteResource(idPath(workspace.id)); });
    if (caught.ownerGone)
        co_return false;
    if (caught) {
        _fail("delete", caught.failure);
        co_return false;
    }
    QList<Workspace> list = state().workspaces;
    list.removeIf([&](const Workspace& w) { return w.id == workspace.id; });
    WorkspacesState::Change change{.workspaces = list, .clearError = true};
    // A selection on another workspace stays. Removing the selected 5 from 3, 5 and 8 moves it to
    // 3.
    if (state().selectedWorkspaceId == workspace.id) {
        // The list can be empty here despite the test at the top: that ran before the await, and
        // another removal may have finished since.
        if (list.isEmpty())
            change.clearSelectedWorkspace = true;
        else
            change.selectedWorkspaceId = list.first().id;
    }
    publish(state().copyWith(change));
    co_return true;
}

void WorkspacesNotifier::select(const Workspace& workspace)
{
    // The id is not looked up in the list; an unknown one makes selectedWorkspace() fall back to
    // the first. An earlier error stays in the state.
    publish(state().copyWith({.selectedWorkspaceId = workspace.id}));
}

const Provider<WorkspacesNotifier> workspacesProvider{
    "workspacesProvider", [](ProviderRegistry& r) {
        return std::make_unique<WorkspacesNotifier>(r.read(apiServiceProvider), r.read(sentryReporterProvider));
    }};

} // namespace korvane
