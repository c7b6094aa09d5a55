/*
 * Builds the shell text that creates, adopts, checks, disables and deletes a managed account on a
 * Mac; nothing is run here. The scripts assembled here set their values as quoted variables first
 * and then add shared fragments, whose order matters: the marker lines read $marker and the home
 * lookup reads $user, so both must follow those assignments. Key folder, wrapper and sudoers work
 * comes from the Linux policy, with the macOS home lookup placed ahead or passed in. The mark
 * written by createUserScript links the steps: restoreAccountScript reads it before removing it,
 * and deleteUserScript removes it with the account.
 */
#include "services/provisioning/MacosPolicy.h"

#include <QVariant> // before RemoteRunner.h: its crash-report contexts hold QVariants

#include "services/provisioning/LimitedSudo.h"
#include "services/provisioning/LinuxPolicy.h"
#include "services/provisioning/RemoteRunner.h"

namespace korvane::macospolicy {

namespace {

// Gives one assignment line, so the user dev becomes user= followed by the quoted name and a line
// break. Only the value is quoted; the name goes in as it is and must be a plain shell identifier.
// The closing line break lets calls be chained without separators.
QString var(const char* name, const QString& value)
{
    return QLatin1String(name) + QLatin1Char('=') + shellQuote(value) + QLatin1Char('\n');
}

// $home: the record's NFSHomeDirectory (a value with blanks comes on the next line), else /Users/<user>.
const char* const kResolveHome =
    R"(home=$(dscl . -read "/Users/$user" NFSHomeDirectory 2>/dev/null | sed -e '1s/^NFSHomeDirectory:[[:space:]]*//' -e 's/^[[:space:]]*//' | tr -d '\n' || true)
if [ -z "$home" ]; then home="/Users/$user"; fi
)";

// Expanded on the host, not here, so $marker must be assigned earlier in the script. Install and
// removal find a block by comparing whole lines with these texts; a change of wording would leave
// blocks already on hosts unrecognised.
const char* const kMarkerLines = R"(start="# Korvane managed access start $marker"
end="# Korvane managed access end $marker"
)";

// Writes the lines of $1 without the grant's block ($start begins skipping, $end ends it; both dropped).
const char* const kStripBlock = R"(strip_block() {
  KORVANE_START="$start" KORVANE_END="$end" awk '$0 == ENVIRON["KORVANE_START"] { skip = 1; next } $0 == ENVIRON["KORVANE_END"] { skip = 0; next } !skip { print }' "$1"
}
)";

QString markDirLine()
{
    return var("mark_dir", QLatin1String(kManagedMarkDir));
}

} // namespace

// Lists commands only when sudoRuleListsCommands agrees; every other case falls through to ALL.
// For dev with /usr/bin/id and /usr/bin/who the rule ends in "NOPASSWD: /usr/bin/id,
// /usr/bin/who".
QString sudoRule(const QString& user, SudoLevel sudoLevel, const QStringList& limitedCommands)
{
    if (sudoRuleListsCommands(sudoLevel, limitedCommands))
        return user + QStringLiteral(" ALL=(ALL) NOPASSWD: ") + limitedCommands.join(QStringLiteral(", "));
    return user + QStringLiteral(" ALL=(ALL) NOPASSWD: ALL");
}

QString userProbeCommand(const QString& user)
{
    // Quoted twice on purpose: this quoting protects the name inside the inner script, and the
    // outer shellQuote hands that whole script to sh -lc as one argument. Either lookup succeeding
    // counts as existing, so a directory record that id cannot resolve still prints exists.
    const QString q = shellQuote(user);
    return QStringLiteral("/bin/sh -lc ") +
        shellQuote(QStringLiteral("if id -u %1 >/dev/null 2>&1 || dscl . -read /Users/%1 >/dev/null 2>&1; "
                                  "then echo exists; else echo absent; fi")
                       .arg(q));
}

QString markPath(const QString& user)
{
    return QLatin1String(kManagedMarkDir) + QLatin1Char('/') + user;
}

