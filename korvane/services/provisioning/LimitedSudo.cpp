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

// The names a base name stands for: itself, the part before its first ".", and that part without a trailing
// version number (python3.11 -> python3.11, python3, python).
QStringList namesOf(const QString& base)
{
    QStringList names{base};
    const QString stem = base.section(QLatin1Char('.'), 0, 0);
    if (!names.contains(stem))
        names << stem;
    QString bare = stem;
    while (!bare.isEmpty() && bare.back().isDigit())
        bare.chop(1);
    if (!bare.isEmpty() && !names.contains(bare))
        names << bare;
    return names;
}

} // namespace

const QStringList& limitedSudoBlockedNames()
{
    static const QStringList names{
        // shells
        QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("dash"), QStringLiteral("zsh"),
        QStringLiteral("ksh"), QStringLiteral("mksh"), QStringLiteral("csh"), QStringLiteral("tcsh"),
        QStringLiteral("fish"), QStringLiteral("ash"), QStringLiteral("rbash"), QStringLiteral("busybox"),
        // another user's rights
        QStringLiteral("su"), QStringLiteral("sudo"), QStringLiteral("sudoedit"), QStringLiteral("doas"),
        QStringLiteral("pkexec"), QStringLiteral("runuser"), QStringLiteral("setpriv"), QStringLiteral("chroot"),
        QStringLiteral("unshare"), QStringLiteral("nsenter"), QStringLiteral("capsh"),
        // programs that run the command they are given
        QStringLiteral("env"), QStringLiteral("nice"), QStringLiteral("nohup"), QStringLiteral("timeout"),
        QStringLiteral("stdbuf"), QStringLiteral("setsid"), QStringLiteral("xargs"), QStringLiteral("time"),
        QStringLiteral("watch"), QStringLiteral("script"), QStringLiteral("expect"), QStringLiteral("strace"),
        QStringLiteral("ltrace"), QStringLiteral("gdb"), QStringLiteral("taskset"), QStringLiteral("ionice"),
        QStringLiteral("chrt"), QStringLiteral("flock"), QStringLiteral("git"),
        // interpreters
        QStringLiteral("python"), QStringLiteral("perl"), QStringLiteral("ruby"), QStringLiteral("node"),
        QStringLiteral("nodejs"), QStringLiteral("php"), QStringLiteral("lua"), QStringLiteral("tclsh"),
        QStringLiteral("wish"), QStringLiteral("awk"), QStringLiteral("gawk"), QStringLiteral("mawk"),
        QStringLiteral("nawk"), QStringLiteral("irb"),
        // network relays and remote shells
        QStringLiteral("nc"), QStringLiteral("ncat"), QStringLiteral("netcat"), QStringLiteral("socat"),
        QStringLiteral("ssh"), QStringLiteral("telnet"),
        // editors and pagers (each starts a shell on request)
        QStringLiteral("vi"), QStringLiteral("vim"), QStringLiteral("nvim"), QStringLiteral("view"),
        QStringLiteral("vimdiff"), QStringLiteral("rvim"), QStringLiteral("rview"), QStringLiteral("ex"),
        QStringLiteral("ed"), QStringLiteral("emacs"), QStringLiteral("nano"), QStringLiteral("pico"),
        QStringLiteral("joe"), QStringLiteral("mcedit"), QStringLiteral("less"), QStringLiteral("more"),
        QStringLiteral("most"), QStringLiteral("pg"), QStringLiteral("man")};
    return names;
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
        for (const QString& name : names)
            if (limitedSudoBlockedNames().contains(name))
                return {{}, tooPowerful + base};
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
