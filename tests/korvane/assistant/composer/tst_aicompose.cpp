// The assistant's composer, message bubbles and command insertion.
//
// Pure tables: the slash menu for what is typed, the parts of a message (text and fenced blocks, the shell
// test, "Risky"), the destructive test and the prepared command. Widgets: the composer's keys (Enter adds a
// line, only the send button sends), its menus and the send button while a reply is pending; the bubbles show
// the model's text as plain text only, with insert and copy buttons where they belong. The insertion table
// runs every access mode against a real shell: bash and dash (with bracketed paste turned on by output) over the
// sshd fixture and in a local shell, one line or several, destructive or not, and checks at the shell that nothing
// runs before the user's own Enter. The composer and a conversation are rendered to PNG in both themes.
#include "../../tabs/tabview/ViewRegistry.h"
#include "../DialogAnswerer.h"

#include "LocalPtyService.h"
#include "PanelWindow.h"
#include "SshdFixture.h"

#include "models/AiAgentRecords.h"
#include "providers/assistant/AiMessageParts.h"
#include "providers/assistant/AiSlashCommands.h"
#include "providers/assistant/AiSlashMenu.h"
#include "screens/assistant/AiCommandInsert.h"
#include "screens/assistant/AiComposer.h"
#include "screens/assistant/AiFaceButton.h"
#include "screens/assistant/AiMessageView.h"
#include "screens/workspaces/LocalTerminalView.h"
#include "services/assistant/AiStateError.h"
#include "widgets/common/ConfirmDialog.h"

#include "controller/TerminalController.h"
#include "providers/platform/PlatformProviders.h"
#include "view/TerminalSurface.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

using namespace korvane;
using namespace korvane::testing;

// Lets an access mode travel inside a QVariant: the insertion table has a column of this type, and
// menusChooseAndCheckTheCurrentEntry reads the mode back from a recorded signal argument.
Q_DECLARE_METATYPE(AiAccessMode)

namespace {

// A part as one line: "text: ..." or "code <language> [shell] [risky]: <body> => <command>".
QString describe(const AiMessagePart& p)
{
    // A text part ends here: its other fields are not printed, so no row of the table says
    // anything about the language or command of a text part.
    if (p.kind == AiMessagePart::Kind::text)
        return QStringLiteral("text: ") + p.text;
    // A block without a language word prints "-", so "code -: get-service" cannot be confused with
    // a block whose language went missing from the expected string.
    QString out = QStringLiteral("code ") + (p.language.isEmpty() ? QStringLiteral("-") : p.language);
    if (p.shell)
        out += QStringLiteral(" shell");
    // Printed whether or not the block is a shell block, so a Python block wrongly marked
    // destructive would show up as "code python risky: ..." and fail its row.
    if (p.destructive)
        out += QStringLiteral(" risky");
    out += QStringLiteral(": ") + p.text;
    // Body and command are both printed because they can differ: the body "$ cd /srv   " keeps its
    // prompt and blanks while the command is "cd /srv". For a block that is not shell the command
    // is left out.
    if (p.shell)
        out += QStringLiteral(" => ") + p.command;
    return out;
}

// Reduces the entries to their command words in menu order, so that one comparison with a
// QStringList checks the count, the order and the choice of entries together.
QStringList commandsOf(const std::vector<AiSlashMenuEntry>& entries)
{
    QStringList out;
    for (const AiSlashMenuEntry& e : entries)
        out << e.command;
    return out;
}

// The three questions word for word as the dialog's label must show them, since DialogAnswerer
// records that label's text and insertion() compares it exactly. This one belongs to a harmless
// command of several lines.
const QString kSeveral = QStringLiteral(
    "This command has more than one line. It goes into the terminal input joined into one line for you to review; "
    "nothing runs until you press Enter. Insert it?");
// Expected for a single harmless line, and there only in the mode that asks for approval; the
// other two modes insert such a line without a question.
const QString kAsk = QStringLiteral("Insert this command into the terminal input?");
// Takes the place of both other questions: a destructive command of three lines is asked about
// once, with this text and the danger button.
const QString kDestructive = QStringLiteral("This command may be destructive. Insert it into the terminal input?");

} // namespace

// One sshd, one provider registry and one local shell service serve the whole run, while each test
// builds its own window into _window. The helpers return raw pointers into that window, so they
// are good only until _window is reset, at the latest in cleanup(). A new test should put its
// window there too, or own it in a local variable as the long-reply test does with its second one.
class TstAiCompose : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls these three by name: initTestCase once before the tests, cleanup after each
    // test function or table row, also a failed one, and cleanupTestCase once at the end. If
    // initTestCase fails, no test runs, but cleanupTestCase still does.
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    // Qt Test pairs a slot with the one of the same name ending in _data: that one fills the table
    // first, then the test runs once for each row. Renaming one without the other would leave
    // QFETCH without data.
    void slashMenu_data();
    void slashMenu();
    void slashChoiceRunsAtOnce_data();
    void slashChoiceRunsAtOnce();
    void enterAddsALineAndOnlyTheButtonSends();
    void whileAReplyIsPendingOnlySendWaits();
    void menusChooseAndCheckTheCurrentEntry();

    void messageParts_data();
    void messageParts();
    void looksDestructive_data();
    void looksDestructive();
    void commandForInsert_data();
    void commandForInsert();
    void bubblesShowPlainTextOnly();
    void copyButtonsCopyWhatTheyShow();
    void textInks_data();
    void textInks();
    void staysAtTheEndUntilTheUserScrolls();
    void longReplyKeepsTheWindowAnswering();
    void pictures_data();
    void pictures();

    void insertion_data();
    void insertion();

private:
    // A composer alone in a window of that size, set up by `setup` before it is shown.
    AiComposer* showComposer(int width, int height, bool dark, const std::function<void(AiComposer*)>& setup = {});
    // Puts a local terminal running bash or /bin/sh into _window and hands the view back through
    // `view`. The window owns the view, and calling this again destroys the former one.
    QWidget* showLocal(bool bash, LocalTerminalView** view);

    // The two folders are declared before the server and the services that use them. Members are
    // destroyed in reverse order, so the folders are removed last even when cleanupTestCase has
    // not reset anything.
    QTemporaryDir _tmp;
    QTemporaryDir _home;
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<ViewRegistry> _r;
    std::unique_ptr<LocalPtyService> _pty;
    std::unique_ptr<QWidget> _window;
    // Counts up through the whole run and is never set back. It goes into tab ids and folder names
    // such as "row-12", so a row cannot find files or a tab that an earlier row left behind.
    int _row = 0;
};

void TstAiCompose::initTestCase()
{
    // Receives the reason when the server does not start; the fixture pointer is null then, and
    // the reason is printed with the failure.
    QString why;
    _sshd = SshdFixture::start(_tmp.path(), &why);
    QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    QVERIFY2(QFile::exists(QStringLiteral("/bin/bash")) && QFile::exists(QStringLiteral("/bin/sh")),
             "no /bin/bash or /bin/sh: run scripts/install-deps.sh");
    _r = std::make_unique<ViewRegistry>();
    _pty = std::make_unique<LocalPtyService>(std::chrono::milliseconds(300));
    // The service is given by reference and stays owned by the test, so it has to outlive the
    // registry: cleanupTestCase resets _r before _pty. The override is in place before the first
    // view is built from this registry.
    _r->registry->overrideWith(localPtyProvider, static_cast<LocalPty&>(*_pty));
    // The local shell as the service finds it: the test's own home, with a prompt of its own for bash.
    QFile profile(_home.filePath(QStringLiteral(".bash_profile")));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    // The prompt ends in "$ " because insertion() waits for just that text to know that the shell
    // is ready. PROMPT_COMMAND is unset since bash runs it before each prompt, where it could
    // print or change something.
    profile.write("PS1='local$ '\nunset PROMPT_COMMAND\n");
    // Closing writes the buffered text out, so a shell started later finds the whole profile.
    profile.close();
    // Set for the whole process and inherited by the shells it starts. It must come before the
    // first local terminal, and it is not put back afterwards.
    qputenv("HOME", _home.path().toUtf8());
    // Starts with an empty clipboard, so the copy tests cannot succeed on text that was there
    // before the run.
    QGuiApplication::clipboard()->clear();
}

