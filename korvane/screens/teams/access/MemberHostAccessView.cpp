/*
 * Builds one member's host-access page entirely in its constructor, from the snapshot passed in as
 * Shown. The constructor puts the row from _header above a single body: the loading bar, the empty
 * notice, or a scroll list that _card fills grant by grant. _card turns a grant's status into a
 * tone, texts, tiles and buttons through the access helpers and looks up a running operation in
 * the busy set. Presses leave as signals, and those about a member or a grant carry their own copy
 * of it. Nothing here updates a built page, so changed state needs a new view.
 */
#include "screens/teams/access/MemberHostAccessView.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/teams/access/GrantCard.h"
#include "screens/teams/TeamTexts.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/FlowLayout.h"
#include "widgets/common/IconKit.h"
#include "widgets/common/WrapBox.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr char16_t kBackIcon = MaterialIcon::arrowBack;
constexpr char16_t kServerIcon = MaterialIcon::dns;
constexpr char16_t kAddIcon = MaterialIcon::add;

// The next-step text keeps this much of a card's last row beside the buttons, which wrap into more rows first.
constexpr int kNextStepMinWidth = 140;

// The tone a card shows a status in: the theme's success, error or accent colour.
Tone statusTone(AccessStatusTone tone)
{
    // The switch has no default branch: Neither breaks out to the accent colour below, and so
    // would an enumerator added later without a case of its own.
    switch (tone) {
    case AccessStatusTone::Ready:
        return Tone::Positive;
    case AccessStatusTone::Failed:
        return Tone::Error;
    case AccessStatusTone::Neither:
        break;
    }
    return Tone::Accent;
}

// A card's button: the theme's accent or, for a dangerous action, its error colour; a primary one filled under
// white text, the others tinted (the sheet's QPushButton[variant="access"]).
QPushButton* accessButton(const AccessButton& b, QWidget* parent)
{
    auto* button = new QPushButton(b.label, parent);
    // The name comes from the action alone, so two cards offering the same action hold buttons
    // with equal object names. A lookup by name has to start from one card to find that card's
    // button.
    button->setObjectName(QStringLiteral("access-") + accessActionName(b.action));
    button->setAccessibleName(b.label);
    button->setEnabled(b.enabled);
    button->setCursor(Qt::PointingHandCursor);
    // Inside a QDialog a push button is auto-default unless told otherwise, and Enter could then
    // press it. Turning that off keeps a grant action from starting without a deliberate press on
    // its button.
    button->setAutoDefault(false);
    // The style sheet picks its rule from these dynamic properties, which Qt evaluates when the
    // widget is polished. Setting them here, before the button is shown, avoids a repolish; code
    // changing them later would need one.
    button->setProperty("variant", QStringLiteral("access"));
    button->setProperty("filled", b.primary);
    setTone(button, b.danger ? Tone::Error : Tone::Accent);
    return button;
}

} // namespace

