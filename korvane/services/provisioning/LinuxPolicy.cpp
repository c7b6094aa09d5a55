/*
 * Turns the access settings of one Linux account into shell scripts (key block, account policy,
 * limits, sudo rules, ownership mark) and runs them on the host as labelled steps. The free
 * functions mostly build script text from shared fragments; the LinuxPolicySteps methods pick the
 * functions, wrap most scripts in asRoot and pass them to the runner through _step. Fragments talk
 * through shell variables such as tmp, kv_held, home, S and E, so a fragment that sets one must
 * stand before the fragment that reads it. Marker lines and the mark file are how later scripts
 * find what earlier ones wrote.
 */
#include "services/provisioning/LinuxPolicy.h"

#include "services/provisioning/GrantValueRules.h"
#include "services/provisioning/LimitedSudo.h"
#include "services/provisioning/ManagedKeys.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace korvane {

namespace linuxpolicy {

namespace {

// What every root script of a grant starts with: stop at the first failing command, and one exit handler that
// removes the script's temporary file ($tmp), gives the key folder back when the script holds it (kv_release)
// and frees the macOS lock folder, whichever way the script ends.
const QString kExitHandler =
    QStringLiteral("tmp=\n"
                   "kv_held=\n"
                   "__korvane_lockdir=\n"
                   "__korvane_exit() {\n"
                   "  __korvane_status=$?\n"
                   "  set +e\n"
                   "  if [ -n \"$tmp\" ]; then rm -f -- \"$tmp\"; fi\n"
                   "  if [ -n \"$kv_held\" ]; then kv_release; fi\n"
                   "  if [ -n \"$__korvane_lockdir\" ]; then rmdir -- \"$__korvane_lockdir\"; fi\n"
                   "  exit \"$__korvane_status\"\n"
                   "}\n"
                   "trap __korvane_exit EXIT\n");

} // namespace

// "set -e" stands first, so a failure in any plain command after it ends the script through the
// exit handler. The handler's three variables are emptied before the trap is set, so an early exit
// finds nothing to undo. A fragment that fills $tmp has to empty it again after its mv. kv_release
// exists only where keyFolderFunctions was added, and only that text sets kv_held, so the handler
// does not call a function that is not there.
QString scriptPrelude()
{
    return QStringLiteral("set -e\n") + kExitHandler;
}

// Needs $user and $home set first, since the uid and gid lines run at once. kv_st tries GNU stat,
// then BSD stat. kv_writable reads the mode as octal: 775 has bit 16 (group write), 777 also bit 2
// (others). "kv_enter create" makes a missing .ssh, any other word refuses it; a folder it made is
// recorded as the account's with mode 700, so that release does not leave it root's. kv_held is
// set before the chown, so a failure halfway is undone too. Afterwards the working folder is .ssh,
// and files go by bare name.
QString keyFolderFunctions()
{
    // A member owns her home folder, so every name in it (.ssh, and everything in .ssh while she owns it) can be
    // turned into a link to a file of root's between a check and a write. So root never writes by a path through
    // her folders: it steps into .ssh (cd), makes sure that is really the .ssh of her home (its parent is the
    // home folder it stepped into first), and takes the folder over (owner root, mode 700) before it looks at
    // anything inside; from then on she cannot add, remove or swap a name in it, and the files are checked
    // (regular, one name, hers or root's) and written by name relative to the folder root holds. The exit
    // handler gives the folder back (kv_release), also after a refusal, so a refusal changes nothing. The home
    // folder itself must be the one the account database names, reached without a link (its physical path is
    // that name), hers (never root's or another account's), with no folder above it that she can change: else she
    // could put a link to another account's home (root's) at that name between the check and the cd.
    return QStringLiteral(
        "uid=$(id -u \"$user\")\n"
        "gid=$(id -g \"$user\")\n"
        "kv_refuse() { echo \"$*; nothing was changed\" >&2; exit 1; }\n"
        "kv_st() {\n"
        "  case $1 in\n"
        "    u) set -- %u %u \"$2\" ;;\n"
        "    g) set -- %g %g \"$2\" ;;\n"
        "    m) set -- %a %Lp \"$2\" ;;\n"
        "    n) set -- %h %l \"$2\" ;;\n"
        "    i) set -- %d:%i %d:%i \"$2\" ;;\n"
        "  esac\n"
        "  stat -c \"$1\" -- \"$3\" 2>/dev/null || stat -f \"$2\" -- \"$3\"\n"
        "}\n"
        "kv_mine() { [ \"$1\" = \"$uid\" ] || [ \"$1\" = 0 ]; }\n"
        "kv_groups=\" $(id -G \"$user\") \"\n"
        "kv_writable() {\n"
        "  [ \"$(kv_st u \"$1\")\" = \"$uid\" ] && return 0\n"
        "  kv_m=$((0$(kv_st m \"$1\")))\n"
        "  case $kv_groups in *\" $(kv_st g \"$1\") \"*) [ $((kv_m & 16)) = 0 ] || return 0 ;; esac\n"
        "  [ $((kv_m & 2)) != 0 ]\n"
        "}\n"
        "kv_enter() {\n"
        "  [ \"$uid\" != 0 ] || kv_refuse \"$user is root\"\n"
        "  cd -P -- \"$home\" 2>/dev/null || kv_refuse \"$home is not a folder\"\n"
        "  [ \"$(pwd -P)\" = \"$home\" ] || kv_refuse \"$home leads to $(pwd -P), not to the home folder of $user\"\n"
        "  kv_home=$(kv_st i .)\n"
        "  [ \"$(kv_st u .)\" = \"$uid\" ] || kv_refuse \"$home does not belong to $user\"\n"
        "  kv_up=$home\n"
        "  while [ \"$kv_up\" != / ]; do\n"
        "    kv_up=$(dirname -- \"$kv_up\")\n"
        "    if kv_writable \"$kv_up\"; then kv_refuse \"$user can change $kv_up, the folder above $home\"; fi\n"
        "  done\n"
        "  kv_fresh=\n"
        "  if [ \"$1\" = create ] && [ ! -e .ssh ] && [ ! -L .ssh ]; then mkdir -m 700 .ssh; kv_fresh=1; fi\n"
        "  if [ -L .ssh ]; then kv_refuse \"$home/.ssh is a symbolic link\"; fi\n"
        "  [ -d .ssh ] || kv_refuse \"$home/.ssh is not a folder\"\n"
        "  cd -P .ssh\n"
        "  [ \"$(kv_st i ..)\" = \"$kv_home\" ] || kv_refuse \"$home/.ssh was replaced while it was checked\"\n"
        "  kv_owner=$(kv_st u .); kv_group=$(kv_st g .); kv_mode=$(kv_st m .)\n"
        "  kv_mine \"$kv_owner\" || kv_refuse \"$home/.ssh belongs to neither $user nor root\"\n"
        "  if [ -n \"$kv_fresh\" ]; then kv_owner=$uid; kv_group=$gid; kv_mode=700; fi\n"
        "  kv_held=1\n"
        "  chown 0 .\n"
        "  chmod 700 .\n"
        "}\n"
        "kv_release() {\n"
        "  chown \"$kv_owner:$kv_group\" . && chmod \"$kv_mode\" . && kv_held=\n"
        "}\n"
        "kv_check_file() {\n"
        "  if [ -L \"$1\" ]; then kv_refuse \"$home/.ssh/$1 is a symbolic link\"; fi\n"
        "  [ -e \"$1\" ] || return 0\n"
        "  [ -f \"$1\" ] || kv_refuse \"$home/.ssh/$1 is not a regular file\"\n"
        "  [ \"$(kv_st n \"$1\")\" = 1 ] || kv_refuse \"$home/.ssh/$1 has more than one name\"\n"
        "  kv_mine \"$(kv_st u \"$1\")\" || kv_refuse \"$home/.ssh/$1 belongs to neither $user nor root\"\n"
        "}\n");
}

namespace {

// Replaces each character outside the plain ASCII set by an underscore, one for one, so a slash in
// a name cannot add a path step: "ann/x" gives "ann_x". A full stop survives only with allowDot:
// "ann.lee" stays as it is with it and becomes "ann_lee" without. The sudoers file names need the
// second form, because sudo skips files in an include folder whose name holds a full stop.
QString sanitized(const QString& user, bool allowDot)
{
    QString out;
    for (const QChar c : user) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
            c == QLatin1Char('_') || c == QLatin1Char('-') || (allowDot && c == QLatin1Char('.'));
        out += plain ? c : QLatin1Char('_');
    }
    return out;
}

// The filters and the verify script compare this as a whole line, so writer and remover must build
// it to the same byte. A change to the wording would leave blocks already on a host where no later
// script finds them.
QString keyStartLine(const QString& marker)
{
    return QStringLiteral("# Korvane managed access start ") + marker;
}
// Closes the block that keyStartLine opens; the filters start printing again after this line, so
// both must be given the same marker.
QString keyEndLine(const QString& marker)
{
    return QStringLiteral("# Korvane managed access end ") + marker;
}

} // namespace

// The rotation block reuses the main block's line with " next" after it. For marker m that is "#
// Korvane managed access start m next", which differs as a whole line from the main one, so
// replacing one block leaves the other alone. A plain search for the marker text still finds all
// three kinds, which removeAuthorizedKeyScript uses for its last check.
QString extraStartLine(ExtraBlock kind, const QString& marker)
{
    return kind == ExtraBlock::loginCheck ? QStringLiteral("# Korvane managed login check start ") + marker
                                          : keyStartLine(marker) + QStringLiteral(" next");
}
// Must take the same kind and marker as extraStartLine; with a different end line the filter would
// go on skipping past the block.
QString extraEndLine(ExtraBlock kind, const QString& marker)
{
    return kind == ExtraBlock::loginCheck ? QStringLiteral("# Korvane managed login check end ") + marker
                                          : keyEndLine(marker) + QStringLiteral(" next");
}