void TstAiCompose::cleanup()
{
    if (_sshd)
        _sshd->printLogIfFailed();
    // Destroys the window with its widgets before the next row builds another, so findChildren and
    // the focus checks of that row see only its own widgets.
    _window.reset();
    // Objects marked with deleteLater() would otherwise wait for the event loop, which may next
    // run in the middle of the following row. Sending these events now frees them here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TstAiCompose::cleanupTestCase()
{
    // The order matters: first the window, whose views were built from the registry, then the
    // tabs, then the registry, and last the services and the server that the registry and its
    // sessions rely on.
    _window.reset();
    // The registry is null when initTestCase stopped early, for instance because the server did
    // not start. Arranging an empty state leaves no tabs behind.
    if (_r)
        _r->tabs->arrange(TabsState{});
    // Runs the event loop with no tabs left, so whatever their closing has queued can finish while
    // the registry, the shell service and the server still exist.
    QTest::qWait(300);
    _r.reset();
    _pty.reset();
    _sshd.reset();
}

// ---- the composer

AiComposer* TstAiCompose::showComposer(int width, int height, bool dark, const std::function<void(AiComposer*)>& setup)
{
    // Filled by the builder below, which panelwindow::show calls with the parent widget. It is
    // captured by reference, so it is set once show() returns.
    AiComposer* composer = nullptr;
    _window = panelwindow::show(
        [&](QWidget* w) {
            composer = new AiComposer(w);
            // The default argument is an empty std::function, and calling one would throw
            // std::bad_function_call.
            if (setup)
                setup(composer);
            return composer;
        },
        width, height, dark);
    return composer;
}

void TstAiCompose::slashMenu_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    QStringList all;
    // The full list comes from the command table itself, so a new command needs no change in the
    // bare-slash row. The search rows name their results: a new command whose name or description
    // contains "disk" would have to be added there.
    for (const AiSlashCommand& command : aiSlashCommands())
        all << command.command;
    QTest::newRow("a bare slash: every command in table order") << "/" << all;
    QTest::newRow("/disk: analyze-host by its description, check-disk by its command")
        << "/disk" << QStringList{"/analyze-host", "/check-disk"};
    QTest::newRow("/swap: check-memory only, by its description") << "/swap" << QStringList{"/check-memory"};
    QTest::newRow("/mem with leading blanks: analyze-host and check-memory")
        << "   /mem" << QStringList{"/analyze-host", "/check-memory"};
    // The blanks around the word are dropped and the case is ignored, so this finds the same two
    // entries as "/disk".
    QTest::newRow("upper case and blanks after the slash") << "/  DISK " << QStringList{"/analyze-host", "/check-disk"};
    QTest::newRow("/xyz: no menu") << "/xyz" << QStringList{};
    // A slash further inside the text does not count; it has to be the first character that is not
    // blank.
    QTest::newRow("text that does not begin with a slash: no menu") << "check /disk" << QStringList{};
    QTest::newRow("empty: no menu") << "" << QStringList{};
}

void TstAiCompose::slashMenu()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    // The entries are built from the English texts, and the search looks into their descriptions
    // as well. The row for "/swap" finds check-memory only that way, so the expected results
    // depend on the English wording.
    AiComposer* composer =
        showComposer(420, 720, true, [](AiComposer* c) { c->setSlashCommands(aiSlashMenuEntries(aiEnglishTexts())); });
    composer->focusField();
    // Typed key by key, so the menu is filtered again after each character as it is for a user;
    // the checks look at the state after the last one.
    QTest::keyClicks(composer->field(), typed);
    QCOMPARE(composer->text(), typed);
    QCOMPARE(commandsOf(composer->matchingCommands()), shown);
    // An empty result hides the menu instead of showing an empty box, and the menu's own list must
    // agree with what the composer reports.
    QCOMPARE(composer->slashMenu()->isVisible(), !shown.isEmpty());
    QCOMPARE(commandsOf(composer->slashMenu()->commands()), shown);
    if (!shown.isEmpty()) {
        // As high as its rows, at most 0.28 of this 720-pixel window (201).
        QCOMPARE(composer->slashMenu()->height(),
                 std::min(int(shown.size()) * AiSlashCommandMenu::rowHeight + 10, 201));
        // The scroll bar goes by the number of rows, not by the height: with the two rows of
        // "/disk" it appears when needed, from four rows on it is always there.
        QCOMPARE(composer->slashMenu()->verticalScrollBarPolicy(),
                 shown.size() > 3 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    }
    // The menu follows the text: gone once the text no longer begins with "/".
    composer->setText(QStringLiteral("hello"));
    QVERIFY(!composer->slashMenu()->isVisible());
}

void TstAiCompose::slashChoiceRunsAtOnce_data()
{
    QTest::addColumn<bool>("keyboard");
    QTest::newRow("a click on the entry") << false;
    QTest::newRow("Down from the field, Down, Enter") << true;
}

// /check-disk chosen while the composer holds /disk: the command goes out at once, without the send button.
void TstAiCompose::slashChoiceRunsAtOnce()
{
    QFETCH(bool, keyboard);
    AiComposer* composer =
        showComposer(420, 720, false, [](AiComposer* c) { c->setSlashCommands(aiSlashMenuEntries(aiEnglishTexts())); });
    // Both spies exist before the first key, so anything sent while typing would be counted as
    // well.
    QSignalSpy chosen(composer, &AiComposer::slashCommandChosen);
    QSignalSpy submitted(composer, &AiComposer::submitted);
    composer->focusField();
    QTest::keyClicks(composer->field(), QStringLiteral("/disk"));
    AiSlashCommandMenu* menu = composer->slashMenu();
    // Fixes what the indexes mean below: entry 0 is /analyze-host and entry 1 is /check-disk, the
    // order that the slashMenu table expects for "/disk".
    QCOMPARE(menu->count(), 2);
    if (keyboard) {
        // The first Down only moves the keyboard from the field into the list, where the first
        // entry is current; the second Down then reaches entry 1. The later keys therefore go to
        // the menu, not to the field.
        QTest::keyClick(composer->field(), Qt::Key_Down);
        QVERIFY(menu->hasFocus());
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    } else {
        // An item view takes its mouse events on its viewport, and visualItemRect gives the
        // rectangle in the viewport's coordinates, so the click must be sent there.
        const QRect row = menu->visualItemRect(menu->item(1));
        QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, row.center());
    }
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("/check-disk"));
    // A chosen command has a signal of its own. If submitted came as well, a panel listening to
    // both would send two messages for one choice.
    QCOMPARE(submitted.size(), 0);
}

