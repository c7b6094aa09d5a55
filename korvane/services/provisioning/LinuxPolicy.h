#pragma once
// The Linux access policy of a grant: the script texts (pure functions, each value through shellQuote) and
// the labelled steps that run them. What a grant leaves on a host:
//   the key block        "# Korvane managed access start <marker>", the key line, "... end <marker>" in
//                        ~/.ssh/authorized_keys (other lines kept; owner, group and mode restored on removal)
//   the session wrapper  /usr/local/bin/korvane-managed-session-<user> while SFTP is refused
//   the sudoers file     /etc/sudoers.d/99-korvane-<user>; the legacy /etc/sudoers.d/korvane-<user> is deleted
//   the main block       "# Korvane managed sudo policy for <user> start/end" in /etc/sudoers
//   the limits file      /etc/security/limits.d/99-korvane-<user>.conf while some limit is set
//   the grant's mark     kAccountMarkFolder/<user> (root only): the grant's marker, the account's UID, whether the
//                        grant created or adopted it, and what adoption may change (the password state and the
//                        expiry the account had), and the fingerprint of the managed key the grant installed;
//                        Share, Edit, Unshare and Revoke act only on an account that carries it, Share and Edit
//                        only with the key it records, and Revoke puts back what it recorded and removes the
//                        files above
// Every edit of a sudoers file works on a copy checked with visudo -cf and renamed into place, under flock on
// /run/korvane-provisioning/lock; an /etc/sudoers change keeps a backup of the file it replaced only until sudo's
// whole configuration has passed visudo -c after it (a failing one gets the backup back). Root never writes through a
// name the member can plant: files in root's folders are made with mktemp and renamed into place, and the key
// folder in the member's home is entered and held by root before anything in it is read or written
// (keyFolderFunctions).

#include "services/provisioning/ProvisionRecords.h"
#include "services/provisioning/RemoteRunner.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace korvane {

