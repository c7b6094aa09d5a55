// The blocked-command rules of shared team hosts: the table kept as data (counts per system, group order, key
// shape, the rules whose patterns differ from their label) and the matcher's normalisation and token rules.

#include "models/Host.h"
#include "services/CommandRestrictionsService.h"

#include <QSet>
#include <QtTest>

using namespace korvane;

namespace {

// Compared as a whole list in tableCounts(), so both the spelling and the order matter here.
const QStringList kGroupNames{
    QStringLiteral("Firewall"),      QStringLiteral("SSH Keys"),   QStringLiteral("Users & Passwords"),
    QStringLiteral("SSH Server"),    QStringLiteral("Sudo/Admin"), QStringLiteral("Package Management"),
    QStringLiteral("Services"),      QStringLiteral("Networking"), QStringLiteral("Shells"),
    QStringLiteral("File Transfer"),
};

// Builds a team host with restrictions on unless told otherwise. The system, the blocked keys and
// the custom patterns are what the matcher tests vary; an absent os stands for a host whose system
// is not known.
Host restrictedHost(std::optional<QString> os, QStringList keys, QStringList custom, bool enabled = true)
{
    Host host(1, QStringLiteral("shared"), QStringLiteral("10.0.0.1"));
    host.isTeamHost = true;
    host.remoteOs = std::move(os);
    host.commandRestrictionsEnabled = enabled;
    host.blockedCommandKeys = std::move(keys);
    host.customBlockedCommands = std::move(custom);
    return host;
}

} // namespace

