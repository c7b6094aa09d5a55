// The one snack bar of the interface: a notice that arrives while another shows waits for its turn, texts stay
// plain, and the bar takes the inverse of the window's colours in both themes.

#include "ThemedWindow.h"

#include "widgets/common/SnackBar.h"

#include <QtTest>

using namespace korvane;

class TestSnackBar : public QObject {
    Q_OBJECT
private slots:
    void secondNoticeWaitsItsTurn_data();
    void secondNoticeWaitsItsTurn();
};

void TestSnackBar::secondNoticeWaitsItsTurn_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("background");
    QTest::addRow("light window") << false << QColor(0x32, 0x32, 0x32);
    QTest::addRow("dark window") << true << QColor(0xE4, 0xE4, 0xE7);
}

void TestSnackBar::secondNoticeWaitsItsTurn()
{
    QFETCH(bool, dark);
    QFETCH(QColor, background);
    ThemedWindow w(dark);
    w.window.resize(600, 400);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    const QString markup = QStringLiteral("<b>Saved</b> & done");
    showSnack(w.field, markup, 150);
    showSnack(w.button, QStringLiteral("second"), 150);
    const QList<SnackBar*> bars = w.window.findChildren<SnackBar*>();
    QCOMPARE(bars.size(), 1); // one bar per window, whichever widget of it posts
    SnackBar* bar = bars.first();
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->text(), markup);
    QCOMPARE(bar->textFormat(), Qt::PlainText);
    QCOMPARE(bar->accessibleDescription(), markup);
    QCOMPARE(bar->waiting(), QStringList{QStringLiteral("second")});
    QVERIFY(bar->geometry().bottom() < w.window.height() && bar->geometry().top() > w.window.height() / 2);
    const QImage shot = bar->grab().toImage();
    QCOMPARE(shot.pixelColor(shot.width() / 2, 2), background);

    QTRY_COMPARE(bar->text(), QStringLiteral("second"));
    QVERIFY(bar->isVisible());
    QVERIFY(bar->waiting().isEmpty());
    QTRY_VERIFY(!bar->isVisible());
}

QTEST_MAIN(TestSnackBar)
#include "tst_snackbar.moc"
