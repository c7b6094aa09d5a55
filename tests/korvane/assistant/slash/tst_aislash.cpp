// The assistant's slash commands: the table and its exact lookup, the diagnostic lists for Windows and POSIX
// hosts.
#include "providers/assistant/AiSlashCommands.h"

#include <QtTest>

using namespace korvane;

namespace {

TerminalAiContext contextWithOs(std::optional<QString> os, std::optional<QString> version)
{
    TerminalAiContext c;
    c.remoteOs = std::move(os);
    c.remoteOsVersion = std::move(version);
    return c;
}

} // namespace

class TstAiSlash : public QObject {
    Q_OBJECT

private slots:
    void lookup_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("found"); // empty: a free request

        QTest::newRow("each command as typed") << "/check-disk"
                                               << "/check-disk";
        QTest::newRow("mixed case with blanks around it") << "  /Explain-ERROR \n"
                                                          << "/explain-error";
        QTest::newRow("the first of the table") << "/analyze-host"
                                                << "/analyze-host";
        QTest::newRow("the last of the table") << "/GENERATE-REPORT"
                                               << "/generate-report";
        QTest::newRow("followed by more words: a free request") << "/check-disk on /var"
                                                                << "";
        QTest::newRow("a prefix is no command") << "/check"
                                                << "";
        QTest::newRow("without the slash") << "check-disk"
                                           << "";
        QTest::newRow("a blank inside") << "/check- disk"
                                        << "";
        QTest::newRow("an unknown command") << "/xyz"
                                            << "";
        QTest::newRow("the slash alone") << "/"
                                         << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void lookup()
    {
        QFETCH(QString, typed);
        QFETCH(QString, found);
        const AiSlashCommand* command = aiSlashCommandFor(typed);
        QCOMPARE(command ? command->command : QString(), found);
    }

    // The menu's order, titles and descriptions, and which commands carry lines.
    void table()
    {
        QStringList rows;
        for (const AiSlashCommand& c : aiSlashCommands())
            rows << c.command + " | " + c.title + " | " + c.description + " | " +
                    QString::number(c.commandsFor(std::nullopt).size());
        const QStringList expected{
            "/analyze-host | Analyze host | Inspect OS, disk, memory, services, and basic risks | 5",
            "/explain-error | Explain error | Explain the latest visible terminal error | 0",
            "/check-disk | Check disk | Review storage pressure and cleanup options | 3",
            "/check-memory | Check memory | Review RAM, swap, and process pressure | 3",
            "/check-services | Check services | Find failed services and likely causes | 3",
            "/check-security | Check security | Review SSH, firewall, users, and exposure basics | 5",
            "/suggest-fix | Suggest fix | Propose a cautious repair plan | 0",
            "/summarize-session | Summarize session | Summarize recent commands and results | 0",
            "/generate-report | Generate report | Create a shareable host/session report | 0",
        };
        QCOMPARE(rows, expected);
        for (const AiSlashCommand& c : aiSlashCommands()) {
            QVERIFY2(!c.prompt.isEmpty(), qPrintable(c.command));
            QVERIFY2(c.icon != 0, qPrintable(c.command));
        }
        QVERIFY(aiSlashCommandFor("/check-disk")->prompt.startsWith("Check disk/storage health from the available"));
    }

    void lists_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<std::optional<TerminalAiContext>>("context");
        QTest::addColumn<QStringList>("lines");

