/*
 * Creates, checks, re-enables, disables, rekeys and revokes a grant's account on a Mac by sending
 * it labelled shell commands over SSH. Each public operation builds one MacosSteps, which holds
 * the account name, sudo password, marker and the caller's step record, and checks the password
 * before it touches the account. Verify, enable, rotate and revoke pass their account steps
 * through a reconnect helper, while provision reconnects by hand during account creation and
 * disable stays on the runner it was given. Apart from verify, which only checks, operations
 * depend on order: ownership is settled before keys or policy change, and a failed provision is
 * undone from flags collected on the way.
 */
#include "services/provisioning/MacosAccess.h"

#include "services/provisioning/LimitedSudo.h"
#include "services/provisioning/LinuxPolicy.h"
#include "services/provisioning/MacosPolicy.h"
#include "services/provisioning/OsVariantSupport.h"

#include <QCoroTimer>

#include <chrono>

namespace korvane {

namespace {

using namespace macospolicy;

const QString kMacos = QStringLiteral("macos");

// The labelled steps of one operation on one account.
class MacosSteps {
public:
    // The step record is held by reference and must outlive this object and the coroutines it
    // starts. The strings are moved in, so they stay valid across suspensions.
    MacosSteps(ProvisionSteps& steps, QString user, QString sudoPassword, QString marker)
        : _steps(steps)
        , _user(std::move(user))
        , _password(std::move(sudoPassword))
        , _marker(std::move(marker))
    {}

    const QString& user() const { return _user; }
    ProvisionSteps& steps() const { return _steps; }

    // Every labelled step ends up here, so the password and the step record go along with each
    // one. Only the creation attempts that can still be followed by a reconnect pass
    // suppressClosed as true; everything else keeps the default.
    QCoro::Task<RemoteCommandResult> step(RemoteRunner& runner, QString label, QString command,
                                          bool suppressClosed = false)
    {
        co_return co_await runner.runRequired(std::move(label), std::move(command), _steps, _password, suppressClosed);
    }

    // Sets adoptedNow when the account was adopted by this run.
    QCoro::Task<> ensureUser(RemoteRunner& runner, QString adminLogin, bool ownerConfirmed, bool suppressClosed)
    {
        // The script receives the admin's login, the owner's confirmation and the marker, because
        // it decides itself whether to create the account, adopt an existing one or refuse.
        const RemoteCommandResult r = co_await step(
            runner, QStringLiteral("create macOS user"),
            linuxpolicy::asRoot(createUserScript(_user, adminLogin, ownerConfirmed, _marker)), suppressClosed);
        // The flag depends on this exact text in the script's output, so a change of wording in
        // createUserScript has to be made here too. The "or" keeps an adoption seen by an earlier
        // call when a later call finds nothing left to adopt.
        adoptedNow = adoptedNow || r.stdoutText.contains(QLatin1String("adopted existing account"));
    }

    // Serves as the gate in front of changes to an existing account: a failure here ends disable,
    // enable and revoke before they remove or install anything.
    QCoro::Task<> checkMark(RemoteRunner& runner)
    {
        co_await step(runner, QStringLiteral("check grant mark"),
                      linuxpolicy::asRoot(checkGrantMarkScript(_user, _marker)));
    }

    // Only the key's fingerprint goes into the mark, not the key itself. Enable later compares the
    // mark's key field with the key it is asked to install.
    QCoro::Task<> recordKey(RemoteRunner& runner, QString publicKey)
    {
        co_await step(runner, QStringLiteral("record managed key"),
                      linuxpolicy::asRoot(linuxpolicy::recordManagedKeyScript(_marker, markPath(_user),
                                                                              managedKeyFingerprint(publicKey))));
    }

    // Callers use two of the parsed fields: enable needs the recorded key, and revoke needs the
    // origin to decide whether the account may be deleted.
    QCoro::Task<linuxpolicy::GrantMarkFields> readMark(RemoteRunner& runner)
    {
        const RemoteCommandResult r =
            co_await step(runner, QStringLiteral("read grant mark"),
                          linuxpolicy::asRoot(linuxpolicy::readGrantMarkScript(markPath(_user))));
        co_return linuxpolicy::parseGrantMarkFields(r.stdoutText);
    }

