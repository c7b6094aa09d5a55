/*
 * Shows the account's figures as a grid of clickable cards, with a greeting above and a readiness
 * card below. The constructor builds the widgets once, without figures; _show then writes the
 * current state into them and runs again whenever the notifier, the account or the configuration
 * changes. _load only starts the request, and its outcome comes back through the notifier's state.
 * The cards are known by their position: the specs, the click targets and the values in _show must
 * keep the same order. Cards paint themselves from a cached look, and the grid places them by its
 * width.
 */
#include "screens/home/DashboardPanel.h"

#include "screens/home/HomeTexts.h"

#include "models/AuthState.h"
#include "models/RuntimeConfig.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/home/DashboardNotifier.h"
#include "providers/home/HomeRules.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/UrlOpener.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/FirstPaint.h"
#include "widgets/common/IconKit.h"
#include "widgets/common/RoundedFrame.h"
#include "widgets/common/WrappedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStaticText>
#include <QUrl>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Draws `text` in the painter's font on one line of `rect`, left and vertically centred, cut with an ellipsis
// when it is wider. A text that fits (the usual case) is laid out once; eliding first and drawing after would
// lay it out twice.
void drawLine(QPainter& p, const QRect& rect, const QString& text)
{
    QStaticText line(text);
    // Otherwise Qt guesses the format, and a text that resembles markup would be laid out as rich
    // text.
    line.setTextFormat(Qt::PlainText);
    // Lays the text out for this transform and font, so that size() is right and the drawing below
    // can reuse the layout.
    line.prepare(p.transform(), p.font());
    if (line.size().width() > rect.width()) {
        p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(p.font()).elidedText(text, Qt::ElideRight, rect.width()));
        return;
    }
    p.drawStaticText(QPointF(rect.left(), rect.top() + (rect.height() - line.size().height()) / 2), line);
}

} // namespace

DashboardMetricCard::DashboardMetricCard(QString title, QString caption, char16_t icon, QWidget* parent)
    : QAbstractButton(parent)
    , _title(std::move(title))
    , _caption(std::move(caption))
    , _icon(icon)
{
    // The grid computes its rows from the same constant, so the height of a card must not vary
    // with its content.
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The title is painted and never set as the button's text, so assistive tools need it given
    // here.
    setAccessibleName(_title);
}

void DashboardMetricCard::setValue(const QString& value, bool loading)
{
    _value = value;
    _loading = loading;
    // While loading the description is empty, so a reader is not told a figure that the card
    // itself hides behind a bar.
    setAccessibleDescription(loading ? QString() : value + QLatin1Char(' ') + _caption);
    update();
}

void DashboardMetricCard::setCaption(const QString& caption)
{
    _caption = caption;
    update();
}

const DashboardMetricCard::Look& DashboardMetricCard::_look()
{
    // Fonts and colours are worked out at the first paint after a change and then reused. The
    // returned reference holds until changeEvent drops the look, so it should not be stored beyond
    // one paint.
    if (!_lookNow) {
        const AppTheme theme = ThemeScope::themeOf(this);
        Look look;
        look.title = interfaceFont(theme);
        look.title.setPixelSize(13);
        look.title.setWeight(QFont::DemiBold);
        look.icon = iconFont(20);
        look.value = interfaceFont(theme);
        look.value.setPixelSize(26);
        look.value.setWeight(QFont::Bold);
        look.caption = interfaceFont(theme);
        look.caption.setPixelSize(12);
        look.text = theme.colors.text;
        look.accent = theme.colors.accent;
        look.muted = mutedColor(theme);
        look.surface = theme.colors.surface;
        look.border = theme.colors.border;
        look.dark = theme.dark;
        _lookNow = std::move(look);
    }
    return *_lookNow;
}

void DashboardMetricCard::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // A new theme reaches the window's widgets as a new style sheet.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        _lookNow.reset();
}

