// The TMUX button and its menu over a tab connected to the real sshd with real tmux sessions, driven by the
// keyboard: the tooltips before and after connecting, the listed entries and their names for assistive
// technology, attach, delete after confirmation (and not without it), Escape, and the "No tmux sessions"
// entry. PNGs of the button and the menu in both themes go to <build>/test-artifacts/widgets.
#include "../../widgets/ThemedWindow.h"
#include "MuxTestBed.h"

#include "services/terminal/TmuxSessions.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/terminal/TmuxSessionsButton.h"

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

using namespace korvane;
using testwait::await;

// Exercises TmuxSessionsButton and its menu against tmux on the test host, checking both what the
// widgets show and what the host reports afterwards. Each test places a button in a ThemedWindow
// over a TmuxSessions built for one tab. The host is started once, while init kills the tmux
// server before every test row, so a test creates the sessions it needs. loading(), bindVersion()
// and the terminalFocusRequested signal show whether an action ran. The menu is reached through
// the static TmuxSessionsMenu::current(), and tests wait for loading() to end before opening it
// again.
class TstTmuxMenu : public QObject, MuxTestBed {
    Q_OBJECT

    std::unique_ptr<SshTerminalSession> tab(bool connect)
    {
        auto s = std::make_unique<SshTerminalSession>(sshTab(3), Host(3, QStringLiteral("fixture"), sshd().host()),
                                                      tabServices(false));
        // Without connect the session object exists but is never connected here, which is the
        // state beforeConnectingNothingOpens needs.
        if (connect)
            connectTab(*s);
        return s;
    }

    // Skipping empty parts drops the blank piece after a final newline, and empty output gives an
    // empty list. contains() on the result matches whole names only.
    QStringList muxSessions() { return muxSessionList().split(u'\n', Qt::SkipEmptyParts); }

    // Presses the button from the keyboard and waits for the menu.
    static TmuxSessionsMenu* open(TmuxSessionsButton& button)
    {
        button.button()->setFocus();
        QTest::keyClick(button.button(), Qt::Key_Space);
        // current() is null until a menu exists, so it is tested before isVisible(). On timeout
        // the caller gets nullptr and must verify it, since QVERIFY cannot be used in a function
        // that returns a value.
        if (!QTest::qWaitFor([] { return TmuxSessionsMenu::current() && TmuxSessionsMenu::current()->isVisible(); },
                             120000))
            return nullptr;
        return TmuxSessionsMenu::current();
    }
    static QList<QPushButton*> entries(TmuxSessionsMenu* menu)
    {
        QList<QPushButton*> out;
        // The search takes in all descendants; the "role" property separates session entries from
        // other push buttons. Tests index the result, so the order of the children matters.
        for (QPushButton* b : menu->findChildren<QPushButton*>())
            if (b->property("role") == QStringLiteral("tmuxEntry"))
                out << b;
        return out;
    }

private slots:
    void initTestCase()
    {
        const QString why = startHost(false);
        // An empty string means the host started; otherwise the text is the reason and becomes the
        // failure message.
        QVERIFY2(why.isEmpty(), qPrintable(why));
        resetServices();
    }
    // Runs before each data row too. The "light" row leaves the long-named session behind, and
    // creating it again in "dark" would fail as a duplicate. The exit code is ignored because tmux
    // also reports an error when no server is running.
    void init() { onHost(QStringLiteral("tmux kill-server")); }
    void cleanup() { sshd().printLogIfFailed(); }
    void cleanupTestCase() { _host.reset(); }

    void beforeConnectingNothingOpens()
    {
        ThemedWindow themed;
        auto t = tab(false);
        TmuxSessions sessions(*t, {*_reporter, *_agent});
        auto* button = new TmuxSessionsButton(sessions, &themed.window);
        themed.window.layout()->addWidget(button);
        QVERIFY(themed.showAndFocus());
        QCOMPARE(button->button()->toolTip(), QStringLiteral("Tmux sessions available after SSH connects"));
        QCOMPARE(button->button()->accessibleName(), QStringLiteral("Tmux sessions"));
        button->button()->setFocus();
        QTest::keyClick(button->button(), Qt::Key_Space);
        // Absence cannot be waited for, so a menu that wrongly opens gets 50 ms to appear.
        QTest::qWait(50);
        QVERIFY(!TmuxSessionsMenu::current());
        QVERIFY(!sessions.loading());
    }

