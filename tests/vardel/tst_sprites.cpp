// Procedural glyphs: the registry's coverage, the line-thickness rule, and pixel-exact geometry of the
// box-drawing, block, braille, powerline, branch and legacy-computing parts.
#include "rendering/atlas/sprite/SpriteFace.h"
#include "rendering/atlas/sprite/SpriteParts.h"
#include "support/GlyphImages.h"

#include <QtTest>

using namespace vardel;
using glyphs::alpha;
using glyphs::picture;

// Paints single glyphs of the built-in registry into small images and compares their pixels with
// numbers worked out from the cell size. One face serves all the renderings made through render(),
// while a few tests build a part directly or inspect the type that the registry holds for a code
// point. A test passes the same margin to the drawing and to the reading helpers, which keeps
// coordinates relative to the cell and makes paint outside it visible at negative positions. The
// tests paint into images of their own, so they depend on no order.
class TestSprites : public QObject {
    Q_OBJECT

private:
    // Built together with the test object, so registry construction runs once and not per test.
    SpriteFace _face{buildBuiltinSpriteRegistry()};

    // The image is the cell plus the margin on each side: 9x19 with margin 4 gives 17x27. With
    // margin 0 there are no pixels outside the cell to look at, so tests for overflow need a
    // margin.
    QImage render(int cp, double W, double H, int margin = 0, double scale = 1) const
    {
        return glyphs::render(_face, cp, W, H, margin, scale);
    }

private slots:
    void registryCoverage_data();
    void registryCoverage();
    void registrySizeAndOrder();
    void boxLinesFromThePackedTable();
    void thickness_data();
    void thickness();
    void pixelPictures_data();
    void pixelPictures();
    void emptyGlyphsPaintNothing_data();
    void emptyGlyphsPaintNothing();
    void doubleCornerU2554();
    void shadesAreUniformAlpha();
    void powerlineSemicircleRadius_data();
    void powerlineSemicircleRadius();
    void branchNodeArmEnds();
    void powerlineTriangleTip();
    void smoothMosaicAndItsInverse();
    void strokedOutlineStaysInside();
    void diagonalFillLineCount();
    void knockoutLeavesATransparentCross();
    void compositePartsStartFromAResetContext();
    void fadingLineLastRowAlpha();
    void circlePieceRejectsAnotherCorner();
};

// Many rows pair the edge of a covered range with its neighbour, so a range that is one too short
// or too long fails: U+F60D is covered and U+F60E is not. Others probe holes inside a family, such
// as U+E0D3 next to the covered U+E0D4.
void TestSprites::registryCoverage_data()
{
    QTest::addColumn<int>("codepoint");
    QTest::addColumn<bool>("covered");
    QTest::addRow("U+2500 box drawing") << 0x2500 << true;
    QTest::addRow("U+257F last box drawing") << 0x257F << true;
    QTest::addRow("U+259F last block element") << 0x259F << true;
    QTest::addRow("U+25A0 black square: a font glyph") << 0x25A0 << false;
    QTest::addRow("U+0041 A") << 0x41 << false;
    QTest::addRow("U+24FF below the box-drawing block") << 0x24FF << false;
    QTest::addRow("U+2800 empty braille") << 0x2800 << true;
    QTest::addRow("U+28FF full braille") << 0x28FF << true;
    QTest::addRow("U+25E2 triangle") << 0x25E2 << true;
    QTest::addRow("U+25FB between the triangles") << 0x25FB << false;
    QTest::addRow("U+E0B0 powerline") << 0xE0B0 << true;
    QTest::addRow("U+E0C0 after the powerline range") << 0xE0C0 << false;
    QTest::addRow("U+E0D4 flame") << 0xE0D4 << true;
    QTest::addRow("U+E0D3 between the flames") << 0xE0D3 << false;
    QTest::addRow("U+F5D0 branch") << 0xF5D0 << true;
    QTest::addRow("U+F60D last branch node") << 0xF60D << true;
    QTest::addRow("U+F60E after the branches") << 0xF60E << false;
    QTest::addRow("U+1FB93 empty composite") << 0x1FB93 << true;
    QTest::addRow("U+1FBB0 not covered") << 0x1FBB0 << false;
    QTest::addRow("U+1FBBD negative") << 0x1FBBD << true;
    QTest::addRow("U+1FBC0 not covered") << 0x1FBC0 << false;
    QTest::addRow("U+1FBF0 not covered") << 0x1FBF0 << false;
    QTest::addRow("U+1CC1A before the supplement") << 0x1CC1A << false;
    QTest::addRow("U+1CC1F gap in the supplement") << 0x1CC1F << false;
    QTest::addRow("U+1CDE5 last octant") << 0x1CDE5 << true;
    QTest::addRow("U+1CDE6 after the octants") << 0x1CDE6 << false;
    QTest::addRow("U+1CE50 before the separated sextants") << 0x1CE50 << false;
    QTest::addRow("U+1CEAF last quarter") << 0x1CEAF << true;
    QTest::addRow("U+1CEB0 after the supplement") << 0x1CEB0 << false;
}

