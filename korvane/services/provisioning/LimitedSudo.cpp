#include "services/provisioning/LimitedSudo.h"

#include <QRegularExpression>

#include <algorithm>

namespace korvane {

bool sudoRuleListsCommands(SudoLevel level, const QStringList& commands)
{
    switch (level) {
    case SudoLevel::none:
    case SudoLevel::passwordless:
        return false;
    case SudoLevel::limitedPasswordless:
        return !commands.isEmpty();
    }
    return false; // not reached: every level returns above
}

namespace {

// The lines of a multi-line field: split at "\n", trimmed, empty ones dropped, in order.
QStringList filledLines(const QString& text)
{
    QStringList out;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

// Programs that run other programs only when given one of these options (an option with its value after "=" is
// refused by the strict set already).
struct OptionRunner {
    const char* name;
    QStringList options;
};
const QList<OptionRunner>& optionRunners()
{
    static const QList<OptionRunner> table{
        {"find", {"-exec", "-execdir", "-ok", "-okdir"}},
        {"tar",
         {"--checkpoint-action", "--to-command", "--use-compress-program", "-I", "--info-script", "-F",
          "--new-volume-script", "--rsh-command"}},
        {"rsync", {"-e", "--rsh", "--rsync-path"}},
        {"zip", {"-T", "-TT", "--unzip-command"}},
    };
    return table;
}

// The names a base name stands for, in lower case (names are compared without case: macOS disks and ext4's
// case-folded folders find /bin/BASH as bash): itself, the part before its first ".", and that part without a
// trailing version number (python3.11 -> python3.11, python3, python).
QStringList namesOf(const QString& base)
{
    const QString lower = base.toLower();
    QStringList names{lower};
    const QString stem = lower.section(QLatin1Char('.'), 0, 0);
    if (!names.contains(stem))
        names << stem;
    QString bare = stem;
    while (!bare.isEmpty() && bare.back().isDigit())
        bare.chop(1);
    if (!bare.isEmpty() && !names.contains(bare))
        names << bare;
    return names;
}

// An entry ending in "*" names every name that starts with the rest.
bool nameMatches(const QString& name, const char* entry)
{
    const QLatin1String e(entry);
    return e.endsWith(QLatin1Char('*')) ? name.startsWith(e.chopped(1)) : name == e;
}

} // namespace

const QList<RefusedSudoProgram>& limitedSudoShellTable()
{
    static const QList<RefusedSudoProgram> table{
        {"sh", "a shell"},
        {"bash", "a shell"},
        {"dash", "a shell"},
        {"zsh", "a shell"},
        {"ksh", "a shell"},
        {"mksh", "a shell"},
        {"csh", "a shell"},
        {"tcsh", "a shell"},
        {"fish", "a shell"},
        {"ash", "a shell"},
        {"rbash", "a shell"},
        {"busybox", "holds a shell among its applets"},
        {"toybox", "holds a shell among its applets"},
        {"su", "another user's rights"},
        {"sudo", "another user's rights"},
        {"sudoedit", "another user's rights"},
        {"doas", "another user's rights"},
        {"pkexec", "another user's rights"},
        {"runuser", "another user's rights"},
        {"setpriv", "another user's rights"},
        {"sg", "another group's rights"},
        {"newgrp", "another group's rights"},
        {"chroot", "a root shell in another root"},
        {"unshare", "a root shell in new namespaces"},
        {"nsenter", "a root shell in another namespace"},
        {"capsh", "a shell with chosen capabilities"},
        {"python", "an interpreter"},
        {"perl", "an interpreter"},
        {"ruby", "an interpreter"},
        {"irb", "an interpreter"},
        {"node", "an interpreter"},
        {"nodejs", "an interpreter"},
        {"php", "an interpreter"},
        {"lua", "an interpreter"},
        {"tclsh", "an interpreter"},
        {"wish", "an interpreter"},
        {"awk", "an interpreter (system())"},
        {"gawk", "an interpreter (system())"},
        {"mawk", "an interpreter (system())"},
        {"nawk", "an interpreter (system())"},
        {"nc", "a network relay that can run a program"},
        {"ncat", "a network relay that can run a program"},
        {"netcat", "a network relay that can run a program"},
        {"socat", "a network relay that can run a program"},
        {"ssh", "runs commands (ProxyCommand, LocalCommand)"},
        {"telnet", "a remote shell"},
    };
    return table;
}

const QList<RefusedSudoProgram>& limitedSudoRunnerTable()
{
    static const QList<RefusedSudoProgram> table{
        // programs whose job is to start the program they are given
        {"env", "runs the program it is given"},
        {"nice", "runs the program it is given"},
        {"nohup", "runs the program it is given"},
        {"timeout", "runs the program it is given"},
        {"stdbuf", "runs the program it is given"},
        {"setsid", "runs the program it is given"},
        {"xargs", "runs the program it is given"},
        {"time", "runs the program it is given"},
        {"watch", "runs the command it is given"},
        {"script", "runs the command it is given (-c)"},
        {"expect", "runs the program it is given"},
        {"unbuffer", "runs the program it is given"},
        {"parallel", "runs the commands it is given"},
        {"taskset", "runs the program it is given"},
        {"ionice", "runs the program it is given"},
        {"chrt", "runs the program it is given"},
        {"flock", "runs the program it is given"},
        {"setarch", "runs the program it is given"},
        {"linux32", "setarch under another name"},
        {"linux64", "setarch under another name"},
        {"i386", "setarch under another name"},
        {"x86_64", "setarch under another name"},
        {"uname26", "setarch under another name"},
        {"prlimit", "runs the program it is given"},
        {"numactl", "runs the program it is given"},
        {"cgexec", "runs the program it is given"},
        {"runcon", "runs the program it is given"},
        {"chpst", "runs the program it is given"},
        {"softlimit", "runs the program it is given"},
        {"run-parts", "runs every program in the folder it is given"},
        {"start-stop-daemon", "runs the program it is given"},
        {"systemd-run", "runs the program it is given"},
        {"firejail", "runs the program it is given"},
        {"bwrap", "runs the program it is given"},
        {"strace", "runs the program it is given"},
        {"ltrace", "runs the program it is given"},
        {"valgrind", "runs the program it is given"},
        {"gdb", "runs programs and commands (shell, python)"},
        {"make", "runs the shell lines of any makefile (-f)"},
        {"git", "runs hooks, aliases, pagers and editors"},
        {"logsave", "runs the program it is given and writes the log file it is given"},
        // the dynamic loaders run any program they are given, whatever its file allows
        {"ld", "ld.so runs any program; the linker writes any file (-o)"},
        {"ld-*", "a dynamic loader: runs any program it is given"},
        {"ld64*", "a dynamic loader: runs any program it is given"},
        {"ldd", "runs the loader a file names, which may be any program"},
        // package and container tools run maintainer scripts, hooks or containers with the host's root
        {"apt", "runs hooks and package scripts (-o APT::Update::Pre-Invoke)"},
        {"apt-get", "runs hooks and package scripts (-o APT::Update::Pre-Invoke)"},
        {"dpkg", "installs any package, whose scripts run as root"},
        {"rpm", "installs any package, whose scripts run as root"},
        {"yum", "installs any package, whose scripts run as root"},
        {"dnf", "installs any package, whose scripts run as root"},
        {"zypper", "installs any package, whose scripts run as root"},
        {"pacman", "installs any package, whose scripts run as root"},
        {"snap", "installs any package, whose hooks run as root"},
        {"pip", "installs any package, whose setup runs as root"},
        {"npm", "runs package scripts"},
        {"gem", "installs any package, whose setup runs as root"},
        {"docker", "starts a container on the host's root folder"},
        {"podman", "starts a container on the host's root folder"},
        {"ctr", "starts a container on the host's root folder"},
        {"systemd-nspawn", "starts a container on the host's root folder"},
        {"modprobe", "loads any kernel module"},
        {"insmod", "loads any kernel module"},
        {"crontab", "edits root's jobs in an editor (-e)"},
        {"passwd", "sets root's password"},
        {"chpasswd", "sets any password"},
        {"usermod", "changes any account's groups and ids"},
        {"gpasswd", "adds any account to any group"},
        {"visudo", "edits sudoers in an editor"},
        {"vipw", "edits the password file in an editor"},
        {"vigr", "edits the group file in an editor"},
        // editors, pagers and programs with a shell escape
        {"editor", "an editor (starts a shell, writes any file)"},
        {"sensible-editor", "an editor (starts a shell, writes any file)"},
        {"select-editor", "an editor (starts a shell, writes any file)"},
        {"vi", "an editor (starts a shell, writes any file)"},
        {"vim", "an editor (starts a shell, writes any file)"},
        {"nvim", "an editor (starts a shell, writes any file)"},
        {"view", "an editor (starts a shell, writes any file)"},
        {"vimdiff", "an editor (starts a shell, writes any file)"},
        {"rvim", "an editor (starts a shell, writes any file)"},
        {"rview", "an editor (starts a shell, writes any file)"},
        {"ex", "an editor (starts a shell, writes any file)"},
        {"ed", "an editor (starts a shell, writes any file)"},
        {"emacs", "an editor (starts a shell, writes any file)"},
        {"nano", "an editor (writes any file)"},
        {"pico", "an editor (writes any file)"},
        {"joe", "an editor (starts a shell, writes any file)"},
        {"mcedit", "an editor (writes any file)"},
        {"mc", "a file manager (starts a shell)"},
        {"pager", "a pager (starts a shell)"},
        {"sensible-pager", "a pager (starts a shell)"},
        {"less", "a pager (starts a shell)"},
        {"more", "a pager (starts a shell)"},
        {"most", "a pager (starts a shell)"},
        {"pg", "a pager (starts a shell)"},
        {"man", "shows pages in a pager (starts a shell)"},
        {"sqlite3", "starts a shell (.shell) and writes any file"},
        {"mysql", "starts a shell (\\!)"},
        {"psql", "starts a shell (\\!)"},
        {"ftp", "starts a shell (!)"},
        {"scp", "runs the program it is given (-S) and writes any file"},
        {"sftp", "runs the program it is given (-S) and writes any file"},
        // programs whose job is to write the files they are told to
        {"sed", "writes any file (-i, w) and runs commands (e)"},
        {"cp", "writes any file"},
        {"mv", "replaces any file"},
        {"install", "writes any file"},
        {"ln", "replaces any file with a link"},
        {"tee", "writes any file"},
        {"dd", "writes any file"},
        {"truncate", "empties any file"},
        {"chmod", "opens any file to everyone"},
        {"chown", "gives any file away"},
        {"chgrp", "gives any file away"},
        {"cpio", "writes any file"},
        {"unzip", "writes any file"},
        {"patch", "writes any file"},
        {"curl", "writes any file (-o)"},
        {"wget", "writes any file (-O)"},
        {"openssl", "writes any file (-out)"},
        {"mount", "mounts over any folder"},
    };
    return table;
}

std::optional<RefusedSudoProgram> refusedSudoProgram(const QString& base)
{
    const QStringList names = namesOf(base);
    for (const QList<RefusedSudoProgram>* table : {&limitedSudoShellTable(), &limitedSudoRunnerTable()})
        for (const RefusedSudoProgram& entry : *table)
            for (const QString& name : names)
                if (nameMatches(name, entry.name))
                    return entry;
    return std::nullopt;
}

bool isEngineFile(const QString& path)
{
    const QString lower = path.toLower();
    for (const char* prefix : kEngineFilePrefixes)
        if (lower.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

LimitedSudoCommandParseResult parseLimitedSudoCommands(const QString& text)
{
    const QStringList lines = filledLines(text);
    if (lines.isEmpty())
        return {{}, QStringLiteral("Add at least one allowed sudo command.")};
    static const QRegularExpression spaceRun(QStringLiteral("\\s+"));
    static const QRegularExpression path(QStringLiteral("^(/[A-Za-z0-9._+-]+)+$"));
    static const QRegularExpression argument(QStringLiteral("^[A-Za-z0-9._+/@-]+$"));
    static const QRegularExpression unsafe(QStringLiteral("[;&|`<>*]|\\$\\("));
    const QString tooPowerful = QStringLiteral("Command is too powerful for limited sudo: ");
    QStringList commands;
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1Char('/')))
            return {{}, QStringLiteral("Command must start with an absolute path: ") + line};
        if (unsafe.match(line).hasMatch())
            return {{}, QStringLiteral("Command contains unsafe shell syntax: ") + line};
        const QStringList words = line.split(spaceRun, Qt::SkipEmptyParts);
        const QString base = words.first().mid(words.first().lastIndexOf(QLatin1Char('/')) + 1);
        const QStringList names = namesOf(base);
        if (refusedSudoProgram(base))
            return {{}, tooPowerful + base};
        if (isEngineFile(words.first()))
            return {{}, QStringLiteral("Command is one of Korvane's own files: ") + words.first()};
        const QStringList arguments = words.mid(1);
        for (const OptionRunner& runner : optionRunners()) {
            if (!names.contains(QLatin1String(runner.name)))
                continue;
            // Without arguments sudo allows every argument, the dangerous ones among them.
            if (arguments.isEmpty())
                return {{}, tooPowerful + base + QLatin1Char(' ') + runner.options.first()};
            for (const QString& word : arguments)
                if (runner.options.contains(word))
                    return {{}, tooPowerful + base + QLatin1Char(' ') + word};
        }
        const QStringList steps = words.first().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const bool plainPath = path.match(words.first()).hasMatch() && !steps.contains(QStringLiteral(".")) &&
            !steps.contains(QStringLiteral(".."));
        // ".." is refused in arguments too: no way up out of a path the owner has read.
        const bool plainArguments = std::all_of(arguments.begin(), arguments.end(), [](const QString& w) {
            return argument.match(w).hasMatch() && !w.contains(QLatin1String(".."));
        });
        if (!plainPath || !plainArguments)
            return {{},
                    QStringLiteral("Command may only hold a plain absolute path and plain arguments (letters, "
                                   "digits and . _ + - / @): ") +
                        line};
        if (words.contains(QStringLiteral("ALL")))
            return {{}, QStringLiteral("Command may not use the sudoers word ALL: ") + line};
        const QString command = words.join(QLatin1Char(' '));
        if (!commands.contains(command))
            commands << command;
    }
    return {commands, std::nullopt};
}

std::optional<QString> checkLimitedSudoCommands(const QStringList& commands)
{
    if (commands.isEmpty())
        return QStringLiteral("Add at least one allowed sudo command.");
    for (const QString& command : commands) {
        const LimitedSudoCommandParseResult parsed = parseLimitedSudoCommands(command);
        if (parsed.error)
            return parsed.error;
        // One line, as the editor would have written it: a line break would end the sudoers rule early.
        static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n\\x0b\\x0c\\x{2028}\\x{2029}]"));
        if (parsed.commands.size() != 1 || command.contains(lineBreak))
            return QStringLiteral("Command must be one line: ") + command.simplified();
    }
    return std::nullopt;
}

} // namespace korvane