namespace linuxpolicy {

// The fixed lock file that serialises the engine's edits on one host, in a folder only root writes.
inline constexpr char kLockFolder[] = "/run/korvane-provisioning";
inline constexpr char kLockFile[] = "/run/korvane-provisioning/lock";
// The folder of the grants' marks (root only, kept across restarts).
inline constexpr char kStateFolder[] = "/var/lib/korvane-provisioning";
inline constexpr char kAccountMarkFolder[] = "/var/lib/korvane-provisioning/accounts";

QString sudoersPath(const QString& user);
QString legacySudoersPath(const QString& user);
QString managedSessionCommandPath(const QString& user);
QString limitsPath(const QString& user);
QString accountMarkPath(const QString& user);

// The key options that leave one forwarding direction nothing to use while the other is allowed (checked with
// OpenSSH 9.2; "none" is not accepted in a key line, the whole line is refused). The listen host of a remote
// forward is compared in lower case, so an upper-case pattern never matches, and ports below 1024 need root
// anyway; the one target a local or dynamic forward may open is port 1 of the host's loopback (tcpmux, unused).
inline constexpr char kNoRemoteForwards[] = "permitlisten=\"NO-REMOTE-FORWARDS:1\"";
inline constexpr char kNoLocalForwards[] = "permitopen=\"127.0.0.1:1\"";
// The option that takes everything from a key but what later options give back (OpenSSH 7.2): the key of a grant
// limited to SFTP carries it.
inline constexpr char kRestrict[] = "restrict";

// The from= option (addresses trimmed, blank/quoted/duplicate ones dropped), none when nothing remains.
std::optional<QString> authorizedKeyFromOption(const QStringList& allowedIps);
// The options that apply, then the trimmed key. With some forwarding allowed, a direction the grant leaves off
// gets kNoRemoteForwards or kNoLocalForwards (local and dynamic forwards are one direction to the server). A grant
// limited to SFTP (terminal off, SFTP on) gets kRestrict, "port-forwarding" when some kind is allowed, and
// command="internal-sftp"; one that refuses SFTP gets the session wrapper as its forced command.
QString authorizedKeyLine(const QString& user, const QString& publicKey, const RemoteHostAccessCapabilities& caps,
                          const QStringList& allowedIps);
// The sudo rule line of a level.
QString sudoRule(const QString& user, SudoLevel sudoLevel, const QStringList& limitedCommands);

// ---- checks of what the service sent, before anything is written

// One "ssh-ed25519 <base64> [comment]" line without control characters; the reason otherwise.
std::optional<QString> checkPublicKey(const QString& publicKey);
// Each non-blank address an IPv4/IPv6 address or CIDR; the reason otherwise.
std::optional<QString> checkAllowedIps(const QStringList& allowedIps);

// ---- script texts (each a bash script run whole as root unless said otherwise)

// "set -e" and the exit handler every root script starts with: it removes $tmp, gives a held key folder back
// (kv_release) and frees the macOS lock folder, whichever way the script ends.
QString scriptPrelude();
// The functions through which root touches an account's key folder (needs $user and $home; sets $uid and
// $gid): kv_enter create|existing steps into $home/.ssh (making it with "create") after checking that $home is
// the account's own folder at that very path (no link on the way, owned by the account, never root; no folder
// above it the account can change), checks that .ssh is a folder (no link) of the account's or root's right
// inside the home, and holds it (owner root, mode 700) until kv_release gives it back with
// $kv_owner, $kv_group and $kv_mode (what it was, unless the script sets them); kv_check_file NAME refuses a
// name in it that is a link, not a regular file, has more than one name, or belongs to someone else. Every
// refusal ends the script with "...; nothing was changed". GNU and BSD stat alike (Linux and macOS).
QString keyFolderFunctions();

QString installAuthorizedKeyScript(const QString& user, const QString& keyLine, const QString& marker);
QString accountPolicyScript(const QString& user, const RemoteHostAccessCapabilities& caps);
QString sessionWrapperText();
// The lines of the limits file, none when no limit is set: per limit the first of its two keys that
// resourceLimitOf reads (the engine checked them with checkResourceLimits), or a positive fraction, rounded.
QStringList resourceLimitLines(const QString& user, const Json& limits);
QString applyResourceLimitsScript(const QString& user, const QStringList& lines);
QString ensureSudoersIncludeDirScript();
// The host's check of the limited commands a rule lists, run as root under the lock before the rule is written
// (also on macOS): each command's file, as written and where its links lead, must exist and be a file; it and
// every folder above it must belong to root and be writable by neither group nor others; neither name may be in
// the shell or runner tables (LimitedSudo.h) nor be one of the engine's own files, compared in lower case. The
// first refused command ends the script: "limited sudo command <path> is refused: <why>; nothing was changed".
// Empty for no commands. GNU and BSD stat alike.
QString sudoCommandCheckScript(const QStringList& commands);
// `commands`: the limited commands the rule lists (none for a rule of ALL), checked first.
QString applySudoPolicyScript(const QString& user, const QString& rule, const QStringList& commands = {});
QString applySudoersMainPolicyScript(const QString& user, const QString& rule, const QStringList& commands = {});
QString removeSudoersScript(const QString& user);
QString verifyRemoteAccessScript(const QString& user, const QString& marker, const RemoteHostAccessCapabilities& caps);
// Drops every block of the grant (its key, a login-check block, a rotation's next key) from every candidate file,
// restoring owner, group and mode, and fails when the marker is still found. `homeLookup` as for the extra blocks.
QString removeAuthorizedKeyScript(const QString& user, const QString& marker, const QString& homeLookup = {});
// After a revoke that keeps the account: the key folder and file that the grant gave to root ("key changes not
// allowed") go back to the account, modes 700 and 600, so its owner manages her keys again. Anything the account
// owns already is left alone.
QString releaseKeyFolderScript(const QString& user);
// A second block of the grant: the rotation's new key ("<marker> next"), or the temporary login-check block
// (the key without from= and command=, placed first so sshd uses it for our own login).
// `homeLookup`: the lines that set $home, for a host without getent (macOS); none: getent's answer.
enum class ExtraBlock { rotationNext, loginCheck };
QString extraStartLine(ExtraBlock kind, const QString& marker);
QString extraEndLine(ExtraBlock kind, const QString& marker);
QString addExtraBlockScript(const QString& user, ExtraBlock kind, const QString& keyLine, const QString& marker,
                            const QString& homeLookup = {});
QString removeExtraBlockScript(const QString& user, ExtraBlock kind, const QString& marker,
                               const QString& homeLookup = {});
// The login check's key line: the key without from= and command=, allowing nothing else.
QString loginCheckKeyLine(const QString& publicKey);
// Whether the grant's key line keeps our own login check from running a command (from=, or SFTP only).
bool loginCheckNeedsOwnBlock(const RemoteHostAccessCapabilities& caps, const QStringList& allowedIps);
QString verifySudoScript(const QString& user, SudoLevel sudoLevel, const QStringList& limitedCommands);
// Ends every session and process of the account (unshare, revoke): "end remote sessions".
QString endSessionsScript(const QString& user);
// The three-valued probe: prints "exists", "absent" or "refused" (the account may not be adopted: UID below
// 1000, a member of sudo/wheel/admin, or the connecting login) on standard output.
QString userProbeScript(const QString& user, const QString& adminLogin);
// The grant's mark on an account. The check prints "ours" (the mark names this grant and the account's UID),
// "absent" (no such account), "unmarked" or "other" (another grant's mark); with `required` it fails unless the
// answer is "ours", saying that nothing was changed. `markPath`: the mark file (a folder of root's on every OS).
QString checkGrantMarkScript(const QString& user, const QString& marker, const QString& markPath, bool required);
// Writes the mark when the account carries none of this grant: `created` or, for an adopted account, what it
// had before the grant changed it (its password state and expiry). A mark of this grant is kept as it is.
QString markAccountScript(const QString& user, const QString& marker, bool created);
// Sets the managed key's fingerprint ("key=") in the mark of this grant (`markPath`, a folder of root's on every
// OS), keeping its other lines; fails, saying that nothing was changed, when the mark names another grant or none.
QString recordManagedKeyScript(const QString& marker, const QString& markPath, const QString& fingerprint);
// Prints the mark's "origin=" and "key=" lines (each empty when the mark has none; a mark written before the key
// was recorded has no key); fails unless the mark is a regular file of root's.
QString readGrantMarkScript(const QString& markPath);
// What a mark says beyond whose it is: "created" or "adopted", and the managed key's fingerprint.
struct GrantMarkFields {
    QString origin;
    QString key;
};
// The lines readGrantMarkScript prints (the Windows mark's own script prints the same).
GrantMarkFields parseGrantMarkFields(const QString& output);
// After Revoke (or a rolled-back adoption): an account that is kept gets back the password state and expiry its
// mark recorded; the session wrapper, the limits file and the mark go, whether the account is kept or not.
QString restoreAccountScript(const QString& user, bool accountKept);
// "sudo bash -lc " + the quoted script.
QString asRoot(const QString& script);

} // namespace linuxpolicy

