#pragma once

#include "models/PortForwardingRule.h"
#include "providers/forwarding/PortForwardControl.h"
#include "providers/state/StateHolder.h"
#include "services/UserPrompts.h"

#include <QSet>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class PortForwardingNotifier;
class SentryReporter;

// What the panel's actions ask of the panel: beside its questions (the exposure question before a start) and
// notices (UserPrompts), the port-forward dialog.
class PortForwardingPanelView : public virtual UserPrompts {
public:
    // Opens the port-forward dialog (a new rule when none) and completes with its result (the sent body plus
    // "restart"), or none when it was cancelled.
    virtual QCoro::Task<std::optional<Json>> openDialog(std::optional<PortForwardingRule> rule, bool wasRunning) = 0;
};

// How a rule's row looks.
enum class RuleRowStatus {
    stopped,
    starting,
    stopping,
    running,
    restartNeeded, // runs on the settings it had before a plain save of an edit
    error,         // its target did not open ("Vault locked", "Recreate required"): it cannot start
};

// The flows of the port forwarding panel, over the rules store and the forwarding service: toggle, edit (with
// or without restart), duplicate, delete (stop first), add. Its state is the set of rules that were saved while
// running without a restart: their forwards still run on the old settings, so their rows say "restart needed"
// until the forward stops or restarts. UI thread only.
class PortForwardingActions : public StateHolder<QSet<qint64>> {
    Q_OBJECT
public:
    struct Dependencies {
        PortForwardingNotifier& rules;
        PortForwardControl& control;
        SentryReporter& reporter;
    };

    PortForwardingActions(Dependencies deps, PortForwardingPanelView& view, QObject* parent);

    RuleRowStatus rowStatus(const PortForwardingRule& rule) const;

    // A rule whose target did not open and that does not run: a snack bar says why, nothing starts. Otherwise
    // stop when it runs, else start (after the exposure question for a local or SOCKS rule listening beyond
    // this computer). A failure is reported ("port_forwarding" / "portForwarding.toggleRule") and shown.
    QCoro::Task<> toggle(PortForwardingRule rule);
    // The dialog for the rule; on a result the list is fetched, and with "restart" a running forward is stopped
    // and the saved rule started (unless it can no longer be opened). A plain save of a running rule marks it.
    QCoro::Task<> edit(PortForwardingRule rule);
    // Creates a copy labelled "<label> (Copy)" with the same host, type, local port and sealed triple.
    QCoro::Task<> duplicate(PortForwardingRule rule);
    // Stops the rule's forward, then deletes the rule (the DELETE and the refetch are not awaited).
    QCoro::Task<> remove(PortForwardingRule rule);
    // The dialog for a new rule; the list is fetched when it closes, whatever the result.
    QCoro::Task<> add();

private:
    QCoro::Task<> _start(PortForwardingRule rule);
    void _mark(qint64 id, bool restartNeeded);

    Dependencies _deps;
    PortForwardingPanelView& _view;
};

} // namespace korvane
