// Terminal fonts: the sfnt table reader (real and crafted files), cell measurement, and family resolution
// through the assets and fontconfig.
#include "rendering/atlas/font/TerminalFonts.h"
#include "support/SfntBuilder.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vardel;

using OptInt = std::optional<int>;
// QTest::addColumn and QFETCH pass values through Qt's meta-type system, which has to know these
// types. The macro is only valid at global scope, hence its place before the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<vardel::FontTableMetrics>)
Q_DECLARE_METATYPE(vardel::CellMetrics)
Q_DECLARE_METATYPE(vardel::SampleTextMeasurement)

namespace {

// Passes a view of the caller's bytes without copying them. An empty QByteArray still gives a
// non-null pointer, so the empty row tests length 0 and not a null pointer.
std::optional<FontTableMetrics> parse(const QByteArray& bytes)
{
    return parseFontTableMetrics(reinterpret_cast<const std::uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// Takes strike-out position before size and cap height before x-height, while sfnt::os2 is called
// with both pairs the other way round: os2(4, 102, 530, 1100, 1500) has to be expected as 530,
// 102, 1500, 1100. Passing {} means the font gives no such value.
FontTableMetrics metrics(int upem, OptInt ulPos, OptInt ulThick, OptInt soPos, OptInt soSize, OptInt cap, OptInt x)
{
    return FontTableMetrics{upem, ulPos, ulThick, soPos, soSize, cap, x};
}

} // namespace

class TestFonts : public QObject {
    Q_OBJECT

private slots:
    void parseCrafted_data();
    void parseCrafted();
    void parseDejaVuSansMono();
    void parseNeverReadsPastTheData();
    void cellMetricsFromSample_data();
    void cellMetricsFromSample();
    void malformedFontUsesFallbackProportions();
    void measuredCellFallsOnDevicePixels_data();
    void measuredCellFallsOnDevicePixels();
    void candidateNamesInOrder();
    void assetsComeBeforeSystemFonts();
    void systemFamilies_data();
    void systemFamilies();
    void notFoundStaysNotFound();
};

// A record is a tag and its table bytes, optionally followed by an offset and a length to write in
// the directory instead of the real ones; {} keeps the real one. Rows ending in none must be
// refused as a whole, which differs from metrics with {} in some fields.
void TestFonts::parseCrafted_data()
{
    using namespace sfnt;
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::optional<FontTableMetrics>>("expected");
    const std::optional<FontTableMetrics> none;

    QTest::addRow("all four tables, OS/2 version 4") << build({{"head", head(2048)},
                                                               {"hhea", hhea()},
                                                               {"post", post(-220, 100)},
                                                               {"OS/2", os2(4, 102, 530, 1100, 1500)}})
                                                     << std::optional(metrics(2048, -220, 100, 530, 102, 1500, 1100));
    QTest::addRow("OS/2 version 1: strike-out only, no x-height or cap height")
        << build({{"head", head(1000)}, {"hhea", hhea()}, {"OS/2", os2(1, 50, 300, 500, 700)}})
        << std::optional(metrics(1000, {}, {}, 300, 50, {}, {}));
    // x-height starts at byte 86 and cap height at byte 88, so a table of 86 bytes ends just
    // before both, and the version number alone does not prove that they are present.
    QTest::addRow("OS/2 version 2 shorter than 90 bytes: no x-height or cap height")
        << build({{"head", head(1000)}, {"hhea", hhea()}, {"OS/2", os2(2, 50, 300, 500, 700, 86)}})
        << std::optional(metrics(1000, {}, {}, 300, 50, {}, {}));
    // Strike-out size fills bytes 26 and 27, position bytes 28 and 29. At 29 bytes the size is
    // still complete, yet both are dropped together.
    QTest::addRow("OS/2 shorter than 30 bytes: no OS/2 values")
        << build({{"head", head(1000)}, {"hhea", hhea()}, {"OS/2", os2(4, 50, 300, 500, 700, 29)}})
        << std::optional(metrics(1000, {}, {}, {}, {}, {}, {}));
    QTest::addRow("OS/2 zero x-height and negative cap height count as none")
        << build({{"head", head(1000)}, {"hhea", hhea()}, {"OS/2", os2(3, 50, 300, 0, -5)}})
        << std::optional(metrics(1000, {}, {}, 300, 50, {}, {}));
    QTest::addRow("OS/2 strike-out size 0 but a position: position kept")
        << build({{"head", head(1000)}, {"hhea", hhea()}, {"OS/2", os2(4, 0, 300, 0, 0)}})
        << std::optional(metrics(1000, {}, {}, 300, {}, {}, {}));
    // Underline position is at byte 8 and thickness at byte 10, so 11 bytes cut the thickness in
    // half, and the intact position is dropped with it.
    QTest::addRow("short post (11 bytes): no underline values")
        << build({{"head", head(1000)}, {"hhea", hhea()}, {"post", post(-100, 50, 11)}})
        << std::optional(metrics(1000, {}, {}, {}, {}, {}, {}));
    QTest::addRow("post with position and thickness 0 gives neither")
        << build({{"head", head(1000)}, {"hhea", hhea()}, {"post", post(0, 0)}})
        << std::optional(metrics(1000, {}, {}, {}, {}, {}, {}));
    QTest::addRow("post with thickness 0 keeps the position")
        << build({{"head", head(1000)}, {"hhea", hhea()}, {"post", post(-100, 0)}})
        << std::optional(metrics(1000, -100, {}, {}, {}, {}, {}));
    QTest::addRow("a later record with the same tag replaces the earlier one")
        << build({{"head", head(1000)}, {"hhea", hhea()}, {"head", head(2048)}})
        << std::optional(metrics(2048, {}, {}, {}, {}, {}, {}));
    QTest::addRow("tags are case-sensitive: os/2 is not OS/2")
        << build({{"head", head(1000)}, {"hhea", hhea()}, {"os/2", os2(4, 50, 300, 500, 700)}})
        << std::optional(metrics(1000, {}, {}, {}, {}, {}, {}));

    QTest::addRow("fewer than 12 bytes") << QByteArray("\0\1\0\0\0\1", 6) << none;
    QTest::addRow("empty") << QByteArray() << none;
    QTest::addRow("no head") << build({{"hhea", hhea()}}) << none;
    QTest::addRow("no hhea") << build({{"head", head(1000)}}) << none;
    QTest::addRow("head shorter than 20 bytes") << build({{"head", head(1000, 19)}, {"hhea", hhea()}}) << none;
    QTest::addRow("hhea shorter than 10 bytes") << build({{"head", head(1000)}, {"hhea", hhea(9)}}) << none;
    // Table values are scaled by font size / unitsPerEm, so a zero let through here would later
    // become a divisor.
    QTest::addRow("unitsPerEm 0") << build({{"head", head(0)}, {"hhea", hhea()}}) << none;

    // Starts from a file that would parse and overwrites only the record count at byte 4 of the
    // header, so the count is the sole reason for the refusal. 300 records need 12 + 4800 = 4812
    // bytes.
    QByteArray truncatedDirectory = build({{"head", head(1000)}, {"hhea", hhea()}});
    putU16(truncatedDirectory, 4, 300); // claims 300 records in a file far shorter than 12 + 16 * 300
    QTest::addRow("directory longer than the data") << truncatedDirectory << none;
    QTest::addRow("head record pointing past the end of the data")
        << build({{"head", head(1000), 0x7fff0000u, {}}, {"hhea", hhea()}}) << none;
    QTest::addRow("head record whose length runs past the end of the data")
        << build({{"head", head(1000), {}, 4096u}, {"hhea", hhea()}}) << none;
    // unitsPerEm is at byte 18 of head. In 32 bits 0xfffffff0 + 18 wraps to 2, which would look
    // like a valid position inside the file.
    QTest::addRow("head offset near 2^32: offset plus field must not wrap")
        << build({{"head", head(1000), 0xfffffff0u, {}}, {"hhea", hhea()}}) << none;
    // post may be absent, but once listed it must lie within the data: a bad record for an
    // optional table refuses the whole file, not just the underline values.
    QTest::addRow("post record past the end of the data")
        << build({{"head", head(1000)}, {"hhea", hhea()}, {"post", post(-100, 50), 0x10000u, {}}}) << none;
    QTest::addRow("OS/2 record past the end of the data")
        << build({{"head", head(1000)}, {"hhea", hhea()}, {"OS/2", os2(4, 1, 2, 3, 4), {}, 0xffffffffu}}) << none;
}

void TestFonts::parseCrafted()
{
    QFETCH(QByteArray, file);
    QFETCH(std::optional<FontTableMetrics>, expected);
    const auto got = parse(file);
    QCOMPARE(got.has_value(), expected.has_value());
    // QCOMPARE returns from the test on a mismatch, so got holds a value whenever expected does,
    // and both can be dereferenced.
    if (expected)
        QVERIFY(*got == *expected);
}

void TestFonts::parseDejaVuSansMono()
{
    const auto bytes = FontDataResolver::trySystemFonts(QStringLiteral("DejaVu Sans Mono"));
    QVERIFY2(bytes, "DejaVu Sans Mono not found: run scripts/install-deps.sh");
    const auto got = parse(*bytes);
    QVERIFY(got);
    // Read independently from DejaVuSansMono.ttf 2.37: its OS/2 table is version 1 (86 bytes).
    QVERIFY(*got == metrics(2048, -40, 90, 530, 102, {}, {}));
}

void TestFonts::parseNeverReadsPastTheData()
{
    // Every prefix of a real font: the parser must answer (some, none) without reading past the end.
    // Under the address sanitizer a stray read fails here; without it the answers must still be sane.
    const auto bytes = FontDataResolver::trySystemFonts(QStringLiteral("DejaVu Sans Mono"));
    QVERIFY2(bytes, "DejaVu Sans Mono not found: run scripts/install-deps.sh");
    const QByteArray head = bytes->left(4096);
    // A step of 7 shares no factor with the 2-, 4- and 16-byte units of the format, so the cuts
    // fall at varied places within fields and directory records.
    for (int n = 0; n <= head.size(); n += 7) {
        QByteArray copy = head.left(n); // a detached copy of exactly n bytes
        // Gives up spare capacity, which would let a read beyond the data land in allocated memory
        // and go unnoticed.
        copy.squeeze();
        const auto got = parse(copy);
        QVERIFY(!got || got->unitsPerEm > 0);
    }
}

// A sample is width, height and baseline as measured. The expected cell lists width, height and
// baseline, then position and thickness of the underline and of the strike-out. The test passes
// font size 14, so table values scale by 14 / unitsPerEm.
void TestFonts::cellMetricsFromSample_data()
{
    QTest::addColumn<SampleTextMeasurement>("sample");
    QTest::addColumn<std::optional<FontTableMetrics>>("table");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<CellMetrics>("expected");
    const SampleTextMeasurement example{8.4, 17, 13};
    const auto table = std::optional(metrics(2048, -220, 100, 530, 102, {}, {}));

    QTest::addRow("no font data at ratio 1: fallback proportions")
        << example << std::optional<FontTableMetrics>() << 1.0 << CellMetrics{9, 17, 13, 15, 2, 8, 2};
    // The width is rounded up to whole device pixels: 8.4 × 2 = 16.8 becomes 17, which is 8.5
    // logical pixels. At ratio 1 the same 8.4 becomes 9.
    QTest::addRow("no font data at ratio 2: half-pixel width")
        << example << std::optional<FontTableMetrics>() << 2.0 << CellMetrics{8.5, 17, 13, 15, 2, 8, 2};
    // With k = 14 / 2048 the underline starts at 13 + 220k = 14.504, which gives 15, and the
    // strike-out at 13 - 530k = 9.377, which gives 9. Both thicknesses are about 0.7 and become 1.
    QTest::addRow("table metrics at ratio 1") << example << table << 1.0 << CellMetrics{9, 17, 13, 15, 1, 9, 1};
    // 13 + 800k is about 18.5, beyond the cell height of 17, so the position becomes 17 - 1 = 16.
    QTest::addRow("underline below the cell is pulled up to end at the bottom edge")
        << example << std::optional(metrics(2048, -800, 100, 530, 102, {}, {})) << 1.0
        << CellMetrics{9, 17, 13, 16, 1, 9, 1};
    QTest::addRow("cap height and x-height from the table drive the fallback lines")
        << SampleTextMeasurement{10, 20, 16} << std::optional(metrics(1000, {}, {}, {}, {}, 700, 500))
        << 1.0
        // k = 0.014: X = 7, U = ceil(1.05) = 2, S = 2, strike = round(16 - 4.5) = 12 (11.5 away from zero)
        << CellMetrics{10, 20, 16, 18, 2, 12, 2};
}

void TestFonts::cellMetricsFromSample()
{
    QFETCH(SampleTextMeasurement, sample);
    QFETCH(std::optional<FontTableMetrics>, table);
    QFETCH(double, ratio);
    QFETCH(CellMetrics, expected);
    const CellMetrics got = cellMetricsFrom(sample, table, ratio, 14);
    QCOMPARE(got.toString(), expected.toString());
    QCOMPARE(got.underlinePosition, expected.underlinePosition);
    QCOMPARE(got.underlineThickness, expected.underlineThickness);
    QCOMPARE(got.strikethroughPosition, expected.strikethroughPosition);
    QCOMPARE(got.strikethroughThickness, expected.strikethroughThickness);
}

void TestFonts::malformedFontUsesFallbackProportions()
{
    const QString family = QStringLiteral("DejaVu Sans Mono");
    QByteArray malformed = sfnt::build({{"head", sfnt::head(2048), 0x7ffffff0u, {}}, {"hhea", sfnt::hhea()}});
    // Both calls name the same installed family, so the measured sample is the same and a
    // difference could only come from the table values.
    const CellMetrics withMalformed = measureCellMetrics(malformed, family, 1, 14);
    const CellMetrics withNone = measureCellMetrics(std::nullopt, family, 1, 14);
    QVERIFY(withMalformed == withNone);
    // Two empty results would be equal as well, so this makes sure that something was measured.
    QVERIFY(withNone.cellWidth > 0 && withNone.cellHeight > 0);
}

void TestFonts::measuredCellFallsOnDevicePixels_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("fontSize");
    QTest::addRow("ratio 1, 14 px") << 1.0 << 14.0;
    // A device pixel is 0.8 logical pixels here, so cell sizes are multiples of 0.8 and need not
    // be whole. The unrounded advance of 8.43 is 10.54 device pixels, and 11 of them make 8.8.
    QTest::addRow("ratio 1.25, 14 px") << 1.25 << 14.0;
    QTest::addRow("ratio 2, 13 px") << 2.0 << 13.0;
}

void TestFonts::measuredCellFallsOnDevicePixels()
{
    QFETCH(double, ratio);
    QFETCH(double, fontSize);
    const QString family = QStringLiteral("DejaVu Sans Mono");
    const auto data = FontDataResolver::trySystemFonts(family);
    QVERIFY2(data, "DejaVu Sans Mono not found: run scripts/install-deps.sh");
    const CellMetrics m = measureCellMetrics(data, family, ratio, fontSize);
    // DejaVu Sans Mono advances 1233/2048 em.
    QVERIFY2(qAbs(m.cellWidth - fontSize * 1233.0 / 2048.0) < 1.0, qPrintable(m.toString()));
    // A length lies on the device grid when its product with the ratio is a whole number. QCOMPARE
    // on doubles allows for tiny floating-point error in that product.
    for (double v : {m.cellWidth, m.cellHeight, m.baseline})
        QCOMPARE(v * ratio, std::round(v * ratio));
    QVERIFY(m.baseline > 0 && m.baseline < m.cellHeight);
    QVERIFY(m.underlinePosition + m.underlineThickness <= m.cellHeight);
    QVERIFY(m.strikethroughPosition < m.baseline);
}

void TestFonts::candidateNamesInOrder()
{
    // The name without spaces comes first, with -Regular ahead of the bare name and .ttf ahead of
    // .otf. The name as given follows, as .ttf only.
    QCOMPARE(FontDataResolver::candidates(QStringLiteral("JetBrains Mono")),
             QStringList({"JetBrainsMono-Regular.ttf", "JetBrainsMono-Regular.otf", "JetBrainsMono.ttf",
                          "JetBrainsMono.otf", "JetBrains Mono-Regular.ttf", "JetBrains Mono.ttf"}));
}

void TestFonts::assetsComeBeforeSystemFonts()
{
    // A "DejaVu Sans Mono" asset wins over the installed font; among assets the first prefix wins and,
    // within it, the first candidate name.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QDir(root.path()).mkpath("fonts");
    QDir(root.path()).mkpath("assets");
    // The QFile closes when the lambda returns, so the bytes are written before the resolver
    // looks. They are plain text, since resolve returns a file's contents without parsing them.
    auto write = [&](const QString& rel, const QByteArray& bytes) {
        QFile f(root.filePath(rel));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // Has the first candidate name but sits under a later prefix, so a search with names in the
    // outer loop and prefixes in the inner one would pick this file and fail the test.
    write("assets/DejaVuSansMono-Regular.ttf", "third prefix");
    write("fonts/DejaVuSansMono.ttf", "second prefix, third name");
    write("fonts/DejaVu Sans Mono.ttf", "second prefix, sixth name");

    FontDataResolver resolver(root.path());
    QCOMPARE(resolver.resolve(QStringLiteral("DejaVu Sans Mono")),
             std::optional<QByteArray>("second prefix, third name"));
}

void TestFonts::systemFamilies_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("parses");
    QTest::addRow("DejaVu Sans Mono is installed") << "DejaVu Sans Mono" << true << true;
    QTest::addRow("Noto Color Emoji is installed") << "Noto Color Emoji" << true << true;
    // Fontconfig answers a request with its best match even when the family is not installed, so
    // getting an answer does not prove that the family exists.
    QTest::addRow("Consolas is not on Debian; fontconfig's substitute does not count") << "Consolas" << false << false;
    QTest::addRow("Menlo likewise") << "Menlo" << false << false;
    QTest::addRow("a generic alias is not a family") << "monospace" << false << false;
    QTest::addRow("empty family") << "" << false << false;
}

void TestFonts::systemFamilies()
{
    QFETCH(QString, family);
    QFETCH(bool, found);
    QFETCH(bool, parses);
    // With no such directory, no asset can answer, and the result depends on the system fonts
    // alone.
    FontDataResolver resolver(QStringLiteral("/nonexistent-assets"));
    const auto bytes = resolver.resolve(family);
    QVERIFY2(bytes.has_value() == found, found ? "font missing: run scripts/install-deps.sh" : "unexpected font");
    if (bytes)
        QCOMPARE(parse(*bytes).has_value(), parses);
}

// A failed lookup is remembered per resolver, so a font added later is not picked up by a resolver
// that has already missed it.
void TestFonts::notFoundStaysNotFound()
{
    QTemporaryDir root;
    FontDataResolver resolver(root.path());
    const QString family = QStringLiteral("Korvane Test Mono");
    QVERIFY(!resolver.resolve(family));
    QFile f(root.filePath("KorvaneTestMono.ttf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("installed later");
    // f lives until the end of the test, so it is closed here to get its buffered bytes into the
    // file before the next lookups.
    f.close();
    QVERIFY(!resolver.resolve(family));
    QVERIFY(FontDataResolver(root.path()).resolve(family));          // a fresh resolver finds it
    QVERIFY(!resolver.resolve(QStringLiteral("korvane test mono"))); // the key is the exact name
}

QTEST_MAIN(TestFonts)
#include "tst_fonts.moc"
