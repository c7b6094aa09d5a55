#pragma once

#include "models/Device.h"
#include "services/SentryReporter.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace korvane {

class AppLocalizations;

// The rules of the devices panel, as plain functions of a device, this computer's private-network address
// and the current time.

// How long ago a device was last seen, in the language of `texts`: "just now" under a minute (a moment in the
// future too), then whole minutes ("5m ago"), hours ("23h ago") and days ("1d ago"). None without a last-seen
// text, for an empty one, and for one that is not an ISO 8601 date and time.
std::optional<QString> relativeLastSeen(const std::optional<QString>& lastSeen, const QDateTime& now,
                                        const AppLocalizations& texts);

// This computer's own device: the effective address is not empty and is one of the device's addresses (the
// texts compared exactly). Any number of devices can match.
bool isCurrentDevice(const Device& device, const QString& effectiveAddress);

// The first of the device's addresses, or the empty text.
QString firstAddress(const Device& device);
// The operating system to show: present and not empty, else none.
std::optional<QString> shownOs(const Device& device);

// What crash reports and breadcrumbs about a device carry.
SentryContext deviceContext(const Device& device, bool isCurrentDevice);

// The centred text of an empty device list.
QString emptyDevicesText(const AppLocalizations& texts);

// The entries of a device's menu: "Edit" (the rename dialog), and "Remove" (dangerous) for any device that is
// not this computer's own.
struct DeviceMenuEntry {
    enum class Action { Rename, Remove };
    Action action;
    QString label;
    bool danger = false;
};
QList<DeviceMenuEntry> deviceMenuEntries(bool isCurrentDevice, const AppLocalizations& texts);

} // namespace korvane
