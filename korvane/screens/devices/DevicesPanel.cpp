/*
 * Shows the account's devices as a grid of cards or a list of rows and runs the rename and remove
 * actions of their menus. A change in the device list, the view layout or the effective address
 * asks the scheduler for a render, and render builds new content from the current state instead of
 * editing tiles in place. Tiles hold no logic of their own: a menu request goes back to the panel,
 * whose menu items open the rename dialog or confirm and remove through DeviceActions. Dialogs and
 * removals run as detached coroutines that can outlast the panel, so they watch it or their dialog
 * through a QPointer. The end of the code registers the panel and the add dialog as the devices
 * section of the home screen.
 */
#include "screens/devices/DevicesPanel.h"

#include "config/WindowWidths.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/devices/DeviceRules.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/devices/DevicesProviders.h"
#include "screens/devices/AddDeviceDialog.h"
#include "screens/devices/RenameDeviceDialog.h"
#include "screens/home/HomeSections.h"
#include "services/FailureBoundary.h"
#include "services/TimerClock.h"
#include "utils/DeviceUtils.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/common/SnackBar.h"
#include "widgets/common/WrapBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

namespace Icon {
constexpr char16_t computer = MaterialIcon::computer;
constexpr char16_t smartphone = MaterialIcon::smartphone;
} // namespace Icon

constexpr int kCardSpacing = 12;

// The state is told in three ways: the object name for lookups, the tone for the colour, and the
// accessible name, because a dot without text would say nothing to a screen reader.
QLabel* statusDot(bool online, const AppLocalizations& texts, QWidget* parent)
{
    auto* dot = new QLabel(parent);
    dot->setObjectName(online ? QStringLiteral("status-online") : QStringLiteral("status-offline"));
    dot->setFixedSize(8, 8);
    dot->setProperty("role", QStringLiteral("dot"));
    setTone(dot, online ? Tone::Success : Tone::Neutral);
    dot->setAccessibleName(online ? texts.statusOnline() : texts.statusOffline());
    return dot;
}

// The small "This device" badge: accent text on a faint wash of the accent (the sheet's #current-badge).
QLabel* currentBadge(const AppLocalizations& texts, QWidget* parent)
{
    auto* badge = plainLabel(texts.thisDevice(), parent);
    badge->setObjectName(QStringLiteral("current-badge"));
    // Fixed in both directions, so in a tight row the name beside it is cut and not the badge.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

// Picks the phone or the computer glyph from system and name together. The icon font is set on the
// label and again in its own sheet, because a font named by a style sheet wins over setFont.
QLabel* deviceIcon(const Device& device, int size, const AppTheme& theme, QWidget* parent)
{
    const bool mobile = isMobileDevice(device.os, device.name);
    auto* icon = new QLabel(parent);
    icon->setTextFormat(Qt::PlainText);
    icon->setText(QString(QChar(mobile ? Icon::smartphone : Icon::computer)));
    icon->setObjectName(QStringLiteral("device-icon"));
    icon->setFont(iconFont(size));
    setTextRole(icon, TextRole::Muted, theme,
                QStringLiteral("font-family:\"%1\"; font-size:%2px;").arg(iconFont(size).family()).arg(size));
    icon->setAlignment(Qt::AlignCenter);
    return icon;
}

// A device's names, its identity and its menu: what a screen reader says of it is its state, address, system and
// when it was last seen.
RecordTileFrame deviceFrame(const DeviceTileFacts& facts, const AppLocalizations& texts)
{
    const Device& device = facts.device;
    // The filter drops parts that are empty or only blanks, so no stray commas are read out. An
    // online device with no known system and no last-seen time gives just its state and address.
    const QString description = QStringList{device.online ? texts.statusOnline() : texts.statusOffline(),
                                            firstAddress(device), shownOs(device).value_or(QString()),
                                            facts.lastSeen ? texts.deviceLastSeen(*facts.lastSeen) : QString()}
                                    .filter(QRegularExpression(QStringLiteral("\\S")))
                                    .join(QStringLiteral(", "));
    // The values are matched by position, so their order has to stay that of RecordTileFrame. The
    // device's id travels along under "machineId".
    return RecordTileFrame{
        QStringLiteral("device"),         device.name,  description,  QString(), "machineId", device.id,
        texts.deviceActions(device.name), texts.more(), QSize(32, 30)};
}

// The red "YOU" ribbon laid diagonally across the top left corner of this computer's card.
class YouRibbon final : public QWidget {
public:
    YouRibbon(const QColor& color, const QColor& ink, const QString& text, QWidget* parent)
        : QWidget(parent)
        , _color(color)
        , _ink(ink)
        , _text(text)
    {
        setObjectName(QStringLiteral("you-ribbon"));
        // Clicks on the ribbon go through to the card beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(56, 56);
        // The word is painted, not held by a label, so a screen reader learns it from here.
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A band 16 pixels wide from the left edge to the top edge, clipped to the card's rounded corner.
        QPainterPath corner;
        // The rectangle is twice the widget's size, 112 by 112, so only its top left corner falls
        // inside the 56 pixels and the other edges of the ribbon stay uncut.
        corner.addRoundedRect(QRectF(0, 0, width() * 2, height() * 2), 8, 8);
        p.setClipPath(corner);
        QPainterPath band;
        // The band lies between the diagonals x + y = 24 and x + y = 44. It reaches 44 pixels
        // along either edge, which the widget's 56 contain.
        band.moveTo(0, 24);
        band.lineTo(24, 0);
        band.lineTo(44, 0);
        band.lineTo(0, 44);
        band.closeSubpath();
        p.fillPath(band, _color);
        p.setPen(_ink);
        QFont font = p.font();
        font.setPixelSize(9);
        font.setBold(true);
        p.setFont(font);
        // The point (17, 17) has x + y = 34, halfway between 24 and 44, so it lies on the band's
        // middle line. After the turn by -45 degrees the text runs upwards to the right, and its
        // 40 by 12 box is centred on that point.
        p.translate(17, 17);
        p.rotate(-45);
        p.drawText(QRectF(-20, -6, 40, 12), Qt::AlignCenter, _text);
    }

private:
    QColor _color;
    QColor _ink;
    QString _text;
};

} // namespace