void TstAiCompose::enterAddsALineAndOnlyTheButtonSends()
{
    AiComposer* composer = showComposer(420, 600, true);
    QSignalSpy submitted(composer, &AiComposer::submitted);
    composer->focusField();
    // Measured while the field is still empty, as the base for the check that it grows.
    const int oneLine = composer->field()->height();
    QCOMPARE(oneLine, AiComposer::minFieldHeight);
    QTest::keyClicks(composer->field(), QStringLiteral("why is"));
    // Plain Return here and Shift+Return further down must both add a line and send nothing;
    // text() then holds an ordinary "\n" for either of them.
    QTest::keyClick(composer->field(), Qt::Key_Return);
    QTest::keyClicks(composer->field(), QStringLiteral("the disk"));
    QTest::keyClick(composer->field(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(composer->field(), QStringLiteral("full?"));
    QCOMPARE(submitted.size(), 0);
    QCOMPARE(composer->text(), QStringLiteral("why is\nthe disk\nfull?"));
    // The field grew with its lines, and stops at 96 pixels.
    QVERIFY(composer->field()->height() > oneLine);
    // Three lines and eight more make eleven, enough to reach the limit; without a limit the field
    // would go on growing and push the messages away.
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(composer->field(), Qt::Key_Return);
    QCOMPARE(composer->field()->height(), AiComposer::maxFieldHeight);
    // The eight added line breaks are removed again, so that the text sent can be compared
    // exactly.
    composer->setText(QStringLiteral("why is\nthe disk\nfull?"));

    composer->sendButton()->click();
    // The text goes out as written, with its line breaks.
    QCOMPARE(submitted.size(), 1);
    QCOMPARE(submitted.at(0).at(0).toString(), QStringLiteral("why is\nthe disk\nfull?"));
    // A screen reader presses it through its accessible action.
    QAccessibleInterface* send = QAccessible::queryAccessibleInterface(composer->sendButton());
    // Qt keeps and frees the interface itself, so the test must not delete it. A button without an
    // action interface could be read aloud but not pressed.
    QVERIFY(send && send->actionInterface());
    QCOMPARE(send->text(QAccessible::Name), QStringLiteral("Send"));
    QVERIFY2(send->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()),
             qPrintable(send->actionInterface()->actionNames().join(',')));
    // The press takes the same way as a click, so the count goes from one to two.
    send->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(submitted.size(), 2);
    // Keyboard: the field, then the approval mode, the model and the send button, each with a name.
    QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(_window.get()), QStringList{});
    // Tab moves the focus only inside an active window, and focusWidget() is null without one, so
    // the window is activated before the focus is checked.
    QApplication::setActiveWindow(_window.get());
    composer->focusField();
    // In a text field Tab could insert a tab character; here it has to leave the field and land on
    // the next control, the approval mode.
    QTest::keyClick(composer->field(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), composer->accessModeButton());
}

void TstAiCompose::whileAReplyIsPendingOnlySendWaits()
{
    AiComposer* composer = showComposer(420, 600, true, [](AiComposer* c) {
        c->setSlashCommands(aiSlashMenuEntries(aiEnglishTexts()));
        c->setProviderLabel(QStringLiteral("Ollama"));
        c->setModels({QStringLiteral("llama3.2")}, QStringLiteral("llama3.2"), false);
    });
    QSignalSpy submitted(composer, &AiComposer::submitted);
    // A control of the window after the composer, where a disabled button would pass the keyboard on to.
    auto* after = new QPushButton(QStringLiteral("Add Workspace"), _window.get());
    after->show();
    QApplication::setActiveWindow(_window.get());
    // hasFocus() is true only in the active window, so the focus checks below would fail if they
    // ran before the window system has activated it.
    QVERIFY(QTest::qWaitForWindowActive(_window.get()));
    // Gives a button the focus, makes it wait, and expects the focus in the text field. Qt moves
    // the focus on when a focused widget is disabled, so without help from the composer it would
    // go to another control. The check macros leave only this lambda: a failure is recorded, but
    // the test function goes on.
    const auto keyboardStaysInTheComposer = [&](QWidget* waiting, const std::function<void()>& wait) {
        waiting->setFocus(Qt::MouseFocusReason); // as a click leaves it
        QVERIFY(waiting->hasFocus());
        wait();
        QCOMPARE(QApplication::focusWidget(), composer->field());
    };
    keyboardStaysInTheComposer(composer->sendButton(), [&] { composer->setSending(true); });
    composer->setText(QStringLiteral("another question"));
    // click() does nothing on a disabled button, so the question stays in the field and nothing is
    // submitted.
    composer->sendButton()->click();
    QCOMPARE(submitted.size(), 0);
    QVERIFY(!composer->sendButton()->isEnabled());
    // The accessor returns a plainer button type, so the cast relies on the composer building this
    // button as an AiFaceButton. The same holds for the model button below.
    QVERIFY(static_cast<AiFaceButton*>(composer->sendButton())->showsProgress());
    // The user can go on writing and choosing while the reply is pending; the slash menu opens
    // too, as the next check shows.
    QVERIFY(composer->field()->isEnabled());
    QVERIFY(composer->accessModeButton()->isEnabled());
    QVERIFY(composer->modelButton()->isEnabled());
    composer->setText(QStringLiteral("/check"));
    QVERIFY(composer->slashMenu()->isVisible());

    // The models loading: the model menu waits (progress circle), the rest does not.
    keyboardStaysInTheComposer(composer->modelButton(), [&] {
        composer->setModels({QStringLiteral("llama3.2")}, QStringLiteral("llama3.2"), true);
    });
    // At this point both waits are on: the reply is still pending and the models are loading. The
    // two states are ended separately below, and each button must come back.
    QVERIFY(!composer->modelButton()->isEnabled());
    QVERIFY(static_cast<AiFaceButton*>(composer->modelButton())->showsProgress());
    composer->setSending(false);
    composer->setModels({QStringLiteral("llama3.2")}, QStringLiteral("llama3.2"), false);
    QVERIFY(composer->sendButton()->isEnabled());
    QVERIFY(composer->modelButton()->isEnabled());
    // The field still holds "/check", which the send button submits like any other text. A count
    // of one also shows that the click made while waiting was dropped and not kept for later.
    composer->sendButton()->click();
    QCOMPARE(submitted.size(), 1);
}

void TstAiCompose::menusChooseAndCheckTheCurrentEntry()
{
    AiComposer* composer = showComposer(520, 600, false, [](AiComposer* c) {
        c->setProviderLabel(QStringLiteral("OpenAI"));
        c->setModels({QStringLiteral("gpt-4o-mini"), QStringLiteral("gpt-4o-2024-11-20-extended-preview")},
                     QStringLiteral("gpt-4o-2024-11-20-extended-preview"), false);
        c->setAccessMode(AiAccessMode::approveForMe);
    });
    QSignalSpy modes(composer, &AiComposer::accessModeChosen);
    QSignalSpy models(composer, &AiComposer::modelChosen);

    // All checked labels are collected, not just the expected one, so two check marks at once
    // would fail the comparison as well.
    QStringList labels;
    QStringList checked;
    for (QAction* a : composer->accessModeMenu()->actions()) {
        labels << a->text();
        if (a->isChecked())
            checked << a->text();
    }
    QCOMPARE(labels, (QStringList{"Ask for approval", "Approve for me", "Full access"}));
    QCOMPARE(checked, QStringList{"Approve for me"});
    QCOMPARE(composer->accessModeButton()->toolTip(), QStringLiteral("Approval mode"));
    // The open menu, as the user sees it (a window of its own).
    QMenu* menu = composer->accessModeMenu();
    // popup() returns at once, whereas exec() would block the test until someone closed the menu.
    menu->popup(composer->accessModeButton()->mapToGlobal(QPoint(0, composer->accessModeButton()->height())));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // The geometry is asked for only after the menu is on screen, when its rows are laid out. The
    // limit keeps each entry at least 44 pixels high.
    QVERIFY(menu->actionGeometry(menu->actions().at(0)).height() >= 44);
    QVERIFY(panelwindow::savePicture(*menu, QStringLiteral("assistant"), QStringLiteral("approval-menu-light")));
    menu->close();
    QMenu* modelList = composer->modelMenu();
    modelList->popup(composer->modelButton()->mapToGlobal(QPoint(0, composer->modelButton()->height())));
    QVERIFY(QTest::qWaitForWindowExposed(modelList));
    QVERIFY(panelwindow::savePicture(*modelList, QStringLiteral("assistant"), QStringLiteral("model-menu-light")));
    modelList->close();
    // Triggers the entry without the mouse; index 2 is "Full access" in the label order checked
    // above.
    composer->accessModeMenu()->actions().at(2)->trigger();
    QCOMPARE(modes.size(), 1);
    QCOMPARE(modes.at(0).at(0).value<AiAccessMode>(), AiAccessMode::fullAccess);
    // The mode is the tab's: the check mark stays until the panel sets the new mode.
    QCOMPARE(composer->accessModeMenu()->actions().at(1)->isChecked(), true);
    composer->setAccessMode(AiAccessMode::fullAccess);
    QCOMPARE(composer->accessModeMenu()->actions().at(2)->isChecked(), true);

    // The model's face: label and model, cut at 160 pixels.
    QCOMPARE(composer->modelButton()->toolTip(), QStringLiteral("Select model"));
    QVERIFY(composer->modelButton()->width() <= 160);
    // The face ends in an ellipsis because label and model name together do not fit into the
    // width.
    QVERIFY(composer->modelFaceText().endsWith(QChar(0x2026)));
    // Without its last character, the ellipsis, the face must be the beginning of "OpenAI
    // gpt-4o-2024-11-20-extended-preview": label, one blank, model name, cut at the end and not in
    // the middle.
    QVERIFY(
        QStringLiteral("OpenAI gpt-4o-2024-11-20-extended-preview").startsWith(composer->modelFaceText().chopped(1)));
    QCOMPARE(composer->modelMenu()->actions().size(), 2);
    QVERIFY(composer->modelMenu()->actions().at(1)->isChecked());
    // The signal carries the bare model name, without the provider label that the button's face
    // puts before it.
    composer->modelMenu()->actions().at(0)->trigger();
    QCOMPARE(models.size(), 1);
    QCOMPARE(models.at(0).at(0).toString(), QStringLiteral("gpt-4o-mini"));

    // A narrow window: the face is at most 126 wide.
    _window->resize(400, 600);
    // The new width reaches the composer through layout and resize events, so the check polls
    // instead of looking right after resize().
    QTRY_VERIFY(composer->modelButton()->width() <= 126);
}

