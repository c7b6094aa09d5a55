// The SSH tab's terminal as Linux desktops have it, against the real sshd, on an X server (the primary
// selection exists only there): plain Ctrl+letter reaches the program while the terminal's own shortcuts are
// Ctrl+Shift+C, V, A and K; a finished selection fills the primary selection and a middle click pastes it
// through the tab's paste path; Shift+PageUp, PageDown, Home and End scroll the normal screen and reach the
// program only on the alternate one; the application's tab-switching keys reach the window; the grid sits
// inside the padding and selected text reads on the selection. Each byte the program gets is read back by
// the program itself (od on the remote side, its terminal in raw mode). The selection is rendered to PNG in
// both themes.
#include "SshdFixture.h"
#include "ViewRegistry.h"

#include "providers/home/HomeRules.h"
#include "services/terminal/SshTerminalSession.h"
#include "utils/ColorUtils.h"
#include "widgets/terminal/SshTabView.h"
#include "widgets/terminal/TerminalTabLayout.h"

#include "controller/TerminalController.h"
#include "view/TerminalSurface.h"

#include "TestPaths.h"

#include <QApplication>
#include <QClipboard>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvane;
using namespace korvane::testing;

namespace {

// What a program gets, as od prints it: two hexadecimal digits per byte.
QString hexOf(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// Records the key presses that reach the watched widget (propagated from the terminal that left them), but
// for lone modifiers.
class KeyRecorder : public QObject {
public:
    QList<QKeyCombination> keys;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Control && key->key() != Qt::Key_Shift)
            keys << QKeyCombination(key->modifiers(), Qt::Key(key->key()));
        return false;
    }
};

} // namespace

class TestTerminalKeys : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void ctrlLettersReachTheProgramAndCtrlShiftIsTheTerminals();
    void middleClickPastesThePrimarySelection_data();
    void middleClickPastesThePrimarySelection();
    void shiftPagingScrollsTheNormalScreen_data();
    void shiftPagingScrollsTheNormalScreen();
    void tabSwitchingKeysReachTheWindow();
    void gridInsideThePaddingAndSelectionReads_data();
    void gridInsideThePaddingAndSelectionReads();

private:
    TerminalTab tab(bool teamHostWithoutPaste = false) const;
    // The view of `t`, connected, with the keyboard in its terminal.
    SshTabView* showConnected(const TerminalTab& t, bool dark = true);
    vardel::TerminalSurface* terminal() const { return _view->terminal(); }
    // Runs a command that reads `count` bytes in raw mode (after writing `modes`, undone by `undo`) and prints
    // them in hexadecimal; `act` runs once the program reads. Empty when no answer comes.
    QString programGets(int count, const std::function<void()>& act, const QString& modes = {},
                        const QString& undo = {});
    void type(const QString& line);
    bool waitForScreen(const QRegularExpression& pattern, QRegularExpressionMatch* match = nullptr);
    // The viewport row whose text is `text`; -1 when none.
    int rowOf(const QString& text);
    QPointF cellCentre(int row, int col) const;
    void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers mods = Qt::NoModifier);
    void click(QPointF pos, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier);
    // Prints `word` on a line of its own and double-clicks it.
    void selectPrintedWord(const QString& word);

    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<ViewRegistry> _r;
    std::unique_ptr<QWidget> _window;
    SshTabView* _view = nullptr;
};

void TestTerminalKeys::initTestCase()
{
    QString why;
    _sshd = SshdFixture::start(_tmp.path(), &why);
    QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    QVERIFY2(QGuiApplication::clipboard()->supportsSelection(),
             "no primary selection: run on an X server (tests/fixtures/with-xvfb.sh)");
    _r = std::make_unique<ViewRegistry>();
}

void TestTerminalKeys::cleanupTestCase()
{
    QTest::qWait(500);
    _r.reset();
    _sshd.reset();
}

void TestTerminalKeys::cleanup()
{
    _sshd->printLogIfFailed();
    _window.reset();
    _view = nullptr;
}

TerminalTab TestTerminalKeys::tab(bool teamHostWithoutPaste) const
{
    TerminalTab t = sshdTab(*_sshd, QStringLiteral("tab-1-1"));
    t.host.isTeamHost = teamHostWithoutPaste;
    t.host.allowClipboardPaste = !teamHostWithoutPaste;
    return t;
}

SshTabView* TestTerminalKeys::showConnected(const TerminalTab& t, bool dark)
{
    _view = _r->showTab(_window, t, dark, QSize(900, 560));
    trustHostKeysIn(_window.get());
    if (!QTest::qWaitFor([this] { return _view->session().status() == QLatin1String("connected"); }, 120000))
        return nullptr;
    QApplication::setActiveWindow(_window.get());
    terminal()->setFocus();
    return _view;
}

