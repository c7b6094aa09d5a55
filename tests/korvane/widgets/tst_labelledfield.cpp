// The labelled field of the shared widget kit: its error line comes and goes with the error, in plain text, and
// the field's accessible description carries it.

#include "ThemedWindow.h"

#include "widgets/common/EnterPressesButtons.h"
#include "widgets/common/LabelledField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace korvane;

// Checks the labelled field alone, two of them sharing a row, and the event filter that lets Enter
// press buttons. Qt Test pairs each test with the slot of the same name ending in _data and runs
// it once per row, so a renamed test needs its data slot renamed too. Every run builds and shows
// its own window, since visibility, layout positions and focus mean little on widgets that are not
// shown. The field tests measure the layout without an error first and compare against that after
// setting one.
class TestLabelledField : public QObject {
    Q_OBJECT
private slots:
    void errorLine_data();
    void errorLine();
    void rowKeepsItsFieldsInLine_data();
    void rowKeepsItsFieldsInLine();
    void enterPressesButtonsOutsideDialogs_data();
    void enterPressesButtonsOutsideDialogs();
};

void TestLabelledField::errorLine_data()
{
    QTest::addColumn<bool>("textField");
    QTest::addColumn<QString>("error");
    QTest::addRow("text field") << true << QStringLiteral("Port must be between 1 and 65535");
    // A QLabel left to detect the format itself would render this as bold text.
    QTest::addRow("markup stays text") << true << QStringLiteral("<b>Name</b> is required");
    QTest::addRow("drop-down") << false << QStringLiteral("Select a key");
}

void TestLabelledField::errorLine()
{
    QFETCH(bool, textField);
    QFETCH(QString, error);
    ThemedWindow w;
    // The two ways to construct a field: one supplies its own text input, the other takes a ready
    // widget, here a drop-down. What follows goes through field(), so the same expectations hold
    // for both.
    auto* field = textField ? new LabelledField(QStringLiteral("f"), false, false, &w.window)
                            : new LabelledField(QStringLiteral("f"), new QComboBox, &w.window);
    field->setTexts(QStringLiteral("Port"), QStringLiteral("22"));
    w.window.layout()->addWidget(field);
    w.window.show();
    // Children of a window that is not shown report isVisible() as false, so the check for a
    // hidden error line proves something only from here on.
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QCOMPARE(field->field()->accessibleName(), QStringLiteral("Port"));
    QCOMPARE(field->label()->buddy(), field->field());
    QVERIFY(!field->errorLine()->isVisible());
    // The height without an error. It must grow with the error and return to exactly this value,
    // so a hidden line may leave no gap behind.
    const int bare = field->sizeHint().height();

    field->setError(error);
    QVERIFY(field->errorLine()->isVisible());
    QCOMPARE(field->errorLine()->text(), error);
    // text() returns the same string in either format, so the comparison above would not notice
    // markup being rendered.
    QCOMPARE(field->errorLine()->textFormat(), Qt::PlainText);
    QCOMPARE(field->field()->accessibleDescription(), error);
    QVERIFY(field->sizeHint().height() > bare);

    field->setError(std::nullopt);
    QVERIFY(!field->errorLine()->isVisible());
    QVERIFY(field->field()->accessibleDescription().isEmpty());
    QCOMPARE(field->sizeHint().height(), bare);
}

// Two fields side by side, the first one narrow: an error of either goes under the whole row on one line, and
// the captions and fields of both stay where they were.
void TestLabelledField::rowKeepsItsFieldsInLine_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("portError");
    QTest::addColumn<QString>("userError");
    // An empty string in a row means that field has no error.
    const QString port = QStringLiteral("Port must be between 1 and 65535");
    const QString user = QStringLiteral("Username is required");
    QTest::addRow("narrow field's error, light") << false << port << QString();
    QTest::addRow("wide field's error, dark") << true << QString() << user;
    QTest::addRow("both errors, dark") << true << port << user;
}

