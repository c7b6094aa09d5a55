// The command registry against a real controller: inserting, scrolling and clearing reach only a registered
// tab; unregistering forgets the transcript; a disposed controller is never reached.
#include "services/TerminalContextRegistry.h"
#include "widgets/TerminalCommandRegistry.h"

#include "widgets/TerminalController.h"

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
        QStringList got;
        TerminalCommandRegistry::registerInput(QStringLiteral("a"), [&](const QString& s) { got << s; });
        TerminalCommandRegistry::insertInput(QStringLiteral("a"), QStringLiteral("ls"));
        TerminalCommandRegistry::insertInput(QStringLiteral("b"), QStringLiteral("rm"));
        QCOMPARE(got, QStringList{"ls"});

        TerminalContextRegistry::recordOutput(QStringLiteral("a"), QStringLiteral("out\n"));
        TerminalCommandRegistry::unregister(QStringLiteral("a"));
        TerminalCommandRegistry::insertInput(QStringLiteral("a"), QStringLiteral("again"));
        QCOMPARE(got, QStringList{"ls"});
        QCOMPARE(TerminalContextRegistry::recentOutput(QStringLiteral("a"), 5), QString());
        TerminalContextRegistry::clear(QStringLiteral("a"));
    }

    void scrollAndClear()
    {
        auto c = makeController();
        const QString tab = QStringLiteral("s");
        const auto offset = [&] { return c->scrollbar().offset; };
        const auto bottom = offset();
        QVERIFY(bottom > 0);

        TerminalCommandRegistry::scrollUp(tab, 10); // not registered: nothing
        QCOMPARE(offset(), bottom);

        TerminalCommandRegistry::registerController(tab, c.get());
        TerminalCommandRegistry::scrollUp(tab, 0);
        QCOMPARE(offset(), bottom);
        TerminalCommandRegistry::scrollUp(tab, 10);
        QCOMPARE(offset(), 0u);
        TerminalCommandRegistry::scrollDown(tab, 10);
        QCOMPARE(offset(), bottom);

        TerminalCommandRegistry::clear(tab);
        QVERIFY(c->scrollbar().total < 50);

        c->dispose();
        c.reset();
        TerminalCommandRegistry::scrollUp(tab, 10); // the controller is gone: nothing, no crash
        TerminalCommandRegistry::clear(tab);
        TerminalCommandRegistry::unregister(tab);
    }
};

QTEST_MAIN(TstCommandRegistry)
#include "tst_commandregistry.moc"
