// The shared confirmation dialog: what each way of closing it answers, its keyboard behaviour inside a
// window, its texts and colours, and how it looks in both themes (PNGs under test-artifacts/widgets).

#include "AwaitTask.h"
#include "ThemedWindow.h"

#include "widgets/common/ConfirmDialog.h"

#include <QAccessible>
#include <QPointer>
#include <QtTest>

#include <memory>

using namespace korvane;

namespace {

enum class Close {
    ConfirmClick,
    CancelClick,
    BarrierClick,
    CardClick, // a click on the dialog itself, beside its buttons
    Escape,
    EnterOnFirstFocus, // Enter right away, on the button that has the focus when the dialog opens
    TabThenEnter,
    WindowDestroyed,
};

// The dialog that showConfirmDialog opened in `window`.
ConfirmDialog* openDialog(QWidget& window)
{
    return window.findChild<ConfirmDialog*>();
}

// The colour most used inside `rect` of `image`: a button's background.
QColor dominantColor(const QImage& image, const QRect& rect)
{
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor(best);
}

QColor buttonBackground(QWidget& window, QPushButton* button)
{
    const QImage image = window.grab().toImage();
    const QRect rect(button->mapTo(&window, QPoint(0, 0)), button->size());
    return dominantColor(image, rect.adjusted(3, 3, -3, -3));
}

} // namespace

Q_DECLARE_METATYPE(Close)

class TestConfirmDialog : public QObject {
    Q_OBJECT

private slots:
    // Only the confirm button answers true; every other way out answers false.
    void answers_data()
    {
        QTest::addColumn<Close>("close");
        QTest::addColumn<bool>("danger");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("stillOpenAfter"); // the action alone does not close it

        QTest::addRow("confirm button") << Close::ConfirmClick << true << true << false;
        QTest::addRow("confirm button, not dangerous") << Close::ConfirmClick << false << true << false;
        QTest::addRow("Cancel") << Close::CancelClick << true << false << false;
        QTest::addRow("click on the darkened window around it") << Close::BarrierClick << true << false << false;
        QTest::addRow("click on the dialog beside the buttons keeps it open")
            << Close::CardClick << true << false << true;
        QTest::addRow("Escape") << Close::Escape << false << false << false;
        QTest::addRow("Enter on a dangerous question presses Cancel, which has the focus")
            << Close::EnterOnFirstFocus << true << false << false;
        QTest::addRow("Enter on a neutral question presses the confirm button")
            << Close::EnterOnFirstFocus << false << true << false;
        QTest::addRow("Tab from Cancel to the confirm button, then Enter")
            << Close::TabThenEnter << true << true << false;
        QTest::addRow("the window goes away under the question") << Close::WindowDestroyed << true << false << false;
    }

