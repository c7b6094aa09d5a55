// Snippet runs in an SSH tab against the real sshd and the fake account service: the refusals (no snippet
// right, a blank command, a dismissed confirmation, a blocked line anywhere in the command), what reaches the
// shell, what the runtime audit receives, and that no audit body ever carries the snippet's command.
#include "StandInTabUi.h"
#include "TabFixture.h"

#include "providers/snippets/SnippetRunner.h"
#include "services/TerminalContextRegistry.h"

using namespace korvane;
using Outcome = SnippetRunner::Outcome;

Q_DECLARE_METATYPE(Outcome)

class TstSnippetRun : public QObject {
    Q_OBJECT

    TabFixture _f;

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(_f.start(&why), qPrintable(why));
    }
    // A failed check here makes Qt Test skip the row's test function, so a row does not run on a
    // fixture that could not be reset.
    void init() { QVERIFY(_f.reset()); }
    void cleanup() { _f.printLogIfFailed(); }

    void run_data()
    {
        QTest::addColumn<QString>("hostKind"); // "plain", "team", "team-no-snippets", "team-restricted" (rm blocked)
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("confirmBeforeRun");
        QTest::addColumn<bool>("confirmAnswer");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QStringList>("ui");
        QTest::addColumn<QStringList>("audit");
        QTest::addColumn<int>("runs"); // how often the marker output "snip-42" appears

        // The terminal echoes the command as typed, "snip-$((6*7))", and just the shell's
        // evaluation prints "snip-42". Counting the latter counts executions, not echoes.
        const QString cmd = QStringLiteral("echo snip-$((6*7))");
        const QString ran =
            QStringLiteral("snippet_executed {\"session_id\":\"s-1\",\"snippet_id\":5,\"snippet_name\":\"probe\","
                           "\"source\":\"snippet\"}");
        const QString unavailable =
            QStringLiteral("notice Snippet command is unavailable. Unlock your vault and try again. (4000 ms)");

        QTest::newRow("plain host: runs once, nothing audited")
            << "plain" << cmd << false << true << Outcome::ran << QStringList{"focus"} << QStringList{} << 1;
        QTest::newRow("team host: runs and records id and name only")
            << "team" << cmd << false << true << Outcome::ran << QStringList{"focus"} << QStringList{ran} << 1;
        QTest::newRow("a command ending in a line break runs once")
            << "team" << cmd + "\n\n  " << false << true << Outcome::ran << QStringList{"focus"} << QStringList{ran}
            << 1;
        QTest::newRow("team host without the snippet right: refused with the notice")
            << "team-no-snippets" << cmd << false << true << Outcome::refusedNoRight
            << QStringList{"notice Snippets are not allowed for this shared host. (4000 ms)"}
            << QStringList{"policy_blocked "
                           "{\"policy\":\"snippets\",\"snippet_id\":5,\"snippet_name\":\"probe\"}"}
            << 0;
        // The host would allow and record a run, so the blank text alone is what stops it; it ends
        // like the empty command of the next row.
        QTest::newRow("three spaces: unavailable, nothing recorded")
            << "team"
            << "   " << false << true << Outcome::unavailable << QStringList{unavailable} << QStringList{} << 0;
        QTest::newRow("empty command (vault locked): unavailable")
            << "plain"
            << "" << false << true << Outcome::unavailable << QStringList{unavailable} << QStringList{} << 0;
        QTest::newRow("confirmation dismissed: not run, nothing recorded")
            << "team" << cmd << true << false << Outcome::notConfirmed
            << QStringList{"confirm Run snippet \"probe\"? | Run Snippet"} << QStringList{} << 0;
        // The list is compared in order: the question comes first, and the terminal gets the focus
        // after the answer. The dismissed row above has no "focus" at all.
        QTest::newRow("confirmation accepted: runs")
            << "team" << cmd << true << true << Outcome::ran
            << QStringList{"confirm Run snippet \"probe\"? | Run Snippet", "focus"} << QStringList{ran} << 1;
        // The first line is harmless and would print the marker. Zero runs therefore shows that
        // the check covers the whole text before any line of it is sent.
        QTest::newRow("a blocked second line refuses the whole snippet")
            << "team-restricted" << cmd + "\nrm -rf /tmp/nothing\n"
            << false << true << Outcome::blocked << QStringList{"restriction rm"}
            << QStringList{"policy_blocked {\"matched\":\"rm\",\"pattern\":\"rm\",\"policy\":\"command_restrictions\","
                           "\"snippet_id\":5,\"snippet_name\":\"probe\"}"}
            << 0;
        // Counterpart of the row above: the same rm rule is active, so a refusal there comes from
        // the second line and not from the host having restrictions.
        QTest::newRow("restricted host, no blocked line: runs")
            << "team-restricted" << cmd + "\n"
            << false << true << Outcome::ran << QStringList{"focus"} << QStringList{ran} << 1;
    }
    void run()
    {
        QFETCH(QString, hostKind);
        QFETCH(QString, command);
        QFETCH(bool, confirmBeforeRun);
        QFETCH(bool, confirmAnswer);
        QFETCH(Outcome, outcome);
        QFETCH(QStringList, ui);
        QFETCH(QStringList, audit);
        QFETCH(int, runs);

        Host host = _f.host(hostKind != QLatin1String("plain"));
        // Set for each kind: only "team-no-snippets" loses the right, while the plain host and the
        // other two team kinds keep it.
        host.allowSnippets = hostKind != QLatin1String("team-no-snippets");
        if (hostKind == QLatin1String("team-restricted")) {
            host.commandRestrictionsEnabled = true;
            host.customBlockedCommands = {QStringLiteral("rm")};
        }
        // The screen belongs to the fixture and outlives a row; without clearing it, markers
        // printed by an earlier row would be counted again.
        _f.screen.clear();
        auto session = _f.session(host, QStringLiteral("tab-snip"), true);
        QVERIFY(session);
        StandInTabUi view;
        view.confirmAnswer = confirmAnswer;
        SnippetRunner runner(*session, view, *_f.texts, *_f.reporter, _f.audit.get());
        // Holds for "team-no-snippets" too: the menu is available on a connected session whatever
        // the right says, and the refusal comes from run().
        QVERIFY(runner.menuAvailable());

        Snippet snippet;
        snippet.id = 5;
        snippet.name = QStringLiteral("probe");
        snippet.command = command;
        snippet.confirmBeforeRun = confirmBeforeRun;
        QCOMPARE(testwait::await(runner.run(snippet)), outcome);
        QCOMPARE(view.events, ui);

        // Whatever the run wrote reaches the shell before this line.
        session->writeToShell("echo end-$((2*5))\n");
        // "end-10" is again the evaluated form, so the echo of "end-$((2*5))" does not end the
        // wait. The shell reads its input in order, so once this line is out, the snippet's own
        // output is already on the screen.
        QTRY_VERIFY_WITH_TIMEOUT(_f.screen.contains("end-10\r\n"), 10000);
        QCOMPARE(int(_f.screen.count("snip-42\r\n")), runs);

        QCOMPARE(_f.events(host), audit);
        // Looks at the raw bodies as well as the compared events. The needle is "snip-" with its
        // hyphen, since "snippet_id" and the tab id "tab-snip" do not contain it, while the echo
        // command does.
        for (const QString& body : _f.rawEvents())
            QVERIFY2(!body.contains(QStringLiteral("snip-")) && !body.contains(QStringLiteral("/tmp/nothing")),
                     qPrintable(body));
        // Written straight to the shell: never kept as a typed command.
        QCOMPARE(_f.transcripts.recentCommands(QStringLiteral("tab-snip"), 10), QStringList{});
    }

    void menuEntriesAndAvailability()
    {
        // No command is set, which is how a locked snippet looks to the menu: its entry carries
        // the unavailable text in place of the command and is disabled.
        Snippet locked;
        locked.id = 1;
        locked.name = QStringLiteral("deploy");
        Snippet open;
        open.id = 2;
        open.name = QStringLiteral("uptime");
        open.command = QStringLiteral("uptime");
        open.confirmBeforeRun = true;
        const QList<SnippetMenuEntry> entries = SnippetRunner::menuEntries({locked, open}, *_f.texts);
        QCOMPARE(entries,
                 (QList<SnippetMenuEntry>{
                     {1, "deploy", "Snippet command is unavailable. Unlock your vault and try again.", false, false},
                     {2, "uptime", "uptime", true, true}}));
        // An empty list still gives one entry, disabled and with id 0, so the menu has something
        // to show.
        QCOMPARE(SnippetRunner::menuEntries({}, *_f.texts),
                 (QList<SnippetMenuEntry>{{0, "No snippets available", "", false, false}}));

        auto session = _f.session(_f.host(false), QStringLiteral("tab-menu"), false);
        QVERIFY(session);
        StandInTabUi view;
        SnippetRunner runner(*session, view, *_f.texts, *_f.reporter, nullptr);
        QVERIFY(!runner.menuAvailable()); // not connected yet
    }
};

QTEST_GUILESS_MAIN(TstSnippetRun)
#include "tst_snippetrun.moc"
