// The phone key bar and its commands sheet, built with the phone flag forced: the quick keys, the compose
// table of the sheet driven through its buttons, the sticky modifiers and the armed line, the open/close
// sequence, and that a quick key reaches the tab's input path (and no shell before one is open). Renders
// the bar and the sheet under <build>/test-artifacts/widgets.
#include "../../widgets/ThemedWindow.h"

#include "l10n/AppLocale.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/tabs/PhoneKeys.h"
#include "services/SentryReporter.h"
#include "services/TerminalContextRegistry.h"
#include "services/terminal/SshTerminalSession.h"
#include "widgets/terminal/PhoneKeyBar.h"

#include "AwaitTask.h"
#include "CrashFixtures.h"

#include <QLabel>
#include <QToolButton>
#include <QtTest>

using namespace korvane;
using namespace std::chrono_literals;

namespace {

// Builds the expected bytes from their numeric values. Unlike a plain string literal, it can hold
// a zero: b({0}) is one NUL byte, not an empty array.
QByteArray b(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

// The class has no members, so the tests share no state: each builds its own bar, sheet, session
// or gate and can run alone. The table-driven ones take their rows from the matching _data slot.
class TstPhoneKeys : public QObject {
    Q_OBJECT

private slots:
    void layoutFlag_data()
    {
        QTest::addColumn<bool>("phonePlatform");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("shown");
        // 700 is the first width that no longer counts as a phone, so these two rows pin both
        // sides of the limit. The third shows that a narrow window alone is not enough.
        QTest::newRow("phone, 699 wide") << true << 699 << true;
        QTest::newRow("phone, 700 wide (a tablet)") << true << 700 << false;
        QTest::newRow("desktop, narrow window") << false << 400 << false;
    }
    void layoutFlag()
    {
        QFETCH(bool, phonePlatform);
        QFETCH(int, width);
        QFETCH(bool, shown);
        // The platform is passed in as an argument, which lets a desktop build check the phone
        // answers as well.
        QCOMPARE(isPhoneLayout(phonePlatform, width), shown);
        QVERIFY(!isPhonePlatform()); // this desktop build never shows the bar by itself
    }

    void quickKeys()
    {
        ThemedWindow w(true);
        auto* bar = new PhoneKeyBar(&w.window);
        w.window.layout()->addWidget(bar);
        w.window.resize(420, 300);
        QVERIFY(isPhoneLayout(true, w.window.width())); // the forced flag of a phone this narrow
        QList<QByteArray> sent;
        connect(bar, &PhoneKeyBar::rawBytes, [&](const QByteArray& bytes) { sent << bytes; });
        QStringList labels;
        // keys() also holds "⋯", so seven labels are collected although only six keys send bytes
        // below.
        for (QToolButton* key : bar->keys()) {
            labels << key->text();
            QVERIFY2(!key->accessibleName().isEmpty(), qPrintable(key->text()));
            QVERIFY(key->focusPolicy() & Qt::TabFocus);
            QVERIFY(key->minimumWidth() >= 32);
        }
        QCOMPARE(labels, (QStringList{"^C", "Esc", "Tab", "↑", "↓", "⏎", "⋯"}));
        // Stops before index 6, the "⋯" key, which is left out because it stands for the commands
        // sheet and not for a byte sequence.
        for (int i = 0; i < 6; ++i)
            QTest::mouseClick(bar->keys().at(i), Qt::LeftButton);
        // The arrows are the three-byte sequences ESC [ A and ESC [ B, each sent as one signal.
        // Enter is a carriage return, 13, not a line feed.
        QCOMPARE(sent, (QList<QByteArray>{b({3}), b({27}), b({9}), b({27, 91, 65}), b({27, 91, 66}), b({13})}));
        // "⋯" is the last key, pushed to the right end.
        QVERIFY(w.showAndFocus());
        // Positions are read only after the window is shown, when the layout has been applied. The
        // last key must end within 12 pixels of the right edge, and the gap before it must exceed
        // 6 pixels, which shows it is pushed away from its neighbour.
        QVERIFY2(bar->keys().last()->geometry().right() > bar->width() - 12 &&
                     bar->keys().last()->x() > bar->keys().at(5)->geometry().right() + 6,
                 qPrintable(QStringLiteral("%1 %2 %3")
                                .arg(bar->width())
                                .arg(bar->keys().at(5)->geometry().right())
                                .arg(bar->keys().last()->x())));
        ThemedWindow::render(w.window, QStringLiteral("phone-key-bar-dark"));
    }

    // Keys pressed on the sheet through its buttons: modifiers tapped in the given order, then one key.
    void compose_data()
    {
        // The last entry is always the key and the ones before it are toggles; compose() splits
        // the list on that rule.
        QTest::addColumn<QStringList>("taps"); // modifier names, then "<Section>:<label>" of the key
        QTest::addColumn<QByteArray>("bytes");
        // An empty text means the line must be hidden, not shown blank.
        QTest::addColumn<QString>("armed"); // the armed line just before the key

        // Ctrl keeps the low five bits of the letter: 99 & 31 = 3.
        QTest::newRow("Ctrl + c") << QStringList{"Ctrl", "Letters:c"} << b({3}) << "Ctrl — press a key";
        // The armed line names the modifiers in a fixed order, not the order of the taps: Shift is
        // tapped first here but shown second.
        QTest::newRow("Ctrl wins over Shift")
            << QStringList{"Shift", "Ctrl", "Letters:a"} << b({1}) << "Ctrl + Shift — press a key";
        QTest::newRow("Shift + a") << QStringList{"Shift", "Letters:a"} << b({65}) << "Shift — press a key";
        // Alt puts an ESC, 27, in front of whatever the key would send without it. The next row
        // has it before Ctrl's 3.
        QTest::newRow("Alt + x") << QStringList{"Alt", "Letters:x"} << b({27, 120}) << "Alt — press a key";
        QTest::newRow("Alt + Ctrl + c") << QStringList{"Alt", "Ctrl", "Letters:c"} << b({27, 3})
                                        << "Ctrl + Alt — press a key";
        QTest::newRow("plain z") << QStringList{"Letters:z"} << b({122}) << "";
        // F1 to F4 are ESC O followed by P to S, so digit 1 ends in 80 and digit 4 in 83.
        QTest::newRow("Fn + 1 is F1") << QStringList{"Fn", "Digits:1"} << b({27, 79, 80}) << "Fn — press a key";
        QTest::newRow("Fn + 4 is F4") << QStringList{"Fn", "Digits:4"} << b({27, 79, 83}) << "Fn — press a key";
        // From F5 on the form changes to ESC [ number ~. Here 49, 53 are the characters "15".
        QTest::newRow("Fn + 5 is F5") << QStringList{"Fn", "Digits:5"} << b({27, 91, 49, 53, 126})
                                      << "Fn — press a key";
        // The numbers do not simply follow the digit: F9 is "20" and F10, on digit 0, is "21".
        QTest::newRow("Fn + 9 is F9") << QStringList{"Fn", "Digits:9"} << b({27, 91, 50, 48, 126})
                                      << "Fn — press a key";
        QTest::newRow("Fn + 0 is F10") << QStringList{"Fn", "Digits:0"} << b({27, 91, 50, 49, 126})
                                       << "Fn — press a key";
        // Without Fn, Ctrl + 2 would be NUL; with it the result is ESC O Q, which is F2, and Ctrl
        // is dropped.
        QTest::newRow("Fn wins for digits")
            << QStringList{"Fn", "Ctrl", "Digits:2"} << b({27, 79, 81}) << "Ctrl + Fn — press a key";
        QTest::newRow("Fn has no effect on letters") << QStringList{"Fn", "Letters:a"} << b({97}) << "Fn — press a key";
        // Alt still applies on top of Fn, which gives two ESC bytes in a row: the prefix, then the
        // start of the F5 sequence.
        QTest::newRow("Fn + Alt + 5") << QStringList{"Fn", "Alt", "Digits:5"} << b({27, 27, 91, 49, 53, 126})
                                      << "Alt + Fn — press a key";
        QTest::newRow("Ctrl + 2 is NUL") << QStringList{"Ctrl", "Digits:2"} << b({0}) << "Ctrl — press a key";
        QTest::newRow("Ctrl + 8 is DEL") << QStringList{"Ctrl", "Digits:8"} << b({127}) << "Ctrl — press a key";
        // This digit has no control code here, so the plain character "1", 49, is sent and the
        // press is not lost.
        QTest::newRow("Ctrl + 1 stays") << QStringList{"Ctrl", "Digits:1"} << b({49}) << "Ctrl — press a key";
        // Shifted digits follow the US keyboard: 6 gives "^", 94, and 0 gives ")", 41.
        QTest::newRow("Shift + 6") << QStringList{"Shift", "Digits:6"} << b({94}) << "Shift — press a key";
        QTest::newRow("Shift + 0") << QStringList{"Shift", "Digits:0"} << b({41}) << "Shift — press a key";
        // Reads as ESC [ 1 ; 2 D, where the parameter 2 marks Shift. The next row shows that Ctrl
        // adds no such parameter.
        QTest::newRow("Shift + ←") << QStringList{"Shift", "Arrows:←"} << b({27, 91, 49, 59, 50, 68})
                                   << "Shift — press a key";
        QTest::newRow("Ctrl + ↑ is a plain arrow")
            << QStringList{"Ctrl", "Arrows:↑"} << b({27, 91, 65}) << "Ctrl — press a key";
        // The second tap releases the toggle, so the armed line is hidden again and "c" is sent as
        // 99 instead of 3.
        QTest::newRow("Ctrl tapped twice is off again") << QStringList{"Ctrl", "Ctrl", "Letters:c"} << b({99}) << "";
    }
    void compose()
    {
        QFETCH(QStringList, taps);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, armed);

        ThemedWindow w;
        // The sheet is a child of the window and both live on the stack. Declared second, it is
        // destroyed first, so the window never deletes it.
        CommandsSheet sheet(&w.window);
        sheet.show();
        QVERIFY(!sheet.armedLine()->isVisible());
        // Removes the key from the list, which leaves only modifiers for the loop below.
        const QString keyTap = taps.takeLast();
        for (const QString& name : taps) {
            QPushButton* t = sheet.toggle(name);
            QVERIFY2(t, qPrintable(name));
            QTest::mouseClick(t, Qt::LeftButton);
        }
        QCOMPARE(sheet.armedLine()->isVisible(), !armed.isEmpty());
        if (!armed.isEmpty())
            QCOMPARE(sheet.armedLine()->text(), armed);
        // Splits at the first colon: "Letters:c" gives section "Letters" and label "c". The second
        // part runs to the end of the string.
        QPushButton* key = sheet.key(keyTap.section(QLatin1Char(':'), 0, 0), keyTap.section(QLatin1Char(':'), 1));
        QVERIFY2(key, qPrintable(keyTap));
        QTest::mouseClick(key, Qt::LeftButton);
        // Compared as an optional, so a sheet with no choice fails, and the NUL row must hold one
        // zero byte and not just an empty array.
        QCOMPARE(sheet.chosen(), std::optional<QByteArray>(bytes));
        QVERIFY(!sheet.isVisible()); // every key press closes the sheet
    }

    void sheetContents()
    {
        ThemedWindow w;
        CommandsSheet sheet(&w.window);
        QStringList headings;
        // Section headings are told from the sheet's other labels by their "role" property, so
        // renaming that value empties this list.
        for (QLabel* l : sheet.findChildren<QLabel*>())
            if (l->property("role") == QStringLiteral("muted"))
                headings << l->text();
        QCOMPARE(headings, (QStringList{"LETTERS", "DIGITS", "ARROWS"}));
        // Keys always show their plain labels, also with Shift armed.
        QTest::mouseClick(sheet.toggle(QStringLiteral("Shift")), Qt::LeftButton);
        QCOMPARE(sheet.key(QStringLiteral("Letters"), QStringLiteral("q"))->text(), QStringLiteral("q"));
        QCOMPARE(sheet.key(QStringLiteral("Digits"), QStringLiteral("7"))->text(), QStringLiteral("7"));
        for (QPushButton* p : sheet.findChildren<QPushButton*>())
            QVERIFY2(!p->accessibleName().isEmpty() && (p->focusPolicy() & Qt::TabFocus), qPrintable(p->text()));
        sheet.resize(420, sheet.sizeHint().height());
        // Shift is still armed from above, so the picture shows two modifiers set at once.
        QTest::mouseClick(sheet.toggle(QStringLiteral("Ctrl")), Qt::LeftButton);
        ThemedWindow::render(sheet, QStringLiteral("phone-commands-sheet-light"));
    }

    // "⋯" as the tab sees it: opening, the chosen key, closing; a dismissed sheet sends nothing, and the next
    // sheet starts with every modifier clear.
    void openSequence()
    {
        ThemedWindow w(true);
        auto* bar = new PhoneKeyBar(&w.window);
        w.window.layout()->addWidget(bar);
        w.window.resize(420, 500);
        QVERIFY(w.showAndFocus());
        // Looks for a visible sheet, not just any, because a closed one may still be a child of
        // the window when the next opens.
        const auto openSheet = [&]() -> CommandsSheet* {
            for (CommandsSheet* s : w.window.findChildren<CommandsSheet*>())
                if (s->isVisible())
                    return s;
            return nullptr;
        };
        // All three signals write to one list, so the comparisons check their order as well as
        // their number.
        QStringList log;
        connect(bar, &PhoneKeyBar::sheetOpening, [&] { log << "opening"; });
        connect(bar, &PhoneKeyBar::sheetClosed, [&] { log << "closed"; });
        connect(bar, &PhoneKeyBar::rawBytes, [&](const QByteArray& bytes) { log << "send " + bytes.toHex(); });

        auto first = bar->openCommandsSheet();
        // Checked with no wait in between: "opening" must be emitted before openCommandsSheet()
        // returns. The sheet itself may appear later and is polled for.
        QCOMPARE(log, QStringList{"opening"});
        CommandsSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = openSheet()));
        ThemedWindow::render(*sheet, QStringLiteral("phone-commands-sheet-open-dark"));
        QTest::mouseClick(sheet->toggle(QStringLiteral("Ctrl")), Qt::LeftButton);
        sheet->reject(); // dismissed with Ctrl set
        // Waits for the opening call to finish, so that "closed" is in the log before it is
        // compared. No "send" may stand between the two entries.
        testwait::await(std::move(first));
        QCOMPARE(log, (QStringList{"opening", "closed"}));