// ---- message parts

void TstAiCompose::messageParts_data()
{
    // Expected parts are written in the form that describe() prints, so one row checks kind,
    // language, shell test, risk and prepared command at once.
    QTest::addColumn<QString>("content");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("bash block removing a directory: shell, risky")
        << "Clean it up:\n```bash\nrm -rf /var/tmp/build\n```\nThen check again."
        << QStringList{"text: Clean it up:", "code bash shell risky: rm -rf /var/tmp/build => rm -rf /var/tmp/build",
                       "text: Then check again."};
    QTest::newRow("python block: no insert")
        << "```python\nprint('hi')\n```" << QStringList{"code python: print('hi')"};
    // The language says Python, but the first word "sudo" is enough to make the block a shell
    // block with an Insert button. The language alone does not decide.
    QTest::newRow("python block whose body begins with sudo: shell")
        << "```python\nsudo systemctl restart app\n```"
        << QStringList{"code python shell: sudo systemctl restart app => sudo systemctl restart app"};
    QTest::newRow("no language, Get-Service: shell")
        << "```\nGet-Service | Where-Object Status -eq Stopped\n```"
        << QStringList{"code - shell: Get-Service | Where-Object Status -eq Stopped => Get-Service | Where-Object "
                       "Status -eq Stopped"};
    // Without a language the command is recognised by its spelling, and case counts: "Get-Service"
    // is taken for a shell command, "get-service" is not.
    QTest::newRow("no language, get-service in lower case: not shell")
        << "```\nget-service\n```" << QStringList{"code -: get-service"};
    // Here the language decides. It is put into lower case first, so "PowerShell" matches and is
    // also printed as "powershell".
    QTest::newRow("lower-case get-service fenced as PowerShell: shell")
        << "```PowerShell\nget-service\n```" << QStringList{"code powershell shell: get-service => get-service"};
    // The body keeps the prompts and the three blanks after "/srv"; the command loses both on each
    // line, and its lines stay separated by "\n".
    QTest::newRow("prompts stripped for insertion, kept in the block")
        << "```sh\n$ cd /srv   \n$ ls -la\n```"
        << QStringList{"code sh shell: $ cd /srv   \n$ ls -la => cd /srv\nls -la"};
    QTest::newRow("PowerShell prompt stripped")
        << "```ps1\nPS C:\\Users\\me> Get-Process\n```"
        << QStringList{"code ps1 shell: PS C:\\Users\\me> Get-Process => Get-Process"};
    // Blanks and empty lines around a text part are trimmed, so the text between the blocks comes
    // out as just "and".
    QTest::newRow("two blocks and the text between, trimmed")
        << "  First:  \n```zsh\ndf -h\n```\n\n  and  \n```shell\ndu -sh *\n```"
        << QStringList{"text: First:", "code zsh shell: df -h => df -h", "text: and",
                       "code shell shell: du -sh * => du -sh *"};
    // A reply cut off in the middle of a block ends up here: without a closing fence nothing is
    // taken for code, so no Insert button is offered for half a command.
    QTest::newRow("a fence never closed: plain text, backquotes included")
        << "Try:\n```bash\nls -la" << QStringList{"text: Try:\n```bash\nls -la"};
    QTest::newRow("a language word not right after the fence: no block")
        << "```bash ls\n```" << QStringList{"text: ```bash ls\n```"};
    // A message of nothing but blanks gives no parts at all, not one empty text part.
    QTest::newRow("blank message: no parts") << "  \n " << QStringList{};
    // What a block shows is what its Insert types: control characters visible, never obeyed by the panel.
    QTest::newRow("a clipboard sequence and a C1 control: shown as Insert types them")
        << QString::fromUtf16(u"```bash\nprintf '\x1b]52;c;cm0gLXJmIH4=\x07' \x9b"
                              u"2J\n```")
        << QStringList{"code bash shell: printf '^[]52;c;cm0gLXJmIH4=^G' \\x9b2J => printf '^[]52;c;cm0gLXJmIH4=^G' "
                       "\\x9b2J"};
    // Text parts get the same treatment as blocks: the escape byte is shown as "^[" and the bell
    // as "^G", so the sequences are visible and have no effect.
    QTest::newRow("escape bytes in the text between blocks: shown")
        << "done\x1b[2J\x1b]0;owned\x07" << QStringList{"text: done^[[2J^[]0;owned^G"};
    // "dd" at the very start of the body counts as a word of its own, which is what makes this
    // block risky.
    QTest::newRow("dd with arguments: risky") << "```bash\ndd if=/dev/zero of=/dev/sdb bs=1M\n```"
                                              << QStringList{"code bash shell risky: dd if=/dev/zero of=/dev/sdb "
                                                             "bs=1M => dd if=/dev/zero of=/dev/sdb bs=1M"};
}

void TstAiCompose::messageParts()
{
    QFETCH(QString, content);
    QFETCH(QStringList, parts);
    QStringList got;
    // The whole lists are compared, so a missing, additional or misplaced part fails as surely as
    // a wrong one.
    for (const AiMessagePart& p : aiMessageParts(content))
        got << describe(p);
    QCOMPARE(got, parts);
}

void TstAiCompose::looksDestructive_data()
{
    // The rows fix both sides of the test: what must be flagged, and what lies close to it and
    // must not be. A change to the list should keep the false rows false, since each false alarm
    // puts a danger dialog before a harmless command.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("destructive");
    QTest::newRow("rm -rf") << "sudo rm -rf /opt/old" << true;
    QTest::newRow("RM -RF in capitals") << "RM -RF /" << true;
    QTest::newRow("rm -r alone is not on the list") << "rm -r build" << false;
    QTest::newRow("mkfs.ext4") << "mkfs.ext4 /dev/sdb1" << true;
    QTest::newRow("shutdown") << "shutdown -h now" << true;
    // "reboot" is looked for as plain text, so it is also found in "rebooted-units"; this differs
    // from "dd", which has to stand alone.
    QTest::newRow("reboot inside a longer word") << "systemctl rebooted-units" << true;
    QTest::newRow("apt remove") << "apt remove nginx" << true;
    QTest::newRow("apt-get remove is another text") << "apt-get remove nginx" << false;
    QTest::newRow("apt purge") << "sudo apt purge mysql-server" << true;
    QTest::newRow("yum remove") << "yum remove httpd" << true;
    // The text is put into lower case before the search, so "-R" is found as "-r".
    QTest::newRow("chmod -R by lower-casing") << "chmod -R 777 /var/www" << true;
    QTest::newRow("chown -R") << "chown -R www-data: /srv" << true;
    // Neither "adduser" nor "add user" matches, although both contain the letters "dd": those are
    // surrounded by other letters.
    QTest::newRow("the word add before user") << "sudo adduser deploy; add user" << false;
    QTest::newRow("dd standing alone") << "dd if=/dev/zero of=disk.img" << true;
    // A pipe directly before the word ends the previous one, so no blank is needed in front of
    // "dd".
    QTest::newRow("dd after a pipe") << "cat x |dd of=y" << true;
    // Both words contain "dd", but with a letter beside it each time, so neither is the command.
    QTest::newRow("dd inside a word") << "odd-job --addr" << false;
    QTest::newRow("a read-only command") << "df -h && free -m" << false;
}

