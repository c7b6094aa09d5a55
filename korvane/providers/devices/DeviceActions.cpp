/*
 * Runs the panel's device operations against the store and turns each result into an Outcome, so
 * the caller branches on a value instead of catching the store's exceptions. The device context is
 * computed as an argument of the reporting call, before the request is awaited, so a report
 * describes the device as it was at the start. While the address is unread, no device counts as
 * this computer's own.
 */
#include "providers/devices/DeviceActions.h"

#include "providers/devices/DeviceRules.h"
#include "providers/devices/DevicesNotifier.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"

namespace korvane {

DeviceActions::DeviceActions(Dependencies deps, QObject* parent)
    : QObject(parent)
    , _deps(deps)
{}

QString DeviceActions::effectiveAddress() const
{
    const AsyncValue<QString>& address = _deps.effectiveAddress.state();
    return address.hasValue() ? address.value() : QString();
}

bool DeviceActions::isCurrentDevice(const Device& device) const
{
    // The qualifier is needed: inside the class the plain name finds this one-argument method,
    // which hides the free function.
    return korvane::isCurrentDevice(device, effectiveAddress());
}

void DeviceActions::menuOpened(const Device& device)
{
    _deps.reporter.addBreadcrumb(QStringLiteral("machines"), deviceContext(device, isCurrentDevice(device)),
                                 QStringLiteral("Machine context menu opened"));
}

QCoro::Task<DeviceActions::Outcome> DeviceActions::remove(Device device)
{
    DevicesNotifier& devices = _deps.devices;
    // No owner is passed, and after the wait only the local result is used, so no member is
    // touched once the request has ended.
    const Caught caught = co_await catchAndReport(
        _deps.reporter, QStringLiteral("machines"), QStringLiteral("machines.removeFromContextMenu"), nullptr,
        [&devices, id = device.id]() -> QCoro::Task<> { co_await devices.remove(id); },
        deviceContext(device, isCurrentDevice(device)));
    co_return caught ? Outcome::Failed : Outcome::Done;
}

QCoro::Task<DeviceActions::Outcome> DeviceActions::rename(Device device, QString typed)
{
    // The trimmed text is both checked and sent: "  nas " goes out as "nas", and "   " ends as
    // Ignored.
    const QString name = typed.trimmed();
    if (name.isEmpty())
        co_return Outcome::Ignored;
    DevicesNotifier& devices = _deps.devices;
    const Caught caught = co_await catchAndReport(
        _deps.reporter, QStringLiteral("machines"), QStringLiteral("machines.renameFromDialog"), nullptr,
        [&devices, id = device.id, name]() -> QCoro::Task<> { co_await devices.rename(id, name); },
        deviceContext(device, isCurrentDevice(device)));
    co_return caught ? Outcome::Failed : Outcome::Done;
}

} // namespace korvane
