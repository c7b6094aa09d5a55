/*
 * Keeps a published list of Machine records over the same service paths that DevicesNotifier uses,
 * with matching rules for reports, unreadable rows and live updates. The two lists are separate:
 * what one publishes does not reach the other, and a rule changed here must be changed there too
 * if they are to stay alike. Service changes are sent first and followed by a full reread;
 * updateVpnStatus() and removeVpnMachine() alter the list without a request. Failed requests are
 * reported, then rethrown to the caller.
 */
#include "providers/devices/MachinesNotifier.h"

#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "utils/PathSegments.h"

#include <QPointer>

namespace korvane {

namespace {

// A device operation: reported (feature "machines") even when the list went meanwhile, then handed on to the
// caller.
UserOperation machinesOperation(SentryReporter& reporter, QString name,
                                const std::optional<QString>& machineId = std::nullopt)
{
    // remove() and rename() pass the id, so their reports say which machine was meant. The feature
    // and operation names equal those of DevicesNotifier, so they do not tell which list a report
    // came from.
    SentryContext context;
    if (machineId)
        context = {{QStringLiteral("machine_id"), *machineId}};
    return {reporter, QStringLiteral("machines"), std::move(name), nullptr, std::move(context)};
}

} // namespace

MachinesNotifier::MachinesNotifier(ApiService& api, SentryReporter& reporter, QObject* parent)
    : StateHolder(QList<Machine>{}, parent)
    , _api(&api)
    , _reporter(&reporter)
    , _unreadableReports(std::make_unique<UnreadableRecordReports>(
          reporter, QStringLiteral("machines"), QStringLiteral("machines.parseRow"), QStringLiteral("/machines")))
{}

// A list built this way works only locally: updateVpnStatus() and removeVpnMachine() do their job,
// while the service operations defined here throw std::logic_error.
MachinesNotifier::MachinesNotifier(QObject* parent)
    : StateHolder(QList<Machine>{}, parent)
{}

MachinesNotifier::~MachinesNotifier() = default;

void MachinesNotifier::_requireService() const
{
    // Checked before either pointer is followed. As it is thrown inside a coroutine, the exception
    // surfaces when the caller awaits the task.
    if (!_api || !_reporter)
        throw std::logic_error("this device list has no account service behind it");
}

QCoro::Task<> MachinesNotifier::fetch()
{
    _requireService();
    SentryReporter& reporter = *_reporter;
    const Caught caught = co_await catchAndReport(machinesOperation(reporter, QStringLiteral("machines.fetch")),
                                                  [this]() -> QCoro::Task<> { co_await _fetch(); });
    // The report is already made at this point; rethrowing lets remove() and rename() treat a
    // failed reread as their own failure.
    if (caught)
        caught.rethrow();
}

QCoro::Task<> MachinesNotifier::_fetch()
{
    QPointer<MachinesNotifier> self(this);
    const Json rows = co_await _api->getList(QStringLiteral("/machines"));
    // self turns null when the list is destroyed during the wait, and the members used below would
    // be gone with it.
    if (!self)
        co_return;
    QList<UnreadableRecord> unreadable;
    QList<Machine> machines = readRecordRows<Machine>(
        rows,
        [](const Json& row) {
            // The type is checked before fromJson() gets the row. The id is checked after it,
            // because remove() and rename() can address a machine only by its id.
            if (!row.is_object())
                throw MachineRowError("Machine row is not an object");
            Machine machine = Machine::fromJson(row);
            if (machine.id.isEmpty())
                throw MachineRowError("Machine row is missing id");
            return machine;
        },
        unreadable);
    // Must come before the move on the next line, which takes the rows out of unreadable.
    _unreadableReports->report(unreadable);
    _unreadable = std::move(unreadable);
    publish(std::move(machines));
}

QCoro::Task<> MachinesNotifier::remove(QString id)
{
    _requireService();
    QPointer<MachinesNotifier> self(this);
    SentryReporter& reporter = *_reporter;
    const Caught caught = co_await catchAndReport(
        machinesOperation(reporter, QStringLiteral("machines.delete"), id), [&]() -> QCoro::Task<> {
            co_await _api->deleteResource(QStringLiteral("/machines/") + pathSegment(id));
            // Rereading, instead of dropping the row locally, also picks up changes made
            // elsewhere. A failure of this reread fails remove() too, so an exception does not
            // prove that the machine is still there.
            if (self)
                co_await fetch();
        });
    if (caught)
        caught.rethrow();
}

QCoro::Task<> MachinesNotifier::rename(QString id, QString name)
{
    _requireService();
    QPointer<MachinesNotifier> self(this);
    SentryReporter& reporter = *_reporter;
    const Caught caught = co_await catchAndReport(
        machinesOperation(reporter, QStringLiteral("machines.rename"), id), [&]() -> QCoro::Task<> {
            // The name travels in the body and only the id in the path; toStdString() gives UTF-8,
            // as JSON text needs.
            co_await _api->put(QStringLiteral("/machines/") + pathSegment(id) + QStringLiteral("/rename"),
                               Json{{"name", name.toStdString()}});
            if (self)
                co_await fetch();
        });
    if (caught)
        caught.rethrow();
}

QCoro::Task<Json> MachinesNotifier::generateAuthKey()
{
    _requireService();
    SentryReporter& reporter = *_reporter;
    Json answer;
    // The published list is not touched here: a device that joins with the key appears only after
    // a later fetch().
    const Caught caught = co_await catchAndReport(
        machinesOperation(reporter, QStringLiteral("machines.generateAuthKey")),
        [&]() -> QCoro::Task<> { answer = co_await _api->post(QStringLiteral("/machines/auth-key")); });
    if (caught)
        caught.rethrow();
    co_return answer;
}

void MachinesNotifier::updateVpnStatus(const QString& hostname, const QString& status, const QString& ip)
{
    const bool online = status == QStringLiteral("connected");
    QList<Machine> next = state();
    // Name or address is enough, so one event can change several machines: hostname "nas" with an
    // ip held by "pi" sets both.
    for (Machine& machine : next)
        if (machine.name == hostname || machine.ipAddresses.contains(ip))
            machine.online = online;
    publish(std::move(next));
}

void MachinesNotifier::removeVpnMachine(const QString& hostname, const QString& ip)
{
    const QString name = hostname.trimmed().toLower();
    const QString address = ip.trimmed();
    // With both blank no machine could match, and returning here spares listeners a publication of
    // an unchanged list.
    if (name.isEmpty() && address.isEmpty())
        return;
    QList<Machine> next;
    for (const Machine& machine : state()) {
        const bool byName = !name.isEmpty() && machine.name.toLower() == name;
        const bool byAddress = !address.isEmpty() && machine.ipAddresses.contains(address);
        // A machine stays only when neither test matches: hostname "NAS" with an ip held by "pi"
        // drops both "nas" and "pi".
        if (!byName && !byAddress)
            next.append(machine);
    }
    // Once a name or address was given, this publishes even if no machine matched.
    publish(std::move(next));
}

} // namespace korvane
