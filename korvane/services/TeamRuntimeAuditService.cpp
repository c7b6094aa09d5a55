#include "services/TeamRuntimeAuditService.h"

#include "models/Host.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"

#include <QLoggingCategory>

namespace korvane {

Q_LOGGING_CATEGORY(lcRuntimeAudit, "korvane.teams.runtimeAudit")

TeamRuntimeAuditService::TeamRuntimeAuditService(ApiService& api, SentryReporter& reporter)
    : _api(api)
    , _reporter(reporter)
{}

Json TeamRuntimeAuditService::_event(const Host& host, const QString& eventType, const QString& message,
                                     const QString& status, const Json& metadata)
{
    Json event = Json::object();
    event["event_type"] = eventType.toStdString();
    event["status"] = status.toStdString();
    if (!message.trimmed().isEmpty())
        event["message"] = message.toStdString();
    Json meta = Json::object();
    meta["host_id"] = host.id;
    meta["host_label"] = host.label.toStdString();
    meta["hostname"] = host.hostname.toStdString();
    if (metadata.is_object())
        for (auto it = metadata.begin(); it != metadata.end(); ++it)
            meta[it.key()] = it.value();
    event["metadata"] = std::move(meta);
    return event;
}

QCoro::Task<> TeamRuntimeAuditService::record(const Host& host, QString eventType, QString message, QString status,
                                              Json metadata)
{
    if (!host.isTeamHost || !host.teamHostAccessId)
        co_return;
    // Copies: the caller's host may be gone before the request ends.
    // The recorder may go while the request runs; the reporter stays unless every service goes.
    SentryReporter& reporter = _reporter;
    const std::weak_ptr<const bool> reporterAlive = reporter.lifetime();
    const qint64 hostId = host.id;
    const QString hostLabel = host.label;
    const bool hasMetadata = metadata.is_object() && !metadata.empty();
    const auto post = [&]() -> QCoro::Task<> {
        Json event = _event(host, eventType, message, status, metadata);
        co_await _api.post(QStringLiteral("/teams/host-access/") + QString::number(*host.teamHostAccessId) +
                               QStringLiteral("/runtime-audit"),
                           std::move(event));
    };
    const Caught failed = co_await settle(post());
    if (!failed || reporterAlive.expired())
        co_return;
    const std::exception* error = failed.exception();
    const QString why = error ? QString::fromUtf8(error->what()) : QStringLiteral("unknown failure");
    reporter.captureCaught(failed.failure, QStringLiteral("teams"), QStringLiteral("teamRuntimeAudit.record"), {},
                           {{QStringLiteral("host_id"), hostId},
                            {QStringLiteral("event_type"), eventType},
                            {QStringLiteral("status"), status},
                            {QStringLiteral("has_metadata"), hasMetadata}});
    qCDebug(lcRuntimeAudit).noquote() << "[TeamRuntimeAudit] failed event=" + eventType + " host=" + hostLabel + ": " +
            why;
}

QCoro::Task<> TeamRuntimeAuditService::policyBlocked(const Host& host, QString policy, QString message, Json metadata)
{
    Json meta = Json::object();
    meta["policy"] = policy.toStdString();
    if (metadata.is_object())
        for (auto it = metadata.begin(); it != metadata.end(); ++it)
            meta[it.key()] = it.value();
    const QString text = message.isEmpty() ? policy + QStringLiteral(" is not allowed for this shared host.") : message;
    co_await record(host, QStringLiteral("policy_blocked"), text, QStringLiteral("blocked"), std::move(meta));
}

} // namespace korvane
