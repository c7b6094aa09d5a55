// The providers of port forwarding's rules and of the panel's view of the forwarding service (declared in
// AppProviders.h).

#include "providers/forwarding/ForwardingProviders.h"
#include "providers/forwarding/ForwardStopNotices.h"
#include "providers/forwarding/PortForwardControl.h"
#include "providers/forwarding/PortForwardingNotifier.h"
#include "providers/forwarding/PortForwardingService.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/vault/VaultProviders.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/VaultItemOpener.h"

namespace korvane {

namespace {

// The panel's view of the forwarding service: statuses, start and stop with the held rule.
class ServiceForwardControl final : public PortForwardControl {
public:
    explicit ServiceForwardControl(PortForwardingService& service)
        : _service(service)
    {
        // Signal to signal, so a change in the service reaches the panel with no slot between. Qt
        // drops the connection when either object is destroyed.
        connect(&_service, &StateHolderBase::changed, this, &PortForwardControl::changed);
    }

    ForwardStatus status(qint64 ruleId) const override
    {
        switch (_service.status(ruleId)) {
        case PortForwardingService::Status::Starting:
            return ForwardStatus::starting;
        case PortForwardingService::Status::Running:
            return ForwardStatus::running;
        case PortForwardingService::Status::Stopping:
            return ForwardStatus::stopping;
        // Leaves the switch for the shared return below, so a status value without a case also
        // reads as stopped.
        case PortForwardingService::Status::Stopped:
            break;
        }
        return ForwardStatus::stopped;
    }
    std::optional<QString> exposedBindAddress(const PortForwardingRule& rule) const override
    {
        return PortForwardingService::exposedBindAddress(rule);
    }
    QCoro::Task<> start(PortForwardingRule rule, QObject* askingView, bool exposureConfirmed) override
    {
        // The view may be destroyed while the start is suspended; the QPointer then turns null
        // instead of dangling. The rule came in by value, so it does not depend on the caller's
        // copy lasting.
        co_await _service.start(std::move(rule), QPointer<QObject>(askingView), exposureConfirmed);
    }
    QCoro::Task<> stop(qint64 ruleId) override { co_await _service.stop(ruleId); }

private:
    // Not owned: the service must outlive this control. The provider below reads the service
    // before it builds the control.
    PortForwardingService& _service;
};

} // namespace

const Provider<PortForwardingNotifier> portForwardingProvider{
    "portForwardingProvider", [](ProviderRegistry& r) {
        // The service first, so it outlives the holder: each successful listing stops the forwards of rules
        // that are gone.
        PortForwardingService& service = r.read(portForwardingServiceProvider);
        auto holder = std::make_unique<PortForwardingNotifier>(
            r.read(apiServiceProvider), r.read(sentryReporterProvider), r.read(vaultItemOpenerProvider));
        // The service is the context object, so the connection ends with whichever of the two goes
        // first and the captured reference is not used after that. The ids come from a hash set,
        // so their order in the list means nothing.
        QObject::connect(holder.get(), &PortForwardingNotifier::listed, &service, [&service](const QSet<qint64>& ids) {
            service.rulesListed(QList<qint64>(ids.begin(), ids.end()));
        });
        return holder;
    }};

// Reads nothing from the registry, so asking for the notices at start-up does not also create the
// forwarding service.
const Provider<ForwardStopNotices> forwardStopNoticesProvider{
    "forwardStopNoticesProvider", [](ProviderRegistry&) { return std::make_unique<ForwardStopNotices>(); }};

const Provider<PortForwardControl> portForwardControlProvider{
    "portForwardControlProvider",
    [](ProviderRegistry& r) { return std::make_unique<ServiceForwardControl>(r.read(portForwardingServiceProvider)); }};

} // namespace korvane
