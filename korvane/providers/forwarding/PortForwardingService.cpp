/*
 * Keeps at most one SSH connection with one forward per rule, as an Entry in _entries that goes
 * from Starting to Running to Stopping and is then removed. start() inserts the entry and lets
 * _start() fetch the host, check policy and ports, log in and open the forward; stop() cancels a
 * start or closes what runs. Each phase change is followed by _publish(), whose changed signal
 * also wakes a stop() waiting for an entry to go. Coroutines hold a weak _alive token and test it
 * after waits before touching members. Account changes, live-channel signals and a new rule list
 * stop forwards through _stopMatching().
 */
#include "providers/forwarding/PortForwardingService.h"

#include "models/ConnectionDetails.h"
#include "models/Host.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/auth/AuthProviders.h"
#include "providers/forwarding/ForwardingProviders.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/tabs/HostCredentials.h"
#include "providers/tabs/TabsProviders.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/WebSocketService.h"
#include "services/ssh/HostKeyGate.h"
#include "services/ssh/PortForward.h"
#include "services/ssh/SshConnection.h"
#include "services/ssh/SshLogin.h"
#include "utils/Json.h"
#include "utils/PortNumber.h"
#include "utils/SignalWait.h"

#include <QHostAddress>
#include <QLoggingCategory>

