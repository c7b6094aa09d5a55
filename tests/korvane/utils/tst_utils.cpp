// The small helpers of the core: colours from their hexadecimal text, the colour palette, contrast ratios and
// readable text colours, which devices count as mobile, and starting a program from a coroutine.

#include "utils/ColorUtils.h"
#include "utils/DeviceUtils.h"
#include "utils/ProcessStart.h"

#include "AwaitTask.h"

#include <QtTest>

#include <optional>

using namespace korvane;

// Qt Test keeps column values as metatypes, so this type must be declared before
// mobileDevices_data can use it as a column.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestUtils : public QObject {
    Q_OBJECT
private slots:
    void hexToColor_data();
    void hexToColor();
    void hexToColorRefusesNonHex_data();
    void hexToColorRefusesNonHex();
    void paletteStartsWithTheDefaultColour();
    void contrastRatio_data();
    void contrastRatio();
    void readableOn_data();
    void readableOn();
    void mobileDevices_data();
    void mobileDevices();
    void startProcessEndsOnEitherOutcome_data();
    void startProcessEndsOnEitherOutcome();
};

void TestUtils::hexToColor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    QTest::addRow("six digits are opaque") << "#6366f1" << 0xff << 0x63 << 0x66 << 0xf1;
    QTest::addRow("without the hash") << "22C55E" << 0xff << 0x22 << 0xc5 << 0x5e;
    // Hashes go wherever they stand, not just at the front, which leaves 14b8a6 and then the
    // six-digit case.
    QTest::addRow("every hash is removed") << "##14b8a6#" << 0xff << 0x14 << 0xb8 << 0xa6;
    QTest::addRow("eight digits: the first two are alpha") << "#80ef4444" << 0x80 << 0xef << 0x44 << 0x44;
    // Only six digits get the opaque alpha added. "#fff" is read as the number 0x00000fff, so
    // alpha and red are 0, green is 0x0f and blue 0xff; it is not the CSS shorthand for white.
    QTest::addRow("three digits: a number, fully transparent") << "#fff" << 0 << 0 << 0x0f << 0xff;
    // The number is 0x0a855f70: seven digits fill the value from the right, so the leading a ends
    // up as alpha 0x0a.
    QTest::addRow("seven digits: the high digit is alpha's low nibble") << "#a855f70" << 0x0a << 0x85 << 0x5f << 0x70;
}

void TestUtils::hexToColor()
{
    QFETCH(QString, text);
    QFETCH(int, alpha);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    // The leading :: is needed: inside the class the plain name means the test slot, which takes
    // no arguments. The other slots named after the function they test do the same.
    const QColor c = ::hexToColor(text);
    QCOMPARE(c.alpha(), alpha);
    QCOMPARE(c.red(), red);
    QCOMPARE(c.green(), green);
    QCOMPARE(c.blue(), blue);
}

void TestUtils::hexToColorRefusesNonHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("colour name") << "red";
    QTest::addRow("empty") << "";
    // Once the hashes are removed nothing is left, so this has to end like the empty text.
    QTest::addRow("only hashes") << "##";
    QTest::addRow("a space inside") << "#63 6f1";
    // Seventeen digits are one more than a 64-bit number can hold, so the text is refused although
    // each character is a hexadecimal digit.
    QTest::addRow("more than sixteen digits") << "#11112222333344445";
}

void TestUtils::hexToColorRefusesNonHex()
{
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(ColorFormatError, ::hexToColor(text));
}

void TestUtils::paletteStartsWithTheDefaultColour()
{
    // The comparison covers the order as well as the colours, so moving, adding or dropping an
    // entry fails here and not just a change of the first one.
    QCOMPARE(colorPalette(),
             (QStringList{"#6366f1", "#ef4444", "#f59e0b", "#22c55e", "#3b82f6", "#a855f7", "#ec4899", "#14b8a6"}));
    // Each entry must also be readable by hexToColor; a palette text with three or seven digits
    // would come out with an alpha other than 255.
    for (const QString& c : colorPalette())
        QCOMPARE(::hexToColor(c).alpha(), 255);
}

void TestUtils::contrastRatio_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<double>("ratio");
    // The ratio is (lighter luminance + 0.05) / (darker luminance + 0.05), here 1.05 / 0.05 = 21,
    // the largest value possible.
    QTest::addRow("black on white") << "#000000"
                                    << "#ffffff" << 21.0;
    QTest::addRow("either order") << "#ffffff"
                                  << "#000000" << 21.0;
    QTest::addRow("a colour on itself") << "#6366f1"
                                        << "#6366f1" << 1.0;
    // The AA limit for normal text is 4.5. This grey and the next one, a single step darker, lie
    // on either side of it.
    QTest::addRow("grey 77 just misses AA on white") << "#777777"
                                                     << "#ffffff" << 4.478;
    QTest::addRow("grey 76 reaches it") << "#767676"
                                        << "#ffffff" << 4.542;
    // Green weighs 0.7152 in the luminance, so the ratio is 0.7652 / 0.05 = 15.304, within the
    // tolerance of the rounded 15.3.
    QTest::addRow("pure green on black") << "#00ff00"
                                         << "#000000" << 15.3;
}

