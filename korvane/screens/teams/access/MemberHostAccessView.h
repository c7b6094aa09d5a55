#pragma once
// The member host-access page of the teams section: a header (back arrow, "Host Access for <name>", the e-mail
// line, "Add Host"), then a spinner while the grants load, the empty state, or one card per grant in the order
// the service gave them. A card shows the host, its address and status pill (the busy badge while an operation
// runs on it), the status box, seven policy tiles, the next step and the buttons of the status model.
//
// Built anew on every render of the teams panel from what the panel's state and the flows' busy set publish; it
// decides nothing and tells the panel what was pressed.

#include "models/Team.h"
#include "providers/teams/access/HostAccessFlows.h"

#include <QWidget>

namespace korvane {

class MemberHostAccessView : public QWidget {
    Q_OBJECT
public:
    struct Shown {
        TeamMember member;
        QList<Grant> grants;
        bool loading = false;
        HostAccessBusy busy;
        // The handheld layout (a phone-sized window on iOS or Android): no "Add Host", two tiles a row.
        bool compact = false;
    };

    MemberHostAccessView(const Shown& shown, QWidget* parent = nullptr);

signals:
    void backRequested();
    void addHostRequested(korvane::TeamMember member);
    // `action` is one of access_action (the card's button), `grant` the card's grant.
    void grantActionRequested(korvane::AccessAction action, korvane::Grant grant);

private:
    QWidget* _header(const Shown& shown);
    QWidget* _card(const Grant& grant, const Shown& shown);
};

} // namespace korvane
