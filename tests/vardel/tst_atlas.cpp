// The glyph atlas: shelf packing and growth, the full-atlas error and its recovery, lookups and preseed,
// text padding and two-cell rules, the emoji family, the decoration lane and the sprite lane.
#include "rendering/atlas/Atlas.h"
#include "support/AtlasFixtures.h"
#include "support/GlyphImages.h"

#include <QtTest>

using namespace vardel;

namespace {

// Coordinates are cut to whole pixels. Unlike glyphs::alpha there is no bounds check, so the point
// must lie inside the image.
int alphaAt(const QImage& image, double x, double y)
{
    return qAlpha(image.pixel(int(x), int(y)));
}

// Columns of the entry's rectangle that hold any ink, as [first, last], or (-1, -1).
std::pair<int, int> inkColumns(const QImage& image, const AtlasEntry& e)
{
    int first = -1, last = -1;
    for (int x = int(e.left); x < int(e.right); ++x) {
        for (int y = int(e.top); y < int(e.bottom); ++y) {
            // The threshold keeps faint antialiasing at a glyph's rim from counting as ink. One
            // such pixel settles the column; empty columns between two inked ones do not end the
            // range, because last simply moves on.
            if (qAlpha(image.pixel(x, y)) > 40) {
                if (first < 0)
                    first = x - int(e.left);
                last = x - int(e.left);
                break;
            }
        }
    }
    return {first, last};
}

} // namespace

// The slots build their own atlas or texture and share no state, so one can be run alone. A slot
// with the _data suffix fills the rows for the slot of the same name, which then runs once per
// row. Slots that look at real glyphs depend on the fonts installed on the machine.
class TestAtlas : public QObject {
    Q_OBJECT

private slots:
    void shelfPacking();
    void growth_data();
    void growth();
    void growthSequenceUntilFull();
    void fullAtlasText();
    void preseed();
    void zeroCellIsNotPreseeded();
    void codepointRouting();
    void textPadding_data();
    void textPadding();
    void italicOverhang();
    void twoCellGlyphs();
    void emojiFamily_data();
    void emojiFamily();
    void emojiIsShrunkToFitAndKeepsItsColours();
    void dottedUnderline();
    void dashedUnderline();
    void underlinesStayInTheirEntry();
    void spriteSlots_data();
    void spriteSlots();
    void spriteIsCachedAndVisibleAfterEnsureImage();
    void gutterRepeatsTheEdge_data();
    void gutterRepeatsTheEdge();
    void fullLaneResetsAndRebuilds();
    void glyphTooLargeForAnyAtlasFallsBackToText();
    void configEquality();
    void sheets();
};

// allocate takes height before width, and the entry holds left, top, right, bottom: 20, 10 gives a
// rectangle 10 wide and 20 high. The two bearings swap places as well, so -1, -2 comes back as -2,
// -1.
void TestAtlas::shelfPacking()
{
    AtlasTexture t;
    QCOMPARE(t.allocate(AtlasEntryLane::text, 0, 0, 20, 10), (AtlasEntry{0, 0, 10, 20, 0, 0, AtlasEntryLane::text}));
    // Starts at 11, not 10: entries on a shelf are one pixel apart.
    QCOMPARE(t.allocate(AtlasEntryLane::text, -1, -2, 20, 10),
             (AtlasEntry{11, 0, 21, 20, -2, -1, AtlasEntryLane::text}));
    QCOMPARE(t.allocate(AtlasEntryLane::text, 0, 0, 30, 200), (AtlasEntry{22, 0, 222, 30, 0, 0, AtlasEntryLane::text}));
    // 223 + 40 + 1 > 256: a new shelf below the tallest entry (30) and a one-pixel gap.
    QCOMPARE(t.allocate(AtlasEntryLane::text, 0, 0, 5, 40), (AtlasEntry{0, 31, 40, 36, 0, 0, AtlasEntryLane::text}));
    // The row height belongs to the open shelf, so it is 5 here although the shelf above was 30
    // high.
    QCOMPARE(t.rowHeight(), 5);
    QCOMPARE(t.width(), 256);
    QCOMPARE(t.height(), 256);
}

void TestAtlas::growth_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QSize>("size");
    // An entry needs one pixel more than its own width, so 255 is the widest a 256 texture takes
    // and the next row, at 256, already forces a growth. The texture doubles its width while it is
    // square and its height while it is wider than high, until the request fits.
    QTest::addRow("255x255 fits a fresh texture") << 255 << 255 << QSize(256, 256);
    QTest::addRow("256 wide: width doubles") << 256 << 10 << QSize(512, 256);
    QTest::addRow("300x300: width, then height") << 300 << 300 << QSize(512, 512);
    QTest::addRow("600 wide: 512x256, 512x512, 1024x512") << 600 << 10 << QSize(1024, 512);
    QTest::addRow("300 high: width first while not wider than high") << 10 << 300 << QSize(512, 512);
    QTest::addRow("1100 wide: up to 2048 x 1024") << 1100 << 10 << QSize(2048, 1024);
    // Traced: 512 x 256, 512 x 512, 1024 x 512, 1024 x 1024 and 2048 x 1024, which is wide enough
    // but not high enough for 1100, so one more step doubles the height.
    QTest::addRow("2000 x 1100: up to 2048 x 2048") << 2000 << 1100 << QSize(2048, 2048);
    QTest::addRow("4095 wide grows to 4096 x 2048") << 4095 << 20 << QSize(4096, 2048);
    QTest::addRow("4095 x 4095 grows to the maximum") << 4095 << 4095 << QSize(4096, 4096);
}

