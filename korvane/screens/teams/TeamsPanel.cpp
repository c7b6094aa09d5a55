/*
 * Draws the teams section by building a whole new face widget for each render and swapping it for
 * the old one. Changes in the panel state, the vault or the grant flows ask the RenderScheduler
 * for a render, and _render lets teamsFace choose between list, detail and host access. Clicks on
 * a face either change the state directly or start a task through _run; the tasks come back to the
 * panel for their dialogs, and what they change in the state leads to the next render. The faces
 * therefore hold nothing that has to survive a render.
 */
#include "screens/teams/TeamsPanel.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/teams/TeamRecords.h"
#include "providers/teams/access/GrantCard.h"
#include "providers/teams/access/GrantDialogFlows.h"
#include "providers/teams/access/GrantDialogRules.h"
#include "providers/vault/VaultNotifier.h"
#include "screens/home/HomeSections.h"
#include "screens/teams/AuditLogDialog.h"
#include "screens/teams/EditMemberDialog.h"
#include "screens/teams/EditTeamDialog.h"
#include "screens/teams/MemberActions.h"
#include "screens/teams/MemberCard.h"
#include "screens/teams/MemberRow.h"
#include "screens/teams/TeamCard.h"
#include "screens/teams/TeamDialog.h"
#include "screens/teams/TeamTexts.h"
#include "screens/teams/access/AccessProgressDialog.h"
#include "screens/teams/access/GrantDialogKit.h"
#include "screens/teams/access/GrantDialogsWidgets.h"
#include "screens/teams/access/MemberHostAccessView.h"
#include "screens/teams/access/MemberKeyChangedDialog.h"
#include "screens/teams/access/SudoPasswordDialog.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/WebPortalService.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/IconKit.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/common/UnopenedPageDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr char16_t kErrorIcon = MaterialIcon::error;
constexpr char16_t kRefreshIcon = MaterialIcon::refresh;
constexpr char16_t kBackIcon = MaterialIcon::arrowBack;
constexpr char16_t kAuditIcon = MaterialIcon::history;
constexpr char16_t kInviteIcon = MaterialIcon::personAdd;

} // namespace

