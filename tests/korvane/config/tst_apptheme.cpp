// The colour sets of the light and dark themes, written out as the product defines them.
#include "config/AppTheme.h"

#include <QtTest>

using namespace korvane;

// The role is a pointer to member, so one test body can read whichever ThemeColors field a row
// names, from both themes. The rows use aggregate initialisation: role, then light, then dark.
struct ColourRow {
    QColor ThemeColors::*role;
    QColor light;
    QColor dark;
};
Q_DECLARE_METATYPE(ColourRow)

class TestAppTheme : public QObject {
    Q_OBJECT

private slots:
    void colours_data()
    {
        QTest::addColumn<ColourRow>("row");
        const QColor white(Qt::white);
        const QColor black(Qt::black);
        QTest::addRow("accent") << ColourRow{&ThemeColors::accent, QColor("#6366F1"), QColor("#6366F1")};
        QTest::addRow("error") << ColourRow{&ThemeColors::error, QColor("#EF4444"), QColor("#EF4444")};
        QTest::addRow("window background") << ColourRow{&ThemeColors::background, white, QColor("#0F1021")};
        QTest::addRow("surface and cards") << ColourRow{&ThemeColors::surface, QColor("#F4F4F8"), QColor("#1A1B2E")};
        QTest::addRow("borders and dividers") << ColourRow{&ThemeColors::border, QColor("#D0D0DC"), QColor("#2E2F4A")};
        QTest::addRow("input fill") << ColourRow{&ThemeColors::inputFill, QColor("#E8E8F0"), QColor("#242540")};
        QTest::addRow("input label") << ColourRow{&ThemeColors::inputLabel, QColor("#4A4A6A"), QColor("#9394B0")};
        QTest::addRow("input hint") << ColourRow{&ThemeColors::inputHint, QColor("#8888A0"), QColor("#545478")};
        QTest::addRow("text") << ColourRow{&ThemeColors::text, QColor("#1A1A2E"), QColor("#E4E4FC")};
        // This role turns from white to black between the themes although the accent beneath it
        // stays #6366F1 in both.
        QTest::addRow("text on the primary accent and on error") << ColourRow{&ThemeColors::onPrimary, white, black};
        QTest::addRow("text on the secondary accent") << ColourRow{&ThemeColors::onSecondary, black, black};
        QTest::addRow("text on surface") << ColourRow{&ThemeColors::onSurface, black, white};
    }
    void colours()
    {
        QFETCH(ColourRow, row);
        const AppTheme light = buildLightTheme();
        const AppTheme dark = buildDarkTheme();
        // Member access binds tighter than .*, so this reads (light.colors).*(row.role); for the
        // "accent" row that is light.colors.accent.
        QCOMPARE(light.colors.*row.role, row.light);
        QCOMPARE(dark.colors.*row.role, row.dark);
    }

    // The flag is stored apart from the colours, so a theme with the right palette and the wrong
    // flag passes colours() and fails only here.
    void brightnessMatchesTheName()
    {
        QCOMPARE(buildLightTheme().dark, false);
        QCOMPARE(buildDarkTheme().dark, true);
    }
};

// QColor is a plain value type that works without a QGuiApplication, so the test can run without a
// display.
QTEST_GUILESS_MAIN(TestAppTheme)
#include "tst_apptheme.moc"
