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
#include "screens/teams/TeamDialog.h"
#include "screens/teams/access/AccessProgressDialog.h"
#include "screens/teams/access/GrantDialogParts.h"
#include "screens/teams/access/GrantDialogsWidgets.h"
#include "screens/teams/access/MemberHostAccessView.h"
#include "screens/teams/access/MemberKeyChangedDialog.h"
#include "screens/teams/access/SudoPasswordDialog.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/WebPortalService.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/DialogParts.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/common/UnopenedPageDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr char16_t kTeamIcon = MaterialIcon::group;
constexpr char16_t kMoreIcon = MaterialIcon::moreVert;
constexpr char16_t kErrorIcon = MaterialIcon::error;
constexpr char16_t kRefreshIcon = MaterialIcon::refresh;
constexpr char16_t kBackIcon = MaterialIcon::arrowBack;
constexpr char16_t kAuditIcon = MaterialIcon::history;
constexpr char16_t kInviteIcon = MaterialIcon::personAdd;
constexpr char16_t kEditIcon = MaterialIcon::edit;
constexpr char16_t kHostIcon = MaterialIcon::dns;
constexpr char16_t kMessageIcon = MaterialIcon::message;
constexpr char16_t kRemoveIcon = MaterialIcon::deleteIcon;
constexpr char16_t kBlockIcon = MaterialIcon::block;

const QColor kIndigo(0xFF6366F1u);

ElidedLabel* elided(const QString& text, const QString& name, const QString& look, QWidget* parent = nullptr)
{
    auto* label = new ElidedLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFullText(text);
    label->setObjectName(name);
    if (!look.isEmpty())
        label->setStyleSheet(look);
    label->setMinimumWidth(20);
    return label;
}

QLabel* iconLabel(char16_t icon, int size, const QColor& color)
{
    auto* label = new QLabel(QString(QChar(icon)));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(iconFontLook(size) + QStringLiteral(" color:%1;").arg(color.name()));
    return label;
}

// A glyph of the icon font as an image, for buttons that carry a text beside it.
QIcon glyphIcon(char16_t icon, const QColor& color)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(iconFont(26));
    painter.setPen(color);
    painter.drawText(image.rect(), Qt::AlignCenter, QString(QChar(icon)));
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

// A small pill: the text in the colour on the colour at `alpha` percent.
QLabel* pill(const QString& text, const QColor& color, const QString& name, int alphaPercent = 15, bool bold = false)
{
    auto* label = elided(text, name, QString());
    QColor fill = color;
    fill.setAlphaF(alphaPercent / 100.0);
    label->setStyleSheet(QStringLiteral("color:%1; background:rgba(%2,%3,%4,%5); border-radius:8px; padding:2px 8px;"
                                        "font-size:11px; font-weight:%6;")
                             .arg(color.name())
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alpha())
                             .arg(bold ? 700 : 500));
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

QString localizedRole(const AppLocalizations& l, const QString& role)
{
    if (role == QLatin1String("owner"))
        return l.owner();
    if (role == QLatin1String("member"))
        return l.member();
    return role; // "admin" and any other value as they come
}

QString localizedStatus(const AppLocalizations& l, const QString& status)
{
    static const QMap<QString, QString (AppLocalizations::*)() const> keys{
        {QStringLiteral("Active"), &AppLocalizations::active},
        {QStringLiteral("Shared"), &AppLocalizations::shared},
        {QStringLiteral("Not Shared"), &AppLocalizations::notShared},
        {QStringLiteral("Disabled"), &AppLocalizations::disabled},
        {QStringLiteral("Not Registered"), &AppLocalizations::notRegistered},
        {QStringLiteral("Vault Required"), &AppLocalizations::vaultRequired},
        {QStringLiteral("Inactive"), &AppLocalizations::inactive},
    };
    const auto key = keys.constFind(status);
    return key == keys.constEnd() ? status : (l.*key.value())();
}

QLabel* roleBadge(const AppLocalizations& l, const AppTheme& theme, const QString& role)
{
    return pill(localizedRole(l, role), roleColor(role).value_or(mutedColor(theme)), QStringLiteral("role-badge"));
}

