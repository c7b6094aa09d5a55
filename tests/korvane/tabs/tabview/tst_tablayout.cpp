// The SSH tab's layout decisions: which body a tab shows for its connection state, and the terminal font
// family and size from the settings.
#include "providers/settings/SettingsNotifier.h"
#include "utils/ColorUtils.h"
#include "widgets/terminal/TerminalTabLayout.h"

#include <QtTest>

using namespace korvane;

// Lets the struct be stored in a QVariant, as a test data column requires. The macro specialises a
// Qt template, so it has to stand outside any other namespace and use the qualified name.
Q_DECLARE_METATYPE(korvane::TerminalBodyInputs)

namespace {

// Handed to chooseTerminalBody() by the test. A row expecting kTitle thus shows that the caller's
// wording was used, while "Starting Korvane VPN" comes from the function itself.
const QString kTitle = QStringLiteral("Preparing Connection");
const QString kMessage = QStringLiteral("Loading credentials and creating the session.");

} // namespace

// Needs no init() or shared state: the functions under test get their whole input as arguments, so
// rows are independent of each other.
class TestTabLayout : public QObject {
    Q_OBJECT

private slots:
    void bodyChoice_data();
    void bodyChoice();
    void fontFamily_data();
    void fontFamily();
    void fontSize_data();
    void fontSize();
    void themeFollowsTheWindowAndSettings();
};

// Each row sets only the fields that differ from the defaults. Designated initialisers have to
// follow the struct's declaration order, so new fields in a row must be placed accordingly.
void TestTabLayout::bodyChoice_data()
{
    QTest::addColumn<TerminalBodyInputs>("in");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    using K = TerminalBodyKind;
    QTest::addRow("ssh tab without details: waiting for them") << TerminalBodyInputs{} << int(K::waiting) << kTitle;
    QTest::addRow("the 8 s wait ran out: the terminal with its status line")
        << TerminalBodyInputs{.credentialsWaitExpired = true} << int(K::terminal) << QString();
    QTest::addRow("a shell tab never waits for details")
        << TerminalBodyInputs{.tabType = TabKind::shell} << int(K::terminal) << QString();
    QTest::addRow("details arrived, connecting: the terminal")
        << TerminalBodyInputs{.hasDetails = true} << int(K::terminal) << QString();
    QTest::addRow("first attempt failed: the error panel with its connect button")
        << TerminalBodyInputs{.hasDetails = true, .status = "error"} << int(K::error) << QString();
    // With the first row this fixes the order of the checks: an error is decided before missing
    // details, or the tab would go on waiting.
    QTest::addRow("details that will not come failed the attempt: the error panel, no waiting")
        << TerminalBodyInputs{.status = "error"} << int(K::error) << QString();
    QTest::addRow("the 8 s wait ran out and the attempt failed: the error panel")
        << TerminalBodyInputs{.credentialsWaitExpired = true, .status = "error"} << int(K::error) << QString();
    QTest::addRow("a failed shell tab has no connect button: the terminal")
        << TerminalBodyInputs{.tabType = TabKind::shell, .status = "error"} << int(K::terminal) << QString();
    QTest::addRow("an established session ended: the error panel")
        << TerminalBodyInputs{.hasDetails = true, .initialized = true, .status = "disconnected"} << int(K::error)
        << QString();
    // Differs from the row above only in `initialized`, which alone decides between the error
    // panel and the terminal for a disconnected SSH tab.
    QTest::addRow("ended but never established (retry under way): no error panel")
        << TerminalBodyInputs{.hasDetails = true, .initialized = false, .status = "disconnected"} << int(K::terminal)
        << QString();
    QTest::addRow("ended shell tab: no error panel")
        << TerminalBodyInputs{.tabType = TabKind::shell, .initialized = true, .status = "disconnected"}
        << int(K::terminal) << QString();
    QTest::addRow("private network starting") << TerminalBodyInputs{.hasDetails = true, .meshStarting = true}
                                              << int(K::waiting) << QStringLiteral("Starting Korvane VPN");
    QTest::addRow("private host while this device is off the network: device panel")
        << TerminalBodyInputs{.hasDetails = true, .needsMesh = true} << int(K::device) << QString();
    // The network requirement is decided before the error, since the same inputs without needsMesh
    // give the error panel.
    QTest::addRow("private host after a failed attempt: device panel again")
        << TerminalBodyInputs{.hasDetails = true, .status = "error", .needsMesh = true} << int(K::device) << QString();
    // A connected status lifts the requirement although onPrivateNetwork is not set.
    QTest::addRow("private host, connected anyway: the terminal")
        << TerminalBodyInputs{.hasDetails = true, .status = "connected", .needsMesh = true} << int(K::terminal)
        << QString();
    QTest::addRow("private host, this device on the network: the terminal")
        << TerminalBodyInputs{.hasDetails = true, .needsMesh = true, .onPrivateNetwork = true} << int(K::terminal)
        << QString();
    // The device panel also comes before waiting for details, which these inputs would otherwise
    // give.
    QTest::addRow("device needed, even without details")
        << TerminalBodyInputs{.deviceNeeded = true} << int(K::device) << QString();
    // Both candidates are of the waiting kind, so only the title tells which one was chosen.
    QTest::addRow("waiting for details beats a starting network")
        << TerminalBodyInputs{.meshStarting = true} << int(K::waiting) << kTitle;
}

