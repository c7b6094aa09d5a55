#pragma once
// The lifecycle flows of a member's managed grants (Run Setup, Verify, Share and Unshare, Rotate Key, Revoke)
// and the busy set of the grants they work on.
//
// The holder lives as long as the application core (hostAccessFlowsProvider), not as long as the page that
// starts a flow: a flow whose page closes keeps running, its remote work and its reports to the account service
// reach their end, and only what the page shows (dialogs, messages, reloads) is skipped once the page has gone.
//
// Busy set: a grant is busy from the moment its one-time password was given until its flow ends, on every path.
// A grant that is busy gets no second operation (the flow that asks ends without a change); other grants stay
// usable. The set outlives the page, so a page opened again still shows a running operation.
//
// The one-time password lives in the flow and in the request handed to the engine only; it never reaches a
// report, a crash-report context, a log or the account service, and it is wiped when its operation ends.
// UI thread only.

#include "models/Host.h"
#include "models/Team.h"
#include "providers/state/StateHolder.h"
#include "providers/teams/access/AccessProgressController.h"
#include "providers/teams/access/GrantCard.h"
#include "providers/teams/access/GrantDialogRules.h"
#include "providers/teams/access/MemberKeyPins.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/UserPrompts.h"
#include "utils/Json.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace korvane {

class ApiService;
class HostAccessEngine;
class HostsNotifier;

// The texts of one one-time password question. `hostAddress` is the address of the very host record the engine
// will connect to; `memberKeyFingerprint` the member key a new managed key is sealed for (Run Setup, Add, Rotate).
struct SudoPasswordAsk {
    QString actionLabel;
    QString message;
    QString hostAddress;
    std::optional<QString> warning;
    std::optional<QString> memberKeyFingerprint;
    bool operator==(const SudoPasswordAsk&) const = default;
};

// A member's vault key that this device cannot hold as the one it pinned for them (MemberKeyPins).
struct MemberKeyChange {
    QString member; // the member's name, else e-mail
    QString pinnedFingerprint;
    QString fingerprint;
    MemberKeyDoubt reason = MemberKeyDoubt::key;
    bool operator==(const MemberKeyChange&) const = default;
};

// What a flow asks of the page that started it (the teams panel's member host-access page).
// Beside the page's own dialogs, its questions and notices (UserPrompts).
class HostAccessPage : public virtual UserPrompts {
public:
    // The elevated-privilege confirmation of the Add dialog (its level and command list); true only when confirmed.
    virtual QCoro::Task<bool> confirmPasswordlessSudo(ElevatedConfirmation ask) = 0;
    // The one-time password dialog: the typed text, or none for Cancel.
    virtual QCoro::Task<std::optional<QString>> askSudoPassword(SudoPasswordAsk ask) = 0;
    // An account of that name exists on the host and was not made for this grant: true only when the
    // administrator agrees to adopt it.
    virtual QCoro::Task<bool> confirmExistingAccount(QString remoteUsername, QString hostLabel) = 0;
    // A member key other than the pinned one: true only when the administrator trusts the new key.
    virtual QCoro::Task<bool> confirmChangedMemberKey(MemberKeyChange change) = 0;
    // Opens the modal progress dialog and returns its controller at once.
    virtual std::shared_ptr<AccessProgressController> showAccessProgress(QString title, QString subtitle) = 0;
    // Fetches the member's grants and the team's members again; raises what the requests raise.
    virtual QCoro::Task<> reloadMemberHostAccess() = 0;
};

// A page as a flow holds it: gone once its object is destroyed.
class HostAccessPageLink {
public:
    HostAccessPageLink() = default;
    HostAccessPageLink(QObject* owner, HostAccessPage* page)
        : _owner(owner)
        , _page(page)
    {}
    HostAccessPage* get() const { return _owner ? _page : nullptr; }
    bool shown() const { return get() && _page->isShown(); }

private:
    QPointer<QObject> _owner;
    HostAccessPage* _page = nullptr;
};

struct HostAccessBusy {
    QMap<qint64, AccessAction> busy; // grant id -> its running action
    bool operator==(const HostAccessBusy&) const = default;
};

// A failed flow: the progress dialog, when one is open, ends with the failure's text; the page, while shown, tells it.
void showAccessFailure(const UserFailure& failed, const HostAccessPageLink& page, AccessProgressController* progress);

class HostAccessFlows : public StateHolder<HostAccessBusy> {
    Q_OBJECT
public:
    struct Dependencies {
        ApiService& api;
        SentryReporter& reporter;
        HostAccessEngine& engine;
        HostsNotifier& hosts;
        MemberKeyPins& pins;
    };

