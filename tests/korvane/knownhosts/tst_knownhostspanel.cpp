// The known hosts section over the real known-hosts store: the store's order, deletion of one host and port,
// "Create Host" opening the host dialog with the address, the refresh counter, an unreadable store (its text
// and a way to load again, never an endless progress indicator), and an entry that a real connection to the
// sshd fixture leaves behind. Renders the panel under <build>/test-artifacts/knownhosts.
#include "../hosts/HostsFixture.h"
#include "PanelWindow.h"
#include "SshdFixture.h"
#include "StoreFixtures.h"

#include "providers/home/HomeProviders.h"
#include "providers/hosts/HostDialogNotifier.h"
#include "providers/platform/PlatformProviders.h"
#include "screens/hosts/HostDialog.h"
#include "screens/hosts/HostsPanel.h"
#include "screens/knownhosts/KnownHostsPanel.h"
#include "services/ssh/HostKeyGate.h"
#include "services/ssh/SshConnection.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/RecordTile.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace korvane;
using testwait::await;

namespace {

// Fingerprint and time are fixed because no test here looks at them; the tiles are checked by
// address and algorithm.
KnownHost entry(const QString& host, int port, const QString& algorithm)
{
    return KnownHost{host, port, algorithm, QStringLiteral("aa:bb"), QStringLiteral("2025-01-01T10:00:00.000")};
}

} // namespace

