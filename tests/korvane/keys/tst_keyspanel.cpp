// The keys panel and the key dialog as the user sees them, against the fake account service: the service's
// order, the window-width forms, team keys without a menu, Edit through getById, Delete after a confirmation,
// failures reported without a word on screen, the dialog's two layouts, paste actions, keyboard reach and the
// "Saving..." of a slow check. Both views are rendered to PNGs under <build>/test-artifacts/keys (both themes,
// list and grid, 1280 and 480 pixels wide).

#include "../hosts/HostsFixture.h"
#include "KeyFiles.h"
#include "TestPaths.h"

#include "config/AppTheme.h"
#include "providers/keys/KeyDialogNotifier.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/keys/KeysProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/vault/VaultProviders.h"
#include "screens/keys/KeyDialog.h"
#include "screens/keys/KeysPanel.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ContextMenu.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace korvane;
using testwait::await;

namespace {

void savePng(QWidget& widget, const QString& name)
{
    const QString dir = testpaths::artifactsDir() + QStringLiteral("/keys");
    QDir().mkpath(dir);
    QVERIFY(widget.grab().save(dir + u'/' + name + QStringLiteral(".png")));
}

// Four keys in the service's order (not sorted by name or date): two own, two of teams.
QJsonObject seededKeys()
{
    return QJsonObject{
        {"keys",
         QJsonArray{
             QJsonObject{{"id", 11}, {"name", "zeta deploy"}, {"created_at", "2025-03-07T23:30:00Z"}},
             QJsonObject{{"id", 12},
                         {"name", "Ops bastion"},
                         {"is_team_key", true},
                         {"team_name", "Platform"},
                         {"created_at", "2025-12-01"}},
             QJsonObject{{"id", 13},
                         {"name", "a very long key name that cannot fit into any row or card of this panel at all"},
                         {"created_at", "not a date"}},
             QJsonObject{
                 {"id", 14}, {"name", "<b>shared</b> & co"}, {"is_team_key", true}, {"created_at", QJsonValue::Null}},
         }}};
}

} // namespace

class TestKeysPanel : public QObject {
    Q_OBJECT
    FakeAccountService _fake;
    keyfiles::KeyFiles _keys;
    std::unique_ptr<HostsCore> _core;
    std::unique_ptr<QWidget> _window;
    KeysPanel* _panel = nullptr;

