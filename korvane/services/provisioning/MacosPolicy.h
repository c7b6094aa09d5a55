#pragma once
// The macOS access policy of a grant: bash script texts (pure functions; every value through shellQuote, set
// once as a shell variable at the top of the script) that the macOS variant runs whole as root. What a grant
// leaves on a host:
//   the directory record  /Users/<user>: UniqueID (next free from 501), UserShell /bin/zsh, RealName
//                         "Korvane Managed User", PrimaryGroupID 20, NFSHomeDirectory /Users/<user>, a
//                         GeneratedUID, a random password made on the host and handed to dscl on its standard
//                         input (never an argument)
//   the grant's mark      kManagedMarkDir/<user> (root only): the grant's marker, the UniqueID, whether the grant
//                         created or adopted the account, whether it was enabled then, and the fingerprint of the
//                         managed key the grant installed; Share, Edit, Unshare and Revoke act only on an account
//                         that carries it (Share and Edit only with the key it records), and Revoke enables a kept
//                         account again when it was enabled before, and removes the wrapper and the mark
//   the home folder       /Users/<user>, owner <user>:staff, 755 (the folder itself: Run Setup's repair of the
//                         grant's own account never changes the owner of what is in it)
//   com.apple.access_ssh  the account is added when the group exists
//   admin                 the account is a member exactly while sudo of every command is granted (withdrawing
//                         sudo, or limiting it to a list, leaves it)
//   the key block         as on Linux, in <home>/.ssh/authorized_keys (700/600, <user>:staff)
//   the session wrapper   the Linux wrapper, while SFTP is refused
//   /etc/sudoers          the Linux main block with the rule "<user> ALL=(ALL) NOPASSWD: ..."
// An existing account without the grant's mark is adopted only when the request says its owner confirmed it, and
// never when its UniqueID is below 1000, it is the connecting administrator's login, or it is a member of
// admin or wheel; an adopted account's password, attributes and home stay as they are.
// The scripts use only what macOS's own userland offers (no GNU options, no flock).

#include "services/provisioning/LinuxPolicy.h"
#include "services/provisioning/ProvisionRecords.h"

#include <QString>
#include <QStringList>

namespace korvane::macospolicy {

inline constexpr char kManagedMarkDir[] = "/var/db/korvane-managed-users";

// "<user> ALL=(ALL) NOPASSWD: " + the limited commands joined by ", " (limited level with commands), else ALL.
QString sudoRule(const QString& user, SudoLevel sudoLevel, const QStringList& limitedCommands);

// The existence probe, run raw by /bin/sh: prints "exists" or "absent"; anything else means unknown.
QString userProbeCommand(const QString& user);
QString markPath(const QString& user);
// Creates the account, sets the grant's own account up again, or adopts another one (see above); writes the mark.
// Prints "adopted existing account <user> unchanged" when it adopted one.
QString createUserScript(const QString& user, const QString& adminLogin, bool ownerConfirmed, const QString& marker);
// Fails, saying that nothing was changed, unless the account carries the grant's mark.
QString checkGrantMarkScript(const QString& user, const QString& marker);
// After Revoke, or a rolled-back adoption: a kept account that was enabled before is enabled again; the session
// wrapper and the mark go.
QString restoreAccountScript(const QString& user, bool accountKept);
QString installAuthorizedKeyScript(const QString& user, const QString& keyLine, const QString& marker);
// The step's command: the key script as root, then remote login switched on (best effort).
QString installAuthorizedKeyCommand(const QString& user, const QString& keyLine, const QString& marker);
QString accountPolicyScript(const QString& user, const RemoteHostAccessCapabilities& caps);
QString addAdminGroupCommand(const QString& user);
// Leaves admin (best effort, then checked). admin may run every command through sudo with the account's
// password, which a member allowed to change it knows: a grant of limited sudo keeps the account out of it.
QString leaveAdminGroupScript(const QString& user);
// Leaves admin (best effort, then checked) and removes the main sudoers block.
QString removeSudoPolicyScript(const QString& user);
QString verifyRemoteAccessScript(const QString& user, const QString& marker);
QString diagnoseLoginScript(const QString& user);
// Linux's removal of every block of the grant (its key, a rotation's next key, a login-check block), with the home
// folder from the directory record.
QString removeAuthorizedKeyScript(const QString& user, const QString& marker);
// The rotation's next key or the temporary login-check block, as on Linux, in the account's key file.
QString addExtraBlockScript(const QString& user, linuxpolicy::ExtraBlock kind, const QString& keyLine,
                            const QString& marker);
QString removeExtraBlockScript(const QString& user, linuxpolicy::ExtraBlock kind, const QString& marker);
QString deleteUserScript(const QString& user);
QString enableAccountCommand(const QString& user);
QString disableAccountCommand(const QString& user);
QString endSessionsScript(const QString& user);

} // namespace korvane::macospolicy
