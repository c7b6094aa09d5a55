// The command registry against a real controller: inserting, scrolling and clearing reach only a registered
// tab; unregistering forgets the transcript; a disposed controller is never reached; two sets of terminal tabs
// share nothing.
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
        QStringList got;
        tabs.commands.registerInput(QStringLiteral("a"), [&](const QString& s) { got << s; });
        tabs.commands.insertInput(QStringLiteral("a"), QStringLiteral("ls"));
        tabs.commands.insertInput(QStringLiteral("b"), QStringLiteral("rm"));
        QCOMPARE(got, QStringList{"ls"});

        tabs.transcripts.recordOutput(QStringLiteral("a"), QStringLiteral("out\n"));
        tabs.commands.unregister(QStringLiteral("a"));
        tabs.commands.insertInput(QStringLiteral("a"), QStringLiteral("again"));
        QCOMPARE(got, QStringList{"ls"});
        QCOMPARE(tabs.transcripts.recentOutput(QStringLiteral("a"), 5), QString());
    }

    // The same tab id in two sets of terminal tabs (two windows, two tests) names two different tabs.
    void twoSetsShareNothing()
    {
        TerminalTabs first;
        TerminalTabs second;
        const QString tab = QStringLiteral("tab-1-0");
        QStringList got;
        first.commands.registerInput(tab, [&](const QString& s) { got << s; });
        auto c = makeController();
        const auto bottom = c->scrollbar().offset;
        first.commands.registerController(tab, c.get());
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
        second.commands.unregister(tab);
        first.commands.insertInput(tab, QStringLiteral("pwd"));
        QCOMPARE(got, QStringList{"pwd"});
        QCOMPARE(first.transcripts.recentOutput(tab, 5), QStringLiteral("ls\nfirst"));
        QCOMPARE(first.transcripts.recentCommands(tab, 5), QStringList{"ls"});
        QVERIFY(first.writers.hasWriter(QStringLiteral("session-1")));
        first.commands.unregister(tab);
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

        tabs.commands.registerController(tab, c.get());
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
        tabs.commands.unregister(tab);
    }
};

QTEST_MAIN(TstCommandRegistry)
#include "tst_commandregistry.moc"
