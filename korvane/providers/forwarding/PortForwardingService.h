#pragma once

#include "models/ForwardKind.h"
#include "models/PortForwardingRule.h"
#include "providers/forwarding/ForwardStopNotices.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace korvane {

class ApiService;
class AuthNotifier;
class HostCredentials;
class HostKeyGate;
class SentryReporter;
class TeamRuntimeAuditService;
class WebSocketService;
struct Host;

// What the forwarding service publishes: the ids of the rules whose forward runs, in the order in which they
// were started, and the ids whose start or stop is under way. A rule is in at most one of the three lists.
struct RunningForwards {
    QList<qint64> running;
    QList<qint64> starting;
    QList<qint64> stopping;
    friend bool operator==(const RunningForwards&, const RunningForwards&) = default;
};

// A rule that would listen on an address other machines reach (a local or SOCKS rule bound to anything but
// loopback), started without the user's explicit confirmation. Its text names the exposure.
class ForwardExposureNotConfirmed : public std::runtime_error {
public:
    ForwardExposureNotConfirmed(QString bindAddress, ForwardKind kind);
    const QString& bindAddress() const noexcept { return _bindAddress; }

private:
    QString _bindAddress;
};

// Runs the port-forwarding rules: one SSH connection of its own per running rule, on that connection's worker
// thread (PortForward), started and stopped from the forwarding panel.
//
// start(rule, askingView, exposureConfirmed), in this order (failures of steps 1-8 propagate as they are and
// open nothing; later ones are reported "port_forwarding" / "portForwarding.start" and close the connection):
//   1. the rule's id; a rule that runs, starts or stops already: nothing happens (the second of two starts
//      at once waits for nothing and creates nothing);
//   2. its host id ("Invalid host_id." when it has none); GET "/hosts/<id>";
//   3. its type (local when the record had none; an unknown kind runs as a local forward and is recorded with
//      its own text); a team host whose allow flag for the kind is not true: "policy_blocked" recorded (policy
//      "port_forward_<type>"), fails "<Kind label> is not allowed for this shared host.";
//   4. a host on the private network: fails "Private network is managed by Korvane Network on desktop.";
//      the local port, and the target port of a local or remote rule, that is no port number (1-65535): fails
//      "Invalid local_port." / "Invalid remote_port."; a blank bind address or target host is 127.0.0.1;
//   5. a local or dynamic rule whose bind address is not loopback, without exposureConfirmed:
//      ForwardExposureNotConfirmed (nothing recorded, nothing opened; the panel asks and starts again);
//   6. credentials ("Vault is locked." when sealed and the vault is locked), TCP connect within 20 s, login
//      within 20 s not counting the time of the host-key question (the shared HostKeyGate, asked only while
//      askingView still exists);
//   7. the forward of its kind (PortForward); "port_forward_started" recorded, debug line
//      "[PortForwarding] started id=<id> type=<type>".
// While steps 2-7 run the rule is in `starting`; a stop (or a fault below) during that time makes the start
// fail with "The forward was stopped while it started." after closing whatever it had opened.
//
// stop(id): the forward's listener, channels, sockets and connection closed (in that order), the id leaves the
// running set, "port_forward_stopped" recorded, debug line "[PortForwarding] stopped id=<id>". A rule that
// does not run: nothing. A rule that is starting: its start is cancelled (see above) and stop completes when
// it has closed.
//
// Faults that stop forwards by themselves (each stop as stop() above, "port_forward_stopped" included), and
// then say so with forwardStopped(), naming the rule and the reason:
//   - sign-out, device revocation, another user signing in, vault reset: every forward;
//   - live channel "host-access-revoked" and "port-forwarding-rules-removed": the forwards of that host;
//   - rulesListed(): every forward whose rule is not in a successful listing;
//   - the SSH connection of a forward drops: that rule leaves the running set.
// A forward the user stops (stop(), stopAll()) is not announced.
//
// UI thread only; one instance for the process (portForwardingServiceProvider).
class PortForwardingService : public StateHolder<RunningForwards> {
    Q_OBJECT
public:
    enum class Status { Stopped, Starting, Running, Stopping };

    struct Dependencies {
        ApiService& api;
        HostCredentials& credentials;
        HostKeyGate& hostKeys;
        TeamRuntimeAuditService& audit;
        SentryReporter& reporter;
        // Stops on sign-out, revocation and vault reset; none: not watched (tests that need no account).
        AuthNotifier* auth = nullptr;
        // Stops on "host-access-revoked" and "port-forwarding-rules-removed"; none: not watched.
        WebSocketService* liveChannel = nullptr;
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(20)};
        std::chrono::milliseconds loginTimeout{std::chrono::seconds(20)};
        // A SOCKS client's greeting, request and channel open must be done within this.
        std::chrono::milliseconds socksSetupLimit{std::chrono::seconds(10)};
    };

    explicit PortForwardingService(Dependencies deps, QObject* parent = nullptr);
    ~PortForwardingService() override;

    // `rule`: the held rule with its opened target (its label names it in notices; blank: "#<id>"). Completes
    // when the forward runs; fails with the text the panel shows.
    QCoro::Task<> start(PortForwardingRule rule, QPointer<QObject> askingView = {}, bool exposureConfirmed = false);
    QCoro::Task<> stop(qint64 ruleId);
    // stop() when the rule runs or starts, else start().
    QCoro::Task<> toggle(PortForwardingRule rule, QPointer<QObject> askingView = {}, bool exposureConfirmed = false);

    bool isRunning(qint64 ruleId) const;
    Status status(qint64 ruleId) const;

    // The address a rule would expose to other machines: a local or dynamic rule whose bind address is not a
    // loopback address (127.0.0.0/8, ::1, "localhost"; blank means 127.0.0.1). None: nothing to confirm.
    static std::optional<QString> exposedBindAddress(const PortForwardingRule& rule);
    // The same rule on its parts: true for a kind that listens here (listensHere) whose bind address (blank:
    // 127.0.0.1) is not loopback. The dialog's warning and the start's check are this one function.
    static bool bindAddressExposed(ForwardKind kind, const QString& bindAddress);

    // The rule holder's successful listing: every running or starting forward whose rule is not among
    // `ruleIds` is stopped.
    void rulesListed(const QList<qint64>& ruleIds);
    // Every forward (running and starting).
    QCoro::Task<> stopAll();

signals:
    // A forward (running or starting) was stopped by one of the faults above; it has left the service.
    void forwardStopped(const ForwardStop& stop);

private:
    struct Entry;
    QCoro::Task<> _start(std::shared_ptr<Entry> entry, PortForwardingRule rule, QPointer<QObject> askingView,
                         bool exposureConfirmed);
    QCoro::Task<> _stopEntry(std::shared_ptr<Entry> entry);
    // Stops, without waiting, every forward (running or starting) that `which` picks, and tells why.
    void _stopMatching(std::function<bool(const Entry&)> which, ForwardStopReason reason);
    void _publish();
    void _lost(qint64 id, QString reason);

    Dependencies _deps;
    std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
    QHash<qint64, std::shared_ptr<Entry>> _entries;
    QList<qint64> _order; // start order of the running ones
    quint64 _authSession = 0;
    quint64 _vaultResets = 0;
};

} // namespace korvane