QLabel* statusBadge(const AppLocalizations& l, const AppTheme& theme, const QString& status, const QString& name)
{
    return pill(localizedStatus(l, status), statusColor(status).value_or(mutedColor(theme)), name);
}

QToolButton* iconButton(char16_t icon, int size, const QColor& color, const QString& tip, const QString& name)
{
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(QString(QChar(icon)));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setStyleSheet(
        QStringLiteral("QToolButton { color:%1; border:none; padding:3px; %2 }").arg(color.name(), iconFontLook(size)));
    return button;
}

// The tinted button of the members tab: icon and label at size 12 in indigo on indigo at 15 %.
QPushButton* actionButton(char16_t icon, const QString& label, const QString& name)
{
    auto* button = new QPushButton(label);
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(glyphIcon(icon, kIndigo));
    button->setIconSize(QSize(14, 14));
    button->setStyleSheet(QStringLiteral("QPushButton { color:%1; background:rgba(99,102,241,38); border:none;"
                                         " border-radius:6px; padding:5px 10px; font-size:12px; }")
                              .arg(kIndigo.name()));
    return button;
}

// A card that opens on a click anywhere but its menu button, or on Enter or Space while it has the focus.
class TeamCard : public QFrame {
public:
    std::function<void()> onClick;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && onClick) {
            onClick();
            return;
        }
        QFrame::keyPressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
        QFrame::mouseReleaseEvent(event);
    }
};

} // namespace