// With an existing record, the branch order decides. A mark with the same marker and UniqueID is
// the grant's own account: adopted ones end there, created ones are set up again. Another grant's
// marker stops the script even when the owner confirmed. Without confirmation nothing else passes.
// A mark with an empty marker field is rewritten as created; what remains must pass the UniqueID,
// administrator and group checks before adoption. Comparing the UniqueID as well keeps a later
// account of the same name from passing as the grant's.
QString createUserScript(const QString& user, const QString& adminLogin, bool ownerConfirmed, const QString& marker)
{
    // The next UniqueID is the highest one plus one, but at least 501: a highest of 502 gives 503,
    // while 89 or an unreadable list gives 501. The mark is written right after the UniqueID,
    // before the other attributes, so a run cut short later is recognised as the grant's own and
    // completed by the next one. write_mark takes origin, enabled state and UniqueID, and renames
    // a finished file into place, so a reader never meets half a mark. The symbolic link test
    // comes before any of this.
    return QStringLiteral("set -e\n") + var("user", user) + var("admin_login", adminLogin) +
        var("confirmed", ownerConfirmed ? QStringLiteral("1") : QStringLiteral("0")) + var("marker", marker) +
        markDirLine() + QStringLiteral(R"SH(mark="$mark_dir/$user"
mark_field() { sed -n "s/^$1=//p" "$mark" 2>/dev/null | head -n 1; }
write_mark() {
  mkdir -p "$mark_dir"
  chmod 700 "$mark_dir"
  printf 'marker=%s\nuid=%s\norigin=%s\nenabled=%s\n' "$marker" "$3" "$1" "$2" > "$mark_dir/.$user.new"
  chmod 600 "$mark_dir/.$user.new"
  mv -f -- "$mark_dir/.$user.new" "$mark"
}
if [ -L "$mark" ]; then
  echo "$mark is a symbolic link; nothing was changed" >&2
  exit 1
fi
if dscl . -read "/Users/$user" >/dev/null 2>&1; then
  uid=$(dscl . -read "/Users/$user" UniqueID 2>/dev/null | awk '{ print $2 }')
  case "$uid" in
    '' | *[!0-9]*) echo "cannot read the UniqueID of $user" >&2; exit 1 ;;
  esac
  if [ -f "$mark" ] && [ "$(mark_field marker)" = "$marker" ] && [ "$(mark_field uid)" = "$uid" ]; then
    # The grant's own account: one it adopted stays as it is, one it created is set up again below.
    if [ "$(mark_field origin)" != created ]; then exit 0; fi
  elif [ -f "$mark" ] && [ -n "$(mark_field marker)" ] && [ "$(mark_field marker)" != "$marker" ]; then
    echo "remote user $user carries the mark of another grant" >&2
    exit 1
  elif [ "$confirmed" != 1 ]; then
    echo "remote user $user already exists and was not created by Korvane; it is adopted only when its owner confirmed it" >&2
    exit 1
  elif [ -f "$mark" ] && [ -z "$(mark_field marker)" ]; then
    # Created by Korvane before its marks named a grant.
    write_mark created 1 "$uid"
  else
    if [ "$uid" -lt 1000 ]; then
      echo "remote user $user has UniqueID $uid, below 1000, and is never adopted" >&2
      exit 1
    fi
    if [ "$user" = "$admin_login" ] || [ "$user" = "${SUDO_USER:-}" ]; then
      echo "remote user $user is the connecting administrator and is never adopted" >&2
      exit 1
    fi
    for group in admin wheel; do
      if dseditgroup -o checkmember -m "$user" "$group" >/dev/null 2>&1; then
        echo "remote user $user is a member of $group and is never adopted" >&2
        exit 1
      fi
    done
    enabled=1
    if pwpolicy -u "$user" -getpolicy 2>/dev/null | grep -q 'isDisabled=1'; then enabled=0; fi
    write_mark adopted "$enabled" "$uid"
    echo "adopted existing account $user unchanged"
    exit 0
  fi
else
  max=$(dscl . -list /Users UniqueID | awk '{ print $2 }' | sort -n | tail -n 1)
  case "$max" in
    '' | *[!0-9]*) max=0 ;;
  esac
  if [ "$max" -lt 501 ]; then uid=501; else uid=$((max + 1)); fi
  dscl . -create "/Users/$user"
  dscl . -create "/Users/$user" UniqueID "$uid"
  write_mark created 1 "$uid"
