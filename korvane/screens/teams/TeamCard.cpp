/*
 * Shows a team and turns input into two signals: a click or key on the card becomes opened(), the
 * menu button's click becomes menuRequested(). Neither signal names the team, so the receiver has
 * to know which card it connected.
 */
#include "screens/teams/TeamCard.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/teams/TeamRecords.h"
#include "screens/teams/TeamTexts.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/IconKit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr char16_t kTeamIcon = MaterialIcon::group;
constexpr char16_t kMoreIcon = MaterialIcon::moreVert;

} // namespace

TeamCard::TeamCard(const Team& team, const AppLocalizations& l, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("team-card"));
    setProperty("role", "roundCard");
    setCursor(Qt::PointingHandCursor);
    // Lets the card take the focus by Tab and by click; without a focus policy keyPressEvent would
    // not be reached from the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 8, 12);
    row->setSpacing(12);
    row->addWidget(iconLabel(kTeamIcon, 24, Tone::Accent), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    // A team without a name gives an empty string, which also goes into the menu button's text and
    // the accessible name.
    const QString name = team.name.value_or(QString());
    texts->addWidget(elided(name, QStringLiteral("team-name"), QStringLiteral("font-size:15px; font-weight:600;")));
    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(roleBadge(l, team.role));
    badges->addWidget(pill(memberCountText(team, l), Tone::Neutral, QStringLiteral("member-count")));
    badges->addStretch(1);
    texts->addLayout(badges);
    row->addLayout(texts, 1);
    QToolButton* menu = iconButton(kMoreIcon, 20, Tone::Neutral, l.teamActions(name), QStringLiteral("team-menu"));
    row->addWidget(menu, 0, Qt::AlignVCenter);
    connect(menu, &QToolButton::clicked, this, [this, menu] { emit menuRequested(menu); });
    setAccessibleName(name);
}

void TeamCard::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Key_Return is the main key and Key_Enter the one on the keypad. A handled key skips the base
    // class, which would pass it on to the parent.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        emit opened();
        return;
    }
    QFrame::keyPressEvent(event);
}

void TeamCard::mouseReleaseEvent(QMouseEvent* event)
{
    // A release still arrives here when the pointer was dragged off after the press, so the
    // position decides: on a card 300 wide, a release at x = 310 opens nothing. The menu button
    // handles its own left clicks, so they do not reach the card.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit opened();
    // Runs after opened(), so a slot must not delete the card directly; deleteLater() is fine.
    QFrame::mouseReleaseEvent(event);
}

} // namespace korvane