void TestLabelledField::rowKeepsItsFieldsInLine()
{
    QFETCH(bool, dark);
    QFETCH(QString, portError);
    QFETCH(QString, userError);
    ThemedWindow w(dark);
    auto* port = new LabelledField(QStringLiteral("port"), false, false);
    port->setTexts(QStringLiteral("Port"), QStringLiteral("22"));
    // Caps the narrow field well below the row's width, so an error line as wide as the row cannot
    // be sitting inside the field's own column.
    port->setMaximumWidth(110);
    auto* user = new LabelledField(QStringLiteral("user"), false, false);
    user->setTexts(QStringLiteral("Username"), QStringLiteral("root"));
    QWidget* row = labelledFieldRow({{port, 0}, {user, 1}}, &w.window);
    w.window.layout()->addWidget(row);
    w.window.resize(480, 420);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    // Heights are measured from the row's top, so they do not depend on where the window's layout
    // puts the row.
    const auto top = [row](QWidget* widget) { return widget->mapTo(row, QPoint(0, 0)).y(); };
    const int fieldsAt = top(port->edit());
    QCOMPARE(top(user->edit()), fieldsAt);

    const auto show = [](LabelledField* field, const QString& error) {
        field->setError(error.isEmpty() ? std::nullopt : std::optional<QString>(error));
    };
    show(port, portError);
    show(user, userError);
    QTRY_COMPARE(top(port->edit()), fieldsAt);
    QCOMPARE(top(user->edit()), fieldsAt);
    QCOMPARE(top(port->label()), top(user->label()));
    for (LabelledField* field : {port, user}) {
        QLabel* line = field->errorLine();
        QCOMPARE(line->isVisible(), !line->text().isEmpty());
        QCOMPARE(field->field()->accessibleDescription(), line->text());
        // Without an error, hidden line and empty description are all there is to check; a hidden
        // label's position says nothing.
        if (!line->isVisible())
            continue;
        QVERIFY2(top(line) >= top(user->edit()) + user->edit()->height(), "the error line is below the row");
        QCOMPARE(line->width(), row->width());
        // Two wrapped lines need at least twice the line spacing: with a spacing of 17, a height
        // of 17 passes and 34 fails.
        QVERIFY2(line->height() < 2 * line->fontMetrics().lineSpacing(), "the error fits on one line");
    }
    ThemedWindow::render(w.window, QStringLiteral("labelled-field-row-") + ThemedWindow::slug(QTest::currentDataTag()));
}

void TestLabelledField::enterPressesButtonsOutsideDialogs_data()
{
    QTest::addColumn<QString>("button"); // push, tool, check (a check box)
    QTest::addColumn<bool>("inDialog");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("clicks");
    QTest::addRow("push button, Return") << "push" << false << int(Qt::Key_Return) << 0 << 1;
    // The keypad's Enter carries KeypadModifier, so the filter cannot simply demand that no
    // modifier is set; Ctrl in the next row must still block the press.
    QTest::addRow("tool button, keypad Enter") << "tool" << false << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
    QTest::addRow("Ctrl+Return is not a press")
        << "push" << false << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
    QTest::addRow("a check box is no button here") << "check" << false << int(Qt::Key_Return) << 0 << 0;
    // QDialog answers Return by clicking its default push button. This dialog has none, so nothing
    // is clicked.
    QTest::addRow("a tool button in a dialog: the dialog answers") << "tool" << true << int(Qt::Key_Return) << 0 << 0;
}

// Enter presses a focused button as Space does, outside dialogs (sidebar entries, headers, toolbars, toasts).
void TestLabelledField::enterPressesButtonsOutsideDialogs()
{
    QFETCH(QString, button);
    QFETCH(bool, inDialog);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, clicks);
    EnterPressesButtons filter;
    // A filter on the application sees key events before the widget they are meant for, whichever
    // window that is in. It is removed again at the end of the run.
    qApp->installEventFilter(&filter);
    std::unique_ptr<QWidget> window(inDialog ? new QDialog : new QWidget);
    auto* layout = new QVBoxLayout(window.get());
    QAbstractButton* target = nullptr;
    if (button == QLatin1String("push"))
        target = new QPushButton(QStringLiteral("Refresh"), window.get());
    else if (button == QLatin1String("tool"))
        target = new QToolButton(window.get());
    else
        target = new QCheckBox(QStringLiteral("Remember"), window.get());
    target->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(target);
    window->show();
    // A widget has the focus only while its window is active, and activation may take a few turns
    // of the event loop, hence the wait below.
    QApplication::setActiveWindow(window.get());
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QSignalSpy clicked(target, &QAbstractButton::clicked);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The exact count also catches a double press, by the filter and by the button itself.
    QCOMPARE(clicked.size(), clicks);
    qApp->removeEventFilter(&filter);
}

QTEST_MAIN(TestLabelledField)
#include "tst_labelledfield.moc"
