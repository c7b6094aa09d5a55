#pragma once

#include "models/Team.h"

#include <QFrame>

namespace korvane {

class AppLocalizations;

// One team of the list: its icon, name, role badge and member count, and a menu button. A click anywhere but
// the menu button, or Enter or Space while the card has the focus, opens the team.
class TeamCard : public QFrame {
    Q_OBJECT
public:
    TeamCard(const Team& team, const AppLocalizations& l, QWidget* parent = nullptr);

signals:
    void opened();
    // The menu button was pressed; the menu opens under `anchor`.
    void menuRequested(QWidget* anchor);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace korvane