void TestTabLayout::bodyChoice()
{
    QFETCH(TerminalBodyInputs, in);
    QFETCH(int, kind);
    QFETCH(QString, title);
    const TerminalBody body = chooseTerminalBody(in, kTitle, kMessage);
    // Compared as int because the data column holds the enum's number.
    QCOMPARE(int(body.kind), kind);
    QCOMPARE(body.title, title);
    // A waiting body has to carry some message; its exact text is left open.
    if (kind == int(TerminalBodyKind::waiting))
        QVERIFY(!body.message.isEmpty());
}

void TestTabLayout::fontFamily_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("family");
    // Asked from the function rather than written out, so the rows hold whatever the default
    // family is.
    const QString fallback = defaultTerminalFontFamily();
    // The pieces are " ", " JetBrains Mono" and " Menlo". The blank one is skipped and the next,
    // trimmed, wins; the Menlo after it plays no part.
    QTest::addRow("blank first piece, then JetBrains Mono") << " , JetBrains Mono, Menlo"
                                                            << "JetBrains Mono";
    // Menlo in first place ends the search: the result is the default, not the JetBrains Mono that
    // follows.
    QTest::addRow("Menlo first gives the default") << "Menlo, JetBrains Mono" << fallback;
    QTest::addRow("MONOSPACE in any case gives the default") << "MONOSPACE" << fallback;
    QTest::addRow("empty setting gives the default") << "" << fallback;
    QTest::addRow("only commas and blanks give the default") << " , ,, " << fallback;
    QTest::addRow("a family is kept as written, trimmed") << "  Fira Code  "
                                                          << "Fira Code";
    // The name is compared as a whole, so a family that merely begins with Menlo is not replaced.
    QTest::addRow("menlo inside a longer name is a family of its own") << "Menlo Nerd"
                                                                       << "Menlo Nerd";
}

void TestTabLayout::fontFamily()
{
    QFETCH(QString, setting);
    QTEST(effectiveTerminalFontFamily(setting), "family");
}

void TestTabLayout::fontSize_data()
{
    QTest::addColumn<QString>("setting"); // "<absent>" for none
    QTest::addColumn<double>("size");
    QTest::addRow("absent") << "<absent>" << 14.0;
    QTest::addRow("a decimal number") << "15.5" << 15.5;
    QTest::addRow("not a number") << "large" << 14.0;
    QTest::addRow("zero") << "0" << 14.0;
    QTest::addRow("negative") << "-3" << 14.0;
    // "inf" and "nan" are texts Qt converts to a double successfully, so checking for a failed
    // conversion would not be enough to reject them.
    QTest::addRow("infinite") << "inf" << 14.0;
    QTest::addRow("not a number, spelled nan") << "nan" << 14.0;
    // Too large a number is limited to 128 instead of falling back to 14 as the invalid ones do.
    QTest::addRow("huge is capped") << "100000" << 128.0;
}

void TestTabLayout::fontSize()
{
    QFETCH(QString, setting);
    SettingsMap settings;
    // For "<absent>" the map stays empty, which is a different case from a key holding unusable
    // text.
    if (setting != QLatin1String("<absent>"))
        settings.insert(QStringLiteral("fontSize"), setting);
    QTEST(terminalFontSize(settings), "size");
}

void TestTabLayout::themeFollowsTheWindowAndSettings()
{
    // Menlo comes first, so the family expected below is the default and not Fira Code, while the
    // size "16" is taken over as 16.0.
    const SettingsMap settings{{QStringLiteral("fontFamily"), QStringLiteral("Menlo, Fira Code")},
                               {QStringLiteral("fontSize"), QStringLiteral("16")}};
    const vardel::TerminalTheme dark = sshTerminalTheme(true, settings);
    const vardel::TerminalTheme light = sshTerminalTheme(false, settings);
    QCOMPARE(dark.palette, vardel::ColorPalette::dark());
    QCOMPARE(light.palette, vardel::ColorPalette::light());
    QCOMPARE(dark.fontFamily, defaultTerminalFontFamily());
    QCOMPARE(dark.fontSize, 16.0);
    // Selected text is drawn in the terminal's background colour on the selection: at least 3:1 on both
    // themes, whatever alpha the selection has over the background.
    for (const vardel::TerminalTheme& theme : {dark, light}) {
        const QColor text = theme.palette.background();
        // Contrast is measured between opaque colours, so the selection is first blended over the
        // background it is drawn on.
        const QColor selection = compositeOver(theme.selectionTheme.background->resolve(), text);
        QVERIFY2(
            contrastRatio(text, selection) >= 3.0,
            qPrintable(
                QStringLiteral("%1 on %2: %3").arg(text.name(), selection.name()).arg(contrastRatio(text, selection))));
    }
    QCOMPARE(dark.cursorTheme.color.resolve(), QColor(0x63, 0x66, 0xF1));
    // Empty settings are valid input and lead to the same default family as the Menlo setting
    // above.
    QCOMPARE(sshTerminalTheme(true, {}).fontFamily, defaultTerminalFontFamily());
}

// Runs with a QCoreApplication only, so no display is needed; a test that creates widgets would
// not work under this main.
QTEST_GUILESS_MAIN(TestTabLayout)
#include "tst_tablayout.moc"
