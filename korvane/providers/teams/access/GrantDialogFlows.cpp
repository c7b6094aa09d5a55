/*
 * Runs the two dialog-driven coroutines that give a member access to a host and change an existing
 * grant. Both collect the user's choices first, then do the network and engine work inside one
 * runUserOperation call, whose failure callback shows the error on the page and in the progress
 * dialog. Control returns to the event loop at each co_await, so the code checks again and again
 * whether the flow object is alive and the page is shown. The one-time password moves from a local
 * optional into the engine request, and each holder has to be wiped separately. The draft rules
 * and request builders come from GrantDialogRules.
 */
#include "providers/teams/access/GrantDialogFlows.h"

#include "providers/hosts/HostsNotifier.h"
#include "providers/teams/TeamRecords.h"
#include "providers/teams/access/AccessProgressController.h"
#include "providers/teams/access/GrantCard.h"
#include "providers/teams/access/HostAccessEngine.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/provisioning/RemoteHostUserService.h"

#include <QPointer>

namespace korvane {

namespace {

// Overwrites the text before letting it go, so that no copy of the password outlives its one use.
void dropSecret(QString& secret)
{
    // QString shares its buffer between copies, and fill detaches first when another QString still
    // holds it. That is why wiping the local password leaves request.sudoPassword usable, and why
    // the request needs a wipe of its own. The zeros must be written before clear, which only lets
    // go of the buffer.
    secret.fill(u'\0');
    secret.clear();
}

// The caller's ending carries its own punctuation and says what the password will be used for, so
// it has to start with a full stop to follow the host label.
QString oneTimePasswordMessage(bool windows, const QString& hostLabel, const QString& ending)
{
    return (windows ? QStringLiteral("Enter the Windows administrator password for the selected host account on ")
                    : QStringLiteral("Enter the sudo password for the selected host account on ")) +
        hostLabel + ending;
}

// Without a shown page the text is dropped silently; the calling flow still has to return by
// itself.
void showError(const HostAccessPageLink& page, const QString& text)
{
    if (page.shown())
        page.get()->notify(text);
}

} // namespace

GrantDialogFlows::GrantDialogFlows(Dependencies deps, QObject* parent)
    : QObject(parent)
    , _deps(deps)
{}

QCoro::Task<> GrantDialogFlows::addHostAccess(HostAccessPageLink page, std::shared_ptr<GrantDialogsView> dialogs,
                                              Team team, TeamMember member)
{
    // The QPointer turns null when this object is destroyed while the coroutine is suspended. The
    // services are bound to local references here because those live in the coroutine frame:
    // reading _deps after a suspension would go through a possibly dead this.
    const QPointer<GrantDialogFlows> self(this);
    HostsNotifier& hosts = _deps.hosts;
    ApiService& api = _deps.api;
    HostAccessEngine& engine = _deps.engine;
    HostAccessFlows& holder = _deps.flows;

    // A host list that cannot be refreshed ends the action without a dialog or a message.
    bool refreshed = true;
    try {
        co_await hosts.fetch();
    } catch (...) {
        refreshed = false;
    }
    // All three conditions are tested after the wait because the object or the page may have gone
    // in the meantime.
    if (!self || !refreshed || !page.shown())
        co_return;
    const QList<Host> offered = offeredHosts(hosts.state());
    if (offered.isEmpty())
        co_return;

    // The first offered host is preselected, which relies on the empty list having been turned
    // away above.
    AddDialogInputs inputs;
    inputs.hosts = offered;
    inputs.initial.hostId = offered.first().id;
    inputs.initial.remoteUsername = defaultRemoteUsername(member);
    inputs.memberKeyFingerprint = vaultKeyFingerprint(member.publicKey);
    // Copied out before inputs is moved into the dialog call; the elevated-privilege confirmation
    // shows it again later.
    const std::optional<QString> fingerprint = inputs.memberKeyFingerprint;
    const std::optional<GrantDraft> result = co_await dialogs->askAddHostAccess(std::move(inputs));
    if (!self || !result || !result->hostId || !page.shown())
        co_return;

    // Declared outside the operation so that the failure callback can reach it. It is still null
    // when a step before the progress dialog fails, for example the read of the host record.
    std::shared_ptr<AccessProgressController> progress;
    // The lambda captures locals by reference, which holds because this coroutine awaits the
    // operation and keeps its frame until the operation ends.
    co_await runUserOperation(
        holder.teamOperation(team, QStringLiteral("teams.createHostAccess"), {}, this),
        [&]() -> QCoro::Task<> {
            // Trimmed here for the check and the messages; addProvisionRequest trims the draft's
            // name in the same way, so the name that was checked is the one sent.
            const QString user = result->remoteUsername.trimmed();
            if (const auto why = RemoteHostUserService::validateRemoteUsername(user)) {
                showError(page, *why);
                co_return;
            }
            const Host host = Host::fromJson(co_await fetchHostRecord(api, *result->hostId));
            if (!self)
                co_return;
            // Taken from the fresh record, so the prompts below agree with the system that
            // submitRefusal judges.
            const bool windows = hostIsWindows(host.remoteOs);
            if (!page.shown())
                co_return;
            // The dialog judged the host as the list knew it; the fresh record decides.
            if (const auto why = submitRefusal(*result, host.remoteOs)) {
                showError(page, *why);
                co_return;
            }
            // The member key the managed key will be sealed for: pinned at first sight, a changed one asked about.
            const std::optional<QString> memberKey = co_await holder.acceptMemberKey(page, member);
            if (!self || !memberKey || !page.shown())
                co_return;
            // GrantDraft::choosePrivilege sets this flag for the limited level as well as for full
            // passwordless sudo, so both are confirmed.
            if (result->passwordlessSudo) {
                const bool confirmed = co_await dialogs->confirmElevatedPrivilege(ElevatedConfirmation{
                    .hostLabel = host.label,
                    .remoteUsername = user,
                    .windows = windows,
                    .showMemberKey = true,
                    .memberKeyFingerprint = fingerprint,
                    .warning = windowsAdministratorKeyWarning(*result, windows),
                    .sudo =
                        grantedSudo(result->sudoLevel, result->passwordlessSudo, result->limitedSudoCommands, windows),
                });
                if (!self || !confirmed || !page.shown())
                    co_return;
            }
            std::optional<QString> password = co_await page.get()->askSudoPassword(SudoPasswordAsk{
                .actionLabel = QStringLiteral("Continue Setup"),
                .message = oneTimePasswordMessage(windows, host.label,
                                                  QStringLiteral(". Korvane will use it once to create remote user ") +
                                                      user + QStringLiteral(" and install the managed SSH key.")),
                .hostAddress = hostRecordAddress(host),
                .warning = std::nullopt,
                .memberKeyFingerprint = *memberKey,
            });
            // From here on a password exists in this frame, and each way out that still holds it
            // wipes it first.
            if (!self || !password)
                co_return;
            // The page may have closed while the password was being typed. The progress dialog
            // belongs to the page, so nothing is started on the host.
            if (!page.shown()) {
                dropSecret(*password);
                co_return;
            }
            progress = page.get()->showAccessProgress(QStringLiteral("Set Up Host Access"),
                                                      host.label + QStringLiteral(" · creates ") + user +
                                                          QStringLiteral(" and installs the managed SSH key"));
            // The request below dereferences these three optionals. Throwing instead of returning
            // sends the case to the failure callback, which can show it in the progress dialog
            // that is already open.
            if (!team.id || !member.id || !member.userId) {
                dropSecret(*password);
                throw RemoteHostError(QStringLiteral("The team, the member or the member's account has no usable id."));
            }
            SshLogin login;
            // Caught only to wipe the password; the rethrow leaves the reporting to the operation.
            try {
                login = co_await engine.loginFor(host);
            } catch (...) {
                dropSecret(*password);
                throw;
            }
            // The password is copied into the request, so from here the request is the holder to
            // wipe. It has to survive a first createAccess that finds an existing account, since
            // the second call sends the same request.
            RemoteHostProvisionRequest request = addProvisionRequest(
                RemoteHostProvisionRequest{
                    .teamId = *team.id,
                    .memberId = *member.id,
                    .memberUserId = *member.userId,
                    .memberPublicKey = member.publicKey,
                    .host = host,
                    .login = std::move(login),
                },
                *result, *password);
            dropSecret(*password);
            password.reset();

            // An account someone else made is asked about by name and adopted only when confirmed.
            // The password is wiped however the engine ends.
            Json payload;
            // C++ does not allow co_await inside a catch handler, so the handler only records the
            // case and the confirmation is awaited after the try block.
            bool exists = false;
            try {
                payload = co_await engine.createAccess(request, AccessProgressController::stepCallback(progress));
            } catch (const RemoteAccountExistsError&) {
                exists = true;
            } catch (...) {
                dropSecret(request.sudoPassword);
                throw;
            }
            if (exists) {
                const bool adopt = co_await dialogs->confirmExistingAccount(user, host.label);
                // Declining counts as an ordinary end: the progress dialog is finished here with
                // its own text, and no exception reaches the failure callback.
                if (!adopt || !self) {
                    dropSecret(request.sudoPassword);
                    progress->finish(false,
                                     QStringLiteral("Remote user ") + user +
                                         QStringLiteral(" already exists and was left as it is. Nothing was set up."));
                    co_return;
                }
                // The one field that differs between the two calls; it tells the engine that the
                // owner agreed to adopt the account.
                request.ownerConfirmedExistingAccount = true;
                try {
                    payload = co_await engine.createAccess(request, AccessProgressController::stepCallback(progress));
                } catch (...) {
                    dropSecret(request.sudoPassword);
                    throw;
                }
            }
            dropSecret(request.sudoPassword);
            if (!self)
                co_return;

            // createAccess can return normally and still describe a failed setup, so the payload's
            // status decides. Any word other than the active one is shown as a failure, with the
            // payload's own error text if it has one. The reloads below run in both cases.
            if (jsonText(payload, "status") == provisionStatusName(ProvisionStatus::active))
                progress->finish(true);
            else
                progress->finish(false,
                                 hasValue(payload, "provisioning_error") ? jsonText(payload, "provisioning_error")
                                                                         : QStringLiteral("Setup failed."));
            // The page's reload takes the member's grants and the team's members again; then the host list.
            if (page.get())
                co_await page.get()->reloadMemberHostAccess();
            if (!self)
                co_return;
            co_await hosts.fetch();
        },
        [&](const UserFailure& failed) { showAccessFailure(failed, page, progress.get()); });
}

QCoro::Task<> GrantDialogFlows::editManagedAccess(HostAccessPageLink page, std::shared_ptr<GrantDialogsView> dialogs,
                                                  Team team, TeamMember member, Grant grant)
{
    const QPointer<GrantDialogFlows> self(this);
    HostsNotifier& hosts = _deps.hosts;
    ApiService& api = _deps.api;
    HostAccessEngine& engine = _deps.engine;
    HostAccessFlows& holder = _deps.flows;

    // The grant id addresses the final PUT and the busy mark, the host id the record read; without
    // either there is nothing to edit.
    const std::optional<qint64> id = grant.id;
    const std::optional<qint64> hostId = grant.hostId;
    if (!id || !hostId || !page.shown())
        co_return;
    // The system comes from the grant, unlike in addHostAccess, because the dialog opens before
    // any host record has been read.
    const std::optional<QString> hostOs = grant.remoteOs;
    const bool windows = hostIsWindows(hostOs);
    const std::optional<GrantDraft> result =
        co_await dialogs->askEditHostAccess(EditDialogInputs{grant, editDraftFromGrant(grant), hostOs, windows});
    if (!self || !result || !page.shown())
        co_return;

    // Worked out once and used for the confirmation, the host test, the engine request and the PUT
    // body, so all four speak of the same change.
    const EditChange change = editChange(grant, *result);
    const QString label = grantLabel(grant);
    const QString user = grant.remoteUsername;
    if (change.newPasswordless) {
        // Asked on every save with a passwordless or limited level, also when the level did not change.
        const bool confirmed = co_await dialogs->confirmElevatedPrivilege(ElevatedConfirmation{
            .hostLabel = label,
            .remoteUsername = user,
            .windows = windows,
            .warning = windowsAdministratorKeyWarning(*result, windows),
            .sudo = grantedSudo(change.newLevel, change.newPasswordless, change.commands, windows),
        });
        if (!self || !confirmed || !page.shown())
            co_return;
    }
    // Decides between two routes. Changing only the role, for example, gives false: no password,
    // no engine call and no progress dialog, just the record read and the PUT.
    const bool touches = editTouchesHost(grant, change);
    // The host record is read once, before the one-time password is asked: the dialog names the address the
    // engine connects to.
    std::optional<HostAccessFlows::HostRecord> host;
    if (touches) {
        host = co_await holder.fetchHostRecord(page, team, *hostId, QStringLiteral("teams.saveManagedAccess"),
                                               {{QStringLiteral("access_id"), *id}});
        if (!self || !host || !page.shown())
            co_return;
    }
    std::optional<QString> password;
    if (touches) {
        password = co_await page.get()->askSudoPassword(SudoPasswordAsk{
            .actionLabel = QStringLiteral("Continue Save"),
            .message = oneTimePasswordMessage(
                windows, label,
                QStringLiteral(". Korvane will use it once to update server privileges for remote user ") + user +
                    u'.'),
            .hostAddress = host->address,
            .warning = std::nullopt,
        });
        // A password can have been entered although the page or this object has gone, so it is
        // wiped if present.
        if (!self || !password || !page.shown()) {
            if (password)
                dropSecret(*password);
            co_return;
        }
    }

    // One operation per grant: a grant busy with another one is left alone.
    if (!holder.markBusy(*id, AccessAction::edit)) {
        if (password)
            dropSecret(*password);
        co_return;
    }
    std::shared_ptr<AccessProgressController> progress;
    co_await runUserOperation(
        holder.teamOperation(team, QStringLiteral("teams.saveManagedAccess"), {{QStringLiteral("access_id"), *id}},
                             this),
        [&]() -> QCoro::Task<> {
            // An edit that leaves the host alone reads its record too: a host that went fails the save.
            if (!host)
                co_await fetchHostRecord(api, *hostId);
            if (!self)
                co_return;
            // In this branch host and password are both set: the checks above returned otherwise.
            if (touches) {
                if (HostAccessPage* p = page.get())
                    progress = p->showAccessProgress(QStringLiteral("Update Host Access"),
                                                     label + QStringLiteral(" · updates access policy for ") + user);
                else
                    progress = std::make_shared<AccessProgressController>(); // the page went: nothing shows it
                // The login is awaited while the password is still in the outer optional. If
                // loginFor throws, the wipe below is skipped and the one after the operation does
                // it.
                RemoteHostLifecycleRequest request =
                    editLifecycleRequest(grant, host->host, co_await engine.loginFor(host->host),
                                         managedMarker(team, member, grant), change, *password);
                dropSecret(*password);
                password.reset();
                RemoteHostLifecycleResult applied;
                try {
                    applied = co_await engine.enableAccess(request, AccessProgressController::stepCallback(progress));
                } catch (...) {
                    dropSecret(request.sudoPassword); // wiped however the engine ends
                    throw;
                }
                dropSecret(request.sudoPassword);
                if (!self)
                    co_return;
                // Leaves before the PUT, so the saved grant keeps its old policy when the host did
                // not take the new one.
                if (applied.status != LifecycleStatus::active) {
                    progress->finish(false, applied.error.value_or(QStringLiteral("Update failed.")));
                    holder.clearBusy(*id);
                    co_return;
                }
                progress->finish(true);
            }
            // Sent after the host has accepted the change, or directly when the host is not
            // affected. The draft supplies the role and the command policy, the change supplies
            // the rest.
            co_await api.put(QStringLiteral("/teams/host-access/") + QString::number(*id),
                             editPutBody(*result, change));
            if (!self)
                co_return;
            if (page.get())
                co_await page.get()->reloadMemberHostAccess();
            if (!self)
                co_return;
            co_await hosts.fetch();
        },
        [&](const UserFailure& failed) { showAccessFailure(failed, page, progress.get()); });
    // Still set only if the operation ended before the password was handed to the request;
    // otherwise it was wiped and reset there.
    if (password)
        dropSecret(*password);
    if (!self)
        co_return;
    // Runs after success and after a handled failure alike, since otherwise the grant would keep
    // refusing further operations.
    holder.clearBusy(*id);
}

} // namespace korvane
