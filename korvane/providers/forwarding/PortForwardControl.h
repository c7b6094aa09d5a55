#pragma once

#include "models/PortForwardingRule.h"

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

// Where a rule's forward stands, as the panel shows it.
enum class ForwardStatus {
    stopped,
    starting, // a start is in progress: a second start of the rule does nothing
    running,
    stopping, // a stop is in progress
};

// What the forwarding panel needs of the forwarding service: each rule's status, start and stop, and a signal
// when any status changed. The application's implementation forwards to the service (ForwardingProviders.cpp);
// tests hand in their own.
class PortForwardControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual ForwardStatus status(qint64 ruleId) const = 0;
    bool isRunning(qint64 ruleId) const { return status(ruleId) == ForwardStatus::running; }
    // The address a rule would open to other computers (a local or SOCKS rule listening beyond loopback), or
    // none. Such a rule starts only with `exposureConfirmed`, after the user said yes to exposureQuestion.
    virtual std::optional<QString> exposedBindAddress(const PortForwardingRule& rule) const = 0;
    // Completes when the forward runs, or fails with the text to show. `askingView` puts a host-key question.
    virtual QCoro::Task<> start(PortForwardingRule rule, QObject* askingView, bool exposureConfirmed) = 0;
    // Completes when the forward is closed; nothing when it does not run.
    virtual QCoro::Task<> stop(qint64 ruleId) = 0;

signals:
    void changed();
};

} // namespace korvane
