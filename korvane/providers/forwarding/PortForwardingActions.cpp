/*
 * Runs the panel's user flows as coroutines that outlast clicks, dialogs and network waits. Toggle
 * and an edit with restart both end in _start, which asks the exposure question and hands the
 * answer to the forwarding control. The published state is a set of rule ids; _mark and the
 * control's changed signal edit it, and rowStatus combines it with the control's status. The
 * object can be destroyed during a wait, so flows that touch members afterwards hold a QPointer to
 * it and check that first.
 */
#include "providers/forwarding/PortForwardingActions.h"

#include "providers/forwarding/PortForwardRules.h"
#include "providers/forwarding/PortForwardingNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"

#include <QPointer>

namespace korvane {

PortForwardingActions::PortForwardingActions(Dependencies deps, PortForwardingPanelView& view, QObject* parent)
    : StateHolder<QSet<qint64>>(QSet<qint64>{}, parent)
    , _deps(deps)
    , _view(view)
{
    // A forward that stopped (or dropped) no longer runs on old settings.
    connect(&_deps.control, &PortForwardControl::changed, this, [this] {
        // Works on a copy, because published state is replaced as a whole. Ids that are starting
        // or stopping stay in the set; erase returns the next position, so the loop steps forward
        // only when it keeps an id.
        QSet<qint64> next = state();
        for (auto it = next.begin(); it != next.end();) {
            if (_deps.control.status(*it) == ForwardStatus::stopped)
                it = next.erase(it);
            else
                ++it;
        }
        if (next != state())
            publish(std::move(next));
    });
}

void PortForwardingActions::_mark(qint64 id, bool restartNeeded)
{
    // The set already says what is asked, so nothing is published and listeners are not woken.
    if (state().contains(id) == restartNeeded)
        return;
    QSet<qint64> next = state();
    if (restartNeeded)
        next.insert(id);
    else
        next.remove(id);
    publish(std::move(next));
}

RuleRowStatus PortForwardingActions::rowStatus(const PortForwardingRule& rule) const
{
    // The control's status comes before decryptError: a forward that runs while its rule can no
    // longer be opened shows as running, and the error appears once it has stopped.
    switch (_deps.control.status(rule.id)) {
    case ForwardStatus::starting:
        return RuleRowStatus::starting;
    case ForwardStatus::stopping:
        return RuleRowStatus::stopping;
    case ForwardStatus::running:
        return state().contains(rule.id) ? RuleRowStatus::restartNeeded : RuleRowStatus::running;
    case ForwardStatus::stopped:
        break;
    }
    return rule.decryptError ? RuleRowStatus::error : RuleRowStatus::stopped;
}

QCoro::Task<> PortForwardingActions::toggle(PortForwardingRule rule)
{
    // The status is part of the test so that an unreadable rule whose forward still runs can be
    // stopped.
    if (rule.decryptError && _deps.control.status(rule.id) == ForwardStatus::stopped) {
        _view.notify(cannotStartText(*rule.decryptError));
        co_return;
    }
    const qint64 id = rule.id;
    co_await runUserOperation(
        {_deps.reporter,
         QStringLiteral("port_forwarding"),
         QStringLiteral("portForwarding.toggleRule"),
         this,
         {{QStringLiteral("rule_id"), id}}},
        [this, rule]() -> QCoro::Task<> {
            // Starting counts as on, so a second toggle during a slow login cancels the start.
            if (_deps.control.status(rule.id) != ForwardStatus::stopped) {
                co_await _deps.control.stop(rule.id);
                co_return;
            }
            co_await _start(rule);
        },
        [this](const UserFailure& failed) {
            if (_view.isShown())
                _view.notify(failed.text);
        });
}

QCoro::Task<> PortForwardingActions::_start(PortForwardingRule rule)
{
    const QPointer<PortForwardingActions> self(this);
    PortForwardControl& control = _deps.control;
    // The service decides what counts as exposed; the user is asked here, and a no starts nothing.
    const std::optional<QString> exposed = control.exposedBindAddress(rule);
    if (exposed) {
        const bool yes = co_await _view.ask(exposureQuestion(rule.type.kind, *exposed, rule.localPort));
        if (!self || !yes)
            co_return;
    }
    // The last argument is true only after a yes. When no question was needed it is false, and the
    // service checks the address again itself.
    co_await control.start(std::move(rule), this, exposed.has_value());
}

QCoro::Task<> PortForwardingActions::edit(PortForwardingRule rule)
{
    const QPointer<PortForwardingActions> self(this);
    const qint64 id = rule.id;
    // Read before the dialog opens, because the forward may stop while the user is editing.
    const bool wasRunning = _deps.control.status(id) == ForwardStatus::running;
    const std::optional<Json> result = co_await _view.openDialog(rule, wasRunning);
    if (!self || !result)
        co_return;
    // The dialog saved through the rules store, which has reread the list.
    PortForwardingNotifier& rules = _deps.rules;
    PortForwardControl& control = _deps.control;
    const bool restart = result->value("restart", false);
    if (!wasRunning)
        co_return;
    if (!restart) {
        // The forward keeps the settings it started with; the row says so until it restarts.
        if (control.status(id) == ForwardStatus::running)
            _mark(id, true);
        co_return;
    }
    // The stop must finish first: the service ignores a start for a rule that still has an entry.
    co_await control.stop(id);
    if (!self)
        co_return;
    _mark(id, false);
    // Read again from the store, since the rule parameter still holds the settings from before the
    // edit. A rule that is gone or cannot be opened stays stopped.
    const std::optional<PortForwardingRule> saved = rules.ruleById(id);
    if (saved && !saved->decryptError)
        co_await _start(*saved);
}

QCoro::Task<> PortForwardingActions::duplicate(PortForwardingRule rule)
{
    Json body = rule.requestBody();
    body["label"] = (rule.label + QStringLiteral(" (Copy)")).toStdString();
    co_await _deps.rules.create(std::move(body));
}

QCoro::Task<> PortForwardingActions::remove(PortForwardingRule rule)
{
    const QPointer<PortForwardingActions> self(this);
    // Taken before the wait, so the delete still goes out if the panel's actions are destroyed
    // during the stop. A stop that throws ends the flow before the delete.
    PortForwardingNotifier& rules = _deps.rules;
    SentryReporter& reporter = _deps.reporter;
    co_await _deps.control.stop(rule.id);
    if (self)
        _mark(rule.id, false);
    runDetached(reporter, QStringLiteral("port_forwarding"), QStringLiteral("portForwarding.delete"),
                rules.remove(rule.id), SentryContext{{QStringLiteral("rule_id"), rule.id}});
}

QCoro::Task<> PortForwardingActions::add()
{
    // A saved rule is in the list: the dialog saves through the rules store, which rereads it.
    co_await _view.openDialog(std::nullopt, false);
}

} // namespace korvane
