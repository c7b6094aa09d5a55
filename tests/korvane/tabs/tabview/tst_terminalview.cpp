// The SSH tab view against the real sshd: keys typed into the terminal reach the shell and its answer shows
// in the engine's screen; a resize of the view reaches the remote pseudo-terminal; a refused first attempt
// and an ended session show the error panel whose connect button (by keyboard) connects again; a tab waiting for its details shows the waiting panel until the tab list hands
// them in. Each look is rendered to PNG in both themes.
#include "SshdFixture.h"
#include "ViewRegistry.h"

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/settings/ThemeNotifier.h"
#include "services/TerminalContextRegistry.h"
#include "services/terminal/SshTerminalSession.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/PlainText.h"
#include "widgets/dialogs/HostKeyDialog.h"
#include "widgets/terminal/SshTabView.h"
#include "widgets/terminal/TerminalPanels.h"

#include "controller/TerminalController.h"
#include "view/FramePacing.h"
#include "view/TerminalSurface.h"

#include "AccessibleWalk.h"
#include "AwaitTask.h"
#include "SilentPeer.h"
#include "TestPaths.h"
#include "providers/tabs/TabsProviders.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <time.h>

using namespace korvane;
using namespace korvane::testing;

namespace {

// Waits on the fixture's sshd and the shell it starts; the limit only catches a hang (a loaded two-core machine
// logs in and answers in a few seconds).
constexpr int kWaitMs = 60000;

// The smallest card of a grid: the least card height of the workspace grid, as wide as one of four columns
// in a window of about 1300 (the view sits inside the card's 1-pixel border).
constexpr QSize kSmallestCard(278, 178);

// How many columns `text` takes: a wide character (Chinese, Japanese, Korean) counts twice, as a terminal counts it.
int columns(const QString& text)
{
    int n = 0;
    for (const QChar c : text) {
        const QChar::Script script = c.script();
        n += script == QChar::Script_Han || script == QChar::Script_Hiragana || script == QChar::Script_Katakana ||
                script == QChar::Script_Hangul
            ? 2
            : 1;
    }
    return n;
}

// What cannot be read in `view` as shown: a text cut without an ellipsis, an elided text whose tooltip is not the
// whole of it or that keeps fewer than six of its columns (a wide character counts twice), a button whose label
// does not fit it, a widget cut off by its parent's or the view's edge or squeezed to nothing.
QStringList unreadable(QWidget* view)
{
    QStringList faults;
    const QRect area = view->rect();
    for (QWidget* w : view->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(view))
            continue;
        const QString name = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName();
        const QRect at(w->mapTo(view, QPoint(0, 0)), w->size());
        if (w->width() <= 0 || w->height() <= 0)
            faults << QStringLiteral("squeezed to nothing: ") + name;
        else if (!w->parentWidget()->rect().contains(w->geometry()))
            faults << QStringLiteral("cut off by %1: %2").arg(w->parentWidget()->metaObject()->className(), name);
        else if (!area.contains(at))
            faults << QStringLiteral("cut off by the card's edge: %1 at %2,%3 %4x%5")
                          .arg(name)
                          .arg(at.x())
                          .arg(at.y())
                          .arg(at.width())
                          .arg(at.height());
        if (auto* elided = qobject_cast<ElidedLabel*>(w)) {
            const QString shown = elided->shownText();
            if (shown == elided->text())
                continue;
            if (elided->toolTip() != plainToolTip(elided->text()))
                faults << QStringLiteral("elided without its whole text as tooltip: ") + name;
            if (columns(shown) - 1 < std::min(6, columns(elided->text())))
                faults << QStringLiteral("elided to \"%1\" of \"%2\": %3").arg(shown, elided->text(), name);
        } else if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            const QRect room = label->contentsRect();
            const bool whole = label->wordWrap()
                ? label->heightForWidth(label->width()) <= label->height()
                : label->fontMetrics().horizontalAdvance(label->text()) <= room.width() &&
                    label->fontMetrics().height() <= room.height();
            if (!whole)
                faults << QStringLiteral("text cut: \"%1\" in %2x%3: %4")
                              .arg(label->text())
                              .arg(label->width())
                              .arg(label->height())
                              .arg(name);
        } else if (auto* button = qobject_cast<QPushButton*>(w); button && !button->text().isEmpty()) {
            if (button->width() < button->sizeHint().width() || button->height() < button->sizeHint().height())
                faults << QStringLiteral("button label cut: \"%1\" in %2x%3: %4")
                              .arg(button->text())
                              .arg(button->width())
                              .arg(button->height())
                              .arg(name);
        }
    }
    return faults;
}

} // namespace