void TestSprites::registryCoverage()
{
    QFETCH(int, codepoint);
    QFETCH(bool, covered);
    QCOMPARE(_face.hasCodepoint(codepoint), covered);
    // The two lookups have to agree: a code point reported as covered must also yield a glyph, and
    // an uncovered one must yield null.
    QCOMPARE(_face.glyphFor(codepoint) != nullptr, covered);
}

void TestSprites::registrySizeAndOrder()
{
    const SpriteRegistry& r = _face.glyphs();
    // The total changes whenever a glyph is added or removed, so this number has to be updated
    // along with the registry.
    QCOMPARE(r.size(), 1085);
    // Families in build order: the map iterates box drawing first and the supplement's quarters last.
    QCOMPARE(r.entries().front().first, 0x2500);
    // An index here is the number of entries before it. U+2500 to U+257F fill 128 places, and the
    // 32 block elements up to U+259F bring the braille start to 128 + 32 = 160.
    QCOMPARE(r.entries()[128].first, 0x2580);
    QCOMPARE(r.entries()[160].first, 0x2800);
    QCOMPARE(r.entries().back().first, 0x1CEAF);
    // U+1CD00 to U+1CDE5 spans 0xE6 = 230 code points, so with distinct keys a count of 230 means
    // the range has no hole.
    int octants = 0;
    for (const auto& [cp, glyph] : r.entries())
        octants += cp >= 0x1CD00 && cp <= 0x1CDE5;
    QCOMPARE(octants, 230);
}

void TestSprites::boxLinesFromThePackedTable()
{
    // The cast gives null both for a glyph of another type and for a missing one, so the result
    // serves as a type check as well as an accessor.
    auto lines = [&](int cp) { return dynamic_cast<const BoxLines*>(_face.glyphFor(cp)); };
    // QVERIFY leaves the function on failure, so the reads of this glyph's fields below do not go
    // through a null pointer.
    QVERIFY(lines(0x2500));
    // An arm's value is its line style: 0 is no arm and 1 a light one, so the horizontal line has
    // 1 on the right and left.
    QCOMPARE(QList<int>({lines(0x2500)->up, lines(0x2500)->right, lines(0x2500)->down, lines(0x2500)->left}),
             QList<int>({0, 1, 0, 1}));
    // Heavy above and light below: 2 is the heavy style. In the next check 3 is the double style,
    // for a corner that is double to the right and single downwards.
    QCOMPARE(QList<int>({lines(0x257F)->up, lines(0x257F)->down}), QList<int>({2, 1}));
    QCOMPARE(QList<int>({lines(0x2552)->right, lines(0x2552)->down}), QList<int>({3, 1}));
    // Dashes, arcs and the diagonal cross do not fit the four-arm table and have glyph types of
    // their own.
    QVERIFY(dynamic_cast<const DashLine*>(_face.glyphFor(0x2504)));
    QVERIFY(dynamic_cast<const BoxArc*>(_face.glyphFor(0x256D)));
    QVERIFY(dynamic_cast<const Composite*>(_face.glyphFor(0x2573)));
    int boxLines = 0;
    for (int cp = 0x2500; cp <= 0x257F; ++cp)
        boxLines += lines(cp) != nullptr;
    // The other 19 of the 128 code points correspond to Unicode's 12 dashed lines, 4 arcs and 3
    // diagonals in this block.
    QCOMPARE(boxLines, 109);
}