void TestAtlas::growth()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QSize, size);
    AtlasTexture t;
    // The height comes first in the call, the reverse of the order of the row's columns.
    const AtlasEntry e = t.allocate(AtlasEntryLane::sprite, 0, 0, h, w);
    QCOMPARE(QSize(t.width(), t.height()), size);
    QCOMPARE(e.left, 0.0);
    QCOMPARE(e.right, double(w));
}

void TestAtlas::growthSequenceUntilFull()
{
    AtlasTexture t;
    QList<QSize> sizes{QSize(t.width(), t.height())};
    int placed = 0;
    try {
        // Ends only through the exception of a full atlas; an exception of another type would
        // leave the slot.
        for (;;) {
            t.allocate(AtlasEntryLane::text, 0, 0, 255, 255);
            ++placed;
            // A size is recorded only when it changes, so the list holds no size twice in a row.
            if (sizes.last() != QSize(t.width(), t.height()))
                sizes.append(QSize(t.width(), t.height()));
        }
    } catch (const AtlasFullException& e) {
        QCOMPARE(e.width, 4096);
        QCOMPARE(e.height, 4096);
    }
    // One allocation may grow twice (a shelf that overflows the height right after a width growth), so
    // the sizes seen between allocations are an in-order selection of the growth order.
    const QList<QSize> order{{256, 256},   {512, 256},   {512, 512},   {1024, 512}, {1024, 1024},
                             {2048, 1024}, {2048, 2048}, {4096, 2048}, {4096, 4096}};
    int at = 0;
    for (const QSize& size : sizes) {
        // The position in the order never moves back. A size that is missing from the order, or
        // that comes after a larger one, lets the search run off the end, which the check below
        // reports.
        while (at < order.size() && order[at] != size)
            ++at;
        QVERIFY2(at < order.size(), "a size outside the growth order, or out of order");
    }
    QCOMPARE(sizes.last(), QSize(4096, 4096));
    // Entries of 255 take 256 pixels with the gap, so a perfect 16 x 16 grid would hold 256 of
    // them; the bound asks for half of that.
    QVERIFY2(placed >= 128, qPrintable(QString::number(placed))); // shelves begun before a growth keep their width
    // The failed request kept nothing: the same request fails again.
    QVERIFY_THROWS_EXCEPTION(AtlasFullException, t.allocate(AtlasEntryLane::text, 0, 0, 255, 255));
}

void TestAtlas::fullAtlasText()
{
    AtlasTexture t;
    try {
        // With the gap this needs 4097 pixels, one more than the largest texture has. 4095 is the
        // widest request that can succeed, as the last rows of growth_data show.
        t.allocate(AtlasEntryLane::text, 0, 0, 20, 4096);
        QFAIL("4096 wide accepted");
    } catch (const AtlasFullException& e) {
        QCOMPARE(QString(e.what()),
                 QString("AtlasFullException: requested 4096.0x20.0 in 256x256 atlas with max size 4096"));
    }
    QCOMPARE(QSize(t.width(), t.height()), QSize(256, 256)); // failed at once, without growing
}

void TestAtlas::preseed()
{
    Atlas atlas(atlasfixtures::dejaVu());
    AtlasCache& cache = atlas.cache();
    // These are the printable ASCII characters without the space: 126 - 33 + 1 = 94, the count
    // expected below.
    for (int cp = 33; cp <= 126; ++cp)
        QVERIFY(cache.asciiSlotFilled(cp));
    QVERIFY(!cache.asciiSlotFilled(32));
    QCOMPARE(cache.textEntryCount(), 94);
    // One entry for each of the underline styles that underlinesStayInTheirEntry goes through.
    QCOMPARE(cache.decorationEntryCount(), 5);
    // Plain ASCII glyphs have slots of their own, so the code point cache stays empty until some
    // other glyph is asked for.
    QCOMPARE(cache.codepointEntryCount(), 0);
    // No ensureImage call comes before this: the constructor has already painted what it
    // preseeded.
    QVERIFY(atlas.textImage() && atlas.decorationImage());
    QVERIFY(!atlas.emojiImage() && !atlas.spriteImage()); // nothing pending there yet
    QVERIFY(!atlas.textLane().hasPending());
    // The preseeded '!' is the plain '!' of the text lookup, and it has ink.
    const AtlasEntry bang = atlas.addCodepoint('!', false, false);
    // The lookup by text and the lookup by code point must lead to one shared entry; a second copy
    // would also raise the count checked next.
    QCOMPARE(atlas.add(GlyphText{false, false, "!"}), bang);
    QCOMPARE(cache.textEntryCount(), 94);
    QVERIFY(inkColumns(*atlas.textImage(), bang).first >= 0);
}

void TestAtlas::zeroCellIsNotPreseeded()
{
    // A cell of width zero leaves nothing to draw into, so the constructor makes neither entries
    // nor an image.
    Atlas atlas(atlasfixtures::withCell(0, 17));
    QVERIFY(!atlas.textImage());
    QCOMPARE(atlas.cache().textEntryCount(), 0);
    QCOMPARE(atlas.cache().decorationEntryCount(), 0);
}