namespace {

// The sudo block is keyed by account name and not by a grant's marker, so /etc/sudoers holds one
// block for an account and a new rule takes the place of the one before.
QString sudoStartLine(const QString& user)
{
    return QStringLiteral("# Korvane managed sudo policy for %1 start").arg(user);
}
QString sudoEndLine(const QString& user)
{
    return QStringLiteral("# Korvane managed sudo policy for %1 end").arg(user);
}

// Takes the host's provisioning lock for the rest of the script: flock on a file in a folder only root can write
// (a name in the world-writable /run/lock could be a link someone else planted), else (macOS runs the sudoers
// scripts too) a lock folder with a bounded wait.
QString lockedPrelude()
{
    // The two ways wait equally long: flock waits 120 seconds, the folder loop 600 times 0.2
    // seconds. Descriptor 9 stays open until the script ends, which is what frees the flock.
    // __korvane_lockdir is set only after mkdir has succeeded; set earlier, a script that gave up
    // waiting would remove the folder of the script that holds the lock. QString::arg replaces
    // only numbered places, so the %u for stat stays in the text.
    return scriptPrelude() +
        QStringLiteral("if command -v flock >/dev/null 2>&1; then\n"
                       "  [ -e %1 ] || mkdir -m 700 %1\n"
                       "  if [ -L %1 ] || [ ! -d %1 ] || [ \"$(stat -c %u %1)\" != 0 ]; then\n"
                       "    echo \"%1 is not a folder of root's; nothing was changed\" >&2; exit 1\n"
                       "  fi\n"
                       "  exec 9>%2\n"
                       "  flock -w 120 9 || { echo \"the provisioning lock stayed busy\" >&2; exit 1; }\n"
                       "else\n"
                       "  __korvane_wait=0\n"
                       "  until mkdir /var/run/korvane-provisioning.lock.d 2>/dev/null; do\n"
                       "    __korvane_wait=$((__korvane_wait + 1))\n"
                       "    if [ \"$__korvane_wait\" -ge 600 ]; then echo \"the provisioning lock stayed busy\" "
                       ">&2; exit 1; fi\n"
                       "    sleep 0.2\n"
                       "  done\n"
                       "  __korvane_lockdir=/var/run/korvane-provisioning.lock.d\n"
                       "fi\n")
            .arg(QLatin1String(kLockFolder), QLatin1String(kLockFile));
}

// Assignments of the script's values, each through shellQuote.
QString assign(const QString& name, const QString& value)
{
    // Only the value is quoted, so the name must be a plain shell variable name written in the
    // code. The rest of a script then uses "$name", which keeps the value from being read as shell
    // syntax.
    return name + QLatin1Char('=') + shellQuote(value) + QLatin1Char('\n');
}

// Takes the sixth field of the passwd entry. An unknown account leaves $home empty without
// stopping the script, since a pipeline's status is that of its last command, here cut. What an
// empty $home means is decided by the text after it.
const QString kHomeLookup = QStringLiteral("home=$(getent passwd \"$user\" | cut -d: -f6)\n");
// Makes a missing account an error for scripts that set something up. The scripts that release or
// remove use their own test instead and end with status 0, as nothing is left to undo.
const QString kRequireHome =
    QStringLiteral("if [ -z \"$home\" ]; then echo \"remote user $user was not found\" >&2; exit 1; fi\n");
// The awk filter that drops one marked block (start line S to end line E, both from the environment).
const QString kBlockFilter =
    QStringLiteral("awk '$0==ENVIRON[\"S\"]{skip=1;next} $0==ENVIRON[\"E\"]{skip=0;next} !skip{print}'");
// Drops the three blocks a grant can have (S/E, S2/E2, S3/E3).
const QString kGrantFilter =
    QStringLiteral("awk '$0==ENVIRON[\"S\"]||$0==ENVIRON[\"S2\"]||$0==ENVIRON[\"S3\"]{skip=1;next} "
                   "$0==ENVIRON[\"E\"]||$0==ENVIRON[\"E2\"]||$0==ENVIRON[\"E3\"]{skip=0;next} !skip{print}'");
// The same for sudoers, also dropping the empty line written before the block.
const QString kSudoersFilter = QStringLiteral(
    "awk '$0==ENVIRON[\"S\"]{skip=1;held=\"\";next} $0==ENVIRON[\"E\"]{skip=0;next} skip{next} "
    "$0==\"\"{held=held \"\\n\";next} {printf \"%s\", held; held=\"\"; print} END{printf \"%s\", held}'");

// Replaces /etc/sudoers by the checked copy in "$tmp": visudo -cf, a backup of the file it replaces, rename into
// place, then sudo's whole configuration checked. A configuration that fails the check gets the backup back; one
// that passes needs no backup, and none is kept (nor one an edit cut short left behind: every edit holds the
// lock, so no other edit is under way).
const QString kInstallSudoersCopy =
    QStringLiteral("chown 0:0 \"$tmp\"\n"
                   "chmod 440 \"$tmp\"\n"
                   "visudo -cf \"$tmp\" >/dev/null\n"
                   "bak=$(mktemp /etc/sudoers.korvane.bak.XXXXXX)\n"
                   "cp -p /etc/sudoers \"$bak\"\n"
                   "mv -f \"$tmp\" /etc/sudoers\n"
                   "tmp=\n"
                   "if ! visudo -c >/dev/null 2>&1; then\n"
                   "  mv -f -- \"$bak\" /etc/sudoers\n"
                   "  echo \"sudo's configuration failed its check after the edit; /etc/sudoers was put back\" >&2\n"
                   "  exit 1\n"
                   "fi\n"
                   "rm -f -- /etc/sudoers.korvane.bak.*\n");
// The copy is made in /etc itself, so that the later mv is a rename within one file system and
// sudo sees either the old file or the complete new one. Storing the name in $tmp also hands the
// copy to the exit handler.
const QString kSudoersTemp = QStringLiteral("tmp=$(mktemp /etc/.sudoers.korvane.XXXXXX)\n");

// Writes $content into a file of a folder only root can write ($target): a new file made with mktemp beside it,
// owner root, mode $mode, renamed into place, so that whatever stood at the name (a link included) is replaced
// and never written through.
const QString kReplaceRootFile = QStringLiteral("tmp=$(mktemp \"$(dirname -- \"$target\")/.korvane.XXXXXX\")\n"
                                                "printf '%s' \"$content\" > \"$tmp\"\n"
                                                "chown 0:0 \"$tmp\"\n"
                                                "chmod \"$mode\" \"$tmp\"\n"
                                                "mv -f -- \"$tmp\" \"$target\"\n"
                                                "tmp=\n");

// Edits one authorized_keys file in the held key folder: the block between S and E dropped, then (when given)
// the new block appended (or put first). The file keeps its owner, group and mode; a new one belongs to the
// account, mode 600.
QString editKeyFileScript(const QString& user, const QString& startLine, const QString& endLine,
                          const std::optional<QString>& keyLine, bool first = false, const QString& homeLookup = {})
{
    // The order of the pieces is fixed: the lock comes before anything is read, $user before the
    // home lookup, and $home before the folder functions and kv_enter use it.
    QString s = lockedPrelude();
    s += assign(QStringLiteral("user"), user);
    s += assign(QStringLiteral("S"), startLine);
    s += assign(QStringLiteral("E"), endLine);
    if (keyLine)
        s += assign(QStringLiteral("key_line"), *keyLine);
    // awk sees the markers only through the environment. Without the export both would read as
    // empty, an empty line would count as the start of a block, and everything after the first
    // empty line of the key file would be dropped.
    s += QStringLiteral("export S E\n");
    // A caller can pass its own text for setting $home; empty means the passwd lookup. Either way
    // an empty $home stops the script here, before the folder is touched.
    s += (homeLookup.isEmpty() ? kHomeLookup : homeLookup) + kRequireHome;
    s += keyFolderFunctions();
    // Owner, group and mode are read before the edit, because the file put in place is a new one
    // made by root. A missing file is created empty so that the filter has something to read; its
    // recorded owner is the account, not root. The temporary file lies in the held folder, where
    // the account cannot swap it and where mv is a plain rename.
    s += QStringLiteral("kv_enter create\n"
                        "kv_check_file authorized_keys\n"
                        "f=authorized_keys\n"
                        "if [ -e \"$f\" ]; then\n"
                        "  f_owner=$(kv_st u \"$f\"); f_group=$(kv_st g \"$f\"); f_mode=$(kv_st m \"$f\")\n"
                        "else\n"
                        "  f_owner=$uid; f_group=$gid; f_mode=600; : > \"$f\"\n"
                        "fi\n"
                        "tmp=$(mktemp authorized_keys.XXXXXX)\n");
    // sshd stops at the first line that accepts a key, so a block put first wins over another line
    // for the same key further down. With a file of x, old block, y the result is new block, x, y
    // when first is set, and x, y, new block otherwise. The redirections follow from that:
    // whichever part comes first creates the file with > and the other one appends with >>.
    if (keyLine && first)
        s += QStringLiteral("printf '%s\\n%s\\n%s\\n' \"$S\" \"$key_line\" \"$E\" > \"$tmp\"\n") + kBlockFilter +
            QStringLiteral(" \"$f\" >> \"$tmp\"\n");
    else
        s += kBlockFilter + QStringLiteral(" \"$f\" > \"$tmp\"\n");
    // awk ends each line it prints with a newline, so the start line gets a line of its own even
    // when the key file had no newline at its end.
    if (keyLine && !first)
        s += QStringLiteral("printf '%s\\n%s\\n%s\\n' \"$S\" \"$key_line\" \"$E\" >> \"$tmp\"\n");
    // Owner and mode are set before the rename, so the file does not appear under its real name
    // with root as owner. $tmp is emptied after it, as the name no longer exists.
    s += QStringLiteral("chown -h \"$f_owner:$f_group\" \"$tmp\"\n"
                        "chmod \"$f_mode\" \"$tmp\"\n"
                        "mv -f -- \"$tmp\" \"$f\"\n"
                        "tmp=\n");
    // The folder is still held and still the working folder at this point. Callers append checks
    // on $f, and the exit handler gives the folder back once these have run, whether they pass or
    // not.
    return s;
}

} // namespace

