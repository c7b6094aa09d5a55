// The snippets section as a user meets it, against the fake account service (which records any snippet body
// carrying "command" or "description" in the clear) and a real vault key pair: the label rules, the panel's
// rows, cards, badge and menu (Duplicate, Delete, their failures), and the snippet dialog's sealing. Renders the
// panel (list and grid, both themes, 1280 and 480 pixels) and the dialog under <build>/test-artifacts/snippets.
#include "../hosts/HostsFixture.h"
#include "PanelWindow.h"

#include "providers/app/AppProviders.h"
#include "providers/snippets/SnippetDialogNotifier.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "providers/snippets/SnippetsPanelRules.h"
#include "screens/snippets/SnippetDialog.h"
#include "screens/snippets/SnippetsPanel.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/PlainText.h"
#include "widgets/common/RecordTile.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace korvane;
using testwait::await;

namespace {

// Only the three inputs that vary between the commandText rows are parameters. Id and name are
// fixed filler, and an empty `command` stands for a snippet whose text could not be had.
Snippet snippet(const QString& command, bool team, std::optional<QString> error)
{
    Snippet s;
    s.id = 1;
    s.name = QStringLiteral("s");
    s.command = command;
    s.isTeamSnippet = team;
    s.decryptError = std::move(error);
    return s;
}

// Text that is not a JSON object gives an empty object, so a missing or broken body shows up later
// as missing keys in the comparisons.
QJsonObject parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

// Qt Test runs init and cleanup around every test function and around every data row, so each row
// gets an empty fake service and a new core. The usual path is to seed the fake, let the store
// fetch, show the panel, act through its widgets, then compare the store with the requests the
// fake recorded.
class TestSnippets : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    // Rebuilt for each row by init. The helpers reach the registry, the crypto, the key pair and
    // the request log through it, so none of them may run outside a test.
    std::unique_ptr<HostsCore> _core;
    // Holds the shown panel, which was built on a reference to the registry in `_core`, so it has
    // to be destroyed before `_core`.
    std::unique_ptr<QWidget> _window;
    // Borrowed, and set only inside showPanel. It does not outlive `_window`, so a test must call
    // showPanel before it uses tile, detailOf or choose.
    SnippetsPanel* _panel = nullptr;

    SnippetsNotifier& store() { return _core->registry->read(snippetsProvider); }

    // A snippet record sealed for this core's vault, as the account service keeps it.
    QJsonObject sealedRecord(qint64 id, const QString& name, const Json& item, bool confirm)
    {
        // Sealing needs only the public key. It is dereferenced unchecked, so the vault state must
        // hold one here; panelShowsTheStore therefore seeds first and locks afterwards.
        const SealedItem s =
            _core->crypto.encryptVaultItem(item, *_core->registry->read(vaultProvider).state().publicKey());
        // The clear command is null, as for any sealed snippet, so a command seen later in the
        // store can only have come from opening the triple.
        return QJsonObject{{"id", id},
                           {"name", name},
                           {"command", QJsonValue::Null},
                           {"encrypted_blob", *s.blob},
                           {"nonce", *s.nonce},
                           {"encrypted_snippet_key", *s.key},
                           {"confirm_before_run", confirm}};
    }
    // Brings the fake and the store to the same list. A failed QVERIFY in here leaves only this
    // helper; the test is marked failed but its body goes on.
    void seedSnippets(const QJsonArray& list)
    {
        QVERIFY(_fake.seed(QJsonObject{{"snippets", list}}));
        await(store().fetch());
        // Forgets the fetch above, so a later requestLines() lists only what the test itself
        // caused, and an empty list means that nothing was sent.
        QVERIFY(_fake.clearRequests());
    }
    // Own snippets (one sealed, one whose item this vault cannot open), and team snippets with and without name.
    void seedMixed()
    {
        // Starts as a well-formed record, then only its item key is swapped for 80 bytes of 'A' in
        // base64. That is no key sealed for this vault, so the snippet has a full triple and still
        // cannot be opened.
        QJsonObject foreign = sealedRecord(3, QStringLiteral("Foreign"), Json{{"command", "x"}}, false);
        foreign["encrypted_snippet_key"] = QString::fromLatin1(QByteArray(80, 'A').toBase64());
        // Id 1 has markup in its name and shell operators in its command to test plain text. Id 2
        // has a clear command and needs no vault. Id 4 has a triple that cannot be opened, and id
        // 5 has neither command, triple nor team name, so it has nothing to open and no error to
        // show.
        seedSnippets({sealedRecord(1, QStringLiteral("Backup <b>db</b>"),
                                   Json{{"command", "pg_dump app > /tmp/app.sql && gzip -9 /tmp/app.sql"},
                                        {"description", "nightly"}},
                                   true),
                      QJsonObject{{"id", 2}, {"name", "Uptime"}, {"command", "uptime"}}, foreign,
                      QJsonObject{{"id", 4},
                                  {"name", "Team deploy"},
                                  {"is_team_snippet", true},
                                  {"team_name", "Ops"},
                                  {"encrypted_blob", "AAAA"},
                                  {"nonce", "AAAA"},
                                  {"encrypted_snippet_key", "AAAA"}},
                      QJsonObject{{"id", 5}, {"name", "Nameless team"}, {"is_team_snippet", true}}});
    }

