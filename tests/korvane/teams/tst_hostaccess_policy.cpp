// The grant editor's policy pieces: the summary and tooltip tables of the four policy rows per host system
// (what the engine does not enforce named), the limited sudo parser with its strict set and preview, the
// allowed address rule (IP or CIDR only), the resource limits, the access option rows and their result, the
// command restrictions working state; then the dialogs driven as a user would (Save, Cancel, errors, the
// sub-dialogs) and their PNGs in both themes under <build>/test-artifacts/teams.
#include "AwaitTask.h"
#include "PanelWindow.h"

#include "providers/teams/access/HostAccessPolicy.h"
#include "providers/teams/access/PolicyEditors.h"
#include "screens/teams/access/AccessOptionsDialog.h"
#include "screens/teams/access/AllowedIpsDialog.h"
#include "screens/teams/access/CommandRestrictionCard.h"
#include "screens/teams/access/CommandRestrictionGroupDialog.h"
#include "screens/teams/access/CommandRestrictionsDialog.h"
#include "screens/teams/access/CustomCommandRestrictionsDialog.h"
#include "screens/teams/access/LimitedSudoCommandsDialog.h"
#include "screens/teams/access/OptionCheckRow.h"
#include "screens/teams/access/ResourceLimitsDialog.h"
#include "services/CommandRestrictionsService.h"
#include "services/provisioning/LinuxPolicy.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace korvane;

namespace {

using Os = std::optional<QString>;

// Capabilities from the letters given: t terminal, s SFTP, l r d the forward kinds, p k h a the account items
// (password, SSH key, shell, authorized keys).
RemoteHostAccessCapabilities caps(const char* letters)
{
    // Looks for single letters, so their order does not matter: "pk" and "kp" both allow the
    // password and the SSH key change. A letter that is missing leaves its flag false, and a
    // letter with no line below is ignored without an error, so a typo in a row shows up as a
    // refused item.
    const QString on = QString::fromLatin1(letters);
    RemoteHostAccessCapabilities c;
    c.allowTerminal = on.contains(u't');
    c.allowSftp = on.contains(u's');
    // The combined flag stays false whatever letters are given, so the three forward kinds are
    // tested on their own. The tests that need a grant carrying it set it by hand after calling
    // this function.
    c.allowPortForwarding = false;
    c.allowPortForwardLocal = on.contains(u'l');
    c.allowPortForwardRemote = on.contains(u'r');
    c.allowPortForwardDynamic = on.contains(u'd');
    c.allowPasswordChange = on.contains(u'p');
    c.allowSshKeyChange = on.contains(u'k');
    c.allowShellChange = on.contains(u'h');
    c.allowAuthorizedKeysModification = on.contains(u'a');
    return c;
}

// Hands out a rule the service really knows, so the tables below need no key or label written out.
// The service must hold at least one rule for the name given, because first() may not be called on
// an empty list.
const CommandRestrictionRule& firstRule(const char* os)
{
    // The function returns a reference, so the rule has to outlive the call. The static map keeps
    // it until the program ends; a reference into the temporary list from rulesForOs would dangle.
    static QMap<QString, CommandRestrictionRule> cache;
    const QString key = QString::fromLatin1(os);
    if (!cache.contains(key))
        cache.insert(key, CommandRestrictionsService::rulesForOs(key).first());
    return cache[key];
}

// The newest dialog of type T below `parent` that is shown.
template <typename T>
T* shownDialog(QWidget* parent)
{
    // The loop does not stop at the first hit, so the last visible match in the order of
    // findChildren is returned. Dialogs that were closed but still exist as children are hidden
    // and therefore skipped. With no visible match the result is null, which the tests also use to
    // show that nothing opened.
    T* found = nullptr;
    for (T* d : parent->findChildren<T*>())
        if (d->isVisible())
            found = d;
    return found;
}

} // namespace

// Qt Test runs the private slots one after another. A slot with a partner ending in _data runs
// once for each row that the partner adds, reading the row's cells with QFETCH by column name. The
// window is the one piece of state kept in the class, and cleanup drops it after each run, so no
// row sees the widgets of the row before.
class TestHostAccessPolicy : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;

    // Returns the panel that the tests use as parent for their dialogs, while the window around it
    // belongs to _window. A second call would destroy the first window and with it the panel
    // returned earlier, so a test calls this once and keeps the pointer no longer than its own
    // run.
    QWidget* showWindow(bool dark, int width = 1280)
    {
        _window = panelwindow::show(
            [](QWidget* window) {
                auto* panel = new QWidget(window);
                panel->setObjectName(QStringLiteral("editor"));
                return panel;
            },
            width, 860, dark);
        // The builder gives its panel to the window helper and not to this method, so the panel is
        // fetched again by object name. The name must stay the same here and in the builder, or
        // the tests get a null parent.
        return _window->findChild<QWidget*>(QStringLiteral("editor"));
    }

