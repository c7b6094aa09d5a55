#pragma once

#include "models/Grant.h"
#include "models/Team.h"
#include "providers/state/StateHolder.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/UserPrompts.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class AppLocalizations;
class AuthNotifier;
class RuntimeConfigNotifier;
class WebPortalService;

// Everything the teams section shows, replaced whole on every change. Teams, members and grants are read once as
// they arrive (models/Team, models/Grant).
struct TeamsPanelData {
    QList<Team> teams;                          // the team list as last loaded
    bool loading = false;                       // a team list request is in flight
    std::optional<QString> error;               // text of the last failed team list request
    std::optional<Team> selectedTeam;           // the team whose detail is shown; none: the list
    QList<TeamMember> members;                  // members of the selected team
    std::optional<TeamMember> hostAccessMember; // the member whose host-access page is shown
    QList<Grant> managedGrants;                 // that member's grants
    bool grantsLoading = false;                 // the grant list request is in flight
    // The grants with a running operation are HostAccessFlows' busy set: it outlives the page.
};

// Which of its three faces the section shows.
enum class TeamsFace { list, detail, hostAccess };
TeamsFace teamsFace(const TeamsPanelData& data);

// What the section's flows ask of the panel that shows them.
// Beside the panel's own dialogs, its questions and notices (UserPrompts; a question asked with ask's defaults).
class TeamsPanelView : public virtual UserPrompts {
public:
    // The interface texts of the panel's language.
    virtual const AppLocalizations& texts() const = 0;
    // The "Edit Team" dialog filled with the team's name: the typed name without outer blanks, or none.
    virtual QCoro::Task<std::optional<QString>> askTeamName(Team team) = 0;
    // The "Edit Member" dialog: the chosen role ("admin" or "member"), or none.
    virtual QCoro::Task<std::optional<QString>> askMemberRole(TeamMember member) = 0;
    // A web page did not open for want of a browser: its address, to be opened by hand, and what to do there.
    virtual void showUnopenedPage(const QUrl& address, const QString& whatToDo) = 0;
};

// The state and flows of the teams section: the team list and its reload, the open team and its members,
// the team actions (rename, leave, delete), the member actions (role, removal, conversation, invitation
// page) and the section's error reporting (feature "teams", a context that starts with "selected_team_id").
//
// Owned by its panel and gone with it. Requests are never cancelled; every flow checks after each wait that
// this object still exists and then changes nothing, so an answer that comes after the panel went is dropped.
// teamsRefreshProvider's changes reload the list and the open team's members. UI thread only.
class TeamsPanelState : public StateHolder<TeamsPanelData> {
    Q_OBJECT
public:
    struct Dependencies {
        ApiService& api;
        SentryReporter& reporter;
        AuthNotifier& auth;
        WebPortalService& portal;
        RuntimeConfigNotifier& runtimeConfig;
        ValueHolder<int>& teamsRefresh;
    };

    // `view` outlives this object (it owns it).
    TeamsPanelState(Dependencies deps, TeamsPanelView& view, QObject* parent = nullptr);

    // Subscribes to the refresh counter (its current value does not fire) and loads the list.
    void start();

    // GET "/teams": the list, or the error text (reported "teams.fetchTeams"; the old list stays).
    QCoro::Task<> fetchTeams();
    // GET the team's members into `members`; a failure is reported ("teams.fetchTeamDetail", {team_id}) and
    // keeps the old list.
    QCoro::Task<> fetchTeamDetail(qint64 teamId);
    // Opens a team whose id reads as a whole number (else nothing): detailChanged(true), the detail at once, then
    // its members load.
    void selectTeam(const Team& team);
    // Back to the list: detailChanged(false), the team, the member page, the members and grants cleared.
    void closeTeamDetail();
    // The card menu's "edit", "leave" or "delete" on a team; any other value does nothing.
    QCoro::Task<> teamAction(QString action, Team team);
    // The members of the open team again, when one is open.
    QCoro::Task<> refreshSelectedTeamDetail();

    // Member actions of the open team (the owner's). A role change and a removal that fail are left to the
    // caller's handler of unexpected errors; the member list is then not reloaded.
    QCoro::Task<> changeMemberRole(TeamMember member);
    QCoro::Task<> removeMember(TeamMember member);
    // POST the member conversation, then the web application's "messages" page for it (the configured
    // messages address plus "?conversation=<id>" when no one-time address can be had). A failure is reported
    // ("teams.openMemberConversation") and shown.
    QCoro::Task<> openMemberConversation(TeamMember member);
    // The web application's invitation page ("activated", the configured experts address as the fallback). Without a
    // browser the view offers its address (showUnopenedPage); the failure goes on to the caller.
    QCoro::Task<> openInvitePage();
    // The host-access action of a member row: asks for the member's page (memberHostAccessRequested) only
    // for an account whose status is "Active".
    void requestMemberHostAccess(const TeamMember& member);

    // The member host-access page. Open: an "Active" member only (else nothing); the page with its spinner, then
    // the member's grants (a failed load is reported "teams.openMemberHostAccess", shown, and leaves the empty
    // page). Reload: the grants of the open page and the team's members; failures reach the caller. Close: back
    // to the team.
    QCoro::Task<> openMemberHostAccess(TeamMember member);
    QCoro::Task<> reloadMemberHostAccess();
    void closeMemberHostAccess();
    // GET /teams/<team>/members/<member>/hosts, the ids as the JSON gave them; the grants read (grantsOf).
    QCoro::Task<QList<Grant>> fetchManagedHostGrants(TeamMember member);

    std::optional<qint64> selectedTeamId() const;
    std::optional<qint64> currentUserId() const;

    // A user's operation of the section: feature "teams", `operation` and the context {selected_team_id, then
    // `context`}.
    UserOperation teamOperation(QString operation, SentryContext context = {});
    // The error's text as a transient message while the panel is shown.
    void showTeamError(const QString& text);

signals:
    // True when a team's detail opens, false when the list returns.
    void detailChanged(bool open);
    // The host-access page of an active member is asked for (the member host-access page answers it).
    void memberHostAccessRequested(TeamMember member);

private:
    // The members of a team an action is about; a team without an id fails the action.
    QCoro::Task<QList<TeamMember>> _membersForAction(std::optional<qint64> teamId);
    QCoro::Task<> _leaveTeam(Team team);
    QCoro::Task<> _deleteTeam(Team team);
    QCoro::Task<> _renameTeam(Team team);
    void _change(const std::function<void(TeamsPanelData&)>& edit);

    Dependencies _deps;
    TeamsPanelView& _view;
};

} // namespace korvane
