#pragma once

#include "models/Device.h"
#include "providers/state/AsyncValue.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace korvane {

class DevicesNotifier;
class SentryReporter;

// What the devices panel does with a device: the breadcrumb of its menu, removing it and renaming it. The
// store (DevicesNotifier) reports its own failures; these report them again with the panel's operation and
// the device context, and tell the view whether to show "Something went wrong.". UI thread only.
class DeviceActions : public QObject {
    Q_OBJECT
public:
    // The device list, the crash reporter and this computer's private-network address (empty while loading,
    // failed or unknown).
    struct Dependencies {
        DevicesNotifier& devices;
        SentryReporter& reporter;
        AsyncHolder<QString>& effectiveAddress;
    };

    enum class Outcome { Ignored, Done, Failed };

    explicit DeviceActions(Dependencies deps, QObject* parent = nullptr);

    // This computer's private-network address as it is now: the empty text unless it has been read.
    QString effectiveAddress() const;
    bool isCurrentDevice(const Device& device) const;

    // Records the breadcrumb "Machine context menu opened" (category "machines") with the device context.
    void menuOpened(const Device& device);
    // Deletes the device on the service (the store then rereads the list). A failure is reported
    // ("machines" / "machines.removeFromContextMenu", the device context) and gives Failed.
    QCoro::Task<Outcome> remove(Device device);
    // Renames the device to the typed name, trimmed: a blank name is Ignored and sends nothing; the name is sent
    // even when it did not change. A failure is reported ("machines" / "machines.renameFromDialog", the device
    // context as it was when the name was given) and gives Failed.
    QCoro::Task<Outcome> rename(Device device, QString typed);

private:
    Dependencies _deps;
};

} // namespace korvane
