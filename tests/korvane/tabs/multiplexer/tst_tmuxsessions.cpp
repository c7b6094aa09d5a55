// The tab's tmux sessions menu, without widgets: the list format and subtitles, then against the real sshd
// with real tmux (and the real Linux agent for "korv-" sessions): listing with and without a server, tmux
// missing, attach switching the tab's output and input, delete with names that are data, the busy flag.
#include "MuxTestBed.h"

#include "services/terminal/TmuxSessions.h"

#include <QSignalSpy>

using namespace korvane;
using testwait::await;

namespace {

// Taken from the production commands, so the rows built here use the separator that the program
// itself asks tmux for.
const QString kSep = QString::fromLatin1(tmux_commands::separator);

// Builds one line of list output. Empty fields keep their place: {"db", "1", "0", ""} still ends
// with a separator, so the parser sees four fields.
QString line(const QStringList& fields)
{
    return fields.join(kSep);
}

} // namespace

// Each test gets a fresh agent and services from init(), while one sshd host serves them all.
// QObject has to stay the first base, as moc requires.
class TstTmuxSessions : public QObject, MuxTestBed {
    Q_OBJECT

    // A connected plain-shell tab; its output collects in `screen`.
    std::unique_ptr<SshTerminalSession> connectedTab(QByteArray* screen, const QString& remoteOs = {})
    {
        // The id 5 is the one given to sshTab() below and, as "5", to ensureAgent() in the tests;
        // keep them the same.
        Host host(5, QStringLiteral("fixture"), sshd().host());
        if (!remoteOs.isEmpty())
            host.remoteOs = remoteOs;
        // The output handler is connected before connectTab(), so the first shell output is
        // collected too. It keeps the raw `screen` pointer, so callers must declare the byte array
        // before the tab and let it outlive the tab.
        auto s = std::make_unique<SshTerminalSession>(sshTab(5), host, tabServices(false));
        if (screen)
            connect(s.get(), &SshTerminalSession::terminalOutput, this,
                    [screen](const QByteArray& b) { *screen += b; });
        connectTab(*s);
        return s;
    }