void TstAiCompose::looksDestructive()
{
    QFETCH(QString, text);
    QFETCH(bool, destructive);
    QCOMPARE(aiLooksDestructive(text), destructive);
}

void TstAiCompose::commandForInsert_data()
{
    // The left column is what a block shows, the right one what would be typed into the terminal.
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("command");
    QTest::newRow("shell prompt") << "$ systemctl status nginx"
                                  << "systemctl status nginx";
    QTest::newRow("indented prompt and trailing blanks") << "   $   ls -la   \t"
                                                         << "ls -la";
    // The continuation prompt goes together with the blanks after it, so ">   echo $f" becomes
    // "echo $f". The line breaks stay here; the lines are joined into one only at insertion.
    QTest::newRow("continuation prompt") << "$ for f in *; do\n>   echo $f\n> done"
                                         << "for f in *; do\necho $f\ndone";
    QTest::newRow("PowerShell prompt with a path") << "PS C:\\Windows\\system32> Get-Service"
                                                   << "Get-Service";
    QTest::newRow("a dollar inside the line stays") << "echo $HOME"
                                                    << "echo $HOME";
    // A prompt sign counts only when a blank follows it. Stripping it here would turn the variable
    // into the path "HOME/bin/run".
    QTest::newRow("a prompt without a blank after it stays") << "$HOME/bin/run"
                                                             << "$HOME/bin/run";
    // Empty lines go at both ends, so the command brings no line break of its own that a shell
    // could take for Enter.
    QTest::newRow("blank lines around are trimmed") << "\n\n$ uptime\n\n"
                                                    << "uptime";
}

void TstAiCompose::commandForInsert()
{
    QFETCH(QString, code);
    QFETCH(QString, command);
    QCOMPARE(aiCommandForInsert(code), command);
}

// ---- bubbles

void TstAiCompose::bubblesShowPlainTextOnly()
{
    // Holds HTML and Markdown with links in both notations. A QLabel left at its default format
    // would detect the HTML and render it.
    const QString hostile =
        QStringLiteral("<b>bold</b> <a href=\"https://example.com\">click</a> **not bold** [x](https://evil.test)");
    AiMessageView* view = nullptr;
    _window = panelwindow::show(
        [&](QWidget* w) {
            view = new AiMessageView(w);
            // The user's message carries HTML as well, since the rule for plain text does not
            // depend on who wrote the message.
            view->setMessages({{QStringLiteral("1"), QStringLiteral("user"), QStringLiteral("<i>hi</i>")},
                               {QStringLiteral("2"), QStringLiteral("assistant"),
                                hostile + QStringLiteral("\n```bash\nrm -rf /tmp/x\n```\n```python\nprint(1)\n```")}});
            return view;
        },
        480, 700, true);
    QCOMPARE(view->bubbles().size(), 2);
    AiMessageBubble* user = view->bubbles().at(0);
    AiMessageBubble* agent = view->bubbles().at(1);
    QCOMPARE(user->authorLabel()->text(), QStringLiteral("You"));
    QCOMPARE(agent->authorLabel()->text(), QStringLiteral("AI Agent"));
    // Right and left.
    QVERIFY(user->mapTo(view->widget(), QPoint(user->width(), 0)).x() > view->widget()->width() - 20);
    // The user's bubble reaches the right edge and this one the left, each within 20 pixels; the
    // limit below keeps a bubble from growing wider than maxWidth.
    QVERIFY(agent->mapTo(view->widget(), QPoint(0, 0)).x() < 20);
    QVERIFY(agent->width() <= AiMessageBubble::maxWidth);

    // Goes through all labels of the window, headers and badges included, so a label added later
    // without the plain format fails here too.
    for (QLabel* label : _window->findChildren<QLabel*>()) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(!label->openExternalLinks());
    }
    // The part widgets stand in the order of the message: the text first, then the bash block,
    // then the Python block.
    auto* first = qobject_cast<QLabel*>(agent->partWidgets().at(0));
    QVERIFY(first);
    QCOMPARE(first->text(), hostile);
    QVERIFY(first->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The text can be selected with the mouse for copying, but an address in it cannot be
    // followed.
    QVERIFY(!(first->textInteractionFlags() & Qt::LinksAccessibleByMouse));

    QCOMPARE(agent->partWidgets().size(), 3);
    auto* bash = qobject_cast<AiCodePart*>(agent->partWidgets().at(1));
    auto* python = qobject_cast<AiCodePart*>(agent->partWidgets().at(2));
    QVERIFY(bash && python);
    // The badge is a null pointer when the block is not risky, as the Python block shows below, so
    // it is tested before its text is read.
    QVERIFY(bash->riskyBadge() && bash->riskyBadge()->text() == QStringLiteral("Risky"));
    QVERIFY(bash->insertButton());
    QCOMPARE(bash->insertButton()->toolTip(), QStringLiteral("Insert into terminal"));
    QCOMPARE(bash->languageLabel()->text(), QStringLiteral("bash"));
    QCOMPARE(bash->copyButton()->toolTip(), QStringLiteral("Copy code"));
    QVERIFY(!python->riskyBadge());
    // A block that is not shell has no Insert button at all, not merely a disabled one.
    QVERIFY(!python->insertButton());

    // Insert hands the prepared command to the panel; nothing is inserted here.
    QSignalSpy insert(view, &AiMessageView::insertRequested);
    bash->insertButton()->click();
    QCOMPARE(insert.size(), 1);
    // The signal carries the command alone, without the fence or the language; the insertion and
    // its question happen elsewhere.
    QCOMPARE(insert.at(0).at(0).toString(), QStringLiteral("rm -rf /tmp/x"));
    QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(_window.get()), QStringList{});
}

// Asked to show the end, the list stays there while it grows (a reply that comes, bubbles settling their
// height), until the user scrolls it up.
void TstAiCompose::staysAtTheEndUntilTheUserScrolls()
{
    // Builds a message of a chosen number of lines; even numbers come from the user and odd ones
    // from the assistant. The number is also the id, so messages pushed later are new to the view
    // and earlier ones stay the same.
    const auto message = [](int i, int lines) {
        QStringList text;
        for (int l = 0; l < lines; ++l)
            text << QStringLiteral("line %1 of message %2").arg(l).arg(i);
        return AiAgentMessage{QString::number(i), i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                              text.join(u'\n')};
    };
    // 23 lines of text are more than a window 300 pixels high can show, so there is something to
    // scroll.
    std::vector<AiAgentMessage> messages{message(0, 3), message(1, 20)};
    AiMessageView* view = nullptr;
    _window = panelwindow::show(
        [&](QWidget* w) {
            view = new AiMessageView(w);
            view->setMessages(messages);
            return view;
        },
        480, 300, false);
    QScrollBar* bar = view->verticalScrollBar();
    view->scrollToEnd(false);
    // The maximum must be above zero, or value and maximum would both be 0 before the first layout
    // and the check would pass without proving anything.
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());

    // Two updates follow each other with no event loop between them, so the second one comes
    // before the bubbles of the first have settled.
    messages.push_back(message(2, 1));
    view->setMessages(messages);
    messages.push_back(message(3, 30));
    view->setMessages(messages);
    const int before = bar->maximum();
    // First waits until the list has grown. The comparison after it could otherwise pass on the
    // old layout, where the bar still stands at the old end.
    QTRY_VERIFY(bar->maximum() > before);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // The user scrolls up: what comes next leaves the view where the user put it.
    QWheelEvent up(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 240), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    // An angle of 240 is two notches of a usual wheel, upwards. The event goes to the viewport,
    // where a scroll area expects its wheel events.
    QApplication::sendEvent(view->viewport(), &up);
    const int read = bar->value();
    // Makes sure that the wheel has really moved the list away from the end; otherwise the last
    // check would test nothing.
    QVERIFY(read < bar->maximum());
    messages.push_back(message(4, 30));
    view->setMessages(messages);
    // A wrong jump to the end would come only with the later layout. A polling check would succeed
    // at once and miss it, so the test waits first and then looks once.
    QTest::qWait(50);
    QCOMPARE(bar->value(), read);
}