void TestTerminalKeys::type(const QString& line)
{
    QTest::keyClicks(terminal(), line);
    QTest::keyClick(terminal(), Qt::Key_Return);
}

bool TestTerminalKeys::waitForScreen(const QRegularExpression& pattern, QRegularExpressionMatch* match)
{
    return QTest::qWaitFor(
        [&] {
            const QRegularExpressionMatch m = pattern.match(screenText(_view->controller()));
            if (match)
                *match = m;
            return m.hasMatch();
        },
        60000);
}

QString TestTerminalKeys::programGets(int count, const std::function<void()>& act, const QString& modes,
                                      const QString& undo)
{
    // The marker is split in the command line, so only the program's own output matches.
    type(QStringLiteral("stty raw -echo; printf '%1RE''ADY\\r\\n'; r=$(head -c %2 | od -An -tx1 | tr -d ' \\n'); "
                        "printf '%3'; stty sane; echo \"GOT${r}END\"")
             .arg(modes)
             .arg(count)
             .arg(undo));
    if (!waitForScreen(QRegularExpression(QStringLiteral("(^|\\n)READY"))))
        return {};
    act();
    QRegularExpressionMatch match;
    if (!waitForScreen(QRegularExpression(QStringLiteral("GOT([0-9a-f]*)END")), &match))
        return {};
    return match.captured(1);
}

int TestTerminalKeys::rowOf(const QString& text)
{
    vardel::TerminalControllerImpl& c = _view->controller();
    int found = -1;
    for (int row = 0; row < terminal()->rows() && found < 0; ++row) {
        c.selectLine(row);
        if (c.selectedText().trimmed() == text)
            found = row;
    }
    c.clearSelection();
    return found;
}

QPointF TestTerminalKeys::cellCentre(int row, int col) const
{
    const vardel::CellMetrics& m = terminal()->metrics();
    return QPointF(terminal()->padding().left() + (col + 0.5) * m.cellWidth,
                   terminal()->padding().top() + (row + 0.5) * m.cellHeight);
}

void TestTerminalKeys::mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons held,
                             Qt::KeyboardModifiers mods)
{
    QMouseEvent e(type, pos, terminal()->mapToGlobal(pos), button, held, mods);
    QApplication::sendEvent(terminal(), &e);
}

void TestTerminalKeys::click(QPointF pos, Qt::MouseButton button, Qt::KeyboardModifiers mods)
{
    mouse(QEvent::MouseButtonPress, pos, button, button, mods);
    mouse(QEvent::MouseButtonRelease, pos, button, Qt::NoButton, mods);
}

void TestTerminalKeys::selectPrintedWord(const QString& word)
{
    const QString split = word.left(2) + QStringLiteral("''") + word.mid(2);
    type(QStringLiteral("echo ") + split);
    QVERIFY(waitForScreen(QRegularExpression(QStringLiteral("\\n") + word)));
    const int row = rowOf(word);
    QVERIFY(row >= 0);
    click(cellCentre(row, 1));
    click(cellCentre(row, 1));
    QCOMPARE(_view->controller().selectedText(), word);
}

// Plain Ctrl+C (with a selection too), A, K and V reach the program; Ctrl+Shift+C copies a selection and,
// without one, sends nothing (never an interrupt); Ctrl+Shift+A selects all and sends nothing; Ctrl+Shift+V
// pastes the clipboard; Ctrl+Shift+K clears (its form feed asks the program to redraw).
void TestTerminalKeys::ctrlLettersReachTheProgramAndCtrlShiftIsTheTerminals()
{
    QVERIFY(showConnected(tab()));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QClipboard* clipboard = QGuiApplication::clipboard();
    vardel::TerminalControllerImpl& c = _view->controller();
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const QString got = programGets(10, [&] {
        const int row = rowOf(QStringLiteral("READY"));
        QVERIFY(row >= 0);
        click(cellCentre(row, 1));
        click(cellCentre(row, 1));
        QCOMPARE(c.selectedText(), QStringLiteral("READY"));
        QCOMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("READY"));

        QTest::keyClick(terminal(), Qt::Key_C, ctrlShift);
        QCOMPARE(clipboard->text(), QStringLiteral("READY"));
        clipboard->setText(QStringLiteral("pz"));
        QTest::keyClick(terminal(), Qt::Key_C, ctrl); // 03, the selection there or not
        QCOMPARE(clipboard->text(), QStringLiteral("pz"));
        QTest::qWait(400); // a click of its own, not a third of the double click's series
        click(cellCentre(row + 2, 3));
        QVERIFY(!c.selection());
        QTest::keyClick(terminal(), Qt::Key_C, ctrlShift); // nothing to copy: nothing sent either
        QCOMPARE(clipboard->text(), QStringLiteral("pz"));
        QTest::keyClick(terminal(), Qt::Key_A, ctrl); // 01
        QTest::keyClick(terminal(), Qt::Key_K, ctrl); // 0b
        QTest::keyClick(terminal(), Qt::Key_V, ctrl); // 16
        QVERIFY(!c.selection());
        QTest::keyClick(terminal(), Qt::Key_A, ctrlShift);
        QVERIFY(c.selection());
        QTest::keyClick(terminal(), Qt::Key_V, ctrlShift); // 70 7a
        QTest::keyClick(terminal(), Qt::Key_K, ctrlShift); // 0c
        // 78 78 78, and one more: the read ends even when a key above sent nothing it should have.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(terminal(), Qt::Key_X);
    });
    QCOMPARE(got, hexOf("\x03\x01\x0b\x16pz\x0cxxx"));
}

