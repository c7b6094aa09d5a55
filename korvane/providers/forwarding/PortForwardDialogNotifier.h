#pragma once

#include "models/PortForwardingRule.h"
#include "providers/forwarding/PortForwardRules.h"
#include "providers/state/StateHolder.h"
#include "services/UserPrompts.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class HostsNotifier;
class PortForwardingNotifier;
class SentryReporter;
class VaultItemOpener;

struct PortForwardDialogState {
    PortForwardForm form;
    PortForwardErrors errors;
    bool saving = false;
};

// The holder behind PortForwardDialog: adds a rule or edits one.
//
// The form starts from the edited rule (formOf) or empty with the bind address 127.0.0.1. Typing in a field
// clears that field's error; choosing a type clears the type, remote host, remote port and bind address errors
// and empties the fields the type does not show; choosing a host clears the host and type errors.
//
// save(restart): all checks at once (validatePortForward); with any error nothing is sent. A local or SOCKS rule
// listening on an address other than loopback needs the view's explicit yes to exposureQuestion first. Then, with the vault
// unlocked, the target is sealed into a new vault item (every save, an edit too) and the seven-key body goes
// through the rules store: POST "/port-forwarding" (new) or PUT "/port-forwarding/<id>" (edit), then the store's
// reread; closeRequested carries the body plus "restart". A locked vault ("Unlock your vault before saving port
// forwarding rules."), a failed seal or request is reported ("port_forwarding" / "portForwarding.createDialog" or
// ".updateDialog", {"rule_id"}) and told through the view's notice while it is shown; the form stays. A save
// while one runs is ignored; a view that is no longer shown is asked and told nothing. Texts come from the
// localization scope above it. UI thread only.
class PortForwardDialogNotifier : public StateHolder<PortForwardDialogState> {
    Q_OBJECT
public:
    struct Dependencies {
        PortForwardingNotifier& rules;
        SentryReporter& reporter;
        VaultItemOpener& vault;
        HostsNotifier& hosts;
    };

    PortForwardDialogNotifier(Dependencies deps, std::optional<PortForwardingRule> rule, bool wasRunning,
                              UserPrompts& view, QObject* parent);

    // "Save & Restart" is offered: an edited rule whose forward runs.
    bool offersRestart() const { return _rule && _wasRunning; }

    void setLabel(const QString& text);
    void setKind(ForwardKind kind);
    void setHostId(std::optional<qint64> hostId);
    void setLocalPort(const QString& text);
    void setRemoteHost(const QString& text);
    void setRemotePort(const QString& text);
    void setBindAddress(const QString& text);

    // Sets the error texts; true when the form is valid.
    bool validateFields();
    QCoro::Task<> save(bool restart = false);

signals:
    // The dialog closes with this result: the sent body plus "restart".
    void closeRequested(Json result);

private:
    template <typename Change>
    void _edit(Change change);

    Dependencies _deps;
    std::optional<PortForwardingRule> _rule;
    bool _wasRunning;
    UserPrompts& _view;
};

} // namespace korvane