// sudo reads the folder in name order and lets the last matching rule decide, so the 99 puts this
// rule behind files with lower numbers.
QString sudoersPath(const QString& user)
{
    return QStringLiteral("/etc/sudoers.d/99-korvane-") + sanitized(user, false);
}
// A second name for the same account's rule. Nothing here writes to it: applySudoPolicyScript
// deletes it once the file at sudoersPath is in place, and removeSudoersScript deletes both.
QString legacySudoersPath(const QString& user)
{
    return QStringLiteral("/etc/sudoers.d/korvane-") + sanitized(user, false);
}
// Three places have to agree on this path: the forced command in the key line, the wrapper that
// accountPolicyScript writes, and the removal in restoreAccountScript. It must also keep the start
// listed in kEngineFilePrefixes, or a limited sudo rule could name the wrapper.
QString managedSessionCommandPath(const QString& user)
{
    return QStringLiteral("/usr/local/bin/korvane-managed-session-") + sanitized(user, true);
}
// The .conf ending is needed, since pam_limits skips other names in this folder. The full stop in
// an account name may stay, unlike in the sudoers names.
QString limitsPath(const QString& user)
{
    return QStringLiteral("/etc/security/limits.d/99-korvane-") + sanitized(user, true) + QStringLiteral(".conf");
}

// One mark for an account, whichever grant it belongs to; the grant's marker stands inside the
// file. The scripts that write, check, read and delete the mark all get their path from here.
QString accountMarkPath(const QString& user)
{
    return QLatin1String(kAccountMarkFolder) + QLatin1Char('/') + sanitized(user, true);
}

// The script becomes one quoted word, so its pipes and redirections run in root's shell and not in
// the login shell. An "exit 0" inside ends only that inner bash; text a caller adds after it, such
// as "&& test ...", still runs. bash is required, because sshdVersionCheck uses a here-string.
QString asRoot(const QString& script)
{
    return QStringLiteral("sudo bash -lc ") + shellQuote(script);
}

std::optional<QString> authorizedKeyFromOption(const QStringList& allowedIps)
{
    QStringList kept;
    for (const QString& raw : allowedIps) {
        const QString ip = raw.trimmed();
        if (ip.isEmpty() || ip.contains(QLatin1Char('"')) || ip.contains(QRegularExpression(QStringLiteral("\\s"))))
            continue;
        if (!kept.contains(ip))
            kept << ip;
    }
    if (kept.isEmpty())
        return std::nullopt;
    return QStringLiteral("from=\"%1\"").arg(kept.join(QLatin1Char(',')));
}

// Joins the options in a fixed order, then the key. With a terminal but neither SFTP nor
// forwarding, account ann gets
// command="/usr/local/bin/korvane-managed-session-ann",no-port-forwarding,no-X11-forwarding,no-agent-forwarding
// and then the key. With everything allowed and no addresses the line is the bare key.
// verifyRemoteAccessScript looks for these same options, so a change here needs the same change
// there.
QString authorizedKeyLine(const QString& user, const QString& publicKey, const RemoteHostAccessCapabilities& caps,
                          const QStringList& allowedIps)
{
    QStringList options;
    if (const auto from = authorizedKeyFromOption(allowedIps))
        options << *from;
    // Without SFTP the wrapper is forced, also when the terminal is off; no-pty is then added
    // below. The path went through sanitized, so it holds no quote or comma that could break the
    // option list. In the SFTP branch "restrict" has to come before "port-forwarding": sshd
    // applies options from left to right, and the other order would take forwarding away again.
    if (!caps.allowSftp) {
        options << QStringLiteral("command=\"%1\"").arg(managedSessionCommandPath(user));
    } else if (!caps.allowTerminal) {
        // File transfer only: sshd itself runs nothing but its SFTP server for the key, and "restrict" takes
        // everything else away (a terminal, agent and X11 forwarding, ~/.ssh/rc); forwarding comes back only when
        // the grant allows some kind of it, within the limits below.
        options << QLatin1String(kRestrict);
        if (caps.portForwardingAllowed())
            options << QStringLiteral("port-forwarding");
        options << QStringLiteral("command=\"internal-sftp\"");
    }
    // For an SFTP-only key this repeats what "restrict" already does, but the verify script
    // searches the block for no-pty by name and fails without it. The same holds for
    // no-port-forwarding below.
    if (!caps.allowTerminal)
        options << QStringLiteral("no-pty");
    if (!caps.portForwardingAllowed())
        options << QStringLiteral("no-port-forwarding") << QStringLiteral("no-X11-forwarding")
                << QStringLiteral("no-agent-forwarding");
    else {
        // Reached only when some kind of forwarding is allowed, so a limit is written just for the
        // kinds that are not.
        if (!caps.remoteForwardAllowed())
            options << QLatin1String(kNoRemoteForwards);
        // To the server a local and a dynamic forward are the same kind of request, so the option
        // cannot block one and let the other through. It is written only when both are off; with
        // one of them allowed, neither is limited.
        if (!caps.localForwardAllowed() && !caps.dynamicForwardAllowed())
            options << QLatin1String(kNoLocalForwards);
    }
    const QString key = publicKey.trimmed();
    // sshd takes the first blank outside quotes as the end of the options, hence commas without
    // blanks between them and one blank before the key. installAuthorizedKeyScript relies on that
    // blank when it cuts the options off.
    return options.isEmpty() ? key : options.join(QLatin1Char(',')) + QLatin1Char(' ') + key;
}

// For ann with two listed commands this gives "ann ALL=(ALL:ALL) NOPASSWD: /usr/bin/uptime,
// /usr/bin/systemctl restart nginx". Whenever sudoRuleListsCommands says no, the rule is ALL.
// Nothing is escaped here, so the account name and the commands must already be free of characters
// that sudoers reads as syntax.
QString sudoRule(const QString& user, SudoLevel sudoLevel, const QStringList& limitedCommands)
{
    if (sudoRuleListsCommands(sudoLevel, limitedCommands))
        return user + QStringLiteral(" ALL=(ALL:ALL) NOPASSWD: ") + limitedCommands.join(QStringLiteral(", "));
    return user + QStringLiteral(" ALL=(ALL:ALL) NOPASSWD: ALL");
}

// Returns none for an acceptable key, else the message. The key is trimmed first, so a newline at
// its end does no harm, while one inside it is refused: it would start a second line in
// authorized_keys. The comment after the key may not hold a quote.
std::optional<QString> checkPublicKey(const QString& publicKey)
{
    const QString key = publicKey.trimmed();
    for (const QChar c : key)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("The managed public key contains control characters.");
    static const QRegularExpression form(QStringLiteral("^ssh-ed25519 ([A-Za-z0-9+/]+={0,2})( [^\"]*)?$"));
    const QRegularExpressionMatch m = form.match(key);
    if (!m.hasMatch())
        return QStringLiteral("The managed public key is not one ssh-ed25519 key line.");
    const QByteArray blob = QByteArray::fromBase64(m.captured(1).toLatin1());
    // The decoded key must be the type name and the key bytes, each with a four-byte length before
    // it: 4 + 11 + 4 bytes of head, then 32 bytes of key, 51 in total. Checking the exact size
    // also refuses a cut-off key that is still valid base64.
    static const QByteArray head = QByteArray::fromHex("0000000b") + "ssh-ed25519" + QByteArray::fromHex("00000020");
    if (blob.size() != head.size() + 32 || !blob.startsWith(head))
        return QStringLiteral("The managed public key is not a valid ssh-ed25519 key.");
    return std::nullopt;
}

// Stops at the first entry that is no address or range and names it in the message. Blank entries
// pass, because authorizedKeyFromOption drops them.
std::optional<QString> checkAllowedIps(const QStringList& allowedIps)
{
    for (const QString& raw : allowedIps) {
        const QString ip = raw.trimmed();
        if (ip.isEmpty())
            continue;
        static const QRegularExpression plain(QStringLiteral("^[0-9A-Fa-f.:]+(/[0-9]{1,3})?$"));
        bool ok = plain.match(ip).hasMatch();
        if (ok) {
            if (ip.contains(QLatin1Char('/'))) {
                const auto subnet = QHostAddress::parseSubnet(ip);
                ok = !subnet.first.isNull();
            } else {
                ok = !QHostAddress(ip).isNull();
            }
        }
        if (!ok)
            return QStringLiteral("Allowed address \"%1\" is not an IP address or CIDR range.").arg(ip);
    }
    return std::nullopt;
}

namespace {

// An OpenSSH server older than a key line's options ignores the whole line: the member would be locked out (and a
// login check through its own block would not notice). permitlisten and permitopen's use here need 7.8, restrict
// and port-forwarding 7.2. The server's version comes from "sshd -V" (older servers print it above their usage
// text); a server that says none is not checked.
QString sshdVersionCheck(int needMinor, const QString& why)
{
    // sed turns "OpenSSH_7.4p1" into "7 4"; with needMinor 8 the major number is equal and 4 is
    // less than 8, so the script stops, while 8.0 passes on the major number alone. The second
    // call is for a PATH without /usr/sbin. The text in why lands inside double quotes in the
    // script, so it must hold no quote, dollar sign or backtick.
    return QStringLiteral("sshd_version=$({ sshd -V 2>&1 || /usr/sbin/sshd -V 2>&1; } | sed -n "
                          "'s/^OpenSSH_\\([0-9][0-9]*\\)\\.\\([0-9][0-9]*\\).*/\\1 \\2/p' | head -n 1)\n"
                          "if [ -n \"$sshd_version\" ]; then\n"
                          "  read -r major minor <<<\"$sshd_version\"\n"
                          "  if [ \"$major\" -lt 7 ] || { [ \"$major\" -eq 7 ] && [ \"$minor\" -lt %1 ]; }; then\n"
                          "    echo \"the SSH server here (OpenSSH $major.$minor) %2\" >&2\n"
                          "    exit 1\n"
                          "  fi\n"
                          "fi\n")
        .arg(needMinor)
        .arg(why);
}

} // namespace

