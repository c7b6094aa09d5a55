/*
 * Works out which limits of a grant a host of a given system really enforces, and words the answer
 * as summaries, tooltips and option rows. The test is a comparison: hostArtefacts builds the texts
 * the engine would write or check for two capability sets that differ in one flag, and equal texts
 * mean that refusing the flag changes nothing (openAnyway). The wording functions walk the flag
 * tables and ask openAnyway for each refused flag, so a change in the policy generators shows up
 * here without an edit. Option rows go out through the ...Options functions and their answers come
 * back through applyAccessOptions. CommandRestrictionsDraft is separate: it holds the editable
 * copy of a command restriction policy until result() turns it back into one.
 */
#include "providers/teams/access/HostAccessPolicy.h"

#include "models/SudoLevel.h"
#include "services/provisioning/LinuxPolicy.h"
#include "services/provisioning/MacosPolicy.h"
#include "services/provisioning/WindowsPolicy.h"

#include <algorithm>
#include <array>

namespace korvane {

namespace {

using Flag = bool RemoteHostAccessCapabilities::*;

// A flag of the grant as the rows, summaries and tooltips name it.
struct FlagText {
    // A pointer to member, so one table row serves both to read a flag (caps.*f.flag) and to write
    // it, as openAnyway and applyAccessOptions do.
    Flag flag;
    // Must be unique across the three tables: applyAccessOptions looks up the keys of all of them
    // in the same result, so a shared key would set two flags from one answer.
    const char* key;     // the access options row key
    const char* word;    // the summary word
    // Has to end with a colon and one space. portForwardingTooltip cuts the last two characters to
    // get the bare name: "Local forward: " becomes "Local forward".
    const char* line;    // the tooltip line's start
    const char* title;   // the access options row title
    const char* display; // the name in notes
};

// In each of the three tables the order of the rows is the order of the words and lines shown, and
// it must match the order of the help texts handed to rowsOf.
const std::array<FlagText, 2> kAccessFlags{{
    {&RemoteHostAccessCapabilities::allowTerminal, "terminal", "SSH", "SSH terminal: ", "Allow SSH Terminal",
     "SSH terminal"},
    {&RemoteHostAccessCapabilities::allowSftp, "sftp", "SFTP", "SFTP: ", "Allow SFTP", "SFTP"},
}};
// openForwardKinds reads these rows by index (0 local, 1 remote, 2 dynamic), and
// portForwardingSummary takes three allowed words as "All enabled". Reordering or extending the
// table means changing both.
const std::array<FlagText, 3> kForwardFlags{{
    {&RemoteHostAccessCapabilities::allowPortForwardLocal, "local", "Local", "Local forward: ", "Local Forward",
     "Local Forward"},
    {&RemoteHostAccessCapabilities::allowPortForwardRemote, "remote", "Remote", "Remote forward: ", "Remote Forward",
     "Remote Forward"},
    {&RemoteHostAccessCapabilities::allowPortForwardDynamic, "dynamic", "SOCKS", "Dynamic SOCKS: ", "Dynamic SOCKS",
     "Dynamic SOCKS"},
}};
// accountPolicySummary depends on this table: on its four rows for "Fully self-managed", and on
// the words "Password" and "SSH key" standing in this order for "Credential changes allowed".
const std::array<FlagText, 4> kAccountFlags{{
    {&RemoteHostAccessCapabilities::allowPasswordChange, "password", "Password",
     "Password change: ", "Allow Password Change", "password change"},
    {&RemoteHostAccessCapabilities::allowSshKeyChange, "sshKey", "SSH key", "SSH key change: ", "Allow SSH Key Change",
     "SSH key change"},
    {&RemoteHostAccessCapabilities::allowShellChange, "shell", "Shell", "Shell change: ", "Allow Shell Change",
     "shell change"},
    {&RemoteHostAccessCapabilities::allowAuthorizedKeysModification, "authorizedKeys", "Authorized keys",
     "Authorized keys modification: ", "Allow Authorized Keys Modification", "authorized keys modification"},
}};

QString onOff(bool value)
{
    return value ? QStringLiteral("On") : QStringLiteral("Off");
}

// Resolves the stored OS text, missing or not, to a system with rules of its own, so the code
// below never has to handle an unknown host.
HostOs os(const std::optional<QString>& hostOs)
{
    return rulesOs(hostOsOf(hostOs));
}

// Everything the engine writes on, or checks of, a host of the system `system` for a grant with `caps`, for an
// example account. Two capability sets with the same texts leave the host configured the same way.
QStringList hostArtefacts(const RemoteHostAccessCapabilities& caps, HostOs system)
{
    // The account, key and marker are fixed so that two calls can differ through `caps` only. The
    // texts are compared with each other or searched, so any constant values would do.
    static const QString user = QStringLiteral("korv_probe");
    static const QString key =
        QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKorvaneProbeKeyForPolicyTextsOnly probe");
    static const QString marker = grantMarker(1, 2, 3, 4);
    switch (system) {
    case HostOs::windows:
        // The key line has to be the first item for each system, because forcedSftpOnly looks for
        // the forced command there. The Windows account script takes the password flag alone, so
        // another account flag can only count as enforced here if it changes the key line.
        return {windowspolicy::authorizedKeyLine(key, caps, {}),
                windowspolicy::accountPolicyScript(user, caps.allowPasswordChange)};
    case HostOs::macos:
        // macOS shares the key line of Linux and differs in its account script only.
        return {linuxpolicy::authorizedKeyLine(user, key, caps, {}), macospolicy::accountPolicyScript(user, caps)};
    case HostOs::linux:
    case HostOs::unknown: // os() gives rulesOs, never unknown
        break;
    }
    // Linux also compares the verification script, so a flag that only the check reads still
    // counts as making a difference.
    return {linuxpolicy::authorizedKeyLine(user, key, caps, {}), linuxpolicy::accountPolicyScript(user, caps),
            linuxpolicy::verifyRemoteAccessScript(user, marker, caps)};
}

// Whether the managed key runs nothing but the SFTP server.
bool forcedSftpOnly(const RemoteHostAccessCapabilities& caps, HostOs system)
{
    // Searches the generated key line instead of repeating the rule for when the engine forces
    // SFTP, so the two cannot drift apart.
    return hostArtefacts(caps, system).first().contains(QLatin1String("command=\"internal-sftp\""));
}

// A refused flag that the host gets all the same: allowing it would change nothing the engine writes.
bool openAnyway(const RemoteHostAccessCapabilities& caps, Flag flag, HostOs system)
{
    // An allowed flag is open by right, not in spite of a refusal. Callers can therefore ask about
    // any flag without testing it first.
    if (caps.*flag)
        return false;
    // Just the one flag is flipped and the rest of the grant stays, because the answer may depend
    // on it: refusing SOCKS can be without effect while Local is allowed and yet hold when both
    // are refused. allowPortForwarding is left as the grant has it.
    RemoteHostAccessCapabilities allowed = caps;
    allowed.*flag = true;
    return hostArtefacts(caps, system) == hostArtefacts(allowed, system);
}

// The blank grant the probes start from. Each flag is cleared by name, so the probes do not depend
// on the defaults of the struct.
RemoteHostAccessCapabilities nothingAllowed()
{
    RemoteHostAccessCapabilities caps;
    caps.allowTerminal = false;
    caps.allowSftp = false;
    caps.allowPortForwarding = false;
    caps.allowPortForwardLocal = caps.allowPortForwardRemote = caps.allowPortForwardDynamic = false;
    caps.allowPasswordChange = caps.allowSshKeyChange = caps.allowShellChange = false;
    caps.allowAuthorizedKeysModification = false;
    return caps;
}

// On Linux the engine hands the account's .ssh to root, but the account owns its home folder: refusing key
// changes is advisory there (the engine's own policy step says so).
bool keyLockAdvisory(const RemoteHostAccessCapabilities& caps, HostOs system)
{
    return system == HostOs::linux && caps.keysLocked();
}

// The two flags that the ownership of .ssh bears on. keyLockAdvisory judges the grant as a whole,
// so accountPolicyTooltip needs this to keep the advisory remark off the password and shell lines.
bool isKeyFlag(Flag flag)
{
    return flag == &RemoteHostAccessCapabilities::allowSshKeyChange ||
        flag == &RemoteHostAccessCapabilities::allowAuthorizedKeysModification;
}

QString hostsOf(HostOs system)
{
    return hostOsLabel(system) + QStringLiteral(" hosts");
}

// "a", "a and b", "a, b and c".
QString naturalList(const QStringList& items)
{
    // value(0) gives an empty text for an empty list, where last() below would need at least one
    // item.
    if (items.size() <= 1)
        return items.value(0);
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
        items.last();
}

} // namespace

// ---- what the engine enforces

ForwardKinds openForwardKinds(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs)
{
    // Reports what the host will let through, not what the grant says: a refused kind counts as
    // open when its refusal leaves the configuration unchanged.
    const HostOs system = os(hostOs);
    auto open = [&](Flag flag) { return caps.*flag || openAnyway(caps, flag, system); };
    return {open(kForwardFlags[0].flag), open(kForwardFlags[1].flag), open(kForwardFlags[2].flag)};
}

// Groups the forward kinds that open one another on this system, judged on blank grants and not on
// a particular member's. An empty result means that each kind can be refused by itself.
QList<QStringList> inseparableForwardKinds(const std::optional<QString>& hostOs)
{
    const HostOs system = os(hostOs);
    QList<QStringList> groups;
    QList<int> placed;
    for (int i = 0; i < int(kForwardFlags.size()); ++i) {
        // A kind that already joined an earlier group does not start one of its own, so no kind is
        // listed twice.
        if (placed.contains(i))
            continue;
        RemoteHostAccessCapabilities only = nothingAllowed();
        only.*kForwardFlags[i].flag = true;
        QStringList group{QString::fromLatin1(kForwardFlags[i].display)};
        for (int j = i + 1; j < int(kForwardFlags.size()); ++j) {
            RemoteHostAccessCapabilities other = nothingAllowed();
            other.*kForwardFlags[j].flag = true;
            // Both directions are needed: allowing i must open j and allowing j must open i. If
            // Local and Dynamic open each other but not Remote, i = 0 gives the group Local
            // Forward, Dynamic SOCKS and places 2, i = 1 stays alone, and i = 2 is skipped.
            if (!placed.contains(j) && openAnyway(only, kForwardFlags[j].flag, system) &&
                openAnyway(other, kForwardFlags[i].flag, system)) {
                group << QString::fromLatin1(kForwardFlags[j].display);
                placed << j;
            }
        }
        // A kind on its own can be told apart from the others, so it makes no group.
        if (group.size() > 1)
            groups << group;
    }
    return groups;
}

bool sftpRefusalEnforced(const std::optional<QString>& hostOs)
{
    // The terminal is allowed in this probe for the same reason as in notEnforcedNote: SFTP has to
    // be tested on a grant that is not already forced to SFTP only, or both sides would come out
    // equal.
    RemoteHostAccessCapabilities caps = nothingAllowed();
    caps.allowTerminal = true;
    return !openAnyway(caps, &RemoteHostAccessCapabilities::allowSftp, os(hostOs));
}

std::optional<QString> limitedSudoRefusal(const std::optional<QString>& hostOs)
{
    // Gives the text that explains the refusal, or none when the level can be offered. It asks the
    // engine's own rule where a key of the limited level would go, so the level is refused just as
    // long as that rule sends it to the administrators' keys.
    if (os(hostOs) == HostOs::windows &&
        windowspolicy::shouldUseAdminAuthorizedKeys(SudoLevel::limitedPasswordless, false))
        return QString::fromLatin1(windowspolicy::kLimitedSudoOnWindows);
    return std::nullopt;
}

bool resourceLimitsEnforced(const std::optional<QString>& hostOs)
{
    return os(hostOs) == HostOs::linux;
}

bool terminalRefusalAppliedByKorvaneOnly(const std::optional<QString>& hostOs)
{
    // Tests the one grant for which a forced SFTP command can be expected. If even its key line
    // carries none, the host itself does nothing to hold back the terminal.
    RemoteHostAccessCapabilities sftpOnly = nothingAllowed();
    sftpOnly.allowSftp = true;
    return !forcedSftpOnly(sftpOnly, os(hostOs));
}

bool commandsRunWithoutTerminal(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs)
{
    // Unlike terminalRefusalAppliedByKorvaneOnly, this judges the grant at hand: on the same host
    // an SFTP-only grant can stop commands while one that refuses both methods may not.
    return !caps.allowTerminal && !forcedSftpOnly(caps, os(hostOs));
}

// ---- summaries and tooltips

QString commandRestrictionsSummary(const QStringList& blockedKeys, const QStringList& customLines, bool enabled)
{
    // Off is told before the count, so stored blocks of a disabled policy are not shown as if they
    // applied.
    if (!enabled)
        return QStringLiteral("Off");
    // Keys and custom lines count alike: two keys and one line give "3 blocks configured", a
    // single key gives "1 block configured".
    const qsizetype n = blockedKeys.size() + customLines.size();
    if (n == 0)
        return QStringLiteral("Enabled, no blocks");
    return QString::number(n) + QStringLiteral(" block") + (n == 1 ? QString() : QStringLiteral("s")) +
        QStringLiteral(" configured");
}

QString commandRestrictionsTooltip(const QStringList& blockedKeys, const QStringList& customLines, bool enabled,
                                   const std::optional<QString>& hostOs)
{
    if (!enabled)
        return QStringLiteral("Command Restrictions are off.");
    QStringList lines{QStringLiteral("Host OS: ") + hostOsLabel(os(hostOs))};
    const QList<CommandRestrictionRule> rules = CommandRestrictionsService::rulesForOs(hostOs);
    // The lines follow the order of the blocked keys, not that of the rules. A key without a rule
    // for this system has no label and gets no line.
    for (const QString& key : blockedKeys)
        for (const CommandRestrictionRule& rule : rules)
            if (rule.key == key) {
                lines << rule.label;
                break;
            }
    lines << customLines;
    return lines.join(QLatin1Char('\n'));
}

QString accountPolicySummary(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs)
{
    const HostOs system = os(hostOs);
    QStringList allowed;
    QStringList notEnforced;
    for (const FlagText& f : kAccountFlags) {
        // An allowed flag goes into one list, and a refused one is named only when the refusal has
        // no effect. A refusal that holds is left out, which is what makes "Locked" the text for
        // an empty list.
        if (caps.*f.flag)
            allowed << QString::fromLatin1(f.word);
        else if (openAnyway(caps, f.flag, system))
            notEnforced << QString::fromLatin1(f.word);
    }
    QString text;
    // The special wordings go before the plain list. Password and SSH key together read
    // "Credential changes allowed", while Password and Shell read "Password, Shell". The list
    // comparison is by order, which the table fixes.
    if (allowed.isEmpty())
        text = QStringLiteral("Locked");
    else if (allowed.size() == 4)
        text = QStringLiteral("Fully self-managed");
    else if (allowed == QStringList{QStringLiteral("Password"), QStringLiteral("SSH key")})
        text = QStringLiteral("Credential changes allowed");
    else
        text = allowed.join(QStringLiteral(", "));
    // Appended whichever wording was chosen, so even a fully refused grant can read "Locked ·
    // Shell not enforced" and does not promise more than the host keeps.
    if (!notEnforced.isEmpty())
        text += QStringLiteral(" · ") + notEnforced.join(QStringLiteral(", ")) + QStringLiteral(" not enforced");
    return text;
}

QString accountPolicyTooltip(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs)
{
    const HostOs system = os(hostOs);
    QStringList lines;
    for (const FlagText& f : kAccountFlags) {
        QString line = QString::fromLatin1(f.line) + onOff(caps.*f.flag);
        // A refusal without any effect takes precedence over the advisory remark, so a line
        // carries at most one of the two.
        if (openAnyway(caps, f.flag, system))
            line += QStringLiteral(", not enforced by Korvane on ") + hostsOf(system);
        else if (isKeyFlag(f.flag) && keyLockAdvisory(caps, system))
            line += QStringLiteral(", advisory (the account owns its home folder and can replace its .ssh folder)");
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QString portForwardingSummary(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs)
{
    const HostOs system = os(hostOs);
    QStringList allowed;
    QStringList alsoOpen;
    for (const FlagText& f : kForwardFlags) {
        if (caps.*f.flag)
            allowed << QString::fromLatin1(f.word);
        else if (openAnyway(caps, f.flag, system))
            alsoOpen << QString::fromLatin1(f.word);
    }
    // The first part tells what was granted and the part after the dot what is open besides. With
    // Local allowed and SOCKS not separable from it the text is "Local · SOCKS also open".
    QString text = allowed.isEmpty() ? QStringLiteral("Disabled")
        : allowed.size() == 3        ? QStringLiteral("All enabled")
                                     : allowed.join(QStringLiteral(", "));
    if (!alsoOpen.isEmpty())
        text += QStringLiteral(" · ") + alsoOpen.join(QStringLiteral(", ")) + QStringLiteral(" also open");
    return text;
}

QString portForwardingTooltip(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs)
{
    const HostOs system = os(hostOs);
    QStringList allowedNames;
    // Collected before the lines are built, because the line of a refused kind names the allowed
    // kinds, including those that come later in the table.
    for (const FlagText& f : kForwardFlags)
        if (caps.*f.flag)
            allowedNames << QString::fromLatin1(f.line).chopped(2);
    QStringList lines;
    for (const FlagText& f : kForwardFlags) {
        QString line = QString::fromLatin1(f.line) + onOff(caps.*f.flag);
        // With no kind allowed, no other kind can be the cause, so the text points to the grant's
        // flag for forwarding as a whole. Otherwise the allowed kinds are named: with only Local
        // on, an inseparable SOCKS line reads "Dynamic SOCKS: Off, still open (this host cannot
        // tell it apart from Local forward)".
        if (openAnyway(caps, f.flag, system))
            line += allowedNames.isEmpty()
                ? QStringLiteral(", still open (an earlier grant allowed port forwarding as a whole)")
                : QStringLiteral(", still open (this host cannot tell it apart from ") + naturalList(allowedNames) +
                    QLatin1Char(')');
        else if (!(caps.*f.flag) && caps.portForwardingAllowed() &&
                 f.flag != &RemoteHostAccessCapabilities::allowPortForwardDynamic)
            // permitopen and permitlisten limit TCP forwards only; forwarding itself stays on for the other kind.
            line += QStringLiteral(", but forwards of Unix sockets stay possible");
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QString accessMethodsSummary(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs)
{
    const HostOs system = os(hostOs);
    QStringList allowed;
    QStringList notEnforced;
    for (const FlagText& f : kAccessFlags) {
        if (caps.*f.flag)
            allowed << QString::fromLatin1(f.word);
        else if (openAnyway(caps, f.flag, system))
            notEnforced << QString::fromLatin1(f.word);
    }
    QString text = allowed.isEmpty() ? QStringLiteral("Disabled") : allowed.join(QStringLiteral(", "));
    if (!notEnforced.isEmpty())
        text += QStringLiteral(" · ") + notEnforced.join(QStringLiteral(", ")) + QStringLiteral(" not enforced");
    // Independent of the part above, so both remarks can follow one another. A grant with SFTP
    // alone on a host that forces no SFTP command reads "SFTP · commands still run".
    if (commandsRunWithoutTerminal(caps, hostOs))
        text += QStringLiteral(" · commands still run");
    return text;
}

QString accessMethodsTooltip(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs)
{
    const HostOs system = os(hostOs);
    QStringList lines;
    for (const FlagText& f : kAccessFlags) {
        QString line = QString::fromLatin1(f.line) + onOff(caps.*f.flag);
        // When the refusal changes nothing on the host, that is the stronger statement and is told
        // alone. The remark on commands is for a terminal refusal that does have some effect.
        if (openAnyway(caps, f.flag, system))
            line += QStringLiteral(", not enforced on ") + hostsOf(system) +
                QStringLiteral(" (the managed key keeps ") + QString::fromLatin1(f.word) + QStringLiteral(" open)");
        else if (f.flag == &RemoteHostAccessCapabilities::allowTerminal && commandsRunWithoutTerminal(caps, hostOs))
            line += QStringLiteral(", but commands sent without a terminal still run (only SFTP-only access stops "
                                   "them)");
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- access options

namespace {

// Builds one dialog row per flag, preset to the grant's present value. The help texts are paired
// by position, and a missing one gives an empty help text instead of an index error.
template <std::size_t N>
QList<AccessOptionDraft> rowsOf(const std::array<FlagText, N>& flags, const RemoteHostAccessCapabilities& caps,
                                const QStringList& helps)
{
    QList<AccessOptionDraft> rows;
    for (std::size_t i = 0; i < N; ++i)
        rows.append({QString::fromLatin1(flags[i].key), QString::fromLatin1(flags[i].title), helps.value(int(i)),
                     caps.*flags[i].flag});
    return rows;
}

// What the host does not enforce of `flags` when they are refused, as one note, or none.
template <std::size_t N>
std::optional<QString> notEnforcedNote(const std::array<FlagText, N>& flags, HostOs system)
{
    // Starts from the blank grant and not from the member's, so the note describes the host and
    // stays the same whatever the rows are set to.
    const RemoteHostAccessCapabilities none = nothingAllowed();
    QStringList names;
    for (const FlagText& f : flags) {
        // A fresh copy for each flag, so that the terminal allowed for the SFTP probe does not
        // carry over to the next one.
        RemoteHostAccessCapabilities caps = none;
        if (f.flag == &RemoteHostAccessCapabilities::allowSftp)
            caps.allowTerminal = true; // a terminal-less, SFTP-less grant is forced to SFTP-only elsewhere
        if (openAnyway(caps, f.flag, system))
            names << QString::fromLatin1(f.display);
    }
    if (names.isEmpty())
        return std::nullopt;
    return QStringLiteral("Korvane does not enforce refusing ") + naturalList(names) + QStringLiteral(" on ") +
        hostsOf(system) + QStringLiteral(": the host's own settings decide.");
}

} // namespace

AccessOptionsSpec accessMethodsOptions(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs)
{
    const HostOs system = os(hostOs);
    QStringList notes;
    if (const auto note = notEnforcedNote(kAccessFlags, system))
        notes << *note;
    // The same SFTP-only probe as in terminalRefusalAppliedByKorvaneOnly; it decides whether the
    // sentence below may name SFTP-only access as the exception. That sentence is added for each
    // system, so the notes of this dialog are never empty.
    RemoteHostAccessCapabilities sftpOnly = nothingAllowed();
    sftpOnly.allowSftp = true;
    notes << QStringLiteral("Refusing the SSH terminal withholds the terminal only: commands still run") +
            (forcedSftpOnly(sftpOnly, system) ? QStringLiteral(" unless SFTP is all that is allowed.")
                                              : QStringLiteral("."));
    return {QStringLiteral("Access Methods"),
            rowsOf(kAccessFlags, caps,
                   {QStringLiteral("Lets this member open an SSH terminal session to the managed remote account."),
                    QStringLiteral("Lets this member browse, upload, and download files using SFTP for the managed "
                                   "remote account.")}),
            notes.join(QLatin1Char(' ')), terminalRefusalAppliedByKorvaneOnly(hostOs)};
}

AccessOptionsSpec portForwardingOptions(const RemoteHostAccessCapabilities& caps, const std::optional<QString>& hostOs)
{
    QStringList notes;
    // One sentence per group. A pair ends with "allowing one allows both.", a group of three with
    // "all of them.", and a system that separates all kinds gets no note.
    for (const QStringList& group : inseparableForwardKinds(hostOs))
        notes << naturalList(group) + QStringLiteral(" cannot be told apart on ") + hostsOf(os(hostOs)) +
                QStringLiteral(": allowing one allows ") +
                (group.size() == 2 ? QStringLiteral("both.") : QStringLiteral("all of them."));
    return {QStringLiteral("Port Forwarding"),
            rowsOf(kForwardFlags, caps,
                   {QStringLiteral("Opens a port on the expert\u2019s computer and forwards it through this SSH host "
                                   "to a service reachable from the host."),
                    QStringLiteral("Opens a port on the remote SSH host and forwards traffic back to the "
                                   "expert\u2019s computer. Often needs SSH server support and firewall rules."),
                    QStringLiteral("Creates a SOCKS proxy on the expert\u2019s computer. Browser or app traffic sent "
                                   "to this proxy exits through the SSH host.")}),
            notes.isEmpty() ? std::nullopt : std::optional<QString>(notes.join(QLatin1Char(' ')))};
}

AccessOptionsSpec accountPolicyOptions(const RemoteHostAccessCapabilities& caps, GrantEditor editor,
                                       const std::optional<QString>& hostOs)
{
    // `editor` changes only the wording of the password help; the rows, their values and the notes
    // are the same for both editors.
    const HostOs system = os(hostOs);
    QStringList notes;
    if (const auto note = notEnforcedNote(kAccountFlags, system))
        notes << *note;
    if (system == HostOs::linux)
        notes << QStringLiteral("Allowing SSH key change or authorized keys modification allows both, and refusing "
                                "them is advisory: the account owns its home folder and can replace its .ssh folder.");
    return {QStringLiteral("Account Policy"),
            rowsOf(kAccountFlags, caps,
                   {editor == GrantEditor::edit
                        ? QStringLiteral("Lets this member change the Linux password for the managed remote account. "
                                         "Disabled by default.")
                        : QStringLiteral("Lets this member change the password for the managed remote account. "
                                         "Disabled by default."),
                    QStringLiteral("Lets this member replace SSH keys for this account. This can bypass Korvane "
                                   "revoke and rotate controls."),
                    QStringLiteral("Lets this member change the login shell, for example from /bin/bash to another "
                                   "shell."),
                    QStringLiteral("Lets this member edit ~/.ssh/authorized_keys. This can add unmanaged access "
                                   "keys.")}),
            notes.isEmpty() ? std::nullopt : std::optional<QString>(notes.join(QLatin1Char(' ')))};
}

// Writes a dialog's answers back into the grant. Only flags whose key is in `result` change, so
// the answer of one dialog leaves what the other dialogs cover as it was.
void applyAccessOptions(RemoteHostAccessCapabilities& caps, const AccessOptionsResult& result)
{
    auto apply = [&](const auto& flags) {
        bool touched = false;
        for (const FlagText& f : flags)
            if (result.contains(QString::fromLatin1(f.key))) {
                // Anything other than true refuses the flag.
                caps.*f.flag = result.value(QString::fromLatin1(f.key)) == true;
                touched = true;
            }
        return touched;
    };
    apply(kAccessFlags);
    apply(kAccountFlags);
    // allowPortForwarding is derived again only when a forward row was answered: Local off, Remote
    // on, SOCKS off gives true, all three off gives false. Doing it after each dialog would take
    // forwarding away from a grant that has only the flag for the whole, just because its account
    // policy was saved.
    if (apply(kForwardFlags))
        caps.allowPortForwarding =
            caps.allowPortForwardLocal || caps.allowPortForwardRemote || caps.allowPortForwardDynamic;
}

// ---- command restrictions

QStringList normalizedCustomCommands(const QString& buffer)
{
    // Order is kept and the first of equal lines stays; lines are compared after trimming. The
    // lines "ls ", an empty one, "ls" and "rm" become "ls" and "rm".
    QStringList out;
    for (const QString& raw : buffer.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.isEmpty() && !out.contains(line))
            out << line;
    }
    return out;
}

int customCommandCount(const QString& buffer)
{
    // Counts the lines as typed, without dropping repeats, so it can be higher than the number of
    // commands normalizedCustomCommands returns.
    int n = 0;
    for (const QString& line : buffer.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            ++n;
    return n;
}

QString commandRestrictionCardSubtitle(int blocked, int total, bool enabled)
{
    if (!enabled)
        return QStringLiteral("Disabled");
    // A total of 0 means there are no listed commands to measure against, and the number is then
    // told as custom ones: 3 of 0 reads "3 custom", 2 of 10 reads "2 blocked / 10 commands".
    if (total != 0)
        return QStringLiteral("%1 blocked / %2 commands").arg(blocked).arg(total);
    return QStringLiteral("%1 custom").arg(blocked);
}

QStringList withRuleKeys(QStringList set, const QList<CommandRestrictionRule>& rules, bool block)
{
    // Only keys of the given rules are added or removed. With a and x in the set and rules a and
    // b, blocking gives a, x, b and unblocking leaves x.
    for (const CommandRestrictionRule& rule : rules) {
        if (block && !set.contains(rule.key))
            set << rule.key;
        else if (!block)
            set.removeAll(rule.key);
    }
    return set;
}

CommandRestrictionsDraft::CommandRestrictionsDraft(const CommandRestrictionPolicy& policy,
                                                   const std::optional<QString>& hostOs)
    : _enabled(policy.enabled)
    , _custom(policy.customBlockedCommands.join(QLatin1Char('\n')))
    , _osLabel(hostOsLabel(os(hostOs)))
    , _rules(CommandRestrictionsService::rulesForOs(hostOs))
{
    // Goes through the setter so that repeated keys in a stored policy are dropped from the start.
    setBlockedKeys(policy.blockedCommandKeys);
    // Categories appear in the order in which their group first occurs among the rules. Rules of
    // one group need not be adjacent, since each rule looks for an existing category first.
    for (const CommandRestrictionRule& rule : _rules) {
        auto it = std::find_if(_categories.begin(), _categories.end(),
                               [&rule](const Category& c) { return c.name == rule.group; });
        if (it == _categories.end())
            _categories.append({rule.group, {rule}});
        else
            it->rules.append(rule);
    }
}

void CommandRestrictionsDraft::setBlockedKeys(const QStringList& keys)
{
    // Replaces the whole selection and keeps each key once, in the given order; blockAllSubtitle
    // relies on that, as it shows the size of the list. Keys without a rule for this system are
    // kept too, so result() hands them back.
    _blocked.clear();
    for (const QString& key : keys)
        if (!_blocked.contains(key))
            _blocked << key;
}

int CommandRestrictionsDraft::blockedIn(const Category& category) const
{
    // Counts from the category's rules and not from the blocked keys, so a key that belongs to no
    // rule here is not counted.
    int n = 0;
    for (const CommandRestrictionRule& rule : category.rules)
        if (_blocked.contains(rule.key))
            ++n;
    return n;
}

bool CommandRestrictionsDraft::allBlocked() const
{
    // Without rules the loop below would find nothing unblocked and report that all is blocked.
    if (_rules.isEmpty())
        return false;
    for (const CommandRestrictionRule& rule : _rules)
        if (!_blocked.contains(rule.key))
            return false;
    return true;
}

void CommandRestrictionsDraft::setAllBlocked(bool blocked)
{
    // Works on the rules of this system only: blocked keys without a rule here survive both
    // switching all on and switching all off.
    _blocked = withRuleKeys(_blocked, _rules, blocked);
}

QString CommandRestrictionsDraft::blockAllSubtitle() const
{
    return QStringLiteral("%1 blocked / %2 commands").arg(_blocked.size()).arg(_rules.size());
}

CommandRestrictionPolicy CommandRestrictionsDraft::result() const
{
    // The custom text is cleaned only here, so blank and repeated lines may stand in the draft
    // while it is edited. A disabled policy keeps its keys and commands, so switching it off does
    // not lose them.
    return {_enabled, _blocked, normalizedCustomCommands(_custom)};
}

} // namespace korvane