    explicit HostAccessFlows(Dependencies deps, QObject* parent = nullptr);

    // The running action of a grant, none when it is idle or has no id.
    std::optional<AccessAction> busyAction(std::optional<qint64> grantId) const;
    // Marks a grant busy with `action`; false (and nothing changes) when it is busy already.
    bool markBusy(qint64 grantId, AccessAction action);
    void clearBusy(qint64 grantId);

    // The flows. `team` is the open team, `member` the page's member, `grant` the card's grant, each read as the
    // account service gave it. Each completes when its flow has ended; none raises.
    QCoro::Task<> setupManagedAccess(HostAccessPageLink page, Team team, TeamMember member, Grant grant);
    QCoro::Task<> verifyManagedAccess(HostAccessPageLink page, Team team, TeamMember member, Grant grant);
    // `action` enable (Share) or disable (Unshare); any other ends at once.
    QCoro::Task<> changeManagedAccessStatus(HostAccessPageLink page, Team team, TeamMember member, Grant grant,
                                            AccessAction action);
    QCoro::Task<> rotateManagedAccessKey(HostAccessPageLink page, Team team, TeamMember member, Grant grant);
    // Removes the managed key and sudo policy; the engine deletes the remote account only when the host's mark says
    // Korvane created it (the grant's "created_remote_user" is the service's word and decides nothing), and restores
    // and keeps an adopted one. The confirmation says so.
    QCoro::Task<> revokeManagedAccess(HostAccessPageLink page, Team team, TeamMember member, Grant grant);

    // The member's vault key before a new managed key is sealed for it: its first sight pins it; a key other than
    // the pinned one, the pinned address under another account, or a pin of the older form asks the page (naming
    // both fingerprints) and is pinned only when the administrator trusts it. The fingerprint to show, or none
    // when the flow stops (nothing is sealed). A member without a usable key gives the empty text: the engine
    // refuses to seal for it.
    QCoro::Task<std::optional<QString>> acceptMemberKey(HostAccessPageLink page, TeamMember member);

    // The host record a flow works on, fetched once before its one-time password is asked, so that the dialog
    // names the very address the engine connects to. None when it cannot be had: the failure is then reported
    // (`operation`, `context`), shown on the page and handed to `failed` (with the text shown) when one is given.
    struct HostRecord {
        Host host;
        QString address; // hostRecordAddress of `host`
    };
    QCoro::Task<std::optional<HostRecord>> fetchHostRecord(HostAccessPageLink page, Team team, qint64 hostId,
                                                           QString operation, SentryContext context,
                                                           UserFailure* failed = nullptr);

    // A user's operation on `team`: feature "teams", `operation` and {selected_team_id, then `context`}; its owner
    // is this object unless another flow holder (`owner`) runs it.
    UserOperation teamOperation(const Team& team, QString operation, SentryContext context, QObject* owner = nullptr);

private:
    class BusyClaim;
    struct Preflight;
    struct Prepared;

    // The questions every flow asks before its engine runs, in one order (Preflight), then the grant is claimed
    // and the progress dialog opens. None when the flow stops there (the grant has no ids, an answer is no, the
    // page has gone, the grant is busy): nothing has changed then.
    QCoro::Task<std::unique_ptr<Prepared>> _preflight(HostAccessPageLink page, Team team, TeamMember member,
                                                      Grant grant, Preflight flight);
    // The engine run of the flows that set the account up (Run Setup: createAccess, Rotate Key: rotateManagedKey)
    // on the prepared host: the administrator's login, the request from the grant with the one-time password, the
    // question before an account someone else made is adopted; the password is wiped once the engine answered.
    // None when the administrator declined or the flows have gone: the progress dialog then ends with "Remote
    // user " + the account + `leftAsIs`.
    template <typename Result>
    QCoro::Task<std::optional<Result>>
    _provision(HostAccessPageLink page, const Team& team, const TeamMember& member, const Grant& grant, Prepared& ready,
               QCoro::Task<Result> (HostAccessEngine::*operation)(RemoteHostProvisionRequest, OnStep),
               QString leftAsIs);

    Dependencies _deps;
};

// The texts of the flows, shared with the page's tests.
namespace host_access_texts {
// "Enter the sudo password for the selected host account on " + label + the flow's ending.
QString passwordMessage(const QString& label, const QString& ending);
// The Revoke confirmation: what the engine does with the account (deleted when the host's mark says Korvane created
// it, else restored and kept).
QString revokeConfirmation(const QString& label, const QString& user, const QString& address);
} // namespace host_access_texts

} // namespace korvane