    void _showPanel(int width, const QString& layout = QStringLiteral("list"), bool dark = false)
    {
        _core->registry->read(viewLayoutProvider).set(layout);
        _window = std::make_unique<QWidget>();
        _window->setAutoFillBackground(true);
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, _window.get());
        new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), _window.get());
        auto* column = new QVBoxLayout(_window.get());
        column->setContentsMargins(0, 0, 0, 0);
        _panel = new KeysPanel(*_core->registry, _window.get());
        column->addWidget(_panel);
        _window->resize(width, 560);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        _panel->renderNow();
    }
    void _fetch()
    {
        await(_core->registry->read(keysProvider).fetch());
        QVERIFY(_fake.clearRequests());
    }
    QStringList _shownNames() const
    {
        QStringList names;
        for (int row = 0; row < _panel->model()->rowCount(); ++row)
            names << _panel->model()->index(row).data().toString();
        return names;
    }
    void _contextMenuOn(int row)
    {
        QListView* view = _panel->view();
        const QPoint at = view->visualRect(_panel->model()->index(row)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
    }
    KeyDialog* _dialog() const { return _window->findChild<KeyDialog*>(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
        QString why;
        QVERIFY2(_keys.make(&why), qPrintable(why));
    }
    void init()
    {
        QVERIFY(_fake.reset());
        _core = std::make_unique<HostsCore>(_fake);
    }
    void cleanup()
    {
        if (ContextMenu* menu = ContextMenu::current())
            menu->close();
        _window.reset();
        _core.reset();
    }

    // The rows follow the window's width, not the panel's, and the cards theirs; any layout but "grid" is a list.
    // The keys keep the service's order.
    void formFollowsTheWindow_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("form");
        QTest::addColumn<int>("itemWidth"); // cards only
        const int wide = int(KeyItemDelegate::Form::WideRow);
        const int compact = int(KeyItemDelegate::Form::CompactRow);
        const int card = int(KeyItemDelegate::Form::Card);
        QTest::addRow("767: compact rows") << "list" << 767 << compact << 0;
        QTest::addRow("768: wide rows") << "list" << 768 << wide << 0;
        QTest::addRow("another value than grid is a list") << "tiles" << 1280 << wide << 0;
        QTest::addRow("grid at 499: cards of 479") << "grid" << 499 << card << 479;
        QTest::addRow("grid at 500: cards of 180") << "grid" << 500 << card << 180;
    }
    void formFollowsTheWindow()
    {
        QFETCH(QString, layout);
        QFETCH(int, windowWidth);
        QFETCH(int, form);
        QFETCH(int, itemWidth);
        QVERIFY(_fake.seed(seededKeys()));
        _fetch();
        _showPanel(windowWidth, layout);
        QVERIFY(_panel->view()->isVisible());
        QCOMPARE(int(_panel->delegate()->form()), form);
        QCOMPARE(_shownNames().first(), QStringLiteral("zeta deploy"));
        QCOMPARE(_shownNames().size(), 4);
        QCOMPARE(_shownNames().at(1), QStringLiteral("Ops bastion"));
        const QRect first = _panel->view()->visualRect(_panel->model()->index(0));
        if (form == int(KeyItemDelegate::Form::Card))
            QCOMPARE(first.width(), itemWidth);
        else
            QCOMPARE(first.height(), form == int(KeyItemDelegate::Form::WideRow) ? 32 : 48);
        // Resizing the window across the line re-renders on the next turn.
        if (layout == QStringLiteral("list")) {
            _window->resize(windowWidth == 767 ? 768 : 767, 560);
            QTRY_COMPARE(int(_panel->delegate()->form()),
                         windowWidth == 767 ? int(KeyItemDelegate::Form::WideRow)
                                            : int(KeyItemDelegate::Form::CompactRow));
        }
    }

    // What a row says: the date from the text's own fields, the team badge ("Team" without a team name), and
    // names exactly as typed in the accessible text (never markup).
    void rowTexts()
    {
        QVERIFY(_fake.seed(seededKeys()));
        _fetch();
        _showPanel(1280);
        const auto at = [this](int row, int role) { return _panel->model()->index(row).data(role); };
        QCOMPARE(at(0, KeysModel::DateRole).toString(), QStringLiteral("3/7/2025"));
        QCOMPARE(at(1, KeysModel::DateRole).toString(), QStringLiteral("12/1/2025"));
        QCOMPARE(at(2, KeysModel::DateRole).toString(), QString());
        QVERIFY(!at(0, KeysModel::TeamBadgeRole).isValid());
        QCOMPARE(at(1, KeysModel::TeamBadgeRole).toString(), QStringLiteral("Platform"));
        QCOMPARE(at(3, KeysModel::TeamBadgeRole).toString(), QStringLiteral("Team"));
        QCOMPARE(at(3, Qt::AccessibleTextRole).toString(), QStringLiteral("<b>shared</b> & co, team Team"));
        QCOMPARE(at(1, Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Ops bastion, team Platform, created 12/1/2025"));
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
        _showPanel(1280, layout);
        QVERIFY(_panel->emptyText()->isVisible());
        QVERIFY(!_panel->view()->isVisible());
        QCOMPARE(_panel->emptyText()->text(), QStringLiteral("No SSH keys yet. Click \"Add Key\" to create one."));
        QCOMPARE(_panel->emptyText()->textFormat(), Qt::PlainText);
        // Muted, as every section's empty list: the colour it is drawn in.
        QCOMPARE(_panel->emptyText()->palette().color(QPalette::WindowText),
                 textRoleColor(buildLightTheme(), TextRole::Muted));
    }

    // Team keys offer no action: neither a secondary click, nor the menu button's place, nor the menu key opens
    // anything. An own key's menu holds Edit and Delete, Delete in red; the menu key reaches it too.
    void teamKeysHaveNoMenu()
    {
        QVERIFY(_fake.seed(seededKeys()));
        _fetch();
        _showPanel(1280);
        _contextMenuOn(1);
        QTest::qWait(50);
        QVERIFY(!ContextMenu::current());
        const QRect teamRow = _panel->view()->visualRect(_panel->model()->index(3));
        QTest::mouseClick(_panel->view()->viewport(), Qt::LeftButton, {},
                          _panel->delegate()->menuRect(teamRow).center());
        QTest::qWait(50);
        QVERIFY(!ContextMenu::current());

        _contextMenuOn(0);
        QTRY_VERIFY(ContextMenu::current());
        const QList<QAction*> entries = ContextMenu::current()->actions();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0]->text(), QStringLiteral("Edit"));
        QCOMPARE(entries[1]->text(), QStringLiteral("Delete"));
        ContextMenu::current()->close();
        QTRY_VERIFY(!ContextMenu::current());

        // The keyboard: focus the list, move to the own key, and the menu key opens its menu.
        _panel->view()->setFocus();
        _panel->view()->setCurrentIndex(_panel->model()->index(2));
        QTest::keyClick(_panel->view(), Qt::Key_Menu);
        QTRY_VERIFY(ContextMenu::current());
        ContextMenu::current()->close();
        QTRY_VERIFY(!ContextMenu::current());
        _panel->view()->setCurrentIndex(_panel->model()->index(1));
        QTest::keyClick(_panel->view(), Qt::Key_F10, Qt::ShiftModifier);
        QTest::qWait(50);
        QVERIFY(!ContextMenu::current());
        // The own key's menu button opens the menu with a press.
        const QRect ownRow = _panel->view()->visualRect(_panel->model()->index(0));
        QTest::mouseClick(_panel->view()->viewport(), Qt::LeftButton, {},
                          _panel->delegate()->menuRect(ownRow).center());
        QTRY_VERIFY(ContextMenu::current());
    }

    // Edit fetches the key with getById, opens it with the vault and shows the dialog in edit mode with the
    // opened private key; a failed fetch opens nothing and is reported once.
    void editOpensTheFetchedKey()
    {
        const QString privateKey = _keys.privateKey("ed25519").trimmed();
        const SealedItem s =
            _core->crypto.encryptVaultItem(Json{{"private_key", privateKey.toStdString()}, {"passphrase", nullptr}},
                                           *_core->registry->read(vaultProvider).state().publicKey());
        QVERIFY(_fake.seed(QJsonObject{{"keys",
                                        QJsonArray{QJsonObject{{"id", 21},
                                                               {"name", "sealed"},
                                                               {"encrypted_blob", *s.blob},
                                                               {"nonce", *s.nonce},
                                                               {"encrypted_key", *s.key}},
                                                   QJsonObject{{"id", 22}, {"name", "gone"}}}}}));
        _fetch();
        _showPanel(1280);
        _contextMenuOn(0);
        QTRY_VERIFY(ContextMenu::current());
        ContextMenu::current()->actions().at(0)->trigger();
        ContextMenu::current()->close();
        QTRY_VERIFY(_dialog());
        QCOMPARE(_dialog()->windowTitle(), QStringLiteral("Edit SSH Key"));
        QCOMPARE(_dialog()->privateKeyField()->toPlainText(), privateKey);
        QCOMPARE(_dialog()->nameField()->text(), QStringLiteral("sealed"));
        QVERIFY(_core->requestLines().contains(QStringLiteral("GET /keys/21")));
        _dialog()->reject();
        QTRY_VERIFY(!_dialog());

        QVERIFY(!_fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/keys/22"}, {"status", 500}}).isEmpty());
        _contextMenuOn(1);
        QTRY_VERIFY(ContextMenu::current());
        ContextMenu::current()->actions().at(0)->trigger();
        ContextMenu::current()->close();
        QTRY_COMPARE(_core->reportsOf(QStringLiteral("keys.getById")).size(), 1);
        QTest::qWait(50);
        QVERIFY(!_dialog());
    }

    // Delete asks first with the key's name; cancelling deletes nothing; confirming sends the DELETE and reads
    // the list again, and the row goes. A failed deletion keeps the list and is reported.
    void deleteAsksFirst()
    {
        QVERIFY(_fake.seed(seededKeys()));
        _fetch();
        _showPanel(1280);
        const auto askDelete = [this](int row) -> ConfirmDialog* {
            _contextMenuOn(row);
            if (!QTest::qWaitFor([] { return ContextMenu::current() != nullptr; }, 120000))
                return nullptr;
            ContextMenu::current()->actions().at(1)->trigger();
            ContextMenu::current()->close();
            ConfirmDialog* dialog = nullptr;
            (void)QTest::qWaitFor([&] { return (dialog = _window->findChild<ConfirmDialog*>()) != nullptr; },
                                  testwait::kTryLimitMs);
            return dialog;
        };
        ConfirmDialog* dialog = askDelete(0);
        QVERIFY(dialog);
        QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("Delete key \"zeta deploy\"?"));
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Confirm"));
        dialog->cancelButton()->click();
        QTest::qWait(50);
        QCOMPARE(_core->requestLines(), QStringList());

        dialog = askDelete(0);
        QVERIFY(dialog);
        dialog->confirmButton()->click();
        QTRY_COMPARE(_core->requestLines(), (QStringList{"DELETE /keys/11", "GET /keys"}));
        QTRY_COMPARE(_shownNames().size(), 3);

        QVERIFY(_fake.clearRequests());
        QVERIFY(
            !_fake.override(QJsonObject{{"method", "DELETE"}, {"path", "/api/keys/13"}, {"status", 500}}).isEmpty());
        dialog = askDelete(1);
        QVERIFY(dialog);
        dialog->confirmButton()->click();
        QTRY_COMPARE(_core->reportsOf(QStringLiteral("keys.delete")).size(), 1);
        QCOMPARE(_shownNames().size(), 3);
    }

    // The dialog fills a window narrower than 500 pixels and is 460 wide from 500 on.
    void dialogLayouts_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("fullScreen");
        QTest::addRow("499: full window") << 499 << true;
        QTest::addRow("500: 460-pixel dialog") << 500 << false;
    }
    void dialogLayouts()
    {
        QFETCH(int, windowWidth);
        QFETCH(bool, fullScreen);
        _showPanel(windowWidth);
        auto* dialog = new KeyDialog(*_core->registry, std::nullopt, _panel);
        dialog->show();
        QCOMPARE(dialog->fullScreen(), fullScreen);
        QCOMPARE(dialog->width(), fullScreen ? windowWidth : 460);
        QCOMPARE(dialog->pastePrivateKeyButton()->text(),
                 fullScreen ? QStringLiteral("Paste") : QStringLiteral("Paste from clipboard"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Add SSH Key"));
        delete dialog;
    }

    // Every control is reached with Tab, in the form's order, and has an accessible name; the multi-line fields
    // hand Tab on instead of taking it.
    void dialogKeyboard()
    {
        _showPanel(1280);
        auto* dialog = new KeyDialog(*_core->registry, std::nullopt, _panel);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->activateWindow();
        dialog->nameField()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog->nameField()));
        const QList<QWidget*> expected{dialog->nameField(),       dialog->pastePrivateKeyButton(),
                                       dialog->privateKeyField(), dialog->pastePublicKeyButton(),
                                       dialog->publicKeyField(),  dialog->passphraseField(),
                                       dialog->cancelButton(),    dialog->saveButton()};
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QWidget* focused = QApplication::focusWidget();
            QCOMPARE(focused, expected[i]);
            QVERIFY2(!focused->accessibleName().isEmpty(), qPrintable(focused->objectName()));
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        QCOMPARE(dialog->passphraseField()->echoMode(), QLineEdit::Password);
        delete dialog;
    }

    // The paste actions read the clipboard's plain text: the private key's clears the errors, the public key's
    // none, and an empty clipboard changes nothing.
    void pasteActions()
    {
        _showPanel(1280);
        auto* dialog = new KeyDialog(*_core->registry, std::nullopt, _panel);
        dialog->show();
        dialog->privateKeyField()->setPlainText(QStringLiteral("typed"));
        QVERIFY(!await(dialog->notifier().validateFields()));
        QVERIFY(dialog->nameError()->isVisible() && dialog->privateKeyError()->isVisible());
        QApplication::clipboard()->clear();
        dialog->pastePrivateKeyButton()->click();
        QCOMPARE(dialog->privateKeyField()->toPlainText(), QStringLiteral("typed"));
        QApplication::clipboard()->setText(QStringLiteral("ssh-ed25519 AAAA"));
        dialog->pastePublicKeyButton()->click();
        QCOMPARE(dialog->publicKeyField()->toPlainText(), QStringLiteral("ssh-ed25519 AAAA"));
        QVERIFY(dialog->privateKeyError()->isVisible());
        QApplication::clipboard()->setText(_keys.privateKey("ed25519"));
        dialog->pastePrivateKeyButton()->click();
        QCOMPARE(dialog->privateKeyField()->toPlainText(), _keys.privateKey("ed25519"));
        QVERIFY(!dialog->nameError()->isVisible() && !dialog->privateKeyError()->isVisible());
        QCOMPARE(dialog->privateKeyError()->textFormat(), Qt::PlainText);
        delete dialog;
    }

    // An encrypted OpenSSH key is checked off the UI thread: Save reads "Saving..." and is disabled until the
    // save ends, and the dialog closes on success.
    void savingWhileTheKeyIsChecked()
    {
        _showPanel(1280);
        auto* dialog = new KeyDialog(*_core->registry, std::nullopt, _panel);
        QSignalSpy accepted(dialog, &QDialog::accepted);
        dialog->show();
        dialog->nameField()->setText(QStringLiteral("encrypted"));
        dialog->privateKeyField()->setPlainText(_keys.privateKey("ed25519-encrypted"));
        dialog->passphraseField()->setText(keyfiles::passphrase());
        dialog->saveButton()->click();
        QCOMPARE(dialog->saveButton()->text(), QStringLiteral("Saving..."));
        QVERIFY(!dialog->saveButton()->isEnabled());
        dialog->saveButton()->click(); // disabled: nothing more
        QTRY_COMPARE(accepted.size(), 1);
        QCOMPARE(_core->requestLines(), (QStringList{"POST /keys", "GET /keys"}));
        delete dialog;
    }

    // The pictures, for people to look at.
    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("width");
        for (bool dark : {false, true})
            for (const char* layout : {"list", "grid"})
                for (int width : {1280, 480})
                    QTest::addRow("%s-%s-%d", dark ? "dark" : "light", layout, width) << dark << layout << width;
    }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(QString, layout);
        QFETCH(int, width);
        QVERIFY(_fake.seed(seededKeys()));
        _fetch();
        _showPanel(width, layout, dark);
        _panel->view()->setFocus();
        _panel->view()->setCurrentIndex(_panel->model()->index(0));
        const QString suffix = QStringLiteral("%1-%2-%3").arg(dark ? "dark" : "light", layout).arg(width);
        savePng(*_window, QStringLiteral("keys-panel-") + suffix);
        if (layout != QStringLiteral("list"))
            return;
        auto* dialog = new KeyDialog(*_core->registry, std::nullopt, _panel);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        savePng(*dialog,
                QStringLiteral("key-dialog-") + QStringLiteral("%1-%2").arg(dark ? "dark" : "light").arg(width));
        dialog->nameField()->setText(QStringLiteral(" "));
        dialog->privateKeyField()->setPlainText(QStringLiteral("-----BEGIN DSA PRIVATE KEY-----"));
        dialog->publicKeyField()->setPlainText(QStringLiteral("ssh-dss AAAA"));
        QVERIFY(!await(dialog->notifier().validateFields()));
        QTest::qWait(20);
        savePng(*dialog,
                QStringLiteral("key-dialog-errors-") + QStringLiteral("%1-%2").arg(dark ? "dark" : "light").arg(width));
        delete dialog;
    }
};

QTEST_MAIN(TestKeysPanel)
#include "tst_keyspanel.moc"