class TestTerminalView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void typedLineRunsAndResizeReachesTheRemote();
    void refusedFirstAttemptOffersConnect();
    void endedSessionShowsTheErrorPanelAndConnectsAgain();
    void waitsForDetailsFromTheTabList();
    void toolbarAndTeamNotice();
    void sharedHostPolicyThroughTheView();
    void movedHiddenOrReplacedViewKeepsTheConnection();
    void replacedViewLeavesTheTabsTranscriptAndHelpers();
    void floodCountsTheTranscriptsTime_data();
    void floodCountsTheTranscriptsTime();
    void smallCardTellsItsState_data();
    void smallCardTellsItsState();

private:
    Json details(int port = -1) const;
    TerminalTab tab(std::optional<Json> credentials) const;
    // The view in a themed window of the given size; accepts the host key when asked.
    SshTabView* show(const TerminalTab& t, bool dark = true, QSize size = QSize(900, 560));
    void acceptHostKeyWhenAsked();
    bool waitForScreen(const QString& needle, int ms = kWaitMs);
    // Types `echo <marker>-$$` into the shown view's terminal and reads the shell's process id from its
    // answer; -1 when none comes.
    qint64 typedShellPid(const QString& marker);

    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<ViewRegistry> _r;
    std::unique_ptr<QWidget> _window;
    SshTabView* _view = nullptr;
};

void TestTerminalView::initTestCase()
{
    QString why;
    _sshd = SshdFixture::start(_tmp.path(), &why);
    QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    // One registry for the whole run: the crash reporter must outlive every attempt a closed view left
    // running, as the program's does.
    _r = std::make_unique<ViewRegistry>();
}

void TestTerminalView::cleanupTestCase()
{
    // Attempts of closed views may still end (refused, reported) after their test: let them, then go.
    QTest::qWait(500);
    _r.reset();
    _sshd.reset();
}

void TestTerminalView::cleanup()
{
    _sshd->printLogIfFailed();
    _window.reset();
    _view = nullptr;
}

Json TestTerminalView::details(int port) const
{
    return Json{{"host", _sshd->host().toStdString()},
                {"port", port < 0 ? int(_sshd->port()) : port},
                {"username", _sshd->user().toStdString()},
                {"privateKey", readFile(_sshd->privateKeyPath()).toStdString()}};
}

TerminalTab TestTerminalView::tab(std::optional<Json> credentials) const
{
    TerminalTab t;
    t.id = QStringLiteral("tab-1-1");
    t.host = Host(7, QStringLiteral("fixture"), _sshd->host());
    t.title = QStringLiteral("fixture");
    t.type = TabKind::ssh;
    t.group = Section::hosts;
    t.credentials = std::move(credentials);
    return t;
}

SshTabView* TestTerminalView::show(const TerminalTab& t, bool dark, QSize size)
{
    _view = _r->showTab(_window, t, dark, size);
    return _view;
}

void TestTerminalView::acceptHostKeyWhenAsked()
{
    trustHostKeysIn(_window.get());
}

bool TestTerminalView::waitForScreen(const QString& needle, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (screenText(_view->controller()).contains(needle))
            return true;
        QTest::qWait(50);
    }
    return false;
}

qint64 TestTerminalView::typedShellPid(const QString& marker)
{
    QApplication::setActiveWindow(_view->window());
    _view->terminal()->setFocus();
    QTest::keyClicks(_view->terminal(), QStringLiteral("echo %1-$$").arg(marker));
    QTest::keyClick(_view->terminal(), Qt::Key_Return);
    const QRegularExpression answer(QStringLiteral("\n%1-(\\d+)").arg(marker));
    QRegularExpressionMatch match;
    const bool seen = QTest::qWaitFor(
        [&] {
            match = answer.match(screenText(_view->controller()));
            return match.hasMatch();
        },
        kWaitMs);
    return seen ? match.captured(1).toLongLong() : -1;
}

