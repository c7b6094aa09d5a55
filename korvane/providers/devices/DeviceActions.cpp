#include "providers/devices/DeviceActions.h"

#include "providers/devices/DeviceRules.h"
#include "providers/devices/MachinesNotifier.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"

namespace korvane {

DeviceActions::DeviceActions(Parts parts, QObject* parent)
    : QObject(parent)
    , _parts(parts)
{}

QString DeviceActions::effectiveAddress() const
{
    const AsyncValue<QString>& address = _parts.effectiveAddress.state();
    return address.hasValue() ? address.value() : QString();
}

bool DeviceActions::isCurrentDevice(const Machine& machine) const
{
    return korvane::isCurrentDevice(machine, effectiveAddress());
}

void DeviceActions::menuOpened(const Machine& machine)
{
    _parts.reporter.addBreadcrumb(QStringLiteral("machines"), machineContext(machine, isCurrentDevice(machine)),
                                  QStringLiteral("Machine context menu opened"));
}

QCoro::Task<DeviceActions::Outcome> DeviceActions::remove(Machine machine)
{
    MachinesNotifier& machines = _parts.machines;
    const Caught caught = co_await catchAndReport(
        _parts.reporter, QStringLiteral("machines"), QStringLiteral("machines.removeFromContextMenu"), nullptr,
        [&machines, id = machine.id]() -> QCoro::Task<> { co_await machines.remove(id); },
        machineContext(machine, isCurrentDevice(machine)));
    co_return caught ? Outcome::Failed : Outcome::Done;
}

QCoro::Task<DeviceActions::Outcome> DeviceActions::rename(Machine machine, QString typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty())
        co_return Outcome::Ignored;
    MachinesNotifier& machines = _parts.machines;
    const Caught caught = co_await catchAndReport(
        _parts.reporter, QStringLiteral("machines"), QStringLiteral("machines.renameFromDialog"), nullptr,
        [&machines, id = machine.id, name]() -> QCoro::Task<> { co_await machines.rename(id, name); },
        machineContext(machine, isCurrentDevice(machine)));
    co_return caught ? Outcome::Failed : Outcome::Done;
}

} // namespace korvane