void TestAtlas::codepointRouting()
{
    Atlas atlas(atlasfixtures::dejaVu());
    AtlasCache& cache = atlas.cache();
    // Bold takes 'a' out of the preseeded ASCII slots, which hold upright regular glyphs, and into
    // the code point cache.
    const AtlasEntry boldA = atlas.addCodepoint('a', true, false);
    QCOMPARE(boldA.lane, AtlasEntryLane::text);
    QCOMPARE(cache.codepointEntryCount(), 1);
    QCOMPARE(atlas.addCodepoint('a', true, false), boldA);
    QCOMPARE(cache.codepointEntryCount(), 1);

    const AtlasEntry line = atlas.addCodepoint(0x2500, false, false);
    QCOMPARE(line.lane, AtlasEntryLane::sprite);
    QCOMPARE(atlas.addCodepoint(0x2500, true, true), line); // bold and italic never change a sprite
    // The span is part of what identifies a sprite, unlike the style: the same line over two cells
    // is a second entry.
    const AtlasEntry wideLine = atlas.addCodepoint(0x2500, false, false, 2);
    QVERIFY(wideLine != line);
    QCOMPARE(cache.spriteEntryCount(), 2);

    // U+24FF lies just below the box drawing block and U+25A0 just above the block elements, so
    // this pair pins both ends of the range U+2500 to U+259F.
    const AtlasEntry below = atlas.addCodepoint(0x24FF, false, false);
    QCOMPARE(below.lane, AtlasEntryLane::text);
    const AtlasEntry square = atlas.addCodepoint(0x25A0, false, false);
    QCOMPARE(square.lane, AtlasEntryLane::text);
    // Bold a, U+24FF and U+25A0; the two sprites are counted elsewhere.
    QCOMPARE(cache.codepointEntryCount(), 3);
    QVERIFY(atlas.hasSprite(0x2500) && !atlas.hasSprite(0x25A0));
}

void TestAtlas::textPadding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("span");
    QTest::addColumn<double>("padding");
    QTest::addRow("a in one cell") << "a" << 1 << 0.0;
    // These rows give the rule: padding of 2 goes to a single code point outside ASCII in one
    // cell. Plain ASCII, a sequence of several code points and anything over two cells get none.
    QTest::addRow("U+00E9 as one code point") << QString(QChar(0xE9)) << 1 << 2.0;
    QTest::addRow("e plus a combining accent") << QString("e") + QChar(0x301) << 1 << 0.0;
    QTest::addRow("U+00E9 over two cells") << QString(QChar(0xE9)) << 2 << 0.0;
    QTest::addRow("a CJK ideograph over two cells") << QString(QChar(0x4E2D)) << 2 << 0.0;
    // Counted in code points, not in UTF-16 units: the string has size 2 and still gets the
    // padding.
    QTest::addRow("U+1F600 (a surrogate pair) in one cell") << QString::fromUcs4(U"\U0001F600") << 1 << 2.0;
}

void TestAtlas::textPadding()
{
    QFETCH(QString, text);
    QFETCH(int, span);
    QFETCH(double, padding);
    QCOMPARE(AtlasCache::textSourcePadding(text, span), padding);
    Atlas atlas(atlasfixtures::withCell(9, 17));
    const AtlasEntry e = atlas.add(GlyphText{false, false, text}, span);
    // The negative bearing moves the enlarged rectangle up and left by the padding, so the glyph's
    // cell stays where it was. For U+00E9 in a 9 x 17 cell the entry is 13 x 21 with bearings of
    // -2.
    QCOMPARE(e.bearingX, -padding);
    QCOMPARE(e.bearingY, -padding);
    QCOMPARE(e.width(), std::ceil(9.0 * span) + 2 * padding);
    QCOMPARE(e.height(), 17 + 2 * padding);
}

void TestAtlas::italicOverhang()
{
    // Font size 14 at ratio 1.25: pixel size 17.5, overhang ceil(2.625) = 3.
    Atlas atlas(atlasfixtures::withCell(8.8, 17.6, 1.25));
    // 2.625 is 0.15 of the pixel size of 17.5: the overhang follows the font size in device pixels
    // and not the cell width.
    QCOMPARE(atlas.textLane().italicOverhang(), 3.0);
    const AtlasEntry upright = atlas.add(GlyphText{false, false, "x"});
    const AtlasEntry italic = atlas.add(GlyphText{false, true, "x"});
    QCOMPARE(italic.width() - upright.width(), 3.0);
}