MemberHostAccessView::MemberHostAccessView(const Shown& shown, QWidget* parent)
    : QWidget(parent)
{
    // The order of the checks below decides the body: loading comes before the empty list, so a
    // first load shows the bar and not "No hosts shared yet". Loading also wins over grants that
    // are already present, which stay hidden until it is false.
    setObjectName(QStringLiteral("member-host-access"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(12);
    column->addWidget(_header(shown));
    // The theme is looked up from the parent where there is one, and from the view itself when it
    // is built without a parent.
    const AppTheme theme = ThemeScope::themeOf(parent ? static_cast<QObject*>(parent) : this);
    if (shown.loading) {
        auto* bar = new QProgressBar(this);
        bar->setObjectName(QStringLiteral("grants-loading"));
        // A range whose minimum and maximum are both 0 puts the bar into Qt's busy mode, moving
        // without a percentage, since no progress figure is available here.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(120, 6);
        bar->setAccessibleName(QStringLiteral("Loading"));
        // Equal stretches above and below share the spare height, which centres the bar under the
        // header.
        column->addStretch(1);
        column->addWidget(bar, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return;
    }
    if (shown.grants.isEmpty()) {
        auto* empty = new QWidget(this);
        empty->setObjectName(QStringLiteral("grants-empty"));
        auto* inner = new QVBoxLayout(empty);
        inner->setSpacing(8);
        QLabel* icon = iconLabel(kServerIcon, 48, Tone::Neutral, empty);
        inner->addWidget(icon, 0, Qt::AlignHCenter);
        auto* title = new QLabel(QStringLiteral("No hosts shared yet"), empty);
        title->setTextFormat(Qt::PlainText);
        title->setStyleSheet(QStringLiteral("font-size:16px; font-weight:600;"));
        inner->addWidget(title, 0, Qt::AlignHCenter);
        auto* hint = new QLabel(
            QStringLiteral("Click Add Host to create a managed SSH account and key for this member."), empty);
        hint->setTextFormat(Qt::PlainText);
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        setTextRole(hint, TextRole::Muted, theme);
        inner->addWidget(hint);
        column->addStretch(1);
        column->addWidget(empty);
        column->addStretch(1);
        return;
    }
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("grants-scroll"));
    // The list takes the viewport's width instead of its own preferred one. With the horizontal
    // bar switched off, this is what makes the cards wrap and elide to fit; otherwise their right
    // edge could be cut off with no way to scroll to it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns and deletes it. The cards go the same way: _card makes them children of the view, and
    // adding them to this layout moves them under the list.
    auto* list = new QWidget;
    auto* cards = new QVBoxLayout(list);
    // The 4 pixels on the right keep the cards clear of the vertical scroll bar.
    cards->setContentsMargins(0, 0, 4, 0);
    cards->setSpacing(12);
    for (const Grant& grant : shown.grants)
        cards->addWidget(_card(grant, shown));
    // The closing stretch takes up leftover height, so one or two cards stay at the top at their
    // natural height and are not pulled apart to fill the page.
    cards->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
}

// Returns the top row, which the constructor places before it chooses a body, so Back works while
// loading and on the empty page too.
QWidget* MemberHostAccessView::_header(const Shown& shown)
{
    const AppTheme theme = ThemeScope::themeOf(parentWidget() ? static_cast<QObject*>(parentWidget()) : this);
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* back = new QToolButton(header);
    back->setObjectName(QStringLiteral("host-access-back"));
    back->setProperty("variant", QStringLiteral("icon"));
    back->setFont(iconFont(22));
    back->setText(QString(QChar(kBackIcon)));
    back->setToolTip(localizationsOrEnglish(this).back());
    back->setAccessibleName(localizationsOrEnglish(this).back());
    back->setFocusPolicy(Qt::StrongFocus);
    connect(back, &QToolButton::clicked, this, &MemberHostAccessView::backRequested);
    row->addWidget(back);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const TeamMember& member = shown.member;
    // A missing name and an empty one are treated alike, as value_or turns both into an empty
    // string. The title falls back from user name to e-mail to a fixed word: with neither set it
    // reads "Host Access for Member".
    QString name = member.userName.value_or(QString());
    if (name.isEmpty())
        name = member.userEmail.value_or(QString());
    if (name.isEmpty())
        name = QStringLiteral("Member");
    ElidedLabel* title =
        elided(QStringLiteral("Host Access for ") + name, QStringLiteral("host-access-title"), {}, header);
    title->setStyleSheet(QStringLiteral("font-size:18px; font-weight:700;"));
    texts->addWidget(title);
    const QString email = member.userEmail.value_or(QString());
    // Without an e-mail the sentence stands alone and starts with a capital; with one it follows
    // the address and a dot in lower case.
    ElidedLabel* sub = elided(
        email.isEmpty() ? QStringLiteral("Create, verify, repair, disable, or revoke managed SSH access.")
                        : email + QStringLiteral(" · create, verify, repair, disable, or revoke managed SSH access."),
        QStringLiteral("host-access-subtitle"), {}, header);
    setTextRole(sub, TextRole::Muted, theme, QStringLiteral("font-size:12px;"));
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    if (!shown.compact) {
        QPushButton* add =
            tintedButton(kAddIcon, QStringLiteral("Add Host"), QStringLiteral("host-access-add"), theme, header);
        add->setAutoDefault(false);
        // The member reference points into the caller's Shown, which need not outlive the
        // constructor, while a click can come much later. The lambda therefore captures a copy,
        // and must not capture shown or a reference into it.
        const TeamMember memberCopy = member;
        connect(add, &QPushButton::clicked, this, [this, memberCopy] { emit addHostRequested(memberCopy); });
        row->addWidget(add, 0, Qt::AlignTop);
    }
    return header;
}

// Returns one grant's card, laid out from top to bottom as head, status box, tiles, then next step
// with buttons. The caller must add it to a layout; until then it is a loose child of the view.
QWidget* MemberHostAccessView::_card(const Grant& grant, const Shown& shown)
{
    const AppTheme theme = ThemeScope::themeOf(parentWidget() ? static_cast<QObject*>(parentWidget()) : this);
    const StoredGrantStatus& status = grant.status;
    // One tone is worked out here and shared by the icon tile, the pill, the status box and its
    // title, so the parts of a card cannot disagree in colour.
    const Tone tone = statusTone(accessStatusTone(status));
    const std::optional<qint64> id = grant.id;
    // Stays empty when the grant has no id, since the busy set is keyed by id, or when its id is
    // not in the set. The value is used twice: it swaps the pill for the badge, and it goes to
    // accessButtons, which makes the button list.
    std::optional<AccessAction> busy;
    if (id && shown.busy.busy.contains(*id))
        busy = shown.busy.busy.value(*id);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("grant-card"));
    card->setProperty("role", QStringLiteral("card"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);

    // Header: the icon tile, title and address, the status pill or the busy badge.
    auto* head = new QHBoxLayout;
    auto* tile = new QLabel(QString(QChar(kServerIcon)), card);
    tile->setFixedSize(36, 36);
    tile->setAlignment(Qt::AlignCenter);
    tile->setProperty("role", QStringLiteral("statusTile"));
    setTone(tile, tone);
    head->addWidget(tile);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    ElidedLabel* title = elided(grantCardTitle(grant), QStringLiteral("grant-title"), {}, card);
    title->setStyleSheet(QStringLiteral("font-size:14px; font-weight:600;"));
    names->addWidget(title);
    ElidedLabel* address = elided(grantAddress(grant), QStringLiteral("grant-address"), {}, card);
    setTextRole(address, TextRole::Muted, theme, QStringLiteral("font-size:12px;"));
    names->addWidget(address);
    head->addLayout(names, 1);
    // Only the pill gives way to the badge. The tone, status box and next step still come from the
    // stored status while the operation runs.
    if (busy) {
        auto* badge = new QWidget(card);
        badge->setObjectName(QStringLiteral("grant-busy"));
        auto* badgeRow = new QHBoxLayout(badge);
        badgeRow->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QProgressBar(badge);
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(28, 5);
        badgeRow->addWidget(bar);
        auto* text = new QLabel(busyBadgeText(*busy), badge);
        text->setObjectName(QStringLiteral("grant-busy-text"));
        text->setTextFormat(Qt::PlainText);
        setTextRole(text, TextRole::Muted, theme, QStringLiteral("font-size:12px;"));
        badgeRow->addWidget(text);
        head->addWidget(badge, 0, Qt::AlignTop);
    } else {
        auto* pill = new QLabel(friendlyAccessStatus(status), card);
        pill->setObjectName(QStringLiteral("grant-pill"));
        pill->setTextFormat(Qt::PlainText);
        pill->setProperty("role", QStringLiteral("statusPill"));
        setTone(pill, tone);
        head->addWidget(pill, 0, Qt::AlignTop);
    }
    column->addLayout(head);

    // Status box.
    auto* box = new QFrame(card);
    box->setObjectName(QStringLiteral("grant-status-box"));
    box->setProperty("role", QStringLiteral("statusBox"));
    setTone(box, tone);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(10, 8, 10, 8);
    boxColumn->setSpacing(2);
    auto* boxTitle = new QLabel(accessStatusTitle(status), box);
    boxTitle->setObjectName(QStringLiteral("grant-status-title"));
    boxTitle->setTextFormat(Qt::PlainText);
    boxTitle->setProperty("role", QStringLiteral("statusTitle"));
    setTone(boxTitle, tone);
    boxColumn->addWidget(boxTitle);
    auto* description = new QLabel(accessStatusDescription(status), box);
    description->setObjectName(QStringLiteral("grant-status-description"));
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("font-size:12px;"));
    boxColumn->addWidget(description);
    column->addWidget(box);

    // Tiles.
    // Two a row on the handheld layout (half the card's width less 5 each), else 180 wide, as many as fit.
    auto* tiles = shown.compact ? WrapBox::inColumns(2, 10, card) : new WrapBox(180, 10, card);
    tiles->setObjectName(QStringLiteral("grant-tiles"));
    for (const AccessInfoTile& t : accessInfoTiles(grant)) {
        auto* cell = new QFrame;
        cell->setObjectName(QStringLiteral("grant-tile"));
        cell->setAccessibleName(t.label);
        auto* cellColumn = new QVBoxLayout(cell);
        cellColumn->setContentsMargins(0, 0, 0, 0);
        cellColumn->setSpacing(1);
        auto* label = new QLabel(t.label, cell);
        label->setObjectName(QStringLiteral("grant-tile-label"));
        label->setTextFormat(Qt::PlainText);
        setTextRole(label, TextRole::Muted, theme, QStringLiteral("font-size:11px;"));
        cellColumn->addWidget(label);
        // An empty value is shown as a dash, so the tile keeps its second line and lines up with
        // its neighbours.
        ElidedLabel* value =
            elided(t.value.isEmpty() ? QStringLiteral("—") : t.value, QStringLiteral("grant-tile-value"), {}, cell);
        value->setStyleSheet(QStringLiteral("font-size:13px; font-weight:500;"));
        cellColumn->addWidget(value);
        tiles->add(cell);
    }
    column->addWidget(tiles);

    // Next step and buttons.
    auto* next = new QLabel(accessNextStep(status), card);
    next->setObjectName(QStringLiteral("grant-next-step"));
    next->setTextFormat(Qt::PlainText);
    next->setWordWrap(true);
    setTextRole(next, TextRole::Muted, theme, QStringLiteral("font-size:12px;"));
    // The buttons wrap into more rows when the card is too narrow for one; beside the text they keep to the
    // right, under it (the handheld layout) to the left.
    auto* buttons = new FlowLayout(6, shown.compact ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignRight | Qt::AlignVCenter);
    for (const AccessButton& b : accessButtons(grant, busy)) {
        QPushButton* button = accessButton(b, card);
        const AccessAction action = b.action;
        // The grant is an element of the caller's list, so each button keeps its own copy for the
        // click, as the header does with the member. The signal then hands over the grant as it
        // was when this card was built, even if the panel's state has moved on since.
        const Grant grantCopy = grant;
        connect(button, &QPushButton::clicked, this,
                [this, action, grantCopy] { emit grantActionRequested(action, grantCopy); });
        buttons->addWidget(button);
    }
    // On the handheld layout the text gets the full card width and the buttons follow in a row of
    // their own. Otherwise both share one row, and the text's stretch of 1 gives it the width the
    // buttons leave.
    if (shown.compact) {
        column->addWidget(next);
        column->addLayout(buttons);
    } else {
        // The text asks for no width of its own beyond its minimum, so the buttons stay in one row while the
        // card has room for it and the text takes what is left.
        next->setMinimumWidth(kNextStepMinWidth);
        next->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(next, 1);
        row->addLayout(buttons);
        column->addLayout(row);
    }
    return card;
}

} // namespace korvane
