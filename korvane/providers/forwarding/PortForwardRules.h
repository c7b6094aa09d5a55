#pragma once

#include "models/Host.h"
#include "models/PortForwardingRule.h"
#include "services/UserPrompts.h"

#include <QList>
#include <QString>

#include <optional>

namespace korvane {

class AppLocalizations;

// The rules of the port-forward dialog and the forwarding panel, as plain functions: the form's checks, the
// sealed target a form gives, the bind address and its exposure, and how a rule reads in the panel.

// The form of the port-forward dialog as typed.
struct PortForwardForm {
    QString label;
    ForwardType type; // an edited rule's unknown kind stays until another is chosen
    std::optional<qint64> hostId;
    QString localPort;
    QString remoteHost;
    QString remotePort;
    QString bindAddress = QStringLiteral("127.0.0.1");

    bool operator==(const PortForwardForm&) const = default;
};

// One error text per field, none where the field is fine.
struct PortForwardErrors {
    std::optional<QString> label;
    std::optional<QString> host;
    std::optional<QString> localPort;
    std::optional<QString> remoteHost;
    std::optional<QString> remotePort;
    std::optional<QString> bindAddress;
    std::optional<QString> type;

    bool any() const { return label || host || localPort || remoteHost || remotePort || bindAddress || type; }
    bool operator==(const PortForwardErrors&) const = default;
};

// The default and hint of the bind address, for every type: only this computer.
inline constexpr char kDefaultBindAddress[] = "127.0.0.1";

// An IPv4 literal in dotted-quad form, an IPv6 literal, or "localhost" (any case).
bool validBindAddress(const QString& address);
// A rule of this kind listening on this address accepts connections from other computers: a forward that
// listens here (listensHere: local, SOCKS, unknown) on an address that is not loopback. An empty address means
// the default, loopback. A remote rule's bind address is on the SSH server, not here. The forwarding service's
// own rule, so the dialog asks exactly when a start would be refused.
bool bindAddressExposed(ForwardKind kind, const QString& bindAddress);
// The question that must be answered yes ("Listen anyway", in red) before such a rule is saved or started; it
// names the address, the port and what is exposed.
Question exposureQuestion(ForwardKind kind, const QString& bindAddress, std::optional<qint64> localPort);

// The checks of the form, all of them (one failing check does not hide the next). A team host of `hosts`
// whose allow flag for the kind is off gives the type error; a host id not in `hosts` is not checked.
PortForwardErrors validatePortForward(const PortForwardForm& form, const QList<Host>& hosts, const AppLocalizations& t);

// The caption of the local port field: "SOCKS Port" for a dynamic rule, else "Local Port".
QString localPortCaption(ForwardKind kind, const AppLocalizations& t);
// The kind's drop-down text (an unknown kind's is that of a local forward, which it runs as).
QString forwardTypeText(ForwardKind kind, const AppLocalizations& t);

// The target sealed for a form: {"remote_host", "remote_port", "bind_address"}; an empty remote host or bind
// address gives "127.0.0.1", a remote port that is not a number gives null.
Json sealedTargetOf(const PortForwardForm& form);

// The form that edits `rule` (its opened target; a target that did not open leaves those fields empty).
PortForwardForm formOf(const PortForwardingRule& rule);
// The form after choosing `kind`: fields the new kind does not show are emptied, so nothing typed for another
// kind of forward is sealed unseen (an empty field seals its default). The bind address is shown for every kind.
PortForwardForm withKind(PortForwardForm form, ForwardKind kind);
// Which fields a kind shows, and so checks: the remote host a local forward's, the remote port a local and a
// remote forward's; an unknown kind shows neither.
bool showsRemoteHost(ForwardKind kind);
bool showsRemotePort(ForwardKind kind);

// The panel's summary of a rule: "Vault locked", "Recreate required" (in the interface language), or the forward as
// "localhost:8080 → 10.0.0.5:5432", "127.0.0.1:9000 → localhost:3000", "SOCKS :1080". A rule whose bind address
// is not loopback names it where it listens: "0.0.0.0:8080 → 10.0.0.5:5432", "0.0.0.0:9000 → localhost:3000"
// (on the server), "SOCKS [::]:1080"; a rule of an unknown kind reads "8080 → 5432".
QString formatRule(const PortForwardingRule& rule, const AppLocalizations& t);
// The rule's host: its host label, else its host name, else empty.
QString ruleHostText(const PortForwardingRule& rule);
// The type badge: "Remote", "SOCKS" or "Local" (an unknown kind too), in the interface language.
QString ruleTypeBadge(ForwardKind kind, const AppLocalizations& t);
// The snack bar text of a start refused for a rule whose target did not open.
QString cannotStartText(const QString& decryptError);

} // namespace korvane