void TestAtlas::twoCellGlyphs()
{
    Atlas atlas(atlasfixtures::dejaVu(14));
    // Width of a two-cell slot in device pixels, rounded up as the lane does it.
    const double S = std::ceil(atlas.textLane().pixelCellWidth() * 2);
    const AtlasEntry narrow = atlas.add(GlyphText{false, false, "i"}, 2);
    // Four letters of a monospaced font are about four cells wide, twice the slot, so they fit
    // only if they are squeezed.
    const AtlasEntry wide = atlas.add(GlyphText{false, false, "MMMM"}, 2);
    const AtlasEntry single = atlas.add(GlyphText{false, false, "i"}, 1);
    // The glyphs added above are only queued until this call paints them; the image has to be
    // fetched after it.
    atlas.ensureImage();
    const QImage& image = *atlas.textImage();
    glyphs::savePng(image, "atlas-text-two-cell.png");

    const auto [nFirst, nLast] = inkColumns(image, narrow);
    // Also fails when the slot is empty, as inkColumns then gives -1.
    QVERIFY(nFirst > 0);
    // The last column is inclusive, hence the + 1: ink in columns 6 to 10 has its edges at 6 and
    // 11 and its middle at 8.5. The tolerance covers rounding to whole pixels and a glyph that is
    // not quite symmetric.
    QVERIFY2(qAbs((nFirst + nLast + 1) / 2.0 - S / 2) <= 1.5, "a narrow glyph over two cells is centred");
    const auto [wFirst, wLast] = inkColumns(image, wide);
    QVERIFY2(wFirst <= 2 && wLast >= S - 3 && wLast < S, "a wide glyph is squeezed into the two-cell slot");
    const auto [sFirst, sLast] = inkColumns(image, single);
    // A quarter of the two-cell width is half of one cell, so the ink must begin in the left half
    // of its own cell and end before the second cell would start.
    QVERIFY2(sLast < S / 2 && sFirst < narrow.width() / 4, "a one-cell glyph is neither centred nor squeezed");
}

void TestAtlas::emojiFamily_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QStringList>("fallback");
    QTest::addColumn<QString>("emojiFamily"); // empty: none
    QTest::addColumn<QStringList>("emojiFallback");
    const QStringList fixed = defaultFontFamilyFallback();
    // What the rows require: a primary that is an emoji family is chosen, otherwise the first
    // emoji family in the list. The remaining list keeps its order without the chosen family and
    // without repeats, and the primary goes last unless it is already in it.
    QTest::addRow("Consolas with the fixed list: Apple Color Emoji first, Consolas not added twice")
        << "Consolas" << fixed << "Apple Color Emoji"
        << QStringList{"Noto Color Emoji", "Noto Emoji",  "Segoe UI Emoji",   "JetBrains Mono", "Menlo",
                       "Consolas",         "Ubuntu Mono", "DejaVu Sans Mono", "Courier New"};
    QTest::addRow("an emoji family as the primary is its own emoji family, and ends the fallback list")
        << "Noto Color Emoji" << fixed << "Noto Color Emoji"
        << QStringList{"Apple Color Emoji", "Noto Emoji",  "Segoe UI Emoji",   "JetBrains Mono", "Menlo",
                       "Consolas",          "Ubuntu Mono", "DejaVu Sans Mono", "Courier New",    "Noto Color Emoji"};
    // Noto Emoji leaves the list as the chosen family, the second Menlo is dropped, and Fira Code
    // is added at the end.
    QTest::addRow("repeats dropped, primary appended") << "Fira Code" << QStringList{"Menlo", "Noto Emoji", "Menlo"}
                                                       << "Noto Emoji" << QStringList{"Menlo", "Fira Code"};
    QTest::addRow("no emoji family anywhere") << "Fira Code" << QStringList{"Menlo"} << "" << QStringList{};
}

void TestAtlas::emojiFamily()
{
    QFETCH(QString, family);
    QFETCH(QStringList, fallback);
    QFETCH(QString, emojiFamily);
    QFETCH(QStringList, emojiFallback);
    // With an empty cell nothing is preseeded, so the made-up families are resolved but no glyph
    // is drawn.
    AtlasConfig config = atlasfixtures::withCell(0, 0);
    config.fontFamily = family;
    config.fontFamilyFallback = fallback;
    Atlas atlas(config);
    // A missing value turns into an empty one here, which is how the last row can expect none.
    QCOMPARE(atlas.emojiLane().emojiFamily().value_or(QString()), emojiFamily);
    QCOMPARE(atlas.emojiLane().emojiFallback().value_or(QStringList()), emojiFallback);
}

void TestAtlas::emojiIsShrunkToFitAndKeepsItsColours()
{
    Atlas atlas(atlasfixtures::dejaVu(14));
    // The last argument marks the text as emoji and sends it to the emoji lane; without it the
    // same text lands in the text lane, as in textPadding.
    const AtlasEntry e = atlas.add(GlyphText{false, false, QString::fromUcs4(U"\U0001F600")}, 2, true);
    QCOMPARE(e.lane, AtlasEntryLane::emoji);
    QCOMPARE(e.bearingX, 0.0);
    QCOMPARE(e.width(), std::ceil(atlas.emojiLane().pixelCellWidth() * 2));
    atlas.ensureImage();
    const QImage& image = *atlas.emojiImage();
    glyphs::savePng(image.copy(QRect(int(e.left), int(e.top), int(e.width()), int(e.height())))
                        .scaled(int(e.width()) * 4, int(e.height()) * 4),
                    "atlas-emoji-grinning-face.png");
    int coloured = 0, inked = 0;
    for (int y = int(e.top); y < int(e.bottom); ++y) {
        for (int x = int(e.left); x < int(e.right); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            inked += c.alpha() > 128;
            // A comparison adds 0 or 1. Greys, black and white have next to no saturation, so a
            // monochrome glyph would raise inked and leave coloured near zero.
            coloured += c.alpha() > 128 && c.saturation() > 100;
        }
    }
    // Has to come before the colour check: with no ink that one would compare 0 with 0, fail too,
    // and blame the colours for a missing font.
    QVERIFY2(inked > 20, "no emoji drawn: is fonts-noto-color-emoji installed? run scripts/install-deps.sh");
    QVERIFY2(coloured > inked / 4, "the emoji lost its colours");
    // Nothing outside the entry (shrunk, never enlarged past it).
    QCOMPARE(alphaAt(image, e.right, e.top + e.height() / 2), 0);
}