namespace korvane {

Q_LOGGING_CATEGORY(lcForwarding, "korvane.forwarding")

namespace {

const QString kFeature = QStringLiteral("port_forwarding");

// A start that a stop (or a fault that stops forwards) overtook: closed, not reported.
class StartCancelled : public std::runtime_error {
public:
    StartCancelled()
        : std::runtime_error("The forward was stopped while it started.")
    {}
};

const Host& auditFallbackHost()
{
    // Stands in until the host record has been fetched, so an Entry can be built before anything
    // is known about its host.
    static const Host host(0, QStringLiteral("Unknown host"), QString());
    return host;
}

// A port of the rule; "Invalid <field>." when it has none or it is no port number.
quint16 portOf(const std::optional<qint64>& value, const char* field)
{
    const std::optional<quint16> port = value ? portNumber(*value) : std::nullopt;
    if (!port)
        throw std::invalid_argument(QStringLiteral("Invalid %1.").arg(QLatin1String(field)).toStdString());
    return *port;
}

// A text of the rule without outer blanks; `fallback` when it has none or it is blank.
QString trimmedOr(const std::optional<QString>& value, const QString& fallback)
{
    const QString text = value.value_or(QString()).trimmed();
    return text.isEmpty() ? fallback : text;
}

const QString kLoopback = QStringLiteral("127.0.0.1");

// The forward of a rule (an invalid port fails with "Invalid <field>.").
PortForward::Options forwardOptions(const PortForwardingRule& rule, std::chrono::milliseconds socksLimit)
{
    PortForward::Options o;
    o.kind = rule.type.kind;
    o.localPort = portOf(rule.localPort, "local_port");
    o.bindHost = trimmedOr(rule.bindAddress, kLoopback);
    // Only the fields a kind uses are checked, so a SOCKS rule without remote_port is valid. An
    // unknown kind is treated like a local forward and needs a target port.
    switch (rule.type.kind) {
    case ForwardKind::remote:
        o.targetPort = portOf(rule.remotePort, "remote_port");
        break;
    case ForwardKind::dynamic:
        o.socksSetupLimit = socksLimit;
        break;
    case ForwardKind::local:
    case ForwardKind::unknown:
        o.targetHost = trimmedOr(rule.remoteHost, kLoopback);
        o.targetPort = portOf(rule.remotePort, "remote_port");
        break;
    }
    return o;
}

Json ruleMetadata(qint64 id, const ForwardType& type)
{
    return Json{{"rule_id", id}, {"forward_type", type.name().toStdString()}};
}

} // namespace

// The base class is built before the member, so the text has read bindAddress by the time it is
// moved away.
ForwardExposureNotConfirmed::ForwardExposureNotConfirmed(QString bindAddress, ForwardKind kind)
    : std::runtime_error(
          QStringLiteral("This %1 listens on %2, where other computers can reach it and use it without "
                         "a password. Confirm the bind address before starting it.")
              .arg(kind == ForwardKind::dynamic ? QStringLiteral("SOCKS proxy") : QStringLiteral("local forward"),
                   bindAddress)
              .toStdString())
    , _bindAddress(std::move(bindAddress))
{}

// Shared between _entries and the coroutines working on it, so it outlives its removal from the
// map. Code that resumes compares the pointer, not just the id, because the same rule may have a
// newer entry by then.
struct PortForwardingService::Entry {
    enum class Phase { Starting, Running, Stopping };
    qint64 id = 0;
    qint64 hostId = 0;
    ForwardType type;
    QString label;
    Host host = auditFallbackHost();
    Phase phase = Phase::Starting;
    // Set by stop() during Starting and read by _start() after its waits; the start itself then
    // cleans up.
    bool cancelled = false;
    // Declared before forward, so that on destruction the forward goes first and the connection it
    // runs over last.
    std::unique_ptr<SshConnection> connection;
    std::unique_ptr<PortForward> forward;
};

PortForwardingService::PortForwardingService(Dependencies deps, QObject* parent)
    : StateHolder<RunningForwards>(RunningForwards{}, parent)
    , _deps(deps)
{
    if (_deps.auth) {
        // The starting values to compare with; only a later change of either counter stops
        // forwards.
        _authSession = _deps.auth->session();
        _vaultResets = _deps.auth->vaultResets();
        _deps.auth->watch(this, [this](const AuthState& state) {
            const quint64 session = _deps.auth->session();
            const quint64 resets = _deps.auth->vaultResets();
            // Other account changes, such as an edited profile, leave both counters alone and the
            // forwards running.
            if (session == _authSession && resets == _vaultResets)
                return;
            // What ended the session (or the vault key) the forwards ran under.
            ForwardStopReason reason = ForwardStopReason::signedOut;
            // The order decides when several things hold: if the session goes from 4 to 5 and the
            // resets from 1 to 2, the reason is vaultReset even though a user is present.
            if (resets != _vaultResets)
                reason = ForwardStopReason::vaultReset;
            else if (state.user)
                reason = ForwardStopReason::otherAccount;
            else if (state.error == QLatin1String(AuthNotifier::kRevokedText))
                reason = ForwardStopReason::deviceRevoked;
            // Stored before the stops begin, so a further notice with the same counters does not
            // stop anything again.
            _authSession = session;
            _vaultResets = resets;
            _stopMatching([](const Entry&) { return true; }, reason);
        });
    }
    // The live channel is optional; without it, these two causes do not stop forwards from here.
    if (_deps.liveChannel) {
        auto stopHostForwards = [this](qint64 hostId, ForwardStopReason reason) {
            _stopMatching([hostId](const Entry& e) { return e.hostId == hostId; }, reason);
        };
        connect(_deps.liveChannel, &WebSocketService::hostAccessRevoked, this,
                [stopHostForwards](qint64 hostId, const QString&) {
                    stopHostForwards(hostId, ForwardStopReason::hostAccessRevoked);
                });
        // Matched by host id, like the signal above, so the forwards of all rules on that host are
        // stopped.
        connect(_deps.liveChannel, &WebSocketService::portForwardingRulesRemoved, this,
                [stopHostForwards](qint64 hostId, const QString&, qint64) {
                    stopHostForwards(hostId, ForwardStopReason::ruleRemoved);
                });
    }
}

PortForwardingService::~PortForwardingService()
{
    // Whatever still runs is closed with the connections' destructors (each stops its worker at once).
    for (const auto& entry : std::as_const(_entries)) {
        // Disconnected first, so that closing the connection cannot call _lost() on a service that
        // is being destroyed.
        if (entry->connection)
            QObject::disconnect(entry->connection.get(), nullptr, this, nullptr);
        entry->forward.reset();
        entry->connection.reset();
    }
}

// ---- bind address

bool PortForwardingService::bindAddressExposed(ForwardKind kind, const QString& bindAddress)
{
    if (!listensHere(kind))
        return false; // listens on the server, by the server's rules
    const QString bind = trimmedOr(bindAddress, kLoopback);
    // Handled by name, because QHostAddress parses only numeric addresses and would turn this into
    // a null one, which counts as exposed below.
    if (bind.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return false;
    const QHostAddress address(bind);
    return address.isNull() || !address.isLoopback();
}

// Returns the address after trimming and defaulting, so the question or error names what the
// forward will really listen on.
std::optional<QString> PortForwardingService::exposedBindAddress(const PortForwardingRule& rule)
{
    const QString bind = trimmedOr(rule.bindAddress, kLoopback);
    if (!bindAddressExposed(rule.type.kind, bind))
        return std::nullopt;
    return bind;
}

// ---- state

bool PortForwardingService::isRunning(qint64 ruleId) const
{
    const auto entry = _entries.value(ruleId);
    return entry && entry->phase == Entry::Phase::Running;
}

PortForwardingService::Status PortForwardingService::status(qint64 ruleId) const
{
    const auto entry = _entries.value(ruleId);
    if (!entry)
        return Status::Stopped;
    switch (entry->phase) {
    case Entry::Phase::Starting:
        return Status::Starting;
    case Entry::Phase::Running:
        return Status::Running;
    case Entry::Phase::Stopping:
        return Status::Stopping;
    }
    return Status::Stopped;
}

void PortForwardingService::_publish()
{
    RunningForwards next;
    // Running rules keep the order in which they came up: with _order 7, 3 the list is 7, 3. Ids
    // in another phase are passed over.
    for (qint64 id : std::as_const(_order))
        if (const auto entry = _entries.value(id); entry && entry->phase == Entry::Phase::Running)
            next.running.append(id);
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        if (it.value()->phase == Entry::Phase::Starting)
            next.starting.append(it.key());
        else if (it.value()->phase == Entry::Phase::Stopping)
            next.stopping.append(it.key());
    }
    // Sorted by id, so these lists do not depend on how _entries is walked.
    std::sort(next.starting.begin(), next.starting.end());
    std::sort(next.stopping.begin(), next.stopping.end());
    publish(std::move(next));
}

// ---- start

QCoro::Task<> PortForwardingService::toggle(PortForwardingRule rule, QPointer<QObject> askingView,
                                            bool exposureConfirmed)
{
    // An entry in any phase counts as on, so toggling a rule that is still starting cancels it.
    if (_entries.contains(rule.id))
        co_await stop(rule.id);
    else
        co_await start(std::move(rule), askingView, exposureConfirmed);
}

QCoro::Task<> PortForwardingService::start(PortForwardingRule rule, QPointer<QObject> askingView,
                                           bool exposureConfirmed)
{
    const qint64 id = rule.id;
    if (_entries.contains(id))
        co_return; // runs, starts or stops already: one rule never gets two forwards
    // Thrown before an entry exists, so there is nothing to undo.
    if (!rule.hostId)
        throw std::invalid_argument("Invalid host_id.");
    auto entry = std::make_shared<Entry>();
    entry->id = id;
    entry->hostId = *rule.hostId;
    entry->type = rule.type;
    // A rule with id 12 and a blank label is called "#12" in the stop notices.
    entry->label = trimmedOr(rule.label, QStringLiteral("#%1").arg(id));
    // Inserted before the first wait, so a second start of the same rule meets the check above and
    // returns.
    _entries.insert(id, entry);
    _publish();

    const std::weak_ptr<const bool> alive = _alive;
    // settle() holds the failure back until the entry has been cleaned up; it is rethrown at the
    // end.
    const Caught failed = co_await settle(_start(entry, std::move(rule), askingView, exposureConfirmed));
    // The service went away during the wait, so no member may be touched, not even to clean up.
    if (alive.expired())
        co_return;
    if (failed) {
        if (entry->connection)
            QObject::disconnect(entry->connection.get(), nullptr, this, nullptr);
        entry->forward.reset();
        entry->connection.reset();
        // Removes only its own entry, not a newer one under the same id.
        if (_entries.value(id) == entry)
            _entries.remove(id);
        // Also wakes a stop() that waits for this start to let go of the rule, so it must come
        // after the removal.
        _publish();
        // The caller sees the original failure; for a start that was overtaken, that is
        // StartCancelled.
        failed.rethrow();
    }
}

QCoro::Task<> PortForwardingService::_start(std::shared_ptr<Entry> entry, PortForwardingRule rule,
                                            QPointer<QObject> askingView, bool exposureConfirmed)
{
    const std::weak_ptr<const bool> alive = _alive;
    const qint64 id = entry->id;
    const ForwardType type = entry->type;
    // After every wait: the service may be gone, and a stop may have overtaken the start.
    auto goOn = [&alive, &entry] {
        if (alive.expired() || entry->cancelled)
            throw StartCancelled();
    };

    // The host is read at each start, so the policy check below uses its current record and not a
    // listed copy.
    const Json hostJson = co_await fetchHostRecord(_deps.api, entry->hostId);
    goOn();
    const Host host = Host::fromJson(hostJson);

    if (!host.allowsPortForward(type.kind)) {
        // The refusal is recorded before it is thrown. A stop that arrives during the recording
        // wins, and the start ends as cancelled instead.
        co_await _deps.audit.policyBlocked(host, QStringLiteral("port_forward_") + type.name(), QString(),
                                           ruleMetadata(id, type));
        goOn();
        throw std::runtime_error(
            (forwardKindLabel(type.kind) + QStringLiteral(" is not allowed for this shared host.")).toStdString());
    }
    if (host.isPrivate())
        throw std::runtime_error("Private network is managed by Korvane Network on desktop.");
    // Ports are checked before credentials are fetched, so a rule with a bad port fails without a
    // login.
    const PortForward::Options options = forwardOptions(rule, _deps.socksSetupLimit);
    // Checked here as well as in the panel, so a caller that did not ask gets an error and no
    // listener is opened.
    if (!exposureConfirmed)
        if (const std::optional<QString> exposed = exposedBindAddress(rule))
            throw ForwardExposureNotConfirmed(*exposed, type.kind);

    const ConnectionDetails details = co_await _deps.credentials.forHost(host);
    goOn();
    SshConnectOptions limits;
    limits.connectTimeout = _deps.connectTimeout;
    limits.loginTimeout = _deps.loginTimeout; // the host-key question's time is not counted
    const SshLogin login = SshLogin::from(details, limits);
    // Weak, so that the host-key check does not keep the entry, and with it the connection, alive.
    const std::weak_ptr<Entry> watched = entry;
    SshConnection::HostKeyCheck hostKeyCheck =
        _deps.hostKeys.checkFor(login.options.host, login.options.port, [askingView, watched] {
            const auto e = watched.lock();
            // True only while the asking view exists and the start has not been cancelled or
            // dropped; askingView turns null by itself when the view is destroyed.
            return askingView && e && !e->cancelled;
        });

    // From here on, the stop record names the real host and not the placeholder.
    entry->host = host;
    // Stored in the entry before the login, so that stop() can reach it and cut the login short.
    entry->connection = std::make_unique<SshConnection>();
    // A stop may destroy this connection during a wait below, so goOn() must run before the
    // pointer is used again.
    SshConnection* client = entry->connection.get();
    const SentryContext context{{QStringLiteral("rule_id"), id},
                                {QStringLiteral("host_id"), entry->hostId},
                                {QStringLiteral("forward_type"), type.name()}};
    bool reportable = true;
    try {
        // The inner try only decides whether an SSH error is worth a report; the outer one handles
        // failures of both the login and the forward.
        try {
            co_await openSsh(*client, login, std::move(hostKeyCheck));
        } catch (const SshError& e) {
            // Not reaching the server is the caller's to show; everything from the handshake on is reported.
            reportable = !(e.kind() == SshError::Kind::Connect && !QString::fromUtf8(e.what()).startsWith("SSH"));
            throw;
        }
        goOn();
        entry->forward = co_await PortForward::start(*client, options);
        // Last check for a stop. Nothing waits between here and the Running phase, so none can
        // slip in between.
        goOn();
    } catch (const StartCancelled&) {
        throw;
    } catch (...) {
        if (alive.expired() || entry->cancelled)
            throw StartCancelled(); // the stop cut the connection short: nothing to report
        // Reported here and then rethrown, so the caller can still show it.
        if (reportable)
            _deps.reporter.captureCaught(std::current_exception(), kFeature, QStringLiteral("portForwarding.start"), {},
                                         context);
        throw;
    }

    // A forwarded connection that could not be set up: reported for local and remote forwards; a SOCKS client
    // naming a target the server cannot reach has its answer (host unreachable) and is only logged.
    const ForwardKind kind = options.kind;
    connect(entry->forward.get(), &PortForward::connectionFailed, this, [this, id, kind](const QString& error) {
        const bool remote = kind == ForwardKind::remote;
        if (kind != ForwardKind::dynamic)
            _deps.reporter.captureCaught(std::runtime_error(error.toStdString()), kFeature,
                                         remote ? QStringLiteral("portForwarding.remoteConnection")
                                                : QStringLiteral("portForwarding.localConnection"),
                                         {}, {{QStringLiteral("rule_id"), id}});
        qCDebug(lcForwarding).noquote() << QStringLiteral("[PortForwarding] %1 connection failed: ")
                                               .arg(remote ? QStringLiteral("remote") : QStringLiteral("local")) +
                error;
    });
    // Connected only after the start has succeeded: until then a broken connection shows up as an
    // exception of the steps above, and _lost() would ignore it anyway.
    QObject::connect(client, &SshConnection::disconnected, this,
                     [this, id](const QString& reason) { _lost(id, reason); });

    entry->phase = Entry::Phase::Running;
    // Removed before it is appended, so an id appears once and at the end: 3, 7 becomes 7, 3 when
    // rule 3 comes up again.
    _order.removeAll(id);
    _order.append(id);
    _publish();
    // Recorded after the publication, so the row shows running without waiting for it. Only locals
    // are used after this wait, hence no check of the service's lifetime.
    co_await _deps.audit.record(host, QStringLiteral("port_forward_started"),
                                forwardKindLabel(type.kind) + QStringLiteral(" started"), QStringLiteral("info"),
                                ruleMetadata(id, type));
    qCDebug(lcForwarding).noquote()
        << QStringLiteral("[PortForwarding] started id=%1 type=%2").arg(id).arg(type.name());
}

// ---- stop

QCoro::Task<> PortForwardingService::stop(qint64 ruleId)
{
    // Holding the entry keeps it valid through the waits and lets the loop below recognise it.
    const std::shared_ptr<Entry> entry = _entries.value(ruleId);
    if (!entry)
        co_return;
    const std::weak_ptr<const bool> alive = _alive;
    if (entry->phase == Entry::Phase::Running) {
        co_await _stopEntry(entry);
        co_return;
    }
    if (entry->phase == Entry::Phase::Starting && !entry->cancelled) {
        // stop() does not remove the entry itself. The start notices the flag, throws
        // StartCancelled, and the failure branch of start() removes it and publishes.
        entry->cancelled = true;
        // A connection still logging in ends at once (its waits end with "closed"); one that has logged in
        // is closed by the start when it resumes.
        if (entry->connection && !entry->forward) {
            QObject::disconnect(entry->connection.get(), nullptr, this, nullptr);
            entry->connection.reset();
        }
    }
    // Done when the start (or the other stop) has let go of the rule.
    while (!alive.expired() && _entries.value(ruleId) == entry)
        co_await waitForSignal(this, &StateHolderBase::changed);
}

QCoro::Task<> PortForwardingService::_stopEntry(std::shared_ptr<Entry> entry)
{
    const std::weak_ptr<const bool> alive = _alive;
    const qint64 id = entry->id;
    // Set before the first wait, so a second stop() only waits and _lost() does nothing.
    entry->phase = Entry::Phase::Stopping;
    _publish();
    // The close below is wanted and must not be taken for a lost connection.
    if (entry->connection)
        QObject::disconnect(entry->connection.get(), nullptr, this, nullptr);
    // The listener first (nothing is accepted during the close), then every channel and socket, then the
    // connection.
    const auto closeAll = [entry]() -> QCoro::Task<> {
        if (entry->forward)
            co_await entry->forward->close();
        if (entry->connection)
            co_await entry->connection->close();
    };
    // A failed close must not leave the rule stuck in Stopping, so the error is kept until the
    // entry is gone. If closing the forward throws, the connection's close is skipped and the
    // reset below destroys it. closeAll is a named local because its coroutine reads the captured
    // entry from the lambda object, which has to outlive the wait.
    const Caught closing = co_await settle(closeAll());
    if (alive.expired())
        co_return;
    entry->forward.reset();
    entry->connection.reset();
    if (_entries.value(id) == entry)
        _entries.remove(id);
    _order.removeAll(id);
    _publish();
    // The entry has left the map, but the shared pointer still supplies its host and type for the
    // record.
    co_await _deps.audit.record(entry->host, QStringLiteral("port_forward_stopped"),
                                forwardKindLabel(entry->type.kind) + QStringLiteral(" stopped"), QStringLiteral("info"),
                                ruleMetadata(id, entry->type));
    qCDebug(lcForwarding).noquote() << QStringLiteral("[PortForwarding] stopped id=%1").arg(id);
    // Rethrown last, after the cleanup, the publication and the audit record.
    if (closing)
        closing.rethrow();
}

void PortForwardingService::_stopMatching(std::function<bool(const Entry&)> which, ForwardStopReason reason)
{
    // Collected first, because the stops change _entries and must not do so while it is being
    // walked.
    QList<std::shared_ptr<Entry>> matching;
    for (const auto& entry : std::as_const(_entries))
        if (which(*entry))
            matching.append(entry);
    for (const std::shared_ptr<Entry>& entry : std::as_const(matching)) {
        const qint64 id = entry->id;
        qCDebug(lcForwarding).noquote()
            << QStringLiteral("[PortForwarding] stopping id=%1: reason %2").arg(id).arg(int(reason));
        // Built before the stop, so the notice does not depend on the entry staying in the map.
        const ForwardStop told{.ruleId = id, .label = entry->label, .reason = reason};
        QPointer<PortForwardingService> self(this);
        // Each stop runs detached, so one slow close does not hold up the others, and this can be
        // called from plain signal handlers.
        runDetached(_deps.reporter, kFeature, QStringLiteral("portForwarding.stop"),
                    [self, entry, id, told]() -> QCoro::Task<> {
                        const Caught stopped = co_await settle(self->stop(id));
                        // Told once the forward is gone, also when closing it failed (reported below).
                        if (self && self->_entries.value(id) != entry)
                            emit self->forwardStopped(told);
                        if (stopped)
                            stopped.rethrow();
                    });
    }
}

void PortForwardingService::rulesListed(const QList<qint64>& ruleIds)
{
    const QSet<qint64> listed(ruleIds.cbegin(), ruleIds.cend());
    // With rules 1 and 2 listed and entries 1, 2 and 5, rule 5 is stopped; an empty list stops
    // them all, starts included. The set can be captured by reference because _stopMatching()
    // applies the test before it returns.
    _stopMatching([&listed](const Entry& e) { return !listed.contains(e.id); }, ForwardStopReason::ruleRemoved);
}

QCoro::Task<> PortForwardingService::stopAll()
{
    // The ids are copied because each stop removes its entry. The forwards are stopped one after
    // another.
    const QList<qint64> ids = _entries.keys();
    for (qint64 id : ids)
        co_await stop(id);
}

void PortForwardingService::_lost(qint64 id, QString reason)
{
    const std::shared_ptr<Entry> entry = _entries.value(id);
    // In Starting the failure belongs to _start(), and in Stopping the close is already under way.
    if (!entry || entry->phase != Entry::Phase::Running)
        return;
    qCDebug(lcForwarding).noquote() << QStringLiteral("[PortForwarding] connection lost id=%1: %2").arg(id).arg(reason);
    const ForwardStop told{
        .ruleId = id, .label = entry->label, .reason = ForwardStopReason::connectionLost, .detail = reason};
    QPointer<PortForwardingService> self(this);
    runDetached(_deps.reporter, kFeature, QStringLiteral("portForwarding.stop"),
                [self, entry, told]() -> QCoro::Task<> {
                    if (!self)
                        co_return;
                    // Goes straight to _stopEntry(), since the phase has just been checked. That
                    // removes the entry even when closing fails, so the notice needs no look at
                    // _entries.
                    const Caught stopped = co_await settle(self->_stopEntry(entry));
                    if (self)
                        emit self->forwardStopped(told);
                    if (stopped)
                        stopped.rethrow();
                });
}

// ---- provider

const Provider<PortForwardingService> portForwardingServiceProvider{
    "portForwardingServiceProvider", [](ProviderRegistry& r) {
        // The notices first, so they outlive the service that posts them.
        ForwardStopNotices& notices = r.read(forwardStopNoticesProvider);
        // The timeouts are not named here and take the defaults of Dependencies. tryRead may give
        // no live channel, which the constructor allows for.
        auto service = std::make_unique<PortForwardingService>(PortForwardingService::Dependencies{
            .api = r.read(apiServiceProvider),
            .credentials = r.read(hostCredentialsProvider),
            .hostKeys = r.read(hostKeyGateProvider),
            .audit = r.read(teamRuntimeAuditServiceProvider),
            .reporter = r.read(sentryReporterProvider),
            .auth = &r.read(authProvider),
            .liveChannel = r.tryRead(wsServiceProvider),
        });
        // Connected before the service is handed out, so no stop can happen without its notice.
        QObject::connect(service.get(), &PortForwardingService::forwardStopped, &notices, &ForwardStopNotices::stopped);
        return service;
    }};

} // namespace korvane
