/*
 * Holds the runtime configuration, starting from the defaults given to the constructor. load()
 * publishes one built from the fetched document, and applyMaintenanceNotice() publishes a copy
 * with one part changed.
 */
#include "providers/settings/RuntimeConfigNotifier.h"

#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"

#include <QPointer>

namespace korvane {

RuntimeConfigNotifier::RuntimeConfigNotifier(ApiService& api, SentryReporter& reporter, QString apiUrl,
                                             RuntimeConfig initial, QObject* parent)
    : StateHolder<RuntimeConfig>(std::move(initial), parent)
    , _api(api)
    , _reporter(reporter)
    , _apiUrl(std::move(apiUrl))
{}

QCoro::Task<> RuntimeConfigNotifier::load()
{
    QPointer<StateHolderBase> self(this);
    co_await catchAndReport(_reporter, QStringLiteral("config"), QStringLiteral("runtimeConfig.load"), this,
                            [this, self]() -> QCoro::Task<> {
                                const Json document = co_await _api.get(QStringLiteral("/auth/providers"));
                                // The holder may be destroyed during the request, so the guard is
                                // tested before any member is used again.
                                if (!self)
                                    co_return;
                                // state() is read after the wait, so a notice applied meanwhile is
                                // part of the value handed on.
                                publish(RuntimeConfig::fromDocument(document, state(), _apiUrl));
                            });
}

void RuntimeConfigNotifier::applyMaintenanceNotice(const Json& notice)
{
    publish(state().copyWith(MaintenanceNotice::fromJson(notice)));
}

} // namespace korvane