void TestAtlas::dottedUnderline()
{
    // Thickness 2 in a 20-pixel cell: radius 1.414, four dots 5 pixels apart, the first centred at 2.5.
    AtlasConfig config = atlasfixtures::withCell(20, 20);
    // The metrics have to be set before the atlas exists, because its constructor draws the
    // decorations.
    config.metrics.underlineThickness = 2;
    config.metrics.underlinePosition = 15;
    Atlas atlas(config);
    // Finds the entry the constructor preseeded, so the image below can be read without
    // ensureImage.
    const AtlasEntry e = atlas.addDecoration(SgrUnderline::dotted);
    QCOMPARE(atlas.decorationLane().lineThickness(), 2.0);
    QCOMPARE(e.width(), 20.0);
    QCOMPARE(e.height(), 25.0); // the cell and a quarter cell below it
    const QImage& image = *atlas.decorationImage();
    const int y = int(e.top) + 16; // centre row: u + t / 2 = 16
    QString row;
    for (int x = 0; x < 20; ++x)
        row += alphaAt(image, e.left + x, y) > 100 ? '#' : '.';
    QList<int> centres;
    for (int x = 0; x < 20; ++x) {
        // Collects the column where a run of ink begins, not the middle of the dot. The first dot
        // covers 2.5 - 1.414 to 2.5 + 1.414, about 1.1 to 3.9, so it begins in column 1 and the
        // others in 6, 11 and 16, the 1 + 5 * i below.
        if (row[x] == '#' && (x == 0 || row[x - 1] == '.'))
            centres.append(x);
    }
    QCOMPARE(centres.size(), 4);
    for (int i = 0; i < 4; ++i)
        QVERIFY2(qAbs(centres[i] - (1 + 5 * i)) <= 1, qPrintable(row));
}

void TestAtlas::dashedUnderline()
{
    // A 10-pixel cell: dash 4, dashes at 0-4 and 8-12, the second clipped at 10.
    AtlasConfig config = atlasfixtures::withCell(10, 20);
    config.metrics.underlinePosition = 16;
    Atlas atlas(config);
    const AtlasEntry e = atlas.addDecoration(SgrUnderline::dashed);
    const QImage& image = *atlas.decorationImage();
    QString row;
    // Reads one column more on either side of the entry, so the expected row starts and ends with
    // a dot: four inked columns, four empty ones, then the two that remain of the second dash.
    for (int x = -1; x <= 10; ++x)
        row += alphaAt(image, e.left + x, e.top + 16) > 127 ? '#' : '.';
    QCOMPARE(row, QString(".####....##."));
    // The rows directly above and below are empty, which shows that the line is exactly one pixel
    // thick and lies at the given position.
    QCOMPARE(alphaAt(image, e.left + 2, e.top + 15), 0);
    QCOMPARE(alphaAt(image, e.left + 2, e.top + 17), 0);
}

void TestAtlas::underlinesStayInTheirEntry()
{
    // An underline position far below the cell is pulled up into the entry for every style.
    AtlasConfig config = atlasfixtures::withCell(12, 16);
    // The cell is 16 high and its entry, with the quarter cell below, 20, so a line drawn at 40
    // would miss the entry altogether.
    config.metrics.underlinePosition = 40;
    config.metrics.underlineThickness = 2;
    Atlas atlas(config);
    // The reference can be taken before the addDecoration calls because these find preseeded
    // entries and add nothing to the image.
    const QImage& image = *atlas.decorationImage();
    glyphs::savePng(image.copy(0, 0, 80, 24).scaled(320, 96), "atlas-decorations-clamped.png");
    for (SgrUnderline style : {SgrUnderline::single, SgrUnderline::double_, SgrUnderline::curly, SgrUnderline::dotted,
                               SgrUnderline::dashed}) {
        const AtlasEntry e = atlas.addDecoration(style);
        int ink = 0;
        // Counts inside the entry's own rectangle only, so ink that landed in a neighbour does not
        // hide a style that was drawn too low.
        for (int y = int(e.top); y < int(e.bottom); ++y)
            for (int x = int(e.left); x < int(e.right); ++x)
                ink += qAlpha(image.pixel(x, y)) > 0;
        QVERIFY2(ink > 0, qPrintable(QString("style %1 drew nothing inside its entry").arg(int(style))));
    }
}