// The expected values follow W / 8 rounded with halves going up, and at least 1. W 20 tells this
// apart from rounding halves to even: 2.5 must give 3, not 2.
void TestSprites::thickness_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("expected");
    QTest::addRow("W 4: never below 1") << 4.0 << 1.0;
    QTest::addRow("W 7") << 7.0 << 1.0;
    QTest::addRow("W 8") << 8.0 << 1.0;
    QTest::addRow("W 12: 1.5 rounds up") << 12.0 << 2.0;
    QTest::addRow("W 16") << 16.0 << 2.0;
    QTest::addRow("W 20: 2.5 rounds up") << 20.0 << 3.0;
    QTest::addRow("W 28: 3.5 rounds up") << 28.0 << 4.0;
}

void TestSprites::thickness()
{
    QFETCH(double, width);
    QFETCH(double, expected);
    QCOMPARE(SpriteContext::thickness(QRectF(0, 0, width, 100)), expected);
    QCOMPARE(SpriteContext::thickness(QRectF(0, 0, width, 3)), expected); // the height never matters
    // Heavy is twice the rounded light thickness, not a quarter of the width rounded by itself: W
    // 12 gives 2 * 2 = 4, where 12 / 4 would give 3.
    QCOMPARE(SpriteContext::heavyThickness(QRectF(0, 0, width, 3)), 2 * expected);
}

