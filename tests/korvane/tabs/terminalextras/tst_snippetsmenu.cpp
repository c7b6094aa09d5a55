// The snippets menu of the terminal toolbar: its entries (locked snippets disabled, the confirm mark, the empty
// list), where it opens, and choosing with the keyboard or dismissing it. Renders it under
// <build>/test-artifacts/widgets.
#include "../../widgets/ThemedWindow.h"

#include "widgets/common/ContextMenu.h"
#include "widgets/terminal/SnippetsMenu.h"

#include "AwaitTask.h"

#include <QtTest>

using namespace korvane;

namespace {

// Checks how snippet entries turn into context menu items, and how keys in the open menu finish
// the awaited task. The shared entries cover a disabled snippet, one marked for confirmation and
// one whose command is too long to show whole. One test works on the items alone and reads the
// chosen id through a pointer; the other opens the menu below a real button and sends it key
// events.
const QList<SnippetMenuEntry> kEntries{
    {1, "deploy", "Snippet command is unavailable. Unlock your vault and try again.", false, false},
    {2, "disk usage", "df -h", true, true},
    {3, "logs", "journalctl -u nginx --since today --no-pager | tail -n 200 | grep -i error | sort | uniq -c", false,
     true},
};

} // namespace

class TstSnippetsMenu : public QObject {
    Q_OBJECT

private slots:
    void items()
    {
        std::optional<qint64> chosen;
        const QList<ContextMenuItem> items = snippetsMenuItems(kEntries, &chosen);
        QStringList labels;
        QList<bool> enabled;
        for (const ContextMenuItem& i : items) {
            labels << i.label;
            enabled << i.enabled;
        }
        // The 91 characters of the logs command are cut to 71 plus the ellipsis, 72 in all; the 64
        // of the unavailable text stay whole.
        QCOMPARE(labels,
                 (QStringList{"deploy  —  Snippet command is unavailable. Unlock your vault and try again.",
                              "disk usage  •  —  df -h",
                              "logs  —  journalctl -u nginx --since today --no-pager | tail -n 200 | grep -i er…"}));
        QCOMPARE(enabled, (QList<bool>{false, true, true}));
        // Index 1 yields 2: the tap stores the entry's id, not its position.
        items.at(1).onTap();
        QCOMPARE(chosen, std::optional<qint64>(2));
        const QList<ContextMenuItem> none =
            snippetsMenuItems({SnippetMenuEntry{.title = "No snippets available", .enabled = false}}, &chosen);
        QCOMPARE(none.size(), 1);
        QCOMPARE(none.first().label, QStringLiteral("No snippets available"));
        QVERIFY(!none.first().enabled);
    }

    void chooseAndDismiss_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<qint64>("chosen"); // -1: none
        // One Down passes over the disabled "deploy" and lands on "disk usage", whose id is 2.
        QTest::newRow("Down then Enter chooses the first that can run")
            << QList<int>{Qt::Key_Down, Qt::Key_Return} << qint64(2);
        QTest::newRow("Escape dismisses") << QList<int>{Qt::Key_Escape} << qint64(-1);
    }
    void chooseAndDismiss()
    {
        QFETCH(QList<int>, keys);
        QFETCH(qint64, chosen);
        ThemedWindow w(true);
        QVERIFY(w.showAndFocus());
        // The task is kept and awaited only after the keys are sent; awaiting it here would wait
        // for a choice that nothing makes.
        auto task = showSnippetsMenu(w.button, kEntries);
        QTRY_VERIFY(ContextMenu::current() && ContextMenu::current()->isVisible());
        ContextMenu* menu = ContextMenu::current();
        const QPoint anchor = w.button->mapToGlobal(QPoint(0, w.button->height()));
        QCOMPARE(menu->geometry().topLeft(), anchor);
        // Only the row with two keys renders, and it does so before a key closes the menu.
        if (keys.size() > 1)
            ThemedWindow::render(*menu, QStringLiteral("snippets-menu-dark"));
        for (int k : keys)
            QTest::keyClick(menu, Qt::Key(k));
        QCOMPARE(testwait::await(std::move(task)).value_or(-1), chosen);
    }
};

QTEST_MAIN(TstSnippetsMenu)
#include "tst_snippetsmenu.moc"