    // The defaults give the light list. The layout is set before the panel is built, so its first
    // rendering already uses it.
    void showPanel(int width, const QString& layout = QStringLiteral("list"), bool dark = false)
    {
        _core->registry->read(viewLayoutProvider).set(layout);
        // The callback notes the panel while the window is being made. Assigning to `_window`
        // destroys a window shown earlier in the same test.
        _window = panelwindow::show(
            [this](QWidget* window) { return _panel = new SnippetsPanel(*_core->registry, window); }, width, 560, dark);
        // Renders at once, so that callers can look up tiles straight after showPanel without
        // waiting for the event loop.
        _panel->renderNow();
    }
    // Finds the tile by the id in its content and gives null when there is none. Look it up again
    // after each rendering, as choose and detailOf do, instead of keeping the pointer.
    RecordTile* tile(qint64 id) const
    {
        for (RecordTile* t : _panel->findChildren<RecordTile*>())
            if (t->content().id.toLongLong() == id)
                return t;
        return nullptr;
    }
    QString detailOf(qint64 id) const
    {
        RecordTile* t = tile(id);
        auto* label = t ? t->findChild<QLabel*>(QStringLiteral("snippet-detail")) : nullptr;
        return label ? label->text() : QStringLiteral("<none>");
    }
    // Opens the snippet's menu with its button and chooses `entry`.
    void choose(qint64 id, const QString& entry)
    {
        // A team snippet's tile has no menu button, so choosing from one fails here and does not
        // reach the menu.
        RecordTile* t = tile(id);
        QVERIFY(t && t->menuButton());
        QVERIFY2(panelwindow::chooseMenuEntry(t->menuButton(), entry), qPrintable(entry));
    }
    // Handles one whole confirmation: waits for the dialog, checks its question, presses a button
    // and waits for the dialog to go. Call it directly after choose.
    void answer(bool confirm, const QString& question)
    {
        ConfirmDialog* dialog = nullptr;
        // The assignment is part of the polled condition, so the search is repeated until the
        // dialog appears. If it never does, the macro returns before the null pointer is used.
        QTRY_VERIFY((dialog = _window->findChild<ConfirmDialog*>()));
        QCOMPARE(dialog->messageLabel()->text(), question);
        (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
        // Without this wait, a second choose and answer in the same test could find the dialog
        // that is still closing.
        QTRY_VERIFY(!_window->findChild<ConfirmDialog*>());
    }
    // The last POST or PUT body below /snippets.
    QJsonObject lastBody(const QString& method) { return parsed(_core->lastBody(method)); }
    // Opens the sent triple with the core's own key pair and not through the store, so it proves
    // that the body itself holds what the owner can read back. Absent fields become empty strings.
    Json openTriple(const QJsonObject& body)
    {
        return _core->crypto.decryptVaultItem(body.value("encrypted_blob").toString(),
                                              body.value("encrypted_snippet_key").toString(),
                                              body.value("nonce").toString(), *_core->pair);
    }

private slots:
    // One fake serves the whole run; init empties it between rows.
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    void init()
    {
        // The service is emptied before the core is built, so the new core cannot meet records or
        // overrides from the row before.
        QVERIFY(_fake.reset());
        _core = std::make_unique<HostsCore>(_fake);
    }
    void cleanup()
    {
        // The window goes first because its panel refers to the core's registry. Both are released
        // before the check below, since a failing QCOMPARE returns at once and would skip whatever
        // came after it.
        _window.reset();
        _core.reset();
        // No snippet body ever carried its command or description in the clear.
        QCOMPARE(_fake.violations(), QJsonArray());
    }

    // ---- what stands in for a command

    void commandText_data()
    {
        QTest::addColumn<Snippet>("snippet");
        QTest::addColumn<QString>("shown");
        // The rows fix the order of the choices: a command comes first, then a locked vault, which
        // reads the same for own and team snippets. Only another error tells the two apart, and
        // with no error at all the team flag makes no difference.
        QTest::addRow("own, vault locked") << snippet({}, false, "vault_locked") << "Vault locked";
        QTest::addRow("team, vault locked") << snippet({}, true, "vault_locked") << "Vault locked";
        QTest::addRow("own, cannot be opened") << snippet({}, false, "SodiumException") << "Encrypted snippet";
        QTest::addRow("team, cannot be opened") << snippet({}, true, "SodiumException") << "Re-share required";
        QTest::addRow("team, empty and no error") << snippet({}, true, std::nullopt) << "Encrypted snippet";
        QTest::addRow("own, empty and no error") << snippet({}, false, std::nullopt) << "Encrypted snippet";
        QTest::addRow("a command wins over its error") << snippet("ls", true, "vault_locked") << "ls";
    }
    void commandText()
    {
        QFETCH(Snippet, snippet);
        QFETCH(QString, shown);
        QCOMPARE(snippetCommandText(snippet), shown);
    }

    // The store as read with the vault open and locked, shown: labels, badges, menus, plain text.
    void panelShowsTheStore_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QStringList>("details"); // ids 1..5
        // Ids 3 and 4 both fail to open, but only the team snippet asks to be shared again. Id 5
        // failed at nothing, so it gets the neutral text although it is a team snippet too.
        QTest::addRow("vault open") << false
                                    << QStringList{"pg_dump app > /tmp/app.sql && gzip -9 /tmp/app.sql", "uptime",
                                                   "Encrypted snippet", "Re-share required", "Encrypted snippet"};
        // Only the records with a triple change when the vault is locked. Id 2 is readable without
        // it, and id 5 has nothing to open.
        QTest::addRow("vault locked") << true
                                      << QStringList{"Vault locked", "uptime", "Vault locked", "Vault locked",
                                                     "Encrypted snippet"};
    }
    void panelShowsTheStore()
    {
        QFETCH(bool, locked);
        QFETCH(QStringList, details);
        seedMixed();
        if (locked) { // the store reads the same records again with the vault locked
            _core->registry->read(vaultProvider).lock();
            await(store().fetch());
        }
        showPanel(1280);
        QStringList shown;
        // The ids are those of seedMixed, in the order of the `details` column.
        for (qint64 id = 1; id <= 5; ++id)
            shown << detailOf(id);
        QCOMPARE(shown, details);
        // Names are never markup; team snippets carry their badge ("Team" without a name) and no menu.
        auto* name = tile(1)->findChild<ElidedLabel*>(QStringLiteral("snippet-name"));
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(name->text(), QStringLiteral("Backup <b>db</b>"));
        QVERIFY(!tile(1)->findChild<QWidget*>(QStringLiteral("team-badge")));
        QCOMPARE(tile(4)->findChild<QLabel*>(QStringLiteral("team-name"))->text(), QStringLiteral("Ops"));
        QCOMPARE(tile(5)->findChild<QLabel*>(QStringLiteral("team-name"))->text(), QStringLiteral("Team"));
        QVERIFY(tile(1)->menuButton() && tile(2)->menuButton() && tile(3)->menuButton());
        QVERIFY(!tile(4)->menuButton() && !tile(5)->menuButton());
        QTest::mouseClick(tile(4), Qt::RightButton);
        // Sent by hand besides the right click, so the absence of a menu does not depend on the
        // simulated click producing this event. sendEvent returns only after the tile has handled
        // it, so the check can follow at once.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), tile(4)->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(tile(4), &event);
        QVERIFY(!ContextMenu::current());
        for (QLabel* l : _panel->findChildren<QLabel*>())
            QCOMPARE(l->textFormat(), Qt::PlainText);
    }