// Services are read from the registry once and kept in _stateDependencies, because _makeState
// builds every later state from the same set.
TeamsPanel::TeamsPanel(ProviderRegistry& registry, QWidget* parent)
    : QWidget(parent)
    , ViewPrompts(this)
    , _stateDependencies{
          .api = registry.read(apiServiceProvider),
          .reporter = registry.read(sentryReporterProvider),
          .auth = registry.read(authProvider),
          .portal = registry.read(webPortalServiceProvider),
          .runtimeConfig = registry.read(runtimeConfigProvider),
          .teamsRefresh = registry.read(teamsRefreshProvider),
      }
    , _flows(registry.read(hostAccessFlowsProvider))
    , _grantDialogs(registry.read(grantDialogFlowsProvider))
    , _vault(registry.read(vaultProvider))
{
    setObjectName(QStringLiteral("teams-panel"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // The column and the renderer have to exist before _makeState at the end of the constructor,
    // which connects the new state to _renderer and renders into _column at once.
    _renderer = new RenderScheduler(this);
    connect(_renderer, &RenderScheduler::renderDue, this, &TeamsPanel::_render);
    // A created team makes the section start afresh: a new state, whose list is loaded again.
    connect(&registry.read(teamsRebuildProvider), &StateHolderBase::changed, this, &TeamsPanel::_makeState);
    // The busy set of the grant flows outlives this panel; its changes redraw the member page.
    connect(&_flows, &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    // The detail face shows the fingerprint of the vault's public key, so a vault change has to
    // redraw it.
    connect(&_vault, &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    _makeState();
}

TeamsPanel::~TeamsPanel() = default;

// Runs once from the constructor and again whenever teamsRebuildProvider changes. The connections
// made here belong to the state object and go when it is deleted, so each new state has to be
// connected again. Handlers elsewhere in the panel read _state when they fire instead of keeping a
// pointer to it, and so reach the current one.
void TeamsPanel::_makeState()
{
    // Has to be read before the delete, since the selection goes with the old state. On the first
    // call _state is null and this is false.
    const bool detailWasOpen = _state && _state->state().selectedTeam;
    delete _state; // what it was still loading finds it gone and changes nothing
    // The panel is passed twice: as the view that the state puts its questions to, and as the
    // QObject parent that deletes the state with the panel.
    _state = new TeamsPanelState(_stateDependencies, *this, this);
    connect(_state, &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    connect(_state, &TeamsPanelState::detailChanged, this, &TeamsPanel::detailOpenChanged);
    connect(_state, &TeamsPanelState::memberHostAccessRequested, this, [this](const TeamMember& member) {
        _run(QStringLiteral("teams.openMemberHostAccess"), _state->openMemberHostAccess(member));
    });
    // The deleted state can no longer report that its detail closed, so the panel does it here.
    // Without this the content panel would go on treating the detail as open and keep "Create
    // Team" hidden.
    if (detailWasOpen)
        emit detailOpenChanged(false);
    // Started only after the connections above, so that a change made during start already reaches
    // the renderer. The direct render that follows replaces the old state's face without waiting
    // for the next turn.
    _state->start();
    _renderer->renderNow();
}

void TeamsPanel::renderNow()
{
    _renderer->renderNow();
}

void TeamsPanel::setHandheld(bool handheld)
{
    _handheld = handheld;
    _renderer->request();
}

bool TeamsPanel::membersAsCards() const
{
    // Measures the top-level window, not the panel. On a handheld a window of 699 pixels gives
    // cards and one of 700 the table; with _handheld off the width plays no part.
    return _handheld && window()->width() < 700;
}

const AppLocalizations& TeamsPanel::texts() const
{
    return AppLocalizations::of(this);
}

// Gives the new name, or nothing when the dialog was not accepted or is gone. The team is taken by
// value because the coroutine goes on after its caller's expression has ended.
QCoro::Task<std::optional<QString>> TeamsPanel::askTeamName(Team team)
{
    auto* dialog = new EditTeamDialog(team.name.value_or(QString()), this);
    // The dialog is a child of the panel and can be destroyed with it while this coroutine waits.
    // The pointer then turns null and tells so; nothing after the co_await touches the panel
    // itself.
    const QPointer<EditTeamDialog> d(dialog);
    const int result = co_await runDialog(dialog);
    std::optional<QString> name;
    if (d && result == QDialog::Accepted)
        name = d->result();
    // The result has been read by now. The deletion is left to the event loop because the
    // coroutine may have been resumed from within one of the dialog's own signals.
    if (d)
        d->deleteLater();
    co_return name;
}

// Follows the same steps as askTeamName. The dialog is given the stored role word, not its
// translation, so a role the enum does not know reaches it unchanged.
QCoro::Task<std::optional<QString>> TeamsPanel::askMemberRole(TeamMember member)
{
    auto* dialog = new EditMemberDialog(member.role.word(), this);
    const QPointer<EditMemberDialog> d(dialog);
    const int result = co_await runDialog(dialog);
    std::optional<QString> role;
    if (d && result == QDialog::Accepted)
        role = d->role();
    if (d)
        d->deleteLater();
    co_return role;
}

void TeamsPanel::showUnopenedPage(const QUrl& address, const QString& whatToDo)
{
    // The qualification is needed: inside the class the plain name finds this two-argument member
    // first and hides the free function.
    korvane::showUnopenedPage(this, address, whatToDo);
}

QCoro::Task<bool> TeamsPanel::confirmPasswordlessSudo(ElevatedConfirmation ask)
{
    // The grant editor's own elevated-privilege confirmation, in its sudo or Windows wording.
    auto dialogs = std::make_shared<GrantDialogsWidgets>(this);
    // Awaited here instead of handing the task on, because the coroutine frame is what keeps
    // `dialogs` alive until the answer comes.
    co_return co_await dialogs->confirmElevatedPrivilege(std::move(ask));
}

QCoro::Task<std::optional<QString>> TeamsPanel::askSudoPassword(SudoPasswordAsk ask)
{
    // No local object has to outlive the question, so this is a plain function that passes the
    // dialog's task on.
    return SudoPasswordDialog::ask(this, std::move(ask));
}

QCoro::Task<bool> TeamsPanel::confirmExistingAccount(QString remoteUsername, QString hostLabel)
{
    // The Add dialog's own question about adopting an existing account.
    auto dialogs = std::make_shared<GrantDialogsWidgets>(this);
    co_return co_await dialogs->confirmExistingAccount(std::move(remoteUsername), std::move(hostLabel));
}

QCoro::Task<bool> TeamsPanel::confirmChangedMemberKey(MemberKeyChange change)
{
    const QPointer<MemberKeyChangedDialog> dialog(new MemberKeyChangedDialog(change, this));
    const int answer = co_await runDialog(dialog.data());
    if (dialog)
        dialog->deleteLater();
    // Only an explicit accept agrees to the changed key; a dialog closed with Escape ends as
    // Rejected and gives false.
    co_return answer == QDialog::Accepted;
}

std::shared_ptr<AccessProgressController> TeamsPanel::showAccessProgress(QString title, QString subtitle)
{
    return AccessProgressDialog::open(this, std::move(title), std::move(subtitle));
}

QCoro::Task<> TeamsPanel::reloadMemberHostAccess()
{
    // _state is looked up at the time of the call, so a flow that began before a rebuild reloads
    // through the current state.
    return _state->reloadMemberHostAccess();
}

// The view shows what Shown holds at this render. When the grants, the loading flag or the flows'
// busy set change, a new render builds another view with the new values.
QWidget* TeamsPanel::_buildHostAccessView()
{
    const TeamsPanelData& s = _state->state();
    auto* view = new MemberHostAccessView(
        MemberHostAccessView::Shown{
            .member = s.hostAccessMember.value_or(TeamMember{}),
            .grants = s.managedGrants,
            .loading = s.grantsLoading,
            .busy = _flows.state(),
            .compact = membersAsCards(),
        },
        this);
    connect(view, &MemberHostAccessView::backRequested, this, [this] { _state->closeMemberHostAccess(); });
    connect(view, &MemberHostAccessView::grantActionRequested, this, &TeamsPanel::_runGrantAction);
    connect(view, &MemberHostAccessView::addHostRequested, this, [this](const TeamMember& member) {
        // The team is looked up at the click, not when the view was built, and without a selected
        // team the request is dropped. The member comes with the signal.
        const std::optional<Team>& team = _state->state().selectedTeam;
        if (!team)
            return;
        _run(QStringLiteral("teams.addHostAccess"),
             _grantDialogs.addHostAccess(HostAccessPageLink(this, this), std::make_shared<GrantDialogsWidgets>(this),
                                         *team, member));
    });
    return view;
}

// Hands one action on a grant to the flow that carries it out. The view's signal brings only the
// action and the grant, so the team and the member are taken from the state; if either is missing
// nothing is started.
void TeamsPanel::_runGrantAction(AccessAction action, const Grant& grant)
{
    const TeamsPanelData& s = _state->state();
    if (!s.selectedTeam || !s.hostAccessMember)
        return;
    // Copied, because `s` refers into the live state. A QCoro task starts running as soon as it is
    // called, so the selection could already change while a flow is being started.
    const Team team = *s.selectedTeam;
    const TeamMember member = *s.hostAccessMember;
    const HostAccessPageLink page(this, this);
    switch (action) {
    case AccessAction::setup:
        _run(QStringLiteral("teams.setupManagedAccess"), _flows.setupManagedAccess(page, team, member, grant));
        return;
    case AccessAction::verify:
        _run(QStringLiteral("teams.verifyManagedAccess"), _flows.verifyManagedAccess(page, team, member, grant));
        return;
    // Both directions share one flow, which learns from the passed action whether to enable or
    // disable.
    case AccessAction::enable:
    case AccessAction::disable:
        _run(QStringLiteral("teams.changeManagedAccess"),
             _flows.changeManagedAccessStatus(page, team, member, grant, action));
        return;
    case AccessAction::rotate:
        _run(QStringLiteral("teams.rotateManagedKey"), _flows.rotateManagedAccessKey(page, team, member, grant));
        return;
    case AccessAction::revoke:
        _run(QStringLiteral("teams.revokeManagedAccess"), _flows.revokeManagedAccess(page, team, member, grant));
        return;
    // Editing belongs to the dialog flows, not to _flows, and therefore also needs a set of dialog
    // widgets. The shared pointer lets the flow keep them for as long as it runs.
    case AccessAction::edit:
        _run(QStringLiteral("teams.editHostAccess"),
             _grantDialogs.editManagedAccess(page, std::make_shared<GrantDialogsWidgets>(this), team, member, grant));
        return;
    case AccessAction::audit:
        _run(QStringLiteral("teams.showHostAccessAuditLog"),
             showHostAccessAuditLog(this, grant, auditViewerDependencies()));
        return;
    }
}

// Starts a task that no caller awaits: a click handler returns while the task may still be waiting
// for a dialog or the service, and gets no result. The operation name goes to runDetached together
// with the reporter.
void TeamsPanel::_run(const QString& operation, QCoro::Task<> task)
{
    runDetached(_stateDependencies.reporter, QStringLiteral("teams"), operation, std::move(task));
}

AuditViewerDependencies TeamsPanel::auditViewerDependencies() const
{
    // The team id is read at each call, so a viewer opened later gets the team that is open then.
    return AuditViewerDependencies{_stateDependencies.api, _stateDependencies.reporter, _state->selectedTeamId()};
}

// Builds the next face completely before the old one is taken out. The builders return widgets
// without a parent, and adding one to the column makes the panel its owner.
void TeamsPanel::_render()
{
    setAccessibleName(texts().teams());
    QWidget* next = nullptr;
    switch (teamsFace(_state->state())) {
    case TeamsFace::list:
        next = _buildListView();
        break;
    case TeamsFace::detail:
        next = _buildDetailView();
        break;
    case TeamsFace::hostAccess:
        next = _buildHostAccessView();
        break;
    }
    if (_content) {
        _column->removeWidget(_content);
        // Hidden at once so that the two faces are not visible together, but deleted later: a
        // signal from one of the old face's children may still be on the call stack when a render
        // is asked for directly.
        _content->hide();
        _content->deleteLater();
    }
    _content = next;
    _column->addWidget(_content, 1);
    _content->show();
}

// The order of the checks matters, since several conditions can hold at once. Loading comes first,
// so a running load hides an earlier error; the error comes before the empty test, so a failed
// first load with no teams shows the error face and not "No teams yet".
QWidget* TeamsPanel::_buildListView()
{
    const TeamsPanelData& s = _state->state();
    const AppTheme theme = ThemeScope::themeOf(this);
    auto* face = new QWidget;
    auto* column = new QVBoxLayout(face);
    if (s.loading) {
        face->setObjectName(QStringLiteral("teams-loading"));
        auto* progress = new QProgressBar;
        // A range from 0 to 0 makes QProgressBar show a moving busy indicator instead of a
        // percentage. With the text off as well, the accessible name is what tells a screen reader
        // what is going on.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedWidth(160);
        progress->setAccessibleName(texts().loadingTeams());
        column->addStretch(1);
        column->addWidget(progress, 0, Qt::AlignCenter);
        column->addStretch(1);
        return face;
    }
    if (s.error) {
        face->setObjectName(QStringLiteral("teams-error"));
        column->addStretch(1);
        QLabel* icon = iconLabel(kErrorIcon, 40, Tone::Error);
        column->addWidget(icon, 0, Qt::AlignCenter);
        QLabel* title = plainLabel(texts().couldNotLoadTeams(), face, QStringLiteral("teams-error-title"));
        title->setStyleSheet(QStringLiteral("font-weight:700;"));
        column->addWidget(title, 0, Qt::AlignCenter);
        QLabel* text = plainLabel(*s.error, face, QStringLiteral("teams-error-text"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        setTextRole(text, TextRole::Muted, theme);
        column->addWidget(text);
        auto* retry = new QPushButton(texts().retry());
        retry->setObjectName(QStringLiteral("teams-retry"));
        retry->setProperty("variant", "outlined");
        retry->setIcon(glyphIcon(kRefreshIcon, toneColor(theme, Tone::Accent)));
        // Loads again within the same state, unlike a rebuild, which replaces the state through
        // _makeState.
        connect(retry, &QPushButton::clicked, this,
                [this] { _run(QStringLiteral("teams.retry"), _state->fetchTeams()); });
        column->addWidget(retry, 0, Qt::AlignCenter);
        column->addStretch(1);
        return face;
    }
    if (s.teams.isEmpty()) {
        face->setObjectName(QStringLiteral("teams-empty"));
        QLabel* text = plainLabel(QStringLiteral("No teams yet. Click \"Create Team\" to get started."), face,
                                  QStringLiteral("teams-empty-text"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        setTextRole(text, TextRole::Muted, theme);
        column->addStretch(1);
        column->addWidget(text);
        column->addStretch(1);
        return face;
    }
    face->setObjectName(QStringLiteral("teams-list"));
    column->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(face);
    // The inner widget follows the viewport's width, and with the horizontal bar off the cards
    // have to fit into it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    auto* cards = new QVBoxLayout(inner);
    cards->setContentsMargins(20, 16, 20, 16);
    cards->setSpacing(10);
    for (const Team& team : s.teams)
        cards->addWidget(_buildTeamCard(team));
    // Takes up the spare height, so that a few cards stay together at the top instead of being
    // spread over the view.
    cards->addStretch(1);
    scroll->setWidget(inner);
    column->addWidget(scroll);
    return face;
}

// The handlers hold their own copy of the team, because the list in the state can be replaced
// while this card is still on screen. _state is read only when the click comes.
QWidget* TeamsPanel::_buildTeamCard(const Team& team)
{
    auto* card = new TeamCard(team, texts());
    const QPointer<TeamsPanel> self(this);
    connect(card, &TeamCard::menuRequested, this, [self, team](QWidget* anchor) {
        if (self)
            self->_showTeamMenu(anchor, team);
    });
    connect(card, &TeamCard::opened, this, [self, team] {
        if (self)
            self->_state->selectTeam(team);
    });
    return card;
}

// Every entry carries an action word ("edit", "delete" or "leave") and a copy of the team, and all
// of them end in the state's teamAction, which receives both. Ownership decides which entries are
// offered.
void TeamsPanel::_showTeamMenu(QWidget* anchor, const Team& team)
{
    const AppLocalizations& l = texts();
    const QPointer<TeamsPanel> self(this);
    const auto item = [self, team](const QString& label, const QString& action, bool danger) {
        ContextMenuItem entry;
        entry.label = label;
        entry.danger = danger;
        // The entries belong to the menu, not to a connection that ends with the panel, so each
        // one checks that the panel still exists before it runs.
        entry.onTap = [self, team, action] {
            if (self)
                self->_run(QStringLiteral("teams.teamAction"), self->_state->teamAction(action, team));
        };
        return entry;
    };
    QList<ContextMenuItem> items;
    if (isOwner(team))
        items << item(l.edit(), QStringLiteral("edit"), false) << item(l.delete_(), QStringLiteral("delete"), true);
    else
        items << item(l.leave(), QStringLiteral("leave"), false);
    // The menu opens at the anchor's lower left corner: for a button 32 pixels high, the point (0,
    // 32) in its own coordinates. The position is worked out before the menu waits for a choice,
    // so a render that deletes the card meanwhile does not matter to it.
    _run(QStringLiteral("teams.teamMenu"),
         korvane::showContextMenu(this, anchor->mapToGlobal(QPoint(0, anchor->height())), items));
}

// Needs a selected team, which it reads without a check, as do _buildMembersTab and _memberActions
// below it. teamsFace may therefore choose the detail only while selectedTeam is set.
QWidget* TeamsPanel::_buildDetailView()
{
    const TeamsPanelData& s = _state->state();
    const Team& team = *s.selectedTeam;
    const AppLocalizations& l = texts();
    const AppTheme theme = ThemeScope::themeOf(this);
    auto* face = new QWidget;
    face->setObjectName(QStringLiteral("team-detail"));
    auto* column = new QVBoxLayout(face);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    QToolButton* back = iconButton(kBackIcon, 20, Tone::Plain, l.back(), QStringLiteral("team-back"));
    connect(back, &QToolButton::clicked, this, [this] { _state->closeTeamDetail(); });
    header->addWidget(back);
    // The stretch of 1 gives the name all the spare width and pushes the audit button and the
    // badge to the right edge. In a narrow window the name is the part that gets cut.
    header->addWidget(elided(team.name.value_or(QString()), QStringLiteral("team-detail-name"),
                             QStringLiteral("font-size:18px; font-weight:700;")),
                      1);
    if (canViewTeamAudit(team)) {
        QToolButton* audit = iconButton(kAuditIcon, 20, Tone::Plain, l.teamAudit(), QStringLiteral("team-audit"));
        // Only announces the wish, with a copy of the team; addTeamsSection connects the signal to
        // a viewer.
        connect(audit, &QToolButton::clicked, this, [this, team] { emit teamAuditRequested(team); });
        header->addWidget(audit);
    }
    header->addWidget(roleBadge(l, team.role));
    column->addLayout(header);
    // The managed keys of a team host are sealed for the vault key the service hands the owner; the member
    // compares this line with the "Member key" the owner's Add Host Access dialog shows.
    const VaultState vault = _vault.state();
    // Without a public key ownKeyLine gets nullopt, and the label is added all the same. Once the
    // vault has a key, its change signal brings a render with the fingerprint.
    auto* ownKey =
        new QLabel(ownKeyLine(vault.publicKey() ? vaultKeyFingerprint(*vault.publicKey()) : std::nullopt, l));
    ownKey->setObjectName(QStringLiteral("team-detail-own-key"));
    ownKey->setTextFormat(Qt::PlainText);
    ownKey->setProperty("role", "muted");
    ownKey->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Has to follow the interaction flags, because QLabel sets a focus policy of its own when they
    // change. Tab focus lets keyboard users reach the line and select the fingerprint.
    ownKey->setFocusPolicy(Qt::TabFocus);
    ownKey->setAccessibleName(ownKey->text());
    column->addWidget(ownKey);
    column->addWidget(_buildMembersTab(), 1);
    return face;
}

QWidget* TeamsPanel::_buildMembersTab()
{
    const TeamsPanelData& s = _state->state();
    const Team& team = *s.selectedTeam;
    const QList<TeamMember>& members = s.members;
    const AppLocalizations& l = texts();
    const AppTheme theme = ThemeScope::themeOf(this);
    // Whether the user owns the open team decides on the invite button here and, passed to
    // _memberActions, on what each member's row offers.
    const bool manages = isOwner(team);
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("members-tab"));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget;
    header->setFixedHeight(48);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(4, 0, 4, 0);
    headerRow->setSpacing(8);
    QLabel* title = plainLabel(l.members(), header, QStringLiteral("members-title"));
    title->setStyleSheet(QStringLiteral("font-size:15px; font-weight:600;"));
    headerRow->addWidget(title);
    const int count = int(members.size());
    QLabel* number = plainLabel(QString::number(count), header, QStringLiteral("members-count"));
    setTextRole(number, TextRole::Muted, theme);
    headerRow->addWidget(number);
    headerRow->addStretch(1);
    if (manages) {
        QPushButton* invite = tintedButton(kInviteIcon, l.inviteMember(), QStringLiteral("invite-member"), theme);
        connect(invite, &QPushButton::clicked, this,
                [this] { _run(QStringLiteral("teams.openActivatedPage"), _state->openInvitePage()); });
        headerRow->addWidget(invite);
    }
    column->addWidget(header);
    // The header is already in place at this point, so the owner of a team without members still
    // has the invite button.
    if (count == 0) {
        QLabel* none = plainLabel(l.noMembers(), tab, QStringLiteral("members-empty"));
        none->setAlignment(Qt::AlignCenter);
        setTextRole(none, TextRole::Muted, theme);
        column->addWidget(none, 1);
        return tab;
    }
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    auto* rows = new QVBoxLayout(inner);
    rows->setContentsMargins(0, 0, 0, 0);
    // Chosen once per render for the whole list. _memberActions is told the same choice, so its
    // buttons match the card or the table row they sit in.
    if (membersAsCards()) {
        rows->setSpacing(10);
        for (const TeamMember& m : members)
            rows->addWidget(new MemberCard(m, l, theme, _memberActions(m, manages, true)));
    } else {
        rows->setSpacing(0);
        // The table header is the first line inside the scroll area, so it has the same width as
        // the rows, also when a vertical scroll bar appears, and scrolls away with them.
        rows->addWidget(membersTableHeader(l, theme));
        for (const TeamMember& m : members)
            rows->addWidget(new MemberRow(m, l, theme, _memberActions(m, manages, false)));
    }
    rows->addStretch(1);
    scroll->setWidget(inner);
    column->addWidget(scroll, 1);
    return tab;
}

QWidget* TeamsPanel::_memberActions(const TeamMember& member, bool manages, bool mobileCard)
{
    const Team team = *_state->state().selectedTeam;
    // Managing needs both conditions: the user owns the team, and canManageMember allows it for
    // this particular member. For anyone but the owner `manages` is false and the second question
    // is not asked.
    auto* actions = new MemberActions(member, manages && canManageMember(team, member), mobileCard, texts());
    const QPointer<TeamsPanel> self(this);
    // Ties a signal without arguments to an action on the panel and this member. The outer lambda
    // may capture by reference because it is used only within this function; the inner one lives
    // on in the connection and so holds copies. The actions get the panel as a parameter and
    // capture nothing.
    const auto on = [&](void (MemberActions::*signal)(), auto action) {
        connect(actions, signal, this, [self, member, action] {
            if (self)
                action(*self, member);
        });
    };
    on(&MemberActions::editRoleRequested, [](TeamsPanel& panel, const TeamMember& m) {
        panel._run(QStringLiteral("teams.editMemberRole"), panel._state->changeMemberRole(m));
    });
    // Starts no task here, unlike the other three actions. The task that opens the page is started
    // in _makeState, by the handler of memberHostAccessRequested.
    on(&MemberActions::hostAccessRequested,
       [](TeamsPanel& panel, const TeamMember& m) { panel._state->requestMemberHostAccess(m); });
    on(&MemberActions::messageRequested, [](TeamsPanel& panel, const TeamMember& m) {
        panel._run(QStringLiteral("teams.messageMember"), panel._state->openMemberConversation(m));
    });
    on(&MemberActions::removeRequested, [](TeamsPanel& panel, const TeamMember& m) {
        panel._run(QStringLiteral("teams.removeMember"), panel._state->removeMember(m));
    });
    return actions;
}

void addTeamsSection(HomeSections& sections, TeamAuditOpener openTeamAudit)
{
    // The section holds a factory, not a panel, so the opener is captured by value and is still
    // there for panels created long after this function has returned.
    sections.add(Section::teams,
                 HomeSection{
                     .panel = [openTeamAudit](ProviderRegistry& registry, QWidget* parent) -> QWidget* {
                         auto* panel = new TeamsPanel(registry, parent);
                         // Calling an empty std::function throws, so without an opener nothing is
                         // connected and the button's signal has no receiver from here.
                         if (openTeamAudit)
                             QObject::connect(
                                 panel, &TeamsPanel::teamAuditRequested, panel,
                                 [panel, openTeamAudit](const Team& team) { openTeamAudit(*panel, team); });
                         return panel;
                     },
                     .addDialogs = {{QStringLiteral("team"), &openTeamDialog}},
                 });
}

} // namespace korvane