class TestRestrictions : public QObject {
    Q_OBJECT

private slots:
    void tableCounts_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<int>("count");
        // The three counts add up to the 105 that tableAsAWhole() expects, so adding or removing a
        // rule means changing one count here and the total there.
        QTest::addRow("linux") << "linux" << 40;
        QTest::addRow("macos") << "macos" << 32;
        QTest::addRow("windows") << "windows" << 33;
    }

    // Each system: its count, the ten groups in order, keys "<os>.<group key>.<rule key>", lower-case patterns.
    void tableCounts()
    {
        QFETCH(QString, os);
        QFETCH(int, count);
        const QList<CommandRestrictionRule> rules = CommandRestrictionsService::rulesForOs(os);
        QCOMPARE(rules.size(), count);
        QStringList groups;
        for (const CommandRestrictionRule& rule : rules) {
            QCOMPARE(hostOsName(rule.os), os);
            // A group name is recorded when it differs from the previous rule's. Meeting a
            // recorded name again means another group came in between, as in Firewall, Services,
            // Firewall, and the rules of a group must stay together.
            if (groups.isEmpty() || groups.last() != rule.group) {
                QVERIFY2(!groups.contains(rule.group), qPrintable(rule.group + " is split"));
                groups.append(rule.group);
            }
            // Three parts also means that no dot may appear inside a group key or rule key:
            // "windows.file_transfer.iwr" splits into exactly three, while a rule key such as
            // "sc.exe" would give four. That is why the rule labelled sc.exe has a key ending in
            // "sc".
            const QStringList parts = rule.key.split(QLatin1Char('.'));
            QCOMPARE(parts.size(), 3);
            QCOMPARE(parts[0], os);
            QVERIFY(!rule.patterns.isEmpty());
            // The typed command is lower-cased before it is compared, so a pattern with a capital
            // letter could not match.
            for (const QString& pattern : rule.patterns)
                QCOMPARE(pattern, pattern.toLower());
        }
        QCOMPARE(groups, kGroupNames);
    }

    void tableAsAWhole()
    {
        const QList<CommandRestrictionRule>& rules = CommandRestrictionsService::rules();
        QCOMPARE(rules.size(), 105);
        QSet<QString> keys;
        for (const CommandRestrictionRule& rule : rules)
            keys.insert(rule.key);
        // The set drops duplicates, so 105 entries prove that each key is unique across the three
        // systems. Hosts store blocked rules by these keys, and a shared key would block two rules
        // at once.
        QCOMPARE(keys.size(), 105);
        // The ends of the table fix its overall order, Linux first and Windows last. The order
        // counts because the matcher reports the first rule that fits.
        QCOMPARE(rules.first().os, HostOs::linux);
        QCOMPARE(rules.last().key, QStringLiteral("windows.file_transfer.iwr"));
        QCOMPARE(rules.last().label, QStringLiteral("Invoke-WebRequest"));
        QCOMPARE(rules.last().patterns, QStringList{QStringLiteral("invoke-webrequest")});
    }

    void patternsOtherThanTheLabel_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("patterns");
        // One label can stand for several spellings. The unit is named sshd on some distributions
        // and ssh on others, and blocking the rule has to cover both.
        QTest::addRow("restart sshd") << "linux.ssh_server.systemctl_restart_sshd"
                                      << "systemctl restart sshd"
                                      << QStringList{"systemctl restart sshd", "systemctl restart ssh"};
        // The label keeps the capital G for display while the patterns are lower-case, and the
        // second pattern covers the same options written apart.
        QTest::addRow("usermod sudo") << "linux.sudo_admin.usermod_sudo"
                                      << "usermod -aG sudo" << QStringList{"usermod -ag sudo", "usermod -a -g sudo"};
        QTest::addRow("authorized keys on Windows")
            << "windows.ssh_keys.authorized_keys"
            << "authorized_keys" << QStringList{"authorized_keys", "administrators_authorized_keys"};
        QTest::addRow("local user cmdlets")
            << "windows.users.local_user"
            << "LocalUser cmdlets" << QStringList{"new-localuser", "set-localuser", "remove-localuser"};
        QTest::addRow("administrators group")
            << "windows.sudo_admin.admin_group"
            << "Administrators group" << QStringList{"add-localgroupmember", "net localgroup administrators"};
        QTest::addRow("label with a dot") << "windows.services.sc"
                                          << "sc.exe" << QStringList{"sc.exe"};
        QTest::addRow("macOS remote login") << "macos.ssh_server.remotelogin"
                                            << "remotelogin" << QStringList{"remotelogin"};
    }

    void patternsOtherThanTheLabel()
    {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QFETCH(QStringList, patterns);
        const auto& rules = CommandRestrictionsService::rules();
        const auto it = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.key == key; });
        // A failed check returns from the test, so the iterator is not dereferenced when the key
        // is missing.
        QVERIFY2(it != rules.end(), qPrintable(key));
        QCOMPARE(it->label, label);
        QCOMPARE(it->patterns, patterns);
    }

    void systems_data()
    {
        QTest::addColumn<QString>("os"); // "<none>" for absent
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QString>("label");
        // An absent system keeps the name "unknown", but its label is that of the rules applied to
        // it, which are the Linux ones.
        QTest::addRow("absent") << "<none>"
                                << "unknown"
                                << "Linux";
        QTest::addRow("Ubuntu release text") << "Ubuntu 22.04.4 LTS"
                                             << "linux"
                                             << "Linux";
        QTest::addRow("RHEL") << "Red Hat Enterprise Linux"
                              << "linux"
                              << "Linux";
        // "Darwin" contains "win", so a plain search for those three letters would take a Mac for
        // a Windows host.
        QTest::addRow("Darwin kernel") << "Darwin 23.1.0"
                                       << "macos"
                                       << "macOS";
        QTest::addRow("macOS") << "macOS 14"
                               << "macos"
                               << "macOS";
        // The text names both systems, so the result depends on Windows being looked for before
        // Linux.
        QTest::addRow("Windows wins over another name") << "Windows Subsystem for Linux"
                                                        << "windows"
                                                        << "Windows";
        QTest::addRow("unknown system") << "FreeBSD"
                                        << "unknown"
                                        << "Linux";
    }

    void systems()
    {
        QFETCH(QString, os);
        QFETCH(QString, normalized);
        QFETCH(QString, label);
        const std::optional<QString> given = os == QLatin1String("<none>") ? std::nullopt : std::optional(os);
        QCOMPARE(hostOsName(hostOsOf(given)), normalized);
        // The label goes through rulesOs(), which replaces an unknown system by Linux, whereas the
        // name above is taken without that step and stays "unknown".
        QCOMPARE(hostOsLabel(rulesOs(hostOsOf(given))), label);
        // The rule lookup has the same fallback: "FreeBSD" normalises to "unknown", yet its first
        // rule must be a Linux one.
        const QString rulesOf = normalized == QLatin1String("unknown") ? QStringLiteral("linux") : normalized;
        QCOMPARE(hostOsName(CommandRestrictionsService::rulesForOs(given).first().os), rulesOf);
    }

    void normalize_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("normalized");
        // Three steps show in one row: letters are lowered, the word sudo is dropped, and runs of
        // blanks and tabs shrink to one blank.
        QTest::addRow("sudo and blank runs") << "SUDO   UFW\tSTATUS"
                                             << "ufw status";
        // With no command after it, sudo is kept rather than reduced to an empty line.
        QTest::addRow("sudo alone stays") << "sudo"
                                          << "sudo";
        // The slash before sudo counts as a word boundary, so the word and the blank after it go
        // and the path closes up to "/usr/bin/ls".
        QTest::addRow("sudo by its full path loses the word") << "/usr/bin/sudo ls"
                                                              << "/usr/bin/ls";
        QTest::addRow("pseudo keeps its letters") << "pseudo ls"
                                                  << "pseudo ls";
        // Options given to sudo are not parsed. They stay at the front, so a pattern has to be
        // found further inside the line.
        QTest::addRow("every sudo goes") << "sudo sudo -u root id"
                                         << "-u root id";
        // A no-break space leads, an ideographic space separates and U+FEFF trails.
        // QChar::isSpace() does not accept U+FEFF, so Qt's own trimming would leave it at the end.
        QTest::addRow("unicode blanks count as white space")
            << QStringLiteral("\u00a0ssh\u3000host\ufeff") << "ssh host";
    }

    void normalize()
    {
        QFETCH(QString, typed);
        QFETCH(QString, normalized);
        QCOMPARE(CommandRestrictionsService::_normalizeCommand(typed), normalized);
    }

    void match_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("custom");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("matched"); // "label|pattern", empty for none
        const QString ubuntu = QStringLiteral("Ubuntu 22.04");
        const QStringList ssh{QStringLiteral("linux.networking.ssh")};
        QTest::addRow("ssh to a host") << ubuntu << ssh << QStringList() << "ssh admin@10.0.0.5"
                                       << "ssh|ssh";
        // A single-word pattern must stand as a token, and a hyphen continues the word. Blocking
        // ssh therefore leaves ssh-keygen usable.
        QTest::addRow("hyphen is no boundary") << ubuntu << ssh << QStringList() << "ssh-keygen -t ed25519"
                                               << "";
        // In "~/.ssh/config" the word sits between a dot and a slash, so a mere path to the ssh
        // directory counts as a hit.
        QTest::addRow("dot and slash are boundaries") << ubuntu << ssh << QStringList() << "cat ~/.ssh/config"
                                                      << "ssh|ssh";
        QTest::addRow("sshd is another word") << ubuntu << ssh << QStringList() << "sshd -T"
                                              << "";
        QTest::addRow("sudo removed before matching")
            << ubuntu << QStringList{"linux.firewall.ufw"} << QStringList() << "SUDO   UFW STATUS"
            << "ufw|ufw";
        // A pattern that contains a blank is searched as plain text without the token rule, so it
        // is found after "echo hi; " as well.
        QTest::addRow("blank pattern matches anywhere as a substring")
            << ubuntu << QStringList{"linux.ssh_server.systemctl_restart_sshd"} << QStringList()
            << "echo hi; systemctl restart sshd"
            << "systemctl restart sshd|systemctl restart sshd";
        QTest::addRow("substring inside a longer unit name")
            << ubuntu << QStringList{"linux.ssh_server.systemctl_restart_sshd"} << QStringList()
            << "systemctl restart sshd.service"
            << "systemctl restart sshd|systemctl restart sshd";
        // The first pattern, authorized_keys, occurs in the text too, but an underscore precedes
        // it and so it is no token. The longer second pattern follows a backslash, which is a
        // boundary, and is the one reported.
        QTest::addRow("second pattern of a rule")
            << "Windows Server 2022" << QStringList{"windows.ssh_keys.authorized_keys"} << QStringList()
            << "type C:\\ProgramData\\ssh\\administrators_authorized_keys"
            << "authorized_keys|administrators_authorized_keys";
        // The word would fit, but a key counts only when it belongs to the system detected for the
        // host.
        QTest::addRow("keys of another system are ignored")
            << ubuntu << QStringList{"windows.networking.ssh"} << QStringList() << "ssh db"
            << "";
        QTest::addRow("unknown system compares the Linux rules") << "Plan 9" << ssh << QStringList() << "ssh db"
                                                                 << "ssh|ssh";
        // The host lists bash before ssh and both words occur in the line. Networking comes before
        // Shells in the table, so ssh is reported: the order of the host's own list has no
        // influence.
        QTest::addRow("first rule in table order wins")
            << ubuntu << QStringList{"linux.shells.bash", "linux.networking.ssh"} << QStringList() << "ssh db bash"
            << "ssh|ssh";
        // A custom pattern serves as its own label. This one contains blanks, so it also matches
        // as the beginning of "rm -rf /var/lib".
        QTest::addRow("custom pattern: label and pattern")
            << ubuntu << QStringList() << QStringList{"rm -rf /"} << "sudo rm -rf /var/lib"
            << "rm -rf /|rm -rf /";
        // The comparison uses "reboot", while the hit returns the text as the user entered it,
        // blanks and capital included.
        QTest::addRow("custom pattern normalised too")
            << ubuntu << QStringList() << QStringList{"  Reboot "} << "reboot now"
            << "  Reboot |  Reboot ";
        // Unescaped, the plus signs would act as quantifiers or make the expression invalid, so
        // the token has to be taken literally.
        QTest::addRow("custom token with regex characters")
            << ubuntu << QStringList() << QStringList{"c++"} << "c++ main.cc"
            << "c++|c++";
        QTest::addRow("empty key list, no custom") << ubuntu << QStringList() << QStringList() << "ssh db"
                                                   << "";
        QTest::addRow("blank line") << ubuntu << ssh << QStringList() << "   "
                                    << "";
    }

    void match()
    {
        QFETCH(QString, os);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, custom);
        QFETCH(QString, typed);
        QFETCH(QString, matched);
        const auto hit = CommandRestrictionsService::match(restrictedHost(os, keys, custom), typed);
        // A miss becomes an empty string, which compares equal to the "" of the table rows.
        QCOMPARE(hit ? hit->label + QLatin1Char('|') + hit->pattern : QString(), matched);
    }

    void restrictionsOffMatchNothing()
    {
        // Both the ssh rule and the custom rm would match this line, so the disabled flag alone
        // has to keep the result empty.
        const Host off = restrictedHost(QStringLiteral("Ubuntu"), {QStringLiteral("linux.networking.ssh")},
                                        {QStringLiteral("rm")}, false);
        QVERIFY(!CommandRestrictionsService::match(off, QStringLiteral("ssh db; rm x")));
    }
};

QTEST_GUILESS_MAIN(TestRestrictions)
#include "tst_restrictions.moc"
