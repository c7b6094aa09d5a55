#pragma once
// The Windows access policy of a grant: PowerShell script texts (pure functions; every value through
// psSingleQuote) that the Windows variant sends with powershellCommand. What a grant leaves on a host:
//   the local account   full name "Korvane Managed User", description "Managed by Korvane team host access"
//                       (the description marks an account this engine created), a random password made on the
//                       host that nobody learns, never expiring
//   the profile entry   ProfileList\<SID>: ProfileImagePath C:\Users\<user>, State 0, RefCount 0
//   the key block       "# Korvane managed access start <marker>", the key line, "... end <marker>" written as
//                       ASCII into <home>\.ssh\authorized_keys, or, for an administrator account, into
//                       %ProgramData%\ssh\administrators_authorized_keys
//   Administrators      the account is a member exactly while the administrator rule holds
//   the grant's mark    the registry key kMarkKey\<user> (writable by administrators only): the grant's marker,
//                       the account's SID, whether the grant created or adopted it, and UserMayChangePassword and
//                       the enabled state it had then, and the fingerprint of the managed key the grant installed
//                       (Key); Share, Edit, Unshare and Revoke act only on an account that carries it (Share and
//                       Edit only with the key it records), and Revoke puts both back on a kept account and removes
//                       the key
// An existing account without the grant's mark is adopted only when the request says its owner confirmed it, and
// never when it is a built-in account (RID below 1000), the connecting administrator or a member of
// Administrators; an adopted account's password, attributes and profile stay as they are until the grant's
// policy changes them.
// Every script stays far below the 8191-character command line once encoded (checked by powershellCommand).

#include "services/provisioning/LinuxPolicy.h"
#include "services/provisioning/ProvisionRecords.h"

#include <QString>
#include <QStringList>

namespace korvane::windowspolicy {

inline constexpr char kManagedDescription[] = "Managed by Korvane team host access";
inline constexpr char kManagedFullName[] = "Korvane Managed User";
inline constexpr char kMarkKey[] = "HKLM:\\SOFTWARE\\Korvane\\ManagedAccounts";

// The administrator rule: passwordless sudo, or any level other than none.
bool shouldUseAdminAuthorizedKeys(SudoLevel sudoLevel, bool passwordlessSudo);
// Windows cannot limit an administrator to a list of commands: the editor does not offer limited sudo there, and
// the engine refuses a grant that asks for it (Setup, Share, Rotate) with this text rather than make the account
// an administrator of everything.
inline constexpr char kLimitedSudoOnWindows[] =
    "Limited sudo is not available on Windows hosts: any sudo level makes the account a member of Administrators.";

// The from= option of the Linux key line, "no-pty" without the terminal, the three no-forwarding options
// without port forwarding, joined by ","; then a blank and the trimmed key. No command= option: SFTP cannot be
// withheld on Windows.
QString authorizedKeyLine(const QString& publicKey, const RemoteHostAccessCapabilities& caps,
                          const QStringList& allowedIps);

QString ensureOpenSshServerScript();
// Prints "exists" or "absent"; anything else (or a failed run) means the answer is unknown.
QString userProbeScript(const QString& user);
QString markKey(const QString& user);
// `adminLogin`: the login the engine connected with; `ownerConfirmed`: the request's confirmation. Creates the
// account, sets the grant's own account up again, or adopts another one (see above). Prints "grant mark present"
// for the grant's own account and "adopted existing local account <user> unchanged" when it adopted one.
QString createUserScript(const QString& user, const QString& adminLogin, bool ownerConfirmed, const QString& marker);
// Writes the mark of an account the grant created or adopted, with what the account has now.
QString markAccountScript(const QString& user, const QString& marker, bool created);
// Fails, saying that nothing was changed, unless the account carries the grant's mark.
QString checkGrantMarkScript(const QString& user, const QString& marker);
// Sets the managed key's fingerprint (Key) in the grant's mark; fails, saying that nothing was changed, when the
// mark names another grant or none.
QString recordManagedKeyScript(const QString& user, const QString& marker, const QString& fingerprint);
// Prints the mark's "origin=" and "key=" lines, as the Linux mark's reader does.
QString readGrantMarkScript(const QString& user);
// After Revoke, or a rolled-back adoption: a kept account gets back UserMayChangePassword and the enabled state
// its mark recorded; the mark goes.
QString restoreAccountScript(const QString& user, bool accountKept);
QString installAuthorizedKeyScript(const QString& user, const QString& keyLine, const QString& marker, bool adminKeys);
QString accountPolicyScript(const QString& user, bool allowPasswordChange);
QString applyAdminPolicyScript(const QString& user);
// Removes the membership; with `bestEffort` it never fails, else it fails while the account is still a member.
QString removeAdminPolicyScript(const QString& user, bool bestEffort);
QString verifyRemoteAccessScript(const QString& user, const QString& marker, bool adminKeys);
QString verifyAdminPolicyScript(const QString& user);
// Takes every block of the grant (its key, and a rotation's next key or a login-check block that an interrupted
// operation left) out of both candidate files (the account's own, when the account still exists, and the shared
// administrators file, whose keys open every administrator account), keeping each file's access rights, then
// fails when a start line is still in either.
QString removeAuthorizedKeyScript(const QString& user, const QString& marker);
// A second block of the grant, as on Linux: the rotation's next key or the temporary login-check block, in the
// file the administrator rule picks (added), or out of both candidate files (removed).
QString addExtraBlockScript(const QString& user, linuxpolicy::ExtraBlock kind, const QString& keyLine,
                            const QString& marker, bool adminKeys);
QString removeExtraBlockScript(const QString& user, linuxpolicy::ExtraBlock kind, const QString& marker);
QString deleteUserScript(const QString& user);
QString enableUserScript(const QString& user);
QString disableUserScript(const QString& user);
// Ends every process of the account (its SSH sessions among them): "end Windows user sessions".
QString endSessionsScript(const QString& user);
// The managed-key login check: prints the session's own account name (without the machine part).
QString whoamiScript();

} // namespace korvane::windowspolicy
