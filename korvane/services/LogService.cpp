#include "services/LogService.h"

#include "services/ApiService.h"

#include <QCoroTask>

namespace korvane {

namespace {

// Holds only what it needs by value and the REST client by pointer, so the service may go meanwhile.
QCoro::Task<> postEvent(ApiService* api, Json body)
{
    try {
        co_await api->post(QStringLiteral("/logs/event"), std::move(body));
    } catch (...) {
        // The event log never disturbs the session it describes.
    }
}

} // namespace

LogService::LogService(ApiService& api)
    : _api(api)
{}

void LogService::error(const QString& action, const QString& details)
{
    _send(QStringLiteral("error"), action, details);
}

void LogService::ssh(const QString& action, const QString& details)
{
    _send(QStringLiteral("info"), QStringLiteral("[SSH] ") + action, details);
}

void LogService::sftp(const QString& action, const QString& details)
{
    _send(QStringLiteral("info"), QStringLiteral("[SFTP] ") + action, details);
}

void LogService::_send(const QString& level, const QString& action, const QString& details)
{
    Json body = Json::object();
    body["level"] = level.toStdString();
    body["action"] = action.toStdString();
    body["details"] = details.toStdString();
    // Not awaited: a started QCoro task runs to its end on its own.
    postEvent(&_api, std::move(body));
}

} // namespace korvane