    void listAttachDelete_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }
    void listAttachDelete()
    {
        QFETCH(bool, dark);
        // The shell sees 'it'\''s ...', which closes the quote, adds an apostrophe and reopens it.
        // The "=" makes tmux match the name exactly, and the extra window gives "web" two. The &&
        // chain returns 0 only if all three commands worked.
        QCOMPARE(onHost(QStringLiteral("tmux new -d -s web && tmux new -d -s 'it'\\''s a very long session name "
                                       "that does not fit' && tmux new-window -t =web"))
                     .exitCode,
                 0);
        ThemedWindow themed(dark);
        auto t = tab(true);
        TmuxSessions sessions(*t, {*_reporter, *_agent});
        // The window is the button's parent and deletes it.
        auto* button = new TmuxSessionsButton(sessions, &themed.window);
        themed.window.layout()->addWidget(button);
        QSignalSpy focusAsked(button, &TmuxSessionsButton::terminalFocusRequested);
        // Read after connecting, so only binds caused by the menu count.
        const int bindBefore = t->bindVersion();
        QVERIFY(themed.showAndFocus());
        QCOMPARE(button->button()->toolTip(), QStringLiteral("Tmux sessions"));
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        ThemedWindow::render(*button, QStringLiteral("tmux-button-") + tag);

        // The list, as the menu shows it, right below the button.
        TmuxSessionsMenu* menu = open(*button);
        QVERIFY(menu);
        // The menu's top left corner meets the button's bottom left: a button 30 high at global
        // (100, 40) puts the menu at (100, 70).
        QCOMPARE(menu->pos(), button->mapToGlobal(QPoint(0, button->height())));
        ThemedWindow::render(*menu, QStringLiteral("tmux-menu-") + tag);
        QList<QPushButton*> rows = entries(menu);
        QCOMPARE(rows.size(), 2);
        // "web" was created first but is listed second, so the menu does not follow creation
        // order.
        QCOMPARE(rows[0]->accessibleName(), QStringLiteral("it's a very long session name that does not fit"));
        QCOMPARE(rows[1]->accessibleName(), QStringLiteral("web"));
        QVERIFY(rows[1]->accessibleDescription().startsWith(QStringLiteral("2 windows")));
        const QList<QToolButton*> deletes = menu->findChildren<QToolButton*>();
        // One delete button per row in the same order, so index 1 belongs to "web"; the deletion
        // loop below relies on this.
        QCOMPARE(deletes.size(), 2);
        QCOMPARE(deletes[1]->accessibleName(), QStringLiteral("Delete session web"));
        QCOMPARE(deletes[1]->toolTip(), QStringLiteral("Delete session"));
        // Focus may arrive only after the menu is shown, hence the retry.
        QTRY_COMPARE(QApplication::focusWidget(), rows[0]);

        // Escape: nothing happens.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!TmuxSessionsMenu::current());
        QTRY_VERIFY(!sessions.loading());
        QCOMPARE(t->bindVersion(), bindBefore);

        // Down to the first row's delete button, Down to "web", Enter: attached.
        menu = open(*button);
        QVERIFY(menu);
        QTRY_VERIFY(QApplication::focusWidget() == entries(menu)[0]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        // Confirms the target before Enter, which would otherwise act on a different row or a
        // delete button.
        QCOMPARE(QApplication::focusWidget(), entries(menu)[1]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(focusAsked.count(), 1, 20000);
        // Attaching must rebind the tab exactly once.
        QCOMPARE(t->bindVersion(), bindBefore + 1);
        QTRY_VERIFY(!sessions.loading());
        QVERIFY(button->button()->isVisible());

        // The delete button of "web", then "Cancel": still there.
        for (const bool confirm : {false, true}) {
            menu = open(*button);
            QVERIFY(menu);
            QToolButton* remove = menu->findChildren<QToolButton*>()[1];
            remove->setFocus();
            QTest::keyClick(remove, Qt::Key_Return);
            ConfirmDialog* dialog = nullptr;
            // The assignment is repeated on each retry until the dialog exists, and the pointer is
            // then used below. The dialog is looked up under the window, not the menu.
            QTRY_VERIFY((dialog = themed.window.findChild<ConfirmDialog*>()));
            QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("Delete tmux session \"web\"?"));
            QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Delete"));
            if (confirm && tag == QLatin1String("light"))
                ThemedWindow::render(themed.window, QStringLiteral("tmux-delete-confirm"));
            QTest::mouseClick(confirm ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
            QTRY_VERIFY(!themed.window.findChild<ConfirmDialog*>());
            QTRY_VERIFY_WITH_TIMEOUT(!sessions.loading(), 20000);
            QTest::qWait(100);
            // Asks tmux itself rather than the widgets. The pause above gives a deletion that
            // should not have followed Cancel time to show.
            QCOMPARE(muxSessions().contains(QStringLiteral("web")), !confirm);
        }
    }

    void noServerShowsOneDisabledEntry()
    {
        ThemedWindow themed;
        auto t = tab(true);
        TmuxSessions sessions(*t, {*_reporter, *_agent});
        auto* button = new TmuxSessionsButton(sessions, &themed.window);
        themed.window.layout()->addWidget(button);
        QVERIFY(themed.showAndFocus());
        TmuxSessionsMenu* menu = open(*button);
        QVERIFY(menu);
        ThemedWindow::render(*menu, QStringLiteral("tmux-menu-empty"));
        // The message is a label, so entries() does not count it.
        QVERIFY(entries(menu).isEmpty());
        auto* message = menu->findChild<QLabel*>(QStringLiteral("tmux-sessions-message"));
        QVERIFY(message);
        QCOMPARE(message->text(), QStringLiteral("No tmux sessions"));
        QVERIFY(!message->isEnabled());
        // With no session entry to hold the focus, the key goes to the menu itself.
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!TmuxSessionsMenu::current());
    }

    void busyShowsProgressInstead()
    {
        ThemedWindow themed;
        auto t = tab(true);
        TmuxSessions sessions(*t, {*_reporter, *_agent});
        auto* button = new TmuxSessionsButton(sessions, &themed.window);
        themed.window.layout()->addWidget(button);
        QVERIFY(themed.showAndFocus());
        // Called directly to catch the state before the menu appears. No events are processed
        // before the next three checks, so loading must begin, and progress replace the button,
        // within the call itself.
        auto task = button->showTmuxSessionsMenu();
        QVERIFY(sessions.loading());
        QVERIFY(button->progress()->isVisible());
        QVERIFY(!button->button()->isVisible());
        ThemedWindow::render(*button, QStringLiteral("tmux-button-busy"));
        QTRY_VERIFY_WITH_TIMEOUT(TmuxSessionsMenu::current(), 20000);
        QVERIFY(button->button()->isVisible());
        TmuxSessionsMenu::current()->close();
        // The menu is closed first, then the task runs to its end while the tab, sessions and
        // button still exist.
        await(std::move(task));
    }
};

QTEST_MAIN(TstTmuxMenu)
#include "tst_tmuxmenu.moc"
