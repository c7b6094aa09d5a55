/*
 * Keeps the device list in step with the service: a change is sent first and the whole list is
 * then read again, not patched from the request. Only the live-channel updates alter the published
 * list without a request. Each service operation runs inside catchAndReport(), which reports a
 * failure, and then rethrows it so the caller can react. The list can be destroyed while a request
 * runs, so code after a wait checks a QPointer or uses only locals.
 */
#include "providers/devices/DevicesNotifier.h"

#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "utils/PathSegments.h"

#include <QPointer>

namespace korvane {

namespace {

// A device operation: reported (feature "machines") even when the list went meanwhile, then handed on to the
// caller.
UserOperation devicesOperation(SentryReporter& reporter, QString name,
                               const std::optional<QString>& machineId = std::nullopt)
{
    // Without an id the context stays empty, as for a reread of the whole list or a key request.
    SentryContext context;
    if (machineId)
        context = {{QStringLiteral("machine_id"), *machineId}};
    return {reporter, QStringLiteral("machines"), std::move(name), nullptr, std::move(context)};
}

} // namespace

DevicesNotifier::DevicesNotifier(ApiService& api, SentryReporter& reporter, QObject* parent)
    : StateHolder(QList<Device>{}, parent)
    , _api(&api)
    , _reporter(&reporter)
    , _unreadableReports(std::make_unique<UnreadableRecordReports>(
          reporter, QStringLiteral("machines"), QStringLiteral("machines.parseRow"), QStringLiteral("/machines")))
{}

// Leaves the service, the reporter and the unreadable-row reports null; _requireService() keeps
// the operations from following those pointers.
DevicesNotifier::DevicesNotifier(QObject* parent)
    : StateHolder(QList<Device>{}, parent)
{}

DevicesNotifier::~DevicesNotifier() = default;

void DevicesNotifier::_requireService() const
{
    // Called first in each public coroutine, so the exception is held in the returned task and
    // reaches the caller when it awaits. Being thrown outside catchAndReport(), it is not
    // reported.
    if (!_api || !_reporter)
        throw std::logic_error("this device list has no account service behind it");
}

QCoro::Task<> DevicesNotifier::fetch()
{
    _requireService();
    SentryReporter& reporter = *_reporter;
    const Caught caught = co_await catchAndReport(devicesOperation(reporter, QStringLiteral("machines.fetch")),
                                                  [this]() -> QCoro::Task<> { co_await _fetch(); });
    if (caught)
        caught.rethrow();
}

QCoro::Task<> DevicesNotifier::_fetch()
{
    QPointer<DevicesNotifier> self(this);
    const Json rows = co_await _api->getList(QStringLiteral("/machines"));
    // If the list went while the answer was on its way, the rows are dropped and fetch() ends
    // without a failure.
    if (!self)
        co_return;
    QList<UnreadableRecord> unreadable;
    // A row for which the reader throws goes to unreadable and the others are still read: of three
    // rows with one lacking an id, two devices are published.
    QList<Device> devices = readRecordRows<Device>(
        rows,
        [](const Json& row) {
            if (!row.is_object())
                throw DeviceRowError("Machine row is not an object");
            Device device = Device::fromJson(row);
            if (device.id.isEmpty())
                throw DeviceRowError("Machine row is missing id");
            return device;
        },
        unreadable);
    _unreadableReports->report(unreadable);
    // Stored before publish(), so a listener that calls unreadable() during the publication gets
    // the rows belonging to the new list. A failed request reaches neither line, and both lists
    // stay as they were.
    _unreadable = std::move(unreadable);
    publish(std::move(devices));
}

QCoro::Task<> DevicesNotifier::remove(QString id)
{
    _requireService();
    QPointer<DevicesNotifier> self(this);
    SentryReporter& reporter = *_reporter;
    const Caught caught = co_await catchAndReport(
        devicesOperation(reporter, QStringLiteral("machines.delete"), id), [&]() -> QCoro::Task<> {
            // A failure here skips the reread, so the published list keeps the device.
            co_await _api->deleteResource(QStringLiteral("/machines/") + pathSegment(id));
            // The service has already deleted the device, so a list that went meanwhile is no
            // failure; there is just nothing left to refresh.
            if (self)
                co_await fetch();
        });
    if (caught)
        caught.rethrow();
}

QCoro::Task<> DevicesNotifier::rename(QString id, QString name)
{
    _requireService();
    QPointer<DevicesNotifier> self(this);
    SentryReporter& reporter = *_reporter;
    const Caught caught = co_await catchAndReport(
        devicesOperation(reporter, QStringLiteral("machines.rename"), id), [&]() -> QCoro::Task<> {
            co_await _api->put(QStringLiteral("/machines/") + pathSegment(id) + QStringLiteral("/rename"),
                               Json{{"name", name.toStdString()}});
            // The new name shows only once this reread publishes it; until then the list holds the
            // old one.
            if (self)
                co_await fetch();
        });
    if (caught)
        caught.rethrow();
}

QCoro::Task<Json> DevicesNotifier::generateAuthKey()
{
    _requireService();
    SentryReporter& reporter = *_reporter;
    // Filled from inside the lambda, because catchAndReport() hands back only the failure. It
    // lives in this coroutine's frame, so the reference stays valid across the wait.
    Json answer;
    const Caught caught = co_await catchAndReport(
        devicesOperation(reporter, QStringLiteral("machines.generateAuthKey")),
        [&]() -> QCoro::Task<> { answer = co_await _api->post(QStringLiteral("/machines/auth-key")); });
    if (caught)
        caught.rethrow();
    co_return answer;
}

void DevicesNotifier::updateVpnStatus(const QString& hostname, const QString& status, const QString& ip)
{
    const bool online = status == QStringLiteral("connected");
    // Works on a copy, so listeners see the change only through publish(). The name is compared
    // exactly here, while removeVpnDevice() ignores case.
    QList<Device> next = state();
    for (Device& device : next)
        if (device.name == hostname || device.ipAddresses.contains(ip))
            device.online = online;
    publish(std::move(next));
}

void DevicesNotifier::removeVpnDevice(const QString& hostname, const QString& ip)
{
    const QString name = hostname.trimmed().toLower();
    const QString address = ip.trimmed();
    if (name.isEmpty() && address.isEmpty())
        return;
    QList<Device> next;
    for (const Device& device : state()) {
        // Each test needs a value that is not blank, so a blank hostname cannot match a nameless
        // device. With hostname " NAS " and a blank ip, a device called "nas" is dropped by name
        // alone.
        const bool byName = !name.isEmpty() && device.name.toLower() == name;
        const bool byAddress = !address.isEmpty() && device.ipAddresses.contains(address);
        if (!byName && !byAddress)
            next.append(device);
    }
    publish(std::move(next));
}

} // namespace korvane
