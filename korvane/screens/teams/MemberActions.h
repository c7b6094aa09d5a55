#pragma once

#include "config/AppTheme.h"
#include "models/Team.h"

#include <QWidget>

class QHBoxLayout;

namespace korvane {

class AppLocalizations;

// The actions on one member of a team, as icon buttons aligned right. The owner's row has none. A member the user
// may not manage shows a "no actions" sign; on a member card (the handheld layout) "Message" stays for a
// registered member. Otherwise: "Edit role", "Host access" (not on a card), "Message" and "Remove member".
class MemberActions : public QWidget {
    Q_OBJECT
public:
    // `mayManage`: the user may act on this member; `onCard`: the actions of a member card.
    MemberActions(const TeamMember& member, bool mayManage, bool onCard, const AppLocalizations& t,
                  QWidget* parent = nullptr);

signals:
    void editRoleRequested();
    void hostAccessRequested();
    void messageRequested();
    void removeRequested();

private:
    void _add(char16_t icon, Tone tone, const QString& tip, const QString& name, void (MemberActions::*signal)());
    void _addUnavailable(const AppLocalizations& t);

    QHBoxLayout* _row;
};

} // namespace korvane
