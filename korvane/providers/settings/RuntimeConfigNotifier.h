#pragma once

#include "models/RuntimeConfig.h"
#include "providers/state/StateHolder.h"

#include <QCoroTask>
#include <QString>

namespace korvane {

class ApiService;
class SentryReporter;

// The runtime configuration holder: the built-in defaults until the document is loaded (once per process,
// by the start-up task), afterwards changed only by pushed maintenance notices. UI thread only.
class RuntimeConfigNotifier : public StateHolder<RuntimeConfig> {
public:
    // `apiUrl` is the API base the live channel's fallback address is derived from; `initial` the defaults.
    RuntimeConfigNotifier(ApiService& api, SentryReporter& reporter, QString apiUrl, RuntimeConfig initial,
                          QObject* parent = nullptr);

    // GET "/auth/providers" and publish the configuration read from it. Never fails: a failure is reported
    // ("config" / "runtimeConfig.load") and the current value stays.
    QCoro::Task<> load();
    // Replaces only the maintenance notice with the one read from `notice`.
    void applyMaintenanceNotice(const Json& notice);

private:
    ApiService& _api;
    SentryReporter& _reporter;
    QString _apiUrl;
};

} // namespace korvane
