/*
 * Draws a clickable card for one category of command restrictions, with its icon, title, count
 * line and status. As a QAbstractButton it takes click handling and signals from the base class
 * and adds its own painting and the Enter key. After construction the counts change through
 * setCounts(), which also refreshes the accessible name and asks for a repaint. paintEvent() reads
 * that state through active() and subtitle().
 */
#include "screens/teams/access/CommandRestrictionCard.h"

#include "providers/teams/access/HostAccessPolicy.h"
#include "widgets/ThemeStyle.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace korvane {

namespace {

// Material icon code points of the card.
constexpr char16_t kSecurity = MaterialIcon::security;
constexpr char16_t kVpnKey = MaterialIcon::vpnKey;
constexpr char16_t kPeople = MaterialIcon::people;
constexpr char16_t kDns = MaterialIcon::dns;
constexpr char16_t kSupervisor = MaterialIcon::supervisorAccount;
constexpr char16_t kArchive = MaterialIcon::archive;
constexpr char16_t kSettings = MaterialIcon::settings;
constexpr char16_t kRouter = MaterialIcon::router;
constexpr char16_t kCode = MaterialIcon::code;
constexpr char16_t kSwapVert = MaterialIcon::swapVert;
constexpr char16_t kListAlt = MaterialIcon::listAlt;
constexpr char16_t kBlock = MaterialIcon::block;
constexpr char16_t kCheckCircle = MaterialIcon::checkCircle;
constexpr char16_t kChevronRight = MaterialIcon::chevronRight;

} // namespace

// Compares the whole name with case, so "firewall" does not match "Firewall" and gets the list
// icon, as does a category that is not in the table.
char16_t commandRestrictionIcon(const QString& category)
{
    // Static, so the table is built on the first call and not on each repaint.
    static const QList<std::pair<QString, char16_t>> icons{
        {QStringLiteral("Firewall"), kSecurity},
        {QStringLiteral("SSH Keys"), kVpnKey},
        {QStringLiteral("Users & Passwords"), kPeople},
        {QStringLiteral("SSH Server"), kDns},
        {QStringLiteral("Sudo/Admin"), kSupervisor},
        {QStringLiteral("Package Management"), kArchive},
        {QStringLiteral("Services"), kSettings},
        {QStringLiteral("Networking"), kRouter},
        {QStringLiteral("Shells"), kCode},
        {QStringLiteral("File Transfer"), kSwapVert},
        {QStringLiteral("Custom Commands"), kCode},
    };
    for (const auto& [name, icon] : icons)
        if (name == category)
            return icon;
    return kListAlt;
}

