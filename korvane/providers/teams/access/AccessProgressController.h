#pragma once
// The live step list of one remote operation on a grant, shared by the flow that writes to it and the progress
// dialog that shows it (std::shared_ptr: it lives as long as either holds it). UI thread only.

#include "services/provisioning/ProvisionRecords.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace korvane {

class AccessProgressController : public QObject {
    Q_OBJECT
public:
    const QList<RemoteProvisionStep>& steps() const { return _steps; }
    bool finished() const { return _finished; }
    bool success() const { return _success; }
    const std::optional<QString>& message() const { return _message; }

    // The engine's step callback. An OK step first removes the last failed step with the same label (a step
    // retried after a lost connection is listed once, at its new place); then the step is appended.
    void addStep(const RemoteProvisionStep& step);
    // The outcome; a later call replaces an earlier one.
    void finish(bool success, std::optional<QString> message = std::nullopt);
    // addStep as the engine's OnStep; holds the controller.
    static OnStep stepCallback(const std::shared_ptr<AccessProgressController>& controller);

signals:
    void changed();

private:
    QList<RemoteProvisionStep> _steps;
    bool _finished = false;
    bool _success = false;
    std::optional<QString> _message;
};

} // namespace korvane