QString installAuthorizedKeyScript(const QString& user, const QString& keyLine, const QString& marker)
{
    // The line itself tells which server it needs, so the check follows whatever options
    // authorizedKeyLine chose and needs no capabilities passed in.
    const bool limitsForwards =
        keyLine.contains(QLatin1String(kNoRemoteForwards)) || keyLine.contains(QLatin1String(kNoLocalForwards));
    // Cuts the line at the key type and compares whole options, so the word "restrict" in the
    // key's comment does not count. A line without options has no blank before the key type;
    // section then returns the whole line, and none of its parts equals the option.
    const QString options = keyLine.section(QStringLiteral(" ssh-ed25519 "), 0, 0);
    const bool restricts = options.split(QLatin1Char(',')).contains(QLatin1String(kRestrict));
    // One check is enough, as a server new enough for the forwarding limits also knows "restrict".
    // The check comes before the edit script, so a server that is too old stops the step before
    // the lock is taken or a file changed.
    QString s;
    if (limitsForwards)
        s = sshdVersionCheck(8,
                             QStringLiteral("cannot limit forwarding kinds (that needs OpenSSH 7.8): allow all "
                                            "three kinds or none"));
    else if (restricts)
        s = sshdVersionCheck(2, QStringLiteral("cannot limit a key to SFTP (that needs OpenSSH 7.2)"));
    // The checks added after this rely on the edit script leaving $f set and .ssh as the working
    // folder.
    s += editKeyFileScript(user, keyStartLine(marker), keyEndLine(marker), keyLine);
    s += assign(QStringLiteral("marker"), marker);
    s += QStringLiteral(
        "[ -f \"$f\" ] || { echo \"failed to create $home/.ssh/authorized_keys\" >&2; exit 1; }\n"
        "grep -qF -- \"$marker\" \"$f\" || { echo \"managed key marker was not written\" >&2; exit 1; }\n");
    return s;
}

// sshd puts what the client asked for into SSH_ORIGINAL_COMMAND when a command is forced. Without
// a request the account's login shell starts; "ls -l" runs as /bin/sh -lc "ls -l". The patterns
// match anywhere in the request, which catches the path of an SFTP server program, and also
// refuses a command that merely names a file with "scp" in it.
QString sessionWrapperText()
{
    return QStringLiteral("#!/bin/sh\n"
                          "cmd=\"${SSH_ORIGINAL_COMMAND:-}\"\n"
                          "case \"$cmd\" in\n"
                          "  *sftp*|*scp*) echo \"SFTP access is disabled by Korvane policy.\" >&2; exit 1 ;;\n"
                          "esac\n"
                          "if [ -z \"$cmd\" ]; then exec \"${SHELL:-/bin/sh}\" -l; fi\n"
                          "exec /bin/sh -lc \"$cmd\"\n");
}

// Brings the wrapper, the password state and the key folder in line with the capabilities. Work
// outside the home folder comes first, by absolute path, because kv_enter changes the working
// folder. The password lock may fail without ending the script.
QString accountPolicyScript(const QString& user, const RemoteHostAccessCapabilities& caps)
{
    QString s = lockedPrelude();
    s += assign(QStringLiteral("user"), user);
    s += assign(QStringLiteral("target"), managedSessionCommandPath(user));
    s += kHomeLookup + kRequireHome;
    s += keyFolderFunctions();
    if (!caps.allowPasswordChange)
        s += QStringLiteral("passwd -l \"$user\" >/dev/null 2>&1 || true\n");
    // The replace fragment reads $target, $content and $mode, so all three are set before it. Mode
    // 755 lets the account run the wrapper while only root can change it. With SFTP allowed the
    // key line names no wrapper, and the file is removed.
    if (!caps.allowSftp)
        s += assign(QStringLiteral("content"), sessionWrapperText()) + QStringLiteral("mode=755\n") + kReplaceRootFile;
    else
        s += QStringLiteral("rm -f -- \"$target\"\n");
    // An empty key file is created when there is none, so that the chown and chmod that follow
    // have something to act on.
    s += QStringLiteral("kv_enter create\n"
                        "kv_check_file authorized_keys\n"
                        "[ -e authorized_keys ] || : > authorized_keys\n");
    // kv_release hands the folder back with whatever kv_owner, kv_group and kv_mode hold, so
    // setting them here changes the outcome from "as it was" to the policy's state. Locked means
    // root owns the folder (750) and the file (640), and the account reads both through its group;
    // otherwise they are the account's with 700 and 600. Releasing here empties kv_held, so the
    // exit handler does not do it a second time.
    if (caps.keysLocked())
        s += QStringLiteral("chown -h \"0:$gid\" authorized_keys\n"
                            "chmod 640 authorized_keys\n"
                            "kv_owner=0; kv_group=$gid; kv_mode=750\n"
                            "kv_release\n"
                            "echo \"key changes not allowed is advisory on this host: $user owns $home and can rename "
                            ".ssh\"\n");
    else
        s += QStringLiteral("chown -h \"$uid:$gid\" authorized_keys\n"
                            "chmod 600 authorized_keys\n"
                            "kv_owner=$uid; kv_group=$gid; kv_mode=700\n"
                            "kv_release\n");
    return s;
}

// Gives the limits.conf lines for the limits that are set, and an empty list when there are none
// or the value is not an object. An empty list makes applyResourceLimitsScript remove the file.
QStringList resourceLimitLines(const QString& user, const Json& limits)
{
    // The first key that holds a limit the check takes; a fraction is rounded.
    auto positive = [&limits](std::initializer_list<const char*> keys,
                              bool megabytes = false) -> std::optional<qint64> {
        if (!limits.is_object())
            return std::nullopt;
        for (const char* key : keys) {
            const auto it = limits.find(key);
            if (it == limits.end())
                continue;
            // A key whose value is not usable does not end the search: with max_processes unusable
            // and nproc 50 the result is 50.
            if (const std::optional<qint64> v = resourceLimitOf(*it, megabytes))
                return v;
            // Handles the fractions that resourceLimitOf did not take: 2.5 becomes 3, while 0.4
            // rounds to 0 and the next key is tried. The upper bound keeps the rounding within
            // qint64, and also the later multiplication by 1024, which stays near 1.02e18 against
            // a limit of about 9.2e18.
            if (it->is_number_float() && it->get<double>() > 0 && it->get<double>() < 1e15) {
                const qint64 v = qint64(std::llround(it->get<double>()));
                if (v > 0)
                    return v;
            }
        }
        return std::nullopt;
    };
    QStringList lines;
    if (const auto n = positive({"max_processes", "nproc"}))
        lines << QStringLiteral("%1 hard nproc %2").arg(user).arg(*n)
              << QStringLiteral("%1 soft nproc %2").arg(user).arg(*n);
    // limits.conf counts address space in kilobytes, so 512 megabytes become 524288. The cpu item
    // is already in minutes and is written as it is.
    if (const auto m = positive({"memory_mb", "max_memory_mb"}, true))
        lines << QStringLiteral("%1 hard as %2").arg(user).arg(*m * 1024)
              << QStringLiteral("%1 soft as %2").arg(user).arg(*m * 1024);
    if (const auto c = positive({"cpu_minutes", "max_cpu_minutes"}))
        lines << QStringLiteral("%1 hard cpu %2").arg(user).arg(*c)
              << QStringLiteral("%1 soft cpu %2").arg(user).arg(*c);
    if (const auto l = positive({"max_logins", "sessions"}))
        lines << QStringLiteral("%1 hard maxlogins %2").arg(user).arg(*l);
    return lines;
}

// The file is replaced as a whole, so a limit that is no longer set disappears with it.
QString applyResourceLimitsScript(const QString& user, const QStringList& lines)
{
    const QString path = limitsPath(user);
    // No prelude is needed for a single rm, and a missing file is no error because of -f. The
    // account is not looked up either, so this also works after it has been deleted.
    if (lines.isEmpty())
        return QStringLiteral("rm -f -- ") + shellQuote(path);
    QString s = scriptPrelude();
    s += assign(QStringLiteral("target"), path);
    // The replace fragment writes the content with printf '%s', which adds nothing, so the newline
    // at the end of the file has to be part of the text.
    s += assign(QStringLiteral("content"), lines.join(QLatin1Char('\n')) + QStringLiteral("\n# Managed by Korvane\n"));
    s += QStringLiteral("mode=0644\n");
    // Under "set -e" an unknown account ends the script here, before a limits file is written for
    // it.
    s += QStringLiteral("id -u ") + shellQuote(user) + QStringLiteral(" >/dev/null\n");
    s += kReplaceRootFile;
    return s;
}

// Makes sudo read /etc/sudoers.d, without which the file from applySudoPolicyScript would have no
// effect. A matching line among the last 20 ends the script with nothing changed; both spellings
// count, and the "#" of the first is part of the directive. The appended text begins with a
// newline, so it starts a new line even if the file does not end with one.
QString ensureSudoersIncludeDirScript()
{
    return lockedPrelude() +
        QStringLiteral("if tail -n 20 /etc/sudoers | grep -Eq "
                       "'^[[:space:]]*(#|@)includedir[[:space:]]+/etc/sudoers\\.d([[:space:]]|$)'; then exit 0; fi\n") +
        kSudoersTemp +
        QStringLiteral("cat /etc/sudoers > \"$tmp\"\n"
                       "printf '\\n#includedir /etc/sudoers.d\\n' >> \"$tmp\"\n") +
        kInstallSudoersCopy;
}