    // A long team name is cut in its badge (its whole in the tooltip) in every form of a record that shows one:
    // the badge stays narrow and the record's own title keeps its room.
    void longTeamNamesElide_data()
    {
        QTest::addColumn<int>("form");
        QTest::addRow("wide row") << int(RecordTile::Form::WideRow);
        QTest::addRow("compact row") << int(RecordTile::Form::CompactRow);
        QTest::addRow("card") << int(RecordTile::Form::Card);
    }
    void longTeamNamesElide()
    {
        QFETCH(int, form);
        const QString team = QStringLiteral("Infrastructure and Platform Reliability Engineering, Europe and Asia");
        // This test builds a tile by itself, with neither store nor panel, so every form can be
        // tried at one fixed width.
        QWidget window;
        new ThemeScope(buildLightTheme(), &window);
        auto* column = new QVBoxLayout(&window);
        // Designated initializers have to follow the order in which the fields are declared. The
        // fields left out, the id among them, keep their defaults.
        RecordTileContent content{.kind = QStringLiteral("snippet"),
                                  .icon = 0xE86F,
                                  .title = QStringLiteral("Backup"),
                                  .team = team,
                                  .detail = QStringLiteral("pg_dump app")};
        auto* tile = new RecordTile(content, RecordTile::Form(form), 300, &window);
        column->addWidget(tile);
        window.resize(360, 200);
        window.show();
        // Eliding depends on the width the layout gives the label, so the window must be on screen
        // before the shown text is read.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* name = tile->findChild<ElidedLabel*>(QStringLiteral("team-name"));
        QVERIFY(name);
        // The label keeps the whole name and shortens only what it draws: fullText is unchanged
        // while shownText ends in the ellipsis character, U+2026.
        QCOMPARE(name->fullText(), team);
        QCOMPARE(name->toolTip(), plainToolTip(team));
        QVERIFY2(name->shownText().endsWith(QChar(0x2026)), qPrintable(name->shownText()));
        // The badge is wider than its label, so it is allowed 40 pixels beyond the label's largest
        // width.
        QVERIFY(tile->findChild<QWidget*>(QStringLiteral("team-badge"))->width() <= kTeamNameMaxWidth + 40);
        QVERIFY(tile->width() <= window.width());
        auto* title = tile->findChild<ElidedLabel*>(QStringLiteral("snippet-name"));
        // The title must still be drawn whole: if the badge took too much room, this would end in
        // an ellipsis as well.
        QCOMPARE(title->shownText(), QStringLiteral("Backup"));
    }