void TestTerminalKeys::middleClickPastesThePrimarySelection_data()
{
    QTest::addColumn<bool>("teamHostWithoutPaste");
    QTest::addColumn<QString>("modes");
    QTest::addColumn<QString>("undo");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<int>("count");        // the bytes the program reads: the click's and a typed x
    QTest::addColumn<QString>("expected"); // a pattern over them, in hexadecimal
    const QString word = hexOf("PRIMARYWORD");
    const QString x = hexOf("x");
    QTest::addRow("the selection, not the clipboard")
        << false << QString() << QString() << Qt::KeyboardModifiers() << 12 << QStringLiteral("^%1%2$").arg(word, x);
    QTest::addRow("the program asked for bracketed paste: inside its marks")
        << false << QStringLiteral("\\033[?2004h") << QStringLiteral("\\033[?2004l") << Qt::KeyboardModifiers() << 24
        << QStringLiteral("^%1%2%3%4$").arg(hexOf("\x1b[200~"), word, hexOf("\x1b[201~"), x);
    QTest::addRow("a team host without paste: refused like any paste")
        << true << QString() << QString() << Qt::KeyboardModifiers() << 1 << QStringLiteral("^%1$").arg(x);
    QTest::addRow("the program tracks the mouse: the click is its own (press and release)")
        << false << QStringLiteral("\\033[?1000h") << QStringLiteral("\\033[?1000l") << Qt::KeyboardModifiers() << 13
        << QStringLiteral("^(%1.{6}){2}%2$").arg(hexOf("\x1b[M"), x);
    QTest::addRow("the program tracks the mouse, Shift held: pasted")
        << false << QStringLiteral("\\033[?1000h") << QStringLiteral("\\033[?1000l")
        << Qt::KeyboardModifiers(Qt::ShiftModifier) << 12 << QStringLiteral("^%1%2$").arg(word, x);
}

void TestTerminalKeys::middleClickPastesThePrimarySelection()
{
    QFETCH(bool, teamHostWithoutPaste);
    QFETCH(QString, modes);
    QFETCH(QString, undo);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(int, count);
    QFETCH(QString, expected);
    QVERIFY(showConnected(tab(teamHostWithoutPaste)));
    QGuiApplication::clipboard()->setText(QStringLiteral("clipboard"));
    selectPrintedWord(QStringLiteral("PRIMARYWORD"));
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("PRIMARYWORD"));
    const QString got = programGets(
        count,
        [&] {
            click(cellCentre(2, 4), Qt::MiddleButton, mods);
            QTest::keyClick(terminal(), Qt::Key_X);
        },
        modes, undo);
    QVERIFY2(QRegularExpression(expected).match(got).hasMatch(), qPrintable(got + QStringLiteral(" vs ") + expected));
}

void TestTerminalKeys::shiftPagingScrollsTheNormalScreen_data()
{
    QTest::addColumn<bool>("alternate");
    QTest::addColumn<QByteArray>("sent");
    QTest::addRow("normal screen: the view scrolls, nothing is sent") << false << QByteArray();
    QTest::addRow("alternate screen: the program gets the keys")
        << true << QByteArray("\x1b[5;2~\x1b[5;2~\x1b[6;2~\x1b[1;2H\x1b[1;2F");
}

void TestTerminalKeys::shiftPagingScrollsTheNormalScreen()
{
    QFETCH(bool, alternate);
    QFETCH(QByteArray, sent);
    QVERIFY(showConnected(tab()));
    type(QStringLiteral("seq 1 300"));
    QVERIFY(waitForScreen(QRegularExpression(QStringLiteral("\\n300\\n"))));
    vardel::TerminalControllerImpl& c = _view->controller();
    const QString got = programGets(
        int(sent.size()) + 1,
        [&] {
            const auto at = c.scrollbar();
            const quint64 bottom = at.total - at.len;
            QVERIFY(alternate || bottom > 2 * at.len);
            // A page is the view's rows.
            const std::pair<Qt::Key, quint64> steps[] = {{Qt::Key_PageUp, bottom - at.len},
                                                         {Qt::Key_PageUp, bottom - 2 * at.len},
                                                         {Qt::Key_PageDown, bottom - at.len},
                                                         {Qt::Key_Home, 0},
                                                         {Qt::Key_End, bottom}};
            for (const auto& [key, offset] : steps) {
                QTest::keyClick(terminal(), key, Qt::ShiftModifier);
                if (!alternate)
                    QCOMPARE(quint64(c.scrollbar().offset), offset);
            }
            QTest::keyClick(terminal(), Qt::Key_X);
        },
        alternate ? QStringLiteral("\\033[?1049h") : QString(), alternate ? QStringLiteral("\\033[?1049l") : QString());
    QCOMPARE(got, hexOf(sent + "x"));
}

