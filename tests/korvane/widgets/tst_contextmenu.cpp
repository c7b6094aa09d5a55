// The shared context menu: which entries can run their action, by mouse and keyboard, where it opens near
// the window's edges, the colours of dangerous and disabled entries, and how it looks in both themes.

#include "AwaitTask.h"
#include "ThemedWindow.h"

#include "widgets/common/ContextMenu.h"

#include <QAccessible>
#include <QPointer>
#include <QtTest>

using namespace korvane;

namespace {

QList<QAction*> entries(QMenu* menu)
{
    return menu->actions();
}

// The host list's menu: two groups, a dangerous entry, a disabled dangerous one and an informing one.
struct HostMenu {
    QStringList ran;
    QList<ContextMenuItem> items()
    {
        return {
            {QStringLiteral("Connect"), [this] { ran << QStringLiteral("connect"); }},
            {QStringLiteral("Edit R&D"), [this] { ran << QStringLiteral("edit"); }},
            ContextMenuItem::divider,
            {QStringLiteral("No access allowed"), ContextMenuItem::_noop, false, false, false},
            {QStringLiteral("Revoke access"), [this] { ran << QStringLiteral("revoke"); }, true, false, false},
            {QStringLiteral("Delete"), [this] { ran << QStringLiteral("delete"); }, true},
        };
    }
};

// Whether some pixel of `rect` in `image` is within a small distance of `color` (the core of a glyph stroke).
bool showsColor(const QImage& image, const QRect& rect, const QColor& color)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - color.red()) + qAbs(c.green() - color.green()) + qAbs(c.blue() - color.blue()) <= 12)
                return true;
        }
    }
    return false;
}

enum class Choose {
    ClickEntry,
    KeyboardDownsThenEnter,
    Escape,
    ClickOutside,
};

} // namespace

Q_DECLARE_METATYPE(Choose)

class TestContextMenu : public QObject {
    Q_OBJECT

private slots:
    // Only an enabled entry runs its action, once, and closes the menu; a disabled (even dangerous) entry or a
    // separator neither runs anything nor closes it; Escape and a click elsewhere close it and run nothing.
    void choosing_data()
    {
        QTest::addColumn<Choose>("how");
        QTest::addColumn<int>("entry"); // index into the menu's entries (ClickEntry) or number of Down presses
        QTest::addColumn<QStringList>("ran");
        QTest::addColumn<bool>("closes");

        QTest::addRow("click an enabled entry") << Choose::ClickEntry << 1 << QStringList{"edit"} << true;
        QTest::addRow("click the enabled dangerous entry") << Choose::ClickEntry << 5 << QStringList{"delete"} << true;
        QTest::addRow("click the disabled dangerous entry: nothing")
            << Choose::ClickEntry << 4 << QStringList{} << false;
        QTest::addRow("click the informing entry: nothing") << Choose::ClickEntry << 3 << QStringList{} << false;
        QTest::addRow("click the separator: nothing") << Choose::ClickEntry << 2 << QStringList{} << false;
        QTest::addRow("keyboard: Down, Enter chooses the first entry")
            << Choose::KeyboardDownsThenEnter << 1 << QStringList{"connect"} << true;
        QTest::addRow("keyboard: the third Down skips the separator and the disabled entries")
            << Choose::KeyboardDownsThenEnter << 3 << QStringList{"delete"} << true;
        QTest::addRow("Escape") << Choose::Escape << 0 << QStringList{} << true;
        QTest::addRow("a click elsewhere") << Choose::ClickOutside << 0 << QStringList{} << true;
    }

