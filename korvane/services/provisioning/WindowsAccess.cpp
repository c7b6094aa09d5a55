/*
 * Sets up, checks, switches on and off, re-keys and takes away a managed account on a Windows
 * host. Each operation builds one WindowsSteps, whose methods turn PowerShell scripts into
 * recorded steps, and most run them through wrapped, which hands the step the connection's current
 * runner. Provision keeps its progress in `existed`, `userReady` and `adoptedNow`, which decide
 * how far the rollback goes. A mark kept for the account on the host ties the later operations
 * together: enable, disable and revoke check it before they change anything, and revoke reads from
 * it whether to delete the account.
 */
#include "services/provisioning/WindowsAccess.h"

#include "services/provisioning/OsVariantSupport.h"
#include "services/provisioning/PowerShell.h"
#include "services/provisioning/WindowsPolicy.h"

namespace korvane {

namespace {

using namespace windowspolicy;

const QString kWindows = QStringLiteral("windows");

// The labelled steps of one operation on one account.
class WindowsSteps {
public:
    WindowsSteps(SentryReporter& reporter, ProvisionSteps& steps, QString user, QString marker)
        : _reporter(reporter)
        , _steps(steps)
        , _user(std::move(user))
        , _marker(std::move(marker))
    {}

    const QString& user() const { return _user; }