// ---- tiles

DeviceTile::DeviceTile(DevicesPanel& panel, DeviceTileFacts facts, Form form, int cardWidth, QWidget* parent)
    : RecordTile(deviceFrame(facts, AppLocalizations::of(&panel)), form, parent)
    , _facts(std::move(facts))
{
    // Read from the member, because the parameter was moved from in the initialiser list. The base
    // class gets its frame from the parameter before that move, as bases are initialised before
    // members.
    const Device& device = _facts.device;
    const AppLocalizations& texts = AppLocalizations::of(&panel);
    const QString address = firstAddress(device);
    const std::optional<QString> os = shownOs(device);
    const AppTheme theme = ThemeScope::themeOf(&panel);
    // The button comes from RecordTile; each form below only gives it a place in its layout.
    QToolButton* const menu = menuButton();
    // The panel is the receiver, so the connection ends with whichever of the two goes first. The
    // device is handed over by reference to the tile's facts, and showDeviceMenu copies it into
    // its items.
    connect(this, &RecordTile::menuRequested, &panel,
            [&panel, this](QPoint at) { panel.showDeviceMenu(at, _facts.device); });

    const auto addressText = [&](QWidget* parent, int maxWidth) {
        ElidedLabel* label = elidedLabel(address, maxWidth, parent, QStringLiteral("device-address"));
        setTextRole(label, TextRole::Muted, theme);
        return label;
    };
    // Dereferences the optional system, so it may be called only where os has been tested, as all
    // three forms do.
    const auto osText = [&](QWidget* parent) {
        ElidedLabel* label = elidedLabel(*os, 0, parent, QStringLiteral("device-os"));
        setTextRole(label, TextRole::Muted, theme, QStringLiteral("font-size:12px;"));
        return label;
    };

    if (form == Form::Card) {
        setFixedWidth(cardWidth);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 6, 4, 12);
        column->setSpacing(4);
        auto* top = new QHBoxLayout();
        top->setSpacing(6);
        // Equal stretches on both sides centre the dot and its text in the space left of the menu
        // button.
        top->addStretch(1);
        top->addWidget(statusDot(device.online, texts, this));
        QLabel* status = plainLabel(device.online ? texts.statusOnline() : texts.statusOffline(), this);
        status->setObjectName(QStringLiteral("device-status"));
        setTextRole(status, device.online ? TextRole::Success : TextRole::Muted, theme,
                    QStringLiteral("font-size:12px;"));
        top->addWidget(status);
        top->addStretch(1);
        top->addWidget(menu);
        column->addLayout(top);
        column->addWidget(deviceIcon(device, 28, theme, this), 0, Qt::AlignHCenter);
        // Of a card 180 wide the name may take 156. The margins use 14 of the 24 held back, and
        // the rest keeps the text off the edges. Address and system have the same limit.
        ElidedLabel* name = elidedLabel(device.name, cardWidth - 24, this, QStringLiteral("device-name"));
        QFont bold = name->font();
        bold.setWeight(QFont::DemiBold);
        name->setFont(bold);
        column->addWidget(name, 0, Qt::AlignHCenter);
        column->addWidget(addressText(this, cardWidth - 24), 0, Qt::AlignHCenter);
        if (os) {
            QLabel* osLabel = osText(this);
            osLabel->setMaximumWidth(cardWidth - 24);
            column->addWidget(osLabel, 0, Qt::AlignHCenter);
        }
        if (_facts.lastSeen) {
            // Centred, and wrapped where a language says it longer than the card is wide.
            QLabel* seen = plainLabel(texts.deviceLastSeen(*_facts.lastSeen), this);
            seen->setObjectName(QStringLiteral("device-last-seen"));
            seen->setWordWrap(true);
            seen->setAlignment(Qt::AlignHCenter);
            setTextRole(seen, TextRole::Muted, theme, QStringLiteral("font-size:12px;"));
            column->addWidget(seen);
        }
        column->addStretch(1); // the cards of a row are as high as the tallest: the texts stay at the top
        // Created after the other children, so it lies on top of them, and kept out of the layout,
        // so it takes no room from the column.
        if (_facts.isCurrentDevice)
            (new YouRibbon(textRoleColor(theme, TextRole::Error), onFilledColor(theme), texts.youRibbon(), this))
                ->move(0, 0);
        // Each form installs its own layout and a widget can hold only one, so the code for the
        // next form must not be reached.
        return;
    }

    // One line of fixed height: name and address have width limits, and the system takes whatever
    // is left.
    if (form == Form::WideRow) {
        setFixedHeight(32);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 4, 0);
        row->setSpacing(8);
        row->addWidget(statusDot(device.online, texts, this));
        row->addWidget(elidedLabel(device.name, 240, this, QStringLiteral("device-name")));
        if (_facts.isCurrentDevice)
            row->addWidget(currentBadge(texts, this));
        row->addWidget(addressText(this, 180));
        if (_facts.lastSeen) {
            QLabel* seen = plainLabel(QStringLiteral("• ") + *_facts.lastSeen, this);
            seen->setObjectName(QStringLiteral("device-last-seen"));
            setTextRole(seen, TextRole::Muted, theme);
            row->addWidget(seen);
        }
        if (os) {
            QLabel* osLabel = osText(this);
            // With its width hint ignored, a long system name is cut instead of pushing the menu
            // button out of the row.
            osLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            row->addWidget(osLabel, 1);
        } else {
            // Without a system text this takes over the spare width, so the menu buttons of all
            // rows stay at the right edge.
            row->addStretch(1);
        }
        row->addWidget(menu);
        return;
    }

    // What remains is the compact row: name and badge on the first line, address and last-seen
    // time on the second.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 4, 4);
    row->setSpacing(10);
    row->addWidget(statusDot(device.online, texts, this), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    auto* first = new QHBoxLayout();
    first->setSpacing(6);
    // The badge follows the name; a long name gives way (it elides) and keeps the badge in sight.
    first->addWidget(elidedLabel(device.name, 0, this, QStringLiteral("device-name")));
    if (_facts.isCurrentDevice)
        first->addWidget(currentBadge(texts, this));
    first->addStretch(1);
    lines->addLayout(first);
    // One label holds both parts, so they are cut as one text, and the time at the end gives way
    // before the address.
    const QString second = _facts.lastSeen ? address + QStringLiteral(" • ") + *_facts.lastSeen : address;
    ElidedLabel* detail = elidedLabel(second, 0, this, QStringLiteral("device-address"));
    detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextRole(detail, TextRole::Muted, theme);
    lines->addWidget(detail);
    row->addLayout(lines, 1);
    if (os) {
        QLabel* osLabel = osText(this);
        // Capped at 120 pixels to leave the rest of the row to the two lines of text.
        osLabel->setMaximumWidth(120);
        row->addWidget(osLabel, 0, Qt::AlignVCenter);
    }
    row->addWidget(menu, 0, Qt::AlignVCenter);
}