class TestKnownHostsPanel : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    QTemporaryDir _dir;
    std::unique_ptr<SshdFixture> _sshd;
    // Rebuilt by init() for each test and data row, so no entry passes from one to the next.
    std::unique_ptr<HostsCore> _core;
    std::unique_ptr<QWidget> _window;
    // Built as a child of the window, which owns it, so it dangles once _window is reset;
    // showPanel() sets it anew.
    KnownHostsPanel* _panel = nullptr;

    KnownHostsService& store() { return _core->registry->read(knownHostsServiceProvider); }

    // Leaves the panel loaded and rendered, so callers can look up tiles straight away. The layout
    // is set before the panel is built. Loading ends after a failed read too, which is what lets
    // unreadableStore() use this. A failed QTRY_VERIFY returns from this function alone: the
    // caller goes on with the test already marked as failed.
    void showPanel(int width, const QString& layout = QStringLiteral("list"), bool dark = false)
    {
        _core->registry->read(viewLayoutProvider).set(layout);
        _window = panelwindow::show(
            [this](QWidget* window) {
                // "Create Host" opens the hosts section's dialog, as in the application.
                HomeSections sections;
                addHostsSection(sections);
                return _panel = new KnownHostsPanel(*_core->registry, sections.hostAtAddress(), window);
            },
            width, 480, dark);
        QTRY_VERIFY(!_panel->isLoading());
        _panel->renderNow();
    }
    // "host:port algorithm" of every tile, in order.
    QStringList shown() const
    {
        // The order is that of findChildren, the object tree, not of positions on screen.
        QStringList out;
        for (RecordTile* t : _panel->findChildren<RecordTile*>()) {
            auto* title = t->findChild<QLabel*>(QStringLiteral("known-host-name"));
            auto* detail = t->findChild<QLabel*>(QStringLiteral("known-host-detail"));
            out << title->text() + u' ' + detail->text();
        }
        return out;
    }
    // Matches the whole title, host and port as one text, so "db:22" does not find "db:2222". Null
    // if there is no such tile.
    RecordTile* tile(const QString& address) const
    {
        for (RecordTile* t : _panel->findChildren<RecordTile*>())
            if (t->content().title == address)
                return t;
        return nullptr;
    }
    void choose(const QString& address, const QString& label)
    {
        RecordTile* t = tile(address);
        QVERIFY(t);
        QVERIFY2(panelwindow::chooseMenuEntry(t->menuButton(), label), qPrintable(label));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
        QString why;
        _sshd = SshdFixture::start(_dir.path(), &why);
        QVERIFY2(_sshd, qPrintable(QStringLiteral("no sshd (run scripts/install-deps.sh): ") + why));
    }
    void init()
    {
        QVERIFY(_fake.reset());
        _core = std::make_unique<HostsCore>(_fake);
    }
    void cleanup()
    {
        // The window goes first: its panel was built on the registry that the core owns.
        _window.reset();
        _core.reset();
    }

    void emptyStore_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addRow("list") << "list";
        QTest::addRow("grid") << "grid";
    }
    void emptyStore()
    {
        QFETCH(QString, layout);
        showPanel(900, layout);
        QCOMPARE(_panel->findChild<QLabel*>(QStringLiteral("known-hosts-empty-title"))->text(),
                 QStringLiteral("No known hosts"));
        QCOMPARE(_panel->findChild<QLabel*>(QStringLiteral("known-hosts-empty"))->text(),
                 QStringLiteral("Host fingerprints will appear here after your first SSH connection."));
        QVERIFY(!_panel->findChild<QProgressBar*>());
    }

    // The store's order, not sorted; two ports of one host are two entries, and deleting one keeps the other.
    void orderAndDeletion()
    {
        // zeta comes before db: a sorted list would turn them round. The markup in the second host
        // name would show as an italic 1 if a label guessed its format, which is why each label is
        // checked for PlainText.
        await(store().add(entry(QStringLiteral("zeta.example"), 22, QStringLiteral("ssh-ed25519"))));
        await(store().add(entry(QStringLiteral("db <i>1</i>"), 22, QStringLiteral("ecdsa-sha2-nistp256"))));
        await(store().add(entry(QStringLiteral("db <i>1</i>"), 2222, QStringLiteral("ssh-rsa"))));
        showPanel(1280);
        QCOMPARE(shown(),
                 (QStringList{"zeta.example:22 ssh-ed25519", "db <i>1</i>:22 ecdsa-sha2-nistp256",
                              "db <i>1</i>:2222 ssh-rsa"}));
        for (QLabel* l : _panel->findChildren<QLabel*>())
            QCOMPARE(l->textFormat(), Qt::PlainText);
        QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(_panel), QStringList());

        choose(QStringLiteral("db <i>1</i>:22"), QStringLiteral("Delete"));
        ConfirmDialog* dialog = nullptr;
        // The assignment runs again on each retry, until the dialog exists. It is looked for under
        // the window, not under the panel.
        QTRY_VERIFY((dialog = _window->findChild<ConfirmDialog*>()));
        QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("Remove known host \"db <i>1</i>:22\"?"));
        dialog->cancelButton()->click();
        // Nothing is expected to change, so there is no condition to wait for; 50 ms give a
        // wrongly started deletion time to run.
        QTest::qWait(50);
        QCOMPARE(await(store().getAll()).size(), 3);

        choose(QStringLiteral("db <i>1</i>:22"), QStringLiteral("Delete"));
        // The cancelled dialog must be gone by now, or findChild could return that one and the
        // click would confirm the wrong dialog.
        QTRY_VERIFY((dialog = _window->findChild<ConfirmDialog*>()));
        dialog->confirmButton()->click();
        // The panel reloads by itself after its own deletion; the refresh counter is not touched
        // here.
        QTRY_COMPARE(shown(), (QStringList{"zeta.example:22 ssh-ed25519", "db <i>1</i>:2222 ssh-rsa"}));
        QCOMPARE(await(store().getAll()).size(), 2);
    }

    // "Create Host" opens the host dialog for a new host at the entry's address; the entry stays.
    void createHost()
    {
        await(store().add(entry(QStringLiteral("build.example"), 2222, QStringLiteral("ssh-ed25519"))));
        showPanel(1280);
        choose(QStringLiteral("build.example:2222"), QStringLiteral("Create Host"));
        HostDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = _panel->findChild<HostDialog*>()));
        // The dialog keeps the port as text, so the entry's number 2222 arrives as "2222", in the
        // state as well as in the field. The title shows that this is a new host and not an edit.
        QCOMPARE(dialog->notifier().state().hostname, QStringLiteral("build.example"));
        QCOMPARE(dialog->notifier().state().port, QStringLiteral("2222"));
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("host-port"))->text(), QStringLiteral("2222"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Add Host"));
        dialog->reject();
        QCOMPARE(await(store().getAll()).size(), 1);
    }

    // Each change of the counter reloads a shown panel.
    void refreshCounterReloads()
    {
        showPanel(1280);
        QVERIFY(shown().isEmpty());
        await(store().add(entry(QStringLiteral("late.example"), 22, QStringLiteral("ssh-ed25519"))));
        QTest::qWait(50);
        QVERIFY(shown().isEmpty()); // nothing reads the store by itself
        // Adding 1 guarantees a new value, which is what the panel reacts to; storing the entry
        // before had no effect on it.
        _core->registry->read(knownHostsRefreshProvider).update([](int n) { return n + 1; });
        QTRY_COMPARE(shown(), QStringList{"late.example:22 ssh-ed25519"});
    }

    // A store that cannot be read: the failure's text and a way to load again, reported once per load.
    void unreadableStore()
    {
        const QString path = _dir.filePath(QStringLiteral("broken.ini"));
        prefsfixture::writeMalformed(path);
        Preferences broken(path);
        // Here the preferences file itself is malformed, unlike a good file holding a broken list,
        // which the service would set aside. That makes the load fail. The override has to come
        // before showPanel(), which waits for the first load. broken and unreadable are locals and
        // die before cleanup() runs, hence the window's reset at the end.
        KnownHostsService unreadable(broken, *_core->reporter);
        _core->registry->overrideWith(knownHostsServiceProvider, unreadable);
        showPanel(1280);
        auto* text = _panel->findChild<QLabel*>(QStringLiteral("known-hosts-error"));
        QVERIFY(text);
        QVERIFY2(text->text().contains(QStringLiteral("cannot be read")), qPrintable(text->text()));
        QVERIFY(!_panel->findChild<QProgressBar*>());
        QCOMPARE(_core->reportsOf(QStringLiteral("knownHosts.load")).size(), 1);
        auto* retry = _panel->findChild<QPushButton*>(QStringLiteral("known-hosts-retry"));
        QVERIFY(retry);
        QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(_panel), QStringList());
        // The click starts a second load, and its failure adds a second report; the error must
        // then be shown again, not replaced by a progress indicator that stays.
        retry->click();
        QTRY_COMPARE(_core->reportsOf(QStringLiteral("knownHosts.load")).size(), 2);
        QTRY_VERIFY(_panel->findChild<QLabel*>(QStringLiteral("known-hosts-error")));
        QVERIFY(panelwindow::savePicture(*_window, QStringLiteral("knownhosts"), QStringLiteral("panel-unreadable")));
        _window.reset(); // before the store it reads
    }

    // Accepting the sshd fixture's key in a real connection leaves its entry, which the panel then shows.
    void realConnectionLeavesItsEntry()
    {
        // The panel is shown before the connection, while the store is empty, so the entry can
        // reach it only through the counter's change below.
        showPanel(1280);
        QFile key(_sshd->privateKeyPath());
        QVERIFY(key.open(QIODevice::ReadOnly));
        SshConnection c;
        // checkFor() must get the same host and port as the connection, since the entry is stored
        // under them.
        HostKeyGate& gate = _core->registry->read(hostKeyGateProvider);
        await(c.connectToHost({_sshd->host(), _sshd->port(), _sshd->user()}, {SshIdentity{key.readAll(), {}}},
                              gate.checkFor(_sshd->host(), _sshd->port()), {}));
        QVERIFY(c.isConnected());
        _core->registry->read(knownHostsRefreshProvider).update([](int n) { return n + 1; });
        QTRY_COMPARE(shown(), QStringList{QStringLiteral("127.0.0.1:%1 ssh-ed25519").arg(_sshd->port())});
    }

    // pictureRows() has to supply the columns layout, width and dark that render() fetches.
    void render_data() { panelwindow::pictureRows(); }
    void render()
    {
        QFETCH(QString, layout);
        QFETCH(int, width);
        QFETCH(bool, dark);
        await(store().add(
            entry(QStringLiteral("web-01.production.internal.example.com"), 22, QStringLiteral("ssh-ed25519"))));
        await(store().add(entry(QStringLiteral("10.0.0.12"), 22, QStringLiteral("ecdsa-sha2-nistp256"))));
        await(store().add(entry(QStringLiteral("10.0.0.12"), 2222, QStringLiteral("rsa-sha2-512"))));
        showPanel(width, layout, dark);
        // Nothing compares the picture with an earlier one; this check fails if it cannot be
        // saved.
        QVERIFY(panelwindow::savePicture(*_window, QStringLiteral("knownhosts"),
                                         QStringLiteral("panel-") + QString::fromLatin1(QTest::currentDataTag())));
    }
};

// The panel and its dialogs are widgets, so this test needs a QApplication and not just a
// QCoreApplication.
QTEST_MAIN(TestKnownHostsPanel)
#include "tst_knownhostspanel.moc"