    void emptyListShowsOnlyTheText_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addRow("list") << "list";
        QTest::addRow("grid") << "grid";
    }
    void emptyListShowsOnlyTheText()
    {
        QFETCH(QString, layout);
        // Nothing is seeded, so the store is as empty as the freshly reset service.
        showPanel(900, layout);
        auto* empty = _panel->findChild<QLabel*>(QStringLiteral("snippets-empty"));
        QVERIFY(empty);
        QCOMPARE(empty->text(), QStringLiteral("No snippets yet. Click \"Add Snippet\" to create one."));
        QVERIFY(_panel->findChildren<RecordTile*>().isEmpty());
    }

    // The window's width decides the form: 767 compact, 768 wide, 499 cards of 479.
    void widths_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("form");
        // Zero marks a list row, for which the height is checked and not the width.
        QTest::addColumn<int>("tileWidth"); // cards only
        QTest::addRow("767 compact rows") << "list" << 767 << "compact" << 0;
        QTest::addRow("768 wide rows") << "list" << 768 << "wide" << 0;
        QTest::addRow("499 cards fill the width") << "grid" << 499 << "card" << 479;
        // One pixel decides: at 499 a card takes the window's width less 20, which is 479, and at
        // 500 the cards drop to 200 each.
        QTest::addRow("500 cards of 200") << "grid" << 500 << "card" << 200;
    }
    void widths()
    {
        QFETCH(QString, layout);
        QFETCH(int, width);
        QFETCH(QString, form);
        QFETCH(int, tileWidth);
        seedMixed();
        showPanel(width, layout);
        for (RecordTile* t : _panel->findChildren<RecordTile*>()) {
            QCOMPARE(t->property("form").toString(), form);
            // For rows, the two sides of the height check are both booleans, so it works in both
            // directions: a wide row must be 32 pixels high and a compact one must not be.
            if (tileWidth)
                QCOMPARE(t->width(), tileWidth);
            else
                QCOMPARE(t->height() == 32, form == QLatin1String("wide"));
        }
    }

    // Duplicate posts the copy with the same sealed triple and flag, never the opened content; again from the
    // copy gives a second " (Copy)". Cancelling sends nothing.
    void duplicate()
    {
        seedSnippets(
            {sealedRecord(1, QStringLiteral("Backup"), Json{{"command", "tar cz /srv"}, {"description", "d"}}, true)});
        // Copied before anything is duplicated, so the posted triple is compared with what the
        // service held at the start.
        const Snippet original = store().state().first();
        showPanel(1280);
        choose(1, QStringLiteral("Duplicate"));
        answer(false, QStringLiteral("Duplicate snippet \"Backup\"?"));
        // That nothing happens cannot be polled for, so this gives a wrongly sent request time to
        // reach the fake before the log is read.
        QTest::qWait(50);
        QCOMPARE(_core->requestLines(), QStringList());

        choose(1, QStringLiteral("Duplicate"));
        answer(true, QStringLiteral("Duplicate snippet \"Backup\"?"));
        // The second entry appears only once the copy was accepted, so the POST body has been
        // recorded by the next line.
        QTRY_COMPARE(store().state().size(), 2);
        const QJsonObject body = lastBody(QStringLiteral("POST"));
        // Name, command, description, the three sealed fields and the flag make seven. An extra
        // field, such as the original's id, would fail here.
        QCOMPARE(body.keys().size(), 7);
        QCOMPARE(body.value("name").toString(), QStringLiteral("Backup (Copy)"));
        // An absent key reads as undefined, which isNull() does not accept, so both keys must be
        // sent and must be null.
        QVERIFY(body.value("command").isNull() && body.value("description").isNull());
        // Sealing again would give other bytes. Equal text in all three fields shows that the
        // triple was passed on as it was, which is also why the copy opens with the same key.
        QCOMPARE(body.value("encrypted_blob").toString(), *original.sealed.blob);
        QCOMPARE(body.value("nonce").toString(), *original.sealed.nonce);
        QCOMPARE(body.value("encrypted_snippet_key").toString(), *original.sealed.key);
        QCOMPARE(body.value("confirm_before_run").toBool(), true);
        // The copy opens to the same command, and copying it appends another " (Copy)".
        const Snippet copy = store().state().last();
        QCOMPARE(copy.command, QStringLiteral("tar cz /srv"));
        // The store already has the copy, but the panel may not have drawn it yet, and choose
        // needs its tile.
        _panel->renderNow();
        choose(copy.id, QStringLiteral("Duplicate"));
        answer(true, QStringLiteral("Duplicate snippet \"Backup (Copy)\"?"));
        QTRY_COMPARE(store().state().size(), 3);
        QCOMPARE(store().state().last().name, QStringLiteral("Backup (Copy) (Copy)"));
    }

    // Delete asks, then removes and rereads; a failed duplicate or delete is reported once with its feature and
    // changes nothing.
    void deleteAndFailures()
    {
        // Snippet "a" has no triple at all and is the one left for the failure half. Snippet "b"
        // is deleted first, while the service still answers normally.
        seedSnippets({QJsonObject{{"id", 1}, {"name", "a"}, {"command", QJsonValue::Null}},
                      sealedRecord(2, QStringLiteral("b"), Json{{"command", "ls"}}, false)});
        showPanel(1280);
        choose(2, QStringLiteral("Delete"));
        answer(true, QStringLiteral("Delete snippet \"b\"?"));
        QTRY_COMPARE(store().state().size(), 1);
        // The exact list shows both the order and that the list is read again after the delete,
        // with no further request.
        QCOMPARE(_core->requestLines(), (QStringList{"DELETE /snippets/2", "GET /snippets"}));

        // An empty result means the override was not installed. Overrides take the full path with
        // /api, while requestLines() shows paths without it.
        QVERIFY(!_fake
                     .override(QJsonObject{{"method", "POST"},
                                           {"path", "/api/snippets"},
                                           {"status", 500},
                                           {"json", QJsonObject{{"message", "boom"}}}})
                     .isEmpty());
        // Matches snippet 1 only, and is installed after snippet 2 has already been deleted.
        QVERIFY(!_fake
                     .override(QJsonObject{{"method", "DELETE"},
                                           {"path", "/api/snippets/1"},
                                           {"status", 500},
                                           {"json", QJsonObject{{"message", "gone wrong"}}}})
                     .isEmpty());
        _panel->renderNow();
        choose(1, QStringLiteral("Duplicate"));
        answer(true, QStringLiteral("Duplicate snippet \"a\"?"));
        // Waits for the first failure to be reported before the menu is opened again, so the two
        // failures cannot mix.
        QTRY_COMPARE(_core->reportsOf(QStringLiteral("snippets.duplicate")).size(), 1);
        choose(1, QStringLiteral("Delete"));
        answer(true, QStringLiteral("Delete snippet \"a\"?"));
        QTRY_COMPARE(_core->reportsOf(QStringLiteral("snippets.delete")), QStringList{"gone wrong"});
        // Checked last, when both actions are over, so a second report of the failed duplicate
        // would have had time to show.
        QCOMPARE(_core->reportsOf(QStringLiteral("snippets.duplicate")), QStringList{"boom"});
        QCOMPARE(store().state().size(), 1);
        QVERIFY(_window->isVisible());
    }

    // ---- the dialog

    // What the dialog seals and sends, in add and edit mode.
    void dialogSaves_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("sealedCommand");
        // Holds a QJsonValue, not a string, because a blank description must arrive as JSON null
        // and not as "".
        QTest::addColumn<QJsonValue>("sealedDescription");
        // Only the outer ends are trimmed: the leading break and two spaces and the trailing two
        // spaces and break go, while the break before "make install" and its indentation stay.
        QTest::addRow("add: trimmed, line breaks inside kept, flag on")
            << false << "  Deploy "
            << "\n  git pull\n  make install  \n"
            << "  builds it " << true << "git pull\n  make install" << QJsonValue("builds it");
        QTest::addRow("add: a blank description is null") << false << "Up"
                                                          << "uptime"
                                                          << "   " << false << "uptime" << QJsonValue(QJsonValue::Null);
        QTest::addRow("edit: keeps the item key, flag off") << true << "Renamed"
                                                            << "df -h"
                                                            << "" << false << "df -h" << QJsonValue(QJsonValue::Null);
    }
    void dialogSaves()
    {
        QFETCH(bool, edit);
        QFETCH(QString, name);
        QFETCH(QString, command);
        QFETCH(QString, description);
        QFETCH(bool, confirm);
        QFETCH(QString, sealedCommand);
        QFETCH(QJsonValue, sealedDescription);
        // The flag starts on, so the edit row, which expects it off, shows that an edit can clear
        // it. The add rows use this record too, as the key that a new snippet must not share.
        seedSnippets({sealedRecord(7, QStringLiteral("Old"), Json{{"command", "old"}}, true)});
        const Snippet old = store().state().first();
        showPanel(1280);
        auto* dialog = new SnippetDialog(*_core->registry, edit ? std::optional(old) : std::nullopt, _panel);
        dialog->show();
        if (edit) { // the form starts from the snippet as listed
            QCOMPARE(dialog->nameField()->text(), QStringLiteral("Old"));
            QCOMPARE(dialog->commandField()->toPlainText(), QStringLiteral("old"));
            QVERIFY(dialog->confirmBox()->isChecked());
        }
        dialog->nameField()->setText(name);
        dialog->commandField()->setPlainText(command);
        dialog->descriptionField()->setText(description);
        dialog->confirmBox()->setChecked(confirm);
        // Attached before the click, so the signal cannot be missed. Once it arrives the save is
        // over and its request has been recorded.
        QSignalSpy accepted(dialog, &QDialog::accepted);
        dialog->saveButton()->click();
        QTRY_COMPARE(accepted.size(), 1);
        const QString method = edit ? QStringLiteral("PUT") : QStringLiteral("POST");
        // Only the first request is compared, since the list may be read again after a save.
        QCOMPARE(_core->requestLines().first(),
                 edit ? QStringLiteral("PUT /snippets/7") : QStringLiteral("POST /snippets"));
        const QString text = _core->lastBody(method);
        const QJsonObject body = parsed(text);
        // The keys in their order, the clear fields null.
        QStringList order;
        // Parsed a second time because QJsonObject sorts its keys and would hide the order they
        // were sent in.
        const Json sent = Json::parse(text.toStdString());
        for (const auto& [k, v] : sent.items())
            order << QString::fromStdString(k);
        QCOMPARE(order,
                 (QStringList{"name", "command", "description", "encrypted_blob", "nonce", "encrypted_snippet_key",
                              "confirm_before_run"}));
        QCOMPARE(body.value("name").toString(), name.trimmed());
        QVERIFY(body.value("command").isNull() && body.value("description").isNull());
        QCOMPARE(body.value("confirm_before_run").toBool(), confirm);
        // One comparison covers both modes: an edit has to send the old item key again, and an add
        // must not.
        QCOMPARE(body.value("encrypted_snippet_key").toString() == *old.sealed.key, edit);
        const Json item = openTriple(body);
        // QJsonDocument writes its keys sorted, and "command" sorts before "description", so the
        // two texts match only if the sealed item has that order and nothing else in it.
        QCOMPARE(
            QString::fromStdString(item.dump()),
            QString::fromUtf8(QJsonDocument(QJsonObject{{"command", sealedCommand}, {"description", sealedDescription}})
                                  .toJson(QJsonDocument::Compact)));
        QCOMPARE(QString::fromStdString(item.begin().key()), QStringLiteral("command"));
    }

    // Editing a snippet stored before sealing gives it a new item key.
    void editOfAnUnsealedSnippetSealsItNew()
    {
        seedSnippets({QJsonObject{{"id", 8}, {"name", "Plain"}, {"command", QJsonValue::Null}}});
        // The notifier is driven without its dialog here, on the same dependencies, since only the
        // sent body matters.
        SnippetDialogNotifier n(snippetDialogDependencies(*_core->registry), store().state().first(), &_core->texts);
        n.setCommand(QStringLiteral("whoami"));
        await(n.save());
        const QJsonObject body = lastBody(QStringLiteral("PUT"));
        QVERIFY(!body.value("encrypted_snippet_key").toString().isEmpty());
        // A key that is merely present would not be enough: the triple has to open with the
        // vault's own pair.
        QCOMPARE(QString::fromStdString(openTriple(body)["command"].get<std::string>()), QStringLiteral("whoami"));
    }

    // Nothing is sent for a form with errors or with the vault locked; the errors and the snack say why.
    void dialogRefuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("nameError");
        QTest::addColumn<QString>("commandError");
        QTest::addColumn<QString>("snack");
        // Blank means empty after trimming, line breaks included. In the last three columns an
        // empty string means that no such message is expected.
        QTest::addRow("blanks are empty: both errors") << "  "
                                                       << " \n " << false << "Name is required"
                                                       << "Command is required"
                                                       << "";
        QTest::addRow("no command") << "x"
                                    << "" << false << ""
                                    << "Command is required"
                                    << "";
        // The form itself is valid, so the refusal comes from the vault alone and goes to the
        // snack, not to a field.
        QTest::addRow("vault locked") << "x"
                                      << "ls" << true << ""
                                      << ""
                                      << "Exception: Unlock your vault before saving snippets.";
    }
    void dialogRefuses()
    {
        QFETCH(QString, name);
        QFETCH(QString, command);
        QFETCH(bool, locked);
        QFETCH(QString, nameError);
        QFETCH(QString, commandError);
        QFETCH(QString, snack);
        if (locked)
            _core->registry->read(vaultProvider).lock();
        SnippetDialogNotifier n(snippetDialogDependencies(*_core->registry), std::nullopt, &_core->texts);
        QSignalSpy snacks(&n, &SnippetDialogNotifier::snack);
        QSignalSpy closed(&n, &SnippetDialogNotifier::closeRequested);
        n.setName(name);
        n.setCommand(command);
        await(n.save());
        // An unset error and an empty one count as the same here, which lets the rows use "" for
        // no error.
        QCOMPARE(n.state().nameError.value_or(QString()), nameError);
        QCOMPARE(n.state().commandError.value_or(QString()), commandError);
        // The snack must come exactly once, and in that case one report is filed under the
        // dialog's feature as well.
        QCOMPARE(snacks.size(), snack.isEmpty() ? 0 : 1);
        if (!snack.isEmpty()) {
            QCOMPARE(snacks.first().first().toString(), snack);
            QCOMPARE(_core->reportsOf(QStringLiteral("snippets.createDialog")).size(), 1);
        }
        // The saving flag must fall back after a refusal too, so the form can be corrected and
        // saved again.
        QVERIFY(!n.state().saving);
        QCOMPARE(closed.size(), 0);
        // This test seeds nothing, so the log runs from the start of the core: no request of any
        // kind was sent.
        QCOMPARE(_core->requestLines(), QStringList());
        // Typing clears the field's own error only.
        n.setDescription(QStringLiteral("d"));
        QCOMPARE(n.state().commandError.value_or(QString()), commandError);
        n.setCommand(QStringLiteral("ls -l"));
        QVERIFY(!n.state().commandError);
    }

    // Every control of the panel and the dialog takes the keyboard and has a name; the dialog fills a narrow
    // window and is 460 pixels wide otherwise.
    void keyboardNamesAndDialogWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("dialogWidth");
        QTest::addRow("499: the whole window") << 499 << 499;
        QTest::addRow("500: 460") << 500 << 460;
    }
    void keyboardNamesAndDialogWidth()
    {
        QFETCH(int, width);
        QFETCH(int, dialogWidth);
        // The mixed list puts tiles with and without a menu button on the panel, so the keyboard
        // check below covers both.
        seedMixed();
        showPanel(width);
        auto* dialog = new SnippetDialog(*_core->registry, std::nullopt, _panel);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->width(), dialogWidth);
        // The helper returns the offending controls, so a failure names them.
        QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(_panel), QStringList());
        QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(dialog), QStringList());
        // The text fields are named by their captions.
        QCOMPARE(dialog->nameField()->accessibleName(), QStringLiteral("Name"));
        QCOMPARE(dialog->commandField()->accessibleName(), QStringLiteral("Command"));
        dialog->close();
    }

    // ---- pictures for people to look at

    void render_data() { panelwindow::pictureRows(); }
    // The rows and their three columns come from panelwindow::pictureRows().
    void render()
    {
        QFETCH(QString, layout);
        QFETCH(int, width);
        QFETCH(bool, dark);
        seedMixed();
        showPanel(width, layout, dark);
        // The row's tag is part of the file name, so the panel pictures do not overwrite each
        // other.
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(panelwindow::savePicture(*_window, QStringLiteral("snippets"), QStringLiteral("panel-") + tag));
        // The dialog's file name holds only width and theme, so a grid row would write to the same
        // file as the list row of that size.
        if (layout == QLatin1String("list")) {
            auto* dialog = new SnippetDialog(*_core->registry, store().state().first(), _panel);
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            // An empty name makes the save stop at the form, so the dialog stays open with its
            // error showing and the seeded snippet is not changed.
            dialog->nameField()->clear();
            dialog->saveButton()->click(); // the name error shows
            // Waits for the save to end, so the picture does not catch the dialog half way.
            QTRY_VERIFY(!dialog->notifier().state().saving);
            QVERIFY(panelwindow::savePicture(*dialog, QStringLiteral("snippets"),
                                             QStringLiteral("dialog-%1-%2").arg(width).arg(dark ? "dark" : "light")));
            dialog->close();
        }
    }
};

// Supplies main() with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSnippets)
#include "tst_snippets.moc"