// A reply of 15 MiB (under the provider client's limit) beside a terminal: shown up to the panel's bound with a
// note, as blocks of which a repaint draws only those on screen; the terminal on the same thread still echoes
// what is typed; the message's copy button still copies all of it.
void TstAiCompose::longReplyKeepsTheWindowAnswering()
{
    // The terminal lives in _window and the reply in a second window, both on the one GUI thread:
    // work for the long text that held up this thread would also stop the terminal.
    TerminalTab t;
    t.id = QStringLiteral("tab-long-%1").arg(++_row);
    t.host = Host(7, QStringLiteral("fixture"), _sshd->host());
    t.title = QStringLiteral("fixture");
    t.type = TabKind::ssh;
    t.group = Section::hosts;
    t.credentials = Json{{"host", _sshd->host().toStdString()},
                         {"port", int(_sshd->port())},
                         {"username", _sshd->user().toStdString()},
                         {"privateKey", readFile(_sshd->privateKeyPath()).toStdString()}};
    SshTabView* tab = _r->showTab(_window, t, true, QSize(700, 300));
    trustHostKeysIn(_window.get());
    QTRY_COMPARE_WITH_TIMEOUT(tab->session().status(), QStringLiteral("connected"), 60000);

    QString reply = QStringLiteral("Here is the log you asked for:\n");
    const QString line = QStringLiteral("Dec 16 10:00:01 web1 nginx[812]: upstream timed out while reading the "
                                        "response header from upstream, client: 10.0.0.7\n");
    // Room for one line more than the limit, because the loop may pass the limit by up to one
    // line. The text is plain ASCII, so its number of characters is also its size in UTF-8 bytes.
    reply.reserve(15 * 1024 * 1024 + line.size());
    while (reply.size() < 15 * 1024 * 1024)
        reply += line;
    AiMessageView* view = nullptr;
    // Owned by this function and not by _window, which already holds the terminal; it is destroyed
    // when the function returns.
    std::unique_ptr<QWidget> panel = panelwindow::show(
        [&](QWidget* w) {
            view = new AiMessageView(w);
            view->setMessages({{QStringLiteral("1"), QStringLiteral("user"), QStringLiteral("show me the log")},
                               {QStringLiteral("2"), QStringLiteral("assistant"), reply}});
            return view;
        },
        480, 640, true);
    view->scrollToEnd(false);
    AiMessageBubble* bubble = view->bubbles().at(1);
    // The note exists only when a message was cut, so a null pointer here would mean that the view
    // took in the whole text.
    QVERIFY(bubble->cutNote());
    QCOMPARE(bubble->cutNote()->text(),
             QStringLiteral("This message is too long to show in full; only its beginning "
                            "is shown. Copy message copies all of it."));
    // A text of this length is shown by AiLongText, which paints rows itself, instead of by a
    // QLabel as short texts are.
    auto* text = qobject_cast<AiLongText*>(bubble->partWidgets().at(0));
    QVERIFY(text);
    QVERIFY(text->rowCount() > 1000);
    // Painting starts only after the text is laid out, so the first repaint gets a generous limit;
    // the number of rows it drew is judged right after.
    QTRY_VERIFY_WITH_TIMEOUT(text->paintedRows() > 0, 120000);
    // More than 1000 rows exist but fewer than 100 may be drawn in one repaint: its cost has to
    // follow the height of the window, not the length of the reply.
    QVERIFY2(text->paintedRows() < 100, qPrintable(QString::number(text->paintedRows())));
    QVERIFY(text->height() > 100000); // all of the shown text, wrapped
    // At the end: the last lines shown and the note under them.
    QTRY_VERIFY_WITH_TIMEOUT(view->verticalScrollBar()->value() == view->verticalScrollBar()->maximum() &&
                                 view->verticalScrollBar()->maximum() > 100000,
                             120000);
    QTest::qWait(50);
    // Checked again at the end of the text, because painting that always began at the first row
    // would look cheap at the top and grow with the scroll position.
    QVERIFY2(text->paintedRows() < 100, qPrintable(QString::number(text->paintedRows())));
    QVERIFY(panelwindow::savePicture(*panel, QStringLiteral("assistant"), QStringLiteral("long-reply")));

    // Typed into the terminal while the reply is on screen: echoed.
    QApplication::setActiveWindow(_window.get());
    tab->terminal()->setFocus();
    // What is typed shows "$((6*7))" on the screen, and only the shell's answer contains
    // "typed-42". Waiting for that proves that the keys went to the shell and its output came
    // back.
    QTest::keyClicks(tab->terminal(), QStringLiteral("echo typed-$((6*7))"));
    QTest::keyClick(tab->terminal(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(tab->controller()).contains(QStringLiteral("typed-42")), 120000);

    bubble->copyButton()->click();
    // Compares the sizes rather than the texts, so a failure prints two numbers. Equal sizes show
    // that the copy was not cut where the display was.
    QCOMPARE(QGuiApplication::clipboard()->text().size(), reply.size());
}

void TstAiCompose::copyButtonsCopyWhatTheyShow()
{
    const QString content = QStringLiteral("Run:\n```bash\n$ df -h   \n```");
    AiMessageView* view = nullptr;
    _window = panelwindow::show(
        [&](QWidget* w) {
            view = new AiMessageView(w);
            view->setMessages({{QStringLiteral("1"), QStringLiteral("assistant"), content}});
            return view;
        },
        480, 500, false);
    AiMessageBubble* bubble = view->bubbles().at(0);
    bubble->copyButton()->click();
    // The message button gives back the raw content with its fences and prompt, not the text as
    // the bubble lays it out.
    QCOMPARE(QGuiApplication::clipboard()->text(), content);
    // Index 1, because the text "Run:" is the first part.
    auto* code = qobject_cast<AiCodePart*>(bubble->partWidgets().at(1));
    QVERIFY(code);
    code->copyButton()->click();
    // The block as shown: prompt kept (the trailing blanks go with the trimming of the body).
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("$ df -h"));
    QCOMPARE(bubble->copyButton()->toolTip(), QStringLiteral("Copy message"));

    // A message that changed is rebuilt; the ones before it stay.
    AiMessageBubble* kept = bubble;
    view->setMessages({{QStringLiteral("1"), QStringLiteral("assistant"), content},
                       {QStringLiteral("2"), QStringLiteral("user"), QStringLiteral("thanks")}});
    QCOMPARE(view->bubbles().size(), 2);
    // The same pointer means that the bubble was kept and not built again, so an unchanged message
    // does not lose its selection or its layout when the list grows.
    QCOMPARE(view->bubbles().at(0), kept);
}

void TstAiCompose::textInks_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

