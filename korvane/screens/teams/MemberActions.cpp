/*
 * Decides once, in the constructor, which buttons one member gets; a changed role or right needs a
 * new widget. Each button's click is passed on as a signal without arguments, so whoever creates
 * the widget has to know which member it stands for.
 */
#include "screens/teams/MemberActions.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/common/IconKit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace korvane {

namespace {

constexpr char16_t kEditIcon = MaterialIcon::edit;
constexpr char16_t kHostIcon = MaterialIcon::dns;
constexpr char16_t kMessageIcon = MaterialIcon::message;
constexpr char16_t kRemoveIcon = MaterialIcon::deleteIcon;
constexpr char16_t kBlockIcon = MaterialIcon::block;

} // namespace

MemberActions::MemberActions(const TeamMember& member, bool mayManage, bool onCard, const AppLocalizations& t,
                             QWidget* parent)
    : QWidget(parent)
    , _row(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("member-actions"));
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(4);
    // The stretch comes before the icons, which pushes everything added later to the right edge.
    _row->addStretch(1);
    // Tested before `mayManage`, so even a user who may manage members gets an empty widget for
    // the owner.
    if (member.role.is(TeamRole::owner))
        return;
    // These lambdas capture by reference and are called only inside the constructor, while
    // `member` and `t` are still alive.
    const auto editRole = [&] {
        _add(kEditIcon, Tone::Accent, t.editRole(), QStringLiteral("member-edit-role"),
             &MemberActions::editRoleRequested);
    };
    const auto remove = [&] {
        _add(kRemoveIcon, Tone::Error, t.removeMember(), QStringLiteral("member-remove"),
             &MemberActions::removeRequested);
    };
    const auto message = [&] {
        _add(kMessageIcon, Tone::Accent, t.message(), QStringLiteral("member-message"),
             &MemberActions::messageRequested);
    };
    if (onCard) {
        // On a card this does not depend on `mayManage`: a member with a userId whom the user may
        // not manage gets the message button and then the sign, one without a userId gets the sign
        // alone.
        if (member.userId)
            message();
        if (mayManage) {
            editRole();
            remove();
        } else {
            _addUnavailable(t);
        }
        return;
    }
    if (!mayManage) {
        _addUnavailable(t);
        return;
    }
    editRole();
    _add(kHostIcon, Tone::Accent, t.hostAccess(), QStringLiteral("member-host-access"),
         &MemberActions::hostAccessRequested);
    message();
    remove();
}

// Connects signal to signal; the checked flag of clicked() is dropped because the target takes no
// arguments.
void MemberActions::_add(char16_t icon, Tone tone, const QString& tip, const QString& name,
                         void (MemberActions::*signal)())
{
    QToolButton* button = iconButton(icon, 14, tone, tip, name, this);
    connect(button, &QToolButton::clicked, this, signal);
    _row->addWidget(button);
}

void MemberActions::_addUnavailable(const AppLocalizations& t)
{
    QLabel* icon = iconLabel(kBlockIcon, 14, Tone::Neutral, this);
    icon->setObjectName(QStringLiteral("member-unavailable"));
    icon->setToolTip(t.noActionsAvailable());
    _row->addWidget(icon);
}

} // namespace korvane
