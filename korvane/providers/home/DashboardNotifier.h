#pragma once

#include "providers/state/StateHolder.h"
#include "utils/Json.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;

// The answers of the dashboard's nine reads; a read that failed holds an empty list (or the empty object).
struct DashboardResults {
    Json teams = Json::array();
    Json invitations = Json::array();
    Json acceptedInvitations = Json::array();
    Json unreadMessages = Json::object();
    Json hosts = Json::array();
    Json snippets = Json::array();
    Json devices = Json::array();
    Json keys = Json::array();
    Json forwardingRules = Json::array();
};

// The dashboard's figures; all zero before the first load.
struct DashboardData {
    int teamCount = 0;
    int newInvitationCount = 0;
    int acceptedInvitationCount = 0;
    int unreadMessageCount = 0;
    int hostCount = 0;
    int snippetCount = 0;
    int deviceCount = 0;
    int keyCount = 0;
    int forwardingRuleCount = 0;

    // Each count is the number of entries of its list, except the invitations (only the new ones) and the
    // unread messages ("unread_count" of their object, read leniently).
    static DashboardData fromResults(const DashboardResults& results);
    friend bool operator==(const DashboardData&, const DashboardData&) = default;
};

// An invitation entry counts as new when it is an object whose "status" is the text "new" in any case.
bool isNewInvitation(const Json& entry);
// The first word of a user's name, or "" for none or a blank name.
QString firstNameOf(const std::optional<QString>& name);

struct DashboardState {
    DashboardData data;
    bool loading = true;
    std::optional<QString> error;
    friend bool operator==(const DashboardState&, const DashboardState&) = default;
};

// The figures of one shown dashboard. The view makes one when the dashboard is shown and destroys it when the
// dashboard goes; a load that ends after that publishes nothing.
//
// load(): publishes loading (keeping the figures, clearing the error), runs the nine reads at once and waits
// for all of them. A read that fails (no answer, time limit, status >= 400, a body of the wrong shape) is
// reported as "dashboard" / "dashboard.safeList" (or "dashboard.safeMap") with the context {"path"} and counts
// as empty, so no read fails the load. Then the new figures are published with loading off. Any other failure
// is reported as "dashboard.load" and published as the error, keeping the old figures. Loads may overlap; the
// one that ends last decides the figures. UI thread only; the REST client and the reporter outlive it.
class DashboardNotifier : public StateHolder<DashboardState> {
    Q_OBJECT
public:
    DashboardNotifier(ApiService& api, SentryReporter& reporter, QObject* parent = nullptr);

    QCoro::Task<> load();

private:
    ApiService& _api;
    SentryReporter& _reporter;
};

} // namespace korvane
