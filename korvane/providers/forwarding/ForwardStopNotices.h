#pragma once
// The notice of a port forward that stopped without the user stopping it, told wherever the user is.
//
// The forwarding service says why each such forward stopped (PortForwardingService::forwardStopped);
// forwardStopNoticesProvider passes it on to whoever shows notices for the whole window (the root view), which
// lives from start-up while the service is made on first use. UI thread only.

#include <QObject>
#include <QString>

namespace korvane {

class AppLocalizations;

// Why a forward stopped by itself.
enum class ForwardStopReason {
    connectionLost,    // its SSH connection dropped; the detail says how
    signedOut,         // the account signed out, or the service no longer accepted the session
    deviceRevoked,     // the account service revoked this device
    otherAccount,      // another account signed in over this one
    vaultReset,        // the vault was reset: the rule's credentials are gone
    hostAccessRevoked, // the access to its shared host was revoked
    ruleRemoved,       // its rule is no longer in the account
};

struct ForwardStop {
    qint64 ruleId = 0;
    QString label; // the rule's label ("#<id>" for a rule without one)
    ForwardStopReason reason = ForwardStopReason::connectionLost;
    QString detail; // connectionLost: the connection's own words

    friend bool operator==(const ForwardStop&, const ForwardStop&) = default;
};

// The notice in the interface language: "Port forward "<label>" stopped: <why>."
QString forwardStopText(const ForwardStop& stop, const AppLocalizations& t);

class ForwardStopNotices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void stopped(const ForwardStop& stop);
};

} // namespace korvane
