#pragma once

#include "providers/teams/TeamsPanelState.h"
#include "providers/teams/access/HostAccessFlows.h"
#include "widgets/common/ViewPrompts.h"

#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace korvane {

class GrantDialogFlows;
class HomeSections;
class ProviderRegistry;
class RenderScheduler;
class VaultNotifier;
struct AuditViewerDependencies;

// The teams section: the list of the user's teams, the detail of one team with its members, and (inside a
// team) a member's host-access page, chosen anew on every render from TeamsPanelState.
//
// List: a progress indicator while loading, the error face with "Retry", the empty text, or one card per team
// (icon, name, role badge, member count badge, a menu: Edit and Delete for the owner, Leave for the others; a
// click elsewhere opens the team). Detail: a back arrow, the name, "Team audit" for owners and administrators,
// the role badge; the members tab with its header ("Members", the count, "Invite Member" for the owner) and
// the members as a table (as cards on a narrow handheld). Names, e-mails and statuses are plain text.
//
// The panel owns its state; it goes with the panel when the section changes, and whatever was still loading
// then changes nothing. It tells the content panel when a team's detail opens (detailOpenChanged).
class TeamsPanel : public QWidget, public ViewPrompts, public TeamsPanelView, public HostAccessPage {
    Q_OBJECT
public:
    explicit TeamsPanel(ProviderRegistry& registry, QWidget* parent = nullptr);
    ~TeamsPanel() override;

    TeamsPanelState& state() const { return *_state; }
    // What the audit viewers opened from this panel need: the services and the open team.
    AuditViewerDependencies auditViewerDependencies() const;
    // Renders now instead of on the next turn (tests).
    void renderNow();
    // Cards instead of the table for a window narrower than 700 pixels. Off on the desktop; the handheld
    // layout can be asked for (tests).
    void setHandheld(bool handheld);
    bool membersAsCards() const;

    // TeamsPanelView (its questions and notices are ViewPrompts')
    const AppLocalizations& texts() const override;
    QCoro::Task<std::optional<QString>> askTeamName(Team team) override;
    QCoro::Task<std::optional<QString>> askMemberRole(TeamMember member) override;
    void showUnopenedPage(const QUrl& address, const QString& whatToDo) override;

    // HostAccessPage: what the grant flows ask of the member host-access page.
    QCoro::Task<bool> confirmPasswordlessSudo(ElevatedConfirmation ask) override;
    QCoro::Task<std::optional<QString>> askSudoPassword(SudoPasswordAsk ask) override;
    QCoro::Task<bool> confirmExistingAccount(QString remoteUsername, QString hostLabel) override;
    QCoro::Task<bool> confirmChangedMemberKey(MemberKeyChange change) override;
    std::shared_ptr<AccessProgressController> showAccessProgress(QString title, QString subtitle) override;
    QCoro::Task<> reloadMemberHostAccess() override;

signals:
    // True when a team's detail opens, false when the list returns (the content panel hides "Create Team").
    void detailOpenChanged(bool open);
    // The detail header's "Team audit" button, with the open team's record.
    void teamAuditRequested(korvane::Team team);

private:
    void _makeState();
    void _render();
    QWidget* _buildListView();
    QWidget* _buildTeamCard(const Team& team);
    QWidget* _buildDetailView();
    QWidget* _buildMembersTab();
    QWidget* _memberActions(const TeamMember& member, bool manages, bool mobileCard);
    QWidget* _buildHostAccessView();
    void _runGrantAction(AccessAction action, const Grant& grant);
    void _showTeamMenu(QWidget* anchor, const Team& team);
    void _run(const QString& operation, QCoro::Task<> task);

    const TeamsPanelState::Dependencies _stateDependencies;
    HostAccessFlows& _flows;
    GrantDialogFlows& _grantDialogs;
    VaultNotifier& _vault;
    TeamsPanelState* _state = nullptr;
    RenderScheduler* _renderer = nullptr;
    QVBoxLayout* _column = nullptr;
    QWidget* _content = nullptr;
    bool _handheld = false;
};

// How the "Team audit" button reaches the team audit viewer.
using TeamAuditOpener = std::function<void(TeamsPanel& panel, const Team& team)>;

// Adds the home screen's "teams" section: this panel and the "team" add dialog (TeamDialog). With an opener,
// every panel's "Team audit" opens the team's audit viewer through it.
void addTeamsSection(HomeSections& sections, TeamAuditOpener openTeamAudit = {});

} // namespace korvane