CommandRestrictionCard::CommandRestrictionCard(const QString& title, int blocked, int total, bool enabled,
                                               QWidget* parent)
    : QAbstractButton(parent)
    , _title(title)
    , _blocked(blocked)
    , _total(total)
    , _enabled(enabled)
{
    setObjectName(QStringLiteral("restriction-card"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The members are already set, but this call also fills the text, the accessible name and the
    // tooltip.
    setCounts(blocked, total, enabled);
}

void CommandRestrictionCard::setCounts(int blocked, int total, bool enabled)
{
    _blocked = blocked;
    _total = total;
    _enabled = enabled;
    setText(_title);
    // Has to follow the assignments above, because subtitle() reads the counts; otherwise
    // assistive tools would be given the old numbers.
    setAccessibleName(_title + QStringLiteral(": ") + subtitle());
    setToolTip(_title);
    update();
}

QString CommandRestrictionCard::subtitle() const
{
    return commandRestrictionCardSubtitle(_blocked, _total, _enabled);
}

// The total plays no part here: only the blocked count and the enabled flag decide whether the
// card is drawn as active.
bool CommandRestrictionCard::active() const
{
    return commandRestrictionCardActive(_blocked, _enabled);
}

QSize CommandRestrictionCard::sizeHint() const
{
    return {230, 104};
}

void CommandRestrictionCard::keyPressEvent(QKeyEvent* event)
{
    // Enter opens the card as Space does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() sends the same signals as a mouse click, so listeners need no separate path for
        // the keyboard.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CommandRestrictionCard::paintEvent(QPaintEvent*)
{
    const AppTheme theme = ThemeScope::themeOf(this);
    const ThemeColors& c = theme.colors;
    const bool on = active();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // A pen is centred on its path, so the frame moves in by half the border width plus 1 to stay
    // inside the widget: 1.75 on each side when active, 1.5 otherwise.
    const qreal borderWidth = on ? 1.5 : 1.0;
    const QRectF frame =
        QRectF(rect()).adjusted(borderWidth / 2 + 1, borderWidth / 2 + 1, -borderWidth / 2 - 1, -borderWidth / 2 - 1);
    p.setPen(QPen(on ? c.accent : c.border, borderWidth));
    p.setBrush(c.surface);
    p.drawRoundedRect(frame, 8, 8);
    // The card paints itself completely, so it has to draw its own focus mark for keyboard users.
    // It lies 3 inside the frame, with a smaller radius to follow the corners.
    if (hasFocus()) {
        p.setPen(QPen(c.accent, 2, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(3, 3, -3, -3), 6, 6);
    }

    const int pad = 12;
    const QRect iconBox(pad, pad, 32, 32);
    QColor tint = c.accent;
    // 46 of 255 is about 18 percent, a light wash of the accent colour. An inactive card fills the
    // box with inputFill instead.
    tint.setAlpha(on ? 46 : 0);
    p.setPen(Qt::NoPen);
    p.setBrush(on ? tint : c.inputFill);
    p.drawRoundedRect(iconBox, 6, 6);
    const QColor muted = mutedColor(theme);
    p.setFont(iconFont(20));
    p.setPen(on ? c.accent : muted);
    p.drawText(iconBox, Qt::AlignCenter, QString(QChar(commandRestrictionIcon(_title))));

    // Status icon and chevron at the right, vertically with the icon box.
    const QRect chevron(width() - pad - 18, pad + 7, 18, 18);
    // In a card 230 wide the chevron starts at 230 - 12 - 18 = 200 and the status icon at 178,
    // which leaves a gap of 4 between them. Both are centred at y = 28, like the icon box.
    const QRect status(chevron.left() - 22, pad + 7, 18, 18);
    p.setFont(iconFont(18));
    p.setPen(on ? textRoleColor(theme, TextRole::Warning) : muted);
    p.drawText(status, Qt::AlignCenter, QString(QChar(on ? kBlock : kCheckCircle)));
    p.setPen(muted);
    p.drawText(chevron, Qt::AlignCenter, QString(QChar(kChevronRight)));

    QFont titleFont = interfaceFont(theme);
    titleFont.setWeight(QFont::DemiBold);
    p.setFont(titleFont);
    p.setPen(c.text);
    const int textLeft = pad;
    const int textWidth = width() - 2 * pad;
    const QFontMetrics titleMetrics(titleFont);
    const QFont subFont = scaledFont(interfaceFont(theme), 0.86);
    // Both text heights are needed first, since the title is placed from the bottom up. With
    // heights of 16 and 14 in a card 104 high, it starts at 104 - 12 - 14 - 2 - 16 = 60. In a card
    // 90 high that would be 46, so the lower bound of 43 + 8 = 51 takes over and keeps the title
    // clear of the icon.
    const QFontMetrics subMetrics(subFont);
    // Title and subtitle sit at the bottom of the card, below the icon row.
    const int titleTop =
        std::max(iconBox.bottom() + 8, height() - pad - subMetrics.height() - 2 - titleMetrics.height());
    // Text wider than the card is cut with an ellipsis; the tooltip still holds the full title.
    p.drawText(QRect(textLeft, titleTop, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(_title, Qt::ElideRight, textWidth));
    p.setFont(subFont);
    p.setPen(muted);
    p.drawText(QRect(textLeft, titleTop + titleMetrics.height() + 2, textWidth, subMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, subMetrics.elidedText(subtitle(), Qt::ElideRight, textWidth));
}

} // namespace korvane