    // Pass true for an adopted account that stays on the machine, and false once an account made
    // for the grant has been deleted and only its files remain. The flag picks both the label and
    // the script's behaviour.
    QCoro::Task<> restoreAccount(RemoteRunner& runner, bool accountKept)
    {
        co_await step(runner,
                      accountKept ? QStringLiteral("restore macOS account")
                                  : QStringLiteral("remove macOS account files"),
                      linuxpolicy::asRoot(restoreAccountScript(_user, accountKept)));
    }

    // Read by the rollback of provision, which gives an adopted account back only when this same
    // run took it on.
    bool adoptedNow = false;

    QCoro::Task<> installKey(RemoteRunner& runner, QString publicKey, QString marker, RemoteHostAccessCapabilities caps,
                             QStringList allowedIps)
    {
        const QString keyLine = linuxpolicy::authorizedKeyLine(_user, publicKey, caps, allowedIps);
        // The command is sent as built. In this class, builders named "Command" are not wrapped in
        // asRoot, whereas those named "Script" are, with verifySudoScript as the exception.
        co_await step(runner, QStringLiteral("install macOS authorized key"),
                      installAuthorizedKeyCommand(_user, keyLine, marker));
    }

    QCoro::Task<> accountPolicy(RemoteRunner& runner, RemoteHostAccessCapabilities caps)
    {
        co_await step(runner, QStringLiteral("apply macOS account policy"),
                      linuxpolicy::asRoot(accountPolicyScript(_user, caps)));
    }

    // Ends in one of three states. Without a grant the sudo policy is removed; a rule that lists
    // commands takes the user out of the admin group; any other granted rule puts the user in it.
    // The last two then write the sudoers policy.
    QCoro::Task<> sudoPolicy(RemoteRunner& runner, SudoLevel level, bool passwordless, QStringList commands)
    {
        if (!sudoGranted(level, passwordless)) {
            // Removing, rather than just skipping, matters when enable runs with a lower level
            // than before: a policy left by an earlier run would otherwise stay in force.
            co_await removeSudo(runner);
            co_return;
        }
        // The stock macOS sudoers file lets members of the admin group run any command, so a user
        // limited to listed commands must leave the group or the list would limit nothing.
        if (sudoRuleListsCommands(level, commands))
            co_await step(runner, QStringLiteral("leave macOS admin group"),
                          linuxpolicy::asRoot(leaveAdminGroupScript(_user)));
        else
            co_await step(runner, QStringLiteral("add macOS admin group"), addAdminGroupCommand(_user));
        // The command list is passed only when the rule really names commands; for a broader rule
        // the script gets an empty list, even if the request carried one.
        co_await step(runner, QStringLiteral("apply sudoers main policy"),
                      linuxpolicy::asRoot(linuxpolicy::applySudoersMainPolicyScript(
                          _user, sudoRule(_user, level, commands),
                          sudoRuleListsCommands(level, commands) ? commands : QStringList())));
    }

    QCoro::Task<> removeSudo(RemoteRunner& runner)
    {
        co_await step(runner, QStringLiteral("remove macOS sudo policy"),
                      linuxpolicy::asRoot(removeSudoPolicyScript(_user)));
    }

    QCoro::Task<> verifyFiles(RemoteRunner& runner, QString marker)
    {
        co_await step(runner, QStringLiteral("verify macOS remote policy"),
                      linuxpolicy::asRoot(verifyRemoteAccessScript(_user, marker)));
    }

    QCoro::Task<> verifySudo(RemoteRunner& runner, SudoLevel level, bool passwordless, QStringList commands)
    {
        // Returns without recording a step when the level and the passwordless flag leave nothing
        // that can be verified, so a missing sudo step in the record is not a failure.
        if (!sudoVerified(level, passwordless))
            co_return;
        co_await step(runner, QStringLiteral("verify macOS passwordless sudo"),
                      linuxpolicy::verifySudoScript(_user, level, commands));
    }