        const QStringList posixDisk{"df -h", "df -ih 2>/dev/null || true",
                                    "du -xh --max-depth=1 . 2>/dev/null | sort -h | tail -20"};
        const QStringList windowsDisk{"Get-PSDrive -PSProvider FileSystem | Select-Object Name,Used,Free",
                                      "Get-Volume | Select-Object DriveLetter,FileSystemLabel,Size,SizeRemaining"};
        using Ctx = std::optional<TerminalAiContext>;
        QTest::newRow("disk, no context: POSIX") << "/check-disk" << Ctx() << posixDisk;
        QTest::newRow("disk, no OS facts: POSIX") << "/check-disk" << Ctx(contextWithOs({}, {})) << posixDisk;
        QTest::newRow("disk, Linux: POSIX") << "/check-disk" << Ctx(contextWithOs("Ubuntu", "24.04")) << posixDisk;
        QTest::newRow("disk, WINDOWS in the OS: PowerShell")
            << "/check-disk" << Ctx(contextWithOs("WINDOWS", {})) << windowsDisk;
        QTest::newRow("disk, windows only in the version: PowerShell")
            << "/check-disk" << Ctx(contextWithOs({}, "Microsoft Windows Server 2022")) << windowsDisk;
        QTest::newRow("disk, the two parts joined by a blank do not make the word")
            << "/check-disk" << Ctx(contextWithOs("win", "dows")) << posixDisk;
        QTest::newRow("memory, POSIX: the grep keeps its backslash")
            << "/check-memory" << Ctx()
            << QStringList{"free -m 2>/dev/null || vm_stat 2>/dev/null || true",
                           "ps aux --sort=-%mem 2>/dev/null | head -12 || ps aux | head -12",
                           "dmesg 2>/dev/null | grep -i \"out of memory\\|oom\" | tail -20 || true"};
        QTest::newRow("memory, Windows")
            << "/check-memory" << Ctx(contextWithOs("Windows", {}))
            << QStringList{"Get-CimInstance Win32_OperatingSystem | Select-Object TotalVisibleMemorySize,"
                           "FreePhysicalMemory,TotalVirtualMemorySize,FreeVirtualMemory",
                           "Get-Process | Sort-Object WS -Descending | Select-Object -First 10 ProcessName,CPU,WS"};
        QTest::newRow("host analysis, POSIX")
            << "/analyze-host" << Ctx()
            << QStringList{"uname -a", "df -h", "free -m 2>/dev/null || vm_stat 2>/dev/null || true",
                           "systemctl --failed --no-pager 2>/dev/null || service --status-all 2>/dev/null | head -40 "
                           "|| true",
                           "ss -tulpn 2>/dev/null || netstat -tulpn 2>/dev/null || lsof -nP -iTCP -sTCP:LISTEN "
                           "2>/dev/null | head -40 || true"};
        QTest::newRow("host analysis, Windows: the quotes inside belong to the command")
            << "/analyze-host" << Ctx(contextWithOs("windows", {}))
            << QStringList{"Get-ComputerInfo | Select-Object OsName,OsVersion,CsName,CsTotalPhysicalMemory",
                           "Get-PSDrive -PSProvider FileSystem | Select-Object Name,Used,Free",
                           "Get-Process | Sort-Object CPU -Descending | Select-Object -First 8 ProcessName,CPU,WS",
                           "Get-Service | Where-Object {$_.Status -ne \"Running\"} | Select-Object -First 20 "
                           "Name,Status,StartType",
                           "Get-NetTCPConnection -State Listen | Select-Object -First 20 "
                           "LocalAddress,LocalPort,OwningProcess"};
        QTest::newRow("services, POSIX")
            << "/check-services" << Ctx()
            << QStringList{"systemctl --failed --no-pager 2>/dev/null || true",
                           "systemctl list-units --type=service --state=running --no-pager 2>/dev/null | head -40 || "
                           "service --status-all 2>/dev/null | head -40 || true",
                           "journalctl -p err -n 50 --no-pager 2>/dev/null || tail -50 /var/log/syslog 2>/dev/null || "
                           "tail -50 /var/log/messages 2>/dev/null || true"};
        QTest::newRow("services, Windows")
            << "/check-services" << Ctx(contextWithOs("Windows 11", {}))
            << QStringList{"Get-Service | Where-Object {$_.Status -ne \"Running\"} | Select-Object -First 25 "
                           "Name,Status,StartType",
                           "Get-EventLog -LogName System -EntryType Error -Newest 20 | Select-Object "
                           "TimeGenerated,Source,Message"};
        QTest::newRow("security, POSIX")
            << "/check-security" << Ctx()
            << QStringList{"id", "who", "ss -tulpn 2>/dev/null || netstat -tulpn 2>/dev/null || true",
                           "sudo -n ufw status 2>/dev/null || firewall-cmd --state 2>/dev/null && firewall-cmd "
                           "--list-all 2>/dev/null || true",
                           "grep -E \"^PermitRootLogin|^PasswordAuthentication|^PubkeyAuthentication\" "
                           "/etc/ssh/sshd_config 2>/dev/null || true"};
        QTest::newRow("security, Windows")
            << "/check-security" << Ctx(contextWithOs("Windows", {}))
            << QStringList{"Get-NetFirewallProfile | Select-Object Name,Enabled,DefaultInboundAction,"
                           "DefaultOutboundAction",
                           "Get-LocalUser | Select-Object Name,Enabled,LastLogon",
                           "Get-NetTCPConnection -State Listen | Select-Object -First 30 "
                           "LocalAddress,LocalPort,OwningProcess"};
        QTest::newRow("a prompt-only command has no lines on Windows either")
            << "/explain-error" << Ctx(contextWithOs("Windows", {})) << QStringList{};
    }
    void lists()
    {
        QFETCH(QString, command);
        QFETCH(std::optional<TerminalAiContext>, context);
        QFETCH(QStringList, lines);
        QCOMPARE(aiSlashCommandFor(command)->commandsFor(context), lines);
    }
};

QTEST_MAIN(TstAiSlash)
#include "tst_aislash.moc"
