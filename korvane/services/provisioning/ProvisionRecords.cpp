/*
 * Holds the records and fixed texts of provisioning: errors, steps with their JSON form, status
 * names, grant marks, and what a host can enforce of a grant's capabilities. Steps collect in
 * ProvisionSteps as work proceeds and are turned into JSON for the result. Several of the texts
 * are matched elsewhere by their wording, so a change to a format must reach its readers too.
 */
#include "services/provisioning/ProvisionRecords.h"

#include "models/HostOs.h"

#include <QRegularExpression>

namespace korvane {

// what() carries the "Bad state: " prefix while _message does not. Code that recognises an error
// through errorDisplayText must therefore search inside the text, not compare its start.
RemoteHostError::RemoteHostError(const QString& message)
    : std::runtime_error(QStringLiteral("Bad state: %1").arg(message).toStdString())
    , _message(message)
{}

// An unknown stored word raises an error instead of passing for some level. The word is collapsed
// to single spaces and cut to 40 characters to keep the message short.
SudoLevel knownSudoLevel(const StoredSudoLevel& level)
{
    if (const std::optional<SudoLevel> known = level.level())
        return *known;
    throw RemoteHostError(
        QStringLiteral("The sudo level \"%1\" is not one Korvane knows.").arg(level.word().simplified().left(40)));
}

// Differs from sudoVerified only for SudoLevel::none: with passwordlessSudo true, this gives false
// and sudoVerified gives true. For limitedPasswordless both ignore the flag.
bool sudoGranted(SudoLevel sudoLevel, bool passwordlessSudo)
{
    switch (sudoLevel) {
    case SudoLevel::none:
        return false;
    case SudoLevel::passwordless:
        return passwordlessSudo;
    case SudoLevel::limitedPasswordless:
        return true;
    }
    return false; // not reached: every level returns above
}

bool sudoVerified(SudoLevel sudoLevel, bool passwordlessSudo)
{
    switch (sudoLevel) {
    case SudoLevel::none:
    case SudoLevel::passwordless:
        return passwordlessSudo;
    case SudoLevel::limitedPasswordless:
        return true;
    }
    return false; // not reached: every level returns above
}

RemoteAccountExistsError::RemoteAccountExistsError(const QString& user)
    : RemoteHostError(
          QStringLiteral("Remote user %1 already exists; its owner must confirm before it is managed.").arg(user))
    , _user(user)
{}

// Reads UTF-8, matching the toStdString() with which RemoteHostError stores its text.
QString errorDisplayText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// The command stays empty and the exit code is -1, since this record describes a failure and not a
// command that returned.
RemoteProvisionStep RemoteProvisionStep::failed(const QString& label, const QString& errorText)
{
    return {label, QString(), -1, QString(), errorText, false};
}

Json RemoteProvisionStep::toJson() const
{
    Json out = Json::object();
    out["label"] = label.toStdString();
    out["command"] = command.toStdString();
    out["exit_code"] = exitCode;
    out["stdout"] = stdoutText.toStdString();
    out["stderr"] = stderrText.toStdString();
    out["ok"] = ok;
    return out;
}

// The step is appended before the callback runs, so a listener that looks at the list already
// finds it there.
void ProvisionSteps::record(RemoteProvisionStep step)
{
    steps.append(step);
    if (onStep)
        onStep(steps.last());
}

Json ProvisionSteps::toJson() const
{
    Json out = Json::array();
    for (const RemoteProvisionStep& step : steps)
        out.push_back(step.toJson());
    return out;
}

HostEnforcement hostEnforcement(HostOs os, const RemoteHostAccessCapabilities& caps)
{
    const QString local = QStringLiteral("local");
    const QString remote = QStringLiteral("remote");
    const QString dynamic = QStringLiteral("dynamic");
    HostEnforcement out;
    const bool windows = os == HostOs::windows;
    // A group holds the kinds the host can only switch together. Outside Windows, remote stands in
    // no group and so never appears in forwardKindsAllowedAnyway.
    out.forwardKindGroups =
        windows ? QList<QStringList>{{local, remote, dynamic}} : QList<QStringList>{{local, dynamic}};
    const QList<std::pair<QString, bool>> kinds = {{local, caps.localForwardAllowed()},
                                                   {remote, caps.remoteForwardAllowed()},
                                                   {dynamic, caps.dynamicForwardAllowed()}};
    // Allowing one kind of a group opens the rest of it. With only local allowed, Windows lists
    // remote and dynamic as allowed anyway, other systems only dynamic; a group with no allowed
    // kind adds nothing.
    for (const QStringList& group : out.forwardKindGroups) {
        bool groupAllowed = false;
        for (const auto& [kind, allowed] : kinds)
            groupAllowed = groupAllowed || (allowed && group.contains(kind));
        for (const auto& [kind, allowed] : kinds)
            if (groupAllowed && !allowed && group.contains(kind))
                out.forwardKindsAllowedAnyway << kind;
    }
    out.unixSocketRemoteForwards = !windows && caps.portForwardingAllowed();
    out.keyChangesAdvisory = caps.keysLocked();
    out.sftpNotEnforced = windows && !caps.allowSftp;
    return out;
}

HostEnforcement hostEnforcement(const QString& remoteOs, const RemoteHostAccessCapabilities& caps)
{
    return hostEnforcement(rulesOs(hostOsOf(remoteOs)), caps);
}

QString provisionStatusName(ProvisionStatus status)
{
    switch (status) {
    case ProvisionStatus::active:
        return QStringLiteral("active");
    case ProvisionStatus::provisioningFailed:
        return QStringLiteral("provisioning_failed");
    case ProvisionStatus::failedNeedsCleanup:
        return QStringLiteral("failed_needs_cleanup");
    }
    return QString(); // not reached: every status returns above
}

// isGrantMarker checks this exact form, so both must change together. All four ids are qint64, so
// the compiler will not notice swapped arguments: 3, 14, 7, 42 gives "team:3 member:14 host:7
// user:42".
QString grantMarker(qint64 teamId, qint64 memberId, qint64 hostId, qint64 memberUserId)
{
    return QStringLiteral("team:%1 member:%2 host:%3 user:%4").arg(teamId).arg(memberId).arg(hostId).arg(memberUserId);
}

// The order here is team, user, host, unlike grantMarker, and the member id is left out: 3, 42, 7
// gives "korvane-3-42-7".
QString managedKeyComment(qint64 teamId, qint64 memberUserId, qint64 hostId)
{
    return QStringLiteral("korvane-%1-%2-%3").arg(teamId).arg(memberUserId).arg(hostId);
}

bool isGrantMarker(const QString& marker)
{
    // Nineteen digits hold the largest qint64, 9223372036854775807, and the optional minus admits
    // negative ids, so whatever grantMarker produces matches.
    static const QRegularExpression form(
        QStringLiteral("^team:-?[0-9]{1,19} member:-?[0-9]{1,19} host:-?[0-9]{1,19} user:-?[0-9]{1,19}$"));
    return form.match(marker).hasMatch();
}

} // namespace korvane