    // The other methods send their scripts through here. powershellCommand makes the command line,
    // and runRequiredWindows runs it with the label and the step list. Failures arrive as
    // exceptions, so callers need no check of their own and stop at the first step that fails.
    QCoro::Task<RemoteCommandResult> step(RemoteRunner& runner, QString label, QString script)
    {
        QString commandLine;
        try {
            commandLine = powershellCommand(script);
        } catch (const WindowsCommandTooLong& e) {
            // Never sent: cmd.exe would cut it. Recorded like a step that could not run.
            const RemoteHostError error(label + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
            _steps.record(RemoteProvisionStep::failed(label, errorDisplayText(error)));
            throw error;
        }
        co_return co_await runRequiredWindows(runner, _reporter, std::move(label), std::move(commandLine), _steps);
    }

    QCoro::Task<> ensureServer(RemoteRunner& runner)
    {
        co_await step(runner, QStringLiteral("verify Windows OpenSSH Server"), ensureOpenSshServerScript());
    }

    // Sets adoptedNow when the account was adopted by this run.
    QCoro::Task<> ensureUser(RemoteRunner& runner, QString adminLogin, bool ownerConfirmed)
    {
        const RemoteCommandResult r = co_await step(runner, QStringLiteral("create Windows user"),
                                                    createUserScript(_user, adminLogin, ownerConfirmed, _marker));
        // The script tells its outcome by phrases in its output. An account that already carries
        // the mark needs nothing more, so a repeat after a lost connection can end here.
        if (r.stdoutText.contains(QLatin1String("grant mark present")))
            co_return;
        // With neither phrase in the output the account counts as newly created.
        const bool adopted = r.stdoutText.contains(QLatin1String("adopted existing local account"));
        // The earlier value is kept: a repeat that no longer reports the adoption must not make
        // the rollback forget it.
        adoptedNow = adoptedNow || adopted;
        co_await step(runner, QStringLiteral("record grant mark"), markAccountScript(_user, _marker, !adopted));
    }

    // Returns no answer: callers rely on the exception of a failed step to keep them from their
    // later steps when the mark is not this grant's.
    QCoro::Task<> checkMark(RemoteRunner& runner)
    {
        co_await step(runner, QStringLiteral("check grant mark"), checkGrantMarkScript(_user, _marker));
    }

    // Puts the key's fingerprint into the mark, where enable later compares it with the key it is
    // asked to install.
    QCoro::Task<> recordKey(RemoteRunner& runner, QString publicKey)
    {
        co_await step(runner, QStringLiteral("record managed key"),
                      recordManagedKeyScript(_user, _marker, managedKeyFingerprint(publicKey)));
    }

    // The mark's fields are read by the parser of the Linux policy, so both systems depend on one
    // format. The callers here use `key` and `origin`.
    QCoro::Task<linuxpolicy::GrantMarkFields> readMark(RemoteRunner& runner)
    {
        const RemoteCommandResult r =
            co_await step(runner, QStringLiteral("read grant mark"), readGrantMarkScript(_user));
        co_return linuxpolicy::parseGrantMarkFields(r.stdoutText);
    }

    // `accountKept` is true for an adopted account, which stays on the host and gets its earlier
    // settings back. It is false for a created one: rollback and revoke call deleteUser first, and
    // then just the mark is left to remove.
    QCoro::Task<> restoreAccount(RemoteRunner& runner, bool accountKept)
    {
        co_await step(runner,
                      accountKept ? QStringLiteral("restore Windows account")
                                  : QStringLiteral("remove Windows account mark"),
                      restoreAccountScript(_user, accountKept));
    }

    // Stays false for an account that was created or already carried the mark. rollbackWindows
    // reads it to decide whether an adoption has to be undone, so one object must serve the whole
    // operation.
    bool adoptedNow = false;

    // `adminKeys` comes from shouldUseAdminAuthorizedKeys and must be the same for installing and
    // verifying: Windows OpenSSH by default reads the keys of administrators from one shared file
    // and not from the account's own folder.
    QCoro::Task<> installKey(RemoteRunner& runner, QString publicKey, QString marker, RemoteHostAccessCapabilities caps,
                             QStringList allowedIps, bool adminKeys)
    {
        co_await step(
            runner, QStringLiteral("install Windows authorized key"),
            installAuthorizedKeyScript(_user, authorizedKeyLine(publicKey, caps, allowedIps), marker, adminKeys));
    }

    QCoro::Task<> accountPolicy(RemoteRunner& runner, RemoteHostAccessCapabilities caps)
    {
        co_await step(runner, QStringLiteral("apply Windows account policy"),
                      accountPolicyScript(_user, caps.allowPasswordChange));
    }

    // Makes the administrator rights match the level, so it takes them away as well as giving
    // them. Callers that want them gone pass SudoLevel::none and false. `bestEffort` reaches only
    // the removal script: rollback and revoke set it, while provision, enable and disable do not.
    QCoro::Task<> adminPolicy(RemoteRunner& runner, SudoLevel level, bool passwordless, bool bestEffort)
    {
        if (shouldUseAdminAuthorizedKeys(level, passwordless))
            co_await step(runner, QStringLiteral("apply Windows administrator policy"), applyAdminPolicyScript(_user));
        else
            co_await step(runner, QStringLiteral("remove Windows administrator policy"),
                          removeAdminPolicyScript(_user, bestEffort));
    }

    QCoro::Task<> verifyFiles(RemoteRunner& runner, QString marker, bool adminKeys)
    {
        co_await step(runner, QStringLiteral("verify Windows remote policy"),
                      verifyRemoteAccessScript(_user, marker, adminKeys));
    }

    // An account without administrator rights has nothing to verify here, and no step is recorded
    // for it.
    QCoro::Task<> verifyAdmin(RemoteRunner& runner, SudoLevel level, bool passwordless)
    {
        if (!shouldUseAdminAuthorizedKeys(level, passwordless))
            co_return;
        co_await step(runner, QStringLiteral("verify Windows administrator policy"), verifyAdminPolicyScript(_user));
    }

    QCoro::Task<> removeKey(RemoteRunner& runner, QString marker)
    {
        co_await step(runner, QStringLiteral("remove Windows authorized key"),
                      removeAuthorizedKeyScript(_user, marker));
    }

    // The rotation's next key (the grant's own options) or the temporary login-check block.
    QCoro::Task<> addExtraBlock(RemoteRunner& runner, linuxpolicy::ExtraBlock kind, QString publicKey, QString marker,
                                RemoteHostAccessCapabilities caps, QStringList allowedIps, bool adminKeys)
    {
        // The login check line is built from the key alone, so the grant's address limits cannot
        // shut the check out. The rotated key gets the full options, because the checks have to
        // see it as it will be used later.
        const bool check = kind == linuxpolicy::ExtraBlock::loginCheck;
        const QString line =
            check ? linuxpolicy::loginCheckKeyLine(publicKey) : authorizedKeyLine(publicKey, caps, allowedIps);
        co_await step(runner, check ? QStringLiteral("add login check key") : QStringLiteral("install rotated key"),
                      windowspolicy::addExtraBlockScript(_user, kind, line, marker, adminKeys));
    }

    QCoro::Task<> removeExtraBlock(RemoteRunner& runner, linuxpolicy::ExtraBlock kind, QString marker)
    {
        co_await step(runner,
                      kind == linuxpolicy::ExtraBlock::loginCheck ? QStringLiteral("remove login check key")
                                                                  : QStringLiteral("remove rotated key"),
                      windowspolicy::removeExtraBlockScript(_user, kind, marker));
    }

    QCoro::Task<> deleteUser(RemoteRunner& runner)
    {
        co_await step(runner, QStringLiteral("delete Windows user"), deleteUserScript(_user));
    }

    QCoro::Task<> endSessions(RemoteRunner& runner)
    {
        co_await step(runner, QStringLiteral("end Windows user sessions"), endSessionsScript(_user));
    }

private:
    SentryReporter& _reporter;
    ProvisionSteps& _steps;
    QString _user;
    QString _marker;
};

// Answers true, false or unknown. It goes to runRaw directly, so neither the probe nor its failure
// becomes a recorded step.
QCoro::Task<std::optional<bool>> probeUser(RemoteRunner& runner, QString user)
{
    try {
        co_return existenceAnswer(
            normalizeWindowsCommandResult(co_await runner.runRaw(powershellCommand(userProbeScript(user)))));
    } catch (const std::exception&) {}
    // A failed probe is not taken as "no such user": the rollback deletes an account only after a
    // clear false.
    co_return std::nullopt;
}

// A fresh login as the managed account with the new private key only; the session must name that account.
// Windows tools print the machine's name before the account's and the default shell may be cmd, so the check
// asks PowerShell for the session's own user name.
QCoro::Task<> verifyManagedKeyLoginWindows(RemoteHostUserService& engine, const SshLogin& login, QString user,
                                           QString privateKey, ProvisionSteps& steps)
{
    const QString label = QStringLiteral("verify managed SSH login");
    // The runner keeps a reference to this connection, so the connection is declared first and
    // destroyed last. A failure to connect passes on from here, before this method records its
    // step.
    auto connection = co_await engine.connectWith(loginBeside(login, user, std::nullopt, privateKey, std::nullopt));
    RemoteRunner runner(*connection, engine.reporter(), engine.limits());
    const QString command = powershellCommand(whoamiScript());
    const RemoteCommandResult result = normalizeWindowsCommandResult(co_await runner.runRaw(command));
    // Windows account names ignore case and the output ends in a line break, so both sides are
    // trimmed and lower-cased: "Svc_App" with a line break matches "svc_app".
    const bool ok = result.exitCode == 0 && result.stdoutText.trimmed().toLower() == user.trimmed().toLower();
    steps.record({label, command, result.exitCode, result.stdoutText, result.stderrText, ok});
    if (ok)
        co_return;
    // Prefers stderr, then stdout, then a fixed text. A session that belongs to another account
    // prints that name with exit code 0, so the error then ends in "failed: otheruser".
    QString detail = result.stderrText;
    if (detail.isEmpty())
        detail = result.stdoutText;
    if (detail.isEmpty())
        detail = QStringLiteral("managed SSH login did not return the expected username");
    throw RemoteHostError(label + QStringLiteral(" failed: ") + detail);
}

// The action is given the runner to use, since a reconnect replaces the connection; it should use
// that argument and not a runner captured earlier. It may run more than once, so its steps have to
// bear repetition.
QCoro::Task<> wrapped(RemoteHostUserService& engine, VariantConnection& connection, const SshLogin& login,
                      ProvisionSteps& steps, VariantAction action)
{
    co_await runWithReconnect(engine, connection, login, steps,
                              QStringLiteral("remoteHostUser.windowsLifecycleReconnect"), std::move(action));
}

// The managed key's login. from= may exclude this computer: the check then logs in through a temporary block of
// its own, removed at once. (Windows keys carry no forced command.)
QCoro::Task<> verifyLogin(RemoteHostUserService& engine, RemoteRunner& runner, WindowsSteps& ops,
                          const RemoteHostProvisionRequest& request, const GeneratedSshKeyPair& pair,
                          ProvisionSteps& steps)
{
    using linuxpolicy::ExtraBlock;
    if (!linuxpolicy::authorizedKeyFromOption(request.allowedIps)) {
        co_await verifyManagedKeyLoginWindows(engine, request.login, request.remoteUsername, pair.privateKey, steps);
        co_return;
    }
    const QString marker = request.marker();
    // The block is added and removed over the administrator's connection, while the check between
    // them opens a connection of its own.
    co_await withTemporaryBlock(
        [&]() {
            return ops.addExtraBlock(
                runner, ExtraBlock::loginCheck, pair.publicKey, marker, request.capabilities, request.allowedIps,
                shouldUseAdminAuthorizedKeys(knownSudoLevel(request.sudoLevel), request.passwordlessSudo));
        },
        [&]() {
            return verifyManagedKeyLoginWindows(engine, request.login, request.remoteUsername, pair.privateKey, steps);
        },
        [&]() { return ops.removeExtraBlock(runner, ExtraBlock::loginCheck, marker); });
}

// Which parts run depends on how far setUp came. If a new account was created and its key step
// failed, `existed` is false, `userReady` true and `adoptedNow` false: the key, the administrator
// rights, the user and the mark go. For an account adopted in this run, `existed` is true and
// `adoptedNow` true: the key and the rights go, its recorded settings return, and it is not
// deleted.
QCoro::Task<> rollbackWindows(RemoteHostUserService& engine, RemoteRunner& runner, WindowsSteps& ops,
                              ProvisionSteps& steps, QString marker, std::optional<bool> existed, bool userReady)
{
    co_await engine.rollbackStep(QStringLiteral("rollback Windows managed SSH key"), steps,
                                 [&ops, marker, &runner]() { return ops.removeKey(runner, marker); });
    // An account the creation refused (someone else's) keeps its Administrators membership.
    if (userReady)
        co_await engine.rollbackStep(QStringLiteral("rollback Windows administrator policy"), steps, [&ops, &runner]() {
            return ops.adminPolicy(runner, SudoLevel::none, false, true);
        });
    // An account this run adopted gets back what adoption recorded, and loses the mark again.
    if (ops.adoptedNow)
        co_await engine.rollbackStep(QStringLiteral("rollback adoption"), steps,
                                     [&ops, &runner]() { return ops.restoreAccount(runner, true); });
    // An empty optional does not compare equal to false, so an unanswered probe does not lead to a
    // deletion.
    if (existed == false)
        co_await engine.rollbackStep(QStringLiteral("rollback Windows user"), steps,
                                     [&ops, &runner]() -> QCoro::Task<> {
                                         // If the deletion throws, the next line is not reached
                                         // and the mark stays with the account that is still
                                         // there.
                                         co_await ops.deleteUser(runner);
                                         co_await ops.restoreAccount(runner, false);
                                     });
}

// Checks the files and the administrator rights over the administrator's connection; unlike
// provision and rotate, it does not log in as the managed account.
QCoro::Task<> verifySequence(RemoteHostUserService& engine, VariantConnection& connection, const SshLogin& login,
                             ProvisionSteps& steps, WindowsSteps& ops, QString marker, SudoLevel level,
                             bool passwordless)
{
    const bool adminKeys = shouldUseAdminAuthorizedKeys(level, passwordless);
    co_await wrapped(engine, connection, login, steps,
                     [&ops, marker, adminKeys](RemoteRunner& r) { return ops.verifyFiles(r, marker, adminKeys); });
    co_await wrapped(engine, connection, login, steps,
                     [&ops, level, passwordless](RemoteRunner& r) { return ops.verifyAdmin(r, level, passwordless); });
}

} // namespace

namespace {

// See kLimitedSudoOnWindows: before any command of the operation.
void refuseLimitedSudo(const StoredSudoLevel& level)
{
    // provision, enable and rotate call this; verify, disable and revoke do not, so a grant stored
    // with that level can still be checked and taken away.
    if (level.is(SudoLevel::limitedPasswordless))
        throw RemoteHostError(QString::fromLatin1(kLimitedSudoOnWindows));
}

} // namespace

// The steps run inside setUp, and settle turns an exception into a value, because C++ allows no
// co_await in a catch handler and the rollback needs one. On failure, failedProvision gets the
// rollback as a callback, which reads `existed` and `userReady` as setUp left them.
QCoro::Task<RemoteHostProvisionResult> WindowsAccess::provision(RemoteHostUserService& engine, RemoteRunner& runner,
                                                                const RemoteHostProvisionRequest& request,
                                                                const GeneratedSshKeyPair& pair,
                                                                const SealedItem& sealed, ProvisionSteps& steps,
                                                                std::optional<SshLogin> passwordLogin)
{
    refuseLimitedSudo(request.sudoLevel);
    WindowsSteps ops(engine.reporter(), steps, request.remoteUsername, request.marker());
    VariantConnection connection(runner);
    if (passwordLogin) {
        // A failure here passes on at once: nothing was recorded and nothing needs rolling back.
        auto dedicated = co_await engine.connectWith(std::move(*passwordLogin));
        // The steps below take their runner from `connection`, so from here they use the dedicated
        // login and not the runner that was passed in.
        connection.replace(std::move(dedicated), engine.reporter(), engine.limits());
    }
    const SshLogin& login = request.login;
    const QString marker = request.marker();
    const bool adminKeys = shouldUseAdminAuthorizedKeys(knownSudoLevel(request.sudoLevel), request.passwordlessSudo);
    std::optional<bool> existed; // unknown until the probe answers: never deleted
    bool userReady = false;
    const auto setUp = [&]() -> QCoro::Task<> {
        co_await wrapped(engine, connection, login, steps, [&ops](RemoteRunner& r) { return ops.ensureServer(r); });
        // Must come before ensureUser, after which the account exists in either case. The runner
        // is asked for anew, because the wrapped step above may have replaced the connection.
        existed = co_await probeUser(connection.runner(), request.remoteUsername);
        const QString adminLogin = login.options.username;
        const bool confirmed = request.ownerConfirmedExistingAccount;
        co_await wrapped(engine, connection, login, steps, [&ops, adminLogin, confirmed](RemoteRunner& r) {
            return ops.ensureUser(r, adminLogin, confirmed);
        });
        // A creation that was refused throws above and leaves this false, so the rollback does not
        // touch the administrator rights of an account that belongs to someone else.
        userReady = true;
        co_await wrapped(engine, connection, login, steps, [&ops, &request, &pair, marker, adminKeys](RemoteRunner& r) {
            return ops.installKey(r, pair.publicKey, marker, request.capabilities, request.allowedIps, adminKeys);
        });
        co_await wrapped(engine, connection, login, steps,
                         [&ops, &pair](RemoteRunner& r) { return ops.recordKey(r, pair.publicKey); });
        co_await wrapped(engine, connection, login, steps,
                         [&ops, &request](RemoteRunner& r) { return ops.accountPolicy(r, request.capabilities); });
        co_await wrapped(engine, connection, login, steps, [&ops, &request](RemoteRunner& r) {
            return ops.adminPolicy(r, knownSudoLevel(request.sudoLevel), request.passwordlessSudo, false);
        });
        co_await wrapped(engine, connection, login, steps,
                         [&ops, marker, adminKeys](RemoteRunner& r) { return ops.verifyFiles(r, marker, adminKeys); });
        // Runs without wrapped: the login under test has its own connection, and losing that one
        // says nothing about the administrator's connection.
        co_await verifyLogin(engine, connection.runner(), ops, request, pair, steps);
        co_await wrapped(engine, connection, login, steps, [&ops, &request](RemoteRunner& r) {
            return ops.verifyAdmin(r, knownSudoLevel(request.sudoLevel), request.passwordlessSudo);
        });
    };
    const Caught failure = co_await settle(setUp());
    // `existed == false` holds only after a clear answer of the probe, so an account of unknown
    // origin is not passed on as newly made.
    if (!failure)
        co_return provisionResult(ProvisionStatus::active, existed == false, pair, sealed, steps);

    co_return co_await failedProvision(
        engine, connection, request, failure, QStringLiteral("remoteHostUser.provisionWindowsAccess"), kWindows, steps,
        pair, sealed,
        [&](RemoteRunner& r) { return rollbackWindows(engine, r, ops, steps, marker, existed, userReady); });
}

QCoro::Task<RemoteHostLifecycleResult> WindowsAccess::verify(RemoteHostUserService& engine, RemoteRunner& runner,
                                                             const RemoteHostLifecycleRequest& request,
                                                             ProvisionSteps& steps)
{
    WindowsSteps ops(engine.reporter(), steps, request.remoteUsername, request.marker);
    VariantConnection connection(runner);
    co_await verifySequence(engine, connection, request.login, steps, ops, request.marker,
                            knownSudoLevel(request.sudoLevel), request.passwordlessSudo);
    co_return lifecycleResult(LifecycleStatus::active, steps);
}

QCoro::Task<RemoteHostLifecycleResult> WindowsAccess::enable(RemoteHostUserService& engine, RemoteRunner& runner,
                                                             const RemoteHostLifecycleRequest& request,
                                                             ProvisionSteps& steps)
{
    refuseLimitedSudo(request.sudoLevel);
    WindowsSteps ops(engine.reporter(), steps, request.remoteUsername, request.marker);
    VariantConnection connection(runner);
    const SshLogin& login = request.login;
    const bool adminKeys = shouldUseAdminAuthorizedKeys(knownSudoLevel(request.sudoLevel), request.passwordlessSudo);
    // Only the grant's own account, and only with the managed key its mark records: the administrators' key file
    // opens every administrator account.
    co_await wrapped(engine, connection, login, steps, [&ops, &request](RemoteRunner& r) -> QCoro::Task<> {
        // Both tests come before the account is enabled or a key is written, so a foreign account
        // or a key other than the recorded one stops the operation before any change.
        co_await ops.checkMark(r);
        requireMarkedKey(ops.user(), (co_await ops.readMark(r)).key, request.publicKey);
    });
    co_await wrapped(engine, connection, login, steps, [&ops](RemoteRunner& r) -> QCoro::Task<> {
        co_await ops.step(r, QStringLiteral("enable Windows user"), enableUserScript(ops.user()));
    });
    // disable takes away the key and the administrator rights along with switching off the
    // account, so enabling has to put them back as well.
    co_await wrapped(engine, connection, login, steps, [&ops, &request, adminKeys](RemoteRunner& r) {
        return ops.installKey(r, request.publicKey, request.marker, request.capabilities, request.allowedIps,
                              adminKeys);
    });
    co_await wrapped(engine, connection, login, steps,
                     [&ops, &request](RemoteRunner& r) { return ops.accountPolicy(r, request.capabilities); });
    co_await wrapped(engine, connection, login, steps, [&ops, &request](RemoteRunner& r) {
        return ops.adminPolicy(r, knownSudoLevel(request.sudoLevel), request.passwordlessSudo, false);
    });
    co_await ops.verifyFiles(connection.runner(), request.marker, adminKeys);
    co_await ops.verifyAdmin(connection.runner(), knownSudoLevel(request.sudoLevel), request.passwordlessSudo);
    co_return lifecycleResult(LifecycleStatus::active, steps);
}

QCoro::Task<RemoteHostLifecycleResult> WindowsAccess::disable(RemoteHostUserService& engine, RemoteRunner& runner,
                                                              const RemoteHostLifecycleRequest& request,
                                                              ProvisionSteps& steps)
{
    WindowsSteps ops(engine.reporter(), steps, request.remoteUsername, request.marker);
    // Only an account that this grant created or adopted is shut out.
    co_await ops.checkMark(runner);
    co_await ops.removeKey(runner, request.marker);
    co_await ops.adminPolicy(runner, SudoLevel::none, false, false);
    co_await ops.step(runner, QStringLiteral("disable Windows user"), disableUserScript(ops.user()));
    // Comes last: with the key gone and the account disabled, a session that is ended here cannot
    // be followed by a new login.
    co_await ops.endSessions(runner);
    co_return lifecycleResult(LifecycleStatus::disabled, steps);
}

// rotateBesideOldKey gets four actions: put in the new key, check it, swap, and take the extra
// block out again. `swapStarted` is a reference and not part of the result, because a rotation
// that throws returns no result, and the caller must still learn whether the swap began.
QCoro::Task<RemoteHostLifecycleResult> WindowsAccess::rotate(RemoteHostUserService& engine, RemoteRunner& runner,
                                                             const RemoteHostProvisionRequest& request,
                                                             const GeneratedSshKeyPair& pair, const SealedItem& sealed,
                                                             ProvisionSteps& steps, bool& swapStarted)
{
    using linuxpolicy::ExtraBlock;
    refuseLimitedSudo(request.sudoLevel);
    WindowsSteps ops(engine.reporter(), steps, request.remoteUsername, request.marker());
    VariantConnection connection(runner);
    const SshLogin& login = request.login;
    const QString marker = request.marker();
    const bool adminKeys = shouldUseAdminAuthorizedKeys(knownSudoLevel(request.sudoLevel), request.passwordlessSudo);
    // A key goes only into the grant's own account; another existing one is adopted first, when the
    // administrator said so.
    co_await adoptUnlessMarked(
        request, [&]() { return ops.checkMark(connection.runner()); },
        [&]() { return ops.ensureUser(connection.runner(), login.options.username, true); });
    // The new key goes in beside the old one, and every check runs while both are there: the old key keeps
    // working until the new one has passed them all. Once the swap began the engine returns the new key.
    co_await rotateBesideOldKey(
        [&]() {
            return wrapped(engine, connection, login, steps,
                           [&ops, &request, &pair, marker, adminKeys](RemoteRunner& r) {
                               // The new key gets a block of its own kind, since the grant's main
                               // block still holds the old key.
                               return ops.addExtraBlock(r, ExtraBlock::rotationNext, pair.publicKey, marker,
                                                        request.capabilities, request.allowedIps, adminKeys);
                           });
        },
        [&]() -> QCoro::Task<> {
            co_await wrapped(engine, connection, login, steps,
                             [&ops, &request](RemoteRunner& r) { return ops.accountPolicy(r, request.capabilities); });
            co_await wrapped(engine, connection, login, steps, [&ops, marker, adminKeys](RemoteRunner& r) {
                return ops.verifyFiles(r, marker, adminKeys);
            });
            // Without a from= limit this login uses the block that was just added; with one,
            // verifyLogin adds a further temporary block for the check.
            co_await verifyLogin(engine, connection.runner(), ops, request, pair, steps);
            co_await wrapped(engine, connection, login, steps, [&ops, &request](RemoteRunner& r) {
                return ops.verifyAdmin(r, knownSudoLevel(request.sudoLevel), request.passwordlessSudo);
            });
        },
        [&]() -> QCoro::Task<> {
            // The swap writes the mark first, then the main block, and then removes the extra one.
            // The new key stays in the extra block until the main one holds it; removing that
            // block earlier would leave a moment without the new key.
            co_await wrapped(engine, connection, login, steps,
                             [&ops, &pair](RemoteRunner& r) { return ops.recordKey(r, pair.publicKey); });
            co_await wrapped(engine, connection, login, steps,
                             [&ops, &request, &pair, marker, adminKeys](RemoteRunner& r) {
                                 return ops.installKey(r, pair.publicKey, marker, request.capabilities,
                                                       request.allowedIps, adminKeys);
                             });
            co_await wrapped(engine, connection, login, steps, [&ops, marker](RemoteRunner& r) {
                return ops.removeExtraBlock(r, ExtraBlock::rotationNext, marker);
            });
        },
        [&]() { return ops.removeExtraBlock(connection.runner(), ExtraBlock::rotationNext, marker); }, swapStarted);
    co_return lifecycleResult(LifecycleStatus::active, steps, managedKeyPayload(pair, sealed));
}

QCoro::Task<RemoteHostLifecycleResult> WindowsAccess::revoke(RemoteHostUserService& engine, RemoteRunner& runner,
                                                             const RemoteHostLifecycleRequest& request,
                                                             ProvisionSteps& steps)
{
    WindowsSteps ops(engine.reporter(), steps, request.remoteUsername, request.marker);
    VariantConnection connection(runner);
    const SshLogin& login = request.login;
    const QString marker = request.marker;
    // Only an account that this grant created or adopted is touched, and only the mark says which it was.
    bool created = false;
    co_await wrapped(engine, connection, login, steps, [&ops, &created](RemoteRunner& r) -> QCoro::Task<> {
        co_await ops.checkMark(r);
        // Another origin, also an empty one, counts as adopted, so a doubtful mark keeps the
        // account.
        created = (co_await ops.readMark(r)).origin == QLatin1String("created");
    });
    // The key goes before the sessions end, and the sessions end before the account is deleted:
    // nobody can log in again with the managed key in between, and the account is no longer in use
    // when it goes.
    co_await wrapped(engine, connection, login, steps,
                     [&ops, marker](RemoteRunner& r) { return ops.removeKey(r, marker); });
    co_await wrapped(engine, connection, login, steps,
                     [&ops](RemoteRunner& r) { return ops.adminPolicy(r, SudoLevel::none, false, true); });
    co_await wrapped(engine, connection, login, steps, [&ops](RemoteRunner& r) { return ops.endSessions(r); });
    if (created)
        co_await wrapped(engine, connection, login, steps, [&ops](RemoteRunner& r) { return ops.deleteUser(r); });
    // What adoption changed goes back (UserMayChangePassword, the enabled state); the mark goes.
    const bool kept = !created;
    // For a created account `kept` is false, and the step just removes the mark. It comes last
    // because the checks at the start depend on the mark: a revoke that failed at the key or at
    // the sessions can be run again.
    co_await wrapped(engine, connection, login, steps,
                     [&ops, kept](RemoteRunner& r) { return ops.restoreAccount(r, kept); });
    co_return lifecycleResult(LifecycleStatus::revoked, steps);
}

} // namespace korvane
