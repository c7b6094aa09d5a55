/*
 * Keeps the runtime configuration, replaced as a whole by load and changed only in its maintenance
 * notice by a push.
 */
#include "providers/RuntimeConfigNotifier.h"

#include "services/ApiService.h"
#include "services/SentryReporter.h"

#include <QPointer>

RuntimeConfigNotifier::RuntimeConfigNotifier(ApiService& api, SentryReporter& reporter, QString apiUrl,
                                             RuntimeConfig initial, QObject* parent)
    : StateHolder<RuntimeConfig>(std::move(initial), parent)
    , _api(api)
    , _reporter(reporter)
    , _apiUrl(std::move(apiUrl))
{}

// A standard exception is reported and not passed on, so the caller goes on and the last published
// configuration stays in force.
QCoro::Task<> RuntimeConfigNotifier::load()
{
    QPointer<StateHolderBase> self(this);
    try {
        const Json document = co_await _api.get(QStringLiteral("/auth/providers"));
        if (!self)
            co_return;
        // The current state is handed in along with the document when the new configuration is
        // built.
        publish(RuntimeConfig::fromDocument(document, state(), _apiUrl));
    } catch (const std::exception& e) {
        _reporter.captureCaught(e, QStringLiteral("config"), QStringLiteral("runtimeConfig.load"));
    }
}

void RuntimeConfigNotifier::applyMaintenanceNotice(const RuntimeJson& notice)
{
    publish(state().copyWith(MaintenanceNotice::fromJson(notice)));
}
