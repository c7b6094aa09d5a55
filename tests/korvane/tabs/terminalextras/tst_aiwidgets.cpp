// The assistant's widgets in a terminal tab: the grid-layout dialog (its buttons and answers, keyboard use,
// dismissal, a window that goes away under it) and the terminal area with the panel beside the terminal or in
// a bottom sheet. Renders them under <build>/test-artifacts/widgets.
#include "../../widgets/ThemedWindow.h"

#include "widgets/terminal/AiPanelArea.h"
#include "widgets/terminal/AiTabsLayoutDialog.h"

#include "AwaitTask.h"

#include <QLabel>
#include <QtTest>

using namespace korvane;

// Makes the enum a metatype, which addColumn<AiGridAction> and QFETCH rely on to store and read
// back a cell. The macro has to stand at global scope, after the using directive that brings the
// name into view.
Q_DECLARE_METATYPE(AiGridAction)

class TstAiWidgets : public QObject {
    Q_OBJECT

private slots:
    // Runs before answers(), which Qt Test then repeats for each row.
    void answers_data()
    {
        QTest::addColumn<bool>("canExpand");
        // Also picks the theme, since only "expand" gets the dark window. "window-closed" is not
        // compared by name: it falls to the last else in answers(), so a new value needs its own
        // branch there or it destroys the window too.
        QTest::addColumn<QString>("press"); // "cancel", "expand", "switch", "escape", "enter", "window-closed"
        QTest::addColumn<AiGridAction>("answer");
        QTest::addColumn<QStringList>("buttons");

        // The order matters, because answers() collects the labels as cancel, expand, switch and
        // compares whole lists.
        const QStringList all{"Cancel", "Expand Terminal", "Switch to Tabs"};
        const QStringList noExpand{"Cancel", "Switch to Tabs"};
        QTest::newRow("switch to tabs") << true << "switch" << AiGridAction::switchToTabs << all;
        QTest::newRow("expand terminal") << true << "expand" << AiGridAction::expandTerminal << all;
        QTest::newRow("cancel") << true << "cancel" << AiGridAction::cancel << all;
        QTest::newRow("Escape dismisses: cancel") << false << "escape" << AiGridAction::cancel << noExpand;
        QTest::newRow("Enter presses the focused default: switch")
            << false << "enter" << AiGridAction::switchToTabs << noExpand;
        QTest::newRow("the window goes away: cancel") << true << "window-closed" << AiGridAction::cancel << all;
    }
    void answers()
    {
        QFETCH(bool, canExpand);
        QFETCH(QString, press);
        QFETCH(AiGridAction, answer);
        QFETCH(QStringList, buttons);

        // Held by pointer so that the last row can destroy the window while the dialog is still
        // open.
        auto w = std::make_unique<ThemedWindow>(press == QLatin1String("expand"));
        w->window.resize(900, 600);
        QVERIFY(w->showAndFocus());
        // The task stays pending while the dialog is up, so it is kept here and awaited only after
        // the press.
        auto task = showAiTabsLayoutDialog(w->button, canExpand);
        AiTabsLayoutDialog* dialog = nullptr;
        // The lookup is repeated on every poll, and the null check comes first so that isVisible()
        // is not called before the dialog exists.
        QTRY_VERIFY((dialog = w->window.findChild<AiTabsLayoutDialog*>()) && dialog->isVisible());
        QCOMPARE(dialog->width(), AiTabsLayoutDialog::dialogWidth);
        QVERIFY(dialog->isModal());
        QStringList shown;
        // expandButton() is null when canExpand is false, so null pointers are skipped and the
        // list shrinks to two labels.
        for (QPushButton* b : {dialog->cancelButton(), dialog->expandButton(), dialog->switchButton()})
            if (b)
                shown << b->text();
        QCOMPARE(shown, buttons);
        // Guards the first() below, which must not be called on an empty list.
        QVERIFY(!dialog->findChildren<QLabel*>().isEmpty());
        QCOMPARE(dialog->findChildren<QLabel*>().first()->text(),
                 QStringLiteral("AI Agent is available in tabs layout"));

        // Rendering has to come before the press, which ends the dialog.
        if (press == QLatin1String("switch") && canExpand)
            ThemedWindow::render(*dialog, QStringLiteral("ai-tabs-layout-dialog-light"));
        if (press == QLatin1String("expand"))
            ThemedWindow::render(*dialog, QStringLiteral("ai-tabs-layout-dialog-dark"));

        // Mouse presses go to a particular button, but both keys go to the dialog itself, so its
        // own key handling decides the answer.
        if (press == QLatin1String("switch"))
            QTest::mouseClick(dialog->switchButton(), Qt::LeftButton);
        else if (press == QLatin1String("expand"))
            QTest::mouseClick(dialog->expandButton(), Qt::LeftButton);
        else if (press == QLatin1String("cancel"))
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        else if (press == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (press == QLatin1String("enter"))
            QTest::keyClick(dialog, Qt::Key_Return);
        else
            w.reset();
        // In the "window-closed" row the dialog died with its window, so nothing from here on may
        // use the dialog pointer. The task must still finish, with cancel.
        QCOMPARE(testwait::await(std::move(task)), answer);
    }

    void panelArea_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("mode");      // "side" or "sheet"
        QTest::addColumn<int>("terminalWidth"); // side by side
        QTest::addColumn<int>("sheetHeight");   // sheet
        // The divider takes 6 pixels and the panel the rest: 1099 - 765 - 6 = 328. One pixel more
        // of width goes to the terminal, 1100 - 766 - 6 = 328.
        QTest::newRow("1099 x 700: beside, terminal 765") << QSize(1099, 700) << true << "side" << 765 << 0;
        QTest::newRow("1100 x 700: beside, terminal 766") << QSize(1100, 700) << false << "side" << 766 << 0;
        // The sheet gets 0.62 * 1000 = 620 pixels, while the terminal keeps the full 900 of width.
        QTest::newRow("900 x 1000: sheet 0.62 of the height") << QSize(900, 1000) << true << "sheet" << 900 << 620;
    }
    void panelArea()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        QFETCH(QString, mode);
        QFETCH(int, terminalWidth);
        QFETCH(int, sheetHeight);