    // Asks the host and not the menu, so a test can check what a menu action really did. Empty
    // parts are skipped, so empty output gives an empty list and not one blank name.
    QStringList muxSessions() { return muxSessionList().split(u'\n', Qt::SkipEmptyParts); }
    QStringList names(const QList<TmuxSessionInfo>& sessions)
    {
        QStringList out;
        for (const auto& s : sessions)
            out << s.name;
        return out;
    }

private slots:
    void initTestCase()
    {
        const QString why = startHost(true);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    void init()
    {
        // Removed before the host command below: commands read this file first, and a
        // PATH=/nowhere left by a listing row would hide tmux from them.
        QFile::remove(_host->bashEnv());
        // The exit code is ignored because kill-server fails when no server runs; the semicolon
        // lets the removal of the fake tmux in ~/bin go ahead anyway.
        onHost(QStringLiteral("tmux kill-server; rm -rf ~/bin"));
        resetServices();
    }
    void cleanup()
    {
        // The tests dereference _agent unchecked, so resetServices() in init() has to supply a new
        // one before the next test.
        _agent.reset();
        QFile::remove(_host->bashEnv());
        sshd().printLogIfFailed();
    }
    void cleanupTestCase() { _host.reset(); }

    void parse_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("subtitles");
        QTest::addRow("all four fields, attached")
            << line({"web", "3", "1", "Mon Dec  1 10:00:00 2025"}) << QStringList{"web"}
            << QStringList{"3 windows - attached - Mon Dec  1 10:00:00 2025"};
        QTest::addRow("no client attached: no attached part")
            << line({"web", "3", "0", "Mon Dec  1 10:00:00 2025"}) << QStringList{"web"}
            << QStringList{"3 windows - Mon Dec  1 10:00:00 2025"};
        // An empty last field drops its part together with the dash. The word stays "windows" even
        // for a count of 1.
        QTest::addRow("tmux gave no creation time")
            << line({"db", "1", "0", ""}) << QStringList{"db"} << QStringList{"1 windows"};
        // QStringList{""} is one session with an empty subtitle, unlike the last row's
        // QStringList{}, which is no session at all.
        QTest::addRow("a line without separators: the name alone") << "solo" << QStringList{"solo"} << QStringList{""};
        // Four lines go in: b, an empty one, a name of two blanks, and a. Two sessions come out,
        // and a's client count of 2 reads simply as "attached".
        QTest::addRow("empty and blank names are dropped, order kept")
            << line({"b", "1", "0", ""}) + "\n\n" + line({"  ", "1", "0", ""}) + "\n" + line({"a", "2", "2", ""})
            << QStringList{"b", "a"} << QStringList{"1 windows", "2 windows - attached"};
        QTest::addRow("names keep their blanks and quotes")
            << line({" it's a b ", "1", "0", ""}) << QStringList{" it's a b "} << QStringList{"1 windows"};
        QTest::addRow("nothing") << "" << QStringList{} << QStringList{};
    }
    void parse()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, names);
        QFETCH(QStringList, subtitles);
        const QList<TmuxSessionInfo> sessions = parseTmuxSessions(output);
        QStringList gotSubtitles;
        for (const auto& s : sessions)
            gotSubtitles << s.subtitle();
        // The fetched `names` hides the method of that name, hence this->.
        QCOMPARE(this->names(sessions), names);
        QCOMPARE(gotSubtitles, subtitles);
    }

    void listing_data()
    {
        QTest::addColumn<QString>("setup");    // run on the host first
        QTest::addColumn<QString>("bashEnv");  // what commands read first
        QTest::addColumn<QString>("remoteOs"); // the host record's operating system
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("message");
        // web is created first but expected second, because tmux lists sessions by name. The
        // sequence '\'' closes the shell quote, adds a literal quote and opens it again; $(b) must
        // come back unexpanded.
        QTest::addRow("sessions in tmux's order, odd names as they are")
            << "tmux new -d -s web && tmux new -d -s 'it'\\''s a $(b)' && tmux new -d -s webserver"
            << ""
            << "" << QStringList{"it's a $(b)", "web", "webserver"} << "";
        QTest::addRow("no server running") << ""
                                           << ""
                                           << "" << QStringList{} << "";
        QTest::addRow("fresh host: tmux has no socket folder yet") << "rm -rf \"$TMUX_TMPDIR\"/tmux-*"
                                                                   << ""
                                                                   << "" << QStringList{} << "";
        QTest::addRow("tmux missing from PATH") << ""
                                                << "PATH=/nowhere"
                                                << "" << QStringList{} << "Tmux not installed, please install.";
        // The fixture does have tmux, but the operating system in the host record selects the
        // PowerShell check, which cannot succeed there.
        QTest::addRow("Windows host without tmux: the PowerShell check fails")
            << ""
            << ""
            << "Windows Server 2022" << QStringList{} << "Tmux not installed, please install.";
        // The fake tmux ignores its arguments, writes to stderr and exits with 3. It is found
        // first through PATH, so the presence check passes and only the listing fails.
        QTest::addRow("tmux present but the list fails: its error output")
            << "mkdir -p ~/bin && printf '#!/bin/sh\\necho \"server is sulking\" >&2\\nexit 3\\n' > ~/bin/tmux && "
               "chmod +x ~/bin/tmux"
            << "PATH=\"$HOME/bin:$PATH\""
            << "" << QStringList{} << "server is sulking";
    }
    void listing()
    {
        QFETCH(QString, setup);
        QFETCH(QString, bashEnv);
        QFETCH(QString, remoteOs);
        QFETCH(QStringList, names);
        QFETCH(QString, message);
        if (!setup.isEmpty())
            QCOMPARE(onHost(setup).exitCode, 0);
        // Written after the setup, which still needs the normal PATH. The file closes at the end
        // of this block, so its content is on disk before the tab connects.
        if (!bashEnv.isEmpty()) {
            QFile f(_host->bashEnv());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bashEnv.toUtf8() + "\n");
        }
        auto tab = connectedTab(nullptr, remoteOs);
        TmuxSessions menu(*tab, {*_reporter, *_agent});
        const std::optional<TmuxSessions::Listing> listing = await(menu.list());
        QVERIFY(listing);
        QCOMPARE(this->names(listing->sessions), names);
        QCOMPARE(listing->message.value_or(QString()), message);
        // An empty list without a message is a normal result and reports nothing; a message comes
        // with exactly one event.
        QCOMPARE(_sink->events.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QCOMPARE(_sink->events[0].operation, std::optional<QString>(QStringLiteral("terminal.loadTmuxSessions")));
    }

    void notConnected()
    {
        TerminalTab t;
        t.id = QStringLiteral("tab-6-0");
        t.type = TabKind::ssh;
        SshTerminalSession::Services services{*_reporter, *_texts, _transcripts,
                                              [](QString, int, SshHostKey) -> QCoro::Task<bool> { co_return true; }};
        SshTerminalSession tab(t, Host(6, QStringLiteral("x"), QStringLiteral("127.0.0.1")), services);
        TmuxSessions menu(tab, {*_reporter, *_agent});
        QVERIFY(!menu.available());
        QVERIFY(!await(menu.list())); // the button does nothing
        QVERIFY(!menu.loading());
        // Unlike list(), which gives an empty optional here, loadTmuxSessions() throws. QFAIL
        // keeps the test from passing when nothing is thrown.
        try {
            await(menu.loadTmuxSessions());
            QFAIL("listed without a connection");
        } catch (const TmuxError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("SSH connection is not ready."));
        }
    }

    void attachSwitchesOutputAndInput_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("setup");
        // The second session's name begins with the whole first name, so the output check depends
        // on the exact session being attached.
        QTest::addRow("a plain session with blanks and a quote")
            << "it's my web"
            << "tmux new -d -s 'it'\\''s my web' && tmux new -d -s 'it'\\''s my webserver'";
        QTest::addRow("an agent session, through the agent") << "korv-s1"
                                                             << "";
    }
    void attachSwitchesOutputAndInput()
    {
        QFETCH(QString, name);
        QFETCH(QString, setup);
        QByteArray screen;
        auto tab = connectedTab(&screen);
        // An empty setup marks the agent row: the agent's session "s1" appears in tmux as
        // "korv-s1".
        if (setup.isEmpty()) {
            QVERIFY(await(_agent->ensureAgent(tab->connection(), QStringLiteral("5"))));
            QVERIFY(await(_agent->createSession(tab->connection(), QStringLiteral("s1"))));
        } else {
            QCOMPARE(onHost(setup).exitCode, 0);
        }
        // In a tmux target the leading = asks for an exact name instead of a prefix, and the
        // trailing colon ends the session part, leaving its current window and pane.
        const QString target = agent_commands::shellQuote(QLatin1Char('=') + name + QLatin1Char(':'));
        // The typed command shows $((40+2)), so "inside-42" can come only from the shell having
        // run it. It runs before the attach, which must therefore bring existing screen content to
        // the tab.
        QCOMPARE(onHost(QStringLiteral("tmux send-keys -t %1 'echo inside-$((40+2))' Enter").arg(target)).exitCode, 0);

        TmuxSessions menu(*tab, {*_reporter, *_agent});
        QSignalSpy attached(&menu, &TmuxSessions::attached);
        const auto listing = await(menu.list());
        QVERIFY(listing && names(listing->sessions).contains(name));
        const int bindBefore = tab->bindVersion();
        // Drops the plain shell's output, so what is found below arrived after the attach began.
        screen.clear();
        await(menu.attach(listing->sessions[int(names(listing->sessions).indexOf(name))]));
        QCOMPARE(attached.count(), 1);
        QCOMPARE(tab->bindVersion(), bindBefore + 1);
        // The literal is split because a hex escape takes every hex digit after it, and c is one:
        // "\x1bc" would be a single, too large character.
        const qsizetype reset = screen.indexOf("\x1b"
                                               "c"); // the terminal is reset before the new session's output
        QVERIFY(reset >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(screen.indexOf("inside-42", reset) > reset, 10000);

        // Read back through capture-pane on the host, which proves the keys reached the tmux
        // session and not the tab's earlier shell.
        tab->writeTerminalInput("echo typed-$((1+1))\r");
        QTRY_VERIFY_WITH_TIMEOUT(
            onHost(QStringLiteral("tmux capture-pane -p -t %1").arg(target)).stdoutBytes.contains("typed-2"), 10000);
        QCOMPARE(tab->status(), QStringLiteral("connected"));
        QVERIFY(_sink->events.isEmpty());
    }

    void remove_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("failure"); // event operation, empty when none
        // If a shell ever expanded this name, it would create the file "pwned", which the end of
        // remove() looks for.
        const QString odd = QStringLiteral("it's $(touch pwned)");
        QTest::addRow("a name with a quote and shell syntax")
            << odd << QStringList{"korv-s2", "web", "webserver"} << "";
        QTest::addRow("web, never webserver by prefix") << "web" << QStringList{odd, "korv-s2", "webserver"} << "";
        // "webs" begins only "webserver", so a tmux target without exact matching would have
        // killed that session.
        QTest::addRow("a name that is only a prefix fails, and kills nothing")
            << "webs" << QStringList{odd, "korv-s2", "web", "webserver"} << "terminal.deleteTmuxSession";
        QTest::addRow("an agent session, through the agent") << "korv-s2" << QStringList{odd, "web", "webserver"} << "";
        // The korv- prefix sends the name to the agent's path. Pasted unquoted into a command, its
        // tail would stop the server, and none of the four sessions would be left.
        QTest::addRow("a korv- name whose id the agent would not take: refused before any command")
            << "korv-x'; tmux kill-server; '" << QStringList{odd, "korv-s2", "web", "webserver"}
            << "terminal.deleteTmuxSession";
    }
    void remove()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, left);
        QFETCH(QString, failure);
        auto tab = connectedTab(nullptr);
        QVERIFY(await(_agent->ensureAgent(tab->connection(), QStringLiteral("5"))));
        QVERIFY(await(_agent->createSession(tab->connection(), QStringLiteral("s2"))));
        QCOMPARE(onHost(QStringLiteral("tmux new -d -s web && tmux new -d -s webserver && "
                                       "tmux new -d -s 'it'\\''s $(touch pwned)'"))
                     .exitCode,
                 0);
        TmuxSessions menu(*tab, {*_reporter, *_agent});
        QSignalSpy changed(&menu, &TmuxSessions::changed);
        // Only the name is filled in, as removal needs nothing else. A failure does not throw
        // here: it is reported as an event, and the busy flag still returns to idle.
        await(menu.remove(TmuxSessionInfo{name, {}, {}, {}}));
        QCOMPARE(changed.count(), 2); // busy, then idle
        QVERIFY(!menu.loading());
        QStringList now = muxSessions();
        // The `left` lists are written in sorted order, so a new row must keep to that.
        now.sort();
        QCOMPARE(now, left);
        QCOMPARE(_sink->events.size(), failure.isEmpty() ? 0 : 1);
        if (!failure.isEmpty())
            QCOMPARE(_sink->events[0].operation, std::optional<QString>(failure));
        QVERIFY(!QFile::exists(_host->home() + QStringLiteral("/pwned")));
    }

    void busyFlagIgnoresPresses()
    {
        auto tab = connectedTab(nullptr);
        TmuxSessions menu(*tab, {*_reporter, *_agent});
        QVERIFY(menu.available());
        const int bindBefore = tab->bindVersion();
        // Not awaited yet: the task runs up to its first suspension, which leaves the menu loading
        // while the other presses arrive.
        auto first = menu.list();
        QVERIFY(menu.loading());
        QVERIFY(!await(menu.list())); // a second press while loading does nothing
        await(menu.attach(TmuxSessionInfo{QStringLiteral("web"), {}, {}, {}}));
        // The ignored presses must not disturb the first listing, which still delivers its result.
        // The task is moved because it cannot be copied.
        QVERIFY(await(std::move(first)));
        QVERIFY(!menu.loading());
        QCOMPARE(tab->bindVersion(), bindBefore); // the attach pressed meanwhile did not happen
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstTmuxSessions)
#include "tst_tmuxsessions.moc"