void TestAtlas::spriteSlots_data()
{
    QTest::addColumn<double>("cellWidth");
    QTest::addColumn<double>("cellHeight");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("span");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<double>("padding");
    // The source is the cell in device pixels, rounded up, with the padding on both sides: 9 + 4
    // by 18 + 4. The slot adds the gutter of one pixel all round, which the entry does not
    // include.
    QTest::addRow("8.4 x 17.5 at ratio 1: w 9, h 18, p 2, slot 15 x 24")
        << 8.4 << 17.5 << 1.0 << 1 << QSize(13, 22) << 2.0;
    // The ratio applies before the rounding: 8.4 * 2 = 16.8 becomes 17, not 2 * 9 = 18, and 17 + 2
    // * 3 = 23.
    QTest::addRow("the same at ratio 2: w 17, h 35, t 2, p 3, slot 25 x 43")
        << 8.4 << 17.5 << 2.0 << 1 << QSize(23, 41) << 3.0;
    QTest::addRow("span 2 of an 8-pixel cell: w 16, t 2, p 3") << 8.0 << 16.0 << 1.0 << 2 << QSize(22, 22) << 3.0;
}

void TestAtlas::spriteSlots()
{
    QFETCH(double, cellWidth);
    QFETCH(double, cellHeight);
    QFETCH(double, ratio);
    QFETCH(int, span);
    QFETCH(QSize, source);
    QFETCH(double, padding);
    Atlas atlas(atlasfixtures::withCell(cellWidth, cellHeight, ratio));
    const AtlasEntry e = atlas.addCodepoint(0x2502, false, false, span);
    QCOMPARE(QSize(int(e.width()), int(e.height())), source);
    QCOMPARE(e.bearingX, -padding);
    QCOMPARE(e.bearingY, -padding);
    QCOMPARE(e.lane, AtlasEntryLane::sprite);
    // The slot is the source plus a one-pixel gutter: the next slot starts two pixels after the source.
    const AtlasEntry next = atlas.addCodepoint(0x2503, false, false, span);
    // In the first row the source runs from 1 to 14 in a slot from 0 to 15. After the gap the next
    // slot starts at 16 and its source at 17.
    QCOMPARE(next.left, e.right + 2 + 1); // gutter of this slot, the packer's gap, gutter of the next
}

void TestAtlas::spriteIsCachedAndVisibleAfterEnsureImage()
{
    Atlas atlas(atlasfixtures::withCell(9, 18));
    const AtlasEntry e = atlas.addCodepoint(0x2588, false, false);
    // Adding a sprite reserves its place and queues the drawing; the lane has no image until
    // ensureImage works through the queue.
    QCOMPARE(int(atlas.spriteLane().pending().size()), 1);
    QCOMPARE(atlas.addCodepoint(0x2588, false, false), e);
    QCOMPARE(int(atlas.spriteLane().pending().size()), 1); // cached, not queued again
    QVERIFY(!atlas.spriteImage());
    atlas.ensureImage();
    QVERIFY(atlas.spriteLane().pending().empty());
    const QImage& image = *atlas.spriteImage();
    // The cell (source inset by the padding) is full; the padding ring around it is empty.
    QCOMPARE(alphaAt(image, e.left + 2, e.top + 2), 255);
    // The right and bottom edges are exclusive, so with a padding of 2 the last pixel of the cell
    // lies 3 before them.
    QCOMPARE(alphaAt(image, e.right - 3, e.bottom - 3), 255);
    QCOMPARE(alphaAt(image, e.left + 1, e.top + 5), 0);
}

void TestAtlas::gutterRepeatsTheEdge_data()
{
    QTest::addColumn<int>("codepoint");
    QTest::addRow("U+1FB98 hatching runs into the padding and beyond") << 0x1FB98;
    QTest::addRow("U+2571 diagonal extended into the padding") << 0x2571;
    QTest::addRow("U+1FBE0 ring centred on the top edge") << 0x1FBE0;
    // The block stops at its cell and leaves the padding clear, so here the gutter has to repeat
    // transparent pixels.
    QTest::addRow("U+2588 full block") << 0x2588;
}

void TestAtlas::gutterRepeatsTheEdge()
{
    QFETCH(int, codepoint);
    Atlas atlas(atlasfixtures::withCell(10, 20));
    const AtlasEntry s = atlas.addCodepoint(codepoint, false, false);
    atlas.ensureImage();
    const QImage& image = *atlas.spriteImage();
    // r and b are exclusive: column r is already gutter and r - 1 is the last one of the source.
    const int l = int(s.left), t = int(s.top), r = int(s.right), b = int(s.bottom);
    for (int y = t; y < b; ++y) {
        // The gutter copies the nearest source pixel, so a smoothed draw that samples just outside
        // the source meets the edge's own value and not a transparent or foreign one.
        QCOMPARE(image.pixel(l - 1, y), image.pixel(l, y));
        QCOMPARE(image.pixel(r, y), image.pixel(r - 1, y));
    }
    for (int x = l; x < r; ++x) {
        QCOMPARE(image.pixel(x, t - 1), image.pixel(x, t));
        QCOMPARE(image.pixel(x, b), image.pixel(x, b - 1));
    }
    // The corners belong to neither loop above and take the nearest corner pixel of the source.
    QCOMPARE(image.pixel(l - 1, t - 1), image.pixel(l, t));
    QCOMPARE(image.pixel(r, b), image.pixel(r - 1, b - 1));
    QCOMPARE(image.pixel(r, t - 1), image.pixel(r - 1, t));
    QCOMPARE(image.pixel(l - 1, b), image.pixel(l, b - 1));
    // Nothing spills past the slot into the packer's gap.
    for (int y = t - 1; y <= b; ++y)
        QCOMPARE(qAlpha(image.pixel(r + 1, y)), 0);
}

