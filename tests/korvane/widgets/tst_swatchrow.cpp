// The colour swatches as a screen reader works them: a swatch's Toggle action (what the accessibility bus calls)
// chooses its colour as a click does.
#include "widgets/common/SwatchRow.h"

#include <QAccessible>
#include <QPushButton>
#include <QtTest>

using namespace korvane;

class TestSwatchRow : public QObject {
    Q_OBJECT

private slots:
    void readerToggleChoosesTheColour()
    {
        QWidget window;
        auto* row = new SwatchRow(&window);
        row->setCurrent(QStringLiteral("#6366f1"));
        QSignalSpy chosen(row, &SwatchRow::chosen);
        const QList<QPushButton*> swatches = row->findChildren<QPushButton*>();
        QVERIFY(swatches.size() > 1);
        QPushButton* other = swatches.at(1);
        const QString colour = other->property("swatchColor").toString();

        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(other);
        QVERIFY(reader && reader->actionInterface());
        QVERIFY(reader->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        reader->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QTRY_COMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().toString(), colour);
    }
};

QTEST_MAIN(TestSwatchRow)
#include "tst_swatchrow.moc"