    QCoro::Task<> diagnoseLogin(RemoteRunner& runner)
    {
        co_await step(runner, QStringLiteral("diagnose macOS SSH login"),
                      linuxpolicy::asRoot(diagnoseLoginScript(_user)));
    }

    QCoro::Task<> removeKey(RemoteRunner& runner, QString marker)
    {
        co_await step(runner, QStringLiteral("remove macOS authorized key"),
                      linuxpolicy::asRoot(removeAuthorizedKeyScript(_user, marker)));
    }

    // The rotation's next key (the grant's own options) or the temporary login-check block.
    QCoro::Task<> addExtraBlock(RemoteRunner& runner, linuxpolicy::ExtraBlock kind, QString publicKey, QString marker,
                                RemoteHostAccessCapabilities caps, QStringList allowedIps)
    {
        // The login-check line is built from the public key alone, so caps and allowedIps have no
        // effect for that kind. The rotated key gets the same options as the final one, so what is
        // tested beside the old key is what will be installed later.
        const bool check = kind == linuxpolicy::ExtraBlock::loginCheck;
        const QString line = check ? linuxpolicy::loginCheckKeyLine(publicKey)
                                   : linuxpolicy::authorizedKeyLine(_user, publicKey, caps, allowedIps);
        co_await step(runner, check ? QStringLiteral("add login check key") : QStringLiteral("install rotated key"),
                      linuxpolicy::asRoot(macospolicy::addExtraBlockScript(_user, kind, line, marker)));
    }

    QCoro::Task<> removeExtraBlock(RemoteRunner& runner, linuxpolicy::ExtraBlock kind, QString marker)
    {
        co_await step(runner,
                      kind == linuxpolicy::ExtraBlock::loginCheck ? QStringLiteral("remove login check key")
                                                                  : QStringLiteral("remove rotated key"),
                      linuxpolicy::asRoot(macospolicy::removeExtraBlockScript(_user, kind, marker)));
    }

    // Must be reached only for an account known to be the grant's own creation: rollback requires
    // that the probe found no account beforehand, and revoke requires the origin "created" in the
    // mark.
    QCoro::Task<> deleteUser(RemoteRunner& runner)
    {
        co_await step(runner, QStringLiteral("delete macOS user"), linuxpolicy::asRoot(deleteUserScript(_user)));
    }