// An expected string holds height rows of width characters, each ended by a newline. A repeat
// count that does not add up to the height therefore fails just like a wrong pixel.
void TestSprites::pixelPictures_data()
{
    QTest::addColumn<int>("codepoint");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("expected"); // every pixel row of the cell, '#' set

    // The centre is at y 9 and the line is 1 thick, so unsnapped it would span 8.5 to 9.5 and
    // half-cover two rows. It has to land wholly on row 9.
    QTest::addRow("U+2500 at 9x18: exactly one pixel row, no anti-aliasing")
        << 0x2500 << 9 << 18 << QString(".........\n").repeated(9) + "#########\n" + QString(".........\n").repeated(8);
    QTest::addRow("U+253C at 9x18: x 4 to 5 full height, one row across")
        << 0x253C << 9 << 18 << QString("....#....\n").repeated(9) + "#########\n" + QString("....#....\n").repeated(8);
    // The lines lie on rows 8 and 10, on either side of row 9, where the single line of U+2500
    // runs at this size.
    QTest::addRow("U+2550 at 9x18: two lines with a one-pixel gap") << 0x2550 << 9 << 18
                                                                    << QString(".........\n").repeated(8) +
            "#########\n.........\n#########\n" + QString(".........\n").repeated(7);
    QTest::addRow("U+2504 at width 5: too narrow for dashes, one solid light line")
        << 0x2504 << 5 << 9 << QString(".....\n").repeated(4) + "#####\n" + QString(".....\n").repeated(4);
    // The period is 24 / 3 = 8, a dash of 4 and a gap of 4. The gap is split into 2 pixels at
    // either end, so dashes continue evenly into the neighbouring cell.
    QTest::addRow("U+2504 at width 24: dashes of 4 at x 2, 10, 18, three pixels thick")
        << 0x2504 << 24 << 9
        << QString("........................\n").repeated(3) + QString("..####....####....####..\n").repeated(3) +
            QString("........................\n").repeated(3);
    // The middle is at 4.5 and 9.5, and both round up, to x 5 and y 10. Without this snapping the
    // quadrant's edges would be blurred.
    QTest::addRow("U+2596 at 9x19: lower-left quadrant x 0-5, y 10-19")
        << 0x2596 << 9 << 19 << QString(".........\n").repeated(10) + QString("#####....\n").repeated(9);
    QTest::addRow("U+28FF at 9x18: eight 2x2 dots, columns 1 and 6, rows 2, 6, 10, 14")
        << 0x28FF << 9 << 18
        << QString(".........\n").repeated(2) + QString(".##...##.\n.##...##.\n.........\n.........\n").repeated(4);
    QTest::addRow("U+2801 at 9x18: only dot 1 at (1, 2)") << 0x2801 << 9 << 18
                                                          << QString(".........\n").repeated(2) +
            QString(".##......\n").repeated(2) + QString(".........\n").repeated(14);
    // In a cell this small the dots shrink to one pixel, and the four dot rows touch, which turns
    // the two columns into solid bars.
    QTest::addRow("U+28FF at 3x6: dot 1, columns 0 and 2, rows 1 to 4")
        << 0x28FF << 3 << 6 << QString("...\n") + QString("#.#\n").repeated(4) + "...\n";
    QTest::addRow("U+1FB00 at 10x21: upper-left sextant x 0-5, y 0-7")
        << 0x1FB00 << 10 << 21 << QString("#####.....\n").repeated(7) + QString("..........\n").repeated(14);
    // Squares are 2.5 pixels wide and high, and their edges 0, 2.5, 5, 7.5, 10 round to 0, 3, 5,
    // 8, 10. That is why sizes alternate between 3 and 2 without gaps or overlaps.
    QTest::addRow("U+1FB95 at 10x20: 8 rows of 4 squares, top-left filled")
        << 0x1FB95 << 10 << 20
        << QString("###..###..\n###..###..\n###..###..\n...##...##\n...##...##\n"
                   "###..###..\n###..###..\n###..###..\n...##...##\n...##...##\n")
               .repeated(2);
    QTest::addRow("U+1CD00 at 10x20: octant 3, grid row 1 column 0 of 2x4") << 0x1CD00 << 10 << 20
                                                                            << QString("..........\n").repeated(5) +
            QString("#####.....\n").repeated(5) + QString("..........\n").repeated(10);
    // A grid cell is 12 / 4 = 3 by 20 / 4 = 5 pixels, so two columns of the last row cover x 0 to
    // 6 and y 15 to 20.
    QTest::addRow("U+1CEA3 at 12x20: row 3 columns 0-1 of 4x4")
        << 0x1CEA3 << 12 << 20 << QString("............\n").repeated(15) + QString("######......\n").repeated(5);
    // The full sextant would be 8x4. With t = 2 it loses 1 pixel on each side, which leaves x 1 to
    // 7 and y 1 to 3.
    QTest::addRow("U+1CE51 at 16x12: upper-left sextant shrunk by t/2 = 1") << 0x1CE51 << 16 << 12
                                                                            << QString("................\n") +
            QString(".######.........\n").repeated(2) + QString("................\n").repeated(9);
}

void TestSprites::pixelPictures()
{
    QFETCH(int, codepoint);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, expected);
    const QImage image = render(codepoint, width, height, 4);
    const QString got = picture(image, 0, 0, width, height, 4);
    // noquote() keeps the newlines as line breaks, so a failing glyph is printed as a readable
    // picture before QCOMPARE ends the test.
    if (got != expected)
        qWarning().noquote() << "\n" << got;
    QCOMPARE(got, expected);
}

void TestSprites::emptyGlyphsPaintNothing_data()
{
    QTest::addColumn<int>("codepoint");
    QTest::addRow("U+2800 empty braille") << 0x2800;
    QTest::addRow("U+1FB93 empty composite") << 0x1FB93;
}

void TestSprites::emptyGlyphsPaintNothing()
{
    QFETCH(int, codepoint);
    // Without this check a blank image could also come from a code point that has no glyph at all.
    QVERIFY(_face.hasCodepoint(codepoint));
    const QImage image = render(codepoint, 9, 18, 4);
    // The third and fourth numbers are exclusive ends: x from -4 to 13 and y from -4 to 22 give
    // 17x26, the 9x18 cell with its whole margin.
    QCOMPARE(picture(image, -4, -4, 13, 22, 4, 0), QString(".................\n").repeated(26));
}

