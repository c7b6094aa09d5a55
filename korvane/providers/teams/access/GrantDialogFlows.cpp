#include "providers/teams/access/GrantDialogFlows.h"

#include "providers/hosts/HostsNotifier.h"
#include "providers/teams/TeamRecords.h"
#include "providers/teams/access/GrantReadings.h"
#include "services/ApiService.h"
#include "services/provisioning/RemoteHostUserService.h"

#include <QPointer>

namespace korvane {

namespace {

OnStep stepsTo(const std::shared_ptr<GrantProgress>& progress)
{
    return [progress](const RemoteProvisionStep& step) { progress->addStep(step); };
}

// Overwrites the text before letting it go, so that no copy of the password outlives its one use.
void dropSecret(QString& secret)
{
    secret.fill(u'\0');
    secret.clear();
}

QString oneTimePasswordMessage(bool windows, const QString& hostLabel, const QString& ending)
{
    return (windows ? QStringLiteral("Enter the Windows administrator password for the selected host account on ")
                    : QStringLiteral("Enter the sudo password for the selected host account on ")) +
        hostLabel + ending;
}

} // namespace

GrantDialogFlows::GrantDialogFlows(Parts parts, QObject* parent)
    : QObject(parent)
    , _parts(parts)
{}

QCoro::Task<> GrantDialogFlows::addHostAccess(Json member)
{
    const QPointer<GrantDialogFlows> self(this);
    GrantDialogsPage& page = _parts.page;
    GrantDialogsView& view = _parts.view;
    HostsNotifier& hosts = _parts.hosts;
    ApiService& api = _parts.api;
    GrantEngine& engine = _parts.engine;

    // A host list that cannot be refreshed ends the action without a dialog or a message.
    bool refreshed = true;
    try {
        co_await hosts.fetch();
    } catch (...) {
        refreshed = false;
    }
    if (!self || !refreshed || !page.isShown())
        co_return;
    const QList<Host> offered = offeredHosts(hosts.state());
    if (offered.isEmpty())
        co_return;

    AddDialogInputs inputs;
    inputs.member = member;
    inputs.hosts = offered;
    inputs.initial.hostId = offered.first().id;
    inputs.initial.remoteUsername = defaultRemoteUsername(member);
    inputs.memberKeyFingerprint = vaultKeyFingerprint(jsonText(member, "user_public_key"));
    const std::optional<QString> fingerprint = inputs.memberKeyFingerprint;
    const std::optional<GrantDraft> result = co_await view.askAddHostAccess(std::move(inputs));
    if (!self || !result || !result->hostId || !page.isShown())
        co_return;

    std::shared_ptr<GrantProgress> progress;
    std::exception_ptr failure;
    try {
        const QString user = result->remoteUsername.trimmed();
        if (const auto why = RemoteHostUserService::validateRemoteUsername(user)) {
            page.showTeamError(*why);
            co_return;
        }
        const Json hostJson = co_await api.get(QStringLiteral("/hosts/") + QString::number(*result->hostId));
        if (!self)
            co_return;
        const Host host = Host::fromJson(hostJson);
        const bool windows = hostIsWindows(host.remoteOs);
        if (!page.isShown())
            co_return;
        // The dialog refused limited sudo for the host as the list knew it; the fresh record decides.
        if (const auto why = submitRefusal(*result, host.remoteOs)) {
            page.showTeamError(*why);
            co_return;
        }
        if (result->passwordlessSudo) {
            const bool confirmed = co_await view.confirmElevatedPrivilege(ElevatedConfirmation{
                .hostLabel = host.label,
                .remoteUsername = user,
                .windows = windows,
                .showMemberKey = true,
                .memberKeyFingerprint = fingerprint,
                .warning = windowsAdministratorKeyWarning(*result, windows),
            });
            if (!self || !confirmed || !page.isShown())
                co_return;
        }
        std::optional<QString> password = co_await view.askOneTimePassword(OneTimePasswordAsk{
            .actionLabel = QStringLiteral("Continue Setup"),
            .message = oneTimePasswordMessage(windows, host.label,
                                              QStringLiteral(". Korvane will use it once to create remote user ") +
                                                  user + QStringLiteral(" and install the managed SSH key.")),
            .hostAddress = host.hostname + u':' + QString::number(host.port),
            .warning = std::nullopt,
        });
        if (!self || !password)
            co_return;
        progress = view.openProgress(QStringLiteral("Set Up Host Access"),
                                     host.label + QStringLiteral(" · creates ") + user +
                                         QStringLiteral(" and installs the managed SSH key"));
        const Json team = page.selectedTeam();
        const auto teamId = intValue(team, "id");
        const auto memberId = intValue(member, "id");
        const auto memberUserId = intValue(member, "user_id");
        if (!teamId || !memberId || !memberUserId) {
            dropSecret(*password);
            throw RemoteHostError(QStringLiteral("The team, the member or the member's account has no usable id."));
        }
        RemoteHostProvisionRequest request = addProvisionRequest(
            AddRequestInputs{
                .teamId = *teamId,
                .memberId = *memberId,
                .memberUserId = *memberUserId,
                .memberPublicKey = jsonText(member, "user_public_key"),
                .hostId = *result->hostId,
                .hostJson = hostJson,
            },
            *result, *password);
        dropSecret(*password);
        password.reset();

        // An account someone else made is asked about, named, and adopted only when confirmed.
        Json payload;
        std::exception_ptr engineFailure;
        bool exists = false;
        try {
            payload = co_await engine.createAccess(request, stepsTo(progress));
        } catch (const RemoteAccountExistsError&) {
            exists = true;
        } catch (...) {
            engineFailure = std::current_exception();
        }
        if (exists) {
            const bool adopt = co_await view.confirmExistingAccount(user, host.label);
            if (!adopt) {
                dropSecret(request.sudoPassword);
                progress->finish(false, QStringLiteral("Remote user ") + user +
                                            QStringLiteral(" already exists and was left as it is. Nothing was set up."));
                co_return;
            }
            request.ownerConfirmedExistingAccount = true;
            try {
                payload = co_await engine.createAccess(request, stepsTo(progress));
            } catch (...) {
                engineFailure = std::current_exception();
            }
        }
        dropSecret(request.sudoPassword);
        if (engineFailure)
            std::rethrow_exception(engineFailure);

        if (jsonText(payload, "status") == QLatin1String("active"))
            progress->finish(true, std::nullopt);
        else
            progress->finish(false, hasValue(payload, "provisioning_error") ? jsonText(payload, "provisioning_error")
                                                                            : QStringLiteral("Setup failed."));
        co_await page.reloadMemberHostAccess();
        if (!self)
            co_return;
        co_await hosts.fetch();
        if (!self)
            co_return;
        co_await page.refreshSelectedTeamDetail();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    page.captureTeamError(failure, QStringLiteral("teams.createHostAccess"), {});
    const QString text = failureText(failure);
    if (progress)
        progress->finish(false, text);
    page.showTeamError(text);
}

QCoro::Task<> GrantDialogFlows::editManagedAccess(Json member, Json grant)
{
    const QPointer<GrantDialogFlows> self(this);
    GrantDialogsPage& page = _parts.page;
    GrantDialogsView& view = _parts.view;
    HostsNotifier& hosts = _parts.hosts;
    ApiService& api = _parts.api;
    GrantEngine& engine = _parts.engine;

    const auto id = intValue(grant, "id");
    const auto hostId = intValue(grant, "host_id");
    if (!id || !hostId)
        co_return;
    const std::optional<QString> hostOs =
        hasValue(grant, "remote_os") ? std::optional<QString>(jsonText(grant, "remote_os")) : std::nullopt;
    const bool windows = hostIsWindows(hostOs);
    const std::optional<GrantDraft> result =
        co_await view.askEditHostAccess(EditDialogInputs{grant, editDraftFromGrant(grant), hostOs, windows});
    if (!self || !result || !page.isShown())
        co_return;

    const EditChange change = editChange(grant, *result);
    const QString label = grantHostLabel(grant);
    const QString user = grantRemoteUsername(grant);
    if (change.newPasswordless) {
        // Asked on every save with a passwordless or limited level, also when the level did not change.
        GrantDraft chosen = *result;
        const bool confirmed = co_await view.confirmElevatedPrivilege(ElevatedConfirmation{
            .hostLabel = label,
            .remoteUsername = user,
            .windows = windows,
            .warning = windowsAdministratorKeyWarning(chosen, windows),
        });
        if (!self || !confirmed || !page.isShown())
            co_return;
    }
    const bool touches = editTouchesHost(grant, change);
    std::optional<QString> password;
    if (touches) {
        password = co_await view.askOneTimePassword(OneTimePasswordAsk{
            .actionLabel = QStringLiteral("Continue Save"),
            .message = oneTimePasswordMessage(
                windows, label,
                QStringLiteral(". Korvane will use it once to update server privileges for remote user ") + user +
                    u'.'),
            .hostAddress = grantHostAddress(grant),
            .warning = std::nullopt,
        });
        if (!self || !password || !page.isShown()) {
            if (password)
                dropSecret(*password);
            co_return;
        }
    }

    page.markBusy(*id, QStringLiteral("edit"));
    std::shared_ptr<GrantProgress> progress;
    std::exception_ptr failure;
    try {
        const Json hostJson = co_await api.get(QStringLiteral("/hosts/") + QString::number(*hostId));
        if (!self)
            co_return;
        if (touches) {
            progress = view.openProgress(QStringLiteral("Update Host Access"),
                                         label + QStringLiteral(" · updates access policy for ") + user);
            RemoteHostLifecycleRequest request =
                editLifecycleRequest(grant, hostJson, managedMarker(page.selectedTeam(), member, grant).value_or(QString()),
                                     change, *password);
            dropSecret(*password);
            password.reset();
            std::exception_ptr engineFailure;
            RemoteHostLifecycleResult applied;
            try {
                applied = co_await engine.enableAccess(request, stepsTo(progress));
            } catch (...) {
                engineFailure = std::current_exception();
            }
            dropSecret(request.sudoPassword);
            if (engineFailure)
                std::rethrow_exception(engineFailure);
            if (!self)
                co_return;
            if (applied.status != QLatin1String("active")) {
                progress->finish(false, applied.error.value_or(QStringLiteral("Update failed.")));
                page.clearBusy(*id);
                co_return;
            }
            progress->finish(true, std::nullopt);
        }
        co_await api.put(QStringLiteral("/teams/host-access/") + QString::number(*id), editPutBody(*result, change));
        if (!self)
            co_return;
        co_await page.reloadMemberHostAccess();
        if (!self)
            co_return;
        co_await hosts.fetch();
        if (!self)
            co_return;
        co_await page.refreshSelectedTeamDetail();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        page.captureTeamError(failure, QStringLiteral("teams.saveManagedAccess"),
                              {{QStringLiteral("access_id"), *id}});
        const QString text = failureText(failure);
        if (progress)
            progress->finish(false, text);
        page.showTeamError(text);
    }
    page.clearBusy(*id);
}

QCoro::Task<Json> EngineOf::createAccess(RemoteHostProvisionRequest request, OnStep onStep)
{
    co_return co_await _engine.createAccess(std::move(request), std::move(onStep));
}

QCoro::Task<RemoteHostLifecycleResult> EngineOf::enableAccess(RemoteHostLifecycleRequest request, OnStep onStep)
{
    co_return co_await _engine.enableAccess(std::move(request), std::move(onStep));
}

} // namespace korvane