void TestTerminalView::typedLineRunsAndResizeReachesTheRemote()
{
    SshTabView* view = show(tab(details()));
    acceptHostKeyWhenAsked();
    QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("connected"), kWaitMs);
    QCOMPARE(int(view->body().kind), int(TerminalBodyKind::terminal));
    QCOMPARE(view->statusText(), QStringLiteral("Connected to fixture"));

    // Typed as keys into the focused terminal: they go through the input path as typed text.
    vardel::TerminalSurface* terminal = view->terminal();
    QApplication::setActiveWindow(_window.get()); // again: the host-key dialog was the active window
    terminal->setFocus();
    QTRY_VERIFY(terminal->hasFocus());
    QTest::keyClicks(terminal, QStringLiteral("echo hi-$((40+2))"));
    QTest::keyClick(terminal, Qt::Key_Return);
    QVERIFY2(waitForScreen(QStringLiteral("\nhi-42")), qPrintable(screenText(view->controller())));
    QVERIFY(
        _r->terminalTabs.transcripts.recentCommands(view->tab().id, 5).contains(QStringLiteral("echo hi-$((40+2))")));

    // A resize of the window changes the grid; the remote pseudo-terminal follows.
    _window->resize(700, 420);
    QTRY_VERIFY(view->session().size() != std::pair(0, 0));
    const auto before = view->session().size();
    _window->resize(1100, 640);
    QTRY_VERIFY_WITH_TIMEOUT(view->session().size() != before, kWaitMs);
    // The grid may settle over several layout passes: the remote is asked once the debounce after the last one
    // has passed, and only then can the shell tell the new size.
    QTRY_VERIFY_WITH_TIMEOUT(view->session().remoteSize() == view->session().size(), kWaitMs);
    const auto [cols, rows] = view->session().size();
    QTest::keyClicks(terminal, QStringLiteral("stty size"));
    QTest::keyClick(terminal, Qt::Key_Return);
    QVERIFY2(waitForScreen(QStringLiteral("%1 %2").arg(rows).arg(cols)), qPrintable(screenText(view->controller())));

    // An engine reply (cursor position) reaches the shell but is no typed input.
    const QStringList commands = _r->terminalTabs.transcripts.recentCommands(view->tab().id, 10);
    view->controller().write("\x1b[6n");
    QCOMPARE(_r->terminalTabs.transcripts.recentCommands(view->tab().id, 10), commands);

    for (const bool dark : {true, false}) {
        show(tab(details()), dark);
        QTRY_COMPARE_WITH_TIMEOUT(_view->session().status(), QStringLiteral("connected"), kWaitMs);
        _view->terminal()->setFocus();
        QTest::keyClicks(_view->terminal(),
                         QStringLiteral("printf '\\033[1;32mgreen\\033[0m \\033[44mblue\\033[0m\\n'"));
        QTest::keyClick(_view->terminal(), Qt::Key_Return);
        QVERIFY(waitForScreen(QStringLiteral("green blue")));
        QTest::qWait(100);
        QVERIFY(_window->grab().save(testpaths::artifactsDir() +
                                     QStringLiteral("/terminalview-connected-%1.png")
                                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    }
}

void TestTerminalView::refusedFirstAttemptOffersConnect()
{
    for (const bool dark : {true, false}) {
        SshTabView* view = show(tab(details(1)), dark); // nothing listens on port 1
        view->terminal()->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("error"), kWaitMs);
        // The failed first attempt is no dead tab: the panel says why and its Connect holds the focus the
        // terminal had.
        QCOMPARE(int(view->body().kind), int(TerminalBodyKind::error));
        QVERIFY(view->statusText().startsWith(QStringLiteral("Error: ")));
        auto* panel = view->findChild<HostConnectionErrorPanel*>();
        QVERIFY(panel->isVisible());
        QVERIFY2(!panel->errorText().isEmpty(), "the panel shows the failure");
        QVERIFY2(panel->errorText() == view->session().errorText(), qPrintable(panel->errorText()));
        // Another language chosen meanwhile: the status line says the failure in it, the failure as reported.
        LocalizationScope* scope = _window->findChild<LocalizationScope*>();
        scope->setLocale(AppLocale{QStringLiteral("ru"), {}, {}});
        QCOMPARE(view->statusText(), QStringLiteral("Ошибка: ") + panel->errorText());
        scope->setLocale(AppLocale{QStringLiteral("en"), {}, {}});
        QPushButton* connectButton = panel->connectButton();
        QVERIFY(connectButton->isVisible());
        QTRY_VERIFY(connectButton->hasFocus());
        QVERIFY(_window->grab().save(testpaths::artifactsDir() +
                                     QStringLiteral("/terminalview-failed-first-%1.png")
                                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));

        // Space on Connect starts a new attempt (which fails again here, back on the panel).
        QSignalSpy states(&view->session(), &SshTerminalSession::stateChanged);
        QTest::keyClick(connectButton, Qt::Key_Space);
        QVERIFY(!states.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("error"), kWaitMs);
        QCOMPARE(int(view->body().kind), int(TerminalBodyKind::error));
    }
}

