// The assistant hooks of an SSH tab: where the panel goes (side by side or bottom sheet), the toolbar button in
// both layouts, inserting a suggested command through a real terminal controller (it never runs, with and
// without bracketed paste) and the diagnostic run over the real sshd with its audit trail.
#include "StandInTabUi.h"
#include "TabFixture.h"

#include "controller/TerminalController.h"
#include "providers/assistant/AiTerminalHooks.h"
#include "services/TerminalContextRegistry.h"

using namespace korvane;
using Mode = AiPanelGeometry::Mode;

// QTest::addColumn and QFETCH carry each cell through the meta-type system, so both enums used as
// column types in the tables below are declared to it here.
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(AiGridAction)

namespace {

// Keeps the panel and active-tab state in plain members, so that a test can set a starting state,
// let AiTerminalHooks change it, and read the result back.
class StandInTabs final : public AiPanelTabs {
public:
    // Open state by tab id. A tab that was never entered reads as closed, because QHash::value
    // returns a default false for a missing key.
    QHash<QString, bool> open;
    // Stays empty until the hooks call setActiveTab, so an expected empty string in a test row
    // means that no tab was activated.
    QString active;
    bool aiPanelOpen(const QString& tabId) const override { return open.value(tabId); }
    void setAiPanelOpen(const QString& tabId, bool o) override { open[tabId] = o; }
    void setActiveTab(const QString& tabId) override { active = tabId; }
};

} // namespace

// The geometry, dragging and cleaning tests are pure calculations. The insert and button tests use
// a session that is never started, and diagnostics is the one test that logs in to the sshd. The
// fixture is still needed by all session tests, since it reads the private key from the sshd's
// files even for an unconnected session.
class TstAiHooks : public QObject {
    Q_OBJECT

    TabFixture _f;

private slots:
    // Runs once before all tests. A missing peer fails here with the fixture's own reason, and
    // QTest then runs none of the tests.
    void initTestCase()
    {
        QString why;
        QVERIFY2(_f.start(&why), qPrintable(why));
    }
    // QTest calls this before every data row, so each row starts with an empty audit trail. It
    // also replaces the reporter and the audit service, so sessions and hooks that refer to them
    // must not outlive their row; here they are all locals of the test functions.
    void init() { QVERIFY(_f.reset()); }
    void cleanup() { _f.printLogIfFailed(); }

    // The expected widths follow from taking 6 off the area for the divider and splitting the rest
    // by the share. The terminal's minimum is 420 below a width of 1100 and 520 from there on, the
    // panel's is 320, and both override the share.
    void geometry_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<double>("share");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("terminal");
        QTest::addColumn<double>("panel");

