/*
 * Carries out the set-up, check, enabling, disabling, key rotation and revocation of a member's
 * managed account on a remote host, over the administrator's SSH login. An operation checks its
 * request, waits for its turn on the host, connects, and gives _runOnHost two callables: one for a
 * system variant, one with the Linux steps. Failures come back as Caught values instead of
 * unwinding, so rollback, closing the connection and building the result can still be awaited
 * afterwards. One ProvisionSteps list travels through the whole operation and ends up in the
 * result. createAccess also posts the outcome to the service.
 */
#include "services/provisioning/RemoteHostUserService.h"

#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/provisioning/GrantValueRules.h"
#include "services/provisioning/LimitedSudo.h"
#include "services/provisioning/OsVariantSupport.h"
#include "utils/PortNumber.h"

#include <QFuture>
#include <QPromise>

#include <QCoroFuture>

namespace korvane {

using namespace linuxpolicy;

namespace {

// Raised by _variantFor both for a system that was not recognised and for macOS or Windows when
// the engine was given no variant for it.
const QString kUnsupported = QStringLiteral("Unsupported remote host operating system.");

// Operations on one host (its name in any case, and its port) run one after another.
QString hostQueueKey(const SshLogin& login)
{
    // An empty key tells _waitForHost not to queue at all. Checked requests do not get here with
    // one, since requireLogin refuses an empty host first.
    if (login.options.host.isEmpty())
        return {};
    // Host "DB-1" with port 2222 gives "db-1:2222", so "db-1" typed in another case waits in the
    // same queue, while another port on the same host has a queue of its own.
    return login.options.host.toLower() + QLatin1Char(':') + QString::number(login.options.port);
}

// The administrator's login with the one-time password as its password; its key, if any, is kept.
SshLogin withPassword(const SshLogin& login, const QString& password)
{
    // Dereferences login.secrets, so it may only be called on a login that requireLogin has
    // accepted.
    return loginBeside(login, login.options.username, password, login.secrets->openText(HostSecrets::Field::privateKey),
                       login.secrets->openText(HostSecrets::Field::passphrase));
}

// A request made without opening the host's login names nobody to connect as.
void requireLogin(const SshLogin& login)
{
    // Runs first in both request checks, before anything else looks into the login; later code
    // such as withPassword uses the secrets pointer without testing it again.
    if (!login.secrets || login.options.host.isEmpty())
        throw RemoteHostError(QStringLiteral("The request carries no login to the host."));
}

// Turns a rule's answer into an exception. The rules return something that is empty when the value
// passes and otherwise holds the message, so `why` being set means refusal.
template <typename Check>
void require(const Check& why)
{
    if (why)
        throw RemoteHostError(*why);
}

// The values of a grant that the policy steps write: by the rules the grant editor's dialogs use, and limited sudo
// naming at least one command, each one the editor accepts.
void checkPolicyValues(const QStringList& allowedIps, const StoredSudoLevel& sudoLevel, const QStringList& sudoCommands,
                       const Json& limits)
{
    // The checks run in sequence and the first refusal wins, so a request with a bad address list
    // and bad limits is reported for the address list only.
    require(checkAllowedIpList(allowedIps));
    // knownSudoLevel raises for a word the client does not know, so the switch sees real levels
    // only. The command list is looked at for the limited level alone; at the other two levels its
    // content is not checked. A new level needs its own case here, or its commands pass unread.
    switch (knownSudoLevel(sudoLevel)) {
    case SudoLevel::none:
    case SudoLevel::passwordless:
        break;
    case SudoLevel::limitedPasswordless:
        require(checkLimitedSudoCommands(sudoCommands));
        break;
    }
    require(checkResourceLimits(limits));
}

// Every value the service sent that reaches a script, checked before any connection (so on every system alike):
// a failing one refuses the whole operation and nothing runs on the host.
void checkProvisionRequest(const RemoteHostProvisionRequest& request)
{
    // The grant's marker needs no check here, unlike in a lifecycle request: request.marker()
    // builds it from four integers. The groups and the blocked commands are not checked either;
    // the Linux steps do not use them, and they only travel into the create payload.
    requireLogin(request.login);
    require(checkRemoteUsernameValue(request.remoteUsername));
    require(checkAdminLogin(request.login.options.username));
    require(checkLoginShell(request.shell));
    checkPolicyValues(request.allowedIps, request.sudoLevel, request.limitedSudoCommands, request.resourceLimits);
}

// How much of a lifecycle request an operation uses, and so how much is checked: `policy` for
// verify, `keyAndPolicy` for enable, `removal` for disable and revoke.
enum class LifecycleUse { policy, keyAndPolicy, removal };

// The same for a lifecycle request: the account and the marker always; the policy values where the operation
// writes or checks the policy; the grant's public key where it is written (Share).
void checkLifecycleRequest(const RemoteHostLifecycleRequest& request, LifecycleUse use)
{
    requireLogin(request.login);
    require(checkRemoteUsernameValue(request.remoteUsername));
    if (!isGrantMarker(request.marker))
        throw RemoteHostError(QStringLiteral("The grant's marker is malformed."));
    // Removal stops before the policy values. A grant whose address list, sudo commands or limits
    // no longer pass the rules can therefore still be disabled or revoked.
    if (use == LifecycleUse::removal) {
        // Called for its exception only, the level it returns is dropped: an unknown word is
        // refused here before any connection is opened.
        knownSudoLevel(request.sudoLevel); // Windows picks the key file by it
        return;
    }
    if (use == LifecycleUse::keyAndPolicy) {
        // A key of blanks only counts as missing and gets this message, instead of the format
        // complaint that checkPublicKey might give.
        if (request.publicKey.trimmed().isEmpty())
            throw RemoteHostError(QStringLiteral("publicKey is required to enable host access."));
        require(checkPublicKey(request.publicKey));
    }
    require(checkAdminLogin(request.login.options.username));
    checkPolicyValues(request.allowedIps, request.sudoLevel, request.limitedSudoCommands, request.resourceLimits);
}

// Unshare and Revoke: every action runs even when one fails (a key folder the member turned into a link is
// refused, and must not keep the sudo policy, the expiry or the end of the sessions from happening); a closed
// transport stops at once. The first failure is raised at the end.
QCoro::Task<> runEach(std::vector<std::function<QCoro::Task<>()>> actions)
{
    // The actions are functions that make a task, not tasks: a QCoro task starts running as soon
    // as it is created, so ready-made ones would overlap instead of following each other. If the
    // second and third of four actions fail, the fourth still runs and the second's error is the
    // one raised.
    Caught first;
    for (auto& action : actions) {
        const Caught failed = co_await settle(action());
        if (!failed)
            continue;
        if (!first)
            first = failed;
        // Tested after `first` is kept, so a transport that closes following an earlier failure
        // ends the loop, but the earlier failure is still the one raised.
        if (const std::exception* e = failed.exception(); e && isTransportClosedError(*e))
            break;
    }
    if (first)
        first.rethrow();
}

// Unshare, Revoke and Rotate on an account without this grant's mark: the check's answer as an error.
[[noreturn]] void throwNotOurs(const QString& user, const QString& mark)
{
    // Chooses the message by the word checkGrantMark answered. "ours" must be handled by the
    // caller before this, because the function does not return for any word.
    if (mark == QLatin1String("absent"))
        throw RemoteHostError(
            QStringLiteral("Remote user %1 does not exist on the host; nothing was changed.").arg(user));
    if (mark == QLatin1String("other"))
        throw RemoteHostError(
            QStringLiteral("Remote user %1 carries the mark of another grant on the host; nothing was changed.")
                .arg(user));
    // Reached for "unmarked" and for any word not named above. Provisioning and rotation deal with
    // "unmarked" themselves, by asking for the owner's confirmation, so for them it does not lead
    // here; enable, disable and revoke refuse such an account outright.
    throw RemoteHostError(QStringLiteral("Remote user %1 was neither created nor adopted by this grant (it carries "
                                         "no mark of it on the host); nothing was changed.")
                              .arg(user));
}

// `body` with the failure's std::exception; one that is none is an "Unknown error".
template <typename Body>
void withError(const Caught& failure, Body body)
{
    // `body` is called exactly once and before this returns, so callers may capture locals by
    // reference and move out of them. It must not keep the reference it is given: the "Unknown
    // error" object is a temporary that ends with the call.
    if (const std::exception* e = failure.exception())
        body(*e);
    else
        body(std::runtime_error("Unknown error"));
}

} // namespace

// Details attached to an error report. The account name and the public key go in only as yes or
// no, not as values. has_private_key is constant because a lifecycle request has no private key
// field of its own.
QList<std::pair<QString, QVariant>> requestContext(const RemoteHostLifecycleRequest& request)
{
    return {{QStringLiteral("remote_os"), QVariant()},
            {QStringLiteral("remote_username_present"), !request.remoteUsername.trimmed().isEmpty()},
            {QStringLiteral("passwordless_sudo"), request.passwordlessSudo},
            {QStringLiteral("sudo_level"), request.sudoLevel.word()},
            {QStringLiteral("has_private_key"), false},
            {QStringLiteral("has_public_key"), !request.publicKey.trimmed().isEmpty()}};
}

// Counterpart of requestContext for set-up and rotation, with the ids that identify the grant.
// Without an `os` the entry is kept with an empty value, as rotation reports it, so the set of
// names stays the same.
QList<std::pair<QString, QVariant>> provisionContext(const RemoteHostProvisionRequest& request,
                                                     std::optional<QString> os)
{
    return {{QStringLiteral("remote_os"), os ? QVariant(*os) : QVariant()},
            {QStringLiteral("host_id"), request.host.id},
            {QStringLiteral("team_id"), request.teamId},
            {QStringLiteral("member_user_id"), request.memberUserId},
            {QStringLiteral("remote_username_present"), !request.remoteUsername.trimmed().isEmpty()},
            {QStringLiteral("passwordless_sudo"), request.passwordlessSudo},
            {QStringLiteral("sudo_level"), request.sudoLevel.word()}};
}

// ---- one operation at a time per host

struct RemoteHostUserService::HostTurn {
    // Stays null until the turn has joined a queue, which is how the destructor knows whether
    // there is an entry to look at. Not owned: the queue belongs to the service, so a turn must
    // end before the service does.
    RemoteHostUserService::HostQueue* queue = nullptr;
    QString key;
    // Identifies this turn in its host's entry. Queued turns start at 1, so the 0 that a missing
    // entry yields cannot match one.
    quint64 number = 0;
    // The next operation on the host awaits this promise's future; the destructor finishes it.
    QPromise<void> done;
    ~HostTurn();
};

// The last operation of each host: the next one waits for its end.
class RemoteHostUserService::HostQueue {
public:
    // The newest turn of one host, running or still waiting. Earlier turns need no entry, since
    // each turn keeps the future of the one before it while it waits.
    struct Last {
        quint64 number = 0;
        QFuture<void> ended;
    };
    QHash<QString, Last> last;
    // One counter for all hosts, raised before use. Numbers are compared only within a host's
    // entry, so gaps between them do not matter.
    quint64 next = 0;
};

// Ends the turn however the operation ended, by return or by exception, when the last shared
// pointer goes. The entry is removed only if no later turn has replaced it. With turn 1 running
// and turn 2 waiting, the end of turn 1 finds number 2 and leaves the entry, so a turn 3 still
// waits for turn 2; the end of the last turn clears the host.
RemoteHostUserService::HostTurn::~HostTurn()
{
    done.finish();
    if (queue && queue->last.value(key).number == number)
        queue->last.remove(key);
}

// Completes when the host is free and returns the turn that keeps it taken. The caller must hold
// the result in a local for the whole operation: dropping it lets the next operation start.
QCoro::Task<std::shared_ptr<RemoteHostUserService::HostTurn>> RemoteHostUserService::_waitForHost(const SshLogin& login)
{
    auto turn = std::make_shared<HostTurn>();
    turn->key = hostQueueKey(login);
    turn->done.start();
    if (turn->key.isEmpty())
        co_return turn;
    // The previous turn's future must be read before insert() overwrites the entry, and nothing is
    // awaited between the two. Otherwise two operations could see the same predecessor and then
    // run side by side.
    const QFuture<void> before = _queue->last.value(turn->key).ended;
    turn->queue = _queue.get();
    turn->number = ++_queue->next;
    _queue->last.insert(turn->key, {turn->number, turn->done.future()});
    // For a host without an entry value() gives a default-constructed future, and this test lets
    // the first operation through without waiting.
    if (before.isValid() && !before.isFinished())
        co_await before;
    co_return turn;
}

// ---- the engine

RemoteHostUserService::RemoteHostUserService(Dependencies deps)
    : _deps(std::move(deps))
    , _queue(std::make_unique<HostQueue>())
{}

// Defined here because HostQueue is complete only in this file: the unique_ptr that holds it needs
// the full type to destroy it.
RemoteHostUserService::~RemoteHostUserService() = default;

// The administrator's connection, the managed account's login check and the reconnect before a
// rollback all go through here, so they share the same known hosts and limits.
QCoro::Task<std::unique_ptr<SshConnection>> RemoteHostUserService::connectWith(SshLogin login)
{
    co_return co_await connectWithLogin(std::move(login), _deps.knownHosts, _deps.limits);
}

// Opens a second connection to the same host as the managed account, with the new private key and
// neither password nor passphrase, so that a login can only be owed to the key. The
// administrator's connection stays open beside it.
QCoro::Task<> RemoteHostUserService::verifyManagedKeyLogin(const SshLogin& login, const QString& user,
                                                           const QString& privateKey, ProvisionSteps& steps)
{
    std::unique_ptr<SshConnection> client =
        co_await connectWith(loginBeside(login, user, std::nullopt, privateKey, std::nullopt));
    // Prints the account's name without a line end. Asking the host for the name shows which
    // account the login really reached, which a bare successful connection would not.
    const QString command = QStringLiteral("printf \"%s\" \"$(whoami)\"");
    RemoteCommandResult result;
    const auto whoami = [&]() -> QCoro::Task<> {
        RemoteRunner runner(*client, _deps.reporter, _deps.limits);
        result = co_await runner.runRaw(command);
    };
    // The failure is held so that the connection can be closed before it is raised again; co_await
    // is not allowed inside a catch handler.
    const Caught failure = co_await settle(whoami());
    co_await client->close();
    if (failure)
        failure.rethrow();
    // Exit code 0 is not enough, the name must match too. Case and surrounding blanks are ignored,
    // so "Deploy\r\n" passes for the account "deploy", while "root" does not.
    const bool ok = result.exitCode == 0 && result.stdoutText.trimmed().toLower() == user.trimmed().toLower();
    // Recorded before the test below raises. A failed check is then already the last step, and the
    // callers' lastIsOk() test keeps them from adding a second, general failure step.
    steps.record({QStringLiteral("verify managed SSH login"), command, result.exitCode, result.stdoutText,
                  result.stderrText, ok});
    // Takes the most telling text there is: the error output, else the normal output, else the
    // general sentence. An answer of "root" with no error output gives "verify managed SSH login
    // failed: root".
    if (!ok)
        throw RemoteHostError(QStringLiteral("verify managed SSH login failed: ") +
                              (!result.stderrText.isEmpty() ? result.stderrText
                                   : !result.stdoutText.isEmpty()
                                   ? result.stdoutText
                                   : QStringLiteral("managed SSH login did not return the "
                                                    "expected username")));
}

QCoro::Task<> RemoteHostUserService::_verifyLogin(LinuxPolicySteps& policy, const SshLogin& login,
                                                  const GeneratedSshKeyPair& pair, const QString& marker,
                                                  const RemoteHostAccessCapabilities& caps,
                                                  const QStringList& allowedIps)
{
    // from= may exclude this computer, and an SFTP-only key runs no command: the check then logs in through
    // a temporary block of its own, removed at once.
    if (!loginCheckNeedsOwnBlock(caps, allowedIps)) {
        // Uses the key line that is already on the host, so the grant's block, or in a rotation
        // the block for the next key, must have been written before this is called.
        co_await verifyManagedKeyLogin(login, policy.user(), pair.privateKey, policy.steps());
        co_return;
    }
    // Passed as functions for adding, using and removing the block, so that each task is created,
    // and so started, only when its turn comes.
    co_await withTemporaryBlock(
        [&]() { return policy.addExtraBlock(ExtraBlock::loginCheck, pair.publicKey, marker, caps, allowedIps); },
        [&]() { return verifyManagedKeyLogin(login, policy.user(), pair.privateKey, policy.steps()); },
        [&]() { return policy.removeExtraBlock(ExtraBlock::loginCheck, marker); });
}

// Gives the rollback a connection to work on, with three outcomes. Null with *failed false means
// the old connection is still to be used; a client means the old one closed and this replaces it;
// null with *failed true means the host cannot be reached, and the caller must skip the rollback.
QCoro::Task<std::unique_ptr<SshConnection>> RemoteHostUserService::rollbackClientFor(const SshLogin& login,
                                                                                     const std::exception& error,
                                                                                     ProvisionSteps& steps,
                                                                                     bool* failed)
{
    *failed = false;
    if (!isTransportClosedError(error))
        co_return std::unique_ptr<SshConnection>();
    std::unique_ptr<SshConnection> client;
    const auto reconnect = [&]() -> QCoro::Task<> { client = co_await connectWith(login); };
    const Caught failure = co_await settle(reconnect());
    // A failed reconnect is reported and recorded but not raised, so that the original failure
    // remains the one the caller returns. The step has ok false and is in the list before the
    // caller derives the result's status from it.
    if (failure) {
        withError(failure, [&](const std::exception& e) {
            captureRemoteHostError(_deps.reporter, e, QStringLiteral("remoteHostUser.rollbackReconnect"));
            steps.record({QStringLiteral("rollback reconnect warning"), QString(), -1, QString(),
                          friendlyRemoteError(e), false});
        });
        *failed = true;
        co_return std::unique_ptr<SshConnection>();
    }
    steps.record({QStringLiteral("reconnect remote host"), QStringLiteral("ssh reconnect"), 0,
                  QStringLiteral("Reconnected after setup transport closed."), QString(), true});
    co_return client;
}

// Makes the managed key pair and seals its private half for the member's public key. Callers run
// it before they connect, so a failure of the key generator or of the encryption leaves the host
// untouched. *sealed is written as the last action and keeps its old value if anything raises.
QCoro::Task<std::shared_ptr<const GeneratedSshKeyPair>>
RemoteHostUserService::_newManagedKey(const RemoteHostProvisionRequest& request, SealedItem* sealed)
{
    auto pair = std::make_shared<GeneratedSshKeyPair>(
        co_await generateManagedKeyPair(managedKeyComment(request.teamId, request.memberUserId, request.host.id),
                                        _deps.reporter, _deps.keygenProgram, _deps.limits.finish));
    // The generated key passes the same rule that enableAccess later applies to the key in its
    // request, so a key that could not be enabled again is refused before it reaches a host.
    if (const auto why = checkPublicKey(pair->publicKey))
        throw RemoteHostError(*why);
    const std::shared_ptr<const SodiumCryptoService> crypto = co_await _deps.crypto();
    *sealed = encryptManagedCredential(*crypto, request.memberPublicKey, pair->privateKey);
    co_return pair;
}

// Returns null for Linux, whose steps this class runs itself, and otherwise the variant to hand
// the work to; the engine does not own it. Unlike hostEnforcement(), an unknown system is not
// treated as Linux here: it raises, so no Linux step runs on a system that was not recognised.
RemoteHostOsVariant* RemoteHostUserService::_variantFor(HostOs os) const
{
    RemoteHostOsVariant* variant = nullptr;
    switch (os) {
    case HostOs::linux:
        return nullptr;
    case HostOs::macos:
        variant = _deps.macos;
        break;
    case HostOs::windows:
        variant = _deps.windows;
        break;
    case HostOs::unknown:
        break;
    }
    if (!variant)
        throw RemoteHostError(kUnsupported);
    return variant;
}

template <typename Result>
QCoro::Task<RemoteHostUserService::HostRun<Result>>
RemoteHostUserService::_runOnHost(RemoteRunner& runner, ProvisionSteps& steps, SshConnection& client,
                                  std::function<QCoro::Task<Result>(RemoteHostOsVariant&)> onVariant,
                                  std::function<QCoro::Task<>()> linuxSteps)
{
    // Three outcomes for the caller to tell apart. With variantResult set, a variant did the work
    // and the connection is already closed. With failure set, detection, the variant or the Linux
    // steps raised. With neither, the Linux steps passed. In the last two cases the caller still
    // has to close the connection, which it may first need for a rollback.
    HostRun<Result> run;
    const auto attempt = [&]() -> QCoro::Task<> {
        const HostOs os = co_await runner.detectRemoteOs(steps);
        if (RemoteHostOsVariant* variant = _variantFor(os)) {
            Result result = co_await onVariant(*variant);
            co_await client.close();
            // Stored only after the close has succeeded, so a result and a failure are not both
            // set.
            run.variantResult = std::move(result);
            co_return;
        }
        co_await linuxSteps();
    };
    run.failure = co_await settle(attempt());
    co_return run;
}

// Reports the failure and returns two texts for it: first the error's own display text, then the
// friendly one. Set-up and revoke put the friendly text into their result; verify, enable, disable
// and rotation use the display text.
std::pair<QString, QString> RemoteHostUserService::_reportFailure(const Caught& failure, const QString& operation,
                                                                  QList<std::pair<QString, QVariant>> context)
{
    std::pair<QString, QString> texts;
    withError(failure, [&](const std::exception& e) {
        captureRemoteHostError(_deps.reporter, e, operation, std::move(context));
        texts = {errorDisplayText(e), friendlyRemoteError(e)};
    });
    return texts;
}

// ---- provisioning

QCoro::Task<RemoteHostProvisionResult> RemoteHostUserService::provisionLinuxAccess(RemoteHostProvisionRequest request,
                                                                                   OnStep onStep)
{
    // Checked before queueing, so a malformed request fails at once instead of waiting behind
    // another operation. In spite of the name, macOS and Windows hosts are set up through here
    // too, by their variants.
    checkProvisionRequest(request);
    // Not used by name, yet it must stay: it holds the host until _provision has finished,
    // rollback included.
    const auto turn = co_await _waitForHost(request.login);
    co_return co_await _provision(std::move(request), std::move(onStep));
}

// Set-up in three stages: make the key and connect, run the steps, then either return the result
// or roll back. The caller must hold the host's turn. Errors of the first stage go straight to the
// caller, because nothing has happened on the host yet; later ones become a result with the steps
// taken.
QCoro::Task<RemoteHostProvisionResult> RemoteHostUserService::_provision(RemoteHostProvisionRequest request,
                                                                         OnStep onStep)
{
    SealedItem sealed;
    const std::shared_ptr<const GeneratedSshKeyPair> pair = co_await _newManagedKey(request, &sealed);
    const QString adminLogin = request.login.options.username;
    std::unique_ptr<SshConnection> client = co_await connectWith(request.login);

    ProvisionSteps steps{{}, std::move(onStep)};
    RemoteRunner runner(*client, _deps.reporter, _deps.limits);
    const QString user = request.remoteUsername;
    LinuxPolicySteps policy(runner, steps, user, request.sudoPassword);
    // Whether the account was there before: unknown until the probe answers; only an account the probe found
    // absent is ever deleted again.
    enum class Existed { unknown, yes, no } existed = Existed::unknown;
    // Decides two things later: whether the account still has to be marked, and whether a rollback
    // treats it as adopted by this run.
    bool ours = false; // the account carried this grant's mark before
    bool hostTouched = false;
    const auto onVariant = [&](RemoteHostOsVariant& variant) -> QCoro::Task<RemoteHostProvisionResult> {
        // Set only for a one-time password that is not blank; a variant then receives a second
        // login that carries it, and otherwise none.
        std::optional<SshLogin> passwordLogin;
        if (!request.sudoPassword.trimmed().isEmpty())
            passwordLogin = withPassword(request.login, request.sudoPassword);
        co_return co_await variant.provision(*this, runner, request, *pair, sealed, steps, std::move(passwordLogin));
    };
    const auto setUp = [&]() -> QCoro::Task<> {
        // First of all steps, so a wrong password ends the run while nothing has been changed yet.
        if (!request.sudoPassword.isEmpty())
            co_await policy.checkSudoPassword();
        const RemoteCommandResult probe =
            co_await runner.runRaw(QStringLiteral("/bin/sh -lc ") + shellQuote(userProbeScript(user, adminLogin)));
        // A probe that failed is read as an empty answer whatever it printed, and so ends in the
        // last branch below instead of passing for "absent", which would allow the account to be
        // deleted on rollback.
        const QString answer = probe.exitCode == 0 ? probe.stdoutText.trimmed() : QString();
        if (answer == QLatin1String("absent"))
            existed = Existed::no;
        else if (answer == QLatin1String("exists")) {
            // The grant's own account (created or adopted by it) is repaired without asking; any other one is
            // adopted only when the administrator said so.
            const QString mark = co_await policy.checkGrantMark(request.marker(), false);
            // Of the possible marks, "ours" goes on without a question and "unmarked" needs the
            // owner's confirmation. Any other, such as "other", is refused even when the
            // confirmation is given: it does not cover an account that belongs to another grant.
            ours = mark == QLatin1String("ours");
            if (!ours && mark != QLatin1String("unmarked"))
                throwNotOurs(user, mark);
            if (!ours && !request.ownerConfirmedExistingAccount)
                throw RemoteAccountExistsError(user);
            existed = Existed::yes;
        } else if (answer == QLatin1String("refused"))
            throw RemoteHostError(QStringLiteral("Remote user %1 may not be managed: it is a system account, the "
                                                 "administrator's own login or an administrator.")
                                      .arg(user));
        else
            throw RemoteHostError(QStringLiteral("Could not tell whether remote user %1 exists.").arg(user));

        // Nothing on the host has changed before this point: a refusal or failure above rolls nothing back.
        hostTouched = true;
        // The order matters from here on: the account must exist before it can be marked, and the
        // key line, limits and sudo rule follow before the checks that read them back.
        co_await policy.ensureRemoteUser(request.shell);
        // An account that is already ours keeps its first mark. Since it exists by now, marking it
        // again would enter it as not created by the grant, and a later revoke, which goes by that
        // origin, would leave the account in place.
        if (!ours)
            co_await policy.markAccount(request.marker(), existed == Existed::no);
        co_await policy.installAuthorizedKey(pair->publicKey, request.marker(), request.capabilities,
                                             request.allowedIps);
        // enableAccess accepts only the key recorded here, so without this step a disabled grant
        // could not be enabled again.
        co_await policy.recordManagedKey(request.marker(), pair->publicKey);
        co_await policy.applyAccountPolicy(request.capabilities);
        co_await policy.applyResourceLimits(request.resourceLimits);
        co_await policy.applySudoPolicy(knownSudoLevel(request.sudoLevel), request.passwordlessSudo,
                                        request.limitedSudoCommands);
        // The checks come last because they test the finished state: the files first, then a real
        // login with the new key, then sudo.
        co_await policy.verifyRemoteAccessFiles(request.marker(), request.capabilities);
        co_await _verifyLogin(policy, request.login, *pair, request.marker(), request.capabilities, request.allowedIps);
        co_await policy.verifySudoPolicy(knownSudoLevel(request.sudoLevel), request.passwordlessSudo,
                                         request.limitedSudoCommands);
    };
    HostRun<RemoteHostProvisionResult> run =
        co_await _runOnHost<RemoteHostProvisionResult>(runner, steps, *client, onVariant, setUp);
    if (run.variantResult)
        co_return std::move(*run.variantResult);
    const Caught failure = run.failure;
    // The account counts as created only when the probe found it absent. A repaired or adopted one
    // is reported as false.
    if (!failure) {
        co_await client->close();
        co_return RemoteHostProvisionResult{ProvisionStatus::active, existed == Existed::no,
                                            managedKeyPayload(*pair, sealed), steps.toJson(), std::nullopt};
    }

    // An account someone else made: nothing changed; createAccess asks the caller instead of recording it.
    const bool accountExists = failure.is<RemoteAccountExistsError>();
    const auto [display, friendly] = _reportFailure(failure, QStringLiteral("remoteHostUser.provisionLinuxAccess"),
                                                    provisionContext(request, QStringLiteral("linux")));
    // A step that failed by its own record is already last with ok false and says more. This adds
    // one only when the failure left no such step, for instance when the list is still empty.
    if (steps.lastIsOk())
        steps.record(RemoteProvisionStep::failed(QStringLiteral("setup failed"), friendly));
    // A refused one-time password, a refused account or an unknown answer changed nothing: there is nothing to
    // roll back (and a wrong password must not be tried again, nor another grant's key removed).
    if (hostTouched) {
        std::unique_ptr<SshConnection> replacement;
        bool reconnectFailed = false;
        const std::exception* error = failure.exception();
        // Only a closed transport needs a new connection. After any other failure the old one
        // still works and the rollback runs over it.
        if (error && isTransportClosedError(*error))
            replacement =
                co_await rollbackClientFor(request.login, RemoteTransportClosedError(display), steps, &reconnectFailed);
        if (!reconnectFailed) {
            RemoteRunner rollbackRunner(replacement ? *replacement : *client, _deps.reporter, _deps.limits);
            // A new account arrives as false and is deleted, an existing one as true. For the
            // grant's own account on a repair, `adopted` is false and only its expiry is lifted;
            // for one adopted in this run it is true and the adoption is undone.
            co_await _rollbackProvisioning(rollbackRunner, request,
                                           existed == Existed::no        ? std::optional<bool>(false)
                                               : existed == Existed::yes ? std::optional<bool>(true)
                                                                         : std::nullopt,
                                           existed == Existed::yes && !ours, steps);
        }
        if (replacement)
            co_await replacement->close();
    }
    co_await client->close();
    // The status is derived from the step list, so this must come after the rollback, whose
    // warnings are part of that list. createdRemoteUser is false for a failed set-up, even if the
    // account was made for a while.
    RemoteHostProvisionResult result{failureStatus(steps), false, managedKeyPayload(*pair, sealed), steps.toJson(),
                                     friendly};
    result.existingAccountRefused = accountExists;
    co_return result;
}

// Undoes a set-up step by step; a failing step is recorded and the next one still runs. It uses
// its own LinuxPolicySteps because the runner may belong to a new connection.
QCoro::Task<> RemoteHostUserService::_rollbackProvisioning(RemoteRunner& runner,
                                                           const RemoteHostProvisionRequest& request,
                                                           std::optional<bool> existed, bool adopted,
                                                           ProvisionSteps& steps)
{
    const QString user = request.remoteUsername;
    LinuxPolicySteps policy(runner, steps, user, request.sudoPassword);
    auto rollbackStep = [&](QString label, std::function<QCoro::Task<>()> action) {
        return this->rollbackStep(std::move(label), steps, std::move(action));
    };
    const QString marker = request.marker();
    co_await rollbackStep(QStringLiteral("rollback managed SSH key"),
                          [&]() -> QCoro::Task<> { co_await policy.removeAuthorizedKeyBlock(marker); });
    co_await rollbackStep(QStringLiteral("rollback sudo policy"),
                          [&]() -> QCoro::Task<> { co_await policy.removeSudoersFile(); });
    // Has to be tested before `existed`, which is true for an adopted account as well. With
    // `existed` unset neither comparison below holds, and the account itself is left alone.
    if (adopted) {
        // An account adopted by this run gets back what adoption changed, and loses the mark again.
        co_await rollbackStep(QStringLiteral("rollback adoption"),
                              [&]() -> QCoro::Task<> { co_await policy.restoreAccount(true); });
    } else if (existed == true) {
        const QString label = QStringLiteral("rollback account expiration");
        co_await rollbackStep(label, [&]() -> QCoro::Task<> {
            // An expiry of -1 removes the expiry date. The closing `|| true` keeps the step from
            // failing when chage does.
            co_await runner.runRequired(label,
                                        QStringLiteral("sudo chage -E -1 %1 2>/dev/null || true").arg(shellQuote(user)),
                                        steps, request.sudoPassword);
        });
    } else if (existed == false) {
        const QString label = QStringLiteral("rollback remote user");
        co_await rollbackStep(label, [&]() -> QCoro::Task<> {
            // The processes are killed first because userdel refuses an account that is still in
            // use. The semicolon lets the deletion run when there was nothing to kill. If userdel
            // with -r fails, the plain form is tried, which leaves the home folder.
            co_await runner.runRequired(label,
                                        QStringLiteral("sudo pkill -KILL -u %1 2>/dev/null; sudo userdel -r %1 "
                                                       "2>/dev/null || sudo userdel %1 2>/dev/null || true")
                                            .arg(shellQuote(user)),
                                        steps, request.sudoPassword);
        });
        // Runs after the deletion and with false, the same value _revoke passes for an account
        // that is gone or was created by the grant.
        co_await rollbackStep(QStringLiteral("rollback account files"),
                              [&]() -> QCoro::Task<> { co_await policy.restoreAccount(false); });
    }
}

QCoro::Task<> RemoteHostUserService::rollbackStep(QString label, ProvisionSteps& steps,
                                                  std::function<QCoro::Task<>()> action)
{
    // The action's failure ends here: it is reported and becomes a step named after the label,
    // such as "rollback sudo policy warning", with ok false. Callers can therefore run one
    // rollback step after another without guarding each.
    const Caught failure = co_await settle(action());
    if (failure)
        withError(failure, [&](const std::exception& e) {
            captureRemoteHostError(_deps.reporter, e, QStringLiteral("remoteHostUser.rollbackStep"),
                                   {{QStringLiteral("label"), label}});
            steps.record({label + QStringLiteral(" warning"), QString(), -1, QString(), errorDisplayText(e), false});
        });
}

// Runs the set-up and describes grant and outcome as one JSON object. A set-up that failed on the
// host still gives a payload, with its status, error and steps; a refused existing account, or an
// error before the connection stands, raises instead.
QCoro::Task<Json> RemoteHostUserService::buildCreatePayload(RemoteHostProvisionRequest request, OnStep onStep)
{
    // The request is copied here, not moved, because the fields below are still read from it.
    const RemoteHostProvisionResult result = co_await provisionLinuxAccess(request, std::move(onStep));
    // Nothing is recorded for an account someone else made: the caller asks its owner and runs again.
    if (result.existingAccountRefused)
        throw RemoteAccountExistsError(request.remoteUsername);
    // An empty list becomes an empty JSON array, not null.
    auto list = [](const QStringList& items) {
        Json out = Json::array();
        for (const QString& item : items)
            out.push_back(item.toStdString());
        return out;
    };
    Json payload = Json::object();
    payload["host_id"] = request.host.id;
    payload["remote_username"] = request.remoteUsername.toStdString();
    payload["role"] = request.role.word().toStdString();
    payload["sudo_level"] = request.sudoLevel.word().toStdString();
    payload["passwordless_sudo"] = request.passwordlessSudo;
    payload["sudo_commands"] = list(request.limitedSudoCommands);
    payload["account_expires_at"] = nullptr;
    payload["groups"] = list(request.groups);
    payload["allowed_ips"] = list(request.allowedIps);
    payload["resource_limits"] = request.resourceLimits;
    payload["command_policy_enabled"] = request.commandPolicyEnabled;
    payload["blocked_command_keys"] = list(request.blockedCommandKeys);
    payload["custom_blocked_commands"] = list(request.customBlockedCommands);
    payload["capabilities"] = request.capabilities.toJson();
    // The same word goes out under both keys, so they have to be changed together.
    // provisioning_error is null unless the set-up failed.
    payload["status"] = provisionStatusName(result.status).toStdString();
    payload["provisioning_status"] = provisionStatusName(result.status).toStdString();
    payload["provisioning_error"] = result.error ? Json(result.error->toStdString()) : Json(nullptr);
    payload["provisioning_steps"] = result.provisioningSteps;
    payload["created_remote_user"] = result.createdRemoteUser;
    payload["managed_key"] = result.managedKey;
    co_return payload;
}

QCoro::Task<Json> RemoteHostUserService::createAccess(RemoteHostProvisionRequest request, OnStep onStep)
{
    // Built before the request is moved from in the next statement.
    const QString path = QStringLiteral("/teams/%1/members/%2/hosts").arg(request.teamId).arg(request.memberId);
    const Json payload = co_await buildCreatePayload(std::move(request), std::move(onStep));
    // Sent only once the work on the host has ended, for a failed set-up as well, so the service
    // learns what state the account is in. If buildCreatePayload raises, nothing is sent.
    co_await _deps.api.post(path, payload);
    co_return payload;
}

// ---- lifecycle

QCoro::Task<RemoteHostLifecycleResult> RemoteHostUserService::verifyAccess(RemoteHostLifecycleRequest request,
                                                                           OnStep onStep)
{
    co_return co_await _lifecycle(QStringLiteral("verifyAccess"), std::move(request), std::move(onStep));
}

QCoro::Task<RemoteHostLifecycleResult> RemoteHostUserService::enableAccess(RemoteHostLifecycleRequest request,
                                                                           OnStep onStep)
{
    co_return co_await _lifecycle(QStringLiteral("enableAccess"), std::move(request), std::move(onStep));
}

QCoro::Task<RemoteHostLifecycleResult> RemoteHostUserService::disableAccess(RemoteHostLifecycleRequest request)
{
    co_return co_await _lifecycle(QStringLiteral("disableAccess"), std::move(request), {});
}

// Shared body of verify, enable and disable. The operation's name selects the branch, any name
// other than the first two meaning disable, and also forms the name in the error report. A failed
// connection is raised to the caller; a failure after that becomes a result.
QCoro::Task<RemoteHostLifecycleResult>
RemoteHostUserService::_lifecycle(QString operation, RemoteHostLifecycleRequest request, OnStep onStep)
{
    const bool verify = operation == QLatin1String("verifyAccess");
    const bool enable = operation == QLatin1String("enableAccess");
    checkLifecycleRequest(request,
                          enable       ? LifecycleUse::keyAndPolicy
                              : verify ? LifecycleUse::policy
                                       : LifecycleUse::removal);
    const auto turn = co_await _waitForHost(request.login);
    std::unique_ptr<SshConnection> client = co_await connectWith(request.login);
    // Disabling has no progress callback; its steps are only collected.
    ProvisionSteps steps{{}, verify || enable ? onStep : OnStep{}};
    RemoteRunner runner(*client, _deps.reporter, _deps.limits);
    const QString user = request.remoteUsername;
    LinuxPolicySteps policy(runner, steps, user, request.sudoPassword);
    const auto onVariant = [&](RemoteHostOsVariant& variant) {
        return verify ? variant.verify(*this, runner, request, steps)
            : enable  ? variant.enable(*this, runner, request, steps)
                      : variant.disable(*this, runner, request, steps);
    };
    const auto change = [&]() -> QCoro::Task<> {
        if (!request.sudoPassword.isEmpty())
            co_await policy.checkSudoPassword();
        if (verify) {
            // Verifying reads only: it runs the same two checks that enabling ends with, which is
            // why its failure is not reported as needing a cleanup.
            co_await policy.verifyRemoteAccessFiles(request.marker, request.capabilities);
            co_await policy.verifySudoPolicy(knownSudoLevel(request.sudoLevel), request.passwordlessSudo,
                                             request.limitedSudoCommands);
        } else if (enable) {
            // Only the grant's own account, and only with the managed key its mark records: a key or an account
            // the service chose never gets the grant's key line, sudo rule or expiry.
            const QString mark = co_await policy.checkGrantMark(request.marker, false);
            if (mark != QLatin1String("ours"))
                throwNotOurs(user, mark);
            // Compares the request's key with the one in the mark before anything is written, so a
            // mismatch leaves the account as it was.
            requireMarkedKey(user, (co_await policy.readGrantMark()).key, request.publicKey);
            co_await policy.installAuthorizedKey(request.publicKey, request.marker, request.capabilities,
                                                 request.allowedIps);
            co_await policy.applyAccountPolicy(request.capabilities);
            co_await policy.applySudoPolicy(knownSudoLevel(request.sudoLevel), request.passwordlessSudo,
                                            request.limitedSudoCommands);
            co_await policy.applyResourceLimits(request.resourceLimits);
            // Reverses the expiry that disabling sets, and comes after the key, the policy and the
            // sudo rule are in place, so the account does not open before its limits are written.
            co_await runner.runRequired(QStringLiteral("unexpire account"),
                                        QStringLiteral("sudo chage -E -1 ") + shellQuote(user), steps,
                                        request.sudoPassword);
            co_await policy.verifyRemoteAccessFiles(request.marker, request.capabilities);
            co_await policy.verifySudoPolicy(knownSudoLevel(request.sudoLevel), request.passwordlessSudo,
                                             request.limitedSudoCommands);
        } else {
            // Only an account that this grant created or adopted is shut out.
            const QString mark = co_await policy.checkGrantMark(request.marker, false);
            if (mark != QLatin1String("ours"))
                throwNotOurs(user, mark);
            // The sessions are ended last: with the key line gone and the account expired, a
            // member who is cut off cannot simply log in again.
            co_await runEach({
                [&]() { return policy.removeAuthorizedKeyBlock(request.marker); },
                [&]() { return policy.removeSudoersFile(); },
                [&]() -> QCoro::Task<> {
                    // chage counts days from 1 January 1970, so 1 means 2 January 1970, a date
                    // long past that closes the account at once.
                    co_await runner.runRequired(QStringLiteral("expire account"),
                                                QStringLiteral("sudo chage -E 1 ") + shellQuote(user), steps,
                                                request.sudoPassword);
                },
                [&]() { return policy.endSessions(); },
            });
        }
    };
    HostRun<RemoteHostLifecycleResult> run =
        co_await _runOnHost<RemoteHostLifecycleResult>(runner, steps, *client, onVariant, change);
    if (run.variantResult)
        co_return std::move(*run.variantResult);
    const Caught failure = run.failure;
    co_await client->close();
    if (!failure)
        co_return RemoteHostLifecycleResult{verify || enable ? LifecycleStatus::active : LifecycleStatus::disabled,
                                            steps.toJson(), std::nullopt, std::nullopt};
    const auto [display, friendly] =
        _reportFailure(failure, QStringLiteral("remoteHostUser.") + operation, requestContext(request));
    // Verification records its failure through record(), which tells the callback, and only if no
    // failed step is last already. Enable and disable always append theirs, without the callback,
    // and report failedNeedsCleanup since some of their changes may have been made.
    if (verify) {
        if (steps.lastIsOk())
            steps.record(RemoteProvisionStep::failed(QStringLiteral("verification failed"), display));
        co_return RemoteHostLifecycleResult{LifecycleStatus::verificationFailed, steps.toJson(), display, std::nullopt};
    }
    steps.appendOnly(RemoteProvisionStep::failed(
        enable ? QStringLiteral("enable_failed") : QStringLiteral("disable_failed"), display));
    co_return RemoteHostLifecycleResult{LifecycleStatus::failedNeedsCleanup, steps.toJson(), display, std::nullopt};
}

QCoro::Task<RemoteHostLifecycleResult> RemoteHostUserService::rotateManagedKey(RemoteHostProvisionRequest request,
                                                                               OnStep onStep)
{
    checkProvisionRequest(request);
    const auto turn = co_await _waitForHost(request.login);
    co_return co_await _rotate(std::move(request), std::move(onStep));
}

// Replaces the managed key in two phases: the new key is added beside the old one and tested, then
// it takes the old one's place. The caller must hold the host's turn. An account that needs its
// owner's confirmation is raised as an exception; other failures of the steps become a result.
QCoro::Task<RemoteHostLifecycleResult> RemoteHostUserService::_rotate(RemoteHostProvisionRequest request, OnStep onStep)
{
    SealedItem sealed;
    const std::shared_ptr<const GeneratedSshKeyPair> pair = co_await _newManagedKey(request, &sealed);
    std::unique_ptr<SshConnection> client = co_await connectWith(request.login);
    ProvisionSteps steps{{}, std::move(onStep)};
    RemoteRunner runner(*client, _deps.reporter, _deps.limits);
    LinuxPolicySteps policy(runner, steps, request.remoteUsername, request.sudoPassword);
    const QString marker = request.marker();
    // Set before the block is written, not after, so that a write failing halfway is cleaned up as
    // well.
    bool nextAdded = false;
    // Set before the first write of the swap, for the same reason. A variant gets it by reference,
    // so the new key is also returned when a variant raises after it has set the flag.
    bool swapStarted = false;
    const auto onVariant = [&](RemoteHostOsVariant& variant) {
        return variant.rotate(*this, runner, request, *pair, sealed, steps, swapStarted);
    };
    const auto rotate = [&]() -> QCoro::Task<> {
        if (!request.sudoPassword.isEmpty())
            co_await policy.checkSudoPassword();
        // A key goes only into the grant's own account; another existing one is adopted first, when the
        // administrator said so.
        const QString mark = co_await policy.checkGrantMark(marker, false);
        if (mark == QLatin1String("unmarked") && !request.ownerConfirmedExistingAccount)
            throw RemoteAccountExistsError(request.remoteUsername);
        if (mark == QLatin1String("unmarked"))
            co_await _adoptForRotation(runner, policy, request, steps);
        else if (mark != QLatin1String("ours"))
            throwNotOurs(request.remoteUsername, mark);
        // The new key goes in beside the old one, and every check runs while both are there: the old key keeps
        // working until the new one has passed them all.
        nextAdded = true;
        co_await policy.addExtraBlock(ExtraBlock::rotationNext, pair->publicKey, marker, request.capabilities,
                                      request.allowedIps);
        co_await policy.applyAccountPolicy(request.capabilities);
        co_await policy.verifyRemoteAccessFiles(marker, request.capabilities);
        co_await _verifyLogin(policy, request.login, *pair, marker, request.capabilities, request.allowedIps);
        co_await policy.verifySudoPolicy(knownSudoLevel(request.sudoLevel), request.passwordlessSudo,
                                         request.limitedSudoCommands);
        // The swap. From here on the host may hold only the new key, so it is reported and stored whatever
        // fails after; the new key's own block stays until the swap is known to be done.
        swapStarted = true;
        // The mark takes the new key before the key line does. If the next step fails, the key
        // returned to be stored is already the one the mark names, and enableAccess will accept
        // it.
        co_await policy.recordManagedKey(marker, pair->publicKey);
        co_await policy.installAuthorizedKey(pair->publicKey, marker, request.capabilities, request.allowedIps);
        co_await policy.removeExtraBlock(ExtraBlock::rotationNext, marker);
    };
    HostRun<RemoteHostLifecycleResult> run =
        co_await _runOnHost<RemoteHostLifecycleResult>(runner, steps, *client, onVariant, rotate);
    if (run.variantResult)
        co_return std::move(*run.variantResult);
    const Caught failure = run.failure;
    // The old block was never touched: taking the new one away (best effort, its own failure is dropped)
    // restores the grant as it was.
    if (failure && nextAdded && !swapStarted)
        co_await settle(policy.removeExtraBlock(ExtraBlock::rotationNext, marker));
    co_await client->close();
    if (!failure)
        co_return RemoteHostLifecycleResult{LifecycleStatus::active, steps.toJson(), std::nullopt,
                                            managedKeyPayload(*pair, sealed)};
    // An account the grant has no mark on: nothing changed, and the caller asks before it runs again.
    if (failure.is<RemoteAccountExistsError>())
        failure.rethrow();
    // The status below is the same before and after the swap. Callers tell the cases apart by
    // managedKey: when it is set the new key must be stored, when it is empty the old one stays in
    // use.
    const auto [display, friendly] = _reportFailure(failure, QStringLiteral("remoteHostUser.rotateManagedKey"),
                                                    provisionContext(request, std::nullopt));
    if (steps.lastIsOk())
        steps.record(RemoteProvisionStep::failed(QStringLiteral("rotate key failed"), display));
    // After the swap began the new key is the one that logs in (in the grant's block or its own): it goes back
    // with the failure, to be stored.
    co_return RemoteHostLifecycleResult{LifecycleStatus::verificationFailed, steps.toJson(), display,
                                        swapStarted ? std::optional<Json>(managedKeyPayload(*pair, sealed))
                                                    : std::optional<Json>()};
}

QCoro::Task<> RemoteHostUserService::_adoptForRotation(RemoteRunner& runner, LinuxPolicySteps& policy,
                                                       const RemoteHostProvisionRequest& request, ProvisionSteps&)
{
    // The rules of adoption hold here too: never a system account, the administrator's own login or an
    // administrator.
    const RemoteCommandResult probe =
        co_await runner.runRaw(QStringLiteral("/bin/sh -lc ") +
                               shellQuote(userProbeScript(request.remoteUsername, request.login.options.username)));
    // Stricter than the set-up: "absent" or a failed probe is refused as well, since a rotation
    // does not create accounts.
    if (probe.exitCode != 0 || probe.stdoutText.trimmed() != QLatin1String("exists"))
        throw RemoteHostError(QStringLiteral("Remote user %1 may not be managed: it is a system account, the "
                                             "administrator's own login or an administrator.")
                                  .arg(request.remoteUsername));
    // The false enters the account as one the grant did not create, so a later revoke gives it
    // back instead of deleting it.
    co_await policy.markAccount(request.marker(), false);
}

QCoro::Task<RemoteHostLifecycleResult> RemoteHostUserService::revokeAccess(RemoteHostLifecycleRequest request)
{
    checkLifecycleRequest(request, LifecycleUse::removal);
    const auto turn = co_await _waitForHost(request.login);
    co_return co_await _revoke(std::move(request));
}

// Takes the grant off the host. Unlike in the other operations, a failed connection is returned as
// a result with a step of its own, so the caller gets failedNeedsCleanup instead of an exception.
QCoro::Task<RemoteHostLifecycleResult> RemoteHostUserService::_revoke(RemoteHostLifecycleRequest request)
{
    ProvisionSteps steps;
    std::unique_ptr<SshConnection> client;
    const auto reach = [&]() -> QCoro::Task<> { client = co_await connectWith(request.login); };
    const Caught unreached = co_await settle(reach());
    if (unreached) {
        const QString friendly =
            _reportFailure(unreached, QStringLiteral("remoteHostUser.revokeAccess.connect"), requestContext(request))
                .second;
        steps.appendOnly(RemoteProvisionStep::failed(QStringLiteral("revoke_connect_failed"), friendly));
        co_return RemoteHostLifecycleResult{LifecycleStatus::failedNeedsCleanup, steps.toJson(), friendly,
                                            std::nullopt};
    }
    RemoteRunner runner(*client, _deps.reporter, _deps.limits);
    const QString user = request.remoteUsername;
    LinuxPolicySteps policy(runner, steps, user, request.sudoPassword);
    const auto onVariant = [&](RemoteHostOsVariant& variant) { return variant.revoke(*this, runner, request, steps); };
    const auto revoke = [&]() -> QCoro::Task<> {
        if (!request.sudoPassword.isEmpty())
            co_await policy.checkSudoPassword();
        // Only an account that this grant created or adopted is touched. One that is gone leaves root's files of
        // the grant to remove.
        const QString mark = co_await policy.checkGrantMark(request.marker, false);
        if (mark == QLatin1String("absent")) {
            // With the account gone there is no key line, session or home folder to deal with,
            // only the sudo rule and the grant's records.
            co_await runEach({
                [&]() { return policy.removeSudoersFile(); },
                [&]() { return policy.restoreAccount(false); },
            });
        } else {
            if (mark != QLatin1String("ours"))
                throwNotOurs(user, mark);
            // Only the host's own record says whether the grant made the account: the grant's word for it is the
            // account service's, which could name an account that was there before.
            const bool created = (co_await policy.readGrantMark()).origin == QLatin1String("created");
            // Sessions end before the deletion, because userdel refuses an account with running
            // processes. The origin was read above, before anything is removed. If one of these
            // fails, runEach raises after the others have run, and restoreAccount below is not
            // reached.
            co_await runEach({
                [&]() { return policy.removeAuthorizedKeyBlock(request.marker); },
                [&]() { return policy.removeSudoersFile(); },
                [&]() { return policy.endSessions(); },
                [&]() -> QCoro::Task<> {
                    // Unlike in the rollback there is no `|| true`, so a failed deletion counts as
                    // a failure of the revoke. An adopted account and its home folder stay; only
                    // the key folder is released.
                    if (created)
                        co_await runner.runRequired(QStringLiteral("delete remote user"),
                                                    QStringLiteral("sudo userdel -r ") + shellQuote(user), steps,
                                                    request.sudoPassword);
                    else
                        co_await policy.releaseKeyFolder();
                },
            });
            // What adoption changed goes back, and no file of the grant stays (for a later account of that name
            // either); the mark goes last, so that a revoke that failed above can run again.
            co_await policy.restoreAccount(!created);
        }
    };
    HostRun<RemoteHostLifecycleResult> run =
        co_await _runOnHost<RemoteHostLifecycleResult>(runner, steps, *client, onVariant, revoke);
    if (run.variantResult)
        co_return std::move(*run.variantResult);
    const Caught failure = run.failure;
    co_await client->close();
    if (!failure)
        co_return RemoteHostLifecycleResult{LifecycleStatus::revoked, steps.toJson(), std::nullopt, std::nullopt};
    const auto [display, friendly] =
        _reportFailure(failure, QStringLiteral("remoteHostUser.revokeAccess"), requestContext(request));
    steps.appendOnly(RemoteProvisionStep::failed(QStringLiteral("revoke_failed"), friendly));
    co_return RemoteHostLifecycleResult{LifecycleStatus::failedNeedsCleanup, steps.toJson(), friendly, std::nullopt};
}

// The record's address as "name:port", with surrounding blanks removed: " db.local " and port 22
// give "db.local:22". The case is kept, unlike in hostQueueKey, so the two texts are not
// interchangeable. Raises instead of returning a partial address when the name is blank or the
// port is not valid.
QString hostRecordAddress(const Host& host)
{
    const QString name = host.hostname.trimmed();
    if (name.isEmpty())
        throw RemoteHostError(QStringLiteral("Invalid hostname."));
    const std::optional<quint16> port = portNumber(host.port);
    if (!port)
        throw RemoteHostError(QStringLiteral("Invalid port."));
    return name + QLatin1Char(':') + QString::number(*port);
}

} // namespace korvane
