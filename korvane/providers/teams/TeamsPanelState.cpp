/*
 * Holds the state of the teams panel and carries out its actions against the service. Most actions
 * follow one path: ask through the view, send the request, then fetch the list or the selected
 * team's members again, so the panel shows what the service returns and not a local guess. State
 * changes go through _change(), and teamsFace() derives the visible face from the result. The
 * panel may be destroyed during any wait, so code that resumes checks a QPointer or ownerGone
 * before it touches a member. Some actions handle their failures here, while others let them pass
 * to the caller.
 */
#include "providers/teams/TeamsPanelState.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/teams/TeamRecords.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/WebPortalService.h"

#include <QPointer>

namespace korvane {

namespace {

const QString kFeature = QStringLiteral("teams");

QVariant idVariant(const std::optional<qint64>& id)
{
    // A missing id becomes an empty QVariant, so its key still appears in the failure context,
    // without a value.
    return id ? QVariant(*id) : QVariant();
}

} // namespace

TeamsFace teamsFace(const TeamsPanelData& data)
{
    // Host access needs both a team and a member; a member left without a selected team still
    // gives the list.
    if (data.selectedTeam && data.hostAccessMember)
        return TeamsFace::hostAccess;
    if (!data.selectedTeam)
        return TeamsFace::list;
    return TeamsFace::detail;
}

TeamsPanelState::TeamsPanelState(Dependencies deps, TeamsPanelView& view, QObject* parent)
    : StateHolder<TeamsPanelData>(TeamsPanelData{}, parent)
    , _deps(deps)
    , _view(view)
{}

// The edit works on a copy that is published once, so fields changed together are announced
// together and no listener sees half an edit.
void TeamsPanelState::_change(const std::function<void(TeamsPanelData&)>& edit)
{
    TeamsPanelData next = state();
    edit(next);
    publish(std::move(next));
}

void TeamsPanelState::start()
{
    // Call start() once: a second call would add another connection and double the requests of
    // each refresh. Passing this as the context object ends the connection when the panel state is
    // destroyed.
    connect(&_deps.teamsRefresh, &StateHolderBase::changed, this, [this] {
        runDetached(_deps.reporter, kFeature, QStringLiteral("teams.refresh"), fetchTeams());
        if (const std::optional<qint64> id = selectedTeamId())
            runDetached(_deps.reporter, kFeature, QStringLiteral("teams.refresh"), fetchTeamDetail(*id));
    });
    runDetached(_deps.reporter, kFeature, QStringLiteral("teams.start"), fetchTeams());
}

std::optional<qint64> TeamsPanelState::selectedTeamId() const
{
    const std::optional<Team>& team = state().selectedTeam;
    // Empty both when no team is selected and when the selected one came without an id, so callers
    // treat the two alike.
    return team ? team->id : std::nullopt;
}

std::optional<qint64> TeamsPanelState::currentUserId() const
{
    const std::optional<User>& user = _deps.auth.state().user;
    return user ? std::optional<qint64>(user->id) : std::nullopt;
}

UserOperation TeamsPanelState::teamOperation(QString operation, SentryContext context)
{
    // The selection is read when the operation is set up, before its wait, so a failure names the
    // team selected at that time even if the user has moved on since.
    SentryContext full{{QStringLiteral("selected_team_id"), idVariant(selectedTeamId())}};
    full += context;
    return {_deps.reporter, kFeature, std::move(operation), this, std::move(full)};
}

void TeamsPanelState::showTeamError(const QString& text)
{
    if (_view.isShown())
        _view.notify(text);
}

QCoro::Task<> TeamsPanelState::fetchTeams()
{
    ApiService& api = _deps.api;
    // The teams already loaded stay in place, so the list has something to show while it reloads
    // and after a failed reload.
    _change([](TeamsPanelData& d) {
        d.loading = true;
        d.error.reset();
    });
    QList<Team> teams;
    const Caught caught = co_await runUserOperation(
        teamOperation(QStringLiteral("teams.fetchTeams")),
        [&]() -> QCoro::Task<> { teams = teamsOf(co_await api.getList(QStringLiteral("/teams"))); },
        [this](const UserFailure& failed) {
            _change([&failed](TeamsPanelData& d) {
                d.error = failed.text;
                d.loading = false;
            });
        });
    // The failure handler has already stored the error and cleared loading. When the owner is gone
    // there is no state left to change.
    if (caught || caught.ownerGone)
        co_return;
    _change([&teams](TeamsPanelData& d) {
        d.teams = std::move(teams);
        d.loading = false;
    });
}

QCoro::Task<> TeamsPanelState::fetchTeamDetail(qint64 teamId)
{
    ApiService& api = _deps.api;
    QList<TeamMember> members;
    const Caught caught = co_await catchAndReport(
        teamOperation(QStringLiteral("teams.fetchTeamDetail"), {{QStringLiteral("team_id"), teamId}}),
        [&]() -> QCoro::Task<> { members = teamMembersOf(co_await api.getList(teamMembersPath(teamId))); });
    // A failure is reported without setting the panel's error, and the members loaded earlier
    // stay.
    if (caught || caught.ownerGone)
        co_return;
    _change([&members](TeamsPanelData& d) { d.members = std::move(members); });
}

void TeamsPanelState::selectTeam(const Team& team)
{
    // Copied first because publishing replaces the state, and the team passed in may be a
    // reference into it. A team without an id cannot be opened, as its members could not be
    // requested.
    const std::optional<qint64> id = team.id;
    if (!id)
        return;
    // Sent before the state changes, so a slot that runs directly still sees the previous
    // selection.
    emit detailChanged(true);
    _change([&team](TeamsPanelData& d) { d.selectedTeam = team; });
    runDetached(_deps.reporter, kFeature, QStringLiteral("teams.selectTeam"), fetchTeamDetail(*id));
}

void TeamsPanelState::closeTeamDetail()
{
    emit detailChanged(false);
    // All of this belongs to the selected team and goes in one edit, so the next team opened does
    // not start with the members or grants of this one.
    _change([](TeamsPanelData& d) {
        d.selectedTeam.reset();
        d.hostAccessMember.reset();
        d.members.clear();
        d.managedGrants.clear();
    });
}

QCoro::Task<> TeamsPanelState::refreshSelectedTeamDetail()
{
    if (const std::optional<qint64> id = selectedTeamId())
        co_await fetchTeamDetail(*id);
}

// The arguments are taken by value because the coroutine outlives the call that started it. An
// action other than these three does nothing.
QCoro::Task<> TeamsPanelState::teamAction(QString action, Team team)
{
    if (action == QLatin1String("edit"))
        co_await _renameTeam(std::move(team));
    else if (action == QLatin1String("leave"))
        co_await _leaveTeam(std::move(team));
    else if (action == QLatin1String("delete"))
        co_await _deleteTeam(std::move(team));
}

QCoro::Task<> TeamsPanelState::_renameTeam(Team team)
{
    const QPointer<TeamsPanelState> self(this);
    ApiService& api = _deps.api;
    const std::optional<qint64> teamId = team.id;
    const std::optional<QString> name = co_await _view.askTeamName(team);
    // A cancelled question and an empty name both end here without a request.
    if (!self || !name || name->isEmpty())
        co_return;
    co_await catchAndReport(
        teamOperation(QStringLiteral("teams.renameTeam"), {{QStringLiteral("team_id"), idVariant(teamId)}}),
        [&]() -> QCoro::Task<> {
            // Thrown inside the guarded operation, so a missing id is reported like a failed
            // request.
            if (!teamId)
                throw ApiException(0, QStringLiteral("The team has no id."));
            co_await api.put(teamPath(*teamId), Json{{"name", name->toStdString()}});
            if (!self)
                co_return;
            co_await fetchTeams();
        });
}

QCoro::Task<> TeamsPanelState::_leaveTeam(Team team)
{
    const QPointer<TeamsPanelState> self(this);
    ApiService& api = _deps.api;
    const std::optional<qint64> teamId = team.id;
    const bool yes = co_await _view.ask({_view.texts().leaveTeam(team.name.value_or(QString()))});
    if (!self || !yes)
        co_return;
    // Leaving means deleting one's own membership. Its path needs the member id, which differs
    // from the user id, so the member list is fetched first to find the row.
    co_await catchAndReport(
        teamOperation(QStringLiteral("teams.leaveTeam"), {{QStringLiteral("team_id"), idVariant(teamId)}}),
        [&]() -> QCoro::Task<> {
            const std::optional<qint64> me = currentUserId();
            const QList<TeamMember> members = co_await _membersForAction(teamId);
            if (!self)
                co_return;
            const TeamMember* mine = nullptr;
            // The test of me matters because two empty optionals compare equal: with no signed-in
            // user, a member lacking a user id would otherwise count as one's own row and be
            // deleted.
            for (const TeamMember& m : members)
                if (me && m.userId == me) {
                    mine = &m;
                    break;
                }
            // Without a matching row nothing is deleted, but the list is still fetched again. The
            // pointer leads into members, which stays alive in this frame through the request.
            if (mine) {
                co_await api.deleteResource(teamMemberPath(*teamId, *mine));
                if (!self)
                    co_return;
            }
            co_await fetchTeams();
        });
}

QCoro::Task<QList<TeamMember>> TeamsPanelState::_membersForAction(std::optional<qint64> teamId)
{
    // Callers run this inside their guarded operation, so the exception is reported there, and
    // after a normal return they may dereference their own teamId.
    if (!teamId)
        throw ApiException(0, QStringLiteral("The team has no id."));
    co_return teamMembersOf(co_await _deps.api.getList(teamMembersPath(*teamId)));
}

QCoro::Task<> TeamsPanelState::_deleteTeam(Team team)
{
    const QPointer<TeamsPanelState> self(this);
    ApiService& api = _deps.api;
    const std::optional<qint64> teamId = team.id;
    const QString name = team.name.value_or(QString());
    co_await runUserOperation(
        teamOperation(QStringLiteral("teams.handleTeamAction"), {{QStringLiteral("action"), QStringLiteral("delete")}}),
        [&]() -> QCoro::Task<> {
            const std::optional<qint64> me = currentUserId();
            const QList<TeamMember> members = co_await _membersForAction(teamId);
            if (!self)
                co_return;
            qint64 others = 0;
            // Everyone but the signed-in user counts, including members without a user id. With
            // user 7 signed in and members 7, 9 and one without an id, the result is 2; with
            // nobody signed in it is 3.
            for (const TeamMember& m : members)
                if (m.userId != me || !me)
                    ++others;
            if (others > 0) {
                if (_view.isShown())
                    _view.notify(_view.texts().cannotDeleteTeamWithMembers(name, others));
                co_return;
            }
            // The card must still be there: the list shown, with this team in it.
            bool cardShown = _view.isShown() && teamsFace(state()) == TeamsFace::list;
            if (cardShown) {
                cardShown = false;
                // The member request took time and the list may have been replaced meanwhile, so
                // the team is looked up again by id. teamId is set by now, so a listed team
                // without an id cannot match.
                for (const Team& t : state().teams)
                    if (t.id == teamId)
                        cardShown = true;
            }
            if (!cardShown)
                co_return;
            const bool yes = co_await _view.ask({_view.texts().deleteTeamConfirm(name)});
            if (!self || !yes)
                co_return;
            co_await api.deleteResource(teamPath(*teamId));
            if (!self)
                co_return;
            co_await fetchTeams();
        },
        [this](const UserFailure& failed) { showTeamError(failed.text); });
}

QCoro::Task<> TeamsPanelState::changeMemberRole(TeamMember member)
{
    const QPointer<TeamsPanelState> self(this);
    ApiService& api = _deps.api;
    // Taken before the question, so the change goes to the team that was selected when the user
    // was asked. The refresh afterwards follows whatever is selected by then.
    const std::optional<qint64> teamId = selectedTeamId();
    const std::optional<QString> role = co_await _view.askMemberRole(member);
    if (!self || !role || !teamId)
        co_return;
    // Nothing catches a failure here, so it ends this task and reaches whoever awaits it; the
    // refresh is then skipped.
    co_await api.put(teamMemberPath(*teamId, member), Json{{"role", role->toStdString()}});
    if (self)
        co_await refreshSelectedTeamDetail();
}

QCoro::Task<> TeamsPanelState::removeMember(TeamMember member)
{
    const QPointer<TeamsPanelState> self(this);
    ApiService& api = _deps.api;
    const std::optional<qint64> teamId = selectedTeamId();
    const bool yes = co_await _view.ask({_view.texts().removeMemberConfirm()});
    if (!self || !yes || !teamId)
        co_return;
    // As with a role change, a failed request passes to the caller and the members are not fetched
    // again.
    co_await api.deleteResource(teamMemberPath(*teamId, member));
    if (self)
        co_await refreshSelectedTeamDetail();
}

QCoro::Task<> TeamsPanelState::openMemberConversation(TeamMember member)
{
    const QPointer<TeamsPanelState> self(this);
    ApiService& api = _deps.api;
    WebPortalService& portal = _deps.portal;
    const std::optional<qint64> teamId = selectedTeamId();
    const std::optional<qint64> memberId = member.id;
    // All three ids must be present, although the path uses only the first two: a row without a
    // user id has no account to talk to.
    if (!teamId || !memberId || !member.userId)
        co_return;
    const QString messagesUrl = _deps.runtimeConfig.state().messagesUrl;
    co_await runUserOperation(
        teamOperation(QStringLiteral("teams.openMemberConversation")),
        [&]() -> QCoro::Task<> {
            const Json answer = co_await api.post(memberConversationPath(*teamId, *memberId));
            if (!self)
                co_return;
            // An answer of another shape is no error: if it is not an object, or has no
            // conversation with a usable id, the action ends without opening anything.
            const Json* conversation =
                answer.is_object() && answer.contains("conversation") ? &answer["conversation"] : nullptr;
            const std::optional<qint64> conversationId = conversation ? intValue(*conversation, "id") : std::nullopt;
            if (!conversationId)
                co_return;
            // With conversation 42 the page opened is the messages address followed by
            // "?conversation=42".
            co_await portal.open(QStringLiteral("messages"),
                                 messagesUrl + QStringLiteral("?conversation=") + QString::number(*conversationId),
                                 Json{{"conversationId", *conversationId}});
        },
        [this](const UserFailure& failed) { showTeamError(failed.text); });
}

QCoro::Task<> TeamsPanelState::openInvitePage()
{
    const QPointer<TeamsPanelState> self(this);
    WebPortalService& portal = _deps.portal;
    // settle() hands the outcome back as a value, which lets the kind of failure be examined
    // before it is thrown on.
    const Caught opened =
        co_await settle(portal.open(QStringLiteral("activated"), _deps.runtimeConfig.state().expertsUrl));
    if (!opened)
        co_return;
    // Without a browser the page's address is offered to be opened by hand; the failure is reported all the same.
    if (const auto* unopened = dynamic_cast<const WebPortalOpenError*>(opened.exception());
        unopened && self && _view.isShown())
        _view.showUnopenedPage(unopened->address(), _view.texts().openInvitePageInBrowser());
    // Runs for every kind of failure and even when the panel is gone, since it needs only the
    // local outcome.
    opened.rethrow();
}

QCoro::Task<QList<Grant>> TeamsPanelState::fetchManagedHostGrants(TeamMember member)
{
    // The path is complete before the request is awaited, so this reference into the state is not
    // used after a wait, when the state may have been replaced. The ids go in as written in the
    // JSON.
    const std::optional<Team>& team = state().selectedTeam;
    co_return grantsOf(
        co_await _deps.api.getList(QStringLiteral("/teams/") + idSegment(team ? team->idText : std::nullopt) +
                                   QStringLiteral("/members/") + idSegment(member.idText) + QStringLiteral("/hosts")));
}

QCoro::Task<> TeamsPanelState::openMemberHostAccess(TeamMember member)
{
    if (!accountStatus(member).is(MemberStatus::active))
        co_return;
    // The face switches to host access at once, and the old grants are cleared so that another
    // member's hosts do not show under this name while the request runs.
    _change([&member](TeamsPanelData& d) {
        d.hostAccessMember = member;
        d.managedGrants.clear();
        d.grantsLoading = true;
    });
    QList<Grant> grants;
    const Caught caught = co_await runUserOperation(
        teamOperation(QStringLiteral("teams.openMemberHostAccess")),
        [&]() -> QCoro::Task<> { grants = co_await fetchManagedHostGrants(member); },
        [this](const UserFailure& failed) {
            if (!_view.isShown())
                return;
            _change([](TeamsPanelData& d) { d.grantsLoading = false; });
            showTeamError(failed.text);
        });
    // The order counts: _view is a member, so it may be asked only after ownerGone has ruled out a
    // destroyed owner.
    if (caught || caught.ownerGone || !_view.isShown())
        co_return;
    _change([&grants](TeamsPanelData& d) {
        d.managedGrants = std::move(grants);
        d.grantsLoading = false;
    });
}

QCoro::Task<> TeamsPanelState::reloadMemberHostAccess()
{
    // A copy, because the state may be replaced while the request runs.
    const std::optional<TeamMember> member = state().hostAccessMember;
    if (!member)
        co_return;
    const QPointer<TeamsPanelState> self(this);
    QList<Grant> grants = co_await fetchManagedHostGrants(*member);
    if (!self || !_view.isShown())
        co_return;
    _change([&grants](TeamsPanelData& d) {
        // If host access was closed during the wait, the answer is dropped and the grants stay
        // empty, as closing left them.
        if (d.hostAccessMember)
            d.managedGrants = std::move(grants);
    });
    co_await refreshSelectedTeamDetail();
}

void TeamsPanelState::closeMemberHostAccess()
{
    // The selected team stays, so teamsFace() goes back to the detail face.
    _change([](TeamsPanelData& d) {
        d.hostAccessMember.reset();
        d.managedGrants.clear();
        d.grantsLoading = false;
    });
}

void TeamsPanelState::requestMemberHostAccess(const TeamMember& member)
{
    // Applies the same condition as openMemberHostAccess() but only passes the wish on; no state
    // changes and no request starts here.
    if (accountStatus(member).is(MemberStatus::active))
        emit memberHostAccessRequested(member);
}

} // namespace korvane