private slots:
    // Deletes the window and whatever is still parented below it, including a dialog left behind
    // when a check fails and returns early. Dialogs that the tests hold on the stack are gone by
    // then, since their function has already ended; otherwise the parent would try to delete them
    // a second time.
    void cleanup() { _window.reset(); }

    // ---- summaries and tooltips

    void commandRestrictionTexts_data()
    {
        // The cells of a row are matched to the columns by position and type, so a new column
        // needs a new cell at the same place in all rows. The names are what QFETCH looks up in
        // the test function.
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("custom");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("tooltip");
        // Taken from the service, so the expected texts follow its rules when a label or key there
        // changes.
        const QString linuxKey = firstRule("linux").key;
        const QString linuxLabel = firstRule("linux").label;
        const QString macKey = firstRule("macos").key;
        const QString macLabel = firstRule("macos").label;
        // One key and one custom line are stored, yet the switch being off wins: neither is
        // counted in the summary nor listed in the tooltip.
        QTest::addRow("off whatever the lists hold")
            << QStringList{linuxKey} << QStringList{"rm -rf"} << false << Os("linux") << "Off"
            << "Command Restrictions are off.";
        // With no host system given at all the tooltip falls back to Linux.
        QTest::addRow("on with empty lists") << QStringList() << QStringList() << true << Os() << "Enabled, no blocks"
                                             << "Host OS: Linux";
        QTest::addRow("one key: block without s")
            << QStringList{linuxKey} << QStringList() << true << Os("Ubuntu 22.04") << "1 block configured"
            << "Host OS: Linux\n" + linuxLabel;
        // The summary counts what is stored: 2 keys + 1 custom line = 3. The tooltip lists what it
        // can name for this host, and neither the macOS key nor the unknown key has a label among
        // the Linux rules, so only the custom line is left.
        QTest::addRow("two keys and a line: 3 blocks, keys of another system and unknown keys counted, not shown")
            << QStringList{macKey, "linux.nothing.here"} << QStringList{"reboot"} << true << Os("")
            << "3 blocks configured"
            << "Host OS: Linux\nreboot";
        // The system is recognised from a free text with a version behind it and without regard to
        // case. Both keys count, giving 2, but only the macOS one has a label to show.
        QTest::addRow("darwin in any case is macOS")
            << QStringList{linuxKey, macKey} << QStringList() << true << Os("DARWIN 23") << "2 blocks configured"
            << "Host OS: macOS\n" + macLabel;
    }
    void commandRestrictionTexts()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, custom);
        QFETCH(bool, enabled);
        QFETCH(Os, os);
        QFETCH(QString, summary);
        QCOMPARE(commandRestrictionsSummary(keys, custom, enabled), summary);
        QFETCH(QString, tooltip);
        QCOMPARE(commandRestrictionsTooltip(keys, custom, enabled, os), tooltip);
    }

    void accountPolicyTexts_data()
    {
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("tooltip");
        QTest::addRow("linux, all four") << "pkha" << Os("linux") << "Fully self-managed"
                                         << "Password change: On\nSSH key change: On\nShell change: On\n"
                                            "Authorized keys modification: On";
        // The two refused key items are marked as advisory and not as plain "Off", since an
        // account that owns its home folder can swap the .ssh folder itself. The summary stays
        // short and names the allowed item alone.
        QTest::addRow("linux, only shell") << "h" << Os("linux") << "Shell"
                                           << "Password change: Off\nSSH key change: Off, advisory (the account owns "
                                              "its home folder and can replace its .ssh folder)\nShell change: On\n"
                                              "Authorized keys modification: Off, advisory (the account owns its "
                                              "home folder and can replace its .ssh folder)";
        QTest::addRow("linux, password and shell") << "ph" << Os("linux") << "Password, Shell" << QString();
        // Linux locks the key files only while both key items are refused.
        QTest::addRow("linux, password, key and shell: authorized keys open with the SSH key")
            << "pkh" << Os("linux") << "Password, SSH key, Shell · Authorized keys not enforced" << QString();
        // The Linux policy never touches the login shell: refusing it is not enforced there.
        QTest::addRow("linux, nothing: shell refusal not enforced")
            << "" << Os("linux") << "Locked · Shell not enforced" << QString();
        // Password and SSH key together get a wording of their own instead of the list "Password,
        // SSH key". The refused items that do not hold on Linux are still appended after the dot.
        QTest::addRow("linux, password and key")
            << "pk" << Os() << "Credential changes allowed · Shell, Authorized keys not enforced" << QString();
        QTest::addRow("windows, nothing: only the password refusal reaches the host")
            << "" << Os("Windows Server 2022") << "Locked · SSH key, Shell, Authorized keys not enforced"
            << "Password change: Off\nSSH key change: Off, not enforced by Korvane on Windows hosts\n"
               "Shell change: Off, not enforced by Korvane on Windows hosts\n"
               "Authorized keys modification: Off, not enforced by Korvane on Windows hosts";
    }
    void accountPolicyTexts()
    {
        QFETCH(QString, allowed);
        QFETCH(Os, os);
        // The byte array made by toLatin1 lives until the end of this statement, and caps copies
        // the letters before it returns, so the raw pointer never outlives its data. Keeping
        // constData() in a variable for later would break that.
        const RemoteHostAccessCapabilities c = caps(allowed.toLatin1().constData());
        QFETCH(QString, summary);
        QCOMPARE(accountPolicySummary(c, os), summary);
        QFETCH(QString, tooltip);
        // Rows that end in a bare QString() check the summary alone; the tooltip is compared where
        // a row spells it out.
        if (!tooltip.isEmpty())
            QCOMPARE(accountPolicyTooltip(c, os), tooltip);
    }

    void accessMethodTexts_data()
    {
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("tooltip");
        // SFTP alone is the case Linux can hold fully, so no remark follows the method. The same
        // letter on Windows, further down, gets "commands still run" added.
        QTest::addRow("linux, only SFTP") << "s" << Os("linux") << "SFTP"
                                          << "SSH terminal: Off\nSFTP: On";
        QTest::addRow("linux, both") << "ts" << Os() << "SSH, SFTP"
                                     << "SSH terminal: On\nSFTP: On";
        // Without SFTP the key cannot be limited to the SFTP server: only the terminal (pty) is withheld.
        QTest::addRow("linux, neither: commands still run")
            << "" << Os("linux") << "Disabled · commands still run"
            << "SSH terminal: Off, but commands sent without a terminal still run (only SFTP-only access stops "
               "them)\nSFTP: Off";
        QTest::addRow("macOS keeps SFTP refusals") << "t" << Os("macOS 14") << "SSH"
                                                   << "SSH terminal: On\nSFTP: Off";
        QTest::addRow("windows, terminal only: SFTP not enforced")
            << "t" << Os("windows") << "SSH · SFTP not enforced"
            << "SSH terminal: On\nSFTP: Off, not enforced on Windows hosts (the managed key keeps SFTP open)";
        QTest::addRow("windows, only SFTP: commands still run")
            << "s" << Os("windows") << "SFTP · commands still run" << QString();
        // Both remarks come together here, the SFTP one first. The order is part of the expected
        // text.
        QTest::addRow("windows, neither")
            << "" << Os("windows") << "Disabled · SFTP not enforced · commands still run" << QString();
    }
    void accessMethodTexts()
    {
        QFETCH(QString, allowed);
        QFETCH(Os, os);
        const RemoteHostAccessCapabilities c = caps(allowed.toLatin1().constData());
        QFETCH(QString, summary);
        QCOMPARE(accessMethodsSummary(c, os), summary);
        QFETCH(QString, tooltip);
        if (!tooltip.isEmpty())
            QCOMPARE(accessMethodsTooltip(c, os), tooltip);
    }

    // Local forwards and SOCKS are both direct-tcpip channels: no host tells them apart, so allowing one opens
    // the other. Whether Remote is kept apart follows the engine's key line (checked against it below).
    void portForwardingTexts_data()
    {
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<Os>("os");
        // Only the beginning and the end of the summary are fixed. Whether Remote is named in
        // between depends on the key line the engine writes, which the test function works out for
        // itself.
        QTest::addColumn<QString>("summaryStart");
        QTest::addColumn<QString>("summaryEnd");
        QTest::addRow("nothing") << "" << Os("linux") << "Disabled"
                                 << "Disabled";
        QTest::addRow("all three") << "lrd" << Os("windows") << "All enabled"
                                   << "All enabled";
        QTest::addRow("local only opens SOCKS too") << "l" << Os("linux") << "Local · "
                                                    << "SOCKS also open";
        QTest::addRow("SOCKS only opens local too") << "d" << Os("windows") << "SOCKS · "
                                                    << " also open";
        QTest::addRow("local and SOCKS") << "ld" << Os("macos") << "Local, SOCKS"
                                         << "";
    }
    void portForwardingTexts()
    {
        QFETCH(QString, allowed);
        QFETCH(Os, os);
        const RemoteHostAccessCapabilities c = caps(allowed.toLatin1().constData());
        const QString summary = portForwardingSummary(c, os);
        QFETCH(QString, summaryStart);
        // The summary is passed as the failure message, because a bare startsWith would report no
        // more than false.
        QVERIFY2(summary.startsWith(summaryStart), qPrintable(summary));
        QFETCH(QString, summaryEnd);
        QVERIFY2(summary.endsWith(summaryEnd), qPrintable(summary));
        // The tooltip and the open kinds agree with what the engine writes: a refused kind is open exactly when
        // allowing it leaves the key line as it is.
        const ForwardKinds open = openForwardKinds(c, os);
        // The tooltip has one line per kind in the order Local, Remote, SOCKS. The count is
        // checked first, as the loop below indexes the lines without a further test.
        const QStringList tip = portForwardingTooltip(c, os).split(u'\n');
        QCOMPARE(tip.size(), 3);
        // Pointers to the three flags let one loop read and set them in turn. This array, the
        // opened array and the tooltip lines are read with the same index, so all three must keep
        // the same order.
        const std::array<bool RemoteHostAccessCapabilities::*, 3> flags{
            &RemoteHostAccessCapabilities::allowPortForwardLocal, &RemoteHostAccessCapabilities::allowPortForwardRemote,
            &RemoteHostAccessCapabilities::allowPortForwardDynamic};
        const std::array<bool, 3> opened{open.local, open.remote, open.dynamic};
        for (int i = 0; i < 3; ++i) {
            // Switches on one more kind in a copy and compares the key lines. For "l" and the
            // SOCKS flag the lines for "l" and "ld" come out the same, so the host cannot know
            // that SOCKS was refused and it counts as open. For a kind already allowed the copy
            // equals the original, and so do the lines.
            RemoteHostAccessCapabilities more = c;
            more.*flags[i] = true;
            const bool sameLine =
                linuxpolicy::authorizedKeyLine(QStringLiteral("u"), QStringLiteral("ssh-ed25519 K"), c, {}) ==
                linuxpolicy::authorizedKeyLine(QStringLiteral("u"), QStringLiteral("ssh-ed25519 K"), more, {});
            // The key line comes from the Linux policy, so the comparison is made for the Linux
            // rows. The rows of the other systems are held to the tooltip check below and to Local
            // and SOCKS agreeing.
            if (os == Os("linux"))
                QCOMPARE(opened[i], c.*flags[i] || sameLine);
            // "still open" has to stand on a line exactly when its kind is refused and open
            // anyway: an allowed kind must not carry it, and neither must a refused kind that is
            // really closed.
            QCOMPARE(tip[i].contains(QStringLiteral("still open")), opened[i] && !(c.*flags[i]));
        }
        QVERIFY(!(open.local ^ open.dynamic)); // never apart
    }

    void portForwardingTooltipNamesTheAllowedKind()
    {
        const QString remoteOnly = portForwardingTooltip(caps("r"), Os("linux"));
        if (!openForwardKinds(caps("r"), Os("linux")).local) // the host keeps local apart from remote
            QVERIFY2(
                remoteOnly.contains(QStringLiteral("Local forward: Off, but forwards of Unix sockets stay possible")),
                qPrintable(remoteOnly));
        // The remark about Unix sockets belongs to a grant that allows some forwarding. With no
        // kind allowed it would be wrong, so it must not appear.
        QVERIFY(!portForwardingTooltip(caps(""), Os("linux")).contains(QStringLiteral("Unix sockets")));
        const QString tip = portForwardingTooltip(caps("l"), Os("linux"));
        QVERIFY2(tip.startsWith(QStringLiteral("Local forward: On\n")), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral(
                     "Dynamic SOCKS: Off, still open (this host cannot tell it apart from Local forward)")),
                 qPrintable(tip));
        // A grant from before the three kinds carries only the combined flag: the rows say nothing is allowed,
        // but the host opens forwarding all the same, and the summary says which kinds.
        RemoteHostAccessCapabilities legacy = caps("");
        legacy.allowPortForwarding = true;
        const QString summary = portForwardingSummary(legacy, Os("linux"));
        QVERIFY2(summary.startsWith(QStringLiteral("Disabled · Local")), qPrintable(summary));
        QVERIFY2(summary.endsWith(QStringLiteral("SOCKS also open")), qPrintable(summary));
    }

    void hostFacts()
    {
        // The optional holds the reason for refusing and is empty where limited sudo works. This
        // check comes before the text is read on the next line, because a failed QVERIFY leaves
        // the function and the empty optional is then never dereferenced.
        QVERIFY(limitedSudoRefusal(Os("Windows 11")).has_value());
        QVERIFY(limitedSudoRefusal(Os("Windows 11"))->contains(QStringLiteral("Administrators")));
        QVERIFY(!limitedSudoRefusal(Os("linux")));
        QVERIFY(!limitedSudoRefusal(Os("darwin")));
        // An unknown system is treated like Linux here, and the resource limit check further down
        // does the same.
        QVERIFY(!limitedSudoRefusal(Os()));
        QVERIFY(!sftpRefusalEnforced(Os("windows")));
        QVERIFY(sftpRefusalEnforced(Os("linux")));
        QVERIFY(sftpRefusalEnforced(Os("macos")));
        QVERIFY(resourceLimitsEnforced(Os()));
        QVERIFY(!resourceLimitsEnforced(Os("windows")));
        // macOS differs from Linux at this point: it does hold an SFTP refusal, as checked above,
        // but not the resource limits.
        QVERIFY(!resourceLimitsEnforced(Os("macos")));
        for (const Os& os : {Os("linux"), Os("windows"), Os("macos")}) {
            // Collected over all groups, so it does not matter which group holds the pair or where
            // in the list it stands. The two names must sit in the same group to count.
            bool localWithSocks = false;
            for (const QStringList& group : inseparableForwardKinds(os))
                localWithSocks |=
                    group.contains(QStringLiteral("Local Forward")) && group.contains(QStringLiteral("Dynamic SOCKS"));
            QVERIFY(localWithSocks);
            QVERIFY(portForwardingOptions(caps(""), os).note->contains(QStringLiteral("cannot be told apart")));
        }
        QVERIFY(accessMethodsOptions(caps("t"), Os("windows")).note->contains(QStringLiteral("SFTP")));
        QVERIFY(!accessMethodsOptions(caps("t"), Os("linux")).note->contains(QStringLiteral("do not enforce")));
        QVERIFY(accessMethodsOptions(caps("t"), Os("linux"))
                    .note->endsWith(QStringLiteral("unless SFTP is all that is allowed.")));
        QVERIFY(accessMethodsOptions(caps("t"), Os("windows")).note->endsWith(QStringLiteral("commands still run.")));
    }

    // ---- the limited sudo parser

    void limitedSudo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("commands");
        // An empty cell here means the text must be accepted, and only then are the commands
        // compared. For a refused text the commands cell is ignored.
        QTest::addColumn<QString>("error");
        const QStringList none;
        // Blank lines are dropped before anything is counted, so a text of blanks and line breaks
        // is reported as having no command at all and not as a bad path.
        QTest::addRow("empty") << "  \n\n" << none << "Add at least one allowed sudo command.";
        QTest::addRow("two commands, blanks around")
            << "  /usr/bin/systemctl status nginx \n\n/usr/bin/journalctl -u nginx"
            << QStringList{"/usr/bin/systemctl status nginx", "/usr/bin/journalctl -u nginx"} << QString();
        QTest::addRow("the same line twice is kept once") << "/usr/bin/id\n/usr/bin/uptime\n/usr/bin/id"
                                                          << QStringList{"/usr/bin/id", "/usr/bin/uptime"} << QString();
        // Blanks are collapsed before duplicates are looked for. The first line turns from three
        // blanks and a tab into "/usr/bin/journalctl -u nginx", which equals the second line, so
        // one command is left.
        QTest::addRow("blank runs inside a line become one blank")
            << "/usr/bin/journalctl   -u\tnginx\n/usr/bin/journalctl -u nginx"
            << QStringList{"/usr/bin/journalctl -u nginx"} << QString();
        QTest::addRow("unit names with @ and dots")
            << "/usr/bin/systemctl restart app@2.service" << QStringList{"/usr/bin/systemctl restart app@2.service"}
            << QString();
        // This line breaks two rules, and the expected text fixes their order: the path is looked
        // at before the shell characters.
        QTest::addRow("no leading slash beats the pipe")
            << "systemctl | sh" << none << "Command must start with an absolute path: systemctl | sh";
        QTest::addRow("semicolon") << "/usr/bin/id; /bin/sh" << none
                                   << "Command contains unsafe shell syntax: /usr/bin/id; /bin/sh";
        QTest::addRow("command substitution")
            << "/usr/bin/echo $(id)" << none << "Command contains unsafe shell syntax: /usr/bin/echo $(id)";
        QTest::addRow("asterisk") << "/usr/bin/cat /var/log/*" << none
                                  << "Command contains unsafe shell syntax: /usr/bin/cat /var/log/*";
        // The directory is cut off before the name is looked up, so a shell is refused wherever it
        // is installed, and the message shows the bare name.
        QTest::addRow("bash named by base name")
            << "/bin/bash -c id" << none << "Command is too powerful for limited sudo: bash";
        QTest::addRow("sudo") << "/usr/bin/sudo -i" << none << "Command is too powerful for limited sudo: sudo";
        QTest::addRow("python3") << "/usr/local/bin/python3" << none
                                 << "Command is too powerful for limited sudo: python3";
        // Two lines are bad here, "nope" and "/bin/sh". The message names the first of them in
        // reading order, so the user is led through the text from top to bottom.
        QTest::addRow("first failing line wins, a good line after it changes nothing")
            << "/usr/bin/id\nnope\n/bin/sh\n/usr/bin/uptime" << none
            << "Command must start with an absolute path: nope";
        // sudoers reads these characters as lists, patterns, negation, escapes, run-as lists or comments: each of
        // these lines would hand out a root shell or more than was shown.
        const QString strict = QStringLiteral("Command may only hold a plain absolute path and plain arguments "
                                              "(letters, digits and . _ + - / @): ");
        for (const char* line :
             {"/usr/bin/id, /bin/bash", "/usr/bin/?ash", "/usr/bin/[b]ash", "/usr/bin/id !root", "/usr/bin/id \\,",
              "/usr/bin/id A=B", "/usr/bin/id user:group", "/usr/bin/id #0", "/usr/bin/id \"x\"", "/usr/bin/id (root)",
              "/usr/bin/../sbin/ip", "/usr/bin/cat /var/log/../../etc/shadow", "/usr/bin/./id", "/usr/bin/vim~"})
            QTest::addRow("strict set: %s", line) << line << none << strict + QString::fromUtf8(line);
        // ALL consists of plain letters and passes the strict set, so it needs a check of its own.
        // sudoers would read the word as a wildcard in places where a name is expected.
        QTest::addRow("the word ALL") << "/usr/bin/id ALL" << none
                                      << "Command may not use the sudoers word ALL: /usr/bin/id ALL";
        // Programs that start a shell or another program for whoever runs them.
        const QString powerful = QStringLiteral("Command is too powerful for limited sudo: ");
        // Each pair holds a line and the name its message must show. Versioned names such as
        // "python3.11" and "vim.basic" are caught too and shown in full. "find" without arguments
        // is refused like "find -exec", because a sudoers command listed without arguments may be
        // run with any arguments; with fixed harmless ones, as in the row after the loop, it
        // passes.
        for (const auto& [line, name] : QList<std::pair<const char*, const char*>>{
                 {"/usr/bin/env /bin/sh", "env"},
                 {"/usr/bin/vi /etc/motd", "vi"},
                 {"/usr/bin/vim.basic", "vim.basic"},
                 {"/usr/bin/less /var/log/syslog", "less"},
                 {"/bin/more /var/log/syslog", "more"},
                 {"/usr/bin/python3.11 -V", "python3.11"},
                 {"/usr/bin/sudoedit /etc/hosts", "sudoedit"},
                 {"/usr/bin/find /tmp -exec id", "find -exec"},
                 {"/usr/bin/find", "find -exec"},
                 {"/usr/bin/tar -cf /tmp/x.tar --to-command id", "tar --to-command"}})
            QTest::addRow("runs other programs: %s", line) << line << none << powerful + QString::fromUtf8(name);
        QTest::addRow("find without -exec is a plain command")
            << "/usr/bin/find /var/log -name syslog" << QStringList{"/usr/bin/find /var/log -name syslog"} << QString();
        // The line also contains the word ALL, but the message is that of the strict set, which
        // shows that the characters are checked before the words.
        QTest::addRow("a second rule after a colon") << "/usr/bin/id : ALL = NOPASSWD: ALL" << none
                                                     << strict + QStringLiteral("/usr/bin/id : ALL = NOPASSWD: ALL");
    }
    void limitedSudo()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const LimitedSudoCommandParseResult parsed = parseLimitedSudoCommands(text);
        // A missing error is turned into an empty text, so one column serves both the accepted and
        // the refused rows.
        QCOMPARE(parsed.error.value_or(QString()), error);
        if (error.isEmpty()) {
            QFETCH(QStringList, commands);
            QCOMPARE(parsed.commands, commands);
            // What the editor accepts, the engine takes.
            QCOMPARE(checkLimitedSudoCommands(parsed.commands), std::nullopt);
        }
    }

    // Lines made of path pieces, plain words and every character sudoers or a shell reads specially, with a fixed
    // seed: whatever the parser accepts the engine takes, and none of it can widen the rule.
    void limitedSudoAcceptsOnlyWhatTheEngineTakes()
    {
        // Good pieces are mixed with those that should be stopped: separators, quotes, escapes, a
        // letter outside ASCII, a no-break space, shell names and the line break, which splits the
        // text into several commands.
        const QStringList pieces{"/usr/bin/", "/bin/", "id", "systemctl", "status", "nginx", " ",  "  ", "\t", "-u",
                                 "ALL",       "..",    ".",  "/",         ",",      ":",     "=",  "!",  "\\", "?",
                                 "[",         "]",     "(",  ")",         "#",      "\"",    "'",  "$",  "~",  "%",
                                 "@",         "+",     "_",  "é",         "\u00a0", "bash",  "sh", "\n"};
        // A fixed seed gives the same 5000 texts on each run, so a failure can be repeated.
        // Changing the pieces or the order of the calls to random changes the texts and with them
        // the number accepted.
        QRandomGenerator random(3401);
        int accepted = 0;
        for (int i = 0; i < 5000; ++i) {
            // About three in four texts start with a valid command. Without that start nearly all
            // of them would fail at the missing slash, and the later checks would hardly be
            // reached.
            QString text = random.bounded(4) == 0 ? QString() : QStringLiteral("/usr/bin/id ");
            const int length = 1 + int(random.bounded(7));
            for (int j = 0; j < length; ++j)
                text += pieces[int(random.bounded(pieces.size()))];
            const LimitedSudoCommandParseResult parsed = parseLimitedSudoCommands(text);
            // Refused texts are passed over, since the property tested concerns accepted ones.
            // Whether a refusal is justified is the business of the table above.
            if (parsed.error)
                continue;
            ++accepted;
            QVERIFY2(!checkLimitedSudoCommands(parsed.commands), qPrintable(text));
            for (const QString& command : parsed.commands) {
                // The class holds the blank characters as well. That is wanted for the program
                // path, but arguments are separated by blanks, so those are removed before the
                // arguments are matched. A tab that survived the clean-up would still be found.
                static const QRegularExpression special(QStringLiteral("[,:=!\\\\?\\[\\]()#\"'$~%\\s]"));
                const QString arguments = command.section(u' ', 1);
                QVERIFY2(!command.section(u' ', 0, 0).contains(special), qPrintable(command));
                QVERIFY2(!QString(arguments).replace(u' ', QString()).contains(special), qPrintable(command));
                // The word is looked for as a whole piece between blanks. As part of a longer
                // word, such as "idALL", it has no special meaning and may stay.
                QVERIFY2(!command.split(u' ').contains(QStringLiteral("ALL")), qPrintable(command));
            }
        }
        QVERIFY(accepted > 100); // the generator does reach the accepted side
    }

    void limitedSudoPreview_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("error");
        // An empty text and a refused one share this hint, so the preview never shows a rule that
        // could not be saved. What was wrong with the line is told by the error line of the dialog
        // and not here.
        const QString empty = QStringLiteral("Add at least one absolute command path to preview sudoers policy.");
        QTest::addRow("empty is red") << "" << Os() << empty << true;
        QTest::addRow("a refused line is red") << "/bin/bash" << Os() << empty << true;
        // Commands are joined with a comma and a blank into a single rule. Linux gets (ALL:ALL)
        // for user and group, while macOS gets (ALL), as the next row shows.
        QTest::addRow("linux: the rule the engine writes")
            << "/usr/bin/id\n/usr/bin/uptime" << Os("linux")
            << "alice ALL=(ALL:ALL) NOPASSWD: /usr/bin/id, /usr/bin/uptime" << false;
        QTest::addRow("macOS: the rule the engine writes")
            << "/usr/bin/id\n/usr/bin/uptime" << Os("darwin")
            << "alice ALL=(ALL) NOPASSWD: /usr/bin/id, /usr/bin/uptime" << false;
    }
    void limitedSudoPreview()
    {
        QFETCH(QString, text);
        QFETCH(Os, os);
        QFETCH(QString, preview);
        QFETCH(bool, error);
        // The namespace has to be written out: inside the class the name limitedSudoPreview means
        // this test slot, which hides the free function in spite of the using directive.
        const LimitedSudoPreview shown = korvane::limitedSudoPreview(text, QStringLiteral("alice"), os);
        QCOMPARE(shown.text, preview);
        QCOMPARE(shown.error, error);
    }

    // ---- allowed addresses

    void allowedIps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("ips");
        QTest::addColumn<QString>("error");
        const QStringList none;
        // Unlike the sudo list, an empty list is a valid answer here and means that addresses are
        // not restricted, so no error is expected.
        QTest::addRow("empty: no restriction") << " \n " << none << QString();
        QTest::addRow("same address twice, blank lines, blanks around")
            << "  203.0.113.10 \n\n203.0.113.10\n198.51.100.0/24" << QStringList{"203.0.113.10", "198.51.100.0/24"}
            << QString();
        QTest::addRow("IPv6 address and block")
            << "2001:db8::1\n2001:db8::/32" << QStringList{"2001:db8::1", "2001:db8::/32"} << QString();
        QTest::addRow("two addresses with a blank")
            << "203.0.113.10 203.0.113.11" << none << "Invalid IP/host pattern: 203.0.113.10 203.0.113.11";
        QTest::addRow("two addresses with a comma")
            << "203.0.113.10,203.0.113.11" << none << "Invalid IP/host pattern: 203.0.113.10,203.0.113.11";
        QTest::addRow("the pattern check looks at every line first")
            << "db.example.com\n1.2.3.4 5" << none << "Invalid IP/host pattern: 1.2.3.4 5";
        const QString ipOnly = QStringLiteral(" (host names and patterns never match, sshd compares client addresses "
                                              "only)");
        QTest::addRow("host name") << "db.example.com" << none
                                   << "Use an IP address or CIDR block: db.example.com" + ipOnly;
        QTest::addRow("wildcard pattern")
            << "192.168.1.*" << none << "Use an IP address or CIDR block: 192.168.1.*" + ipOnly;
        QTest::addRow("negation") << "!203.0.113.10" << none
                                  << "Use an IP address or CIDR block: !203.0.113.10" + ipOnly;
        // The address is fine, but an IPv4 prefix ends at 32.
        QTest::addRow("prefix too long") << "10.0.0.0/33" << none
                                         << "Use an IP address or CIDR block: 10.0.0.0/33" + ipOnly;
        // A star alone is told apart from a pattern such as "192.168.1.*": it would switch the
        // restriction off, so its message points to the empty list instead.
        QTest::addRow("a lone star admits everyone")
            << "203.0.113.10\n*" << none << "\"*\" admits every address. Leave the list empty for no restriction.";
        QTest::addRow("host bits below the prefix")
            << "10.1.2.3/16" << none << "Use the block's network address: 10.1.0.0/16 for 10.1.2.3/16";
    }
    void allowedIps()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const AllowedIpsParseResult parsed = parseAllowedIps(text);
        QCOMPARE(parsed.error.value_or(QString()), error);
        if (error.isEmpty()) {
            QFETCH(QStringList, ips);
            QCOMPARE(parsed.ips, ips);
            QCOMPARE(linuxpolicy::checkAllowedIps(parsed.ips), std::nullopt);
        }
    }

    // Whatever the dialog accepts is an address or block the engine writes into from= unchanged.
    void allowedIpsAcceptsOnlyAddresses()
    {
        // The pieces can form IPv4 and IPv6 addresses with good and bad prefixes ("24" fits IPv4,
        // "33" does not), along with the pattern, negation, separator and quote characters that
        // must not reach the key line.
        const QStringList pieces{"203", "0", "113", "10", ".", ":", "::", "/", "24",   "33", "*",    "?",
                                 "!",   "a", "db",  "-",  ",", " ", "\"", "%", "fe80", "\n", "2001", "db8"};
        QRandomGenerator random(3402);
        int accepted = 0;
        for (int i = 0; i < 5000; ++i) {
            QString text;
            const int length = 1 + int(random.bounded(9));
            for (int j = 0; j < length; ++j)
                text += pieces[int(random.bounded(pieces.size()))];
            const AllowedIpsParseResult parsed = parseAllowedIps(text);
            // An empty list is accepted as well, but it has no address to compare, so it is
            // skipped and does not add to the count checked at the end.
            if (parsed.error || parsed.ips.isEmpty())
                continue;
            ++accepted;
            QVERIFY2(!linuxpolicy::checkAllowedIps(parsed.ips), qPrintable(text));
            QCOMPARE(linuxpolicy::authorizedKeyFromOption(parsed.ips),
                     std::optional<QString>(QStringLiteral("from=\"%1\"").arg(parsed.ips.join(u','))));
        }
        QVERIFY(accepted > 50);
    }

    // ---- resource limits

    void resourceLimits_data()
    {
        // The four cells follow the order of the dialog's fields: processes, memory in megabytes,
        // CPU minutes, logins.
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("limits"); // the JSON the grant carries, or the error
        QTest::addRow("all blank: no limits") << QStringList{"", " ", "", ""} << "{}";
        QTest::addRow("512 with blanks around") << QStringList{"", " 512 ", "", ""} << "{\"memory_mb\":512}";
        // The fields are read as numbers and not copied as text: "+200" becomes 200, and 0x3c is 3
        // * 16 + 12 = 60.
        QTest::addRow("all four, a plus sign and hexadecimal")
            << QStringList{"+200", "2048", "0x3c", "4"}
            << "{\"max_processes\":200,\"memory_mb\":2048,\"cpu_minutes\":60,\"max_logins\":4}";
        const char* refused = "Use positive whole numbers only.";
        // One bad field refuses the whole form. The valid 100 in front of it is not handed back
        // either, as the test function checks that the limits are empty.
        QTest::addRow("zero, after a valid field") << QStringList{"100", "0", "", ""} << refused;
        QTest::addRow("negative") << QStringList{"", "", "-5", ""} << refused;
        QTest::addRow("fraction") << QStringList{"1.5", "", "", ""} << refused;
        QTest::addRow("letters") << QStringList{"", "", "", "two"} << refused;
        // This is 2^63, one more than the largest signed 64-bit number, 9223372036854775807.
        QTest::addRow("beyond 64 bits") << QStringList{"9223372036854775808", "", "", ""} << refused;
        // The value is 2^53 + 1 and fits into 64 bits by itself. Times 1024 it is 2^63 + 1024,
        // which no longer fits, so the limit has to apply to the kilobytes and not to the number
        // typed.
        QTest::addRow("memory whose kilobytes overflow") << QStringList{"", "9007199254740993", "", ""} << refused;
    }
    void resourceLimits()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, limits);
        const ResourceLimitsParseResult parsed = parseResourceLimits({fields[0], fields[1], fields[2], fields[3]});
        // The column serves two purposes: a text starting with a brace is the expected JSON, and
        // anything else is the expected error message.
        if (limits.startsWith(u'{')) {
            QVERIFY(!parsed.error);
            // The JSON is compared as text, so the order of its keys counts. It follows the fields
            // and is not alphabetical.
            QCOMPARE(QString::fromStdString(parsed.limits.dump()), limits);
            // The engine writes one limits line (two for soft and hard) for each of them.
            QCOMPARE(linuxpolicy::resourceLimitLines(QStringLiteral("u"), parsed.limits).isEmpty(),
                     parsed.limits.empty());
        } else {
            QCOMPARE(parsed.error.value_or(QString()), limits);
            QVERIFY(parsed.limits.empty());
        }
    }

    void resourceLimitTexts()
    {
        // Covers the four shapes a stored limit can have: a number, a number kept as text, null,
        // and a key that is missing. The last two both give a blank field.
        const Json limits = Json::parse(R"({"max_processes": 200, "memory_mb": "512", "cpu_minutes": null})");
        QCOMPARE(resourceLimitText(limits, "max_processes"), QStringLiteral("200"));
        QCOMPARE(resourceLimitText(limits, "memory_mb"), QStringLiteral("512"));
        QCOMPARE(resourceLimitText(limits, "cpu_minutes"), QString());
        QCOMPARE(resourceLimitText(limits, "max_logins"), QString());
    }

    // ---- access options

    void accessOptionRows()
    {
        // The same grant is described twice, because the help text of a row depends on which
        // editor asks: the edit form speaks of the Linux password, the add form of the password
        // alone.
        const AccessOptionsSpec add = accountPolicyOptions(caps("h"), GrantEditor::add, Os("linux"));
        const AccessOptionsSpec edit = accountPolicyOptions(caps("h"), GrantEditor::edit, Os("linux"));
        QCOMPARE(add.title, QStringLiteral("Account Policy"));
        QCOMPARE(add.rows.size(), 4);
        QCOMPARE(add.rows[0].help,
                 QStringLiteral("Lets this member change the password for the managed remote "
                                "account. Disabled by default."));
        QCOMPARE(edit.rows[0].help,
                 QStringLiteral("Lets this member change the Linux password for the managed remote "
                                "account. Disabled by default."));
        QCOMPARE(add.rows[2].key, QStringLiteral("shell"));
        QVERIFY(add.rows[2].value);
        QVERIFY(!add.rows[3].value);
        const AccessOptionsSpec forwards = portForwardingOptions(caps("r"), Os("linux"));
        // The help text must use the typographic apostrophe, once, and the straight one nowhere.
        QCOMPARE(forwards.rows[0].help.count(QChar(0x2019)), 1);
        QVERIFY(!forwards.rows[0].help.contains(u'\''));
        QVERIFY(forwards.rows[1].value);
    }

    // Switching every forward kind off must close forwarding even on a grant that carried the combined flag.
    void applyingForwardOptionsClosesForwarding()
    {
        RemoteHostAccessCapabilities c = caps("tsl");
        // caps never sets this flag, so the older state is built by hand: "tsl" allows terminal,
        // SFTP and Local, and the combined flag comes on top.
        c.allowPortForwarding = true;
        applyAccessOptions(c, {{"local", false}, {"remote", false}, {"dynamic", false}});
        QVERIFY(!c.portForwardingAllowed());
        // Allowing a single kind switches the combined flag on again, so the two are kept in step
        // in both directions.
        applyAccessOptions(c, {{"remote", true}});
        QVERIFY(c.allowPortForwardRemote && c.allowPortForwarding);
        // Keys that are absent from the result leave their flags alone. SFTP was allowed from the
        // start and is not mentioned in any of the three calls, so it must still be allowed at the
        // end.
        applyAccessOptions(c, {{"terminal", false}, {"password", true}});
        QVERIFY(!c.allowTerminal && c.allowPasswordChange && c.allowSftp);
    }

    // ---- the command restrictions working state

    void commandRestrictionsDraft()
    {
        const QList<CommandRestrictionRule> linuxRules =
            CommandRestrictionsService::rulesForOs(QStringLiteral("linux"));
        const QString mac = firstRule("macos").key;
        // The macOS key is given twice and one key belongs to no system. The draft drops the
        // repeat, keeps the first position, and holds on to the keys it cannot show.
        CommandRestrictionsDraft draft({true, {mac, linuxRules[0].key, mac, "nobody.knows"}, {"reboot"}}, Os("linux"));
        QCOMPARE(draft.blockedKeys(), (QStringList{mac, linuxRules[0].key, "nobody.knows"}));
        // The two numbers do not count the same things: the left one covers all stored keys, here
        // 3 including the foreign and the unknown one, and the right one covers the Linux rules
        // alone.
        QCOMPARE(draft.blockAllSubtitle(), QStringLiteral("3 blocked / %1 commands").arg(linuxRules.size()));
        QCOMPARE(draft.categories().size(), 10);
        QCOMPARE(draft.categories().first().name, QStringLiteral("Firewall"));
        int counted = 0;
        for (const auto& category : draft.categories())
            counted += draft.blockedIn(category);
        QCOMPARE(counted, 1); // the foreign and unknown keys count on no card
        QVERIFY(!draft.allBlocked());
        draft.setAllBlocked(true);
        QVERIFY(draft.allBlocked());
        // Clearing everything removes the keys of this host's rules and no others. The macOS and
        // the unknown key were not visible to the user, so they are carried through unchanged.
        draft.setAllBlocked(false);
        QCOMPARE(draft.blockedKeys(), (QStringList{mac, "nobody.knows"}));
        // The draft keeps the text as typed, and the count works on non-blank lines, so the
        // repeated command counts as 2. Trimming and dropping the repeat happen when the result is
        // built, which then holds one "ls -la".
        draft.setCustomText(QStringLiteral("  ls -la \n\nls -la"));
        QCOMPARE(customCommandCount(draft.customText()), 2);
        // Switching the restrictions off does not empty the lists; the result still carries the
        // keys and the custom line, so they are there when it is switched on again.
        draft.setEnabled(false);
        QCOMPARE(draft.result(), (CommandRestrictionPolicy{false, {mac, "nobody.knows"}, {"ls -la"}}));
        QCOMPARE(commandRestrictionCardSubtitle(2, 5, true), QStringLiteral("2 blocked / 5 commands"));
        // A total of 0 marks the card for custom commands, which has no fixed set to compare with
        // and therefore gets its own wording.
        QCOMPARE(commandRestrictionCardSubtitle(2, 0, true), QStringLiteral("2 custom"));
        QCOMPARE(commandRestrictionCardSubtitle(2, 5, false), QStringLiteral("Disabled"));
        QVERIFY(commandRestrictionIcon(QStringLiteral("Custom Commands")) ==
                commandRestrictionIcon(QStringLiteral("Shells")));
        QVERIFY(commandRestrictionIcon(QStringLiteral("Other")) != commandRestrictionIcon(QStringLiteral("Shells")));
    }

    // ---- the dialogs

    void restrictionsDialogDisabled()
    {
        QWidget* editor = showWindow(false);
        const QString linuxKey = firstRule("linux").key;
        // The custom lines differ only in their blanks. They must be stored as one "ls" on Save,
        // even though the restrictions are off.
        auto* dialog = new CommandRestrictionsDialog({false, {linuxKey}, {" ls ", "ls"}}, Os("linux"), editor);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        for (CommandRestrictionCard* card : dialog->cards())
            QCOMPARE(card->subtitle(), QStringLiteral("Disabled"));
        QVERIFY(!dialog->blockAllBox()->isEnabled());
        // The first card stands for a category and the last one for the custom commands, so both
        // ways of opening a sub-dialog are tried.
        QTest::mouseClick(dialog->cards().first(), Qt::LeftButton);
        QTest::mouseClick(dialog->cards().last(), Qt::LeftButton);
        // Runs the event loop for a moment. Without it a sub-dialog that opens with a delay would
        // be missed, and the two checks below would pass without proving anything.
        QTest::qWait(20);
        QVERIFY(!shownDialog<CommandRestrictionGroupDialog>(dialog));
        QVERIFY(!shownDialog<CustomCommandRestrictionsDialog>(dialog));
        dialog->saveButton()->click();
        // On this dialog result() returns the policy, whereas on the address and limits dialogs
        // further down it is the accept code of QDialog.
        QCOMPARE(dialog->result(), (CommandRestrictionPolicy{false, {linuxKey}, {"ls"}}));
        delete dialog;
    }

    // Half the window from 900 up, else 92 %, within 520..860; three cards a row once that share reaches 720.
    void restrictionsDialogWidth_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addRow("wide window: half, clamped, three a row") << 2000 << 860 << 3;
        QTest::addRow("1600: half is 800, three a row") << 1600 << 800 << 3;
        QTest::addRow("1280: half is 640, two a row") << 1280 << 640 << 2;
        // The window lies one pixel below the limit of 900, so 92 percent applies: 899 * 0.92 =
        // 827.08, cut to 827. The dialog is wider here than in a window of 1280, where half the
        // width gives 640.
        QTest::addRow("899: 92 percent, three a row") << 899 << 827 << 3;
        QTest::addRow("700: 92 percent, two a row") << 700 << 644 << 2;
        // 92 percent of 500 is 460, which is raised to 520, so the dialog is wider than its
        // window.
        QTest::addRow("500: at least 520") << 500 << 520 << 2;
    }
    void restrictionsDialogWidth()
    {
        QFETCH(int, window);
        QFETCH(int, width);
        QFETCH(int, columns);
        QWidget* editor = showWindow(false, window);
        // Opened from an editor dialog: the width shared is the application window's.
        QDialog editorDialog(editor);
        // Declared after its parent and therefore destroyed before it. The other way round the
        // parent would delete a child that lives on the stack.
        CommandRestrictionsDialog dialog({true, {}, {}}, Os("linux"), &editorDialog);
        QCOMPARE(dialog.width(), width);
        const QList<CommandRestrictionCard*>& cards = dialog.cards();
        // Finds the row break by position: with three columns card 2 must be level with card 0,
        // and card 3 must start lower.
        QCOMPARE(cards[columns - 1]->y(), cards[0]->y());
        QVERIFY(cards[columns]->y() > cards[0]->y());
        // The cards keep a shape of 2.2 to 1 in three columns and 1.8 to 1 in two. A height of 84
        // is accepted with any ratio.
        const double ratio = double(cards[0]->width()) / cards[0]->height();
        QVERIFY2(qAbs(ratio - (columns == 3 ? 2.2 : 1.8)) < 0.05 || cards[0]->height() == 84,
                 qPrintable(QString::number(ratio)));
    }

    void restrictionsDialogSubDialogs()
    {
        QWidget* editor = showWindow(false);
        const QList<CommandRestrictionRule> rules = CommandRestrictionsService::rulesForOs(QStringLiteral("linux"));
        const QString mac = firstRule("macos").key;
        auto* dialog =
            new CommandRestrictionsDialog({true, {mac, rules[0].key, rules[5].key}, {}}, Os("linux"), editor);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // Rules 0 and 5 are both blocked, but the first card counts 1, since rule 5 belongs to a
        // later category. The line for all commands counts 3, because the macOS key is included
        // there.
        QCOMPARE(dialog->cards()[0]->subtitle(), QStringLiteral("1 blocked / 5 commands"));
        QVERIFY(dialog->cards()[0]->active());
        QCOMPARE(dialog->blockAllSubtitle()->text(), QStringLiteral("3 blocked / 40 commands"));

        // "Block all" then Cancel: nothing changes.
        QTest::mouseClick(dialog->cards()[0], Qt::LeftButton);
        // Looked up straight after the click, so the card has to open its dialog within the click
        // and return at once. A dialog that ran its own event loop would hold the test inside
        // mouseClick.
        auto* group = shownDialog<CommandRestrictionGroupDialog>(dialog);
        QVERIFY(group);
        QCOMPARE(group->ruleBoxes().size(), 5);
        group->blockAllButton()->click();
        QVERIFY(group->ruleBoxes()[4]->isChecked());
        group->reject();
        // Waits until the first dialog is gone. The next click opens another one of the same type,
        // and the search could otherwise return the old one.
        QTRY_VERIFY(!shownDialog<CommandRestrictionGroupDialog>(dialog));
        QCOMPARE(dialog->draft().blockedKeys(), (QStringList{mac, rules[0].key, rules[5].key}));

        // "Allow all" then Save: exactly the category's keys go.
        QTest::mouseClick(dialog->cards()[0], Qt::LeftButton);
        group = shownDialog<CommandRestrictionGroupDialog>(dialog);
        QVERIFY(group);
        group->allowAllButton()->click();
        group->saveButton()->click();
        // The change may reach the draft after the sub-dialog has closed, so the check is repeated
        // until it holds. Rule 0 is gone, while the macOS key and rule 5 of another category stay.
        QTRY_COMPARE(dialog->draft().blockedKeys(), (QStringList{mac, rules[5].key}));
        QCOMPARE(dialog->cards()[0]->subtitle(), QStringLiteral("0 blocked / 5 commands"));
        QVERIFY(!dialog->cards()[0]->active());

        // The custom card, opened from the keyboard: Save writes the buffer, the card counts the non-blank lines.
        dialog->cards().last()->setFocus();
        QTest::keyClick(dialog->cards().last(), Qt::Key_Return);
        auto* custom = shownDialog<CustomCommandRestrictionsDialog>(dialog);
        QVERIFY(custom);
        custom->field()->setPlainText(QStringLiteral("  shutdown now \n\nshutdown now"));
        custom->saveButton()->click();
        // Counts the two non-blank lines as typed. The saved policy checked at the end holds the
        // command once.
        QTRY_COMPARE(dialog->cards().last()->subtitle(), QStringLiteral("2 custom"));

        // Block all commands keeps the foreign key and ticks once every Linux key is in.
        dialog->blockAllBox()->click();
        QVERIFY(dialog->blockAllBox()->isChecked());
        // All 40 Linux keys plus the macOS key make 41, so the left number can be larger than the
        // right one.
        QCOMPARE(dialog->blockAllSubtitle()->text(), QStringLiteral("41 blocked / 40 commands"));
        dialog->saveButton()->click();
        const CommandRestrictionPolicy saved = dialog->result();
        QVERIFY(saved.enabled);
        // The key was first in the list at the start, and blocking everything adds to the list
        // behind it without sorting it anew.
        QCOMPARE(saved.blockedCommandKeys.first(), mac);
        QCOMPARE(saved.blockedCommandKeys.size(), 41);
        QCOMPARE(saved.customBlockedCommands, QStringList{"shutdown now"});
        delete dialog;
    }

    void accessOptionsDialog()
    {
        QWidget* editor = showWindow(false);
        // Save without touching anything hands back every key with its first value.
        QTimer::singleShot(0, editor, [editor] {
            // Runs from the event loop that await spins, after ask has opened the dialog. The
            // timer must be set before ask is called, because the test is stuck in await until
            // somebody closes the dialog.
            auto* d = shownDialog<AccessOptionsDialog>(editor);
            QVERIFY(d);
            d->saveButton()->click();
        });
        const auto untouched = testwait::await(AccessOptionsDialog::ask(editor, accessMethodsOptions(caps("s"), Os())));
        QCOMPARE(untouched,
                 (std::optional<AccessOptionsResult>(AccessOptionsResult{{"terminal", false}, {"sftp", true}})));
        // Ticking a row changes its key; Cancel hands back none.
        QTimer::singleShot(0, editor, [editor] {
            auto* d = shownDialog<AccessOptionsDialog>(editor);
            QVERIFY(d);
            // The tick is made first, so that an empty answer shows that Cancel discards a real
            // change.
            d->rows()[0]->checkBox()->click();
            d->reject();
        });
        QCOMPARE(testwait::await(AccessOptionsDialog::ask(editor, accessMethodsOptions(caps("s"), Os()))),
                 std::nullopt);
        QTimer::singleShot(0, editor, [editor] {
            auto* d = shownDialog<AccessOptionsDialog>(editor);
            QVERIFY(d);
            d->rows()[0]->checkBox()->click();
            d->saveButton()->click();
        });
        // The grant allows SFTP alone, so the click on the first row turns the terminal from off
        // to on.
        const auto changed = testwait::await(AccessOptionsDialog::ask(editor, accessMethodsOptions(caps("s"), Os())));
        QCOMPARE(changed->value(QStringLiteral("terminal")), true);
    }

    void helpBadgeOpensPopover()
    {
        QWidget* editor = showWindow(false);
        auto* row = new OptionCheckRow(QStringLiteral("Allow SFTP"), QStringLiteral("Lets this member browse."), true,
                                       true, editor);
        row->show();
        row->helpBadge()->click();
        QDialog* popover = nullptr;
        // The inner brackets hold an assignment: the lookup is repeated until the popover exists,
        // and the pointer is then kept for the lines below.
        QTRY_VERIFY((popover = editor->findChild<QDialog*>(QStringLiteral("option-help-popover"))));
        QCOMPARE(popover->windowTitle(), QStringLiteral("Allow SFTP"));
        QCOMPARE(popover->findChild<QLabel*>(QStringLiteral("option-help-text"))->text(),
                 QStringLiteral("Lets this member browse."));
        popover->findChild<QPushButton*>(QStringLiteral("option-help-ok"))->click();
        // findChild also returns hidden widgets, so this waits for the popover to be deleted. If
        // it were merely hidden, one more would pile up under the editor with each click.
        QTRY_VERIFY(!editor->findChild<QDialog*>(QStringLiteral("option-help-popover")));
        QCOMPARE(row->helpBadge()->accessibleName(), QStringLiteral("Help: Allow SFTP"));
    }

    void allowedIpsDialog()
    {
        QWidget* editor = showWindow(false);
        AllowedIpsDialog dialog({"203.0.113.10"}, editor);
        dialog.show();
        dialog.field()->setPlainText(QStringLiteral("203.0.113.10\nbastion.example.com"));
        dialog.saveButton()->click();
        // One bad line keeps the dialog open with its text, although the first line is valid, so
        // nothing is lost and the user can correct it.
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.errorLine()->isVisible());
        QVERIFY(dialog.errorLine()->text().startsWith(QStringLiteral("Use an IP address or CIDR block: bastion")));
        dialog.field()->appendPlainText(QStringLiteral("x"));
        QVERIFY(!dialog.errorLine()->isVisible()); // the next change clears it
        dialog.field()->setPlainText(QStringLiteral("203.0.113.10\n\n 198.51.100.0/24 "));
        dialog.saveButton()->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.ips(), (QStringList{"203.0.113.10", "198.51.100.0/24"}));
    }

    void resourceLimitsDialog()
    {
        QWidget* editor = showWindow(false);
        // One limit is stored as a number and one as text. Both are shown in their fields, and
        // both are written back as numbers on Save.
        ResourceLimitsDialog dialog(Json::parse(R"({"memory_mb": 512, "max_logins": "3"})"), Os("linux"), editor);
        dialog.show();
        QCOMPARE(dialog.fields()[1]->text(), QStringLiteral("512"));
        QCOMPARE(dialog.fields()[3]->text(), QStringLiteral("3"));
        dialog.fields()[0]->setText(QStringLiteral("lots"));
        dialog.saveButton()->click();
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.errorLine()->text(), QStringLiteral("Use positive whole numbers only."));
        QTest::keyClicks(dialog.fields()[0], QStringLiteral("x"));
        QVERIFY(dialog.errorLine()->isVisible()); // typing does not clear it
        dialog.fields()[0]->setText(QStringLiteral(" 64 "));
        dialog.saveButton()->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(QString::fromStdString(dialog.limits().dump()),
                 QStringLiteral("{\"max_processes\":64,\"memory_mb\":512,\"max_logins\":3}"));
        // A second dialog for a Windows host, needed because the warning depends on the system.
        // The Linux dialog from above then shows that the label is missing there and not just
        // empty.
        ResourceLimitsDialog windows(Json::object(), Os("windows"), editor);
        const QLabel* warning = windows.findChild<QLabel*>(QStringLiteral("resource-limits-warning"));
        QVERIFY(warning && warning->text().contains(QStringLiteral("not enforced")));
        QVERIFY(!dialog.findChild<QLabel*>(QStringLiteral("resource-limits-warning")));
    }

    void limitedSudoDialog()
    {
        QWidget* editor = showWindow(false);
        LimitedSudoCommandsDialog dialog({}, QStringLiteral("alice"), Os("linux"), editor);
        dialog.show();
        QCOMPARE(dialog.preview()->text(),
                 QStringLiteral("Add at least one absolute command path to preview sudoers policy."));
        dialog.saveButton()->click();
        QCOMPARE(dialog.errorLine()->text(), QStringLiteral("Add at least one allowed sudo command."));
        // Typed key by key, so the error line and the preview are tested against the change signal
        // of the field. Both are read at once, without waiting for the event loop.
        QTest::keyClicks(dialog.field(), QStringLiteral("/usr/bin/id"));
        QVERIFY(!dialog.errorLine()->isVisible());
        QCOMPARE(dialog.preview()->text(), QStringLiteral("alice ALL=(ALL:ALL) NOPASSWD: /usr/bin/id"));
        QTest::keyClicks(dialog.field(), QStringLiteral(", /bin/bash"));
        dialog.saveButton()->click();
        QVERIFY(dialog.isVisible());
        // The message ends with the whole line as typed. The comma would make sudoers read a
        // second command, /bin/bash, so the line is refused and not split.
        QVERIFY(dialog.errorLine()->text().endsWith(QStringLiteral(": /usr/bin/id, /bin/bash")));
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("limited-sudo-warning"))
                    ->text()
                    .contains(QStringLiteral("A listed program runs as root and can reach anything it can run")));
        dialog.field()->setPlainText(QStringLiteral("/usr/bin/id\n/usr/bin/id"));
        dialog.saveButton()->click();
        QCOMPARE(dialog.commands(), QStringList{"/usr/bin/id"});
    }

    // A dialog whose context goes away completes with none instead of touching what is gone.
    void askWithGoneContext()
    {
        QWidget* editor = showWindow(false);
        auto* context = new QWidget(editor);
        // The timer is tied to the editor, which outlives the context, and fires while await is
        // running, so the context goes away with the dialog open. If ask did not finish then,
        // await would have nothing to return.
        QTimer::singleShot(0, editor, [context] { delete context; });
        QCOMPARE(testwait::await(AllowedIpsDialog::ask(context, {"203.0.113.10"})), std::nullopt);
    }

    // ---- pictures

    void render_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("width");
        // Twelve dialogs in two themes give 24 rows, and the narrow one makes 25. The row name
        // becomes part of the picture's file name, so it has to be unique or one picture would
        // overwrite another.
        for (const char* which : {"restrictions", "restrictions-off", "restriction-group", "custom-commands",
                                  "access-methods-windows", "port-forwarding", "account-policy", "allowed-ips",
                                  "resource-limits", "resource-limits-windows", "limited-sudo", "help-popover"})
            for (bool dark : {false, true})
                QTest::addRow("%s-%s", which, dark ? "dark" : "light") << which << dark << 1280;
        QTest::addRow("restrictions-narrow-light") << "restrictions" << false << 700;
    }
    void render()
    {
        QFETCH(QString, which);
        QFETCH(bool, dark);
        QWidget* editor =
            showWindow(dark, QTest::currentDataTag() == QByteArray("restrictions-narrow-light") ? 700 : 1280);
        const QList<CommandRestrictionRule> rules = CommandRestrictionsService::rulesForOs(QStringLiteral("linux"));
        QDialog* dialog = nullptr;
        // The prefix covers three names that start from the same dialog: restrictions,
        // restrictions-off, for which the first value is false, and restriction-group.
        if (which.startsWith(QStringLiteral("restriction"))) {
            dialog = new CommandRestrictionsDialog(
                {which != QLatin1String("restrictions-off"), {rules[0].key, rules[1].key, rules[6].key}, {"reboot"}},
                Os("Ubuntu 22.04"), editor);
            if (which == QLatin1String("restriction-group")) {
                dialog->show();
                QTest::mouseClick(static_cast<CommandRestrictionsDialog*>(dialog)->cards()[0], Qt::LeftButton);
                // From here on the pointer means the sub-dialog, so that is what gets pictured.
                // The outer dialog remains its parent and is removed with the window in cleanup.
                dialog = shownDialog<CommandRestrictionGroupDialog>(dialog);
            }
        } else if (which == QLatin1String("custom-commands")) {
            dialog = new CustomCommandRestrictionsDialog(QStringLiteral("reboot\n/usr/sbin/shutdown"), editor);
        } else if (which == QLatin1String("access-methods-windows")) {
            dialog = new AccessOptionsDialog(accessMethodsOptions(caps("t"), Os("windows")), editor);
        } else if (which == QLatin1String("port-forwarding")) {
            dialog = new AccessOptionsDialog(portForwardingOptions(caps("l"), Os("linux")), editor);
        } else if (which == QLatin1String("account-policy")) {
            dialog = new AccessOptionsDialog(accountPolicyOptions(caps("p"), GrantEditor::edit, Os("linux")), editor);
        } else if (which == QLatin1String("allowed-ips")) {
            auto* ips = new AllowedIpsDialog({"203.0.113.10"}, editor);
            ips->field()->setPlainText(QStringLiteral("203.0.113.10\nbastion.example.com"));
            // Saving with a host name in the list fails on purpose, so that the picture shows the
            // error line.
            ips->saveButton()->click();
            dialog = ips;
        } else if (which == QLatin1String("resource-limits")) {
            auto* limits = new ResourceLimitsDialog(Json::parse(R"({"memory_mb": 512})"), Os("linux"), editor);
            // A negative number is refused, which brings up the error line for this picture as
            // well.
            limits->fields()[0]->setText(QStringLiteral("-1"));
            limits->saveButton()->click();
            dialog = limits;
        } else if (which == QLatin1String("resource-limits-windows")) {
            dialog = new ResourceLimitsDialog(Json::object(), Os("Windows Server 2022"), editor);
        } else if (which == QLatin1String("limited-sudo")) {
            dialog = new LimitedSudoCommandsDialog({"/usr/bin/systemctl status nginx", "/usr/bin/journalctl -u nginx"},
                                                   QStringLiteral("korv_alice"), Os("linux"), editor);
        } else {
            // The remaining name is the help popover. Row 1 is the SFTP row, so the popover is
            // pictured with the help text the real dialog uses.
            auto* row = new OptionCheckRow(QStringLiteral("Allow SFTP"),
                                           accessMethodsOptions(caps("s"), Os()).rows[1].help, true, true, editor);
            row->show();
            row->helpBadge()->click();
            QTRY_VERIFY((dialog = editor->findChild<QDialog*>(QStringLiteral("option-help-popover"))));
        }
        QVERIFY(dialog);
        // The group dialog and the popover are already on screen, and showing them again does
        // nothing. The others become visible here.
        dialog->show();
        // The picture is taken once the window is really on screen, and the short wait after it
        // lets pending layout and paint events run first.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QTest::qWait(30);
        QVERIFY(panelwindow::savePicture(*dialog, QStringLiteral("teams"),
                                         QStringLiteral("policy-") + QString::fromLatin1(QTest::currentDataTag())));
        // Comparing with an empty list makes a failing row show the entries returned.
        QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(dialog), QStringList());
    }
};

// Supplies main with a QApplication, which the widgets need. The moc file is included at the end
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestHostAccessPolicy)
#include "tst_hostaccess_policy.moc"