// Builds the host's own check of each program in the list. Both the listed path and the file it
// leads to must belong to root on every level up to /, without write permission for group or
// others: mode 755 passes, 775 leaves 020 after the mask and is refused. The names are tested in
// three forms, so python3.11 is also tried as python3 and python. A refusal exits before the
// calling scripts have made their copy.
QString sudoCommandCheckScript(const QStringList& commands)
{
    // A rule for ALL has no programs to judge; empty text adds nothing to the calling script.
    if (commands.isEmpty())
        return {};
    // The names go unquoted into a shell case pattern, which is how a "*" at the end of a table
    // entry matches longer names. An entry must therefore hold no blank or other shell syntax.
    QStringList names;
    for (const QList<RefusedSudoProgram>* table : {&limitedSudoShellTable(), &limitedSudoRunnerTable()})
        for (const RefusedSudoProgram& entry : *table)
            names << QLatin1String(entry.name);
    // Here the prefix is quoted and the "*" stands outside the quotes, so the path is compared
    // literally and only its ending is free.
    QStringList engineFiles;
    for (const char* prefix : kEngineFilePrefixes)
        engineFiles << shellQuote(QLatin1String(prefix)) + QLatin1Char('*');
    QStringList paths;
    for (const QString& command : commands) {
        // Only the program matters to this check, not its arguments, so two commands that differ
        // in their arguments alone have their program checked once.
        const QString path = shellQuote(command.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty));
        if (!paths.contains(path))
            paths << path;
    }
    // $1 is the command as listed, $2 the path being judged.
    return QStringLiteral(
               R"SH(sudo_refuse() { echo "limited sudo command $1 is refused: $2; nothing was changed" >&2; exit 1; }
sudo_st() { stat -c "$1" -- "$3" 2>/dev/null || stat -f "$2" -- "$3"; }
sudo_lower() { printf '%s' "$1" | tr '[:upper:]' '[:lower:]'; }
sudo_chain() {
  p=$2
  while :; do
    [ "$(sudo_st %u %u "$p")" = 0 ] || sudo_refuse "$1" "$p does not belong to root"
    if [ ! -L "$p" ]; then
      m=$(sudo_st %a %Lp "$p") || sudo_refuse "$1" "the mode of $p cannot be read"
      case $m in '' | *[!0-7]*) sudo_refuse "$1" "the mode of $p cannot be read" ;; esac
      [ $((0$m & 022)) = 0 ] || sudo_refuse "$1" "$p is writable by group or others"
    fi
    [ "$p" = / ] && return 0
    p=$(dirname -- "$p")
  done
}
sudo_name() {
  n=$(sudo_lower "${2##*/}")
  s=${n%%.*}
  b=$(printf '%s' "$s" | sed 's/[0-9]*$//')
  for x in "$n" "$s" "$b"; do
    case $x in
      %1) sudo_refuse "$1" "$2 runs other programs or writes files as it is asked" ;;
    esac
  done
  case $(sudo_lower "$2") in
    %2) sudo_refuse "$1" "$2 is one of Korvane's own files" ;;
  esac
}
for c in %3; do
  [ -e "$c" ] || sudo_refuse "$c" "it does not exist on this host"
  r=$(readlink -f -- "$c" 2>/dev/null || realpath -- "$c" 2>/dev/null) || r=
  [ -n "$r" ] || sudo_refuse "$c" "where it leads cannot be read"
  [ -f "$r" ] || sudo_refuse "$c" "$r is not a file"
  sudo_chain "$c" "$c"
  sudo_chain "$c" "$r"
  sudo_name "$c" "$c"
  sudo_name "$c" "$r"
done
)SH")
        .arg(names.join(QLatin1String(" | ")), engineFiles.join(QLatin1String(" | ")), paths.join(QLatin1Char(' ')));
}

// Writes the rule to the account's own file in /etc/sudoers.d. The programs are judged while the
// lock is held and before the copy is made, so a refused one leaves the rule in force as it was.
QString applySudoPolicyScript(const QString& user, const QString& rule, const QStringList& commands)
{
    QString s = lockedPrelude();
    s += sudoCommandCheckScript(commands);
    s += assign(QStringLiteral("path"), sudoersPath(user));
    s += assign(QStringLiteral("legacy"), legacySudoersPath(user));
    s += assign(QStringLiteral("rule"), rule);
    // A name with a full stop is skipped by #includedir, so the copy is not read while it is being checked.
    s += QStringLiteral("tmp=$(mktemp /etc/sudoers.d/.korvane.XXXXXX)\n");
    // visudo sees the copy before it gets its real name; if it objects, "set -e" ends the script
    // and the exit handler deletes the copy. The rename replaces the old rule in one step, and the
    // legacy file goes last, so there is no moment without a rule.
    s += QStringLiteral("printf '%s\\n' \"$rule\" > \"$tmp\"\n"
                        "chown 0:0 \"$tmp\"\n"
                        "chmod 440 \"$tmp\"\n"
                        "visudo -cf \"$tmp\" >/dev/null\n"
                        "mv -f -- \"$tmp\" \"$path\"\n"
                        "tmp=\n"
                        "rm -f -- \"$legacy\"\n");
    return s;
}

// Puts the same rule at the end of /etc/sudoers, where it stands behind the rules before it and so
// wins when several match.
QString applySudoersMainPolicyScript(const QString& user, const QString& rule, const QStringList& commands)
{
    QString s = lockedPrelude();
    s += sudoCommandCheckScript(commands);
    s += assign(QStringLiteral("S"), sudoStartLine(user));
    s += assign(QStringLiteral("E"), sudoEndLine(user));
    s += assign(QStringLiteral("rule"), rule);
    s += QStringLiteral("export S E\n");
    s += kSudoersTemp;
    // The filter drops the old block together with the empty lines right before it, and the printf
    // that follows writes one empty line again. Repeated runs therefore do not pile up empty
    // lines: "a", empty, block becomes "a", and then "a", empty, new block.
    s += kSudoersFilter + QStringLiteral(" /etc/sudoers > \"$tmp\"\n");
    s += QStringLiteral("printf '\\n%s\\n%s\\n%s\\n' \"$S\" \"$rule\" \"$E\" >> \"$tmp\"\n");
    s += kInstallSudoersCopy;
    return s;
}

// Undoes both sudo scripts and can be run again, as files or a block already gone are no error.
QString removeSudoersScript(const QString& user)
{
    QString s = lockedPrelude();
    s += QStringLiteral("rm -f -- ") + shellQuote(sudoersPath(user)) + QLatin1Char(' ') +
        shellQuote(legacySudoersPath(user)) + QLatin1Char('\n');
    s += assign(QStringLiteral("S"), sudoStartLine(user));
    s += assign(QStringLiteral("E"), sudoEndLine(user));
    // When the start line is not in /etc/sudoers as a whole line, the script ends here and the
    // file is not rewritten. The exports are for the awk filter; grep gets the line from the shell
    // variable.
    s += QStringLiteral("export S E\n"
                        "[ -f /etc/sudoers ] || exit 0\n"
                        "grep -qxF -- \"$S\" /etc/sudoers || exit 0\n");
    s += kSudoersTemp;
    s += kSudoersFilter + QStringLiteral(" /etc/sudoers > \"$tmp\"\n");
    s += kInstallSudoersCopy;
    return s;
}

// Only reads, so it takes no lock and needs no exit handler. The key line's options are looked for
// between the grant's own start and end lines, so an option on another key of the account does not
// satisfy a check. The block of a running rotation has different marker lines and is left out as
// well.
QString verifyRemoteAccessScript(const QString& user, const QString& marker, const RemoteHostAccessCapabilities& caps)
{
    QString s = QStringLiteral("set -e\n");
    s += assign(QStringLiteral("user"), user);
    s += assign(QStringLiteral("marker"), marker);
    s += assign(QStringLiteral("S"), keyStartLine(marker));
    s += assign(QStringLiteral("E"), keyEndLine(marker));
    s += QStringLiteral("export S E\n");
    s += kHomeLookup + kRequireHome;
    s += QStringLiteral("f=\"$home/.ssh/authorized_keys\"\n"
                        "if [ -L \"$home/.ssh\" ] || [ -L \"$f\" ]; then echo \"$home/.ssh or its authorized_keys "
                        "is a symbolic link\" >&2; exit 1; fi\n"
                        "[ -d \"$home/.ssh\" ] || { echo \"missing $home/.ssh directory\" >&2; exit 1; }\n"
                        "[ -f \"$f\" ] || { echo \"missing $home/.ssh/authorized_keys file\" >&2; exit 1; }\n"
                        "grep -qF -- \"$marker\" \"$f\" || { echo \"managed Korvane key marker was not found in "
                        "$home/.ssh/authorized_keys\" >&2; exit 1; }\n"
                        "block=$(awk '$0==ENVIRON[\"S\"]{on=1;next} $0==ENVIRON[\"E\"]{on=0} on{print}' \"$f\")\n");
    // Tries the write permission as the account itself, which covers owner, group and other rights
    // in one test.
    if (caps.keysLocked())
        s += QStringLiteral("if sudo -H -u \"$user\" test -w \"$f\"; then echo \"authorized_keys is writable by "
                            "remote user\" >&2; exit 1; fi\n");
    if (!caps.allowTerminal)
        s += QStringLiteral("case \"$block\" in *no-pty*) ;; *) echo \"SSH terminal is disabled but no-pty is "
                            "missing\" >&2; exit 1 ;; esac\n");
    if (!caps.portForwardingAllowed())
        s += QStringLiteral("case \"$block\" in *no-port-forwarding*) ;; *) echo \"port forwarding is disabled but "
                            "no-port-forwarding is missing\" >&2; exit 1 ;; esac\n");
    // The option is quoted inside the case pattern, so the shell compares it literally and
    // characters such as "*" in it do not act as a pattern. The conditions here mirror those in
    // authorizedKeyLine.
    if (caps.portForwardingAllowed() && !caps.remoteForwardAllowed())
        s += QStringLiteral("case \"$block\" in *%1*) ;; *) echo \"remote forwarding is disabled but permitlisten is "
                            "missing\" >&2; exit 1 ;; esac\n")
                 .arg(shellQuote(QLatin1String(kNoRemoteForwards)));
    if (caps.portForwardingAllowed() && !caps.localForwardAllowed() && !caps.dynamicForwardAllowed())
        s += QStringLiteral("case \"$block\" in *%1*) ;; *) echo \"local forwarding is disabled but permitopen is "
                            "missing\" >&2; exit 1 ;; esac\n")
                 .arg(shellQuote(QLatin1String(kNoLocalForwards)));
    // "restrict" must stand as a whole option, either first or after a comma. The comma behind it
    // can be required because authorizedKeyLine puts the forced command after it.
    if (caps.allowSftp && !caps.allowTerminal)
        s += QStringLiteral("case \"$block\" in *'command=\"internal-sftp\"'*) ;; *) echo \"SSH terminal is disabled "
                            "but the key is not limited to SFTP\" >&2; exit 1 ;; esac\n"
                            "case \"$block\" in restrict,*|*,restrict,*) ;; *) echo \"SSH terminal is disabled but "
                            "the key is not restricted\" >&2; exit 1 ;; esac\n");
    return s;
}