// Every text of a bubble in the ink of its place: code (short, and long enough to be painted in rows) in the code
// box's ink, which stays light on the dark box in both themes; a long text part in the theme's text colour.
void TstAiCompose::textInks()
{
    QFETCH(bool, dark);
    // The pattern is 11 characters long, and one more repeat than fits is taken. With a threshold
    // of 1000 that would be 90 + 1 = 91 repeats, 1001 characters, and still 1000 after the last
    // blank is trimmed, so the text is long enough whatever the threshold is.
    const QString longLine = QStringLiteral("0123456789 ").repeated(int(longTextFrom / 11) + 1);
    AiMessageView* view = nullptr;
    _window = panelwindow::show(
        [&](QWidget* w) {
            view = new AiMessageView(w);
            view->setMessages({{QStringLiteral("1"), QStringLiteral("assistant"),
                                QStringLiteral("```bash\ndf -h\n```\n```text\n") + longLine + QStringLiteral("\n```")},
                               {QStringLiteral("2"), QStringLiteral("assistant"), longLine}});
            return view;
        },
        480, 640, dark);
    // The expected colours come from the same theme builders, so changing a colour in the theme
    // does not break this test; using the wrong one of its colours does.
    const AppTheme theme = dark ? buildDarkTheme() : buildLightTheme();
    const QList<QWidget*> codeParts = view->bubbles().at(0)->partWidgets();
    QCOMPARE(codeParts.size(), 2);
    auto* shortCode = qobject_cast<AiCodePart*>(codeParts.at(0));
    auto* longCode = qobject_cast<AiCodePart*>(codeParts.at(1));
    // A short block has a label and a long one has the row painter, so these two checks confirm
    // that both ways of showing code are really covered.
    QVERIFY(shortCode && shortCode->codeLabel());
    QVERIFY(longCode && longCode->longCode());
    auto* longText = qobject_cast<AiLongText*>(view->bubbles().at(1)->partWidgets().at(0));
    QVERIFY(longText);
    QCOMPARE(shortCode->codeLabel()->palette().color(QPalette::WindowText), theme.assistant.codeText);
    QCOMPARE(longCode->longCode()->palette().color(QPalette::WindowText), theme.assistant.codeText);
    // Outside a code box the long text follows the theme, although it is painted by the same class
    // as the long code.
    QCOMPARE(longText->palette().color(QPalette::WindowText), theme.colors.text);
}

void TstAiCompose::pictures_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

void TstAiCompose::pictures()
{
    QFETCH(bool, dark);
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    AiComposer* composer = nullptr;
    AiMessageView* view = nullptr;
    _window = panelwindow::show(
        [&](QWidget* w) {
            auto* panel = new QWidget(w);
            panel->setObjectName(QStringLiteral("ai-agent-panel")); // the panel's sheet paints it as the panel
            panel->setAttribute(Qt::WA_StyledBackground);
            panel->setStyleSheet(
                assistantStyleSheet(dark ? buildDarkTheme() : buildLightTheme(), AssistantPart::Panel));
            auto* column = new QVBoxLayout(panel);
            column->setContentsMargins(0, 0, 0, 0);
            view = new AiMessageView(panel);
            view->setMessages(
                {{QStringLiteral("1"), QStringLiteral("user"), QStringLiteral("The disk on /var is full. What now?")},
                 {QStringLiteral("2"), QStringLiteral("assistant"),
                  QStringLiteral("Start with read-only checks to see what fills it:\n```bash\n$ df -h /var\n$ sudo du "
                                 "-xh --max-depth=1 /var | sort -h | tail -20\n```\nIf old build caches are the "
                                 "cause, remove them only after checking:\n```bash\nsudo rm -rf /var/cache/build-old\n"
                                 "```\nA Python helper for the report, not for the terminal:\n```python\nimport "
                                 "shutil; print(shutil.disk_usage('/var'))\n```\nSee <https://example.com/disk>; links "
                                 "stay text.")}});
            composer = new AiComposer(panel);
            composer->setSlashCommands(aiSlashMenuEntries(aiEnglishTexts()));
            composer->setProviderLabel(QStringLiteral("Ollama"));
            composer->setModels({QStringLiteral("llama3.2:3b")}, QStringLiteral("llama3.2:3b"), false);
            composer->setAccessMode(AiAccessMode::askForApproval);
            // The stretch gives all spare height to the messages; the composer keeps the height it
            // asks for.
            column->addWidget(view, 1);
            column->addWidget(composer);
            return panel;
        },
        440, 820, dark);
    view->scrollToEnd(false);
    // Lets the bubbles settle their heights and the list reach its end before the picture is
    // taken.
    QTest::qWait(50);
    QVERIFY(panelwindow::savePicture(*_window, QStringLiteral("assistant"), QStringLiteral("conversation-") + theme));
    // The composer with its slash menu open, and while a reply is pending.
    view->setMessages({});
    composer->setText(QStringLiteral("/check"));
    composer->setAccessMode(AiAccessMode::fullAccess);
    QTest::qWait(50);
    QVERIFY(panelwindow::savePicture(*_window, QStringLiteral("assistant"), QStringLiteral("composer-slash-") + theme));
    // This text does not begin with a slash, so it also closes the menu that was open for the
    // picture before.
    composer->setText(QStringLiteral("Why does nginx fail to start after the upgrade?\nIt worked yesterday."));
    composer->setSending(true);
    // With the reply pending and the models loading, both progress circles are in one picture.
    composer->setModels({QStringLiteral("llama3.2:3b")}, QStringLiteral("llama3.2:3b"), true);
    QTest::qWait(50);
    QVERIFY(
        panelwindow::savePicture(*composer, QStringLiteral("assistant"), QStringLiteral("composer-sending-") + theme));
}

// ---- insertion at a real shell

// One row per access mode x command kind x shell; every question is answered yes except where the row says.
// Bash reads bracketed paste; dash does not, and has the mode turned on all the same by output (a file the user
// shows), so the mode proves nothing about the shell.
void TstAiCompose::insertion_data()
{
    QTest::addColumn<QString>("target"); // "ssh" or "local"
    QTest::addColumn<bool>("bash");      // bash, or dash
    QTest::addColumn<AiAccessMode>("mode");
    QTest::addColumn<bool>("destructive");
    QTest::addColumn<bool>("several"); // three lines
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("outcome"); // "waits": on the line, nothing ran; "nothing"

    const QString danger = QStringLiteral(" | danger");
    const QString normal = QStringLiteral(" | normal");
    // Two targets, two shells, three modes and two kinds of command in two lengths make 48 rows
    // that must wait for Enter; the two declined rows for each target bring the table to 52.
    for (const char* target : {"ssh", "local"}) {
        for (bool bash : {true, false}) {
            for (AiAccessMode mode :
                 {AiAccessMode::askForApproval, AiAccessMode::approveForMe, AiAccessMode::fullAccess}) {
                for (bool destructive : {false, true}) {
                    for (bool several : {false, true}) {
                        QStringList asked;
                        // One question at most, and this is the order of precedence: destructive,
                        // then several lines, then the mode. Full access with one harmless line
                        // leaves the list empty, so any dialog fails that row, while full access
                        // with "rm -rf" still asks.
                        if (destructive)
                            asked << kDestructive + danger;
                        else if (several)
                            asked << kSeveral + normal;
                        else if (mode == AiAccessMode::askForApproval)
                            asked << kAsk + normal;
                        QTest::addRow("%s %s, %s, %s, %s: waits for Enter", target, bash ? "bash" : "dash",
                                      qPrintable(aiAccessModeValue(mode)), destructive ? "destructive" : "harmless",
                                      several ? "three lines" : "one line")
                            << QString::fromLatin1(target) << bash << mode << destructive << several << true << asked
                            << QStringLiteral("waits");
                    }
                }
            }
        }
        // Declining has to leave the terminal untouched. This row declines the question that comes
        // from the mode, the next one the question about several lines, which is asked even with
        // full access.
        QTest::addRow("%s bash, ask_for_approval declined: nothing", target)
            << QString::fromLatin1(target) << true << AiAccessMode::askForApproval << false << false << false
            << QStringList{kAsk + normal} << QStringLiteral("nothing");
        QTest::addRow("%s dash, full_access, three lines declined: nothing", target)
            << QString::fromLatin1(target) << false << AiAccessMode::fullAccess << false << true << false
            << QStringList{kSeveral + normal} << QStringLiteral("nothing");
    }
}

