#pragma once

#include "models/Host.h"
#include "providers/teams/access/GrantDialogRules.h"
#include "services/SentryReporter.h"
#include "services/provisioning/ProvisionRecords.h"
#include "utils/Json.h"

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class HostsNotifier;

// The two engine operations the grant editor uses; RemoteHostUserService does them for real (EngineOf below),
// tests hand in a fake.
class GrantEngine {
public:
    virtual ~GrantEngine() = default;
    // Provisions and records the grant; returns the create payload it posted. Raises RemoteAccountExistsError,
    // with nothing changed or recorded, for an existing account the request does not say may be adopted.
    virtual QCoro::Task<Json> createAccess(RemoteHostProvisionRequest request, OnStep onStep) = 0;
    virtual QCoro::Task<RemoteHostLifecycleResult> enableAccess(RemoteHostLifecycleRequest request, OnStep onStep) = 0;
};

// The step list of one operation as its progress dialog shows it.
class GrantProgress {
public:
    virtual ~GrantProgress() = default;
    virtual void addStep(const RemoteProvisionStep& step) = 0;
    // A later call replaces the outcome of an earlier one.
    virtual void finish(bool success, std::optional<QString> message) = 0;
};

// What the Add dialog is opened with.
struct AddDialogInputs {
    Json member;
    QList<Host> hosts;                         // the offered hosts, in order; never empty
    GrantDraft initial;                        // the first host chosen, the default user name
    std::optional<QString> memberKeyFingerprint; // of the member's vault key; none when it is unreadable
};
// What the Edit dialog is opened with.
struct EditDialogInputs {
    Json grant;
    GrantDraft initial;            // editDraftFromGrant
    std::optional<QString> hostOs; // the grant's "remote_os"
    bool windows = false;          // it names Windows
};
// The elevated-privilege confirmation.
struct ElevatedConfirmation {
    QString hostLabel;
    QString remoteUsername;
    bool windows = false;
    // Add only: the fingerprint of the member key the managed key is sealed for ("unreadable" shown when none).
    bool showMemberKey = false;
    std::optional<QString> memberKeyFingerprint;
    std::optional<QString> warning; // windowsAdministratorKeyWarning
};
// The one-time password dialog.
struct OneTimePasswordAsk {
    QString actionLabel;
    QString message;
    QString hostAddress;
    std::optional<QString> warning;
};

// The dialogs the flows open. Each answers "no" (none, false) when the window it belongs to has gone.
class GrantDialogsView {
public:
    virtual ~GrantDialogsView() = default;
    virtual QCoro::Task<std::optional<GrantDraft>> askAddHostAccess(AddDialogInputs inputs) = 0;
    virtual QCoro::Task<std::optional<GrantDraft>> askEditHostAccess(EditDialogInputs inputs) = 0;
    virtual QCoro::Task<bool> confirmElevatedPrivilege(ElevatedConfirmation ask) = 0;
    // "<user> already exists on <host> and was not created by Korvane ...": true only when confirmed.
    virtual QCoro::Task<bool> confirmExistingAccount(QString remoteUsername, QString hostLabel) = 0;
    // The typed password, or none when cancelled.
    virtual QCoro::Task<std::optional<QString>> askOneTimePassword(OneTimePasswordAsk ask) = 0;
    // Opens the modal progress dialog and returns its controller at once; it stays usable when the dialog
    // has gone.
    virtual std::shared_ptr<GrantProgress> openProgress(QString title, QString subtitle) = 0;
};

// What the flows need of the teams panel and the member host-access page.
class GrantDialogsPage {
public:
    virtual ~GrantDialogsPage() = default;
    // The panel is still shown (visible effects are skipped and the flows stop at their check points when not).
    virtual bool isShown() const = 0;
    // The selected team's record ("id").
    virtual Json selectedTeam() const = 0;
    virtual QCoro::Task<> reloadMemberHostAccess() = 0;
    virtual QCoro::Task<> refreshSelectedTeamDetail() = 0;
    // The busy set of the page: the grant is worked on with `action` until clearBusy.
    virtual void markBusy(qint64 grantId, QString action) = 0;
    virtual void clearBusy(qint64 grantId) = 0;
    // Feature "teams", the selected team first in the context.
    virtual void captureTeamError(std::exception_ptr error, QString operation, SentryContext context) = 0;
    // A transient message while the panel is shown.
    virtual void showTeamError(const QString& text) = 0;
};

// The Add and Edit flows of the member host-access page. Lives in the long-lived holder of the page's flows
// (never in the page): a flow runs to its end when the page closes, and only its visible effects check that
// the panel is still shown. The one-time password lives only in the flow's local variables and the request of
// the one engine call; it is dropped when that call ends and never reaches a log, a report or the service.
// UI thread only; everything handed in outlives this object.
class GrantDialogFlows : public QObject {
    Q_OBJECT
public:
    struct Parts {
        ApiService& api;
        HostsNotifier& hosts;
        GrantEngine& engine;
        GrantDialogsPage& page;
        GrantDialogsView& view;
    };
    explicit GrantDialogFlows(Parts parts, QObject* parent = nullptr);

    // "Add Host": refetch the hosts, offer the account's own (no team's), the dialog, the user name check,
    // GET "/hosts/<id>", the elevated-privilege confirmation, the one-time password ("Continue Setup"), the
    // progress dialog "Set Up Host Access" and createAccess; an account someone else made is adopted only
    // after confirmExistingAccount; then the page, the hosts and the team are reloaded. Failures are
    // reported ("teams.createHostAccess") and shown. No busy mark.
    QCoro::Task<> addHostAccess(Json member);
    // "Edit" of an active grant: the dialog, the confirmation for a passwordless or limited level, the
    // one-time password ("Continue Save") only when the change touches the host, the busy mark "edit",
    // GET "/hosts/<host_id>", the re-apply through enableAccess under "Update Host Access" (only when it
    // touches the host; a status other than "active" ends without saving), then the flat PUT
    // "/teams/host-access/<id>" and the reloads. Failures: "teams.saveManagedAccess" {access_id}.
    QCoro::Task<> editManagedAccess(Json member, Json grant);

private:
    Parts _parts;
};

// The real engine behind GrantEngine.
class RemoteHostUserService;
class EngineOf final : public GrantEngine {
public:
    explicit EngineOf(RemoteHostUserService& engine)
        : _engine(engine)
    {}
    QCoro::Task<Json> createAccess(RemoteHostProvisionRequest request, OnStep onStep) override;
    QCoro::Task<RemoteHostLifecycleResult> enableAccess(RemoteHostLifecycleRequest request, OnStep onStep) override;

private:
    RemoteHostUserService& _engine;
};

} // namespace korvane
