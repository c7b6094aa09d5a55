#pragma once

#include "models/Device.h"
#include "providers/devices/DeviceActions.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"
#include "widgets/common/RecordPanel.h"
#include "widgets/common/RecordTile.h"

#include <QFrame>

class QToolButton;

namespace korvane {

class HomeSections;
class DevicesNotifier;
class DevicesPanel;
class SentryReporter;
class TimerClock;

// What one device shows: read once per render from the device, this computer's address and the clock.
struct DeviceTileFacts {
    Device device;
    bool isCurrentDevice = false;
    std::optional<QString> lastSeen; // the relative time, when there is one
};

// One device as a list row or a grid card (a record tile laid out by the device). A secondary click, the menu
// key, Shift+F10 or the menu button open the device's menu.
class DeviceTile : public RecordTile {
    Q_OBJECT
public:
    DeviceTile(DevicesPanel& panel, DeviceTileFacts facts, Form form, int cardWidth, QWidget* parent);

    const DeviceTileFacts& facts() const { return _facts; }

private:
    DeviceTileFacts _facts;
};

// The devices section: the devices of the account's private network in the service's order, as a list or a grid
// of cards, with this computer's own device marked. It only shows the device list (the store fetches it) and
// re-renders at most once per event-loop turn. A re-render (a status poll, a reread, the effective address
// arriving) keeps the list scrolled where it was and the focus on the same control of the same device; when the
// focused device is gone, its neighbour in the list takes the focus. Renaming and removing are decided by its
// DeviceActions.
class DevicesPanel : public RecordPanel {
    Q_OBJECT
public:
    explicit DevicesPanel(ProviderRegistry& registry, QWidget* parent = nullptr);
    ~DevicesPanel() override;

    DeviceActions& actions() const { return *_actions; }
    // The menu of a device at a global position (a secondary click, its menu button).
    void showDeviceMenu(QPoint globalPosition, const Device& device);

protected:
    void render() override;
    // A device's tile stands for the device's id.
    QVariant recordOf(const QWidget* widget) const override;

private:
    void _rename(const Device& device);
    void _remove(const Device& device);

    SentryReporter& _reporter;
    DevicesNotifier& _devices;
    ValueHolder<QString>& _viewLayout;
    TimerClock& _clock;
    DeviceActions* _actions = nullptr;
    bool _destroying = false;
};

// Adds the home screen's "machines" section: this panel and the "addDevice" add dialog.
void addDevicesSection(HomeSections& sections);

} // namespace korvane
