// Every popup and menu opens inside the available screen of its window: the placement rule as a table, then the
// application's popups opened from a button in the screen's bottom-right corner, each checked against the
// screen and rendered to PNG (<build>/test-artifacts/widgets).

#include "ThemedWindow.h"

#include "models/Host.h"
#include "models/TabKind.h"
#include "providers/workspaces/WorkspaceGridSettings.h"
#include "screens/workspaces/GridSettingsPopover.h"
#include "screens/workspaces/HostPickerDialog.h"
#include "screens/workspaces/WorkspaceAddMenu.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/PopupPlacement.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace korvane;

namespace {

// A window whose bottom-right corner is the screen's, with a button in that corner that opens the popup.
struct CornerWindow {
    // The area is read first because the geometry is computed from it. The button is moved last
    // because its place depends on the window's final size.
    CornerWindow()
        : themed(false)
    {
        area = availableScreenArea(&themed.window);
        anchor = new QToolButton(&themed.window);
        anchor->setObjectName(QStringLiteral("corner-anchor"));
        anchor->setText(QStringLiteral("Open"));
        anchor->setFixedSize(30, 30);
        // QRect::right() is left + width - 1, so on an area of 0,0 800x600 the window starts at x
        // 299 and ends at 798, one pixel inside the last column. The intersection cuts the window
        // down on a screen smaller than 500x300.
        themed.window.setGeometry(QRect(area.right() - 500, area.bottom() - 300, 500, 300) & area);
        anchor->move(themed.window.width() - anchor->width() - 4, themed.window.height() - anchor->height() - 4);
    }