// ---- panel

DevicesPanel::DevicesPanel(ProviderRegistry& registry, QWidget* parent)
    : RecordPanel(parent, Place::KeptWithNeighbourFocus)
    , _reporter(registry.read(sentryReporterProvider))
    , _devices(registry.read(devicesProvider))
    , _viewLayout(registry.read(viewLayoutProvider))
    , _clock(registry.read(devicesClockProvider))
{
    setObjectName(QStringLiteral("machines-panel"));
    setAccessibleName(AppLocalizations::of(this).devices());
    _actions = new DeviceActions(deviceActionsDependencies(registry), this);
    // Only listened to: render takes no value from it directly, yet a change in it asks for a new
    // render.
    AsyncHolder<QString>& effectiveAddress = registry.read(effectiveMeshIpProvider);
    scrollArea()->setObjectName(QStringLiteral("machines-scroll"));
    scrollArea()->setAccessibleName(accessibleName()); // it holds the focus when no device is left to hold it
    // The holders have different types, and a braced list in a loop needs a single one, hence the
    // casts to their common base.
    for (StateHolderBase* holder :
         {static_cast<StateHolderBase*>(&_devices), static_cast<StateHolderBase*>(&_viewLayout),
          static_cast<StateHolderBase*>(&effectiveAddress)})
        connect(holder, &StateHolderBase::changed, scheduler(), &RenderScheduler::request);
    // Draws the first content at once; the connections above only act on later changes.
    renderNow();
}