fi
dscl . -create "/Users/$user" UserShell /bin/zsh
dscl . -create "/Users/$user" RealName 'Korvane Managed User'
dscl . -create "/Users/$user" PrimaryGroupID 20
dscl . -create "/Users/$user" NFSHomeDirectory "/Users/$user"
if ! dscl . -read "/Users/$user" GeneratedUID >/dev/null 2>&1; then
  dscl . -create "/Users/$user" GeneratedUID "$(uuidgen)"
fi
dscl . -delete "/Users/$user" AuthenticationAuthority >/dev/null 2>&1 || true
pwpolicy -u "$user" -clearaccountpolicies >/dev/null 2>&1 || true
password="$(uuidgen)-$(uuidgen)"
printf 'passwd /Users/%s %s\n' "$user" "$password" | dscl . >/dev/null
unset password
mkdir -p "/Users/$user"
if [ -L "/Users/$user" ] || [ ! -d "/Users/$user" ]; then
  echo "/Users/$user is not a folder" >&2
  exit 1
fi
# The home folder itself only: what is in it is the account's, and a name in it may be a hard link to a file of root's.
chown "$user:staff" "/Users/$user"
chmod 755 "/Users/$user"
if dscl . -read /Groups/com.apple.access_ssh >/dev/null 2>&1; then
  dseditgroup -o edit -a "$user" -t user com.apple.access_ssh >/dev/null 2>&1 || true
fi)SH");
}

// Copies the key file without the grant's block and appends a fresh block, so a repeated run
// replaces the key instead of adding a second one, and other lines keep their order. The copy is
// made in the same folder and gets its owner and mode before the rename, so the SSH server sees
// either the old file or the complete new one. The final grep confirms that the start line really
// arrived. awk gets the marker lines through the environment because -v would interpret
// backslashes in them.
QString installAuthorizedKeyScript(const QString& user, const QString& keyLine, const QString& marker)
{
    return linuxpolicy::scriptPrelude() + var("user", user) + var("marker", marker) + var("key_line", keyLine) +
        QLatin1String(kMarkerLines) + QLatin1String(kResolveHome) + QLatin1String(kStripBlock) +
        linuxpolicy::keyFolderFunctions() + QStringLiteral(R"SH(kv_enter create
kv_check_file authorized_keys
[ -e authorized_keys ] || : > authorized_keys
tmp=$(mktemp authorized_keys.XXXXXX)
strip_block authorized_keys > "$tmp"
printf '%s\n%s\n%s\n' "$start" "$key_line" "$end" >> "$tmp"
chown -h "$uid:$gid" "$tmp"
chmod 600 "$tmp"
mv -f -- "$tmp" authorized_keys
tmp=
if ! grep -qxF -- "$start" authorized_keys; then
  echo "managed key marker was not written" >&2
  exit 1
fi
kv_owner=$uid; kv_group=$gid; kv_mode=700
kv_release)SH");
}

QString installAuthorizedKeyCommand(const QString& user, const QString& keyLine, const QString& marker)
{
    // Remote login is tried only after the key script succeeded, and its own failure is swallowed,
    // so the step's exit status is that of the key script.
    return linuxpolicy::asRoot(installAuthorizedKeyScript(user, keyLine, marker)) +
        QStringLiteral(" && (sudo systemsetup -setremotelogin on >/dev/null 2>&1 || true)");
}

QString accountPolicyScript(const QString& user, const RemoteHostAccessCapabilities& caps)
{
    QString script = linuxpolicy::scriptPrelude() + var("wrapper", linuxpolicy::managedSessionCommandPath(user));
    // Allowing SFTP means having no wrapper; rm -f makes this succeed when none was installed.
    if (caps.allowSftp)
        return script + QStringLiteral(R"(rm -f -- "$wrapper")");
    // The quoted heredoc delimiter keeps the remote shell from expanding dollar signs in the
    // wrapper text, which must therefore hold no line equal to KORVANE_WRAPPER. Owner and mode are
    // set on the temporary file, so the final path is never visible with partial content or the
    // wrong permissions.
    return script + QStringLiteral(R"SH(mkdir -p /usr/local/bin
tmp=$(mktemp /usr/local/bin/.korvane-managed-session.XXXXXX)
cat > "$tmp" <<'KORVANE_WRAPPER'
)SH") + linuxpolicy::sessionWrapperText() +
        QStringLiteral(R"SH(
KORVANE_WRAPPER
chown 0:0 "$tmp"
chmod 755 "$tmp"
mv -f -- "$tmp" "$wrapper"
tmp=)SH");
}