void TestAtlas::fullLaneResetsAndRebuilds()
{
    // 200 x 200 cells: a few hundred text slots fit a 4096 texture; 94 are preseeded.
    Atlas atlas(atlasfixtures::withCell(200, 200, 1, 150));
    QCOMPARE(atlas.generation(), 0);
    int added = 0;
    std::optional<AtlasEntry> last;
    // Runs until the lane has been reset once; the limit on added ends the loop if that never
    // happens.
    for (int cp = 0x4E00; atlas.generation() == 0; ++cp) {
        last = atlas.tryAdd(GlyphText{false, false, QString(QChar(cp))});
        // tryAdd answers a full lane by clearing it and trying again. It comes back empty only for
        // a glyph that no texture can hold, as in the next test.
        QVERIFY(last.has_value());
        ++added;
        QVERIFY(added < 1000);
    }
    QVERIFY(added > 150); // the last one did not fit, triggered the reset and then fitted
    QCOMPARE(atlas.generation(), 1);
    // The glyphs added before the reset are gone from the cache as well, so an entry kept from
    // before it no longer matches the image.
    QCOMPARE(atlas.cache().textEntryCount(), 94 + 1); // preseeded again, plus the new glyph
    // A fresh texture: the new glyph lies where it would in a new atlas, right after the preseed.
    Atlas fresh(atlasfixtures::withCell(200, 200, 1, 150));
    // added was counted up after the last glyph too, so that glyph is 0x4E00 + added - 1.
    QCOMPARE(*last, fresh.add(GlyphText{false, false, QString(QChar(0x4E00 + added - 1))}));
    QVERIFY(atlas.textLane().texture().width() <= 4096);
    // The plain add still reports the condition to callers that want it.
    Atlas plain(atlasfixtures::withCell(200, 200, 1, 150));
    QVERIFY_THROWS_EXCEPTION(AtlasFullException, [&] {
        // At most 20 x 20 cells of 200 pixels fit into 4096 x 4096 and the preseed has taken 94,
        // so 400 more are certain to overflow.
        for (int cp = 0x4E00; cp < 0x4E00 + 400; ++cp)
            plain.add(GlyphText{false, false, QString(QChar(cp))});
    }());
}

void TestAtlas::glyphTooLargeForAnyAtlasFallsBackToText()
{
    Atlas atlas(atlasfixtures::withCell(2100, 40));
    // Two slots of 2100 do not fit side by side in 4096, so the 94 preseeded glyphs take a shelf
    // each: 94 * 41 = 3854 pixels, which leaves room for this one.
    const AtlasEntry one = atlas.addCodepoint('a', true, false);
    // Not even an empty texture would hold it, so a reset could not help; the result is empty and
    // the lane is left alone.
    QVERIFY(!atlas.tryAddCodepoint(0x4E2D, false, false, 2)); // 4200 pixels wide
    QCOMPARE(atlas.generation(), 0);                          // nothing was thrown away for it
    // The entry from before the refused request is still cached at the same place.
    QCOMPARE(atlas.addCodepoint('a', true, false), one);
}

void TestAtlas::configEquality()
{
    const AtlasConfig a = atlasfixtures::withCell(9, 18, 1);
    AtlasConfig ratio = a;
    ratio.devicePixelRatio = 2;
    AtlasConfig metric = a;
    // The metrics take part in the comparison: a shift of the underline alone makes another
    // configuration, since decorations are drawn from it.
    metric.metrics.underlinePosition += 1;
    AtlasConfig same = a;
    same.fontFamilyFallback = QStringList(a.fontFamilyFallback); // another list, equal elements
    QVERIFY(a == same);
    // Equal configurations must hash alike, or a lookup keyed by one would miss its equal.
    QCOMPARE(qHash(a), qHash(same));
    QVERIFY(!(a == ratio));
    QVERIFY(!(a == metric));
    TerminalTheme theme;
    theme.fontFamily = "Consolas";
    theme.fontSize = 13;
    theme.fontFamilyFallback = {"Only Mine"};
    theme.fontWeight = 700;
    const AtlasConfig fromTheme = AtlasConfig::fromTheme(theme, a.metrics, 1.5);
    QCOMPARE(fromTheme.fontFamily, QString("Consolas"));
    QCOMPARE(fromTheme.fontSize, 13.0);
    // The theme's weight of 700 is not carried over, and neither is its fallback list: the
    // configuration keeps 400 and the default list. Family and size do come from the theme.
    QCOMPARE(fromTheme.fontWeight, 400);
    QCOMPARE(fromTheme.fontFamilyFallback, defaultFontFamilyFallback());
}

