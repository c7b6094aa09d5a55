// The labelled field of the shared widget kit: its error line comes and goes with the error, in plain text, and
// the field's accessible description carries it.

#include "ThemedWindow.h"

#include "widgets/common/LabelledField.h"

#include <QComboBox>
#include <QtTest>

using namespace korvane;

class TestLabelledField : public QObject {
    Q_OBJECT
private slots:
    void errorLine_data();
    void errorLine();
};

void TestLabelledField::errorLine_data()
{
    QTest::addColumn<bool>("textField");
    QTest::addColumn<QString>("error");
    QTest::addRow("text field") << true << QStringLiteral("Port must be between 1 and 65535");
    QTest::addRow("markup stays text") << true << QStringLiteral("<b>Name</b> is required");
    QTest::addRow("drop-down") << false << QStringLiteral("Select a key");
}

void TestLabelledField::errorLine()
{
    QFETCH(bool, textField);
    QFETCH(QString, error);
    ThemedWindow w;
    auto* field = textField ? new LabelledField(QStringLiteral("f"), false, false, &w.window)
                            : new LabelledField(QStringLiteral("f"), new QComboBox, &w.window);
    field->setTexts(QStringLiteral("Port"), QStringLiteral("22"));
    w.window.layout()->addWidget(field);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QCOMPARE(field->field()->accessibleName(), QStringLiteral("Port"));
    QCOMPARE(field->label()->buddy(), field->field());
    QVERIFY(!field->errorLine()->isVisible());
    const int bare = field->sizeHint().height();

    field->setError(error);
    QVERIFY(field->errorLine()->isVisible());
    QCOMPARE(field->errorLine()->text(), error);
    QCOMPARE(field->errorLine()->textFormat(), Qt::PlainText);
    QCOMPARE(field->field()->accessibleDescription(), error);
    QVERIFY(field->sizeHint().height() > bare);

    field->setError(std::nullopt);
    QVERIFY(!field->errorLine()->isVisible());
    QVERIFY(field->field()->accessibleDescription().isEmpty());
    QCOMPARE(field->sizeHint().height(), bare);
}

QTEST_MAIN(TestLabelledField)
#include "tst_labelledfield.moc"