    // Removing a key or disabling an account stops new logins but leaves open sessions running, so
    // disable and revoke call this after the key is gone.
    QCoro::Task<> endSessions(RemoteRunner& runner)
    {
        co_await step(runner, QStringLiteral("end macOS user sessions"), linuxpolicy::asRoot(endSessionsScript(_user)));
    }

private:
    ProvisionSteps& _steps;
    QString _user;
    QString _password;
    QString _marker;
};

// The one-time password is checked once before anything else; a wrong one stops the operation at once.
QCoro::Task<> checkPassword(RemoteRunner& runner, ProvisionSteps& steps, const QString& user, const QString& password)
{
    // An empty password means none was supplied, so there is nothing to test and the operation
    // goes straight on.
    if (password.isEmpty())
        co_return;
    LinuxPolicySteps policy(runner, steps, user, password);
    co_await policy.checkSudoPassword();
}

// Gives three answers: true, false, or empty when the probe throws or yields no clear result.
// Callers must compare with "== true" or "== false", since an empty value equals neither and so
// never counts as proof that the account was absent.
QCoro::Task<std::optional<bool>> probeUser(RemoteRunner& runner, QString user)
{
    try {
        co_return existenceAnswer(co_await runner.runRaw(userProbeCommand(user)));
    } catch (const std::exception&) {}
    co_return std::nullopt;
}

// The managed key's login. from= may exclude this computer, and an SFTP-only key runs no command: the check then
// logs in through a temporary block of its own, removed at once.
QCoro::Task<> verifyLogin(RemoteHostUserService& engine, RemoteRunner& runner, MacosSteps& ops,
                          const RemoteHostProvisionRequest& request, const GeneratedSshKeyPair& pair)
{
    using linuxpolicy::ExtraBlock;
    ProvisionSteps& steps = ops.steps();
    // A key without such limits is tested directly in its installed block. If, say, allowedIps
    // holds only another machine's address, the direct login would fail although the key is fine,
    // so the path below is taken.
    if (!linuxpolicy::loginCheckNeedsOwnBlock(request.capabilities, request.allowedIps)) {
        co_await engine.verifyManagedKeyLogin(request.login, request.remoteUsername, pair.privateKey, steps);
        co_return;
    }
    const QString marker = request.marker();
    // The three callbacks add the block, log in with the same key pair, and remove the block. They
    // capture locals by reference, which is sound because this coroutine stays suspended in its
    // own frame until the helper finishes.
    co_await withTemporaryBlock(
        [&]() {
            return ops.addExtraBlock(runner, ExtraBlock::loginCheck, pair.publicKey, marker, request.capabilities,
                                     request.allowedIps);
        },
        [&]() { return engine.verifyManagedKeyLogin(request.login, request.remoteUsername, pair.privateKey, steps); },
        [&]() { return ops.removeExtraBlock(runner, ExtraBlock::loginCheck, marker); });
}

// Creation with up to three reconnects. `existedBefore`: only an account that was absent before may be taken
// as ours when it turns up after a reconnect; any other goes through the creation script's adoption rules.
QCoro::Task<> ensureUserWithReconnect(RemoteHostUserService& engine, VariantConnection& connection,
                                      const RemoteHostProvisionRequest& request, MacosSteps& ops, ProvisionSteps& steps,
                                      std::optional<bool> existedBefore)
{
    const QString adminLogin = request.login.options.username;
    // Each round is one attempt that may end in a reconnect, and one more attempt follows the
    // loop. If the connection closes in all three rounds, that makes three reconnects and four
    // attempts.
    for (int round = 0; round < 3; ++round) {
        const Caught failure = co_await settle(
            ops.ensureUser(connection.runner(), adminLogin, request.ownerConfirmedExistingAccount, true));
        if (!failure)
            co_return;
        const std::exception* error = failure.exception();
        // Only a closed connection is worth another try. A refusal by the creation script, or
        // anything that is not a std::exception, goes to the caller at once.
        if (!error || !isTransportClosedError(*error))
            failure.rethrow();
        captureRemoteHostError(engine.reporter(), *error,
                               QStringLiteral("remoteHostUser.ensureMacosRemoteUserReconnect"),
                               provisionContext(request, kMacos));
        bool failed = false;
        auto fresh = co_await engine.rollbackClientFor(request.login, *error, steps, &failed);
        // Without a new client there is nothing to retry on, so the caller sees the original
        // connection failure.
        if (!fresh)
            failure.rethrow();
        // From here connection.runner() stands for the new client, which is why the code asks for
        // it at each use instead of keeping a reference.
        connection.replace(std::move(fresh), engine.reporter(), engine.limits());
        co_await QCoro::sleepFor(std::chrono::milliseconds(600));
        const auto exists = co_await probeUser(connection.runner(), ops.user());
        // With existedBefore false and the account now present, the creation got through before
        // the connection dropped. With true or unknown, presence proves nothing, so the next round
        // runs the script again and its adoption rules decide.
        if (exists == true && existedBefore == false) {
            // The creation's own result was lost with the connection, so a successful step is
            // written by hand to show why the operation went on.
            steps.record({QStringLiteral("verify macOS user after reconnect"),
                          QStringLiteral("id -u ") + shellQuote(ops.user()), 0,
                          QStringLiteral("Remote user exists after SSH reconnect."), QString(), true});
            co_return;
        }
    }
    // The last attempt has no reconnect behind it, so its failure, a closed connection included,
    // goes straight to the caller and suppressClosed is off.
    co_await ops.ensureUser(connection.runner(), adminLogin, request.ownerConfirmedExistingAccount, false);
}

// Undoes a failed setup from the outside in: first the key that gives access, then sudo rights,
// then the adoption or the account itself. Each part runs only if the flags show that this run got
// that far, except the key removal, which always runs.
QCoro::Task<> rollbackMacos(RemoteHostUserService& engine, RemoteRunner& runner, MacosSteps& ops, ProvisionSteps& steps,
                            QString marker, std::optional<bool> existed, bool userReady)
{
    co_await engine.rollbackStep(QStringLiteral("rollback macOS managed SSH key"), steps,
                                 [&ops, marker, &runner]() { return ops.removeKey(runner, marker); });
    // An account the creation refused (someone else's) keeps its groups: only an account this setup took on
    // loses the admin membership and the sudoers block.
    if (userReady)
        co_await engine.rollbackStep(QStringLiteral("rollback macOS sudo policy"), steps,
                                     [&ops, &runner]() { return ops.removeSudo(runner); });
    // An account this run adopted loses the wrapper and the mark again.
    if (ops.adoptedNow)
        co_await engine.rollbackStep(QStringLiteral("rollback adoption"), steps,
                                     [&ops, &runner]() { return ops.restoreAccount(runner, true); });
    // "!existed" would be wrong here: it is true for an unanswered probe, and would delete an
    // account that may have been there before. With "== false", an unknown answer keeps the
    // account.
    if (existed == false)
        co_await engine.rollbackStep(QStringLiteral("rollback macOS user"), steps, [&ops, &runner]() -> QCoro::Task<> {
            co_await ops.deleteUser(runner);
            co_await ops.restoreAccount(runner, false);
        });
}

// The action receives its runner as an argument instead of capturing one, because the connection
// may hold a different client by the time a later step runs.
QCoro::Task<> wrapped(RemoteHostUserService& engine, VariantConnection& connection, const SshLogin& login,
                      ProvisionSteps& steps, VariantAction action)
{
    co_await runWithReconnect(engine, connection, login, steps,
                              QStringLiteral("remoteHostUser.macosLifecycleReconnect"), std::move(action));
}

// Shared by verify and enable. It checks the files and then sudo, but does not try a login, since
// that needs the private key, which is not passed in.
QCoro::Task<> verifySequence(RemoteHostUserService& engine, VariantConnection& connection, const SshLogin& login,
                             ProvisionSteps& steps, MacosSteps& ops, QString marker, SudoLevel level, bool passwordless,
                             QStringList commands)
{
    co_await wrapped(engine, connection, login, steps,
                     [&ops, marker](RemoteRunner& r) { return ops.verifyFiles(r, marker); });
    co_await wrapped(engine, connection, login, steps, [&ops, level, passwordless, commands](RemoteRunner& r) {
        return ops.verifySudo(r, level, passwordless, commands);
    });
}

} // namespace

QCoro::Task<RemoteHostProvisionResult> MacosAccess::provision(RemoteHostUserService& engine, RemoteRunner& runner,
                                                              const RemoteHostProvisionRequest& request,
                                                              const GeneratedSshKeyPair& pair, const SealedItem& sealed,
                                                              ProvisionSteps& steps, std::optional<SshLogin>)
{
    MacosSteps ops(steps, request.remoteUsername, request.sudoPassword, request.marker());
    VariantConnection connection(runner);
    std::optional<bool> existed; // unknown until the probe answers: never deleted
    bool userReady = false;
    bool passwordRefused = false;
    // Kept in a named variable on purpose: a coroutine lambda reads its captures through the
    // lambda object, which must still exist whenever the coroutine resumes.
    const auto setUp = [&]() -> QCoro::Task<> {
        // Raised before the check and lowered after it, so it stays true only if the check throws.
        // With an empty password it is false throughout.
        passwordRefused = !request.sudoPassword.isEmpty();
        co_await checkPassword(connection.runner(), steps, request.remoteUsername, request.sudoPassword);
        passwordRefused = false;
        // Has to run before creation, because afterwards the account exists either way and nothing
        // could tell a new account from an older one.
        existed = co_await probeUser(connection.runner(), request.remoteUsername);
        co_await ensureUserWithReconnect(engine, connection, request, ops, steps, existed);
        // Set only once creation has succeeded, so the rollback leaves the sudo rights of a
        // refused account alone.
        userReady = true;
        co_await ops.installKey(connection.runner(), pair.publicKey, request.marker(), request.capabilities,
                                request.allowedIps);
        co_await ops.recordKey(connection.runner(), pair.publicKey);
        co_await ops.accountPolicy(connection.runner(), request.capabilities);
        co_await ops.sudoPolicy(connection.runner(), knownSudoLevel(request.sudoLevel), request.passwordlessSudo,
                                request.limitedSudoCommands);
        co_await ops.verifyFiles(connection.runner(), request.marker());
        // A co_await is not allowed inside a catch block, so settle turns the exception into a
        // value and the diagnosis can be awaited afterwards.
        const Caught loginFailure = co_await settle(verifyLogin(engine, connection.runner(), ops, request, pair));
        if (loginFailure) {
            if (const std::exception* error = loginFailure.exception())
                captureRemoteHostError(engine.reporter(), *error,
                                       QStringLiteral("remoteHostUser.verifyManagedKeyLogin.diagnoseMacos"),
                                       provisionContext(request, kMacos));
            // The diagnosis only adds detail (its own failure is dropped); the login's failure is the one that
            // counts.
            co_await settle(ops.diagnoseLogin(connection.runner()));
            // Lands in the settle around setUp, which leads to the rollback like any other failed
            // step.
            loginFailure.rethrow();
        }
        co_await ops.verifySudo(connection.runner(), knownSudoLevel(request.sudoLevel), request.passwordlessSudo,
                                request.limitedSudoCommands);
    };
    const Caught failure = co_await settle(setUp());
    // The second argument reports a newly created account. It is true only if the probe clearly
    // said the account was absent, so an unknown answer counts as not created.
    if (!failure)
        co_return provisionResult(ProvisionStatus::active, existed == false, pair, sealed, steps);

    VariantAction rollback;
    // If the password check failed, no step has changed the Mac yet, so the rollback stays empty.
    // Otherwise it reads existed and userReady by reference and sees the values they had when
    // setup stopped.
    if (!passwordRefused)
        rollback = [&](RemoteRunner& r) {
            return rollbackMacos(engine, r, ops, steps, request.marker(), existed, userReady);
        };
    co_return co_await failedProvision(engine, connection, request, failure,
                                       QStringLiteral("remoteHostUser.provisionMacosAccess"), kMacos, steps, pair,
                                       sealed, std::move(rollback));
}

QCoro::Task<RemoteHostLifecycleResult> MacosAccess::verify(RemoteHostUserService& engine, RemoteRunner& runner,
                                                           const RemoteHostLifecycleRequest& request,
                                                           ProvisionSteps& steps)
{
    MacosSteps ops(steps, request.remoteUsername, request.sudoPassword, request.marker);
    co_await checkPassword(runner, steps, request.remoteUsername, request.sudoPassword);
    VariantConnection connection(runner);
    co_await verifySequence(engine, connection, request.login, steps, ops, request.marker,
                            knownSudoLevel(request.sudoLevel), request.passwordlessSudo, request.limitedSudoCommands);
    co_return lifecycleResult(LifecycleStatus::active, steps);
}

QCoro::Task<RemoteHostLifecycleResult> MacosAccess::enable(RemoteHostUserService& engine, RemoteRunner& runner,
                                                           const RemoteHostLifecycleRequest& request,
                                                           ProvisionSteps& steps)
{
    MacosSteps ops(steps, request.remoteUsername, request.sudoPassword, request.marker);
    co_await checkPassword(runner, steps, request.remoteUsername, request.sudoPassword);
    VariantConnection connection(runner);
    const SshLogin& login = request.login;
    // Only the grant's own account, and only with the managed key its mark records.
    co_await wrapped(engine, connection, login, steps, [&ops, &request](RemoteRunner& r) -> QCoro::Task<> {
        co_await ops.checkMark(r);
        // Runs before installKey, so a request carrying a different key than the one recorded in
        // the mark is stopped while the account is still unchanged.
        requireMarkedKey(ops.user(), (co_await ops.readMark(r)).key, request.publicKey);
    });
    co_await wrapped(engine, connection, login, steps, [&ops, &request](RemoteRunner& r) {
        return ops.installKey(r, request.publicKey, request.marker, request.capabilities, request.allowedIps);
    });
    co_await wrapped(engine, connection, login, steps,
                     [&ops, &request](RemoteRunner& r) { return ops.accountPolicy(r, request.capabilities); });
    co_await wrapped(engine, connection, login, steps, [&ops, &request](RemoteRunner& r) {
        return ops.sudoPolicy(r, knownSudoLevel(request.sudoLevel), request.passwordlessSudo,
                              request.limitedSudoCommands);
    });
    // The account is switched on only after its key, account policy and sudo rules are in place,
    // so it does not open with settings left from before.
    co_await wrapped(engine, connection, login, steps, [&ops](RemoteRunner& r) -> QCoro::Task<> {
        co_await ops.step(r, QStringLiteral("enable macOS account"), enableAccountCommand(ops.user()));
    });
    co_await verifySequence(engine, connection, login, steps, ops, request.marker, knownSudoLevel(request.sudoLevel),
                            request.passwordlessSudo, request.limitedSudoCommands);
    co_return lifecycleResult(LifecycleStatus::active, steps);
}

// Runs directly on the given runner with no reconnect, so the first step that fails ends it. Key
// and sudo rights go first, which means that a run broken off halfway has already taken access
// away.
QCoro::Task<RemoteHostLifecycleResult> MacosAccess::disable(RemoteHostUserService&, RemoteRunner& runner,
                                                            const RemoteHostLifecycleRequest& request,
                                                            ProvisionSteps& steps)
{
    MacosSteps ops(steps, request.remoteUsername, request.sudoPassword, request.marker);
    co_await checkPassword(runner, steps, request.remoteUsername, request.sudoPassword);
    // Only an account that this grant created or adopted is shut out.
    co_await ops.checkMark(runner);
    co_await ops.removeKey(runner, request.marker);
    co_await ops.removeSudo(runner);
    co_await ops.step(runner, QStringLiteral("disable macOS account"), disableAccountCommand(ops.user()));
    // Comes last: with the key removed and the account disabled, a session that is ended here
    // cannot simply be opened again.
    co_await ops.endSessions(runner);
    co_return lifecycleResult(LifecycleStatus::disabled, steps);
}

QCoro::Task<RemoteHostLifecycleResult> MacosAccess::rotate(RemoteHostUserService& engine, RemoteRunner& runner,
                                                           const RemoteHostProvisionRequest& request,
                                                           const GeneratedSshKeyPair& pair, const SealedItem& sealed,
                                                           ProvisionSteps& steps, bool& swapStarted)
{
    using linuxpolicy::ExtraBlock;
    const QString marker = request.marker();
    MacosSteps ops(steps, request.remoteUsername, request.sudoPassword, marker);
    co_await checkPassword(runner, steps, request.remoteUsername, request.sudoPassword);
    VariantConnection connection(runner);
    const SshLogin& login = request.login;
    // A key goes only into the grant's own account; another existing one is adopted first, when the
    // administrator said so.
    co_await adoptUnlessMarked(
        request, [&]() { return ops.checkMark(connection.runner()); },
        [&]() { return ops.ensureUser(connection.runner(), login.options.username, true, false); });
    // The new key goes in beside the old one, and every check runs while both are there: the old key keeps
    // working until the new one has passed them all. Once the swap began the engine returns the new key.
    co_await rotateBesideOldKey(
        [&]() {
            return wrapped(engine, connection, login, steps, [&ops, &request, &pair, marker](RemoteRunner& r) {
                return ops.addExtraBlock(r, ExtraBlock::rotationNext, pair.publicKey, marker, request.capabilities,
                                         request.allowedIps);
            });
        },
        [&]() -> QCoro::Task<> {
            // Sudo rules are checked below but not rewritten, since rotation replaces the key and
            // leaves the granted rights as they are.
            co_await wrapped(engine, connection, login, steps,
                             [&ops, &request](RemoteRunner& r) { return ops.accountPolicy(r, request.capabilities); });
            co_await wrapped(engine, connection, login, steps,
                             [&ops, marker](RemoteRunner& r) { return ops.verifyFiles(r, marker); });
            // Logs in with the new private key while the old key is still installed, so a new key
            // that does not work is found before the swap.
            co_await verifyLogin(engine, connection.runner(), ops, request, pair);
            co_await wrapped(engine, connection, login, steps, [&ops, &request](RemoteRunner& r) {
                return ops.verifySudo(r, knownSudoLevel(request.sudoLevel), request.passwordlessSudo,
                                      request.limitedSudoCommands);
            });
        },
        [&]() -> QCoro::Task<> {
            // The swap records the new fingerprint first, then puts the new key in the main block.
            // The extra block still holds that key meanwhile, so it works even if the swap stops
            // between these steps.
            co_await wrapped(engine, connection, login, steps,
                             [&ops, &pair](RemoteRunner& r) { return ops.recordKey(r, pair.publicKey); });
            co_await wrapped(engine, connection, login, steps, [&ops, &request, &pair, marker](RemoteRunner& r) {
                return ops.installKey(r, pair.publicKey, marker, request.capabilities, request.allowedIps);
            });
            // Must follow installKey. Until the main block holds the new key, this extra block is
            // the only place it can log in from.
            co_await wrapped(engine, connection, login, steps, [&ops, marker](RemoteRunner& r) {
                return ops.removeExtraBlock(r, ExtraBlock::rotationNext, marker);
            });
        },
        [&]() { return ops.removeExtraBlock(connection.runner(), ExtraBlock::rotationNext, marker); }, swapStarted);
    co_return lifecycleResult(LifecycleStatus::active, steps, managedKeyPayload(pair, sealed));
}

QCoro::Task<RemoteHostLifecycleResult> MacosAccess::revoke(RemoteHostUserService& engine, RemoteRunner& runner,
                                                           const RemoteHostLifecycleRequest& request,
                                                           ProvisionSteps& steps)
{
    const QString marker = request.marker;
    MacosSteps ops(steps, request.remoteUsername, request.sudoPassword, marker);
    co_await checkPassword(runner, steps, request.remoteUsername, request.sudoPassword);
    VariantConnection connection(runner);
    const SshLogin& login = request.login;
    // Only an account that this grant created or adopted is touched, and only the mark says which it was.
    bool created = false;
    co_await wrapped(engine, connection, login, steps, [&ops, &created](RemoteRunner& r) -> QCoro::Task<> {
        co_await ops.checkMark(r);
        // Any other origin, an empty one included, leaves created false, so the account is kept
        // and restored instead of deleted. The answer is read now because the mark is gone by the
        // end.
        created = (co_await ops.readMark(r)).origin == QLatin1String("created");
    });
    co_await wrapped(engine, connection, login, steps,
                     [&ops, marker](RemoteRunner& r) { return ops.removeKey(r, marker); });
    co_await wrapped(engine, connection, login, steps, [&ops](RemoteRunner& r) { return ops.removeSudo(r); });
    // Sessions are ended after the key is removed and before a possible deletion, so the user's
    // processes are not left running under an account that is being deleted.
    co_await wrapped(engine, connection, login, steps, [&ops](RemoteRunner& r) { return ops.endSessions(r); });
    if (created)
        co_await wrapped(engine, connection, login, steps, [&ops](RemoteRunner& r) { return ops.deleteUser(r); });
    // What adoption changed goes back; the wrapper and the mark go (for a later account of that name too).
    const bool kept = !created;
    // Stays last because it removes the mark. If an earlier step fails, the mark is still there
    // and a second revoke can pass checkMark and read the origin again.
    co_await wrapped(engine, connection, login, steps,
                     [&ops, kept](RemoteRunner& r) { return ops.restoreAccount(r, kept); });
    co_return lifecycleResult(LifecycleStatus::revoked, steps);
}

} // namespace korvane