void TestAtlas::sheets()
{
    // Every procedural glyph and a sample of text and emoji at two sizes, through the atlas as a frame
    // would use it, drawn on a dark grid: test-artifacts/sheet-*.png.
    const SpriteFace face(buildBuiltinSpriteRegistry());
    const int perRow = 32;
    for (const auto& [fontSize, ratio, name] :
         {std::tuple{14.0, 1.0, "sheet-glyphs-14px-1x.png"}, std::tuple{14.0, 2.0, "sheet-glyphs-14px-2x.png"}}) {
        Atlas atlas(atlasfixtures::dejaVu(fontSize, ratio));
        const double cw = atlas.spriteLane().cellWidthPx(), ch = atlas.spriteLane().cellHeightPx();
        const QStringList samples{"Korvane 0Oo1lI |{}[]()", "fi ff ~> => != === ->", QString::fromUtf8("Größe é ñ Ж ψ"),
                                  QString::fromUtf8("中文 日本語 한국어"), QString::fromUtf8("😀 🎉 👍 🚀 ❤")};
        // Division rounded up, so a last row that is only partly filled gets its own space.
        const int glyphRows = (face.glyphs().size() + perRow - 1) / perRow;
        const int gap = 4;
        const int cellW = int(std::ceil(cw)), cellH = int(std::ceil(ch));
        // A glyph takes two cells across, which leaves room for strokes that reach beyond their
        // cell, and there is a margin of one cell on either side. The two extra rows separate the
        // samples from the glyphs and close the sheet.
        QImage sheet((perRow * 2 + 2) * cellW, (glyphRows + samples.size() + 2) * (cellH + gap),
                     QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor(0x1e, 0x1f, 0x29));
        struct Draw {
            AtlasEntry entry;
            QPointF at;
            QColor colour;
        };
        // Entries are collected first and painted after the single ensureImage call below, because
        // the images do not hold the new glyphs before it.
        QList<Draw> draws;
        int i = 0;
        for (const auto& [cp, glyph] : face.glyphs().entries()) {
            // Glyph 33 goes to column 1 of row 1 and so starts three cells from the left: one for
            // the margin and two for its neighbour.
            const QPointF at((i % perRow) * cellW * 2 + cellW, (i / perRow) * (cellH + gap) + gap);
            draws.append({atlas.addCodepoint(cp, false, false), at, QColor(0xf8, 0xf8, 0xf2)});
            ++i;
        }
        int row = glyphRows + 1;
        for (const QString& sample : samples) {
            int col = 1;
            for (const QString& cluster : [&] {
                     QStringList out;
                     for (int k = 0; k < sample.size();) {
                         // Keeps a surrogate pair together; cut in half, an emoji would become two
                         // invalid characters. Combining sequences are not joined, and the samples
                         // contain none that need it.
                         const int n = sample.at(k).isHighSurrogate() ? 2 : 1;
                         out.append(sample.mid(k, n));
                         k += n;
                     }
                     return out;
                 }()) {
                const uint cp = cluster.toUcs4().value(0);
                // A rough rule that is enough for these samples: Hangul, CJK and emoji all lie
                // above 0x1100. The heart U+2764 does too, but is drawn in one cell and named
                // again below to count as emoji.
                const bool wide = cp >= 0x1100 && cp != 0x2764;
                const bool emoji = cp >= 0x1F000 || cp == 0x2764;
                const int span = wide ? 2 : 1;
                // A space draws nothing but still moves the column on.
                if (cluster != " ")
                    draws.append({emoji ? atlas.add(GlyphText{false, false, cluster}, span, true)
                                        : atlas.addCodepoint(int(cp), false, false, span),
                                  QPointF(col * cellW, row * (cellH + gap) + gap), QColor(0x8b, 0xe9, 0xfd)});
                col += span;
            }
            ++row;
        }
        atlas.ensureImage();
        QPainter p(&sheet);
        for (const Draw& d : draws) {
            const QImage& lane = *atlas.imageFor(d.entry);
            const QRectF source(d.entry.left, d.entry.top, d.entry.width(), d.entry.height());
            // Negative bearings pull the padded source up and left, so the cell inside it lands on
            // the grid position.
            const QPointF target = d.at + QPointF(d.entry.bearingX, d.entry.bearingY);
            // Emoji carry their own colours, which the tinting below would flatten into one.
            if (d.entry.lane == AtlasEntryLane::emoji) {
                p.drawImage(target, lane, source);
                continue;
            }
            // Tint the white coverage with the colour (what the painters do with modulate).
            QImage tinted = lane.copy(source.toRect());
            QPainter tp(&tinted);
            // SourceIn replaces the colour and scales it by the alpha already there, so the
            // antialiased edges survive the fill.
            tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tp.fillRect(tinted.rect(), d.colour);
            tp.end();
            p.drawImage(target, tinted);
        }
        p.end();
        glyphs::savePng(sheet, name);
        glyphs::savePng(*atlas.spriteImage(), QString("atlas-sprite-lane-%1x.png").arg(ratio));
        glyphs::savePng(*atlas.textImage(), QString("atlas-text-lane-%1x.png").arg(ratio));
        glyphs::savePng(*atlas.emojiImage(), QString("atlas-emoji-lane-%1x.png").arg(ratio));
        // One sprite for each glyph of the registry: a code point missing from the lane, or a
        // sample that strayed into it, would change the count.
        QCOMPARE(atlas.cache().spriteEntryCount(), face.glyphs().size());
    }
}

// Creates the application object before the slots run; Qt's font and text drawing need one.
QTEST_MAIN(TestAtlas)
#include "tst_atlas.moc"