        ThemedWindow w(dark);
        auto* area = new AiPanelArea(&w.window);
        auto* terminal = new QLabel(QStringLiteral("$ uptime"), area);
        terminal->setStyleSheet(QStringLiteral("background: #101010; color: #d0d0d0;"));
        auto* panel = new QLabel(QStringLiteral("AI Agent panel"), area);
        area->setTerminal(terminal);
        area->setPanel(panel);
        QList<QSize> reported;
        connect(area, &AiPanelArea::terminalAreaChanged, [&](QSize s) { reported << s; });
        area->resize(size);
        // With the panel hidden the terminal takes the whole width. This is checked without
        // waiting, so the area must lay itself out directly on resize and on this call.
        area->setPanelShown(false);
        QCOMPARE(terminal->width(), size.width());
        area->setPanelShown(true);
        // The window is larger than the area to leave room around it, and the fixed size set below
        // keeps the layout from stretching the area away from the row's numbers.
        w.window.resize(size + QSize(40, 120));
        w.window.layout()->addWidget(area);
        area->setFixedSize(size);
        QVERIFY(w.showAndFocus());
        // The window's layout is applied through events, so the size is polled before the exact
        // widths are compared.
        QTRY_COMPARE(area->size(), size);
        QCOMPARE(terminal->width(), terminalWidth);
        // Only the last report counts; earlier ones come from the steps above. The height is the
        // full one in both modes, so opening the sheet does not shrink the reported terminal.
        QCOMPARE(reported.last(), QSize(terminalWidth, size.height()));
        ThemedWindow::render(*area, QStringLiteral("ai-panel-area-") + ThemedWindow::slug(QTest::currentDataTag()));
        if (mode == QLatin1String("side")) {
            QVERIFY(area->divider()->isVisible() && !area->sheet()->isVisible());
            QCOMPARE(panel->x(), terminalWidth + 6);
            QCOMPARE(panel->width(), size.width() - terminalWidth - 6);
            QVERIFY(!area->divider()->accessibleName().isEmpty());
            area->divider()->setFocus();
            // The divider moves left by one step, so the terminal loses what the panel gains.
            QTest::keyClick(area->divider(), Qt::Key_Left);
            QCOMPARE(terminal->width(), terminalWidth - AiPanelArea::keyStep);
            area->dragDivider(10000); // far right: the panel keeps 320
            QCOMPARE(panel->width(), 320);
        } else {
            QVERIFY(area->sheet()->isVisible() && !area->divider()->isVisible());
            QCOMPARE(area->sheet()->height(), sheetHeight);
            QCOMPARE(terminal->width(), size.width()); // the terminal stays under the sheet
            // The panel was created as a child of the area; in this mode it must have been moved
            // into the sheet.
            QVERIFY(panel->isVisible() && area->sheet()->isAncestorOf(panel));
            QVERIFY(!area->sheetHandle()->accessibleName().isEmpty());
            area->sheetHandle()->setFocus();
            QTest::keyClick(area->sheetHandle(), Qt::Key_Up); // 0.64: snaps back to 0.62
            QTRY_COMPARE(area->sheet()->height(), sheetHeight);
            // Negative is upward: 620 + 200 = 820 of 1000. The midpoint between the two stops is
            // (0.62 + 0.95) / 2 = 0.785, so 0.82 goes to the upper one, 950 pixels.
            area->dragSheet(-200, true); // 0.82: past the midpoint, snaps up to 0.95
            QTRY_COMPARE(area->sheet()->height(), 950);
        }
    }
};

// Supplies main() with an application object. The moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TstAiWidgets)
#include "tst_aiwidgets.moc"