void DashboardMetricCard::paintEvent(QPaintEvent*)
{
    const Look& look = _look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Under the pointer or pressed, the surface is made 15 percent lighter in a dark theme and
    // slightly darker in a light one, so the change stays visible against either.
    QColor fill = look.surface;
    if (underMouse() || isDown())
        fill = look.dark ? fill.lighter(115) : fill.darker(103);
    // The card draws everything itself, so the thicker accent border is its sign of keyboard
    // focus.
    p.setPen(QPen(hasFocus() ? look.accent : look.border, hasFocus() ? 2 : 1));
    p.setBrush(fill);
    drawRoundedFrame(p, rect(), 12);

    const QRect inner = rect().adjusted(16, 14, -16, -14);
    p.setFont(look.title);
    p.setPen(look.text);
    // The title stops 28 pixels short of the inner width, and the icon's box begins 21 short of
    // it, which leaves 7 pixels between a long title and the icon.
    const QRect titleRect(inner.left(), inner.top(), inner.width() - 28, 20);
    drawLine(p, titleRect, _title);
    p.setFont(look.icon);
    p.setPen(look.accent);
    p.drawText(QRect(inner.right() - 20, inner.top(), 22, 22), Qt::AlignCenter, QString(QChar(_icon)));

    // Counted from the title: with inner.top() at 14 the title's last row is 33, so the value
    // starts at 47 and takes 32 rows.
    const QRect valueRect(inner.left(), titleRect.bottom() + 14, inner.width(), 32);
    if (_loading) {
        QColor bar = look.muted;
        bar.setAlpha(60);
        // The bar is 24 high and sits 4 down in the 32 of the value's place, so it is centred
        // there and nothing moves when the figure arrives. A radius of 12 is half its height,
        // which rounds the ends fully.
        fillRoundedRect(p, QRect(valueRect.left(), valueRect.top() + 4, 52, 24), 12, bar);
    } else {
        p.setFont(look.value);
        p.setPen(look.text);
        drawLine(p, valueRect, _value);
    }

    p.setFont(look.caption);
    p.setPen(look.muted);
    // Measured from the bottom edge, so the caption keeps to the lower margin even if the card's
    // height constant changes.
    const QRect captionRect(inner.left(), inner.bottom() - 16, inner.width(), 18);
    drawLine(p, captionRect, _caption);
}

