/*
 * Pins how hexToColor reads text as a colour, and that the entries of colorPalette() come out
 * opaque. Each row gives either the expected ARGB value or valid = false, which means
 * std::invalid_argument must be thrown and the argb column is ignored.
 */
#include "utils/ColorUtils.h"

#include <QtTest>

#include <stdexcept>

class TestColorUtils : public QObject {
    Q_OBJECT

private slots:
    void hexToColor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QRgb>("argb");
        QTest::addRow("six digits are opaque") << "#6366f1" << true << QRgb(0xff6366f1);
        QTest::addRow("upper-case digits") << "#EF4444" << true << QRgb(0xffef4444);
        QTest::addRow("every # removed") << "##63#66f1" << true << QRgb(0xff6366f1);
        QTest::addRow("eight digits carry their alpha") << "#806366f1" << true << QRgb(0x806366f1);
        // Not the CSS shorthand: the digits are read as the number 0xabc, giving alpha 0, red 0,
        // green 0x0a and blue 0xbc.
        QTest::addRow("three digits are fully transparent") << "#abc" << true << QRgb(0x00000abc);
        QTest::addRow("bits above 32 are ignored") << "1234806366f1" << true << QRgb(0x806366f1);
        QTest::addRow("not hexadecimal") << "#zzzzzz" << false << QRgb(0);
        QTest::addRow("empty") << "#" << false << QRgb(0);
        QTest::addRow("sign is no digit") << "-1" << false << QRgb(0);
        QTest::addRow("0x prefix is no digit") << "0x6366f1" << false << QRgb(0);
        QTest::addRow("blanks are no digits") << " 6366f1" << false << QRgb(0);
        QTest::addRow("longer than 16 digits") << QString(17, u'f') << false << QRgb(0);
    }
    void hexToColor()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QRgb, argb);
        if (!valid) {
            // The leading :: is needed because this slot has the same name and would hide the free
            // function.
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ::hexToColor(text));
            return;
        }
        QCOMPARE(::hexToColor(text).rgba(), argb);
    }

    void paletteColoursAreValid()
    {
        QCOMPARE(colorPalette().size(), 8);
        QCOMPARE(colorPalette().first(), QStringLiteral("#6366f1"));
        // A three-digit entry would parse without an exception, but with alpha 0, so the alpha is
        // checked too.
        for (const QString& colour : colorPalette())
            QCOMPARE(::hexToColor(colour).alpha(), 255);
    }
};

QTEST_GUILESS_MAIN(TestColorUtils)
#include "tst_colorutils.moc"