    // Holds the window by value, and the window is the button's parent, so the button goes with it
    // and `anchor` owns nothing.
    ThemedWindow themed;
    QRect area;
    QToolButton* anchor = nullptr;
};

QString describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TestPopupPlacement : public QObject {
    Q_OBJECT

private slots:
    // Rows for position(). The column names must match its QFETCH names, and the values are
    // streamed in the order the columns are added.
    void position_data()
    {
        QTest::addColumn<QPoint>("desired");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QPoint>("placed");
        // A default QRect is null, which is how these rows say that the popup has no anchor to
        // avoid.
        const QRect noAnchor;
        // The area is 0,0 800x600 in every row.
        QTest::addRow("fits: where it asked") << QPoint(100, 100) << QSize(200, 100) << noAnchor << QPoint(100, 100);
        // 700 + 200 = 900 passes the right edge at 800, so x becomes 800 - 200 = 600 while y
        // stays.
        QTest::addRow("past the right edge: moved left")
            << QPoint(700, 100) << QSize(200, 100) << noAnchor << QPoint(600, 100);
        QTest::addRow("past the bottom, no anchor: moved up")
            << QPoint(100, 550) << QSize(200, 100) << noAnchor << QPoint(100, 500);
        // 560 + 300 = 860 passes the bottom at 600. Above the anchor there is room: its top at 530
        // less the height of 300 gives y 230.
        QTest::addRow("under an anchor at the bottom: above the anchor")
            << QPoint(100, 560) << QSize(200, 300) << QRect(100, 530, 30, 30) << QPoint(100, 230);
        // 260 + 400 = 660 is too low, and above the anchor 230 - 400 would be negative. The popup
        // falls back to 600 - 400 = 200, where it covers its anchor.
        QTest::addRow("under an anchor with no room above either: moved up")
            << QPoint(100, 260) << QSize(200, 400) << QRect(100, 230, 30, 30) << QPoint(100, 200);
        QTest::addRow("left of the screen: at its left edge")
            << QPoint(-50, 10) << QSize(200, 100) << noAnchor << QPoint(0, 10);
        // Aligning the far edges would give 800 - 900 = -100 and 600 - 700 = -100. The top-left
        // corner wins, so the popup's start stays visible and its end is cut off.
        QTest::addRow("larger than the area: at its corner")
            << QPoint(300, 300) << QSize(900, 700) << noAnchor << QPoint(0, 0);
    }

    void position()
    {
        QFETCH(QPoint, desired);
        QFETCH(QSize, size);
        QFETCH(QRect, anchor);
        QFETCH(QPoint, placed);
        QCOMPARE(popupPosition(desired, size, QRect(0, 0, 800, 600), anchor), placed);
    }

    // The popups opened from the screen's bottom-right corner: each lies whole inside the available screen.
    void popupsStayOnScreen_data()
    {
        // The string picks the branch in popupsStayOnScreen(). The last branch there is a plain
        // else, so a new popup needs its own branch or its row would test the context menu.
        QTest::addColumn<QString>("popup");
        QTest::addRow("grid settings") << "grid settings";
        QTest::addRow("workspace add menu") << "workspace add menu";
        QTest::addRow("host picker with a long list") << "host picker";
        QTest::addRow("context menu") << "context menu";
    }

    // Each branch opens one popup near the corner and leaves it in `shown`; the checks after the
    // branches are common to them. Locals are destroyed in reverse order, so the notifier and the
    // picker go before the preferences, the reporter and the window.
    void popupsStayOnScreen()
    {
        QFETCH(QString, popup);
        CornerWindow corner;
        QVERIFY(corner.area.isValid());
        QVERIFY(corner.themed.showAndFocus());
        QWidget* shown = nullptr;
        // Keeps the preferences file out of the user's own settings; the directory is removed when
        // the test function returns.
        QTemporaryDir dir;
        auto reporter = std::make_unique<SentryReporter>(SentryOptions{});
        auto preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.ini")));
        std::unique_ptr<WorkspaceGridSettingsNotifier> grid;
        std::unique_ptr<HostPickerDialog> picker;
        if (popup == QLatin1String("grid settings")) {
            grid = std::make_unique<WorkspaceGridSettingsNotifier>(
                WorkspaceGridSettingsNotifier::Dependencies{.preferences = *preferences, .reporter = *reporter});
            auto* button = new GridSettingsButton(*grid, &corner.themed.window);
            // Takes the anchor's place, so that the popover opens from the same corner as the
            // other popups.
            button->setGeometry(corner.anchor->geometry());
            button->show();
            button->openPopover();
            shown = button->popup();
        } else if (popup == QLatin1String("workspace add menu")) {
            QList<WorkspaceAddMenu::Entry> entries;
            for (const char* action : {"localTerminal", "ssh", "sftp"})
                entries << WorkspaceAddMenu::Entry{QString::fromLatin1(action),
                                                   0xE8F4,
                                                   QStringLiteral("Open something"),
                                                   QStringLiteral("A line that says what it opens."),
                                                   {}};
            auto* menu = new WorkspaceAddMenu(entries, false, corner.anchor);
            menu->popupBelow(corner.anchor);
            shown = menu;
        } else if (popup == QLatin1String("host picker")) {
            QList<Host> hosts;
            // Forty entries make a list long enough to press against the screen's height.
            for (int i = 1; i <= 40; ++i) {
                Host host;
                host.id = i;
                host.label = QStringLiteral("host-%1").arg(i);
                host.hostname = QStringLiteral("10.0.0.%1").arg(i);
                hosts << host;
            }
            picker = std::make_unique<HostPickerDialog>(TabKind::ssh, hosts, &corner.themed.window);
            picker->show();
            // Done after show(), when Qt has settled the dialog's size, and before the menu opens,
            // so that the menu is placed from the dialog's final position in the corner.
            picker->move(corner.area.right() - picker->width(), corner.area.bottom() - picker->height());
            picker->openHostMenu();
            // Found by object name. A renamed or absent menu gives null, which the QVERIFY after
            // the branches reports.
            shown = picker->findChild<QWidget*>(QStringLiteral("host-picker-menu"));
        } else {
            showContextMenu(corner.anchor, corner.anchor->mapToGlobal(QPoint(20, 20)),
                            {{QStringLiteral("Connect")},
                             {QStringLiteral("Open SFTP in a new tab")},
                             ContextMenuItem::divider,
                             {QStringLiteral("Delete"), {}, true}});
            // The assignment is the condition: the macro runs the event loop and evaluates it
            // again until a menu exists or the time is up, so `shown` ends with the menu found.
            QTRY_VERIFY((shown = ContextMenu::current()));
        }
        QVERIFY(shown);
        QTRY_VERIFY(shown->isVisible());
        // Counts the window frame too, if there is one, so a decoration that crosses the edge also
        // fails.
        const QRect placed = shown->frameGeometry();
        QVERIFY2(
            corner.area.contains(placed),
            qPrintable(
                QStringLiteral("%1 at %2 leaves the screen %3").arg(popup, describe(placed), describe(corner.area))));
        // Named after the row's tag, not the `popup` value. A failed check returns before this
        // line, so a misplaced popup leaves no image.
        ThemedWindow::render(*shown, QStringLiteral("popup-") + ThemedWindow::slug(QTest::currentDataTag()));
        shown->close();
    }
};

QTEST_MAIN(TestPopupPlacement)
#include "tst_popupplacement.moc"
