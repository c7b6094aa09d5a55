/*
 * Turns nine REST reads into the numbers a dashboard shows. load() publishes a loading state,
 * starts the reads together through safeRead(), and waits for them in turn. A read that fails
 * becomes an empty list or object, so fromResults() always gets the shapes it counts. The result
 * is published on the notifier if it still exists; until then the load works on locals in its own
 * coroutine frame, which is why overlapping loads share nothing but the published state.
 */
#include "providers/home/DashboardNotifier.h"

#include "models/JsonFields.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace korvane {

namespace {

int countOf(const Json& list)
{
    // Anything but an array counts as 0. The size is capped at the largest int, so that a huge
    // list cannot wrap to a negative count.
    return list.is_array() ? int(std::min<std::size_t>(list.size(), std::numeric_limits<int>::max())) : 0;
}

// Each read is started by the load and runs to its end even when the dashboard has gone; it touches only the
// REST client and the reporter, which outlive every dashboard.
QCoro::Task<Json> safeRead(ApiService& api, SentryReporter& reporter, QString path, bool list)
{
    Json value;
    const Caught caught =
        co_await catchAndReport({reporter, QStringLiteral("dashboard"),
                                 list ? QStringLiteral("dashboard.safeList") : QStringLiteral("dashboard.safeMap"),
                                 nullptr, SentryContext{{QStringLiteral("path"), path}}},
                                [&]() -> QCoro::Task<> {
                                    value = list ? co_await api.getList(path) : co_await api.get(path);
                                    // The shape is checked inside the caught body, so an answer of
                                    // the wrong shape is reported like a failed request.
                                    if (!(list ? value.is_array() : value.is_object()))
                                        throw ApiFormatException(QStringLiteral("Server returned an invalid response"));
                                });
    // After a shape failure `value` still holds the wrong body, hence a fresh empty value is
    // returned instead of it.
    if (caught)
        co_return list ? Json::array() : Json::object();
    co_return value;
}

} // namespace

bool isNewInvitation(const Json& entry)
{
    // Only a text: the text form of any other value (null, numbers, lists) is never "new".
    const std::optional<QString> status = json_fields::lenientText(entry, "status");
    // Lowercasing makes "New" and "NEW" match, while "renewed" does not, because the whole text is
    // compared.
    return status && status->toLower() == QLatin1String("new");
}

QString firstNameOf(const std::optional<QString>& name)
{
    if (!name)
        return {};
    // Trimming comes first because split() keeps empty parts: " Ada  Lovelace" would otherwise
    // give "" as its first part, where now it gives "Ada".
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty())
        return {};
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return trimmed.split(blanks).first();
}

DashboardData DashboardData::fromResults(const DashboardResults& results)
{
    DashboardData data;
    data.teamCount = countOf(results.teams);
    if (results.invitations.is_array()) {
        for (const Json& entry : results.invitations)
            data.newInvitationCount += isNewInvitation(entry) ? 1 : 0;
    }
    data.acceptedInvitationCount = countOf(results.acceptedInvitations);
    // The key is looked for before at(), which throws when it is missing; that would fail the
    // whole load. Without the key the count stays 0.
    if (results.unreadMessages.is_object() && results.unreadMessages.contains("unread_count"))
        data.unreadMessageCount = json_fields::clampedInt(results.unreadMessages.at("unread_count"));
    data.hostCount = countOf(results.hosts);
    data.snippetCount = countOf(results.snippets);
    data.deviceCount = countOf(results.devices);
    data.keyCount = countOf(results.keys);
    data.forwardingRuleCount = countOf(results.forwardingRules);
    return data;
}

// The state begins with loading on, the default of DashboardState, and no read starts until load()
// is called.
DashboardNotifier::DashboardNotifier(ApiService& api, SentryReporter& reporter, QObject* parent)
    : StateHolder<DashboardState>(DashboardState{}, parent)
    , _api(api)
    , _reporter(reporter)
{}

QCoro::Task<> DashboardNotifier::load()
{
    // Taken before the first suspension, since `this` may be gone when the coroutine resumes.
    const QPointer<DashboardNotifier> self(this);
    publish(DashboardState{.data = state().data, .loading = true, .error = std::nullopt});
    DashboardData figures;
    // Bound to locals so that the reads never go through `this`, which may be destroyed while they
    // run.
    ApiService& api = _api;
    SentryReporter& reporter = _reporter;
    const Caught caught = co_await catchAndReport(
        reporter, QStringLiteral("dashboard"), QStringLiteral("dashboard.load"), this,
        [&api, &reporter, &figures]() -> QCoro::Task<> {
            // All nine are in flight before the first is awaited.
            QCoro::Task<Json> teams = safeRead(api, reporter, QStringLiteral("/teams"), true);
            QCoro::Task<Json> invitations = safeRead(api, reporter, QStringLiteral("/teams/invitations"), true);
            QCoro::Task<Json> accepted = safeRead(api, reporter, QStringLiteral("/teams/invitations/accepted"), true);
            QCoro::Task<Json> unread = safeRead(api, reporter, QStringLiteral("/messages/unread"), false);
            QCoro::Task<Json> hosts = safeRead(api, reporter, QStringLiteral("/hosts"), true);
            QCoro::Task<Json> snippets = safeRead(api, reporter, QStringLiteral("/snippets"), true);
            QCoro::Task<Json> devices = safeRead(api, reporter, QStringLiteral("/machines"), true);
            QCoro::Task<Json> keys = safeRead(api, reporter, QStringLiteral("/keys"), true);
            QCoro::Task<Json> rules = safeRead(api, reporter, QStringLiteral("/port-forwarding"), true);
            DashboardResults results;
            // The reads already run, so the wait is about that of the slowest: 300 ms and 900 ms
            // together take about 900 ms, not 1200 ms.
            results.teams = co_await std::move(teams);
            results.invitations = co_await std::move(invitations);
            results.acceptedInvitations = co_await std::move(accepted);
            results.unreadMessages = co_await std::move(unread);
            results.hosts = co_await std::move(hosts);
            results.snippets = co_await std::move(snippets);
            results.devices = co_await std::move(devices);
            results.keys = co_await std::move(keys);
            results.forwardingRules = co_await std::move(rules);
            figures = DashboardData::fromResults(results);
        });
    if (caught.ownerGone || !self)
        co_return; // the dashboard went while its reads ran: nothing to show them in
    if (caught) {
        // The figures are taken from the state as it is now, so those of a load that ended in the
        // meantime are kept.
        publish(DashboardState{.data = state().data, .loading = false, .error = failureText(caught.failure)});
        co_return;
    }
    publish(DashboardState{.data = figures, .loading = false, .error = std::nullopt});
}

} // namespace korvane