// The steps themselves, each through RemoteRunner::runRequired with the operation's steps and password.
class LinuxPolicySteps {
public:
    LinuxPolicySteps(RemoteRunner& runner, ProvisionSteps& steps, QString user, QString sudoPassword);

    QCoro::Task<> checkSudoPassword();
    QCoro::Task<> ensureRemoteUser(const QString& shell);
    QCoro::Task<> installAuthorizedKey(const QString& publicKey, const QString& marker,
                                       const RemoteHostAccessCapabilities& caps, const QStringList& allowedIps);
    QCoro::Task<> applyAccountPolicy(const RemoteHostAccessCapabilities& caps);
    QCoro::Task<> applyResourceLimits(const Json& limits);
    QCoro::Task<> applySudoPolicy(SudoLevel sudoLevel, bool passwordless, const QStringList& limitedCommands);
    QCoro::Task<> verifyRemoteAccessFiles(const QString& marker, const RemoteHostAccessCapabilities& caps);
    QCoro::Task<> verifySudoPolicy(SudoLevel sudoLevel, bool passwordless, const QStringList& limitedCommands);
    QCoro::Task<> removeAuthorizedKeyBlock(const QString& marker);
    QCoro::Task<> removeSudoersFile();
    QCoro::Task<> releaseKeyFolder();
    QCoro::Task<> endSessions();
    // "check grant mark": the answer of checkGrantMarkScript; with `required`, a failure unless "ours".
    QCoro::Task<QString> checkGrantMark(const QString& marker, bool required);
    QCoro::Task<> markAccount(const QString& marker, bool created);
    // "record managed key": the fingerprint of the key the grant's block now holds, in the grant's mark.
    QCoro::Task<> recordManagedKey(const QString& marker, const QString& publicKey);
    // "read grant mark": the origin and the managed key the mark records (after checkGrantMark said "ours").
    QCoro::Task<linuxpolicy::GrantMarkFields> readGrantMark();
    QCoro::Task<> restoreAccount(bool accountKept);
    QCoro::Task<> addExtraBlock(linuxpolicy::ExtraBlock kind, const QString& publicKey, const QString& marker,
                                const RemoteHostAccessCapabilities& caps, const QStringList& allowedIps);
    QCoro::Task<> removeExtraBlock(linuxpolicy::ExtraBlock kind, const QString& marker);

    RemoteRunner& runner() const { return _runner; }
    ProvisionSteps& steps() const { return _steps; }
    const QString& user() const { return _user; }
    const QString& sudoPassword() const { return _sudoPassword; }

private:
    QCoro::Task<RemoteCommandResult> _step(QString label, QString script);

    RemoteRunner& _runner;
    ProvisionSteps& _steps;
    QString _user;
    QString _sudoPassword;
};

} // namespace korvane
