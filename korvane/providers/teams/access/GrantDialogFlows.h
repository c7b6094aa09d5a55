#pragma once

#include "models/Grant.h"
#include "models/Host.h"
#include "models/Team.h"
#include "providers/teams/access/GrantDialogRules.h"
#include "providers/teams/access/HostAccessFlows.h"
#include "services/SentryReporter.h"
#include "services/provisioning/ProvisionRecords.h"

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class HostAccessEngine;
class HostsNotifier;

// What the Add dialog is opened with.
struct AddDialogInputs {
    QList<Host> hosts;                           // the offered hosts, in order; never empty
    GrantDraft initial;                          // the first host chosen, the default user name
    std::optional<QString> memberKeyFingerprint; // of the member's vault key; none when it is unreadable
};
// What the Edit dialog is opened with.
struct EditDialogInputs {
    Grant grant;
    GrantDraft initial;            // editDraftFromGrant
    std::optional<QString> hostOs; // the grant's "remote_os"
    bool windows = false;          // it names Windows
};
// The grant editor's own dialogs (screens/teams/access/GrantDialogsWidgets is the real one). Each answers "no"
// (none, false) when the window it belongs to has gone. The one-time password and progress dialogs are the
// page's (HostAccessPage).
class GrantDialogsView {
public:
    virtual ~GrantDialogsView() = default;
    virtual QCoro::Task<std::optional<GrantDraft>> askAddHostAccess(AddDialogInputs inputs) = 0;
    virtual QCoro::Task<std::optional<GrantDraft>> askEditHostAccess(EditDialogInputs inputs) = 0;
    virtual QCoro::Task<bool> confirmElevatedPrivilege(ElevatedConfirmation ask) = 0;
    // "<user> already exists on <host> and was not created by Korvane ...": true only when confirmed.
    virtual QCoro::Task<bool> confirmExistingAccount(QString remoteUsername, QString hostLabel) = 0;
};

// The Add and Edit flows of the member host-access page. Lives in the long-lived holder of the page's flows
// (never in the page): a flow runs to its end when the page closes, and only its visible effects check that
// the panel is still shown. The one-time password lives only in the flow's local variables and the request of
// the one engine call; it is dropped when that call ends and never reaches a log, a report or the service.
// UI thread only; everything handed in outlives this object.
class GrantDialogFlows : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        ApiService& api;
        HostsNotifier& hosts;
        HostAccessEngine& engine;
        HostAccessFlows& flows; // the busy set and the team's crash reports
    };
    explicit GrantDialogFlows(Dependencies deps, QObject* parent = nullptr);

    // "Add Host": refetch the hosts, offer the account's own (no team's), the dialog, the user name check,
    // GET "/hosts/<id>", the elevated-privilege confirmation, the one-time password ("Continue Setup"), the
    // progress dialog "Set Up Host Access" and createAccess; an account someone else made is adopted only
    // after confirmExistingAccount; then the page, the hosts and the team are reloaded. Failures are
    // reported ("teams.createHostAccess") and shown. No busy mark.
    QCoro::Task<> addHostAccess(HostAccessPageLink page, std::shared_ptr<GrantDialogsView> dialogs, Team team,
                                TeamMember member);
    // "Edit" of an active grant: the dialog, the confirmation for a passwordless or limited level, the
    // one-time password ("Continue Save") only when the change touches the host, the busy mark "edit",
    // GET "/hosts/<host_id>", the re-apply through enableAccess under "Update Host Access" (only when it
    // touches the host; a status other than "active" ends without saving), then the flat PUT
    // "/teams/host-access/<id>" and the reloads. Failures: "teams.saveManagedAccess" {access_id}.
    QCoro::Task<> editManagedAccess(HostAccessPageLink page, std::shared_ptr<GrantDialogsView> dialogs, Team team,
                                    TeamMember member, Grant grant);

private:
    Dependencies _deps;
};

} // namespace korvane