void TestSprites::doubleCornerU2554()
{
    // t = 1: hT 8.5, hB 9.5, vL 4, vR 5. Outer lines meet at (vL - t, hT - t) = (3, 8); inner at (vR, hB) = (5, 10).
    const QImage image = render(0x2554, 9, 18, 4);
    // Rows 6 to 12 are shown. hT - t = 7.5 and hB = 9.5 round up to rows 8 and 10, the rows that
    // U+2550 uses at this size, so the corner meets a double line without a step.
    QCOMPARE(picture(image, 0, 6, 9, 13, 4),
             QString(".........\n"
                     ".........\n"
                     "...######\n" // outer horizontal from x 3
                     "...#.....\n" // outer vertical, nothing between the lines
                     "...#.####\n" // inner horizontal from x 5
                     "...#.#...\n" // inner vertical from y 10
                     "...#.#...\n"));
}

void TestSprites::shadesAreUniformAlpha()
{
    const QImage light = render(0x2591, 9, 18);
    const QImage full = render(0x2588, 9, 18);
    for (int y : {0, 9, 17}) {
        for (int x : {0, 4, 8}) {
            // A quarter of 255 is 63.75, which rounds to 64. Sampling corners, edges and middle
            // tells a flat tint from a dot pattern.
            QCOMPARE(alpha(light, x, y), 64);
            QCOMPARE(alpha(full, x, y), 255);
        }
    }
}

// The radius is the smaller of the width and half the height: min(9, 10) = 9 and min(12, 10) = 10.
// The last covered column is r - 1.
void TestSprites::powerlineSemicircleRadius_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lastColumn"); // the rightmost column the shape covers over the straight side
    QTest::addRow("9x20: r = 9, straight side at x = 9 from y 9 to 11") << 9 << 8;
    QTest::addRow("12x20: r = 10, stops at x = 10") << 12 << 9;
}

void TestSprites::powerlineSemicircleRadius()
{
    QFETCH(int, width);
    QFETCH(int, lastColumn);
    const QImage image = render(0xE0B4, width, 20, 4);
    // Rows 9 and 10 surround the middle of the 20-pixel height, where the shape reaches farthest
    // right. The arc may leave its last column slightly short of opaque, hence the limit of 200.
    for (int y : {9, 10}) {
        QVERIFY(alpha(image, lastColumn, y, 4) > 200);
        QCOMPARE(alpha(image, lastColumn + 1, y, 4), 0);
    }
    QVERIFY(alpha(image, 0, 0, 4) > 200);        // the flat side lies on the left edge
    QCOMPARE(alpha(image, -1, 10, 4), 0);        // nothing left of the cell
    QCOMPARE(alpha(image, lastColumn, 0, 4), 0); // the top corner is rounded
}

