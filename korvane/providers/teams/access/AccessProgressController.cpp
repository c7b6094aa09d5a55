/*
 * Collects the steps and outcome of an operation, emitting changed() after each update so that
 * listeners read the new state.
 */
#include "providers/teams/access/AccessProgressController.h"

namespace korvane {

void AccessProgressController::addStep(const RemoteProvisionStep& step)
{
    if (step.ok) {
        // Searches from the end and stops at the first match, so an older failure with the same
        // label stays listed.
        for (qsizetype i = _steps.size() - 1; i >= 0; --i) {
            if (_steps[i].label == step.label && !_steps[i].ok) {
                _steps.removeAt(i);
                break;
            }
        }
    }
    _steps.append(step);
    emit changed();
}

void AccessProgressController::finish(bool success, std::optional<QString> message)
{
    _finished = true;
    _success = success;
    _message = std::move(message);
    emit changed();
}

OnStep AccessProgressController::stepCallback(const std::shared_ptr<AccessProgressController>& controller)
{
    return [controller](const RemoteProvisionStep& step) { controller->addStep(step); };
}

} // namespace korvane