void TestTerminalView::endedSessionShowsTheErrorPanelAndConnectsAgain()
{
    for (const bool dark : {true, false}) {
        SshTabView* view = show(tab(details()), dark);
        acceptHostKeyWhenAsked();
        QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("connected"), kWaitMs);
        view->terminal()->setFocus();
        QTest::keyClicks(view->terminal(), QStringLiteral("exit"));
        QTest::keyClick(view->terminal(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(int(view->body().kind), int(TerminalBodyKind::error), kWaitMs);
        QApplication::setActiveWindow(_window.get()); // the host-key dialog may have been the active window
        auto* panel = view->findChild<HostConnectionErrorPanel*>();
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->errorText(), QStringLiteral("Session ended."));
        QCOMPARE(view->statusText(), QStringLiteral("Disconnected"));
        QVERIFY(_window->grab().save(
            testpaths::artifactsDir() +
            QStringLiteral("/terminalview-ended-%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        // Another language chosen meanwhile: the panel and the status line say it in that language.
        LocalizationScope* scope = _window->findChild<LocalizationScope*>();
        scope->setLocale(AppLocale{QStringLiteral("ru"), {}, {}});
        QCOMPARE(panel->errorText(), QStringLiteral("Сеанс завершён."));
        QCOMPARE(view->statusText(), QStringLiteral("Отключено"));
        QTRY_VERIFY(panel->connectButton()->width() >= panel->connectButton()->sizeHint().width()); // laid out again
        QVERIFY(_window->grab().save(testpaths::artifactsDir() +
                                     QStringLiteral("/terminalview-ended-ru-%1.png")
                                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        scope->setLocale(AppLocale{QStringLiteral("en"), {}, {}});

        // The connect button by keyboard: a new session, the terminal again with its focus.
        QPushButton* connectButton = panel->connectButton();
        QCOMPARE(connectButton->accessibleName(), QStringLiteral("Connect"));
        connectButton->setFocus();
        QTest::keyClick(connectButton, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("connected"), kWaitMs);
        QCOMPARE(int(view->body().kind), int(TerminalBodyKind::terminal));
        QTRY_VERIFY(view->terminal()->hasFocus());
        QTest::keyClicks(view->terminal(), QStringLiteral("echo again-$((1+1))"));
        QTest::keyClick(view->terminal(), Qt::Key_Return);
        QVERIFY(waitForScreen(QStringLiteral("\nagain-2")));
    }
}

void TestTerminalView::waitsForDetailsFromTheTabList()
{
    SshTabView* view = show(tab(std::nullopt));
    acceptHostKeyWhenAsked();
    QCOMPARE(int(view->body().kind), int(TerminalBodyKind::waiting));
    auto* waiting = view->findChild<TerminalWaitingPanel*>();
    QVERIFY(waiting->isVisible());
    QCOMPARE(waiting->title(), QStringLiteral("Preparing Connection"));
    QCOMPARE(waiting->message(), QStringLiteral("Loading credentials and creating the session."));

    // Shown while waiting (a tab just opened from the hosts): the keyboard goes to the terminal once it is there.
    QApplication::setActiveWindow(_window.get());
    view->aiButton()->setFocus();
    view->focusTerminal();

    // The tab list hands the details in: the same view connects.
    TabsState state = _r->tabs->state();
    state.tabs[0].credentials = details();
    _r->tabs->arrange(state);
    QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("connected"), kWaitMs);
    QCOMPARE(int(view->body().kind), int(TerminalBodyKind::terminal));
    QApplication::setActiveWindow(_window.get());
    QTRY_VERIFY(view->terminal()->hasFocus());
}

void TestTerminalView::toolbarAndTeamNotice()
{
    SshTabView* view = show(tab(details(1)));
    QVERIFY(!view->findChild<QWidget*>(QStringLiteral("team-notice"))->isVisible()); // not a team host
    QVERIFY(!view->closeShown());
    view->setInHostGrid(true); // the host grid shows the close control; it closes the tab
    QVERIFY(view->closeShown());
    for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
        if (button->isHidden())
            continue;
        QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
        QVERIFY2(button->focusPolicy() & Qt::TabFocus, qPrintable(button->objectName()));
    }
    auto* close = view->findChild<QToolButton*>(QStringLiteral("terminal-close"));
    QCOMPARE(close->toolTip(), QStringLiteral("Close terminal"));
    close->click();
    QVERIFY(_r->tabs->state().tabs.empty());
}

void TestTerminalView::sharedHostPolicyThroughTheView()
{
    TerminalTab t = tab(details());
    t.host.isTeamHost = true;
    t.host.allowClipboardPaste = false;
    t.host.commandRestrictionsEnabled = true;
    t.host.customBlockedCommands = {QStringLiteral("rm")};
    SshTabView* view = show(t);
    acceptHostKeyWhenAsked();
    QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("connected"), kWaitMs);
    QVERIFY(view->findChild<QWidget*>(QStringLiteral("team-notice"))->isVisible());
    QApplication::setActiveWindow(_window.get());
    view->terminal()->setFocus();

    // A paste goes through the controller as pasted text: refused on this host. Typed text passes.
    view->controller().paste(QStringLiteral("echo pasted-$((2+3))\n"));
    QTest::keyClicks(view->terminal(), QStringLiteral("echo typed-$((3+4))"));
    QTest::keyClick(view->terminal(), Qt::Key_Return);
    QVERIFY(waitForScreen(QStringLiteral("\ntyped-7")));
    QVERIFY(!screenText(view->controller()).contains(QStringLiteral("pasted")));

    // A blocked command line: the dialog names the rule, once, however often it is refused while open.
    QTest::keyClicks(view->terminal(), QStringLiteral("rm -f nothing"));
    QTest::keyClick(view->terminal(), Qt::Key_Return);
    QTRY_VERIFY(view->findChild<QMessageBox*>(QStringLiteral("command-prohibited")));
    auto* box = view->findChild<QMessageBox*>(QStringLiteral("command-prohibited"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Command prohibited"));
    QVERIFY(box->text().contains(QStringLiteral("Blocked block: rm")));
    view->session().writeTerminalInput("rm -f again\r", SshTerminalSession::InputOrigin::typed);
    QCOMPARE(view->findChildren<QMessageBox*>().size(), 1);
    box->accept();
    QTRY_VERIFY(view->findChildren<QMessageBox*>().isEmpty());
}

// The connection belongs to the tab, not to the view: moving the view to another window (a grid card),
// parking it hidden and bringing it back leaves the same connection, shell channel and shell process; a view
// that goes while its tab stays leaves them too, and a new view over the tab's session shows the same shell.
// Only the tab leaving the list ends the connection.
void TestTerminalView::movedHiddenOrReplacedViewKeepsTheConnection()
{
    const TerminalTab t = tab(details());
    show(t);
    acceptHostKeyWhenAsked();
    QTRY_COMPARE_WITH_TIMEOUT(_view->session().status(), QStringLiteral("connected"), kWaitMs);
    SshTerminalSession* session = &_view->session();
    SshConnection* connection = session->connection();
    const int shellBinding = session->bindVersion();
    const qint64 pid = typedShellPid(QStringLiteral("first"));
    QVERIFY(pid > 0);
    auto untouched = [&](const char* step) {
        QVERIFY2(&_view->session() == session, step);
        QVERIFY2(session->connection() == connection && connection->isConnected(), step);
        QVERIFY2(session->bindVersion() == shellBinding && session->hasShell(), step);
        QVERIFY2(session->status() == QLatin1String("connected"), step);
    };

    // Into another window, as a grid card.
    QWidget other;
    auto* otherColumn = new QVBoxLayout(&other);
    other.resize(700, 420);
    other.show();
    _view->setParent(&other);
    otherColumn->addWidget(_view);
    _view->show();
    QTRY_VERIFY(_view->isVisible());
    QTest::qWait(4 * SshTerminalSession::resizeDebounceMs);
    untouched("moved to another window");
    // Parked out of sight (another section shown).
    QWidget parking;
    _view->setParent(&parking);
    QVERIFY(!_view->isVisible());
    QTest::qWait(4 * SshTerminalSession::resizeDebounceMs);
    untouched("parked hidden");
    // Back where it was.
    _view->setParent(_window.get());
    _window->layout()->addWidget(_view);
    _view->show();
    untouched("back in its window");
    QCOMPARE(typedShellPid(QStringLiteral("moved")), pid);

    // The view goes, the tab stays: so does the connection. A new view shows the same shell.
    const QPointer<SshTerminalSession> alive(session);
    delete _view;
    _view = nullptr;
    QTest::qWait(4 * SshTerminalSession::resizeDebounceMs);
    QVERIFY(alive);
    QCOMPARE(_r->registry->read(tabConnectionsProvider).session(t.id), session);
    _view = new SshTabView(*_r->registry, _r->terminalTabs, *_r->registry->read(tabConnectionsProvider).session(t.id),
                           t, {}, _window.get());
    _window->layout()->addWidget(_view);
    untouched("shown by a new view");
    QCOMPARE(typedShellPid(QStringLiteral("again")), pid);

    // The tab leaves the list: its connection ends, and the view lets go of it.
    _r->tabs->arrange(TabsState{});
    QTRY_VERIFY(!alive);
    QCOMPARE(_r->registry->read(tabConnectionsProvider).session(t.id), nullptr);
    QVERIFY(!_view->isShown());
}

// What the tab shares with the rest of the program follows the tab, not the view showing it: a newer view of
// the tab made before the older one goes keeps the tab's transcript (the assistant and the command
// restrictions read it), the shortcuts' reach into the terminal and the reading of the cursor's row (a line
// recalled from the shell's history); only the tab leaving the list forgets the transcript.
void TestTerminalView::replacedViewLeavesTheTabsTranscriptAndHelpers()
{
    const TerminalTab t = tab(details());
    show(t);
    acceptHostKeyWhenAsked();
    QTRY_COMPARE_WITH_TIMEOUT(_view->session().status(), QStringLiteral("connected"), kWaitMs);
    TerminalContextRegistry& transcripts = _r->terminalTabs.transcripts;
    const qint64 pid = typedShellPid(QStringLiteral("before"));
    QVERIFY(pid > 0);
    const QString before = QStringLiteral("echo before-$$");
    QTRY_COMPARE(transcripts.recentCommands(t.id, 5), QStringList{before});

    // A newer view over the tab's session (the tab shown in a grid), then the older view goes.
    const QPointer<SshTerminalSession> session(&_view->session());
    SshTabView* older = _view;
    _view = new SshTabView(*_r->registry, _r->terminalTabs, *session, t, {}, _window.get());
    _window->layout()->addWidget(_view);
    delete older;
    QCOMPARE(transcripts.recentCommands(t.id, 5), QStringList{before});
    QVERIFY(transcripts.recentOutput(t.id, 20).contains(QStringLiteral("before-%1").arg(pid)));

    // New lines go to the same transcript, a recalled one read from the newer view's terminal.
    QCOMPARE(typedShellPid(QStringLiteral("after")), pid);
    const QString after = QStringLiteral("echo after-$$");
    QTRY_COMPARE(transcripts.recentCommands(t.id, 5), (QStringList{before, after}));
    QTest::keyClick(_view->terminal(), Qt::Key_Up);
    QTRY_VERIFY_WITH_TIMEOUT(_view->controller().cursorRowText() &&
                                 _view->controller().cursorRowText()->beforeCursor.endsWith(after),
                             kWaitMs);
    QTest::keyClick(_view->terminal(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(transcripts.recentCommands(t.id, 5), (QStringList{before, after, after}), kWaitMs);
    QVERIFY(transcripts.recentOutput(t.id, 20).contains(QStringLiteral("after-%1").arg(pid)));

    // The window's shortcuts reach the newer view's terminal: clearing it leaves only the prompt.
    _r->terminalTabs.commands.clear(t.id);
    QTRY_VERIFY_WITH_TIMEOUT(!screenText(_view->controller()).contains(QStringLiteral("after-")), kWaitMs);

    // The tab leaves the list: its session ends and its transcript goes with it.
    _r->tabs->arrange(TabsState{});
    QTRY_VERIFY(!session);
    QVERIFY(transcripts.recentCommands(t.id, 5).isEmpty());
    QCOMPARE(transcripts.recentOutput(t.id, 20), QString());
}

void TestTerminalView::floodCountsTheTranscriptsTime_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("flood");
    QTest::addRow("output written into the terminal alone (a local terminal's flood)") << "engine" << true;
    QTest::addRow("the shell's reads, each recorded in the tab's transcript first (an SSH tab's flood)")
        << "shell" << true;
    QTest::addRow("a typed key's echo now and then (an idle thread): every display frame") << "typing" << false;
}

// The view's frame pacing tells a flood by the controller's output load, which counts an SSH tab's transcript
// as well as the engine: output as the tab gets it, the event loop (and the view's frames) running between reads.
// A flood's load is checked against the processor time the thread spends inside the calls that hand the tab its
// output, not against the wall clock: on a loaded machine the process waits for a core between reads and inside
// the calls, and that wait is nobody's output (the load, counted on the wall clock, can only come out larger).
void TestTerminalView::floodCountsTheTranscriptsTime()
{
    QFETCH(QString, output);
    QFETCH(bool, flood);
    SshTabView* view = show(tab(details()));
    acceptHostKeyWhenAsked();
    QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("connected"), kWaitMs);
    QVERIFY(view->terminal()->isVisible());
    QTest::qWait(200); // the prompt's output is shown
    QByteArray read;
    for (int i = 0; read.size() < 32 * 1024; ++i)
        read += "build step " + QByteArray::number(i) + ": compiled module and linked it in place, no warnings\r\n";

    const std::chrono::nanoseconds outputBefore = view->controller().outputLoad().total();
    auto outputMs = [&] {
        return std::chrono::duration<double, std::milli>(view->controller().outputLoad().total() - outputBefore)
            .count();
    };
    QElapsedTimer wall;
    wall.start();
    if (output == QLatin1String("typing")) {
        for (int i = 0; i < 10; ++i) {
            view->session().feedShellOutput("x");
            QTest::qWait(20);
        }
        vardel::FramePacing pacing;
        pacing.sinceFrameMs = wall.nsecsElapsed() / 1e6;
        pacing.outputMs = outputMs();
        QVERIFY2(pacing.flood() == flood,
                 qPrintable(QStringLiteral("output took %1 of %2 ms").arg(pacing.outputMs).arg(pacing.sinceFrameMs)));
        return;
    }
    const auto threadTime = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    std::chrono::nanoseconds handing{0};
    while (wall.elapsed() < 300) {
        const std::chrono::nanoseconds callStart = threadTime();
        if (output == QLatin1String("engine"))
            view->controller().write(read);
        else
            view->session().feedShellOutput(read);
        handing += threadTime() - callStart;
        QCoreApplication::processEvents();
    }
    // Nearly all of it is output: what the load leaves out is the calls' own few steps around the work it times.
    const double handingMs = std::chrono::duration<double, std::milli>(handing).count();
    vardel::FramePacing pacing;
    pacing.sinceFrameMs = handingMs;
    pacing.outputMs = outputMs();
    QVERIFY2(pacing.flood() == flood && pacing.outputMs >= 0.8 * handingMs,
             qPrintable(QStringLiteral("output counted %1 of the %2 ms spent handing it over")
                            .arg(pacing.outputMs)
                            .arg(handingMs)));
}

// A grid card at its smallest tells a failed attempt, an attempt under way (and the wait for its details before
// it) and an ended session in a line that fits, in every language: the reason (whole, or elided with the whole of it as tooltip and accessible
// description) and a Connect button whose label shows whole; nothing is cut off by the card's edge and every
// control is named. Cards a little larger, around where the whole failure panel starts to fit, read as well.
void TestTerminalView::smallCardTellsItsState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("card");
    for (const char* state : {"failed", "waiting", "connecting", "ended"}) {
        for (const AppLocale& locale : AppLocalizations::supportedLocales())
            QTest::addRow("%s, %s", state, qPrintable(locale.toString()))
                << QString::fromLatin1(state) << locale.toString() << kSmallestCard;
    }
    for (const int height : {240, 260, 280, 300})
        QTest::addRow("failed, de, %d high", height) << "failed"
                                                     << "de" << QSize(kSmallestCard.width(), height);
    QTest::addRow("ended, ru, 420 x 240") << "ended"
                                          << "ru" << QSize(420, 240);
}

void TestTerminalView::smallCardTellsItsState()
{
    QFETCH(QString, state);
    QFETCH(QString, language);
    QFETCH(QSize, card);
    AppLocale locale;
    for (const AppLocale& supported : AppLocalizations::supportedLocales()) {
        if (supported.toString() == language)
            locale = supported;
    }
    SilentPeer silent;
    QVERIFY(silent.isListening());
    const int port = state == QLatin1String("failed") ? 1 // nothing listens there
        : state == QLatin1String("connecting")        ? int(silent.serverPort())
                                                      : -1;
    const bool waiting = state == QLatin1String("waiting"); // for the tab list's details
    SshTabView* view =
        _r->showTab(_window, tab(waiting ? std::nullopt : std::optional<Json>(details(port))), true, card, locale);
    _view = view;
    // Placed as a grid places its card: at that size whatever the view would rather have.
    delete _window->layout();
    _window->setFixedSize(card);
    view->setGeometry(QRect(QPoint(0, 0), card));
    view->setInHostGrid(true);
    view->setExpandControl(true, false);
    const std::unique_ptr<const AppLocalizations> texts = lookupAppLocalizations(locale);
    QString reason;
    if (waiting) {
        QCOMPARE(int(view->body().kind), int(TerminalBodyKind::waiting));
    } else if (state == QLatin1String("connecting")) {
        // The attempt's own line, in the row's language: "Connecting to <address>..." once the attempt started.
        const QString address = _sshd->host() + u':' + QString::number(silent.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(view->statusText().contains(address), kWaitMs);
        QCOMPARE(view->session().status(), QStringLiteral("connecting"));
    } else {
        if (state == QLatin1String("ended")) {
            acceptHostKeyWhenAsked();
            QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("connected"), kWaitMs);
            view->terminal()->setFocus();
            QTest::keyClicks(view->terminal(), QStringLiteral("exit"));
            QTest::keyClick(view->terminal(), Qt::Key_Return);
        }
        QTRY_COMPARE_WITH_TIMEOUT(int(view->body().kind), int(TerminalBodyKind::error), kWaitMs);
        // In the view's language, as the panel says it.
        reason = view->session().errorText(*texts).value_or(QString());
        QVERIFY(!reason.isEmpty());
        if (state == QLatin1String("ended"))
            QCOMPARE(reason, texts->sessionEnded());
    }
    QApplication::setActiveWindow(_window.get());
    // The layout of the state just shown settles within a few turns.
    (void)QTest::qWaitFor([&] { return unreadable(view).isEmpty(); }, kWaitMs); // the check below says what is left

    const QString png = testpaths::artifactsDir() +
        QStringLiteral("/terminalview-small-%1-%2-%3x%4.png")
            .arg(state, locale.toString())
            .arg(card.width())
            .arg(card.height());
    QVERIFY(_window->grab().save(png));
    const QStringList faults = unreadable(view) + accessiblewalk::faults(view);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n')) + QStringLiteral("\n(see ") + png + u')'));

    if (waiting)
        return;
    if (state == QLatin1String("connecting")) {
        // The status line says it: elided, its tooltip holds the whole.
        auto* status = view->findChild<ElidedLabel*>(QStringLiteral("status-message"));
        QVERIFY(status->isVisible());
        QCOMPARE(status->toolTip(), plainToolTip(view->statusText()));
        return;
    }
    auto* panel = view->findChild<HostConnectionErrorPanel*>();
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->errorText(), reason);
    // The reason is shown: in the whole panel as it is, in the line elided with the whole of it as tooltip and
    // accessible description.
    bool told = false;
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(panel) || label->text() != reason)
            continue;
        told = !qobject_cast<ElidedLabel*>(label) ||
            (label->toolTip() == plainToolTip(reason) && label->accessibleDescription() == reason);
    }
    QVERIFY2(told, qPrintable(reason));
    QPushButton* connectButton = panel->connectButton();
    QVERIFY(connectButton->isVisibleTo(view));
    QCOMPARE(connectButton->accessibleName(), texts->connect());
    QVERIFY2(connectButton->text().contains(texts->connect()), qPrintable(connectButton->text()));

    // The card grows until the whole panel fits, and shrinks again: the keyboard stays on Connect.
    const bool compact = panel->compact();
    connectButton->setFocus();
    QTRY_VERIFY(connectButton->hasFocus());
    for (const QSize size : {QSize(640, 420), card}) {
        _window->setFixedSize(size);
        view->setGeometry(QRect(QPoint(0, 0), size));
        QTRY_COMPARE(panel->compact(), size == card && compact);
        QTRY_VERIFY(panel->connectButton()->hasFocus());
    }
}

QTEST_MAIN(TestTerminalView)
#include "tst_terminalview.moc"