QString addAdminGroupCommand(const QString& user)
{
    return QStringLiteral("sudo dseditgroup -o edit -a ") + shellQuote(user) + QStringLiteral(" -t user admin");
}

// The exit status of the removal is ignored and membership is asked again, so success depends on
// the resulting state. An account that was never a member passes both tests. The text ends in a
// line break because removeSudoPolicyScript appends to it.
QString leaveAdminGroupScript(const QString& user)
{
    return QStringLiteral("set -e\n") + var("user", user) +
        QStringLiteral(R"SH(if dseditgroup -o checkmember -m "$user" admin >/dev/null 2>&1; then
  dseditgroup -o edit -d "$user" -t user admin >/dev/null 2>&1 || true
fi
if dseditgroup -o checkmember -m "$user" admin >/dev/null 2>&1; then
  echo "remote user $user is still a member of admin" >&2
  exit 1
fi
)SH");
}

QString removeSudoPolicyScript(const QString& user)
{
    // Leaving admin comes first, and its exit 1 ends the combined script: while the account is
    // still a member, the sudoers block is not touched and the step fails.
    return leaveAdminGroupScript(user) + linuxpolicy::removeSudoersScript(user);
}

// Only reads. The link tests come first because -d and -f follow symbolic links and would accept a
// target elsewhere. The grep wants the start line as a whole, literal line; the key below it is
// not compared.
QString verifyRemoteAccessScript(const QString& user, const QString& marker)
{
    return QStringLiteral("set -e\n") + var("user", user) + var("marker", marker) +
        QStringLiteral("start=\"# Korvane managed access start $marker\"\n") + QLatin1String(kResolveHome) +
        QStringLiteral(R"SH(keys="$home/.ssh/authorized_keys"
if [ -L "$home/.ssh" ] || [ -L "$keys" ]; then
  echo "$home/.ssh or $keys is a symbolic link" >&2
  exit 1
fi
if [ ! -d "$home/.ssh" ]; then
  echo "missing $home/.ssh directory" >&2
  exit 1
fi
if [ ! -f "$keys" ]; then
  echo "missing $keys file" >&2
  exit 1
fi
if ! grep -qxF -- "$start" "$keys"; then
  echo "managed Korvane key marker was not found in $keys" >&2
  exit 1
fi)SH");
}

QString diagnoseLoginScript(const QString& user)
{
    // Runs with errors tolerated and ends in exit 0, so one failed lookup does not hide the
    // others; 2>&1 puts the error text into the report in place of the missing value.
    return QStringLiteral("set +e\n") + var("user", user) + QStringLiteral(R"SH(echo "user-id: $(id "$user" 2>&1)"
echo "shell: $(dscl . -read "/Users/$user" UserShell 2>&1)"
echo "home: $(dscl . -read "/Users/$user" NFSHomeDirectory 2>&1)"
echo "generated-uid: $(dscl . -read "/Users/$user" GeneratedUID 2>&1)"
echo "auth-authority: $(dscl . -read "/Users/$user" AuthenticationAuthority 2>&1)"
echo "access-ssh-group: $(dscl . -read /Groups/com.apple.access_ssh GroupMembership 2>&1)"
)SH") + QLatin1String(kResolveHome) +
        QStringLiteral(R"SH(ls -ld "$home" "$home/.ssh" "$home/.ssh/authorized_keys" 2>&1
exit 0)SH");
}

QString removeAuthorizedKeyScript(const QString& user, const QString& marker)
{
    // Linux's removal, with the home folder from the directory record: every block of the grant goes (a rotation or
    // a login check cut short leaves its own block beside the main one).
    return linuxpolicy::removeAuthorizedKeyScript(user, marker, QLatin1String(kResolveHome));
}

QString addExtraBlockScript(const QString& user, linuxpolicy::ExtraBlock kind, const QString& keyLine,
                            const QString& marker)
{
    return linuxpolicy::addExtraBlockScript(user, kind, keyLine, marker, QLatin1String(kResolveHome));
}