void TestSprites::branchNodeArmEnds()
{
    // 10x20, t = 1: centre (5, 10), r = 5. The up arm ends at ceil(5.5) = 6 and the right arm starts at
    // floor(9.5) = 9, half a line inside the ring's outer edge. The arms are what a node with arms adds
    // to the same node without them.
    const BranchNode withArms(true, true, false, false, false);
    // Subtracting this node's alpha from the other's cancels the ring that both share, so what is
    // left comes from the arms.
    const BranchNode bare(false, false, false, false, false);
    // Ties the directly built nodes of this test to the type that the registry really uses.
    QVERIFY(dynamic_cast<const BranchNode*>(_face.glyphFor(0xF60D)));
    // Paints a hand-built glyph without going through the face. The 18x28 image holds the 10x20
    // cell at offset 4, so alpha() can read it with margin 4 like the rendered ones.
    auto paint = [](const SpriteGlyph& glyph) {
        QImage image(18, 28, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        SpriteContext context;
        context.reset();
        glyph.paint(p, QRectF(4, 4, 10, 20), context);
        return image;
    };
    const QImage arms = paint(withArms), node = paint(bare);
    auto added = [&](int x, int y) { return alpha(arms, x, y, 4) - alpha(node, x, y, 4); };
    // The vertical arm is centred on x = 5 and 1 thick, so it half-covers columns 4 and 5; the
    // test asks for some alpha, not full alpha. Row 5 is the arm's last row and row 6 the first
    // without it.
    QVERIFY(added(4, 5) > 0 && added(5, 5) > 0);
    QCOMPARE(added(4, 6) + added(5, 6), 0);
    QVERIFY(added(9, 9) > 0 && added(9, 10) > 0);
    QCOMPARE(added(8, 9) + added(8, 10), 0);
    QCOMPARE(alpha(node, 5, 10, 4), 0);                        // a ring is empty inside
    QCOMPARE(alpha(render(0xF60C, 10, 20, 4), 5, 10, 4), 255); // the filled node with all arms is not
}

void TestSprites::powerlineTriangleTip()
{
    // U+E0B0 in 9x19: the tip is at (9, 10) (9.5 rounds to 10): the same pixels as that triangle filled
    // directly, and not those of a tip at 9.5.
    const QImage image = render(0xE0B0, 9, 19, 4);
    // The reference shifts the cell's corners by the margin of 4: (0, 0), (9, tipY) and (0, 19)
    // become (4, 4), (13, 4 + tipY) and (4, 23).
    auto triangle = [](double tipY) {
        QImage ref(17, 27, QImage::Format_ARGB32_Premultiplied);
        ref.fill(Qt::transparent);
        QPainter p(&ref);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(4, 4), QPointF(13, 4 + tipY), QPointF(4, 23)}));
        return ref;
    };
    QCOMPARE(image, triangle(10));
    // Shows that the comparison above is fine enough to notice a tip that is half a pixel off.
    QVERIFY(image != triangle(9.5));
    QCOMPARE(alpha(image, 9, 9, 4), 0);
}

void TestSprites::smoothMosaicAndItsInverse()
{
    // U+1FB3C in 9x18: the triangle (0, 12), (0, 18), (5, 18); U+1FB52 is the cell minus it.
    const QImage mosaic = render(0x1FB3C, 9, 18, 4);
    const QImage inverse = render(0x1FB52, 9, 18, 4);
    // The slanted edge falls from (0, 12) to (5, 18), which is y = 12 + 1.2x. Pixel (0, 17) lies
    // fully below it, (4, 17) is cut by it, and (3, 13) lies above it, where the edge is at 15.6.
    QCOMPARE(alpha(mosaic, 0, 17, 4), 255);
    QVERIFY(alpha(mosaic, 4, 17, 4) > 0);
    QCOMPARE(alpha(mosaic, 5, 17, 4), 0);
    QCOMPARE(alpha(mosaic, 0, 11, 4), 0);
    QCOMPARE(alpha(mosaic, 3, 13, 4), 0);
    // The two shapes share the slanted edge, so their partial coverages there add up to a full
    // pixel. The tolerance of 2 allows for both alphas being rounded separately.
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 9; ++x)
            QVERIFY(qAbs(alpha(mosaic, x, y, 4) + alpha(inverse, x, y, 4) - 255) <= 2);
    }
}

void TestSprites::strokedOutlineStaysInside()
{
    // U+25F8 in 16x16, t = 2: a 2-pixel band inside the triangle (0, 0), (0, 16), (16, 0).
    const QImage image = render(0x25F8, 16, 16, 4);
    QCOMPARE(alpha(image, 0, 8, 4), 255);
    QCOMPARE(alpha(image, 1, 8, 4), 255);
    QCOMPARE(alpha(image, 2, 8, 4), 0);
    QCOMPARE(alpha(image, 4, 4, 4), 0);
    // A 2-pixel stroke centred on the outline would spill 1 pixel over the left and top edges;
    // these two checks catch that.
    QCOMPARE(alpha(image, -1, 8, 4), 0);
    QCOMPARE(alpha(image, 8, -1, 4), 0);
    QCOMPARE(alpha(image, 12, 12, 4), 0);
}

