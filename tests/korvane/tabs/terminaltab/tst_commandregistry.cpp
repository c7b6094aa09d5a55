// The command registry against a real controller: inserting, scrolling and clearing reach only a registered
// tab; a view's unregistering leaves the tab's transcript (the session's) and a newer view's entries; a
// disposed controller is never reached; two sets of terminal tabs share nothing.
#include "widgets/TerminalTabs.h"

#include "controller/TerminalController.h"

#include <QtTest>

using namespace korvane;

namespace {

std::unique_ptr<vardel::TerminalControllerImpl> makeController()
{
    auto c = std::make_unique<vardel::TerminalControllerImpl>(vardel::applicationTerminalConfig(nullptr));
    c->terminal().resize(20, 5, 10, 20);
    QByteArray lines;
    for (int i = 0; i < 50; ++i)
        lines += QByteArray::number(i) + "\r\n";
    c->write(lines);
    return c;
}

} // namespace

class TstCommandRegistry : public QObject {
    Q_OBJECT

private slots:
    void insertReachesOnlyTheRegisteredTab()
    {
        TerminalTabs tabs;
        auto c = makeController();
        QStringList got;
        tabs.commands.registerView(QStringLiteral("a"), c.get(), [&](const QString& s) { got << s; });
        tabs.commands.insertInput(QStringLiteral("a"), QStringLiteral("ls"));
        tabs.commands.insertInput(QStringLiteral("b"), QStringLiteral("rm"));
        QCOMPARE(got, QStringList{"ls"});

        // The view goes; the tab's transcript is its session's and stays.
        tabs.transcripts.recordOutput(QStringLiteral("a"), QStringLiteral("out\n"));
        tabs.commands.unregisterView(QStringLiteral("a"), c.get());
        tabs.commands.insertInput(QStringLiteral("a"), QStringLiteral("again"));
        QCOMPARE(got, QStringList{"ls"});
        QCOMPARE(tabs.transcripts.recentOutput(QStringLiteral("a"), 5), QStringLiteral("out"));
        c->dispose();
    }

    // A newer view of the tab registers before the older one goes: the older one's unregistering leaves the
    // newer one's terminal and inserter in place.
    void olderViewLeavesTheNewerOnesEntries()
    {
        TerminalTabs tabs;
        const QString tab = QStringLiteral("t");
        auto older = makeController();
        auto newer = makeController();
        QStringList got;
        tabs.commands.registerView(tab, older.get(), [&](const QString& s) { got << "older:" + s; });
        tabs.commands.registerView(tab, newer.get(), [&](const QString& s) { got << "newer:" + s; });
        tabs.commands.unregisterView(tab, older.get());
        older->dispose();
        older.reset();

        tabs.commands.insertInput(tab, QStringLiteral("ls"));
        QCOMPARE(got, QStringList{"newer:ls"});
        tabs.commands.scrollUp(tab, 10);
        QCOMPARE(newer->scrollbar().offset, 0u);

        tabs.commands.unregisterView(tab, newer.get());
        tabs.commands.insertInput(tab, QStringLiteral("pwd"));
        QCOMPARE(got, QStringList{"newer:ls"});
        newer->dispose();
    }

    // The same tab id in two sets of terminal tabs (two windows, two tests) names two different tabs.
    void twoSetsShareNothing()
    {
        TerminalTabs first;
        TerminalTabs second;
        const QString tab = QStringLiteral("tab-1-0");
        QStringList got;
        auto c = makeController();
        const auto bottom = c->scrollbar().offset;
        first.commands.registerView(tab, c.get(), [&](const QString& s) { got << s; });
        first.transcripts.recordInput(tab, QStringLiteral("ls\r"));
        first.transcripts.recordOutput(tab, QStringLiteral("ls\r\nfirst\n")); // the echo, then its output
        first.writers.registerWriter(QStringLiteral("session-1"), [](const QString&) {});

        second.commands.insertInput(tab, QStringLiteral("rm"));
        second.commands.scrollUp(tab, 10);
        QVERIFY(got.isEmpty());
        QCOMPARE(c->scrollbar().offset, bottom);
        QCOMPARE(second.transcripts.recentOutput(tab, 5), QString());
        QVERIFY(second.transcripts.recentCommands(tab, 5).isEmpty());
        QVERIFY(!second.writers.hasWriter(QStringLiteral("session-1")));

        // Unregistering in the second leaves the first's tab as it was.
        second.commands.unregisterView(tab, c.get());
        first.commands.insertInput(tab, QStringLiteral("pwd"));
        QCOMPARE(got, QStringList{"pwd"});
        QCOMPARE(first.transcripts.recentOutput(tab, 5), QStringLiteral("ls\nfirst"));
        QCOMPARE(first.transcripts.recentCommands(tab, 5), QStringList{"ls"});
        QVERIFY(first.writers.hasWriter(QStringLiteral("session-1")));
        first.commands.unregisterView(tab, c.get());
        c->dispose();
    }

    void scrollAndClear()
    {
        TerminalTabs tabs;
        auto c = makeController();
        const QString tab = QStringLiteral("s");
        const auto offset = [&] { return c->scrollbar().offset; };
        const auto bottom = offset();
        QVERIFY(bottom > 0);

        tabs.commands.scrollUp(tab, 10); // not registered: nothing
        QCOMPARE(offset(), bottom);

        tabs.commands.registerView(tab, c.get());
        tabs.commands.scrollUp(tab, 0);
        QCOMPARE(offset(), bottom);
        tabs.commands.scrollUp(tab, 10);
        QCOMPARE(offset(), 0u);
        tabs.commands.scrollDown(tab, 10);
        QCOMPARE(offset(), bottom);

        tabs.commands.clear(tab);
        QVERIFY(c->scrollbar().total < 50);

        c->dispose();
        c.reset();
        tabs.commands.scrollUp(tab, 10); // the controller is gone: nothing, no crash
        tabs.commands.clear(tab);
        tabs.commands.unregisterView(tab, nullptr);
    }
};

QTEST_MAIN(TstCommandRegistry)
#include "tst_commandregistry.moc"