DevicesPanel::~DevicesPanel()
{
    // Set before the base class and the children are torn down. Until the QPointers turn null a
    // removal could still resume, and _remove tests this flag so as not to open a snack bar on a
    // panel being destroyed.
    _destroying = true;
}

// Names a tile by its device's id, which still holds after render has replaced the tiles, as a
// widget pointer would not. Anything that is not a DeviceTile gives an invalid QVariant.
QVariant DevicesPanel::recordOf(const QWidget* widget) const
{
    const auto* tile = qobject_cast<const DeviceTile*>(widget);
    return tile ? QVariant(tile->facts().device.id) : QVariant();
}

void DevicesPanel::render()
{
    // The explicit this is needed: inside its own initialiser the plain name would mean the new
    // variable. RecordPanel::cardWidth further down is qualified for the same reason.
    const int windowWidth = this->windowWidth();
    const QList<Device>& devices = _devices.state();
    const bool grid = _viewLayout.value() == QStringLiteral("grid");
    const AppTheme theme = ThemeScope::themeOf(this);
    // Taken once, so the last-seen times of all tiles count from the same moment.
    const QDateTime now = _clock.now();
    const int unreadable = int(_devices.unreadable().size());
    showUnreadable(unreadable);
    const AppLocalizations& texts = AppLocalizations::of(this);
    setAccessibleName(texts.devices());
    scrollArea()->setAccessibleName(accessibleName());

    // Has no parent yet, so every way out of this method must pass it to showContent.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("machines-content"));
    auto* column = new QVBoxLayout(content);
    // Narrow windows give the cards all but 20 pixels of their width: 10 to the left, and on the right the 10 of
    // the scroll bar when the list scrolls.
    const bool narrow = windowWidth < kNarrowWindowWidth;
    const int margin = narrow ? 10 : 12;
    // Only the narrow grid gives up its right margin; narrow rows keep 10 on both sides, and wider
    // windows 12.
    column->setContentsMargins(margin, margin, narrow && grid ? 0 : margin, margin);
    column->setSpacing(2);
    if (devices.isEmpty() && unreadable == 0) { // with unreadable ones, the note above says why none shows
        QLabel* empty = plainLabel(emptyDevicesText(texts), content);
        empty->setObjectName(QStringLiteral("machines-empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        setTextRole(empty, TextRole::Muted, theme);
        column->addWidget(empty, 1);
        showContent(content);
        return;
    }
    // The last-seen text can be missing, and the tiles then leave that part out.
    const auto factsOf = [&](const Device& device) {
        return DeviceTileFacts{device, _actions->isCurrentDevice(device),
                               relativeLastSeen(device.lastSeen, now, texts)};
    };
    if (grid) {
        const int cardWidth = RecordPanel::cardWidth(windowWidth, 180);
        auto* wrap = new WrapBox(cardWidth, kCardSpacing, content);
        for (const Device& device : devices)
            wrap->add(new DeviceTile(*this, factsOf(device), DeviceTile::Form::Card, cardWidth, wrap));
        column->addWidget(wrap);
    } else {
        // Decided once for the whole list, so rows of the two forms are not mixed. The card width
        // passed to them is 0, as only the card form reads it.
        const bool compact = compactRows(windowWidth);
        for (const Device& device : devices)
            column->addWidget(new DeviceTile(*this, factsOf(device),
                                             compact ? DeviceTile::Form::CompactRow : DeviceTile::Form::WideRow, 0,
                                             content));
    }
    // Keeps a short list at the top instead of spreading it over the height.
    column->addStretch(1);
    showContent(content);
}

// Builds the menu anew for each request, since the entries depend on whether the device is this
// computer. The items act after this method has returned, so they hold the panel by QPointer and
// the device by value; the reference may belong to a tile that a render has since replaced.
void DevicesPanel::showDeviceMenu(QPoint globalPosition, const Device& device)
{
    _actions->menuOpened(device);
    const QPointer<DevicesPanel> self(this);
    QList<ContextMenuItem> items;
    for (const DeviceMenuEntry& entry :
         deviceMenuEntries(_actions->isCurrentDevice(device), AppLocalizations::of(this))) {
        ContextMenuItem item;
        item.label = entry.label;
        item.danger = entry.danger;
        // There is no default branch: an action added to the enum would get an item whose onTap is
        // never set here until it has its own case.
        switch (entry.action) {
        case DeviceMenuEntry::Action::Rename:
            item.onTap = [self, device] {
                if (self)
                    self->_rename(device);
            };
            break;
        case DeviceMenuEntry::Action::Remove:
            item.onTap = [self, device] {
                if (self)
                    self->_remove(device);
            };
            break;
        }
        items << item;
    }
    runDetached(_reporter, QStringLiteral("machines"), QStringLiteral("machines.contextMenu"),
                showContextMenu(this, globalPosition, items));
}

void DevicesPanel::_rename(const Device& device)
{
    // The panel is the dialog's parent and may take it down while it is open. The QPointer in the
    // coroutine is null in that case, and deleteLater is called only on a dialog that still
    // exists.
    auto* dialog = new RenameDeviceDialog(*_actions, _reporter, device, this);
    runDetached(_reporter, QStringLiteral("machines"), QStringLiteral("machines.renameDialog"),
                [dialog]() -> QCoro::Task<> {
                    const QPointer<RenameDeviceDialog> d(dialog);
                    co_await runDialog(dialog);
                    if (d)
                        d->deleteLater();
                });
}

void DevicesPanel::_remove(const Device& device)
{
    const QPointer<DevicesPanel> self(this);
    // Both texts are fetched before the coroutine starts, so it needs nothing from this and works
    // on its captures alone.
    const QString message = AppLocalizations::of(this).removeMachineFromNetwork(device.name);
    const QString failed = AppLocalizations::of(this).somethingWentWrong();
    // A plain pointer to a child of the panel, so it is good only while the panel lives; the
    // coroutine uses it after testing self.
    DeviceActions* actions = _actions;
    runDetached(_reporter, QStringLiteral("machines"), QStringLiteral("machines.removeConfirm"),
                [self, actions, device, message, failed]() -> QCoro::Task<> {
                    const bool yes = co_await showConfirmDialog(self, message);
                    // Stops when the user declined or when the panel went away while the question
                    // was open.
                    if (!self || !yes)
                        co_return;
                    const DeviceActions::Outcome outcome = co_await actions->remove(device);
                    // The panel is tested again, because the removal was awaited in between. Only
                    // Failed is reported; any other outcome ends without a message.
                    if (self && !self->_destroying && outcome == DeviceActions::Outcome::Failed)
                        showSnack(self, failed);
                });
}

// ---- the section

namespace {

// The add dialog runs on its own; `parent` owns it while it is open.
void showAddDeviceDialog(ProviderRegistry& registry, QWidget* parent)
{
    // Nothing is taken from the dialog when it closes, as its notifier does the work. The QPointer
    // below covers a parent that deletes the dialog while it is still open.
    auto* dialog = new AddDeviceDialog(registry, parent);
    runDetached(registry.read(sentryReporterProvider), QStringLiteral("devices"), QStringLiteral("addDevice.dialog"),
                [dialog]() -> QCoro::Task<> {
                    const QPointer<AddDeviceDialog> d(dialog);
                    co_await runDialog(dialog);
                    if (d)
                        d->deleteLater();
                });
}

} // namespace

void addDevicesSection(HomeSections& sections)
{
    // Stores functions, not widgets: a panel or dialog is made only when one of them is called.
    // The designated initialisers have to keep the order in which HomeSection declares its
    // members.
    sections.add(Section::devices,
                 HomeSection{
                     .panel = [](ProviderRegistry& registry, QWidget* parent) -> QWidget* {
                         return new DevicesPanel(registry, parent);
                     },
                     .addDialogs = {{QStringLiteral("addDevice"), showAddDeviceDialog}},
                 });
}

} // namespace korvane