        // 1099 - 6 = 1093, and 0.7 of that is 765.1 for the terminal, which leaves 327.9 for the
        // panel. Neither minimum applies. The next row is one unit wider and crosses to the larger
        // terminal minimum.
        QTest::newRow("1099 x 700: minimum 420, 0.7 of 1093")
            << 1099.0 << 700.0 << true << 0.7 << Mode::sideBySide << 420.0 << 765.1 << 327.9;
        QTest::newRow("1100 x 700: minimum 520")
            << 1100.0 << 700.0 << true << 0.7 << Mode::sideBySide << 520.0 << 765.8 << 328.2;
        // The width is over the 860 limit, so it is the height alone that forces the sheet. A
        // sheet takes no width from the terminal: the terminal gets all 900, and the panel width
        // and the minimum are 0.
        QTest::newRow("900 x 1000, taller than wide: bottom sheet")
            << 900.0 << 1000.0 << true << 0.7 << Mode::bottomSheet << 0.0 << 900.0 << 0.0;
        QTest::newRow("859 wide: bottom sheet")
            << 859.0 << 500.0 << true << 0.7 << Mode::bottomSheet << 0.0 << 859.0 << 0.0;
        // Both limits at once: 860 is just wide enough, and a square area does not count as taller
        // than wide. 0.7 of 854 is 597.8, which would leave the panel 256.2, so the terminal is
        // cut to 854 - 320 = 534.
        QTest::newRow("860 x 860: side by side, the panel keeps 320")
            << 860.0 << 860.0 << true << 0.7 << Mode::sideBySide << 420.0 << 534.0 << 320.0;
        QTest::newRow("panel closed: the terminal fills the area")
            << 1400.0 << 700.0 << false << 0.7 << Mode::terminalOnly << 0.0 << 1400.0 << 0.0;
        // 0.99 of 1194 would leave the panel about 12, so the terminal gets 1194 - 320 = 874
        // instead.
        QTest::newRow("a large share leaves the panel 320")
            << 1200.0 << 700.0 << true << 0.99 << Mode::sideBySide << 520.0 << 874.0 << 320.0;
        // 0.1 of 1194 is 119.4, below the minimum of 520, so the terminal gets 520 and the panel
        // the remaining 674.
        QTest::newRow("a small share keeps the terminal's minimum")
            << 1200.0 << 700.0 << true << 0.1 << Mode::sideBySide << 520.0 << 520.0 << 674.0;
    }
    void geometry()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(bool, shown);
        QFETCH(double, share);
        QFETCH(Mode, mode);
        QFETCH(double, minimum);
        QFETCH(double, terminal);
        QFETCH(double, panel);
        // Mode and minimum are picked from fixed values and compared exactly. The two widths come
        // out of floating-point products such as 1093 * 0.7, so they are compared with a
        // tolerance.
        const AiPanelGeometry g = AiPanelGeometry::compute(width, height, shown, share);
        QCOMPARE(g.mode, mode);
        QCOMPARE(g.minTerminalWidth, minimum);
        QVERIFY2(qAbs(g.terminalWidth - terminal) < 1e-9, qPrintable(QString::number(g.terminalWidth, 'f', 6)));
        QVERIFY2(qAbs(g.panelWidth - panel) < 1e-9, qPrintable(QString::number(g.panelWidth, 'f', 6)));
    }

    // One table for three functions, chosen by the first column. The "snap" rows use only the
    // share; their delta and size are fillers.
    void dragging_data()
    {
        QTest::addColumn<QString>("what"); // "divider" (width) or "sheet" (height)
        QTest::addColumn<double>("share");
        QTest::addColumn<double>("delta");
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("expected");

        // Of the 1206, 6 go to the divider, so shares are fractions of 1200. The panel keeps 320,
        // which stops the terminal at 880 / 1200. In the opposite direction it stops at 520 /
        // 1200.
        QTest::newRow("divider far right: the panel keeps 320") << "divider" << 0.7 << 5000.0 << 1206.0 << 880.0 / 1200;
        QTest::newRow("divider far left: the terminal keeps 520")
            << "divider" << 0.7 << -5000.0 << 1206.0 << 520.0 / 1200;
        // 0.5 of 1200 is 600, and 120 more makes 720, so the new share is 0.6.
        QTest::newRow("divider by 120") << "divider" << 0.5 << 120.0 << 1206.0 << 720.0 / 1200;
        // Moving up is a negative delta but makes the sheet taller, so the delta is subtracted:
        // 0.62 + 100 / 1000 = 0.72. The result is held between 0.42 and 0.95.
        QTest::newRow("sheet up by 100 of 1000") << "sheet" << 0.62 << -100.0 << 1000.0 << 0.72;
        QTest::newRow("sheet far up stops at 0.95") << "sheet" << 0.62 << -5000.0 << 1000.0 << 0.95;
        QTest::newRow("sheet far down stops at 0.42") << "sheet" << 0.62 << 5000.0 << 1000.0 << 0.42;
        // The two resting shares are 0.62 and 0.95, with their midpoint at 0.785. A share exactly
        // on the midpoint goes up, and 0.784 goes back.
        QTest::newRow("snap: 0.785 goes up") << "snap" << 0.785 << 0.0 << 0.0 << 0.95;
        QTest::newRow("snap: just below the midpoint goes back") << "snap" << 0.784 << 0.0 << 0.0 << 0.62;
        QTest::newRow("snap: the lowest share goes back to 0.62") << "snap" << 0.42 << 0.0 << 0.0 << 0.62;
    }
    void dragging()
    {
        QFETCH(QString, what);
        QFETCH(double, share);
        QFETCH(double, delta);
        QFETCH(double, size);
        QFETCH(double, expected);
        const double got = what == QLatin1String("divider") ? AiPanelGeometry::dragDivider(share, delta, size)
            : what == QLatin1String("sheet")                ? AiSheetGeometry::drag(share, delta, size)
                                                            : AiSheetGeometry::snap(share);
        QVERIFY2(qAbs(got - expected) < 1e-9, qPrintable(QString::number(got, 'f', 9)));
    }

    // The lineBreak column tells whether a break is left between lines after cleaning. Breaks at
    // the end are removed first and do not count, so a single line followed by two line feeds
    // still gives false.
    void cleaning_data()
    {
        QTest::addColumn<QString>("suggestion");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("lineBreak");

        QTest::newRow("prompt and trailing line breaks go") << "$ ls -la\n\n"
                                                            << "ls -la" << false;
        QTest::newRow("every line loses its prompt") << "$ cd /var\n$ ls"
                                                     << "cd /var\nls" << true;
        QTest::newRow("a dollar inside a line stays") << "echo $ HOME"
                                                      << "echo $ HOME" << false;
        // A carriage return is a line end only as part of CR LF. On its own it would act as Enter
        // in a shell, so it becomes the two visible characters ^M.
        QTest::newRow("CR LF at the end goes, a lone CR is shown") << "a\rb\r\n"
                                                                   << "a^Mb" << false;
        QTest::newRow("colour sequences are shown, not obeyed") << "\x1b[31mrm\x1b[0m -i x"
                                                                << "^[[31mrm^[[0m -i x" << false;
        QTest::newRow("a clipboard sequence is shown") << "\x1b]52;c;cm0gLXJmIH4=\x07ls"
                                                       << "^[]52;c;cm0gLXJmIH4=^Gls" << false;
        // The explicit length of 9 is needed because the text has a NUL as its second character,
        // where a length search would stop. The tab becomes four blanks, and the C1 character,
        // which has no caret form, is written as \x9b.
        QTest::newRow("NUL, DEL and a C1 CSI shown, a tab as blanks")
            << QString::fromUtf16(u"l\x00s\t\x7f\x9b -l", 9) << "l^@s    ^?\\x9b -l" << false;
        QTest::newRow("blanks only: nothing") << "  \n\t \n"
                                              << "" << false;
        QTest::newRow("a prompt alone: nothing") << "$ "
                                                 << "" << false;
    }
    void cleaning()
    {
        QFETCH(QString, suggestion);
        QFETCH(QString, text);
        QFETCH(bool, lineBreak);
        const AiCommandText got = AiCommandText::clean(suggestion);
        QCOMPARE(got.text, text);
        QCOMPARE(got.hasLineBreak, lineBreak);
    }

    // The controller's own paste encoding decides what reaches the shell; whatever the suggestion and the
    // bracketed-paste mode, no line end and no control character reaches it: control characters go as their
    // visible form, several lines as one line, and no bracketed-paste marker that a shell unaware of them would
    // keep in the line. The questions are the panel's: the hooks ask nothing.
    void insertNeverRuns_data()
    {
        QTest::addColumn<bool>("bracketed");
        QTest::addColumn<QString>("suggestion");
        QTest::addColumn<QStringList>("ui");
        QTest::addColumn<QByteArray>("sent");

        // The terminal is focused before the paste and again after it, so the order of the
        // recorded events is part of the expectation.
        QTest::newRow("one line, no bracketed paste: placed, not run")
            << false << "$ systemctl status nginx\n"
            << QStringList{"focus", "paste systemctl status nginx", "focus"} << QByteArray("systemctl status nginx");
        QTest::newRow("one line with an injected CR and ESC: shown, not obeyed")
            << false << "ls\r\x1b[2K" << QStringList{"focus", "paste ls^M^[[2K", "focus"} << QByteArray("ls^M^[[2K");
        QTest::newRow("one line, bracketed paste")
            << true << "$ df -h\n"
            << QStringList{"focus", "paste df -h", "focus"} << QByteArray("df -h");
        // The lines are joined with "; " even when bracketed paste is on, and the expected bytes
        // contain no paste markers in either mode.
        QTest::newRow("two lines, bracketed paste: one line")
            << true << "$ cd /tmp\n$ ls\n"
            << QStringList{"focus", "paste cd /tmp; ls", "focus"} << QByteArray("cd /tmp; ls");
        QTest::newRow("two lines, no bracketed paste: one line")
            << false << "cd /tmp\nrm -rf x" << QStringList{"focus", "paste cd /tmp; rm -rf x", "focus"}
            << QByteArray("cd /tmp; rm -rf x");
        // Text that is empty after cleaning stops the insertion before its first step: not even
        // the focus is requested.
        QTest::newRow("blanks: nothing") << false << " \n \n" << QStringList{} << QByteArray();
        QTest::newRow("a bracketed-paste end inside the text cannot break out")
            << true << "echo \x1b[201~; reboot\n"
            << QStringList{"focus", "paste echo ^[[201~; reboot", "focus"} << QByteArray("echo ^[[201~; reboot");
    }
    void insertNeverRuns()
    {
        QFETCH(bool, bracketed);
        QFETCH(QString, suggestion);
        QFETCH(QStringList, ui);
        QFETCH(QByteArray, sent);

        vardel::TerminalControllerImpl controller(vardel::applicationTerminalConfig(nullptr));
        controller.terminal().resize(80, 24, 10, 20);
        // This is the sequence a shell prints to turn bracketed paste on. Writing it as terminal
        // output puts the controller in the same state as a real shell would.
        if (bracketed)
            controller.write("\x1b[?2004h");
        auto session = _f.session(_f.host(false), QStringLiteral("tab-insert"), false);
        QVERIFY(session);
        QByteArray emitted;
        // Closes the path under test: insertCommand calls the view's paste, the view hands the
        // text to the controller, and the controller emits the bytes meant for the shell. They are
        // kept in `emitted` because the session is not connected and nothing could be read back
        // from it.
        connect(&controller, &vardel::TerminalControllerImpl::output, [&](const QByteArray& b) {
            emitted += b;
            session->writeTerminalInput(b, SshTerminalSession::InputOrigin::pasted);
        });
        StandInTabUi view;
        view.pasteTarget = [&](const QString& t) { controller.pastePlain(t); };
        StandInTabs tabs;
        ValueHolder<QString> layout(QStringLiteral("tabs"));
        // The audit service is null here, so insertion has to work without one. The tabs and the
        // layout are the test's own objects, which lets it look at them after the call.
        AiTerminalHooks hooks(*session, view, {*_f.reporter, nullptr, tabs, layout});

        testwait::await(hooks.insertCommand(suggestion));
        QCOMPARE(view.events, ui);
        QCOMPARE(emitted, sent);
        // No line end at all: the shell is never told to run anything.
        QVERIFY(!emitted.contains('\r'));
        QVERIFY(!emitted.contains('\n'));
        QVERIFY(!emitted.contains('\x1b'));
    }

    // The question is expected just when a closed panel is to be opened in the grid from a card
    // that is not expanded. In the other rows `none` is a filler, and an unexpected question would
    // show up as an extra "ask" event.
    void button_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<bool>("canExpand");
        QTest::addColumn<bool>("openBefore");
        QTest::addColumn<AiGridAction>("answer");
        QTest::addColumn<QStringList>("ui");
        QTest::addColumn<QString>("layoutAfter");
        QTest::addColumn<bool>("openAfter");
        QTest::addColumn<QString>("active");

        const AiGridAction none = AiGridAction::cancel;
        QTest::newRow("tabs layout: opens")
            << "tabs" << false << false << false << none << QStringList{} << "tabs" << true << "";
        QTest::newRow("tabs layout: closes and gives the focus back")
            << "tabs" << false << false << true << none << QStringList{"focus"} << "tabs" << false << "";
        // Switching does three things together: the layout becomes "tabs", the panel opens, and
        // this tab becomes the active one, so that the panel opens on the tab whose button was
        // pressed.
        QTest::newRow("grid, card not expanded: switch to tabs")
            << "grid" << false << false << false << AiGridAction::switchToTabs << QStringList{"ask fixed"} << "tabs"
            << true << "tab-ai";
        // Expanding keeps the grid layout and activates no tab. The panel opens in the card that
        // the view was asked to expand.
        QTest::newRow("grid: expand terminal") << "grid" << false << true << false << AiGridAction::expandTerminal
                                               << QStringList{"ask expandable", "expand"} << "grid" << true << "";
        QTest::newRow("grid: cancel changes nothing") << "grid" << false << true << false << AiGridAction::cancel
                                                      << QStringList{"ask expandable"} << "grid" << false << "";
        QTest::newRow("grid, expanded card: simply toggles")
            << "grid" << true << true << false << none << QStringList{} << "grid" << true << "";
        QTest::newRow("grid, open panel: closes without asking")
            << "grid" << false << true << true << none << QStringList{"focus"} << "grid" << false << "";
    }
    void button()
    {
        QFETCH(QString, layout);
        QFETCH(bool, expanded);
        QFETCH(bool, canExpand);
        QFETCH(bool, openBefore);
        QFETCH(AiGridAction, answer);
        QFETCH(QStringList, ui);
        QFETCH(QString, layoutAfter);
        QFETCH(bool, openAfter);
        QFETCH(QString, active);

        auto session = _f.session(_f.host(false), QStringLiteral("tab-ai"), false);
        QVERIFY(session);
        StandInTabUi view;
        view.gridAnswer = answer;
        StandInTabs tabs;
        tabs.open[QStringLiteral("tab-ai")] = openBefore;
        ValueHolder<QString> layoutHolder(layout);
        AiTerminalHooks hooks(*session, view, {*_f.reporter, nullptr, tabs, layoutHolder});
        // Both flags must be set before the press, since they decide whether a question is asked
        // and whether it offers to expand.
        hooks.setExpanded(expanded);
        hooks.setCanExpand(canExpand);
        testwait::await(hooks.pressAiButton());
        QCOMPARE(view.events, ui);
        QCOMPARE(layoutHolder.value(), layoutAfter);
        QCOMPARE(tabs.aiPanelOpen(QStringLiteral("tab-ai")), openAfter);
        QCOMPARE(tabs.active, active);
    }

    // The session is created but not started, so it has no shell. The run must throw before it
    // records anything, otherwise the trail would show a start without an end.
    void diagnosticsWithoutShellFail()
    {
        const Host host = _f.host(true);
        auto session = _f.session(host, QStringLiteral("tab-diag"), false);
        QVERIFY(session);
        StandInTabUi view;
        StandInTabs tabs;
        ValueHolder<QString> layout(QStringLiteral("tabs"));
        AiTerminalHooks hooks(*session, view, {*_f.reporter, _f.audit.get(), tabs, layout});
        try {
            testwait::await(hooks.runDiagnostics({QStringLiteral("uptime")}, QStringLiteral("/health")));
            QFAIL("a run without a shell must fail");
        } catch (const TerminalNotConnected& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Terminal is not connected."));
        }
        // A team host is needed for this check to mean anything: events() then sends a marker and
        // waits for it, so a record sent earlier has arrived before the list is compared with an
        // empty one.
        QCOMPARE(_f.events(host), QStringList{});
    }

    // Over the sshd: the output comes back, the run is recorded with a masked, shortened excerpt; on a host
    // without the paste right every command is refused as a paste and the run is recorded as blocked.
    void diagnostics_data()
    {
        QTest::addColumn<bool>("pasteRight");
        QTest::newRow("shared host with the paste right") << true;
        QTest::newRow("shared host without the paste right") << false;
    }
    void diagnostics()
    {
        QFETCH(bool, pasteRight);
        Host host = _f.host(true);
        host.allowClipboardPaste = pasteRight;
        // The fixture keeps its screen bytes from row to row. A prompt left over from the row
        // before would satisfy the wait below before the new shell has printed its own.
        _f.screen.clear();
        auto session = _f.session(host, QStringLiteral("tab-diag"), true);
        QVERIFY(session);
        // The terminal the run reads the prompt from.
        vardel::TerminalControllerImpl terminal(vardel::applicationTerminalConfig(nullptr));
        terminal.terminal().resize(120, 40, 10, 20);
        // Replays what arrived while the session was connecting; the connection made next delivers
        // the rest. No event loop runs between the two, so no output is lost or written twice.
        terminal.write(_f.screen);
        connect(session.get(), &SshTerminalSession::terminalOutput, &terminal,
                [&terminal](const QByteArray& b) { terminal.write(b); });
        // The reader gives the session the text on both sides of the cursor and whether the
        // alternate screen is active. It returns nothing when the terminal has no cursor row to
        // report.
        session->setCursorRowReader(
            [&terminal]() -> std::optional<SshTerminalSession::CursorRow> {
                const auto row = terminal.cursorRowText();
                if (!row)
                    return std::nullopt;
                return SshTerminalSession::CursorRow{row->beforeCursor, row->fromCursor,
                                                     terminal.activeScreen() == libghostty::TerminalScreen::alternate};
            },
            &terminal);
        // The user asks at an idle prompt, the usual case: the shell echoes each typed line only once it has run
        // the line before.
        QVERIFY(QTest::qWaitFor([&] { return _f.screen.endsWith("$ "); }, 120000));
        StandInTabUi view;
        StandInTabs tabs;
        ValueHolder<QString> layout(QStringLiteral("tabs"));
        AiTerminalHooks hooks(*session, view, {*_f.reporter, _f.audit.get(), tabs, layout});
        // The first command produces 1492 characters of numbers and line feeds, enough to force a
        // shortened excerpt. The second carries a secret to be masked, and an expression that
        // turns into diag-12 only when a shell evaluates it, so finding diag-12 proves that the
        // command ran and was not merely echoed.
        const QStringList commands{QStringLiteral("seq 1 400"), QStringLiteral("echo api_key=hunter2 diag-$((3*4))")};

        const AiDiagnosticOutput run =
            testwait::await(hooks.runDiagnostics(commands, QStringLiteral("/health")), std::chrono::seconds(60));
        const QString& output = run.output;
        // Without the paste right the end marker is refused too: the run ends without waiting for it.
        QVERIFY(!run.limitReached);
        QCOMPARE(run.refused, pasteRight ? QStringList{} : commands);
        QCOMPARE(output.contains(QStringLiteral("diag-12")), pasteRight);
        QVERIFY(!output.contains(QStringLiteral("hunter2")));

        QStringList events = _f.events(host);
        // Guards the calls to last() and removeLast() below, which need a list that is not empty.
        QVERIFY(!events.isEmpty());
        QVERIFY2(events.last().startsWith(QStringLiteral("ai_diagnostic_completed ")), qPrintable(events.last()));
        // The completion record must come last, so it is checked and taken off while the list is
        // still in arrival order. Its metadata is examined separately further down.
        events.removeLast();
        // The start record and the records of the commands go out in the same turn: their order is not fixed.
        events.sort();
        // The keys stand in alphabetical order because QJsonObject keeps them sorted, which makes
        // a comparison with fixed text possible.
        const QString started =
            QStringLiteral("ai_diagnostic_started {\"commands\":[\"seq 1 400\",\"echo api_key=hunter2 diag-$((3*4))\"],"
                           "\"session_id\":\"s-1\",\"slash_command\":\"/health\"}");
        const QString entered =
            QStringLiteral("command_entered {\"command\":\"%1\",\"session_id\":\"s-1\",\"source\":\"typed\"}");
        const QString blocked = QStringLiteral("policy_blocked {\"policy\":\"clipboard_paste\"}");
        // The marker lines pass the same input path: entered as commands, or refused as pastes.
        QStringList markers;
        // The marker lines are copied from the actual events into the expected list, so their
        // exact text is not compared. The count below is what pins them: two with the paste right,
        // none without.
        for (const QString& e : events) {
            if (e.contains(QStringLiteral("__KORVANE_DIAG")))
                markers << e;
        }
        // Without the right there are four refusals: the two commands and the two marker lines.
        QStringList expected = pasteRight
            ? QStringList{started, entered.arg("seq 1 400"), entered.arg("echo api_key=[redacted] diag-$((3*4))")} +
                markers
            : QStringList{started, blocked, blocked, blocked, blocked};
        QCOMPARE(markers.size(), pasteRight ? 2 : 0);
        expected.sort();
        QCOMPARE(events, expected);

        // The status and the message are fields of the posted body beside the metadata, and
        // events() drops them, so the record is looked up again in the raw bodies.
        QJsonObject completed;
        for (const QString& raw : _f.rawEvents()) {
            const QJsonObject body = QJsonDocument::fromJson(raw.toUtf8()).object();
            if (body.value(QStringLiteral("event_type")) == QLatin1String("ai_diagnostic_completed"))
                completed = body;
        }
        // Refused commands make the run a blocked one, never a success.
        QCOMPARE(completed.value(QStringLiteral("status")).toString(),
                 pasteRight ? QStringLiteral("success") : QStringLiteral("blocked"));
        QCOMPARE(completed.value(QStringLiteral("message")).toString(),
                 pasteRight ? QStringLiteral("AI diagnostic workflow completed: /health")
                            : QStringLiteral("AI diagnostic workflow blocked: /health"));
        const QJsonObject metadata = completed.value(QStringLiteral("metadata")).toObject();
        // A missing key also converts to an empty list, so the successful run passes whether the
        // field is empty or left out.
        QCOMPARE(metadata.value(QStringLiteral("blocked_commands")).toVariant().toStringList(),
                 pasteRight ? QStringList{} : commands);
        const QString excerpt = metadata.value(QStringLiteral("output_excerpt")).toString();
        QVERIFY(excerpt.size() <= AiTerminalHooks::excerptChars);
        // Nothing ran without the paste right: nothing was captured (not the tail of older output).
        QCOMPARE(output.isEmpty(), !pasteRight);
        // The excerpt has to be the tail of the output. An empty excerpt would pass this test for
        // any output, which is why the successful run also checks its exact length below.
        QVERIFY(output.isEmpty() ? excerpt.isEmpty() : output.endsWith(excerpt));
        if (pasteRight) {
            QCOMPARE(excerpt.size(), AiTerminalHooks::excerptChars); // 400 lines of output are longer
            QVERIFY(excerpt.contains(QStringLiteral("api_key=[redacted]")));
        }
        QVERIFY(!excerpt.contains(QStringLiteral("hunter2")));
    }

    // Neither chunk looks like a secret alone; only the joined line "password: swordfish" does.
    // Masking therefore has to work on whole lines. It also rewrites the separator as "=", and
    // passing the masked text through outputExcerpt leaves it unchanged.
    void excerptMasksWhatChunksSplit()
    {
        // A secret split between two chunks is masked in the transcript's line, and so in the excerpt.
        TerminalContextRegistry transcripts;
        transcripts.recordOutput(QStringLiteral("tab-x"), QStringLiteral("pass"));
        transcripts.recordOutput(QStringLiteral("tab-x"), QStringLiteral("word: swordfish\n"));
        const QString out = transcripts.recentOutput(QStringLiteral("tab-x"), 10);
        QCOMPARE(out, QStringLiteral("password=[redacted]"));
        QCOMPARE(AiTerminalHooks::outputExcerpt(out), QStringLiteral("password=[redacted]"));
    }
};

// Supplies main() with an application object, which the timed waits and awaited tasks need for
// their event loop. The moc include after it is required because the Q_OBJECT class is defined in
// a source file.
QTEST_MAIN(TstAiHooks)
#include "tst_aihooks.moc"