void TestUtils::contrastRatio()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(double, ratio);
    const double got = ::contrastRatio(QColor(a), QColor(b));
    // The tolerance has to stay well below 0.022, the distance from 4.478 to the limit of 4.5, or
    // the two grey rows would no longer tell the sides apart.
    QVERIFY2(qAbs(got - ratio) < 0.005, qPrintable(QString::number(got)));
}

void TestUtils::readableOn_data()
{
    // A row names the text colour, what it stands on, the colour it may be moved toward, and
    // whether it must come back as it was.
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("toward");
    QTest::addColumn<bool>("unchanged");
    QTest::addRow("already readable stays") << "#1a1a2e"
                                            << "#ffffff"
                                            << "#000000" << true;
    QTest::addRow("light green on white darkens") << "#51cf66"
                                                  << "#ffffff"
                                                  << "#1a1a2e" << false;
    QTest::addRow("indigo on a dark card lightens") << "#6366f1"
                                                    << "#1a1b2e"
                                                    << "#e4e4fc" << false;
    QTest::addRow("red on the light card darkens") << "#ef4444"
                                                   << "#f4f4f8"
                                                   << "#1a1a2e" << false;
}

void TestUtils::readableOn()
{
    QFETCH(QString, color);
    QFETCH(QString, background);
    QFETCH(QString, toward);
    QFETCH(bool, unchanged);
    const QColor got = ::readableOn(QColor(color), QColor(background), QColor(toward), 4.5);
    // The ratio is measured again on the returned colour, so the test fixes the contrast reached
    // and not one exact shade.
    QVERIFY2(::contrastRatio(got, QColor(background)) >= 4.5, qPrintable(got.name()));
    // This works in both directions: a readable colour must come back untouched, and an unreadable
    // one must come back different.
    QCOMPARE(got == QColor(color), unchanged);
}

void TestUtils::mobileDevices_data()
{
    QTest::addColumn<std::optional<QString>>("os");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("mobile");
    // With no os at all the name decides alone, and its capitals must not matter.
    QTest::addRow("no os, iPad in the name in any case") << std::optional<QString>() << "Anna's IPAD Pro" << true;
    QTest::addRow("Android with a version, any name") << std::optional<QString>("Android 14") << "build-box" << true;
    QTest::addRow("iOS") << std::optional<QString>("iOS 17.2") << "phone" << true;
    QTest::addRow("iPhone in the name") << std::optional<QString>("") << "My iPhone" << true;
    QTest::addRow("Windows laptop") << std::optional<QString>("Windows 11") << "laptop" << false;
    QTest::addRow("macOS, no mobile word") << std::optional<QString>("macOS") << "studio" << false;
    QTest::addRow("ios inside another word of the os")
        << std::optional<QString>("BIOS-less appliance") << "nas" << true;
    QTest::addRow("no os, plain name") << std::optional<QString>() << "db-1" << false;
}

void TestUtils::mobileDevices()
{
    QFETCH(std::optional<QString>, os);
    QFETCH(QString, name);
    QFETCH(bool, mobile);
    QCOMPARE(isMobileDevice(os, name), mobile);
}

void TestUtils::startProcessEndsOnEitherOutcome_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("starts");
    QTest::addRow("a program that runs") << "/bin/true" << true;
    QTest::addRow("a program that does not exist") << "/nonexistent/ssh-keygen" << false;
    // The path exists but cannot be executed, so a check for existence alone would not be enough
    // to predict this failure.
    QTest::addRow("a folder in place of a program") << QDir::tempPath() << false;
}

// The start's own limit is an hour, the wait's a few minutes: a failed start that were only noticed at the
// limit ends this wait with a failure.
void TestUtils::startProcessEndsOnEitherOutcome()
{
    QFETCH(QString, program);
    QFETCH(bool, starts);
    // The process belongs to the test and outlives the awaited start, so its state, exit code and
    // error can still be read afterwards.
    QProcess process;
    const bool started = testwait::await(startProcess(process, program, {}, std::chrono::hours(1)));
    QCOMPARE(started, starts);
    if (starts) {
        // It may have ended already: the start is told on a later turn of the event loop.
        if (process.state() != QProcess::NotRunning)
            QVERIFY(process.waitForFinished(120'000));
        // The state check above is needed because waitForFinished also returns false for a process
        // that has already ended, which would look like a failure here.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    } else {
        // The false must come from the start itself: a start that ran into the time limit would
        // leave another error or none.
        QCOMPARE(process.error(), QProcess::FailedToStart);
        QVERIFY(!process.errorString().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