// Gives a key folder and file that root owns back to the account. A missing account, home folder
// or .ssh ends it with status 0, so it can be run again.
QString releaseKeyFolderScript(const QString& user)
{
    QString s = lockedPrelude();
    s += assign(QStringLiteral("user"), user);
    s += kHomeLookup;
    s += QStringLiteral("[ -n \"$home\" ] || exit 0\n"
                        "id -u \"$user\" >/dev/null 2>&1 || exit 0\n");
    s += keyFolderFunctions();
    // After a policy with locked keys the folder is root's with 750 and the file root's with 640;
    // this leaves the account's 700 and 600. A folder that was the account's already keeps its
    // group and mode, since kv_release then writes back what kv_enter recorded. "existing" stops
    // kv_enter from creating a .ssh just to give it back.
    s += QStringLiteral("[ -e \"$home/.ssh\" ] || [ -L \"$home/.ssh\" ] || exit 0\n"
                        "kv_enter existing\n"
                        "kv_check_file authorized_keys\n"
                        "if [ -e authorized_keys ] && [ \"$(kv_st u authorized_keys)\" = 0 ]; then\n"
                        "  chown -h \"$uid:$gid\" authorized_keys\n"
                        "  chmod 600 authorized_keys\n"
                        "fi\n"
                        "if [ \"$kv_owner\" = 0 ]; then kv_owner=$uid; kv_group=$gid; kv_mode=700; fi\n"
                        "kv_release\n");
    return s;
}

// Takes out the main, login check and rotation blocks of one grant in a single pass, so a rotation
// or check that broke off leaves no key behind. homeLookup replaces the passwd lookup when it is
// not empty.
QString removeAuthorizedKeyScript(const QString& user, const QString& marker, const QString& homeLookup)
{
    QString s = lockedPrelude();
    s += assign(QStringLiteral("user"), user);
    s += assign(QStringLiteral("marker"), marker);
    s += assign(QStringLiteral("S"), keyStartLine(marker));
    s += assign(QStringLiteral("E"), keyEndLine(marker));
    s += assign(QStringLiteral("S2"), extraStartLine(ExtraBlock::loginCheck, marker));
    s += assign(QStringLiteral("E2"), extraEndLine(ExtraBlock::loginCheck, marker));
    s += assign(QStringLiteral("S3"), extraStartLine(ExtraBlock::rotationNext, marker));
    s += assign(QStringLiteral("E3"), extraEndLine(ExtraBlock::rotationNext, marker));
    // All six must be exported: one missing from the environment reads as empty, and the filter
    // would then treat empty lines of the key file as markers.
    s += QStringLiteral("export S E S2 E2 S3 E3\n");
    s += homeLookup.isEmpty() ? kHomeLookup : homeLookup;
    // Without an account or a home folder there is no key to remove, so the script reports
    // success.
    s += QStringLiteral("[ -n \"$home\" ] || exit 0\n"
                        "id -u \"$user\" >/dev/null 2>&1 || exit 0\n");
    s += keyFolderFunctions();
    // A missing file is skipped, and both files keep their owner, group and mode. $tmp is filled
    // and emptied once per file, so a failure on the second does not touch the first, which is
    // already in place.
    s += QStringLiteral("[ -e \"$home/.ssh\" ] || [ -L \"$home/.ssh\" ] || exit 0\n"
                        "kv_enter existing\n"
                        "for f in authorized_keys authorized_keys2; do\n"
                        "  if [ \"$f\" = authorized_keys2 ] && [ -L \"$f\" ]; then\n"
                        "    echo \"left $home/.ssh/$f alone: it is a symbolic link, and no grant writes there\"\n"
                        "    continue\n"
                        "  fi\n"
                        "  kv_check_file \"$f\"\n"
                        "  [ -e \"$f\" ] || continue\n"
                        "  f_owner=$(kv_st u \"$f\"); f_group=$(kv_st g \"$f\"); f_mode=$(kv_st m \"$f\")\n"
                        "  tmp=$(mktemp \"$f.XXXXXX\")\n  ");
    s += kGrantFilter;
    // This last search looks for the marker anywhere in a line, which is wider than the whole-line
    // filter, so a marker line that was altered and therefore not filtered makes the step fail.
    s += QStringLiteral(
        " \"$f\" > \"$tmp\"\n"
        "  chown -h \"$f_owner:$f_group\" \"$tmp\"\n"
        "  chmod \"$f_mode\" \"$tmp\"\n"
        "  mv -f -- \"$tmp\" \"$f\"\n"
        "  tmp=\n"
        "  if grep -qF -- \"$marker\" \"$f\"; then echo \"managed key marker is still in $home/.ssh/$f\" "
        ">&2; exit 1; fi\n"
        "done\n");
    return s;
}

// A login check block goes first, so that sshd meets it before the grant's own line for the same
// key; a rotation block is appended. Since the old block of the same kind is dropped first, a
// second run replaces it.
QString addExtraBlockScript(const QString& user, ExtraBlock kind, const QString& keyLine, const QString& marker,
                            const QString& homeLookup)
{
    QString s = editKeyFileScript(user, extraStartLine(kind, marker), extraEndLine(kind, marker), keyLine,
                                  kind == ExtraBlock::loginCheck, homeLookup);
    s += QStringLiteral("grep -qxF -- \"$S\" \"$f\" || { echo \"the key block was not written\" >&2; exit 1; }\n");
    return s;
}

// The same edit without a key line, so it takes the same lock and follows the same folder rules.
// It removes the block of this kind and marker and leaves the grant's main block in place.
QString removeExtraBlockScript(const QString& user, ExtraBlock kind, const QString& marker, const QString& homeLookup)
{
    QString s = editKeyFileScript(user, extraStartLine(kind, marker), extraEndLine(kind, marker), std::nullopt, false,
                                  homeLookup);
    s += QStringLiteral("if grep -qxF -- \"$S\" \"$f\"; then echo \"the key block is still in $f\" >&2; exit 1; fi\n");
    return s;
}

// Spells out the four limits one by one rather than using "restrict", so the line also works on
// servers older than OpenSSH 7.2.
QString loginCheckKeyLine(const QString& publicKey)
{
    return QStringLiteral("no-pty,no-port-forwarding,no-X11-forwarding,no-agent-forwarding ") + publicKey.trimmed();
}

// The grant's own line cannot serve for a test login when it is tied to addresses, which the
// connecting side may not be among, or when it forces the SFTP server, so that no ordinary command
// runs. A line with the session wrapper is no such case, because the wrapper passes commands on.
bool loginCheckNeedsOwnBlock(const RemoteHostAccessCapabilities& caps, const QStringList& allowedIps)
{
    return authorizedKeyFromOption(allowedIps).has_value() || (caps.allowSftp && !caps.allowTerminal);
}