void TestSprites::diagonalFillLineCount()
{
    // U+1FB98 in 10x20 with t = 1: n = 5, s = 2, eleven lines at offsets -10..10. Drawn at 4x scale with
    // a wide margin, the middle row crosses all eleven as separate runs.
    const int margin = 15;
    // At normal size the lines are 1 thick and 2 apart and could blur into each other. Enlarged
    // four times, the gaps stay below the threshold of 127.
    const double scale = 4;
    const QImage image = render(0x1FB98, 10, 20, margin, scale);
    const int y = int((margin + 10) * scale);
    int runs = 0;
    bool inRun = false;
    for (int x = 0; x < image.width(); ++x) {
        const bool on = qAlpha(image.pixel(x, y)) > 127;
        // A run is counted where the row changes from off to on, so a line several pixels wide
        // adds one. The offsets from -10 to 10 in steps of 2 make 11 lines.
        runs += on && !inRun;
        inRun = on;
    }
    QCOMPARE(runs, 11);
}

void TestSprites::knockoutLeavesATransparentCross()
{
    // 20x20, t = 3: the diagonals cross at (10, 10).
    const QImage image = render(0x1FBBD, 20, 20, 4);
    // Alpha 0 shows that the cross is cut out of the filled cell, not painted over it in another
    // colour.
    QCOMPARE(alpha(image, 9, 9, 4), 0); // the crossing point
    QCOMPARE(alpha(image, 10, 10, 4), 0);
    QCOMPARE(alpha(image, 0, 19, 4), 0);   // a corner the ascending line runs through
    QCOMPARE(alpha(image, 10, 1, 4), 255); // the top wedge
    QCOMPARE(alpha(image, 1, 10, 4), 255); // the left wedge
    QCOMPARE(alpha(image, -1, 10, 4), 0);  // the layer is bounded by the cell
}

void TestSprites::compositePartsStartFromAResetContext()
{
    // A part that sets a wide stroke must not thicken the next one: [arc, horizontal] equals the union
    // of the two drawn alone.
    const QImage both = render(0xF5E3, 16, 32, 4);
    const QImage arc = render(0x256F, 16, 32, 4);
    const QImage line = render(0x2500, 16, 32, 4);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Where two shapes overlap, the larger alpha stands for their union. Pixels that the
            // line fills alone are accepted as they are; a stroke that is too thick shows up in
            // the rows beside it.
            const int expected = qMax(alpha(arc, x, y, 4), alpha(line, x, y, 4));
            QVERIFY2(qAbs(alpha(both, x, y, 4) - expected) <= 1 || alpha(line, x, y, 4) == 255,
                     qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
        }
    }
}

void TestSprites::fadingLineLastRowAlpha()
{
    // U+F5D4 fades from opaque at the top to 1 / H at the bottom.
    // 9x16, t = 1: the line is column 4.
    const QImage image = render(0xF5D4, 9, 16);
    QCOMPARE(alpha(image, 4, 0, 0), 255);
    // One sixteenth of 255 is about 15.9, and the tolerance of 1 covers the rounding to a whole
    // alpha value.
    QVERIFY(qAbs(alpha(image, 4, 15, 0) - 255.0 / 16) <= 1);
    QVERIFY(alpha(image, 4, 8, 0) > alpha(image, 4, 9, 0));
    QCOMPARE(alpha(image, 3, 0, 0) + alpha(image, 5, 0, 0), 0);
}

void TestSprites::circlePieceRejectsAnotherCorner()
{
    try {
        CirclePiece piece(4, 0, 0, 1, 1);
        // Reached only if the constructor did not throw.
        QFAIL("corner 4 accepted");
    } catch (const std::invalid_argument& e) {
        // The exception's text is part of the check, so rewording it in CirclePiece breaks this
        // test.
        QCOMPARE(QString(e.what()), QString("corner"));
    }
}

// Provides main(). The .moc include after it is needed because the Q_OBJECT class is defined in a
// .cpp file and not in a header.
QTEST_MAIN(TestSprites)
#include "tst_sprites.moc"