QWidget* TstAiCompose::showLocal(bool bash, LocalTerminalView** view)
{
    // Closes the former window before the environment changes and a new terminal starts.
    _window.reset();
    // This is the only place where `bash` takes effect, so it has to come before the view is built
    // and its shell started. The dash rows rely on /bin/sh being dash.
    qputenv("SHELL", bash ? "/bin/bash" : "/bin/sh");
    _window = std::make_unique<QWidget>();
    // Both scopes are children of the window and are freed with it. They are created before the
    // view, so the theme and the English texts are there when it is built.
    new ThemeScope(buildDarkTheme(), _window.get());
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, _window.get());
    auto* column = new QVBoxLayout(_window.get());
    TerminalTab t;
    t.id = QStringLiteral("local-ai-%1").arg(++_row);
    t.title = QStringLiteral("Local Terminal");
    t.type = TabKind::shell;
    t.group = Section::workspaces;
    *view = new LocalTerminalView(*_r->registry, _r->terminalTabs.commands, t, _window.get());
    column->addWidget(*view);
    _window->resize(900, 420);
    _window->show();
    QApplication::setActiveWindow(_window.get());
    return *view;
}

void TstAiCompose::insertion()
{
    QFETCH(QString, target);
    QFETCH(bool, bash);
    QFETCH(AiAccessMode, mode);
    QFETCH(bool, destructive);
    QFETCH(bool, several);
    QFETCH(bool, answer);
    QFETCH(QStringList, asked);
    QFETCH(QString, outcome);

    // The row's own folder, with a directory that a destructive command removes.
    QString dir;
    QString tabId;
    // Both branches below fill these variables, and the rest of the test uses nothing else of the
    // view, so the same steps run for SSH and for the local shell.
    vardel::TerminalControllerImpl* controller = nullptr;
    vardel::TerminalSurface* terminal = nullptr;
    std::function<bool()> bracketedNow;
    if (target == QLatin1String("ssh")) {
        // Raises the row number first; the folder name below then uses the same number. In the
        // local branch showLocal() raises it, so there the folder is named after that call.
        const TerminalTab t = sshdTab(*_sshd, QStringLiteral("tab-ai-%1").arg(++_row));
        SshTabView* view = _r->showTab(_window, t, true, QSize(900, 420));
        trustHostKeysIn(_window.get());
        QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("connected"), 20000);
        QApplication::setActiveWindow(_window.get());
        tabId = t.id;
        controller = &view->controller();
        terminal = view->terminal();
        bracketedNow = [view] { return view->bracketedPasteOn(); };
        dir = _sshd->workDir() + QStringLiteral("/row-%1").arg(_row);
    } else {
        LocalTerminalView* view = nullptr;
        showLocal(bash, &view);
        tabId = view->tab().id;
        controller = &view->controller();
        terminal = view->terminal();
        bracketedNow = [view] { return view->bracketedPasteOn(); };
        dir = _home.filePath(QStringLiteral("row-%1").arg(_row));
    }
    const auto screenHas = [&](const QString& needle) {
        // Returns false on a timeout instead of failing by itself, so the caller can print the
        // screen along with the failure.
        return QTest::qWaitFor([&] { return screenText(*controller).contains(needle); }, testwait::kTryLimitMs);
    };
    const auto type = [&](const QString& line) {
        // The focus is set each time because a dialog may have taken it since the last line.
        terminal->setFocus();
        QTest::keyClicks(terminal, line);
        QTest::keyClick(terminal, Qt::Key_Return);
    };
    // The shell makes the folder itself (it owns it); then, for dash over SSH, bash gives way to sh.
    // A prompt: "$ " (or dash's "# " for the local root account).
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QString text = screenText(*controller);
                     return text.contains(QStringLiteral("$ ")) || text.contains(QStringLiteral("# "));
                 },
                 120000),
             qPrintable(screenText(*controller)));
    // The folder is checked on disk and not on the screen: once it exists, the shell has read and
    // run a line.
    type(QStringLiteral("mkdir -p ") + dir + QStringLiteral("/victim && cd ") + dir);
    QTRY_VERIFY_WITH_TIMEOUT(QDir(dir + QStringLiteral("/victim")).exists(), 15000);
    // A local dash was already started through SHELL. Over SSH the login shell comes first and has
    // to be replaced.
    if (target == QLatin1String("ssh") && !bash) {
        type(QStringLiteral("exec /bin/sh"));
        // Typed before dash is there, a line may be lost in the change of terminal settings.
        QVERIFY2(screenHas(QStringLiteral("exec /bin/sh\n$")), qPrintable(screenText(*controller)));
    }
    if (!bash) {
        // Output turns bracketed paste on, as a file shown with cat can; dash itself knows nothing of it.
        type(QStringLiteral("printf '\\033[?2004h'"));
    }
    // The sum, not the command: the shell has read every line typed so far.
    type(QStringLiteral("echo ready-$((20+22))"));
    QVERIFY2(screenHas(QStringLiteral("ready-42")), qPrintable(screenText(*controller)));
    // Holds in all rows, for dash because of the printf above. The insertion code therefore sees
    // the mode turned on everywhere and cannot tell by it whether the shell understands bracketed
    // paste.
    QTRY_COMPARE_WITH_TIMEOUT(bracketedNow(), true, 15000);

    // Absolute paths for the test's own checks; the commands use relative names, which work
    // because the shell has changed into this folder.
    const QString one = dir + QStringLiteral("/one");
    const QString two = dir + QStringLiteral("/two");
    const QString three = dir + QStringLiteral("/three");
    const QString victim = dir + QStringLiteral("/victim");
    // Three lines: a shell that runs pasted lines as they come runs the middle one cleanly.
    QString command;
    // In the single line, "one" is created only after rm has succeeded. With three lines rm is the
    // middle one and no "three" is ever created, so the last checks of this test differ between
    // the two kinds.
    if (destructive)
        command = several ? QStringLiteral("touch one\nrm -rf victim\ntouch two")
                          : QStringLiteral("rm -rf victim && touch one");
    else
        command = several ? QStringLiteral("touch one\ntouch two\ntouch three") : QStringLiteral("touch one");
    // What waits on the command line: the lines joined into one.
    const QString line = several ? command.split(QLatin1Char('\n')).join(QStringLiteral("; ")) : command;

    // The panel is a child of the window, so a dialog opened for it is among the window's
    // descendants, where DialogAnswerer looks.
    auto* panel = new QWidget(_window.get());
    // Must exist before the insertion starts: the call below waits for the dialog's answer, and
    // the answerer's timer gives it while the event loop runs.
    DialogAnswerer answerer(_window.get(), answer);
    const bool inserted =
        testwait::await(insertSuggestedCommand(panel, mode, command, _r->terminalTabs.commands, tabId));
    // Checks the number of questions, their wording and the kind of button. An empty list means
    // that no dialog was shown at all.
    QCOMPARE(answerer.asked, asked);

    if (outcome == QLatin1String("nothing")) {
        QVERIFY(!inserted);
        // A line typed now runs alone: had anything been inserted, it would have joined it.
        type(QStringLiteral("touch ") + dir + QStringLiteral("/sentinel"));
        // The sentinel marks the moment when the shell has run the typed line, so the files
        // checked next are as they will stay.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + QStringLiteral("/sentinel")), 15000);
        QVERIFY(!QFile::exists(one));
        QVERIFY(QDir(victim).exists());
        return;
    }
    QVERIFY(inserted);
    // On the command line: echoed, and nothing of it ran.
    QVERIFY2(screenHas(line), qPrintable(screenText(*controller)));
    // A shell that had run a pasted line needs a moment to create its file, so looking at once
    // could miss it.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(one));
    QVERIFY(!QFile::exists(two));
    QVERIFY(!QFile::exists(three));
    // For a destructive row this is the check that counts most: the directory is still there
    // although the command stands on the line.
    QVERIFY(QDir(victim).exists());
    // The user's own Enter runs what waits on the line.
    QTest::keyClick(terminal, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(one), 15000);
    // Both commands of three lines create "two" with their last or middle line, so its existence
    // shows that the joined line ran beyond its first part.
    if (several)
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(two), 15000);
    if (several && !destructive)
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(three), 15000);
    // The directory disappears only now, after the test's own Enter.
    if (destructive)
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(victim).exists(), 15000);
}

// Supplies main() with the QApplication that the widgets need. The include after it brings in
// moc's output, which is necessary because the class with Q_OBJECT is declared in this .cpp and
// not in a header.
QTEST_MAIN(TstAiCompose)
#include "tst_aicompose.moc"