// Proves the rule from the account's side: the outer sudo switches to the account, the inner one
// runs with -n and so fails instead of asking for a password.
QString verifySudoScript(const QString& user, SudoLevel sudoLevel, const QStringList& limitedCommands)
{
    if (sudoRuleListsCommands(sudoLevel, limitedCommands)) {
        // Each granted command must be listed for the account without a password.
        QStringList checks;
        // With -l and a command sudo only tells whether it is allowed and does not run it, so
        // checking a restart command restarts nothing. The words are quoted one by one, as sudo
        // has to see the path and its arguments as separate words.
        for (const QString& command : limitedCommands) {
            QStringList words;
            for (const QString& word : command.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                words << shellQuote(word);
            checks << QStringLiteral("sudo -H -u ") + shellQuote(user) + QStringLiteral(" sudo -n -l -- ") +
                    words.join(QLatin1Char(' ')) + QStringLiteral(" >/dev/null");
        }
        // Joined with && so that one command that is not allowed fails the step.
        return checks.join(QStringLiteral(" && "));
    }
    return QStringLiteral("sudo -H -u ") + shellQuote(user) + QStringLiteral(" bash -lc 'sudo -n true'");
}

// No "set -e" here: the commands may fail, for instance where there is no loginctl, and the loop
// alone decides the result. It looks up to ten times, 0.2 seconds apart, so about two seconds, and
// kills again each time because a process may have started in between. A missing account counts as
// done.
QString endSessionsScript(const QString& user)
{
    QString s = assign(QStringLiteral("user"), user);
    s += QStringLiteral("id -u \"$user\" >/dev/null 2>&1 || exit 0\n"
                        "loginctl terminate-user \"$user\" >/dev/null 2>&1 || true\n"
                        "pkill -KILL -u \"$user\" >/dev/null 2>&1 || true\n"
                        "for i in 1 2 3 4 5 6 7 8 9 10; do\n"
                        "  pgrep -u \"$user\" >/dev/null 2>&1 || exit 0\n"
                        "  pkill -KILL -u \"$user\" >/dev/null 2>&1 || true\n"
                        "  sleep 0.2\n"
                        "done\n"
                        "echo \"processes of $user are still running\" >&2\n"
                        "exit 1\n");
    return s;
}

namespace {

// $mark_marker and $mark_uid: the marker and UID a mark file ($mark) names, empty without one.
const QString kReadMark = QStringLiteral("mark_field() { sed -n \"s/^$1=//p\" \"$mark\" | head -n 1; }\n");
// Stops unless $mark is a regular file of root's (a mark the account or a link could have put there is no mark).
const QString kRequireRootMark =
    QStringLiteral("owner=$(stat -c %u -- \"$mark\" 2>/dev/null || stat -f %u -- \"$mark\" 2>/dev/null || true)\n"
                   "if [ -L \"$mark\" ] || [ ! -f \"$mark\" ] || [ \"$owner\" != 0 ]; then\n"
                   "  echo \"$mark is not a regular file of root's; nothing was changed\" >&2; exit 1\n"
                   "fi\n");

} // namespace

// Prints one word: absent (no such account), unmarked, other, or ours. With marker=g1 and uid=1001
// in the file, grant g1 gets "ours" only while the account still has UID 1001; an account made
// anew under the same name has another UID and is "unmarked". With required set, every answer but
// "ours" becomes an error. The caller takes the whole output as the answer, so nothing else may be
// printed to it.
QString checkGrantMarkScript(const QString& user, const QString& marker, const QString& markPath, bool required)
{
    QString s = QStringLiteral("set -e\n");
    s += assign(QStringLiteral("user"), user);
    s += assign(QStringLiteral("marker"), marker);
    s += assign(QStringLiteral("mark"), markPath);
    s += assign(QStringLiteral("required"), required ? QStringLiteral("1") : QStringLiteral("0"));
    s += kReadMark;
    s += QStringLiteral(
        "answer() {\n"
        "  if [ \"$required\" = 1 ] && [ \"$1\" != ours ]; then echo \"$2; nothing was changed\" >&2; exit 1; fi\n"
        "  echo \"$1\"; exit 0\n"
        "}\n"
        "uid=$(id -u \"$user\" 2>/dev/null) || answer absent \"remote user $user does not exist\"\n"
        "if [ -L \"$mark\" ] || { [ -e \"$mark\" ] && [ ! -f \"$mark\" ]; }; then\n"
        "  echo \"$mark is not a regular file; nothing was changed\" >&2; exit 1\n"
        "fi\n"
        "unmarked=\"remote user $user was neither created nor adopted by this grant (it carries no mark of it)\"\n"
        "[ -f \"$mark\" ] || answer unmarked \"$unmarked\"\n"
        "owner=$(stat -c %u -- \"$mark\" 2>/dev/null || stat -f %u -- \"$mark\")\n"
        "[ \"$owner\" = 0 ] || { echo \"$mark does not belong to root; nothing was changed\" >&2; exit 1; }\n"
        "m=$(mark_field marker); u=$(mark_field uid)\n"
        "if [ \"$m\" = \"$marker\" ] && [ \"$u\" = \"$uid\" ]; then answer ours; fi\n"
        "if [ -z \"$m\" ] || [ \"$m\" = \"$marker\" ]; then answer unmarked \"$unmarked\"; fi\n"
        "answer other \"remote user $user carries the mark of another grant\"\n");
    return s;
}

// Writes the mark that ties the account to a grant, with its password state and expiry date for
// restoreAccountScript to put back.
QString markAccountScript(const QString& user, const QString& marker, bool created)
{
    QString s = lockedPrelude();
    s += assign(QStringLiteral("user"), user);
    s += assign(QStringLiteral("marker"), marker);
    s += assign(QStringLiteral("origin"), created ? QStringLiteral("created") : QStringLiteral("adopted"));
    s += assign(QStringLiteral("mark"), accountMarkPath(user));
    s += kReadMark;
    // The state folder is handled before the mark folder. If the mark already names this marker
    // and UID, the script ends without writing: a second run would otherwise record a password
    // that the policy has locked since, and the account's own state would be lost. A mark with
    // another marker or UID is replaced.
    s += QStringLiteral("uid=$(id -u \"$user\")\n"
                        "for d in %1 %2; do\n"
                        "  [ -e \"$d\" ] || [ -L \"$d\" ] || mkdir -m 700 \"$d\"\n"
                        "  if [ -L \"$d\" ] || [ ! -d \"$d\" ] || [ \"$(stat -c %u \"$d\")\" != 0 ]; then\n"
                        "    echo \"$d is not a folder of root's; nothing was changed\" >&2; exit 1\n"
                        "  fi\n"
                        "done\n"
                        "if [ -L \"$mark\" ] || { [ -e \"$mark\" ] && [ ! -f \"$mark\" ]; }; then\n"
                        "  echo \"$mark is not a regular file; nothing was changed\" >&2; exit 1\n"
                        "fi\n"
                        "if [ -f \"$mark\" ] && [ \"$(mark_field marker)\" = \"$marker\" ] && "
                        "[ \"$(mark_field uid)\" = \"$uid\" ]; then exit 0; fi\n"
                        // What adoption may change, as the account has it now.
                        "password=$(passwd -S \"$user\" 2>/dev/null | awk '{ print $2 }')\n"
                        "expiry=$(getent shadow \"$user\" | cut -d: -f8)\n"
                        "tmp=$(mktemp %2/.korvane.XXXXXX)\n"
                        "printf 'marker=%s\\nuid=%s\\norigin=%s\\npassword=%s\\nexpiry=%s\\n' \"$marker\" \"$uid\" "
                        "\"$origin\" \"$password\" \"$expiry\" > \"$tmp\"\n"
                        "chown 0:0 \"$tmp\"\n"
                        "chmod 600 \"$tmp\"\n"
                        "mv -f -- \"$tmp\" \"$mark\"\n"
                        "tmp=\n")
             .arg(QLatin1String(kStateFolder), QLatin1String(kAccountMarkFolder));
    return s;
}

// Sets the key= line of an existing mark and keeps its other lines, so repeated calls leave one
// such line. The mark must have been written by markAccountScript before, as a missing one or
// another grant's stops the script. The "|| true" is there because grep returns 1 when it prints
// no line, which "set -e" would take for a failure.
QString recordManagedKeyScript(const QString& marker, const QString& markPath, const QString& fingerprint)
{
    QString s = scriptPrelude();
    s += assign(QStringLiteral("marker"), marker);
    s += assign(QStringLiteral("mark"), markPath);
    s += assign(QStringLiteral("key"), fingerprint);
    s += kReadMark;
    s += kRequireRootMark;
    s += QStringLiteral("if [ \"$(mark_field marker)\" != \"$marker\" ]; then\n"
                        "  echo \"$mark is not the mark of this grant; nothing was changed\" >&2; exit 1\n"
                        "fi\n"
                        "tmp=$(mktemp \"$(dirname -- \"$mark\")/.korvane.XXXXXX\")\n"
                        "grep -v '^key=' \"$mark\" > \"$tmp\" || true\n"
                        "printf 'key=%s\\n' \"$key\" >> \"$tmp\"\n"
                        "chown 0:0 \"$tmp\"\n"
                        "chmod 600 \"$tmp\"\n"
                        "mv -f -- \"$tmp\" \"$mark\"\n"
                        "tmp=\n");
    return s;
}

// Prints both lines even when a field is missing from the mark; the value is then empty.
// parseGrantMarkFields reads this form.
QString readGrantMarkScript(const QString& markPath)
{
    QString s = QStringLiteral("set -e\n");
    s += assign(QStringLiteral("mark"), markPath);
    s += kReadMark;
    s += kRequireRootMark;
    s += QStringLiteral("printf 'origin=%s\\nkey=%s\\n' \"$(mark_field origin)\" \"$(mark_field key)\"\n");
    return s;
}

// Takes the two known lines and skips others, so extra output from a login shell does no harm.
// "origin=created" gives "created"; a field whose line is absent keeps its initial value, and of
// repeated lines the last one counts.
GrantMarkFields parseGrantMarkFields(const QString& output)
{
    GrantMarkFields fields;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("origin=")))
            fields.origin = line.mid(7);
        else if (line.startsWith(QLatin1String("key=")))
            fields.key = line.mid(4);
    }
    return fields;
}

// Removes the account's wrapper, limits file and mark. When the account stays, its earlier
// password state and expiry date are put back first. The mark is deleted last, after it has been
// read; if a command before that fails, it is still there for another try.
QString restoreAccountScript(const QString& user, bool accountKept)
{
    QString s = lockedPrelude();
    s += assign(QStringLiteral("user"), user);
    s += assign(QStringLiteral("mark"), accountMarkPath(user));
    s += kReadMark;
    // The password is touched only if it is locked now: a recorded P unlocks it, NP removes it,
    // and anything else leaves the lock, since the account was then not usable by password before.
    // An expiry field that is empty or not a number becomes -1, which tells chage to set no expiry
    // date.
    if (accountKept)
        s += QStringLiteral("if [ -f \"$mark\" ] && [ ! -L \"$mark\" ] && id -u \"$user\" >/dev/null 2>&1; then\n"
                            "  password=$(mark_field password); expiry=$(mark_field expiry)\n"
                            "  if [ \"$(passwd -S \"$user\" | awk '{ print $2 }')\" = L ]; then\n"
                            "    case \"$password\" in\n"
                            "      P) passwd -u \"$user\" >/dev/null ;;\n"
                            "      NP) passwd -d \"$user\" >/dev/null ;;\n"
                            "    esac\n"
                            "  fi\n"
                            "  case \"$expiry\" in '' | *[!0-9]*) expiry=-1 ;; esac\n"
                            "  chage -E \"$expiry\" \"$user\"\n"
                            "fi\n");
    s += QStringLiteral("rm -f -- ") + shellQuote(managedSessionCommandPath(user)) + QLatin1Char(' ') +
        shellQuote(limitsPath(user)) + QStringLiteral(" \"$mark\"\n");
    return s;
}