QString removeExtraBlockScript(const QString& user, linuxpolicy::ExtraBlock kind, const QString& marker)
{
    return linuxpolicy::removeExtraBlockScript(user, kind, marker, QLatin1String(kResolveHome));
}

// The home folder is looked up before the record goes, since the lookup needs the record.
// Processes are killed first so that they do not hold or recreate files. Most steps are best
// effort, and the closing checks on the record and /Users/<user> decide the result. Only
// /Users/<user> is removed: a record pointing to /Volumes/data/dev leaves that folder in place.
// The flags are cleared because rm fails on immutable files.
QString deleteUserScript(const QString& user)
{
    return QStringLiteral("set -e\n") + var("user", user) + markDirLine() + QLatin1String(kResolveHome) +
        QStringLiteral(R"SH(pkill -KILL -u "$user" >/dev/null 2>&1 || true
dseditgroup -o edit -d "$user" -t user admin >/dev/null 2>&1 || true
dseditgroup -o edit -d "$user" -t user com.apple.access_ssh >/dev/null 2>&1 || true
sysadminctl -deleteUser "$user" -secure >/dev/null 2>&1 || sysadminctl -deleteUser "$user" >/dev/null 2>&1 || true
dscl . -delete "/Users/$user" >/dev/null 2>&1 || true
remove_home() {
  chflags -R nouchg,noschg "$1" >/dev/null 2>&1 || true
  chmod -R u+w "$1" >/dev/null 2>&1 || true
  rm -rf "$1"
}
if [ "$home" = "/Users/$user" ]; then
  remove_home "$home"
fi
remove_home "/Users/$user"
rm -f "$mark_dir/$user"
if dscl . -read "/Users/$user" >/dev/null 2>&1; then
  echo "failed to delete macOS user $user" >&2
  exit 1
fi
if [ -e "/Users/$user" ]; then
  echo "failed to delete /Users/$user" >&2
  exit 1
fi)SH");
}

QString checkGrantMarkScript(const QString& user, const QString& marker)
{
    return linuxpolicy::checkGrantMarkScript(user, marker, markPath(user), true);
}

QString restoreAccountScript(const QString& user, bool accountKept)
{
    QString s = QStringLiteral("set -e\n") + var("mark", markPath(user)) +
        var("wrapper", linuxpolicy::managedSessionCommandPath(user));
    // The mark must be read before the last line deletes it. An adopted account that was already
    // disabled has enabled=0 there and stays disabled; a missing or linked mark also changes
    // nothing.
    if (accountKept)
        s +=
            var("user", user) +
            QStringLiteral(
                R"SH(if [ -f "$mark" ] && [ ! -L "$mark" ] && [ "$(sed -n 's/^enabled=//p' "$mark" | head -n 1)" = 1 ]; then
  pwpolicy -u "$user" -setpolicy isDisabled=0 >/dev/null 2>&1 || true
fi
)SH");
    return s + QStringLiteral(R"SH(rm -f -- "$wrapper" "$mark")SH");
}

QString enableAccountCommand(const QString& user)
{
    return QStringLiteral("sudo pwpolicy -u ") + shellQuote(user) +
        QStringLiteral(" -clearaccountpolicies >/dev/null 2>&1 || true");
}

// Ends successfully even when pwpolicy fails, so the exit status does not show whether the account
// was disabled. Running sessions are not ended by this; endSessionsScript does that.
QString disableAccountCommand(const QString& user)
{
    return QStringLiteral("sudo pwpolicy -u ") + shellQuote(user) +
        QStringLiteral(" -setpolicy isDisabled=1 >/dev/null 2>&1 || true");
}

QString endSessionsScript(const QString& user)
{
    // Kills again in every round, since a process may start a new one between the check and the
    // kill. Ten rounds with half a second each give about five seconds; the eleventh check that
    // still finds a process exits with 1. No process at all counts as success.
    return var("user", user) + QStringLiteral(R"SH(pkill -KILL -u "$user" >/dev/null 2>&1 || true
tries=0
while pgrep -u "$user" >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 10 ]; then
    echo "processes of $user are still running" >&2
    exit 1
  fi
  pkill -KILL -u "$user" >/dev/null 2>&1 || true
  sleep 0.5
done
echo "ended the sessions of $user")SH");
}

} // namespace korvane::macospolicy