DashboardMetricGrid::DashboardMetricGrid(QWidget* parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask for heightForWidth() only when the size policy says so; without this the grid
    // would not grow as its columns become fewer.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DashboardMetricGrid::addCard(DashboardMetricCard* card)
{
    // Cards are made without a parent; from here the grid owns them. Their place is set in
    // resizeEvent, and updateGeometry() makes the layout ask for the new height.
    card->setParent(this);
    _cards << card;
    updateGeometry();
}

int DashboardMetricGrid::columns() const
{
    return dashboardColumns(width());
}

int DashboardMetricGrid::heightForWidth(int width) const
{
    const int cols = dashboardColumns(width);
    // Division rounded up: 10 cards in 4 columns give (10 + 3) / 4 = 3 rows, and 8 cards give 11 /
    // 4 = 2. With no cards the result is 0 and so is the height. It relies on dashboardColumns
    // returning at least 1.
    const int rows = (int(_cards.size()) + cols - 1) / cols;
    return rows <= 0 ? 0 : rows * DashboardMetricCard::kHeight + (rows - 1) * kGap;
}

QSize DashboardMetricGrid::sizeHint() const
{
    // 720 is just a nominal width to start from; the real height follows from heightForWidth once
    // the layout knows the width.
    return {720, heightForWidth(720)};
}

void DashboardMetricGrid::resizeEvent(QResizeEvent*)
{
    const int cols = columns();
    // The width is kept as a fraction, and both edges of a card are cut to whole pixels from it,
    // so rounding does not add up along a row. With a width of 101, 2 columns and a gap of 10, a
    // card is 45.5 wide: the first spans 0 to 45, the second 55 to 101.
    const double cardWidth = (width() - (cols - 1) * kGap) / double(cols);
    for (int i = 0; i < _cards.size(); ++i) {
        // Cards fill the rows from left to right in the order they were added.
        const int row = i / cols;
        const int col = i % cols;
        const int left = int(col * (cardWidth + kGap));
        const int right = int(col * (cardWidth + kGap) + cardWidth);
        _cards[i]->setGeometry(left, row * (DashboardMetricCard::kHeight + kGap), right - left,
                               DashboardMetricCard::kHeight);
    }
}

// The notifier is a child of the panel, so its figures last as long as the panel does. The URL
// opener may be null.
DashboardPanel::DashboardPanel(ProviderRegistry& registry, QWidget* parent)
    : QWidget(parent)
    , _reporter(registry.read(sentryReporterProvider))
    , _auth(registry.read(authProvider))
    , _config(registry.read(runtimeConfigProvider))
    , _sidebarView(registry.read(sidebarViewProvider))
    , _urlOpener(registry.tryRead(urlOpenerProvider))
    , _notifier(new DashboardNotifier(registry.read(apiServiceProvider), _reporter, this))
{
    setObjectName(QStringLiteral("panel-dashboard"));
    const AppLocalizations& l = homeTexts(parent ? static_cast<QObject*>(parent) : this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("dashboard-scroll"));
    // The page takes the width of the viewport, which lets the grid choose its columns from the
    // space at hand; with the horizontal bar off, nothing could be reached by scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("dashboard-page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    // The build steps create the widgets and store the ones that change. _show writes to all of
    // them, so it may run only after the last step.
    _buildHeader(l, page, column);
    column->addSpacing(16);
    _buildErrorBox(page, column);
    // The spacers stay when the error box is hidden: header and cards are then 16 + 6 + 16 = 38
    // pixels apart, and a visible box adds just its own height.
    column->addSpacing(22 - 16);
    column->addSpacing(16);
    _buildCards(l, page, column);
    column->addSpacing(18);
    _buildReadiness(l, page, column);
    column->addStretch(1);
    scroll->setWidget(page);
    // The figures are asked after the first frame, and only while the dashboard is still shown then.
    connect(new FirstPaint(page), &FirstPaint::due, this, [this] {
        if (isVisible())
            _load();
    });

    // The element type is spelled out because the three pointers have different types and are
    // wanted as their common base. Any of these changes redraws everything, so _show need not know
    // which one it was.
    for (StateHolderBase* holder : std::initializer_list<StateHolderBase*>{_notifier, &_auth, &_config})
        connect(holder, &StateHolderBase::changed, this, &DashboardPanel::_show);
    // Fills the texts before the first load, since greeting, readiness and buttons are still
    // empty.
    _show();
}

void DashboardPanel::_buildHeader(const AppLocalizations& l, QWidget* page, QVBoxLayout* column)
{
    // Label, greeting, subtitle; Refresh on the right; a line below.
    auto* header = new QHBoxLayout;
    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    auto* label = new QLabel(l.dashboard(), page);
    label->setObjectName(QStringLiteral("dashboard-label"));
    label->setProperty("role", QStringLiteral("sectionLabel"));
    // Left empty here; the name can change with the account, so _show writes the greeting each
    // time.
    _greeting = new QLabel(page);
    _greeting->setObjectName(QStringLiteral("dashboard-greeting"));
    _greeting->setProperty("role", "title");
    auto* subtitle = new WrappedLabel(l.dashboardSubtitle(), page);
    subtitle->setProperty("role", "muted");
    heading->addWidget(label);
    heading->addWidget(_greeting);
    heading->addWidget(subtitle);
    header->addLayout(heading, 1);
    _busy = new QLabel(page);
    _busy->setObjectName(QStringLiteral("dashboard-busy"));
    _busy->setFont(iconFont(16));
    _busy->setText(QString(QChar(MaterialIcon::autorenew))); // standing for the running load
    // Its own sheet (the colour) makes the window's sheet give it a font again: the icon font goes in it too.
    setTextRole(_busy, TextRole::Accent, ThemeScope::themeOf(page), iconFontLook(16));
    _refresh = new QPushButton(l.refresh(), page);
    _refresh->setObjectName(QStringLiteral("dashboard-refresh"));
    _refresh->setProperty("variant", "outlined");
    _refresh->setAccessibleName(l.refresh());
    // _show disables this button while a load runs, so a second one cannot be started from it.
    connect(_refresh, &QPushButton::clicked, this, &DashboardPanel::_load);
    header->addWidget(_busy, 0, Qt::AlignTop);
    header->addWidget(_refresh, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(16);
    auto* line = new QFrame(page);
    line->setProperty("role", "divider");
    line->setFixedHeight(1);
    column->addWidget(line);
}

void DashboardPanel::_buildErrorBox(QWidget* page, QVBoxLayout* column)
{
    // The error of the last load, when it failed as a whole.
    _errorBox = new QFrame(page);
    _errorBox->setObjectName(QStringLiteral("dashboard-error"));
    _errorBox->setProperty("role", "dangerBox");
    auto* errorRow = new QVBoxLayout(_errorBox);
    errorRow->setContentsMargins(12, 10, 12, 10);
    // _show fills this and shows the box only while the state carries an error.
    _errorText = new QLabel(_errorBox);
    _errorText->setProperty("role", "error");
    _errorText->setWordWrap(true);
    errorRow->addWidget(_errorText);
    column->addWidget(_errorBox);
}

void DashboardPanel::_buildCards(const AppLocalizations& l, QWidget* page, QVBoxLayout* column)
{
    struct CardSpec {
        QString name;
        QString title;
        QString caption;
        char16_t icon;
    };
    // The position in this list is what ties a card to its action below and to its figure in
    // _show. A card added or moved here needs the loop, the numbered connects and the list of
    // values changed with it.
    const QList<CardSpec> specs{
        {QStringLiteral("hosts"), l.hosts(), l.savedHosts(), MaterialIcon::dns},
        {QStringLiteral("machines"), l.myNetwork(), l.networkDevices(), MaterialIcon::devices},
        {QStringLiteral("snippets"), l.snippets(), l.savedSnippets(), MaterialIcon::code},
        {QStringLiteral("keys"), l.sshKeys(), l.savedSshKeys(), MaterialIcon::vpnKey},
        {QStringLiteral("portForwarding"), l.portForwarding(), l.forwardingRules(), MaterialIcon::swapHoriz},
        {QStringLiteral("teams"), l.teams(), l.teamWorkspaces(), MaterialIcon::group},
        {QStringLiteral("invitations"), l.invitations(), l.pendingInvitations(), MaterialIcon::mail},
        {QStringLiteral("experts"), l.experts(), l.invitedExperts(), MaterialIcon::personAdd},
        {QStringLiteral("messages"), l.newMessages(), l.unreadConversations(), MaterialIcon::chat},
        {QStringLiteral("appSetup"), l.appSetup(), QString(), MaterialIcon::build},
    };
    _grid = new DashboardMetricGrid(page);
    _grid->setObjectName(QStringLiteral("dashboard-grid"));
    for (const CardSpec& spec : specs) {
        // Made without a parent, since addCard hands it to the grid.
        auto* card = new DashboardMetricCard(spec.title, spec.caption, spec.icon);
        card->setObjectName(QStringLiteral("card-") + spec.name);
        _grid->addCard(card);
        _cards << card;
    }
    // The first six open their section, the next three a page of the account's site, the last the setup.
    const Section sections[]{Section::hosts, Section::devices,        Section::snippets,
                             Section::keys,  Section::portForwarding, Section::teams};
    // The section is copied into each lambda, because the array is gone when a click comes.
    for (int i = 0; i < 6; ++i)
        connect(_cards[i], &QAbstractButton::clicked, this, [this, s = sections[i]] { _openView(s); });
    // The address is read at the click, so a configuration that changed after the page was built
    // is used as it is then.
    connect(_cards[6], &QAbstractButton::clicked, this, [this] { _openExternal(_config.state().invitationsUrl); });
    connect(_cards[7], &QAbstractButton::clicked, this, [this] { _openExternal(_config.state().expertsUrl); });
    connect(_cards[8], &QAbstractButton::clicked, this, [this] { _openExternal(_config.state().messagesUrl); });
    connect(_cards[9], &QAbstractButton::clicked, this, &DashboardPanel::_openSetup);
    column->addWidget(_grid);
}

void DashboardPanel::_buildReadiness(const AppLocalizations& l, QWidget* page, QVBoxLayout* column)
{
    // The readiness card: it does not depend on the load.
    auto* readiness = new QFrame(page);
    readiness->setObjectName(QStringLiteral("dashboard-readiness"));
    readiness->setProperty("role", "card");
    auto* readinessColumn = new QVBoxLayout(readiness);
    readinessColumn->setContentsMargins(20, 18, 20, 18);
    readinessColumn->setSpacing(4);
    auto* readinessTitle = new QLabel(l.accountReadiness(), readiness);
    readinessTitle->setProperty("role", "heading");
    auto* readinessCaption = new QLabel(l.setupRequiredBeforeShares(), readiness);
    readinessCaption->setProperty("role", "muted");
    readinessColumn->addWidget(readinessTitle);
    readinessColumn->addWidget(readinessCaption);
    readinessColumn->addSpacing(20);
    auto* box = new QFrame(readiness);
    box->setObjectName(QStringLiteral("readiness-box"));
    box->setProperty("role", "card");
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(16, 12, 16, 12);
    auto* boxText = new QVBoxLayout;
    auto* appName = new QLabel(l.korvaneApp(), box);
    QFont appNameFont = appName->font();
    appNameFont.setWeight(QFont::DemiBold);
    appName->setFont(appNameFont);
    _readinessStatus = new QLabel(box);
    _readinessStatus->setObjectName(QStringLiteral("readiness-status"));
    QFont statusFont = _readinessStatus->font();
    statusFont.setWeight(QFont::DemiBold);
    _readinessStatus->setFont(statusFont);
    _readinessText = new WrappedLabel(box);
    _readinessText->setObjectName(QStringLiteral("readiness-text"));
    _readinessText->setProperty("role", "muted");
    boxText->addWidget(appName);
    boxText->addWidget(_readinessStatus);
    boxText->addWidget(_readinessText);
    boxRow->addLayout(boxText, 1);
    // Its text is set in _show and its action chosen in _openSetup. Both go by _ready(), which
    // keeps the label and what the click does in step.
    _readinessButton = new QPushButton(box);
    _readinessButton->setObjectName(QStringLiteral("readiness-action"));
    connect(_readinessButton, &QPushButton::clicked, this, &DashboardPanel::_openSetup);
    boxRow->addWidget(_readinessButton, 0, Qt::AlignVCenter);
    readinessColumn->addWidget(box);
    column->addWidget(readiness);
}

bool DashboardPanel::_ready() const
{
    const AuthState& auth = _auth.state();
    // Being ready takes a signed-in user with a public key; a key that is missing and one that is
    // empty count the same.
    return auth.user && !auth.user->publicKey.value_or(QString()).isEmpty();
}

void DashboardPanel::_openSetup()
{
    // Evaluated at the click, for the last card and the readiness button alike: a ready account
    // goes to its teams, any other to the download address.
    if (_ready())
        _openView(Section::teams);
    else
        _openExternal(_config.state().downloadUrl);
}

DashboardPanel::~DashboardPanel() = default;

void DashboardPanel::_load()
{
    // Nothing is returned here: the loading flag, the figures and an error all reach the page
    // through the notifier's changed signal and _show.
    runDetached(_reporter, QStringLiteral("dashboard"), QStringLiteral("dashboard.load"), _notifier->load());
}

void DashboardPanel::_show()
{
    const AppLocalizations& l = homeTexts(this);
    const DashboardState& state = _notifier->state();
    const AuthState& auth = _auth.state();
    // Without a user, or with a user who has no name, the greeting without a name is used.
    const QString first = firstNameOf(auth.user ? auth.user->name : std::nullopt);
    _greeting->setText(first.isEmpty() ? l.dashboardWelcomeNoName() : l.dashboardWelcome(first));
    _refresh->setEnabled(!state.loading);
    // The refresh icon gives way to the busy glyph beside the button, so only one of them is seen
    // at a time.
    _refresh->setIcon(
        state.loading ? QIcon() : glyphIcon(MaterialIcon::refresh, ThemeScope::themeOf(this).colors.accent, 18, 18, 2));
    _busy->setVisible(state.loading);
    _errorBox->setVisible(state.error.has_value());
    _errorText->setText(state.error.value_or(QString()));

    const bool ready = _ready();
    const DashboardData& d = state.data;
    // In the order of the cards in _buildCards: value 0 goes to "hosts", value 6, the new
    // invitations, to "invitations", value 8 to "messages". These nine leave out the last card,
    // which shows a word and not a count.
    const QList<int> values{d.hostCount,           d.deviceCount, d.snippetCount,       d.keyCount,
                            d.forwardingRuleCount, d.teamCount,   d.newInvitationCount, d.acceptedInvitationCount,
                            d.unreadMessageCount};
    for (int i = 0; i < values.size(); ++i)
        _cards[i]->setValue(QString::number(values[i]), state.loading);
    // The setup card depends on the account and not on the load, but it takes the loading flag
    // too, so all the cards show their bars together.
    _cards[9]->setValue(ready ? l.ready() : l.needed(), state.loading);
    _cards[9]->setCaption(ready ? l.publicKeyAvailable() : l.downloadAppToFinishSetup());

    _readinessStatus->setText(ready ? l.ready() : l.setupRequired());
    setTextRole(_readinessStatus, ready ? TextRole::Success : TextRole::Warning);
    _readinessText->setText(ready ? l.publicKeyAvailableForHostAccess() : l.installDesktopOrMobile());
    _readinessButton->setText(ready ? l.openTeams() : l.downloadApp());
    // The accessible name was not set when the button was built, and it has to follow the text
    // each time the account's state changes.
    _readinessButton->setAccessibleName(_readinessButton->text());
}

void DashboardPanel::_openView(Section section)
{
    // ContentPanel listens to this same holder and deletes the dashboard when the section changes,
    // so nothing may use this panel's members after the call.
    _sidebarView.set(section);
}

void DashboardPanel::_openExternal(const QString& address)
{
    // Without an opener a click on an external card has no effect.
    if (_urlOpener)
        _urlOpener->open(QUrl(address));
}

} // namespace korvane
