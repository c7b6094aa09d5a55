/*
 * Runs the operations on a member's managed host access: set up, verify, share or unshare, rotate
 * the key and revoke. Each flow first goes through one shared preflight, which puts the questions,
 * fetches the host record, takes the one-time password and claims the grant as busy. The flow then
 * logs in, runs the engine, wipes the password, tells the account service where that is the flow's
 * job, and reloads the page. Since the page or this object can go during a wait, flows test for
 * both after waiting and keep local references to the services.
 */
#include "providers/teams/access/HostAccessFlows.h"

#include "models/GuardedBytes.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/teams/TeamRecords.h"
#include "providers/teams/access/GrantCard.h"
#include "providers/teams/access/GrantDialogRules.h"
#include "providers/teams/access/HostAccessEngine.h"
#include "providers/teams/access/MemberKeyPins.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/provisioning/RemoteHostUserService.h"

#include <functional>

namespace korvane {

namespace {

const QString kFeature = QStringLiteral("teams");

// Grant 12 with tail "verify" gives "/teams/host-access/12/verify"; without a tail the path ends
// at the number, which is the form the revoke flow deletes.
QString grantPath(qint64 grantId, const QString& tail = QString())
{
    return QStringLiteral("/teams/host-access/") + QString::number(grantId) +
        (tail.isEmpty() ? QString() : QLatin1Char('/') + tail);
}

// Keeps "no error" apart from an empty error text: the first is sent as JSON null, the second as
// "".
Json textOrNull(const std::optional<QString>& text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

// The one-time password of a flow: wiped when the flow ends, whichever way. Requests take copies that share its
// buffer; once the engine has dropped them, the wipe reaches the one buffer the text was ever in.
struct OneTimePassword {
    // Filled in place through a reference by askOneTimePassword. The declared destructor takes
    // away the implicit move, so moving the struct would copy it and leave a second holder of the
    // text.
    QString text;
    ~OneTimePassword() { secureWipe(text); }
};

// Asks the page for the one-time password of one operation into `into`; false when there is none to go on with
// (the dialog was cancelled, or the flows went while it was open: an answer then is wiped at once).
QCoro::Task<bool> askOneTimePassword(const QPointer<HostAccessFlows>& self, const HostAccessPageLink& page,
                                     SudoPasswordAsk ask, OneTimePassword& into)
{
    // Uses the page without a test of its own: _preflight has just checked it, and must check it
    // again afterwards, because this function looks only at the flows once the dialog closes.
    std::optional<QString> typed = co_await page.get()->askSudoPassword(std::move(ask));
    if (!typed)
        co_return false;
    if (!self) {
        secureWipe(*typed);
        co_return false;
    }
    // Moved rather than copied, so the text keeps a single owner whose destructor wipes it.
    into.text = std::move(*typed);
    co_return true;
}

// Turns a missing id into an exception that the flow reports as a failure, before the engine is
// called. Only absence counts, so 0 passes. A missing team id reads "The team id is not a whole
// number."
qint64 requiredId(const std::optional<qint64>& id, const char* what)
{
    if (!id)
        throw ApiException(0, QStringLiteral("The %1 id is not a whole number.").arg(QLatin1String(what)));
    return *id;
}

// Builds the full description of the account to create or re-key. It throws through requiredId
// when the team, the member or the member's account has no id. Consent to adopt an existing
// account is not set here; askingBeforeAdoption adds it after the administrator agrees.
RemoteHostProvisionRequest provisionRequest(const Team& team, const TeamMember& member, const Grant& grant,
                                            const Host& host, SshLogin login, const QString& password)
{
    RemoteHostProvisionRequest r;
    r.teamId = requiredId(team.id, "team");
    r.memberId = requiredId(member.id, "member");
    r.memberUserId = requiredId(member.userId, "member account");
    r.memberPublicKey = member.publicKey;
    r.host = host;
    r.login = std::move(login);
    r.remoteUsername = grant.remoteUsername.trimmed();
    r.role = grant.role;
    r.sudoLevel = grant.sudoLevel;
    r.passwordlessSudo = grant.passwordlessSudo;
    r.limitedSudoCommands = grant.sudoCommands;
    r.allowedIps = grant.allowedIps;
    r.resourceLimits = grant.resourceLimits;
    // The grant's command restrictions go to the host as they are saved.
    r.commandPolicyEnabled = grant.commandPolicyEnabled;
    r.blockedCommandKeys = grant.blockedCommandKeys;
    r.customBlockedCommands = grant.customBlockedCommands;
    r.capabilities = grant.capabilities;
    // A fixed choice: the shell does not come from the grant.
    r.shell = QStringLiteral("/bin/bash");
    // The QString copy shares its buffer with the flow's password, so the request has to be gone
    // before that password is wiped.
    r.sudoPassword = password;
    return r;
}

// The smaller request for operations on an account that is already set up. Unlike provisionRequest
// it does not throw here over missing ids; they may leave the marker empty instead. The public key
// is not filled in, so a caller that needs it sets it afterwards, as changeManagedAccessStatus
// does.
RemoteHostLifecycleRequest lifecycleRequest(const Team& team, const TeamMember& member, const Grant& grant,
                                            const Host& host, SshLogin login, const QString& password)
{
    RemoteHostLifecycleRequest r;
    r.host = host;
    r.login = std::move(login);
    r.remoteUsername = grant.remoteUsername;
    r.marker = managedMarker(team, member, grant);
    r.sudoLevel = grant.sudoLevel;
    r.passwordlessSudo = grant.passwordlessSudo;
    r.limitedSudoCommands = grant.sudoCommands;
    r.allowedIps = grant.allowedIps;
    r.resourceLimits = grant.resourceLimits;
    r.capabilities = grant.capabilities;
    r.sudoPassword = password;
    return r;
}

// Runs the engine's operation; when it finds an existing account that the grant neither created nor adopted, asks
// the administrator whether to adopt it (naming the account and the host) and, only on yes, runs it once more with
// the confirmation. None when the administrator declined (or the page is gone).
template <typename Result, typename Run>
QCoro::Task<std::optional<Result>> askingBeforeAdoption(HostAccessPageLink page, RemoteHostProvisionRequest& request,
                                                        QString hostLabel, Run run)
{
    try {
        // Awaited inside the try on purpose: handing the task back without waiting would let
        // RemoteAccountExistsError pass this handler by. Other exceptions go straight to the
        // caller.
        co_return co_await run(request);
    } catch (const RemoteAccountExistsError&) {
        // asked below: no co_await inside a handler
    }
    // Reached only after RemoteAccountExistsError, since the successful run has already returned.
    // Without a page there is nobody to ask, which counts as a refusal.
    if (!page.shown())
        co_return std::nullopt;
    const bool adopt = co_await page.get()->confirmExistingAccount(request.remoteUsername, hostLabel);
    if (!adopt)
        co_return std::nullopt;
    // Changes the caller's request, so the second run differs from the first in this flag alone.
    // It stands outside the try: if the engine raises the same error again, the flow reports it as
    // a failure and does not ask twice.
    request.ownerConfirmedExistingAccount = true;
    co_return co_await run(request);
}

// The elevated-privilege question of the flows that write a grant's sudo rule to the host (Run Setup, Share): asked
// for every grant of sudo, limited too, naming the level and the commands the engine will write (and whenever the
// grant's passwordless flag is set); true when there is nothing to ask or the administrator confirmed.
QCoro::Task<bool> confirmElevatedAccess(HostAccessPageLink page, const Grant& grant, const QString& label)
{
    ElevatedConfirmation ask = elevatedConfirmation(grant, label);
    // Both signs must be absent to skip the dialog. A grant whose level gives no sudo but whose
    // passwordless flag is set is still asked about.
    if (!ask.sudo && !grant.passwordlessSudo)
        co_return true;
    co_return co_await page.get()->confirmPasswordlessSudo(std::move(ask));
}

// What a report about a grant's flow names.
SentryContext grantContext(qint64 id, qint64 hostId)
{
    return {{QStringLiteral("access_id"), id}, {QStringLiteral("host_id"), hostId}};
}

// Tells the account service that a verification failed; a failure of that report adds nothing to the one
// already reported.
QCoro::Task<> postFailedVerification(ApiService& api, QString path, QString error)
{
    // Swallows whatever the post raises, so the verify flow can go on to show the first failure.
    // Path and text are taken by value, which keeps them alive in this coroutine's own frame while
    // the request runs.
    try {
        co_await api.post(path, Json{{"success", false}, {"error", error.toStdString()}});
    } catch (...) {}
}

} // namespace

namespace host_access_texts {

// The ending follows the label directly, so it must bring its own punctuation: label "web" and
// ending ". Korvane will..." join as "web. Korvane will...".
QString passwordMessage(const QString& label, const QString& ending)
{
    return QStringLiteral("Enter the sudo password for the selected host account on ") + label + ending;
}

// Takes the address as well as the label, which is why the revoke flow can only ask this once the
// host record has been fetched.
QString revokeConfirmation(const QString& label, const QString& user, const QString& address)
{
    const QString tick = QStringLiteral("`");
    return QStringLiteral("Revoke access to ") + label +
        QStringLiteral("?\n\nKorvane will remove the managed SSH key "
                       "and sudo policy from remote account ") +
        tick + user + tick + QStringLiteral(" on ") + address +
        QStringLiteral(". If Korvane created that account, as its record on the host says, the account is deleted "
                       "and its home directory/profile may go with it; an account that existed before Korvane "
                       "managed it is restored and kept.\n\nKorvane will also delete the managed SSH key and "
                       "remove this host access grant from the team member. This action cannot be undone.");
}

} // namespace host_access_texts

// Holds a grant in the busy set until the flow's frame goes.
class HostAccessFlows::BusyClaim {
public:
    // Does not mark the grant itself: markBusy must have succeeded just before. A claim made
    // without that would clear the mark of another flow when it goes.
    BusyClaim(HostAccessFlows& flows, qint64 grantId)
        : _flows(&flows)
        , _grantId(grantId)
    {}
    ~BusyClaim()
    {
        // The flows object may have been destroyed while the flow was waiting; the QPointer is
        // then null and there is no busy set left to clean.
        if (_flows)
            _flows->clearBusy(_grantId);
    }
    // A copy would clear the mark a second time, perhaps after another flow had claimed the grant.
    // Deleting the copy operations also rules out implicit moves, so the claim is built in place
    // with emplace.
    BusyClaim(const BusyClaim&) = delete;
    BusyClaim& operator=(const BusyClaim&) = delete;

private:
    QPointer<HostAccessFlows> _flows;
    qint64 _grantId;
};

// What a flow asks before its engine runs, each step only where the flow has it, always in this order: `question`,
// the member key a new managed key is sealed for (`sealsKey`), the elevated-privilege confirmation (`elevated`),
// the host record, `hostQuestion` naming the record's address, the one-time password (`password`, given that
// address and the member key's fingerprint); then the grant is claimed for `action` and `progress` opens.
struct HostAccessFlows::Preflight {
    AccessAction action = AccessAction::setup;
    QString operation;          // the user's operation the host record is fetched in
    bool reportsAction = false; // its reports name the action (Share, Unshare) in place of the host
    std::optional<Question> question;
    bool sealsKey = false;
    bool elevated = false;
    // A function rather than a finished Question, because the address is unknown until the host
    // record arrives. It may capture the calling flow's locals by reference, since that flow waits
    // for the preflight to end.
    std::function<Question(const QString& hostAddress)> hostQuestion;
    SudoPasswordAsk password;
    std::optional<std::pair<QString, QString>> progress; // title, subtitle
    // Points to a variable of the calling flow, which has to stay alive until the preflight
    // returns. Null where the flow does not need the failure.
    UserFailure* hostFailure = nullptr;                  // a host record that cannot be had, handed on
};

// A flow past its questions: the grant's ids and what its reports name, the host record, the one-time password it
// was given, its claim on the grant and the progress dialog when it has one.
struct HostAccessFlows::Prepared {
    qint64 grantId = 0;
    qint64 hostId = 0;
    SentryContext context;
    HostRecord host;
    OneTimePassword password;
    // Empty until markBusy succeeds. Destroying Prepared then releases the grant, so a flow keeps
    // it busy for as long as it holds this struct, the final reload included.
    std::optional<BusyClaim> claim;
    std::shared_ptr<AccessProgressController> progress;
};

// Returns null whenever the flow must stop: an id is missing, a question was declined, the host
// record could not be had, the page or the flows went, or the grant is already busy. Prepared sits
// behind a pointer because its claim can be neither copied nor moved. An early return destroys it,
// which also wipes a password already typed.
QCoro::Task<std::unique_ptr<HostAccessFlows::Prepared>>
HostAccessFlows::_preflight(HostAccessPageLink page, Team team, TeamMember member, Grant grant, Preflight flight)
{
    const QPointer<HostAccessFlows> self(this);
    if (!grant.id || !grant.hostId || !page.get())
        co_return std::unique_ptr<Prepared>();
    // Each answer counts only while the flows and the page are still there.
    const auto goesOn = [&](bool answer) { return self && answer && page.shown(); };
    auto prepared = std::make_unique<Prepared>();
    prepared->grantId = *grant.id;
    prepared->hostId = *grant.hostId;
    // Built before the host is fetched because that fetch reports with the same context as the
    // operation that follows.
    prepared->context = flight.reportsAction
        ? SentryContext{{QStringLiteral("access_id"), *grant.id},
                        {QStringLiteral("action"), accessActionName(flight.action)}}
        : grantContext(*grant.id, *grant.hostId);
    if (flight.question && !goesOn(co_await page.get()->ask(*flight.question)))
        co_return std::unique_ptr<Prepared>();
    // Reaches the password dialog in three states: none when the flow seals no key, an empty text
    // when the member has no usable key, otherwise the accepted fingerprint.
    std::optional<QString> memberKey;
    if (flight.sealsKey) {
        memberKey = co_await acceptMemberKey(page, member);
        if (!goesOn(memberKey.has_value()))
            co_return std::unique_ptr<Prepared>();
    }
    if (flight.elevated && !goesOn(co_await confirmElevatedAccess(page, grant, grantLabel(grant))))
        co_return std::unique_ptr<Prepared>();
    // The cheap questions come first, so a declined one costs no request. A failure has already
    // been shown by fetchHostRecord, which is why nothing is reported here.
    std::optional<HostRecord> host =
        co_await fetchHostRecord(page, team, prepared->hostId, flight.operation, prepared->context, flight.hostFailure);
    if (!goesOn(host.has_value()))
        co_return std::unique_ptr<Prepared>();
    if (flight.hostQuestion && !goesOn(co_await page.get()->ask(flight.hostQuestion(host->address))))
        co_return std::unique_ptr<Prepared>();
    flight.password.hostAddress = host->address;
    flight.password.memberKeyFingerprint = memberKey;
    if (!co_await askOneTimePassword(self, page, std::move(flight.password), prepared->password))
        co_return std::unique_ptr<Prepared>();
    // The claim comes after all the questions, so two flows for one grant can have dialogs open
    // together. The first to finish marks the grant; the second gets false here and ends quietly,
    // its password wiped along with Prepared.
    if (!page.get() || !markBusy(prepared->grantId, flight.action))
        co_return std::unique_ptr<Prepared>();
    // Follows markBusy with no wait between them. A wait there could end the flow with the grant
    // marked and nobody left to clear it.
    prepared->claim.emplace(*this, prepared->grantId);
    prepared->host = std::move(*host);
    if (flight.progress)
        prepared->progress = page.get()->showAccessProgress(flight.progress->first, flight.progress->second);
    co_return prepared;
}

// Starts with an empty busy set. The services in `deps` are used by reference while flows run, so
// they must outlive them.
HostAccessFlows::HostAccessFlows(Dependencies deps, QObject* parent)
    : StateHolder<HostAccessBusy>(HostAccessBusy{}, parent)
    , _deps(deps)
{}

// None means either that the grant has no id or that no flow holds it; callers cannot tell the two
// apart.
std::optional<AccessAction> HostAccessFlows::busyAction(std::optional<qint64> id) const
{
    if (!id)
        return std::nullopt;
    const auto it = state().busy.constFind(*id);
    return it == state().busy.constEnd() ? std::nullopt : std::optional<AccessAction>(*it);
}

// Test and claim in one step without a wait, which is what makes it usable as a lock: true gives
// the caller the grant and the duty to clear it. On false the published state is untouched and the
// earlier action stays in place.
bool HostAccessFlows::markBusy(qint64 grantId, AccessAction action)
{
    if (state().busy.contains(grantId))
        return false;
    HostAccessBusy next = state();
    next.busy.insert(grantId, action);
    publish(std::move(next));
    return true;
}

void HostAccessFlows::clearBusy(qint64 grantId)
{
    // Returning early avoids publishing a state equal to the current one.
    if (!state().busy.contains(grantId))
        return;
    HostAccessBusy next = state();
    next.busy.remove(grantId);
    publish(std::move(next));
}

// Decides which member key a managed key may be sealed for, and returns its fingerprint. None
// stops the flow. An empty text lets it go on, so that the engine can give its own refusal.
QCoro::Task<std::optional<QString>> HostAccessFlows::acceptMemberKey(HostAccessPageLink page, TeamMember member)
{
    const QPointer<HostAccessFlows> self(this);
    MemberKeyPins& pins = _deps.pins;
    const std::optional<MemberKeyPins::Reading> reading = pins.read(member);
    if (!reading) {
        // No usable key: the engine refuses to seal for it and says so. A usable key that cannot be held against
        // a pin (nobody signed in, no e-mail address) is never sealed for.
        if (vaultKeyFingerprint(member.publicKey.trimmed()))
            co_return std::nullopt;
        co_return QString();
    }
    if (reading->kind == MemberKeyPins::Reading::Kind::changed) {
        if (!page.shown())
            co_return std::nullopt;
        // Shows the pinned and the present fingerprint side by side. Declining leaves the old pin
        // as it was, so the next flow for this member asks again.
        const bool trusted = co_await page.get()->confirmChangedMemberKey(MemberKeyChange{
            .member = member.displayName.value_or(member.email),
            .pinnedFingerprint = reading->pinnedFingerprint.value_or(QString()),
            .fingerprint = reading->fingerprint,
            .reason = reading->reason,
        });
        if (!self || !trusted)
            co_return std::nullopt;
    }
    // Covers a key without an earlier pin as well as a change just accepted. It has to come after
    // the question: pinning first would make a declined key look familiar the next time.
    if (reading->kind != MemberKeyPins::Reading::Kind::same)
        pins.pin(member);
    co_return reading->fingerprint;
}

// Fetches and parses the host, showing any failure on the page itself. The result is empty after a
// failure, so callers test that and need not report again. `failed` is for a caller that also has
// to act on the error.
QCoro::Task<std::optional<HostAccessFlows::HostRecord>>
HostAccessFlows::fetchHostRecord(HostAccessPageLink page, Team team, qint64 hostId, QString operation,
                                 SentryContext context, UserFailure* failed)
{
    ApiService& api = _deps.api;
    std::optional<HostRecord> record;
    const Caught caught = co_await runUserOperation(
        teamOperation(team, std::move(operation), std::move(context)),
        [&]() -> QCoro::Task<> {
            // The qualified name is needed: inside the class, the plain name finds this member
            // function and hides the free one.
            Host host = Host::fromJson(co_await korvane::fetchHostRecord(api, hostId));
            // Read before the host is moved into the record on the next line; afterwards it would
            // be read from a moved-from object.
            QString address = hostRecordAddress(host);
            record = HostRecord{std::move(host), std::move(address)};
        },
        [&](const UserFailure& failure) { showAccessFailure(failure, page, nullptr); });
    // Handed on also when this holder went meanwhile: the caller still settles what it started.
    if (failed && caught)
        *failed = {caught.failure, failureText(caught.failure)};
    co_return record;
}

// Puts the selected team in front of the flow's own context, as an invalid QVariant when the team
// has no id. Unless another owner is given, the operation belongs to this object.
UserOperation HostAccessFlows::teamOperation(const Team& team, QString operation, SentryContext context, QObject* owner)
{
    SentryContext full{{QStringLiteral("selected_team_id"), team.id ? QVariant(*team.id) : QVariant()}};
    full += context;
    return {_deps.reporter, kFeature, std::move(operation), owner ? owner : this, std::move(full)};
}

// The progress dialog and the page both get the text, since the dialog may outlast the page. Flows
// that open no dialog pass null for it.
void showAccessFailure(const UserFailure& failed, const HostAccessPageLink& page, AccessProgressController* progress)
{
    if (progress)
        progress->finish(false, failed.text);
    if (page.shown())
        page.get()->notify(failed.text);
}

// The shared middle part of setup and rotation, which both seal a key and may meet an existing
// account. The engine operation comes in as a member pointer, so only the result type differs. The
// reference parameters stay valid because the calling flow holds them while it waits. `ready` must
// carry a progress dialog: it is used without a null test.
template <typename Result>
QCoro::Task<std::optional<Result>> HostAccessFlows::_provision(
    HostAccessPageLink page, const Team& team, const TeamMember& member, const Grant& grant, Prepared& ready,
    QCoro::Task<Result> (HostAccessEngine::*operation)(RemoteHostProvisionRequest, OnStep), QString leftAsIs)
{
    const QPointer<HostAccessFlows> self(this);
    HostAccessEngine& engine = _deps.engine;
    const std::shared_ptr<AccessProgressController> progress = ready.progress;
    SshLogin login = co_await engine.loginFor(ready.host.host);
    std::optional<Result> answer;
    {
        // The braces end the request's life before the wipe below. A request still alive would
        // share the password's buffer at that moment.
        RemoteHostProvisionRequest request =
            provisionRequest(team, member, grant, ready.host.host, std::move(login), ready.password.text);
        answer = co_await askingBeforeAdoption<Result>(
            page, request, grantLabel(grant), [&](const RemoteHostProvisionRequest& r) {
                // The engine takes its request by value, so each run works on a copy and the
                // original remains complete for a second run after the adoption question.
                return (engine.*operation)(r, AccessProgressController::stepCallback(progress));
            });
    }
    if (!answer || !self) {
        // When the administrator declines adoption, the dialog closes as failed with the caller's
        // wording of what was left alone. The password is then wiped when the flow drops Prepared.
        progress->finish(false, QStringLiteral("Remote user ") + grant.remoteUsername + leftAsIs);
        co_return std::nullopt;
    }
    // Wiped as soon as the engine is done, not at the end of the flow, so the text is not held
    // through the requests and reloads that follow.
    secureWipe(ready.password.text);
    co_return answer;
}

QCoro::Task<> HostAccessFlows::setupManagedAccess(HostAccessPageLink page, Team team, TeamMember member, Grant grant)
{
    const QString label = grantLabel(grant);
    const QString user = grant.remoteUsername;
    // Lives in this frame until the flow returns, so the grant stays busy and its other flows stay
    // locked out until the reloads below are done.
    const std::unique_ptr<Prepared> ready =
        co_await _preflight(page, team, member, grant,
                            {.action = AccessAction::setup,
                             .operation = QStringLiteral("teams.setupManagedAccess"),
                             .sealsKey = true,
                             .elevated = true,
                             .password = {QStringLiteral("Continue Setup"),
                                          host_access_texts::passwordMessage(
                                              label,
                                              QStringLiteral(". Korvane will use it once to create or "
                                                             "repair remote user ") +
                                                  user + QStringLiteral(" and install the managed SSH key."))},
                             .progress = {{QStringLiteral("Set Up Host Access"),
                                           label + QStringLiteral(" · creates ") + user +
                                               QStringLiteral(" and installs the managed SSH key")}}});
    if (!ready)
        co_return;
    const std::shared_ptr<AccessProgressController> progress = ready->progress;
    HostsNotifier& hosts = _deps.hosts;
    co_await runUserOperation(
        teamOperation(team, QStringLiteral("teams.setupManagedAccess"), ready->context),
        [&]() -> QCoro::Task<> {
            // createAccess posts the payload itself, so this flow sends nothing more to the
            // account service and only reads the outcome.
            const std::optional<Json> payload =
                co_await _provision(page, team, member, grant, *ready, &HostAccessEngine::createAccess,
                                    QStringLiteral(" already exists and was left as it is. Nothing was set up."));
            if (!payload)
                co_return;
            // A payload can come back without an exception and still describe a failed setup. Only
            // the active status closes the dialog as a success; otherwise it shows
            // "provisioning_error", or "Setup failed." when that holds no value.
            const bool success =
                payload->is_object() && jsonText(*payload, "status") == provisionStatusName(ProvisionStatus::active);
            progress->finish(success,
                             success ? std::nullopt
                                     : std::optional<QString>(hasValue(*payload, "provisioning_error")
                                                                  ? jsonText(*payload, "provisioning_error")
                                                                  : QStringLiteral("Setup failed.")));
            if (page.shown())
                co_await page.get()->reloadMemberHostAccess();
            // Runs even when the page is gone, because the host list belongs to the program and
            // not to this page.
            co_await hosts.fetch();
        },
        [&](const UserFailure& failed) { showAccessFailure(failed, page, progress.get()); });
}

QCoro::Task<> HostAccessFlows::verifyManagedAccess(HostAccessPageLink page, Team team, TeamMember member, Grant grant)
{
    const QPointer<HostAccessFlows> self(this);
    const QString label = grantLabel(grant);
    const QString user = grant.remoteUsername;
    ApiService& api = _deps.api;
    // Filled only when the host fetch fails. A cancelled password dialog leaves it empty, so
    // nothing is posted for a user who merely changed their mind. Once it is filled the grant has
    // an id, since the preflight checks that before it fetches.
    UserFailure hostFailure;
    const std::unique_ptr<Prepared> ready = co_await _preflight(
        page, team, member, grant,
        {.action = AccessAction::verify,
         .operation = QStringLiteral("teams.verifyManagedAccess"),
         .password = {QStringLiteral("Continue Verify"),
                      host_access_texts::passwordMessage(label,
                                                         QStringLiteral(". Korvane will use it once to verify that "
                                                                        "remote user ") +
                                                             user +
                                                             QStringLiteral(" and the managed SSH key still exist."))},
         .progress = {{QStringLiteral("Verify Host Access"), label + QStringLiteral(" as ") + user}},
         .hostFailure = &hostFailure});
    // A host record that cannot be had fails the verification as well.
    if (!ready && hostFailure.failure)
        co_await postFailedVerification(api, grantPath(*grant.id, QStringLiteral("verify")), hostFailure.text);
    if (!ready)
        co_return;
    // Worked out once, since the normal report and the failure report below go to the same path.
    const QString reportPath = grantPath(ready->grantId, QStringLiteral("verify"));
    const std::shared_ptr<AccessProgressController> progress = ready->progress;
    HostAccessEngine& engine = _deps.engine;
    // Uses catchAndReport instead of a failure handler because the failure has to be posted to the
    // account service first, and that needs a wait. The post is made even if this object has gone
    // by then.
    const Caught caught = co_await catchAndReport(
        teamOperation(team, QStringLiteral("teams.verifyManagedAccess"), ready->context), [&]() -> QCoro::Task<> {
            SshLogin login = co_await engine.loginFor(ready->host.host);
            RemoteHostLifecycleResult result;
            {
                // Scoped so that the request and its share of the password are gone before the
                // wipe.
                const RemoteHostLifecycleRequest request =
                    lifecycleRequest(team, member, grant, ready->host.host, std::move(login), ready->password.text);
                result = co_await engine.verifyAccess(request, AccessProgressController::stepCallback(progress));
            }
            secureWipe(ready->password.text);
            // A negative finding is a normal result, not an exception: it is posted here with
            // success false, the engine's error or null, and the steps. The code after this
            // operation deals only with thrown failures.
            const bool success = result.status == LifecycleStatus::active;
            progress->finish(success, result.error.value_or(QStringLiteral("Verification completed.")));
            co_await api.post(reportPath,
                              Json{{"success", success},
                                   {"error", textOrNull(result.error)},
                                   {"provisioning_steps", result.provisioningSteps}});
            if (page.shown())
                co_await page.get()->reloadMemberHostAccess();
        });
    if (!caught)
        co_return;
    const UserFailure failed{caught.failure, failureText(caught.failure)};
    // Posted before `self` is tested, through the local `api` reference, so the account service
    // hears of the failure whether or not anyone is left to see it.
    co_await postFailedVerification(api, reportPath, failed.text);
    if (self)
        showAccessFailure(failed, page, progress.get());
}

QCoro::Task<> HostAccessFlows::changeManagedAccessStatus(HostAccessPageLink page, Team team, TeamMember member,
                                                         Grant grant, AccessAction action)
{
    // One flow serves two actions, and this flag picks the texts, the sudo question and the engine
    // call. Any action other than enable or disable returns before a question is put.
    const bool enable = action == AccessAction::enable;
    if (!enable && action != AccessAction::disable)
        co_return;
    const QString label = grantLabel(grant);
    const QString user = grant.remoteUsername;
    const QString ending = enable
        ? QStringLiteral(". Korvane will use it once to share access again by restoring the managed SSH key "
                         "for remote user ") +
            user + QLatin1Char('.')
        : QStringLiteral(". Korvane will use it once to unshare access by removing the managed SSH key for "
                         "remote user ") +
            user + QLatin1Char('.');
    const std::unique_ptr<Prepared> ready = co_await _preflight(
        page, team, member, grant,
        {.action = action,
         .operation = QStringLiteral("teams.changeManagedAccess"),
         .reportsAction = true,
         // Share writes the grant's sudo rule again: asked as Run Setup asks.
         .elevated = enable,
         .password = {enable ? QStringLiteral("Continue Share") : QStringLiteral("Continue Unshare"),
                      host_access_texts::passwordMessage(label, ending)}});
    if (!ready)
        co_return;
    ApiService& api = _deps.api;
    HostAccessEngine& engine = _deps.engine;
    co_await runUserOperation(
        teamOperation(team, QStringLiteral("teams.changeManagedAccess"), ready->context),
        [&]() -> QCoro::Task<> {
            SshLogin login = co_await engine.loginFor(ready->host.host);
            RemoteHostLifecycleResult result;
            {
                RemoteHostLifecycleRequest request =
                    lifecycleRequest(team, member, grant, ready->host.host, std::move(login), ready->password.text);
                // Set here because lifecycleRequest leaves it out, and sharing again puts the
                // managed key back on the host.
                request.publicKey = grant.publicKey;
                // Only the chosen branch is started. Sharing gets an empty step callback, as this
                // flow opens no progress dialog.
                result = enable ? co_await engine.enableAccess(request, {}) : co_await engine.disableAccess(request);
            }
            secureWipe(ready->password.text);
            // The action's name ends the path, so sharing and unsharing report to different
            // addresses under the same grant. The engine's error goes along as text, or as null
            // when there is none.
            co_await api.post(
                grantPath(ready->grantId, accessActionName(action)),
                Json{{"provisioning_steps", result.provisioningSteps}, {"error", textOrNull(result.error)}});
            if (page.shown())
                co_await page.get()->reloadMemberHostAccess();
        },
        [&](const UserFailure& failed) { showAccessFailure(failed, page, nullptr); });
}

QCoro::Task<> HostAccessFlows::rotateManagedAccessKey(HostAccessPageLink page, Team team, TeamMember member,
                                                      Grant grant)
{
    const QString label = grantLabel(grant);
    const QString user = grant.remoteUsername;
    // The rotation question comes before the member key check, so declining it leaves the pins
    // untouched. No elevated-privilege question is put in this flow.
    const std::unique_ptr<Prepared> ready = co_await _preflight(
        page, team, member, grant,
        {.action = AccessAction::rotate,
         .operation = QStringLiteral("teams.rotateManagedKey"),
         .question =
             Question{QStringLiteral("Rotate managed SSH key?\n\nKorvane will generate a new managed key for ") + user +
                          QStringLiteral(" on ") + label +
                          QStringLiteral(", replace the key on the remote host, verify login, and update the "
                                         "encrypted key stored for this member."),
                      QStringLiteral("Rotate Key"), false},
         .sealsKey = true,
         .password = {QStringLiteral("Continue Rotate"),
                      host_access_texts::passwordMessage(label,
                                                         QStringLiteral(". Korvane will use it once to replace the "
                                                                        "managed SSH key for remote user ") +
                                                             user + QLatin1Char('.'))},
         .progress = {{QStringLiteral("Rotate Host Access Key"),
                       label + QStringLiteral(" · rotates managed key for ") + user}}});
    if (!ready)
        co_return;
    const std::shared_ptr<AccessProgressController> progress = ready->progress;
    ApiService& api = _deps.api;
    HostsNotifier& hosts = _deps.hosts;
    co_await runUserOperation(
        teamOperation(team, QStringLiteral("teams.rotateManagedKey"), ready->context),
        [&]() -> QCoro::Task<> {
            // May ask about adoption like setup does, because the engine raises the same error for
            // an account without this grant's mark. An empty result has already closed the dialog.
            const std::optional<RemoteHostLifecycleResult> result = co_await _provision(
                page, team, member, grant, *ready, &HostAccessEngine::rotateManagedKey,
                QStringLiteral(" exists without this grant's mark and was left as it is. The key was not rotated."));
            if (!result)
                co_return;
            // A new key comes back once the host may hold only it: stored even when a step after the swap failed.
            const bool newKey =
                result->managedKey.has_value() && result->managedKey->is_object() && !result->managedKey->empty();
            // Both halves are needed. Active without a key closes as failed and posts nothing; a
            // key with another status also closes as failed, yet the key is still posted below.
            const bool success = result->status == LifecycleStatus::active && newKey;
            progress->finish(success,
                             success
                                 ? std::nullopt
                                 : std::optional<QString>(result->error.value_or(QStringLiteral("Rotate failed."))));
            // Without a new key the stored one still stands, so there is nothing to post and no
            // list to reload.
            if (newKey) {
                // Comes before the reloads, so that the page and the host list read the record
                // with the new key in it.
                co_await api.post(
                    grantPath(ready->grantId, QStringLiteral("rotate-key")),
                    Json{{"managed_key", *result->managedKey}, {"provisioning_steps", result->provisioningSteps}});
                if (page.shown())
                    co_await page.get()->reloadMemberHostAccess();
                co_await hosts.fetch();
            }
        },
        [&](const UserFailure& failed) { showAccessFailure(failed, page, progress.get()); });
}

QCoro::Task<> HostAccessFlows::revokeManagedAccess(HostAccessPageLink page, Team team, TeamMember member, Grant grant)
{
    const QString label = grantLabel(grant);
    const QString user = grant.remoteUsername;
    // What happens to the account is the host's record's to say (the engine reads it), not the grant's.
    const QString ending =
        QStringLiteral(
            ". Korvane will use it once to remove the managed SSH key and sudo policy from remote account ") +
        user + QStringLiteral(", and the account itself only if Korvane created it.");
    const QString warning = QStringLiteral("This removes the managed SSH key, sudo policy, and this team host access "
                                           "grant. The remote account and its home directory are removed only if "
                                           "Korvane created them; an account that existed before stays.");
    // Asks its main question after the host fetch, since the text names the address. The lambda
    // captures this frame's label and user by reference, which holds because the frame waits here.
    const std::unique_ptr<Prepared> ready =
        co_await _preflight(page, team, member, grant,
                            {.action = AccessAction::revoke,
                             .operation = QStringLiteral("teams.revokeManagedAccess"),
                             .hostQuestion =
                                 [&](const QString& address) {
                                     return Question{host_access_texts::revokeConfirmation(label, user, address)};
                                 },
                             .password = {.actionLabel = QStringLiteral("Continue Revoke"),
                                          .message = host_access_texts::passwordMessage(label, ending),
                                          .warning = warning}});
    if (!ready)
        co_return;
    ApiService& api = _deps.api;
    HostAccessEngine& engine = _deps.engine;
    const SentryContext& context = ready->context;
    // Two nested operations: the inner one covers the work on the host and turns its failure into
    // a text, while the outer one covers deleting the grant and reloading. Each reports under its
    // own name.
    co_await runUserOperation(
        teamOperation(team, QStringLiteral("teams.revokeManagedAccess"), context),
        [&]() -> QCoro::Task<> {
            // Being set is the failure sign, not the text inside. If the engine ends in another
            // status without an error, this holds an empty text and the grant is still kept.
            std::optional<QString> cleanupError;
            const Caught cleanup =
                co_await catchAndReport(teamOperation(team, QStringLiteral("teams.revokeRemoteAccessCleanup"), context),
                                        [&]() -> QCoro::Task<> {
                                            // Filled by hand with just the login, account name,
                                            // marker and password: removal needs none of the sudo,
                                            // address or limit settings that lifecycleRequest
                                            // copies.
                                            RemoteHostLifecycleRequest request;
                                            request.host = ready->host.host;
                                            request.login = co_await engine.loginFor(ready->host.host);
                                            request.remoteUsername = user;
                                            request.marker = managedMarker(team, member, grant);
                                            request.sudoPassword = ready->password.text;
                                            const RemoteHostLifecycleResult result =
                                                co_await engine.revokeAccess(std::move(request));
                                            if (result.status != LifecycleStatus::revoked)
                                                cleanupError = result.error.value_or(QString());
                                        });
            // A thrown failure, such as a login that could not be opened, joins the path of a
            // result that is not revoked, so one test below covers both.
            if (cleanup)
                cleanupError = failureText(cleanup.failure);
            secureWipe(ready->password.text);
            // The grant may go only after the host is clean. Deleting it first would take away the
            // entry from which the administrator can try the cleanup again.
            if (cleanupError) {
                if (page.shown())
                    page.get()->notify(
                        QStringLiteral("Remote cleanup did not finish, so the team grant was kept for retry: ") +
                        *cleanupError);
                // Leaves only the inner coroutine, as a normal end: the failure handler below does
                // not run, so the message is not shown twice.
                co_return;
            }
            // Reached only with status revoked and nothing thrown. If this delete fails, the outer
            // handler shows it, and the host has already been cleaned by then.
            co_await api.deleteResource(grantPath(ready->grantId));
            if (page.shown())
                co_await page.get()->reloadMemberHostAccess();
        },
        [&](const UserFailure& failed) { showAccessFailure(failed, page, nullptr); });
}

} // namespace korvane