// Prints absent, unknown, refused or exists. It runs without "set -e", because the status of
// getent is read by hand: 2 means the name was not found, another failure means the lookup itself
// did not work and must not pass for "absent". Refused are UIDs under 1000, the administrator's
// own login, and members of the sudo, wheel or admin groups.
QString userProbeScript(const QString& user, const QString& adminLogin)
{
    QString s = assign(QStringLiteral("user"), user);
    s += assign(QStringLiteral("admin"), adminLogin);
    s += QStringLiteral("getent passwd \"$user\" >/dev/null 2>&1\n"
                        "rc=$?\n"
                        "if [ \"$rc\" = 2 ]; then echo absent; exit 0; fi\n"
                        "if [ \"$rc\" != 0 ]; then echo unknown; exit 0; fi\n"
                        "uid=$(id -u \"$user\" 2>/dev/null) || { echo unknown; exit 0; }\n"
                        "if [ \"$uid\" -lt 1000 ] || [ \"$user\" = \"$admin\" ]; then echo refused; exit 0; fi\n"
                        "for g in $(id -Gn \"$user\" 2>/dev/null); do\n"
                        "  case \"$g\" in sudo|wheel|admin) echo refused; exit 0 ;; esac\n"
                        "done\n"
                        "echo exists\n");
    return s;
}

} // namespace linuxpolicy

// ---- the steps

using namespace linuxpolicy;

LinuxPolicySteps::LinuxPolicySteps(RemoteRunner& runner, ProvisionSteps& steps, QString user, QString sudoPassword)
    : _runner(runner)
    , _steps(steps)
    , _user(std::move(user))
    , _sudoPassword(std::move(sudoPassword))
{}

// The one way from the methods below to the runner, so each step carries its label and the sudo
// password. The texts are taken by value, so the coroutine owns them while it is suspended.
QCoro::Task<RemoteCommandResult> LinuxPolicySteps::_step(QString label, QString script)
{
    co_return co_await _runner.runRequired(label, script, _steps, _sudoPassword);
}

// "sudo -k" first drops a login that sudo still remembers; without it "sudo -v" could succeed on
// that and say nothing about the password given. The word "command" skips a shell function named
// sudo.
QCoro::Task<> LinuxPolicySteps::checkSudoPassword()
{
    co_await _step(QStringLiteral("check sudo password"),
                   QStringLiteral("command sudo -k\nsudo -v || { echo \"the one-time sudo password was not accepted\" "
                                  ">&2; exit 1; }"));
}

// An existing account is left as it is, its shell included. -m makes the home folder that the key
// scripts need later. Both values go in with one arg call, so a percent sign in the first is not
// replaced by the second.
QCoro::Task<> LinuxPolicySteps::ensureRemoteUser(const QString& shell)
{
    co_await _step(QStringLiteral("create remote user"),
                   QStringLiteral("id -u %1 >/dev/null 2>&1 || sudo useradd -m -s %2 %1")
                       .arg(shellQuote(_user), shellQuote(shell)));
}

// The added test runs after root's script and fails the step for an empty marker. The grep inside
// the script cannot do that, as an empty pattern matches any line.
QCoro::Task<> LinuxPolicySteps::installAuthorizedKey(const QString& publicKey, const QString& marker,
                                                     const RemoteHostAccessCapabilities& caps,
                                                     const QStringList& allowedIps)
{
    const QString line = authorizedKeyLine(_user, publicKey, caps, allowedIps);
    co_await _step(QStringLiteral("install authorized key"),
                   asRoot(installAuthorizedKeyScript(_user, line, marker)) + QStringLiteral(" && test -n ") +
                       shellQuote(marker));
}

// Has to get the same capabilities as installAuthorizedKey: without SFTP the key line names the
// wrapper that this step writes.
QCoro::Task<> LinuxPolicySteps::applyAccountPolicy(const RemoteHostAccessCapabilities& caps)
{
    co_await _step(QStringLiteral("apply account policy"), asRoot(accountPolicyScript(_user, caps)));
}

// Empty limits are a real step too, as they remove a file that an earlier call left.
QCoro::Task<> LinuxPolicySteps::applyResourceLimits(const Json& limits)
{
    const QStringList lines = resourceLimitLines(_user, limits);
    co_await _step(lines.isEmpty() ? QStringLiteral("remove resource limits") : QStringLiteral("apply resource limits"),
                   asRoot(applyResourceLimitsScript(_user, lines)));
}

QCoro::Task<> LinuxPolicySteps::applySudoPolicy(SudoLevel sudoLevel, bool passwordless,
                                                const QStringList& limitedCommands)
{
    // Without a grant of passwordless sudo only the level none removes the rules; other levels
    // leave sudoers on the host as it is.
    if (!sudoGranted(sudoLevel, passwordless)) {
        if (sudoLevel == SudoLevel::none)
            co_await removeSudoersFile();
        co_return;
    }
    const QString rule = sudoRule(_user, sudoLevel, limitedCommands);
    // Uses the same test as sudoRule, so the host checks programs exactly when the rule names
    // them. The rule and this list are copies made before the first wait, so the later steps no
    // longer read the caller's list.
    const QStringList listed = sudoRuleListsCommands(sudoLevel, limitedCommands) ? limitedCommands : QStringList();
    // The include line comes first, so that the file written next is read by sudo. The main file
    // follows last with the same rule.
    co_await _step(QStringLiteral("ensure sudoers include dir"), asRoot(ensureSudoersIncludeDirScript()));
    co_await _step(QStringLiteral("apply sudo policy"), asRoot(applySudoPolicyScript(_user, rule, listed)));
    co_await _step(QStringLiteral("apply sudoers main policy"),
                   asRoot(applySudoersMainPolicyScript(_user, rule, listed)));
}

QCoro::Task<> LinuxPolicySteps::verifyRemoteAccessFiles(const QString& marker, const RemoteHostAccessCapabilities& caps)
{
    co_await _step(QStringLiteral("verify remote policy"), asRoot(verifyRemoteAccessScript(_user, marker, caps)));
}

// The script goes out without asRoot, because it switches to the account by itself to test the
// rule from there.
QCoro::Task<> LinuxPolicySteps::verifySudoPolicy(SudoLevel sudoLevel, bool passwordless,
                                                 const QStringList& limitedCommands)
{
    if (!sudoVerified(sudoLevel, passwordless))
        co_return;
    co_await _step(QStringLiteral("verify passwordless sudo"), verifySudoScript(_user, sudoLevel, limitedCommands));
}

QCoro::Task<> LinuxPolicySteps::removeAuthorizedKeyBlock(const QString& marker)
{
    co_await _step(QStringLiteral("remove authorized key"), asRoot(removeAuthorizedKeyScript(_user, marker)));
}

QCoro::Task<> LinuxPolicySteps::releaseKeyFolder()
{
    co_await _step(QStringLiteral("return key folder to account"), asRoot(releaseKeyFolderScript(_user)));
}

// Also called by applySudoPolicy for the level none; it succeeds when there is nothing to remove.
QCoro::Task<> LinuxPolicySteps::removeSudoersFile()
{
    co_await _step(QStringLiteral("remove sudo policy"), asRoot(removeSudoersScript(_user)));
}

// A rotation block gets the full option line for the new key, so the grant's limits hold for it as
// well while both keys are in the file.
QCoro::Task<> LinuxPolicySteps::addExtraBlock(ExtraBlock kind, const QString& publicKey, const QString& marker,
                                              const RemoteHostAccessCapabilities& caps, const QStringList& allowedIps)
{
    // The login check's key line carries no from= and no forced command, and allows nothing else.
    const QString line = kind == ExtraBlock::loginCheck ? loginCheckKeyLine(publicKey)
                                                        : authorizedKeyLine(_user, publicKey, caps, allowedIps);
    co_await _step(kind == ExtraBlock::loginCheck ? QStringLiteral("add login check key")
                                                  : QStringLiteral("install rotated key"),
                   asRoot(addExtraBlockScript(_user, kind, line, marker)));
}

// Needs the same kind and marker that addExtraBlock was given, since these make up the lines the
// filter looks for.
QCoro::Task<> LinuxPolicySteps::removeExtraBlock(ExtraBlock kind, const QString& marker)
{
    co_await _step(kind == ExtraBlock::loginCheck ? QStringLiteral("remove login check key")
                                                  : QStringLiteral("remove rotated key"),
                   asRoot(removeExtraBlockScript(_user, kind, marker)));
}

// Returns the script's single word without its newline. With required set the only word that can
// come back is "ours", as the script fails for the others.
QCoro::Task<QString> LinuxPolicySteps::checkGrantMark(const QString& marker, bool required)
{
    const RemoteCommandResult r =
        co_await _step(QStringLiteral("check grant mark"),
                       asRoot(checkGrantMarkScript(_user, marker, accountMarkPath(_user), required)));
    co_return r.stdoutText.trimmed();
}

// To record the account's own password state this has to run before applyAccountPolicy, which may
// lock the password.
QCoro::Task<> LinuxPolicySteps::markAccount(const QString& marker, bool created)
{
    co_await _step(QStringLiteral("record grant mark"), asRoot(markAccountScript(_user, marker, created)));
}

// Stores the fingerprint of the key, not the key line. markAccount must have run before, as the
// script refuses a missing mark.
QCoro::Task<> LinuxPolicySteps::recordManagedKey(const QString& marker, const QString& publicKey)
{
    co_await _step(QStringLiteral("record managed key"),
                   asRoot(recordManagedKeyScript(marker, accountMarkPath(_user), managedKeyFingerprint(publicKey))));
}

QCoro::Task<GrantMarkFields> LinuxPolicySteps::readGrantMark()
{
    const RemoteCommandResult r =
        co_await _step(QStringLiteral("read grant mark"), asRoot(readGrantMarkScript(accountMarkPath(_user))));
    co_return parseGrantMarkFields(r.stdoutText);
}

// Deletes the mark in both cases, so the steps that need it (checkGrantMark with required set,
// recordManagedKey, readGrantMark) have to come before this one.
QCoro::Task<> LinuxPolicySteps::restoreAccount(bool accountKept)
{
    co_await _step(accountKept ? QStringLiteral("restore account") : QStringLiteral("remove account files"),
                   asRoot(restoreAccountScript(_user, accountKept)));
}

// Fails when processes of the account outlive the script's two seconds of attempts.
QCoro::Task<> LinuxPolicySteps::endSessions()
{
    co_await _step(QStringLiteral("end remote sessions"), asRoot(endSessionsScript(_user)));
}

} // namespace korvane