    void choosing()
    {
        QFETCH(Choose, how);
        QFETCH(int, entry);
        QFETCH(QStringList, ran);
        QFETCH(bool, closes);

        ThemedWindow themed;
        QVERIFY(themed.showAndFocus());
        HostMenu host;
        auto task = showContextMenu(themed.button, themed.window.mapToGlobal(QPoint(60, 60)), host.items());
        QPointer<ContextMenu> menu = ContextMenu::current();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(entries(menu).size(), 6);

        switch (how) {
        case Choose::ClickEntry:
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entries(menu)[entry]).center());
            break;
        case Choose::KeyboardDownsThenEnter:
            for (int i = 0; i < entry; ++i)
                QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
            break;
        case Choose::Escape:
            QTest::keyClick(menu, Qt::Key_Escape);
            break;
        case Choose::ClickOutside:
            QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(menu->width() + 40, menu->height() + 40));
            break;
        }

        if (closes) {
            testwait::await(std::move(task));
            QTRY_VERIFY(!menu);
        } else {
            QTest::qWait(50);
            QVERIFY(menu && menu->isVisible());
            QTest::keyClick(menu, Qt::Key_Escape);
            testwait::await(std::move(task));
        }
        QCOMPARE(host.ran, ran);
    }

    // A disabled entry carries no action: triggering it from code (an accessibility client, a stray shortcut)
    // runs nothing either.
    void disabledEntryHasNoActionAttached()
    {
        ThemedWindow themed;
        QVERIFY(themed.showAndFocus());
        HostMenu host;
        auto task = showContextMenu(themed.button, themed.window.mapToGlobal(QPoint(10, 10)), host.items());
        ContextMenu* menu = ContextMenu::current();
        QAction* revoke = entries(menu)[4];
        QCOMPARE(revoke->text(), QStringLiteral("Revoke access"));
        QVERIFY(!revoke->isEnabled());
        revoke->setEnabled(true);
        revoke->trigger();
        QVERIFY(host.ran.isEmpty());
        QTest::keyClick(menu, Qt::Key_Escape);
        testwait::await(std::move(task));
    }

    // Placement for a menu of 200 x 150 in a window at (100, 50) of 640 x 420.
    void placement_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPoint>("expected");
        QTest::addRow("room enough: at the pointer") << QPoint(300, 200) << QPoint(300, 200);
        QTest::addRow("near the right edge: moved left") << QPoint(700, 200) << QPoint(540, 200);
        QTest::addRow("near the bottom edge: moved up") << QPoint(300, 440) << QPoint(300, 320);
        QTest::addRow("bottom-right corner: both") << QPoint(739, 469) << QPoint(540, 320);
        QTest::addRow("left of the window: never past its left edge") << QPoint(20, 100) << QPoint(100, 100);
    }

    void placement()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, expected);
        QCOMPARE(ContextMenu::placement(pointer, QSize(200, 150), QRect(100, 50, 640, 420)), expected);
        // A menu larger than the window starts at its top-left corner.
        QCOMPARE(ContextMenu::placement(pointer, QSize(900, 900), QRect(100, 50, 640, 420)), QPoint(100, 50));
    }

    // Opened at the bottom-right corner of the window, the real menu lies inside the window.
    void opensInsideTheWindow_data()
    {
        QTest::addColumn<QPoint>("pointer"); // in window coordinates
        QTest::addRow("bottom-right corner") << QPoint(636, 416);
        QTest::addRow("right edge") << QPoint(630, 40);
        QTest::addRow("bottom edge") << QPoint(20, 410);
    }

    void opensInsideTheWindow()
    {
        QFETCH(QPoint, pointer);
        ThemedWindow themed;
        QVERIFY(themed.showAndFocus());
        HostMenu host;
        auto task = showContextMenu(themed.button, themed.window.mapToGlobal(pointer), host.items());
        ContextMenu* menu = ContextMenu::current();
        QTRY_VERIFY(menu->isVisible());
        const QRect window(themed.window.mapToGlobal(QPoint(0, 0)), themed.window.size());
        QVERIFY2(window.contains(menu->geometry()),
                 qPrintable(QStringLiteral("menu %1,%2 %3x%4 outside the window")
                                .arg(menu->x())
                                .arg(menu->y())
                                .arg(menu->width())
                                .arg(menu->height())));
        QTest::keyClick(menu, Qt::Key_Escape);
        testwait::await(std::move(task));
    }

    // Dangerous entries in the error colour, disabled ones (dangerous too) in the muted colour, the others in
    // the text colour; every entry is named for assistive technology by its label. PNGs of both themes.
    void looks_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }

    void looks()
    {
        QFETCH(bool, dark);
        ThemedWindow themed(dark);
        QVERIFY(themed.showAndFocus());
        HostMenu host;
        auto task = showContextMenu(themed.button, themed.window.mapToGlobal(QPoint(60, 60)), host.items());
        ContextMenu* menu = ContextMenu::current();
        QTRY_VERIFY(menu->isVisible());
        const AppTheme theme = dark ? buildDarkTheme() : buildLightTheme();
        ThemedWindow::render(*menu, QStringLiteral("context-menu-") + QString::fromLatin1(QTest::currentDataTag()));
        const QImage image = menu->grab().toImage();
        const QList<QAction*> all = entries(menu);

        struct Expect {
            int entry;
            QColor shown;
            QColor absent;
        };
        const Expect expectations[] = {
            {0, theme.colors.text, theme.colors.error},
            {3, mutedColor(theme), theme.colors.text},
            {4, mutedColor(theme), theme.colors.error}, // disabled and dangerous: muted, not red
            {5, theme.colors.error, mutedColor(theme)},
        };
        for (const Expect& e : expectations) {
            const QRect rect = menu->actionGeometry(all[e.entry]);
            QVERIFY2(showsColor(image, rect, e.shown), qPrintable(all[e.entry]->text()));
            QVERIFY2(!showsColor(image, rect, e.absent), qPrintable(all[e.entry]->text()));
        }
        QVERIFY(all[2]->isSeparator());
        QVERIFY(showsColor(image, menu->actionGeometry(all[2]), theme.colors.border));
        QVERIFY(showsColor(image, QRect(0, menu->height() / 2, 1, 1), theme.colors.border)); // the thin frame

        QAccessibleInterface* menuAccess = QAccessible::queryAccessibleInterface(menu);
        QCOMPARE(menuAccess->role(), QAccessible::PopupMenu);
        QCOMPARE(menuAccess->childCount(), all.size());
        const QList<ContextMenuItem> items = host.items();
        for (int i = 0; i < all.size(); ++i) {
            if (!all[i]->isSeparator()) // the label as given: "Edit R&D" keeps its "&"
                QCOMPARE(menuAccess->child(i)->text(QAccessible::Name), items[i].label);
        }

        QTest::keyClick(menu, Qt::Key_Escape);
        testwait::await(std::move(task));
    }
};

QTEST_MAIN(TestContextMenu)
#include "tst_contextmenu.moc"