    void answers()
    {
        QFETCH(Close, close);
        QFETCH(bool, danger);
        QFETCH(bool, expected);
        QFETCH(bool, stillOpenAfter);

        auto themed = std::make_unique<ThemedWindow>();
        QVERIFY(themed->showAndFocus());
        QWidget& window = themed->window;
        auto task =
            showConfirmDialog(themed->button, QStringLiteral("Delete host \"db1\"?"), QStringLiteral("Delete"), danger);
        QPointer<ConfirmDialog> dialog = openDialog(window);
        QVERIFY(dialog);
        QCOMPARE(dialog->geometry(), window.rect());

        switch (close) {
        case Close::ConfirmClick:
            QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
            break;
        case Close::CancelClick:
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
            break;
        case Close::BarrierClick:
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
            break;
        case Close::CardClick:
            QTest::mouseClick(dialog->card(), Qt::LeftButton, {}, QPoint(4, 4));
            break;
        case Close::Escape:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        case Close::EnterOnFirstFocus:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            break;
        case Close::TabThenEnter:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), dialog->confirmButton());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            break;
        case Close::WindowDestroyed:
            themed.reset();
            break;
        }

        if (stillOpenAfter) {
            QTest::qWait(50);
            QVERIFY(dialog && dialog->isVisible());
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        }
        QCOMPARE(testwait::await(std::move(task)), expected);
        QTRY_VERIFY(!dialog); // gone once answered
    }

    // Tab and Backtab stay on the dialog's two buttons, and the window's shortcuts stay silent while it asks.
    void isModalForTheKeyboard()
    {
        ThemedWindow themed;
        QVERIFY(themed.showAndFocus());
        auto task = showConfirmDialog(themed.button, QStringLiteral("Sign out?"), QStringLiteral("Sign out"), false);
        ConfirmDialog* dialog = openDialog(themed.window);
        QCOMPARE(QApplication::focusWidget(), dialog->confirmButton());

        QList<QWidget*> visited;
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
        QCOMPARE(visited,
                 (QList<QWidget*>{dialog->cancelButton(), dialog->confirmButton(), dialog->cancelButton(),
                                  dialog->confirmButton()}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), dialog->cancelButton());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(themed.shortcutActivations, 0);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(testwait::await(std::move(task)), false);
        // Once the question is answered the shortcut works again.
        themed.field->setFocus();
        QTest::keyClick(themed.field, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(themed.shortcutActivations, 1);
    }

    // Texts, names and colours: "Confirm" unless the caller gives a label, in every language; "Cancel" in the
    // window's language; red only for a dangerous question.
    void looks_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<std::optional<QString>>("confirmLabel");
        QTest::addColumn<bool>("danger");
        QTest::addColumn<QString>("expectedConfirm");
        QTest::addColumn<QString>("expectedCancel");

        QTest::addRow("default label, dangerous, light")
            << "en" << false << std::optional<QString>() << true << "Confirm"
            << "Cancel";
        QTest::addRow("default label stays English in German")
            << "de" << true << std::optional<QString>() << true << "Confirm"
            << "Abbrechen";
        QTest::addRow("caller's label, neutral, dark")
            << "en" << true << std::optional<QString>(QStringLiteral("Sign out")) << false << "Sign out"
            << "Cancel";
        QTest::addRow("caller's label with an ampersand, neutral, French")
            << "fr" << false << std::optional<QString>(QStringLiteral("Retirer R&D")) << false << "Retirer R&D"
            << "Annuler";
    }

    void looks()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        QFETCH(std::optional<QString>, confirmLabel);
        QFETCH(bool, danger);
        QFETCH(QString, expectedConfirm);
        QFETCH(QString, expectedCancel);

        ThemedWindow themed(dark, language);
        QVERIFY(themed.showAndFocus());
        const QString message = QStringLiteral("Delete key \"deploy\"? Hosts that use it can no longer connect.");
        auto task = confirmLabel ? showConfirmDialog(themed.button, message, *confirmLabel, danger)
                                 : showConfirmDialog(themed.button, message);
        ConfirmDialog* dialog = openDialog(themed.window);
        QCOMPARE(dialog->messageLabel()->text(), message);
        qDebug() << "DBG" << dialog->confirmButton()->geometry() << dialog->confirmButton()->sizeHint()
                 << dialog->cancelButton()->geometry() << dialog->cancelButton()->sizeHint()
                 << dialog->card()->geometry() << dialog->card()->sizeHint() << dialog->card()->minimumSizeHint();
        // The buttons' texts as shown and read out (a lone "&" would be taken for a shortcut letter and vanish).
        QCOMPARE(QAccessible::queryAccessibleInterface(dialog->confirmButton())->text(QAccessible::Name),
                 expectedConfirm);
        QCOMPARE(QAccessible::queryAccessibleInterface(dialog->cancelButton())->text(QAccessible::Name),
                 expectedCancel);

        // Every control the keyboard reaches has a name; the dialog is one to assistive technology.
        for (QWidget* w :
             {static_cast<QWidget*>(dialog->confirmButton()), static_cast<QWidget*>(dialog->cancelButton())}) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            QVERIFY(a && !a->text(QAccessible::Name).isEmpty());
            QVERIFY(w->focusPolicy() & Qt::TabFocus);
        }
        QAccessibleInterface* card = QAccessible::queryAccessibleInterface(dialog->card());
        QCOMPARE(card->role(), QAccessible::Dialog);
        QCOMPARE(card->text(QAccessible::Name), message);

        const AppTheme theme = dark ? buildDarkTheme() : buildLightTheme();
        // The error or accent colour, as dark as the button's white text needs.
        const QColor expectedBackground = readableFill(danger ? theme.colors.error : theme.colors.accent, Qt::white);
        dialog->confirmButton()->clearFocus(); // sample the plain look, without the focus ring
        dialog->cancelButton()->clearFocus();
        QCOMPARE(buttonBackground(themed.window, dialog->confirmButton()), expectedBackground);
        QCOMPARE(dominantColor(themed.window.grab().toImage(),
                               QRect(dialog->card()->mapTo(&themed.window, QPoint(12, 12)), QSize(8, 8))),
                 theme.colors.surface);

        const QString name = QStringLiteral("confirm-") + ThemedWindow::slug(QTest::currentDataTag());
        ThemedWindow::render(themed.window, name + QStringLiteral("-640"));
        themed.window.resize(480, 420);
        ThemedWindow::render(themed.window, name + QStringLiteral("-480"));
        QCOMPARE(dialog->geometry(), themed.window.rect()); // follows the window
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QCOMPARE(testwait::await(std::move(task)), false);
    }
};

QTEST_MAIN(TestConfirmDialog)
#include "tst_confirmdialog.moc"
