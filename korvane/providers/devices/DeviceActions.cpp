#include "providers/devices/DeviceActions.h"

#include "providers/devices/DeviceRules.h"
#include "providers/records/MachinesNotifier.h"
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
    SentryReporter& reporter = _parts.reporter;
    const SentryContext context = machineContext(machine, isCurrentDevice(machine));
    std::exception_ptr failure;
    try {
        co_await _parts.machines.remove(machine.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return Outcome::Done;
    co_await reporter.captureException(failure, {}, QStringLiteral("machines"),
                                       QStringLiteral("machines.removeFromContextMenu"), context);
    co_return Outcome::Failed;
}

QCoro::Task<DeviceActions::Outcome> DeviceActions::rename(Machine machine, QString typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty())
        co_return Outcome::Ignored;
    SentryReporter& reporter = _parts.reporter;
    const SentryContext context = machineContext(machine, isCurrentDevice(machine));
    std::exception_ptr failure;
    try {
        co_await _parts.machines.rename(machine.id, name);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return Outcome::Done;
    co_await reporter.captureException(failure, {}, QStringLiteral("machines"),
                                       QStringLiteral("machines.renameFromDialog"), context);
    co_return Outcome::Failed;
}

} // namespace korvane
