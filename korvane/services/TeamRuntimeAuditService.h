#pragma once

#include "utils/Json.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;
struct Host;

// The recorder of runtime events on hosts that a team shares with this member (terminal, SFTP, forwards,
// snippets, assistant diagnostics, refused actions). It decides only whether an event is sent; the callers
// decide when to record and what the event says.
//
// An event is POSTed to "/teams/host-access/<grant id>/runtime-audit" as {"event_type", "status", "message"
// (only when not blank; sent untrimmed), "metadata": {"host_id", "host_label", "hostname", then the caller's
// keys, which replace those three on a shared key}}. A host that is not a team host or has no grant id sends
// nothing. A failure is reported ("teams" / "teamRuntimeAudit.record", context without the metadata itself)
// and swallowed: events are neither queued nor retried. Calls are independent; UI thread only.
class TeamRuntimeAuditService {
public:
    TeamRuntimeAuditService(ApiService& api, SentryReporter& reporter);

    // Completes when the event has been sent or has failed; never fails. `metadata` is a JSON object or null.
    QCoro::Task<> record(const Host& host, QString eventType, QString message, QString status = QStringLiteral("info"),
                         Json metadata = nullptr);

    // record() with event type "policy_blocked", status "blocked", the message or else
    // "<policy> is not allowed for this shared host.", and metadata {"policy": policy} then the caller's keys.
    QCoro::Task<> policyBlocked(const Host& host, QString policy, QString message = QString(), Json metadata = nullptr);

    // The event body record() posts.
    static Json _event(const Host& host, const QString& eventType, const QString& message, const QString& status,
                       const Json& metadata);

private:
    ApiService& _api;
    SentryReporter& _reporter;
};

} // namespace korvane