// Ctrl+1 to Ctrl+9 and Ctrl+PageUp/PageDown reach the window, which switches tabs with them; the program gets
// none of them (Ctrl+2 to Ctrl+8 would be control characters). Ctrl+[ (Escape) and Ctrl+] stay the program's.
void TestTerminalKeys::tabSwitchingKeysReachTheWindow()
{
    QVERIFY(showConnected(tab()));
    KeyRecorder window;
    _window->installEventFilter(&window);
    const QString got = programGets(3, [&] {
        for (const QKeyCombination keys : tabSwitchingKeys())
            QTest::keyClick(terminal(), keys.key(), keys.keyboardModifiers());
        QTest::keyClick(terminal(), Qt::Key_BracketLeft, Qt::ControlModifier);
        QTest::keyClick(terminal(), Qt::Key_BracketRight, Qt::ControlModifier);
        QTest::keyClick(terminal(), Qt::Key_X);
    });
    QCOMPARE(got, hexOf("\x1b\x1dx"));
    QVERIFY(window.keys == tabSwitchingKeys());
    QVERIFY(tabSwitchingKeys().contains(Qt::CTRL | Qt::Key_PageDown));
}

void TestTerminalKeys::gridInsideThePaddingAndSelectionReads_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addRow("dark") << true;
    QTest::addRow("light") << false;
}

// The first column starts inside the view's padding, not at its edge beside the sidebar; a selected glyph
// (drawn in the terminal's background colour) stands at least 3:1 against the selection around it.
void TestTerminalKeys::gridInsideThePaddingAndSelectionReads()
{
    QFETCH(bool, dark);
    QVERIFY(showConnected(tab(), dark));
    type(QStringLiteral("printf '\\033[1;32mgreen\\033[0m and plain text, selected\\n'"));
    QVERIFY(waitForScreen(QRegularExpression(QStringLiteral("\\ngreen and plain"))));
    const int row = rowOf(QStringLiteral("green and plain text, selected"));
    QVERIFY(row >= 0);
    click(cellCentre(row, 2));
    click(cellCentre(row, 2));
    click(cellCentre(row, 2));
    QVERIFY(_view->controller().selection());
    QTest::qWait(100);
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    QVERIFY(
        _window->grab().save(testpaths::artifactsDir() + QStringLiteral("/terminalkeys-selection-%1.png").arg(theme)));

    // A block in the top-left cell: it starts beyond the padding, not at the view's edge.
    _view->controller().write("\x1b[?25l\x1b[H\x1b[2J\xe2\x96\x88");
    const vardel::CellMetrics& m = terminal()->metrics();
    const vardel::ColorPalette palette = dark ? vardel::ColorPalette::dark() : vardel::ColorPalette::light();
    QImage image = terminal()->grabImage();
    auto pixel = [&](double x, double y) {
        return image.pixelColor(QPointF(x * image.devicePixelRatio(), y * image.devicePixelRatio()).toPoint());
    };
    QCOMPARE(pixel(3, 3), palette.background());
    QCOMPARE(pixel(kTerminalPadding + 1, kTerminalPadding + 1), palette.foreground());

    // The block and a blank beside it, both selected: the glyph's colour against the selection's.
    _view->controller().updateSelection(0, 0, 0, 2, vardel::TerminalSelectionMode::normal);
    image = terminal()->grabImage();
    image.save(testpaths::artifactsDir() + QStringLiteral("/terminalkeys-corner-%1.png").arg(theme));
    const QColor glyph = pixel(kTerminalPadding + m.cellWidth / 2, kTerminalPadding + m.cellHeight / 2);
    const QColor selection = pixel(kTerminalPadding + m.cellWidth * 1.5, kTerminalPadding + m.cellHeight / 2);
    QVERIFY2(
        contrastRatio(glyph, selection) >= 3.0,
        qPrintable(
            QStringLiteral("%1 on %2: %3").arg(glyph.name(), selection.name()).arg(contrastRatio(glyph, selection))));
}

QTEST_MAIN(TestTerminalKeys)
#include "tst_terminalkeys.moc"