        log.clear();
        auto second = bar->openCommandsSheet();
        QTRY_VERIFY((sheet = openSheet()));
        QVERIFY(!sheet->modifiers().any());
        QVERIFY(!sheet->toggle(QStringLiteral("Ctrl"))->isChecked());
        QTest::mouseClick(sheet->key(QStringLiteral("Letters"), QStringLiteral("c")), Qt::LeftButton);
        testwait::await(std::move(second));
        // Hex 63 is a plain "c"; had Ctrl survived from the dismissed sheet it would be 03. The
        // bytes must go out before "closed".
        QCOMPARE(log, (QStringList{"opening", "send 63", "closed"}));
    }

    void quickKeyBeforeTheShellReachesOnlyTheInputPath()
    {
        // This and the next two objects are declared before the session that is given them, so
        // they are destroyed after it.
        auto reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::make_unique<RecordingSentrySink>());
        auto texts = lookupAppLocalizations(AppLocale{QStringLiteral("en"), {}, {}});
        TerminalContextRegistry transcripts;
        TerminalTab tab;
        tab.id = QStringLiteral("tab-phone");
        tab.type = TabKind::ssh;
        SshTerminalSession session(tab, Host(7, QStringLiteral("db"), QStringLiteral("db.internal")),
                                   SshTerminalSession::Services{*reporter, *texts, transcripts, {}});
        PhoneKeyBar bar;
        // Naming the session as context ends the connection when the session is destroyed. The
        // bytes are marked as typed, like the "ls" below, so both take the same input path.
        connect(&bar, &PhoneKeyBar::rawBytes, &session, [&](const QByteArray& bytes) {
            session.writeTerminalInput(bytes, SshTerminalSession::InputOrigin::typed);
        });
        // The line is typed in two parts: the text here, then the carriage return from the bar's
        // Enter key, index 5.
        session.writeTerminalInput("ls", SshTerminalSession::InputOrigin::typed);
        QTest::mouseClick(bar.keys().at(5), Qt::LeftButton); // ⏎
        QVERIFY(!session.hasShell());
        // Fed in by hand, as no shell is open to echo the line.
        session.feedShellOutput("ls\r\n"); // the remote side's echo makes the line a command
        QCOMPARE(transcripts.recentCommands(tab.id, 5), QStringList{"ls"});
        // The finished line must have been cleared, or the next input would be added to it.
        QCOMPARE(session.typedLine(), QString());
    }

    void focusGate_data()
    {
        // The first word is the time after the start, and the other words are flags. "frame"
        // stands as an entry of its own and gives no answer, so granted has one value per request,
        // not per entry.
        QTest::addColumn<QStringList>("requests"); // "<ms> [force] [sheet] [desktop] [frame]"
        QTest::addColumn<QList<bool>>("granted");
        // 500 is inside the 750 ms window, so the second request is refused even though the frame
        // is done. Two rows below, exactly 750 is already enough.
        QTest::newRow("twice within 750 ms: once") << QStringList{"0", "frame", "500"} << QList<bool>{true, false};
        QTest::newRow("forced second acts") << QStringList{"0", "frame", "500 force"} << QList<bool>{true, true};
        QTest::newRow("after 750 ms acts again") << QStringList{"0", "frame", "750"} << QList<bool>{true, true};
        // There is no "frame" between the two, so the first request is still pending. The second
        // fails for that reason alone, being both late enough and forced.
        QTest::newRow("a pending request blocks even a forced one")
            << QStringList{"0", "900 force"} << QList<bool>{true, false};
        // Force lifts only the time limit: it overrides neither an open sheet nor, in the next
        // row, the desktop.
        QTest::newRow("while the sheet is open: nothing") << QStringList{"0 sheet force"} << QList<bool>{false};
        QTest::newRow("desktop: nothing") << QStringList{"0 desktop force"} << QList<bool>{false};
    }
    void focusGate()
    {
        QFETCH(QStringList, requests);
        QFETCH(QList<bool>, granted);
        PhoneFocusGate gate;
        // Times are handed to the gate, so the limits are tested exactly and without waiting.
        // Starting at 10 h keeps the first request far more than 750 ms from a default time point.
        const auto start = PhoneFocusGate::Clock::time_point{} + 10h;
        QList<bool> got;
        for (const QString& r : requests) {
            if (r == QLatin1String("frame")) {
                gate.frameDone();
                continue;
            }
            const auto at = start + std::chrono::milliseconds(r.section(QLatin1Char(' '), 0, 0).toInt());
            // The "desktop" flag is negated because the gate takes a phone flag. The flags are
            // found by substring, so no new word may contain an existing one.
            got << gate.request(!r.contains(QLatin1String("desktop")), r.contains(QLatin1String("sheet")), at,
                                r.contains(QLatin1String("force")));
        }
        QCOMPARE(got, granted);
    }
};

QTEST_MAIN(TstPhoneKeys)
#include "tst_phonekeys.moc"