TeamsPanel::TeamsPanel(ProviderRegistry& registry, QWidget* parent)
    : QWidget(parent)
    , ViewPrompts(this)
    , _registry(registry)
    , _flows(registry.read(hostAccessFlowsProvider))
{
    setObjectName(QStringLiteral("teams-panel"));
    setAccessibleName(QStringLiteral("Teams"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _renderer = new RenderScheduler(this);
    connect(_renderer, &RenderScheduler::renderDue, this, &TeamsPanel::_render);
    // A created team makes the section start afresh: a new state, whose list is loaded again.
    connect(&registry.read(teamsRebuildProvider), &StateHolderBase::changed, this, &TeamsPanel::_makeState);
    // The busy set of the grant flows outlives this panel; its changes redraw the member page.
    connect(&_flows, &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    connect(&registry.read(vaultProvider), &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    _makeState();
}

TeamsPanel::~TeamsPanel() = default;

void TeamsPanel::_makeState()
{
    const bool detailWasOpen = _state && _state->state().selectedTeam;
    delete _state; // what it was still loading finds it gone and changes nothing
    _state = new TeamsPanelState(
        TeamsPanelState::Parts{
            .api = _registry.read(apiServiceProvider),
            .reporter = _registry.read(sentryReporterProvider),
            .auth = _registry.read(authProvider),
            .portal = _registry.read(webPortalServiceProvider),
            .runtimeConfig = _registry.read(runtimeConfigProvider),
            .teamsRefresh = _registry.read(teamsRefreshProvider),
        },
        *this, this);
    connect(_state, &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    connect(_state, &TeamsPanelState::detailChanged, this, &TeamsPanel::detailOpenChanged);
    connect(_state, &TeamsPanelState::memberHostAccessRequested, this, [this](const Json& member) {
        _run(QStringLiteral("teams.openMemberHostAccess"), _state->openMemberHostAccess(member));
    });
    if (detailWasOpen)
        emit detailOpenChanged(false);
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
    return _handheld && window()->width() < 700;
}

const AppLocalizations& TeamsPanel::texts() const
{
    return AppLocalizations::of(this);
}

QCoro::Task<std::optional<QString>> TeamsPanel::askTeamName(Json team)
{
    auto* dialog = new EditTeamDialog(jsonText(team, "name"), this);
    const QPointer<EditTeamDialog> d(dialog);
    const int result = co_await runDialog(dialog);
    std::optional<QString> name;
    if (d && result == QDialog::Accepted)
        name = d->result();
    if (d)
        d->deleteLater();
    co_return name;
}

QCoro::Task<std::optional<QString>> TeamsPanel::askMemberRole(Json member)
{
    auto* dialog = new EditMemberDialog(memberRole(member), this);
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
    korvane::showUnopenedPage(this, address, whatToDo);
}

QCoro::Task<bool> TeamsPanel::confirmPasswordlessSudo(QString hostLabel, QString remoteUser, bool isWindows)
{
    // The grant editor's own elevated-privilege confirmation, in its sudo or Windows wording.
    auto dialogs = std::make_shared<GrantDialogsWidgets>(this);
    co_return co_await dialogs->confirmElevatedPrivilege(
        ElevatedConfirmation{.hostLabel = hostLabel, .remoteUsername = remoteUser, .windows = isWindows});
}

QCoro::Task<std::optional<QString>> TeamsPanel::askSudoPassword(SudoPasswordAsk ask)
{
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
    co_return answer == QDialog::Accepted;
}

std::shared_ptr<AccessProgressController> TeamsPanel::showAccessProgress(QString title, QString subtitle)
{
    return AccessProgressDialog::open(this, std::move(title), std::move(subtitle));
}

QCoro::Task<> TeamsPanel::reloadMemberHostAccess()
{
    return _state->reloadMemberHostAccess();
}

QWidget* TeamsPanel::_buildHostAccessView()
{
    const TeamsPanelData& s = _state->state();
    auto* view = new MemberHostAccessView(
        MemberHostAccessView::Shown{
            .member = s.hostAccessMember.value_or(Json::object()),
            .grants = s.managedGrants,
            .loading = s.grantsLoading,
            .busy = _flows.state(),
            .compact = membersAsCards(),
        },
        this);
    connect(view, &MemberHostAccessView::backRequested, this, [this] { _state->closeMemberHostAccess(); });
    connect(view, &MemberHostAccessView::grantActionRequested, this, &TeamsPanel::_runGrantAction);
    connect(view, &MemberHostAccessView::addHostRequested, this, [this](const Json& member) {
        const std::optional<Json>& team = _state->state().selectedTeam;
        if (!team)
            return;
        _run(QStringLiteral("teams.addHostAccess"),
             _registry.read(grantDialogFlowsProvider)
                 .addHostAccess(HostAccessPageLink(this, this), std::make_shared<GrantDialogsWidgets>(this), *team,
                                member));
    });
    return view;
}

void TeamsPanel::_runGrantAction(AccessAction action, const Grant& grant)
{
    const TeamsPanelData& s = _state->state();
    if (!s.selectedTeam || !s.hostAccessMember)
        return;
    const Json team = *s.selectedTeam;
    const Json member = *s.hostAccessMember;
    const HostAccessPageLink page(this, this);
    switch (action) {
    case AccessAction::setup:
        _run(QStringLiteral("teams.setupManagedAccess"), _flows.setupManagedAccess(page, team, member, grant));
        return;
    case AccessAction::verify:
        _run(QStringLiteral("teams.verifyManagedAccess"), _flows.verifyManagedAccess(page, team, member, grant));
        return;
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
    case AccessAction::edit:
        _run(QStringLiteral("teams.editHostAccess"),
             _registry.read(grantDialogFlowsProvider)
                 .editManagedAccess(page, std::make_shared<GrantDialogsWidgets>(this), team, member, grant));
        return;
    case AccessAction::audit:
        _run(
            QStringLiteral("teams.showHostAccessAuditLog"),
            showHostAccessAuditLog(this, grant,
                                   AuditViewerParts{_registry.read(apiServiceProvider),
                                                    _registry.read(sentryReporterProvider), _state->selectedTeamId()}));
        return;
    }
}

void TeamsPanel::_run(const QString& operation, QCoro::Task<> task)
{
    runDetached(_registry.read(sentryReporterProvider), QStringLiteral("teams"), operation, std::move(task));
}

void TeamsPanel::_render()
{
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
        _content->hide();
        _content->deleteLater();
    }
    _content = next;
    _column->addWidget(_content, 1);
    _content->show();
}

QWidget* TeamsPanel::_buildListView()
{
    const TeamsPanelData& s = _state->state();
    const AppTheme theme = ThemeScope::themeOf(this);
    auto* face = new QWidget;
    auto* column = new QVBoxLayout(face);
    if (s.loading) {
        face->setObjectName(QStringLiteral("teams-loading"));
        auto* progress = new QProgressBar;
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedWidth(160);
        progress->setAccessibleName(QStringLiteral("Loading teams"));
        column->addStretch(1);
        column->addWidget(progress, 0, Qt::AlignCenter);
        column->addStretch(1);
        return face;
    }
    if (s.error) {
        face->setObjectName(QStringLiteral("teams-error"));
        column->addStretch(1);
        QLabel* icon = iconLabel(kErrorIcon, 40, theme.colors.error);
        column->addWidget(icon, 0, Qt::AlignCenter);
        QLabel* title = plainLabel(QStringLiteral("Could not load teams"), face, QStringLiteral("teams-error-title"));
        title->setStyleSheet(QStringLiteral("font-weight:700;"));
        column->addWidget(title, 0, Qt::AlignCenter);
        QLabel* text = plainLabel(*s.error, face, QStringLiteral("teams-error-text"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        setTextRole(text, TextRole::Muted, theme);
        column->addWidget(text);
        auto* retry = new QPushButton(QStringLiteral("Retry"));
        retry->setObjectName(QStringLiteral("teams-retry"));
        retry->setProperty("variant", "outlined");
        retry->setIcon(glyphIcon(kRefreshIcon, theme.colors.accent));
        connect(retry, &QPushButton::clicked, this,
                [this] { _run(QStringLiteral("teams.retry"), _state->fetchTeams()); });
        column->addWidget(retry, 0, Qt::AlignCenter);
        column->addStretch(1);
        return face;
    }
    if (s.teams.empty() || !s.teams.is_array()) {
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
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    auto* cards = new QVBoxLayout(inner);
    cards->setContentsMargins(20, 16, 20, 16);
    cards->setSpacing(10);
    for (const Json& team : s.teams)
        cards->addWidget(_buildTeamCard(team));
    cards->addStretch(1);
    scroll->setWidget(inner);
    column->addWidget(scroll);
    return face;
}

QWidget* TeamsPanel::_buildTeamCard(const Json& team)
{
    const AppLocalizations& l = texts();
    const AppTheme theme = ThemeScope::themeOf(this);
    auto* card = new TeamCard;
    card->setObjectName(QStringLiteral("team-card"));
    card->setProperty("role", "card");
    card->setCursor(Qt::PointingHandCursor);
    card->setFocusPolicy(Qt::StrongFocus);
    card->setStyleSheet(QStringLiteral("QFrame#team-card { border:1px solid %1; border-radius:10px; background:%2; }"
                                       " QFrame#team-card:focus { border-color:%3; }")
                            .arg(theme.colors.border.name(), theme.colors.surface.name(), theme.colors.accent.name()));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 8, 12);
    row->setSpacing(12);
    row->addWidget(iconLabel(kTeamIcon, 24, kIndigo), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    const QString name = jsonText(team, "name");
    texts->addWidget(elided(name, QStringLiteral("team-name"), QStringLiteral("font-size:15px; font-weight:600;")));
    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(roleBadge(l, theme, teamRole(team)));
    badges->addWidget(pill(memberCountText(team), mutedColor(theme), QStringLiteral("member-count")));
    badges->addStretch(1);
    texts->addLayout(badges);
    row->addLayout(texts, 1);
    QToolButton* menu = iconButton(kMoreIcon, 20, mutedColor(theme), QStringLiteral("Team actions: ") + name,
                                   QStringLiteral("team-menu"));
    row->addWidget(menu, 0, Qt::AlignVCenter);
    const QPointer<TeamsPanel> self(this);
    connect(menu, &QToolButton::clicked, this, [self, menu, team] {
        if (self)
            self->_showTeamMenu(menu, team);
    });
    card->onClick = [self, team] {
        if (self)
            self->_state->selectTeam(team);
    };
    card->setAccessibleName(name);
    return card;
}

void TeamsPanel::_showTeamMenu(QWidget* anchor, const Json& team)
{
    const AppLocalizations& l = texts();
    const QPointer<TeamsPanel> self(this);
    const auto item = [self, team](const QString& label, const QString& action, bool danger) {
        ContextMenuItem entry;
        entry.label = label;
        entry.danger = danger;
        entry.onTap = [self, team, action] {
            if (self)
                self->_run(QStringLiteral("teams.teamAction"), self->_state->teamAction(action, team));
        };
        return entry;
    };
    QList<ContextMenuItem> items;
    if (isOwner(team))
        items << item(l.edit(), QStringLiteral("edit"), false)
              << item(QStringLiteral("Delete"), QStringLiteral("delete"), true);
    else
        items << item(l.leave(), QStringLiteral("leave"), false);
    _run(QStringLiteral("teams.teamMenu"),
         korvane::showContextMenu(this, anchor->mapToGlobal(QPoint(0, anchor->height())), items));
}

QWidget* TeamsPanel::_buildDetailView()
{
    const TeamsPanelData& s = _state->state();
    const Json& team = *s.selectedTeam;
    const AppLocalizations& l = texts();
    const AppTheme theme = ThemeScope::themeOf(this);
    auto* face = new QWidget;
    face->setObjectName(QStringLiteral("team-detail"));
    auto* column = new QVBoxLayout(face);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    QToolButton* back =
        iconButton(kBackIcon, 20, theme.colors.text, QStringLiteral("Back"), QStringLiteral("team-back"));
    connect(back, &QToolButton::clicked, this, [this] { _state->closeTeamDetail(); });
    header->addWidget(back);
    header->addWidget(elided(jsonText(team, "name"), QStringLiteral("team-detail-name"),
                             QStringLiteral("font-size:18px; font-weight:700;")),
                      1);
    if (canViewTeamAudit(team)) {
        QToolButton* audit =
            iconButton(kAuditIcon, 20, theme.colors.text, QStringLiteral("Team audit"), QStringLiteral("team-audit"));
        connect(audit, &QToolButton::clicked, this, [this, team] { emit teamAuditRequested(team); });
        header->addWidget(audit);
    }
    header->addWidget(roleBadge(l, theme, teamRole(team)));
    column->addLayout(header);
    // The managed keys of a team host are sealed for the vault key the service hands the owner; the member
    // compares this line with the "Member key" the owner's Add Host Access dialog shows.
    const VaultState vault = _registry.read(vaultProvider).state();
    auto* ownKey = new QLabel(ownKeyLine(vault.publicKey() ? vaultKeyFingerprint(*vault.publicKey()) : std::nullopt));
    ownKey->setObjectName(QStringLiteral("team-detail-own-key"));
    ownKey->setTextFormat(Qt::PlainText);
    ownKey->setProperty("role", "muted");
    ownKey->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ownKey->setFocusPolicy(Qt::TabFocus);
    ownKey->setAccessibleName(ownKey->text());
    column->addWidget(ownKey);
    column->addWidget(_buildMembersTab(), 1);
    return face;
}

QWidget* TeamsPanel::_buildMembersTab()
{
    const TeamsPanelData& s = _state->state();
    const Json& team = *s.selectedTeam;
    const Json& members = s.members;
    const AppLocalizations& l = texts();
    const AppTheme theme = ThemeScope::themeOf(this);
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
    const int count = members.is_array() ? int(members.size()) : 0;
    QLabel* number = plainLabel(QString::number(count), header, QStringLiteral("members-count"));
    setTextRole(number, TextRole::Muted, theme);
    headerRow->addWidget(number);
    headerRow->addStretch(1);
    if (manages) {
        QPushButton* invite = actionButton(kInviteIcon, l.inviteMember(), QStringLiteral("invite-member"));
        connect(invite, &QPushButton::clicked, this,
                [this] { _run(QStringLiteral("teams.openActivatedPage"), _state->openInvitePage()); });
        headerRow->addWidget(invite);
    }
    column->addWidget(header);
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
    if (membersAsCards()) {
        rows->setSpacing(10);
        for (const Json& m : members)
            rows->addWidget(_buildMemberCard(m, manages));
    } else {
        rows->setSpacing(0);
        // The header row: tinted, 34 high, muted semi-bold captions.
        auto* head = new QFrame;
        head->setObjectName(QStringLiteral("members-table-header"));
        head->setFixedHeight(34);
        const QColor tint = theme.colors.border;
        head->setStyleSheet(
            QStringLiteral("QFrame#members-table-header { background:rgba(%1,%2,%3,110); border-radius:6px; }")
                .arg(tint.red())
                .arg(tint.green())
                .arg(tint.blue()));
        auto* cells = new QHBoxLayout(head);
        cells->setContentsMargins(10, 0, 10, 0);
        cells->setSpacing(8);
        const QString look = QStringLiteral("font-size:11px; font-weight:600; color:%1;").arg(mutedColor(theme).name());
        const std::pair<QString, int> columns[] = {
            {l.member(), 2}, {l.email(), 3}, {l.accountStatus(), 2}, {l.sharingStatus(), 2}, {l.role(), 2}};
        for (const auto& [caption, flex] : columns)
            cells->addWidget(elided(caption, QStringLiteral("members-column"), look), flex);
        ElidedLabel* actions = elided(l.actions(), QStringLiteral("members-column"), look);
        actions->setFixedWidth(124);
        actions->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cells->addWidget(actions);
        rows->addWidget(head);
        for (const Json& m : members)
            rows->addWidget(_buildMemberRow(m, manages));
    }
    rows->addStretch(1);
    scroll->setWidget(inner);
    column->addWidget(scroll, 1);
    return tab;
}

QWidget* TeamsPanel::_buildMemberRow(const Json& member, bool manages)
{
    const AppLocalizations& l = texts();
    const AppTheme theme = ThemeScope::themeOf(this);
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("member-row"));
    row->setMinimumHeight(44);
    row->setStyleSheet(QStringLiteral("QFrame#member-row { border:none; border-bottom:1px solid %1; }")
                           .arg(theme.colors.border.name()));
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(10, 4, 10, 4);
    cells->setSpacing(8);
    const QString account = accountStatus(member);
    cells->addWidget(elided(memberDisplayName(member).value_or(l.pendingInvite()), QStringLiteral("member-name"),
                            QStringLiteral("font-size:13px;")),
                     2);
    cells->addWidget(elided(memberEmail(member), QStringLiteral("member-email"),
                            QStringLiteral("font-size:12px; color:%1;").arg(mutedColor(theme).name())),
                     3);
    const auto badgeCell = [](QLabel* badge) {
        auto* cell = new QWidget;
        auto* line = new QHBoxLayout(cell);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(badge);
        line->addStretch(1);
        return cell;
    };
    cells->addWidget(badgeCell(statusBadge(l, theme, account, QStringLiteral("account-status"))), 2);
    cells->addWidget(badgeCell(statusBadge(l, theme, sharingStatus(member, account), QStringLiteral("sharing-status"))),
                     2);
    QLabel* role = roleBadge(l, theme, memberRole(member));
    cells->addWidget(badgeCell(role), 2);
    QWidget* actions = _memberActions(member, manages, false);
    actions->setFixedWidth(124);
    cells->addWidget(actions);
    return row;
}

QWidget* TeamsPanel::_buildMemberCard(const Json& member, bool manages)
{
    const AppLocalizations& l = texts();
    const AppTheme theme = ThemeScope::themeOf(this);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("member-card"));
    card->setStyleSheet(QStringLiteral("QFrame#member-card { border:1px solid %1; border-radius:10px; background:%2; }")
                            .arg(theme.colors.border.name(), theme.colors.surface.name()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(elided(memberDisplayName(member).value_or(l.pendingInvite()), QStringLiteral("member-name"),
                            QStringLiteral("font-size:17px; font-weight:700;")));
    names->addWidget(elided(memberEmail(member), QStringLiteral("member-email"),
                            QStringLiteral("font-size:13px; color:%1;").arg(mutedColor(theme).name())));
    top->addLayout(names, 1);
    top->addWidget(roleBadge(l, theme, memberRole(member)), 0, Qt::AlignTop);
    column->addLayout(top);
    const QString account = accountStatus(member);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(statusBadge(l, theme, account, QStringLiteral("account-status")));
    badges->addWidget(statusBadge(l, theme, sharingStatus(member, account), QStringLiteral("sharing-status")));
    badges->addStretch(1);
    column->addLayout(badges);
    if (memberRole(member) != QLatin1String("owner")) {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setStyleSheet(QStringLiteral("color:%1;").arg(theme.colors.border.name()));
        column->addWidget(line);
        auto* actionsRow = new QHBoxLayout;
        actionsRow->addStretch(1);
        actionsRow->addWidget(_memberActions(member, manages, true));
        column->addLayout(actionsRow);
    }
    return card;
}

QWidget* TeamsPanel::_memberActions(const Json& member, bool manages, bool mobileCard)
{
    const AppTheme theme = ThemeScope::themeOf(this);
    const Json team = *_state->state().selectedTeam;
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("member-actions"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addStretch(1);
    if (memberRole(member) == QLatin1String("owner"))
        return box;
    const bool mayManage = manages && canManageMember(team, member);
    const QPointer<TeamsPanel> self(this);
    const auto button = [&](char16_t icon, const QColor& color, const QString& tip, const QString& name,
                            std::function<void()> action) {
        QToolButton* b = iconButton(icon, 14, color, tip, name);
        connect(b, &QToolButton::clicked, this, [self, action] {
            if (self)
                action();
        });
        row->addWidget(b);
    };
    const auto editRole = [&] {
        button(kEditIcon, kIndigo, QStringLiteral("Edit role"), QStringLiteral("member-edit-role"), [self, member] {
            self->_run(QStringLiteral("teams.editMemberRole"), self->_state->changeMemberRole(member));
        });
    };
    const auto remove = [&] {
        button(
            kRemoveIcon, theme.colors.error, QStringLiteral("Remove member"), QStringLiteral("member-remove"),
            [self, member] { self->_run(QStringLiteral("teams.removeMember"), self->_state->removeMember(member)); });
    };
    const auto message = [&] {
        button(kMessageIcon, kIndigo, QStringLiteral("Message"), QStringLiteral("member-message"), [self, member] {
            self->_run(QStringLiteral("teams.messageMember"), self->_state->openMemberConversation(member));
        });
    };
    const auto unavailable = [&] {
        QLabel* icon = iconLabel(kBlockIcon, 14, mutedColor(theme));
        icon->setObjectName(QStringLiteral("member-unavailable"));
        icon->setToolTip(QStringLiteral("No actions available"));
        row->addWidget(icon);
    };
    if (mobileCard) {
        if (intValue(member, "user_id"))
            message();
        if (mayManage) {
            editRole();
            remove();
        } else {
            unavailable();
        }
        return box;
    }
    if (!mayManage) {
        unavailable();
        return box;
    }
    editRole();
    button(kHostIcon, kIndigo, QStringLiteral("Host access"), QStringLiteral("member-host-access"),
           [self, member] { self->_state->requestMemberHostAccess(member); });
    message();
    remove();
    return box;
}

void addTeamsSection(HomeSections& sections, TeamAuditOpener openTeamAudit)
{
    sections.add(Section::teams,
                 HomeSection{
                     .panel = [openTeamAudit](ProviderRegistry& registry, QWidget* parent) -> QWidget* {
                         auto* panel = new TeamsPanel(registry, parent);
                         if (openTeamAudit)
                             QObject::connect(panel, &TeamsPanel::teamAuditRequested, panel,
                                              [panel, &registry, openTeamAudit](const Json& team) {
                                                  openTeamAudit(*panel, registry, team);
                                              });
                         return panel;
                     },
                     .addDialogs = {{QStringLiteral("team"), &openTeamDialog}},
                 });
}

} // namespace korvane
