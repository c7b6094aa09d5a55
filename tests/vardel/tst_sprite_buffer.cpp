// Sprite buffers: per-row slots, sealing from the first changed row, storage reuse and reallocation,
// meshes whose 16-bit indices cannot overflow, and bounds checks.
#include "rendering/SpriteBuffer.h"

#include <QtTest>

using namespace vardel;

namespace {

// The rectangle is always 9 × 18 and only left varies, so a sprite's source rectangle can be
// recognised after sealing.
AtlasEntry entry(double left)
{
    return AtlasEntry{left, 0, left + 9, 18, 0, 0, AtlasEntryLane::text};
}

// Fills row r of an atlas list with n sprites whose x is 100 × r + k.
void fillRow(AtlasSprites& list, int r, int n)
{
    // beginRow discards what the row held and marks it as changed, so calling fillRow again
    // replaces the row and does not add to it.
    list.beginRow(r);
    for (int k = 0; k < n; ++k)
        list.add(100 * r + k, 20 * r, entry(k), 1, 0xff000000u | std::uint32_t(r));
    list.endRow();
}

// Each sprite takes four floats in the sealed transforms, with the scale first and x third.
QList<float> sealedX(const AtlasSprites& list)
{
    QList<float> xs;
    const auto t = list.sealedTransforms();
    for (size_t i = 0; i < t.size(); i += 4)
        xs.append(t[i + 2]);
    return xs;
}

} // namespace

class TestSpriteBuffer : public QObject {
    Q_OBJECT

private slots:
    void configureSizesEveryList();
    void sealRepacksFromTheFirstChangedRow();
    void nothingBegunSealsNothingAndKeepsTheMeshes();
    void emptiedRowLeavesTheSealedArrays();
    void sealedStorageShrinksBelowAQuarter();
    void quadIndicesGrowByDoubling_data();
    void quadIndicesGrowByDoubling();
    void largeGridMeshNeverOverflowsItsIndices();
    void writesOutsideTheRowsAreRefused();
    void emojiCarryNoColour();
    void shapedRunsAreReleasedWithTheirRow();
};

void TestSpriteBuffer::configureSizesEveryList()
{
    SpriteBuffer b;
    b.configure(3, 10);
    for (const AtlasSprites* list : {&b.narrowText, &b.wideText, &b.spriteGlyphs, &b.emoji, &b.underlines}) {
        QCOMPARE(list->rows(), 3);
        // These lists take cols + 1 items per row, here 10 + 1 = 11, as do the backgrounds.
        // Decorations take 2 × 10 + 1 = 21.
        QCOMPARE(list->capacity(), 11);
        QCOMPARE(list->count(), 0);
    }
    QCOMPARE(b.backgrounds.capacity(), 11);
    QCOMPARE(b.decorations.capacity(), 21);
    QCOMPARE(int(b.shapedRuns.rows().size()), 3);
    QVERIFY(!b.backgroundVertices() && !b.decorationVertices());
    b.seal();
    QVERIFY(!b.backgroundVertices() && !b.decorationVertices()); // nothing to mesh
    QVERIFY(b.quadIndices().empty());
}

void TestSpriteBuffer::sealRepacksFromTheFirstChangedRow()
{
    AtlasSprites list;
    list.configure(3, 11);
    fillRow(list, 0, 2);
    fillRow(list, 1, 3);
    fillRow(list, 2, 1);
    list.seal();
    QCOMPARE(sealedX(list), QList<float>({0, 1, 100, 101, 102, 200}));
    // Row starts are running totals with one more entry than there are rows: row r occupies the
    // items from starts[r] up to, but not including, starts[r + 1], and the last entry is the
    // total count.
    QCOMPARE(QList<int>(list.rowStarts().begin(), list.rowStarts().end()), QList<int>({0, 2, 5, 6}));
    const float* rowZero = list.sealedTransforms().data();

    fillRow(list, 1, 1); // only row 1 is rebuilt, with fewer items
    QCOMPARE(list.firstDirtyRow(), 1);
    list.seal();
    QCOMPARE(list.sealedTransforms().data(), rowZero); // row 0 stayed in place
    QCOMPARE(sealedX(list), QList<float>({0, 1, 100, 200}));
    QCOMPARE(QList<int>(list.rowStarts().begin(), list.rowStarts().end()), QList<int>({0, 2, 3, 4}));
    QCOMPARE(list.count(), 4);
    // Item 3 is now the only sprite of row 2; it was item 5 before row 1 shrank from three sprites
    // to one.
    QCOMPARE(list.sealedColors()[3], 0xff000002u);
    const auto rects = list.sealedRects();
    // A rectangle takes four floats, so floats 8 to 11 belong to item 2, the new sprite of row 1.
    QCOMPARE(QList<float>(rects.begin() + 8, rects.begin() + 12), QList<float>({0, 0, 9, 18}));
}

void TestSpriteBuffer::nothingBegunSealsNothingAndKeepsTheMeshes()
{
    SpriteBuffer b;
    b.configure(2, 4);
    b.beginRow(0);
    b.backgrounds.add(0, 0, 9, 18, 0xff112233u);
    b.narrowText.add(0, 0, entry(0), 1, 0xffffffffu);
    b.endRow();
    b.seal();
    const TriangleMesh* mesh = b.backgroundVertices();
    QVERIFY(mesh);
    QCOMPARE(mesh->quadCount, 1);
    // The corners run clockwise from the top left: (0, 0), (9, 0), (9, 18), (0, 18). Colours are
    // stored per corner, so the rectangle's colour appears four times.
    QCOMPARE(QList<float>(mesh->positions.begin(), mesh->positions.end()), QList<float>({0, 0, 9, 0, 9, 18, 0, 18}));
    QCOMPARE(QList<std::uint32_t>(mesh->colors.begin(), mesh->colors.end()), QList<std::uint32_t>(4, 0xff112233u));
    b.seal(); // a frame in which no row was begun
    QCOMPARE(b.backgroundVertices(), mesh);
    QCOMPARE(b.narrowText.count(), 1);
}

void TestSpriteBuffer::emptiedRowLeavesTheSealedArrays()
{
    SpriteBuffer b;
    b.configure(2, 4);
    for (int r = 0; r < 2; ++r) {
        b.beginRow(r);
        b.backgrounds.add(0, r * 18, 9, r * 18 + 18, 0xff000000u);
        b.backgrounds.add(9, r * 18, 18, r * 18 + 18, 0xff000001u);
        b.endRow();
    }
    b.seal();
    QCOMPARE(b.backgroundVertices()->quadCount, 4);
    // Beginning and ending a row without adding anything is how it is emptied.
    b.beginRow(0);
    b.endRow();
    b.seal();
    QCOMPARE(b.backgrounds.count(), 2);
    const TriangleMesh* mesh = b.backgroundVertices();
    QCOMPARE(mesh->quadCount, 2);
    QCOMPARE(mesh->positions[1], 18.0f); // row 1's first quad moved to the front
    b.beginRow(1);
    b.endRow();
    b.seal();
    QVERIFY(!b.backgroundVertices()); // no rectangles left: no mesh
}

void TestSpriteBuffer::sealedStorageShrinksBelowAQuarter()
{
    AtlasSprites list;
    list.configure(4, 11);
    for (int r = 0; r < 4; ++r)
        fillRow(list, r, 10);
    list.seal();
    QCOMPARE(list.sealedStorage(), size_t(40 * 4));
    // 40 -> 11 items: still within four times the need, kept.
    for (int r = 1; r < 4; ++r)
        fillRow(list, r, r == 1 ? 1 : 0);
    list.seal();
    // 10 items in row 0 plus 1 in row 1. Four times 11 is 44, more than the 40 items held, so the
    // storage stays; four times 9 is only 36, which brings the reallocation below.
    QCOMPARE(list.count(), 11);
    QCOMPARE(list.sealedStorage(), size_t(40 * 4));
    // 11 -> 9 (a quarter of 40 is 10): exactly the new size, packed from row 0.
    fillRow(list, 0, 9);
    fillRow(list, 1, 0);
    list.seal();
    QCOMPARE(list.count(), 9);
    QCOMPARE(list.sealedStorage(), size_t(9 * 4));
    QCOMPARE(sealedX(list), QList<float>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// A quad takes 6 indices, and the list grows from 384 by doubling until it covers the largest
// batch: 100 × 6 = 600 gives 768. A batch holds at most 16384 quads, because their 65536 vertices
// are as many as 16 bits can address, so 17500 quads need no longer list than 16384 do.
void TestSpriteBuffer::quadIndicesGrowByDoubling_data()
{
    QTest::addColumn<int>("quads");
    QTest::addColumn<int>("length");
    QTest::addRow("64 quads fit the first 384 indices") << 64 << 384;
    QTest::addRow("100 quads: 384 doubled") << 100 << 768;
    QTest::addRow("16384 quads: one full batch") << 16384 << 98304;
    QTest::addRow("17500 quads: still one batch of indices") << 17500 << 98304;
}

void TestSpriteBuffer::quadIndicesGrowByDoubling()
{
    QFETCH(int, quads);
    QFETCH(int, length);
    const int cols = 250;
    // Rounds up, so 16384 quads take 66 rows of 250, the last holding the 134 that remain.
    const int rows = (quads + cols - 1) / cols;
    SpriteBuffer b;
    b.configure(rows, cols);
    int left = quads;
    for (int r = 0; r < rows; ++r) {
        b.beginRow(r);
        for (int c = 0; c < cols && left > 0; ++c, --left)
            b.backgrounds.add(c, r, c + 1, r + 1, 0xff000000u);
        b.endRow();
    }
    b.seal();
    QCOMPARE(int(b.quadIndices().size()), length);
    const auto& indices = b.quadIndices();
    // Two triangles per quad, 0 1 2 and 0 2 3, with 4 added for the next quad.
    QCOMPARE(QList<int>(indices.begin(), indices.begin() + 12), QList<int>({0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
}

void TestSpriteBuffer::largeGridMeshNeverOverflowsItsIndices()
{
    // 250 x 70 cells of alternating backgrounds: 17,500 rectangles, 70,000 vertices, more than 16-bit
    // indices can address in one mesh.
    const int cols = 250, rows = 70;
    SpriteBuffer b;
    b.configure(rows, cols);
    for (int r = 0; r < rows; ++r) {
        b.beginRow(r);
        for (int c = 0; c < cols; ++c)
            b.backgrounds.add(c * 9, r * 18, c * 9 + 9, r * 18 + 18, (r + c) % 2 ? 0xff202020u : 0xff303030u);
        b.endRow();
    }
    b.seal();
    const TriangleMesh* mesh = b.backgroundVertices();
    QVERIFY(mesh);
    QCOMPARE(mesh->quadCount, 17500);
    QCOMPARE(int(mesh->batches.size()), 2);
    QCOMPARE(mesh->batches[0].firstQuad, 0);
    QCOMPARE(mesh->batches[0].quadCount, 16384);
    QCOMPARE(mesh->batches[1].firstQuad, 16384);
    QCOMPARE(mesh->batches[1].quadCount, 1116);
    // Every index a batch uses addresses a vertex of that batch, and every quad is drawn exactly once.
    int drawn = 0;
    for (const MeshBatch& batch : mesh->batches) {
        const int vertices = batch.quadCount * 4;
        // Both batches read the same index list from its start, so an index counts from the first
        // vertex of the batch, not of the mesh. The second batch, with 1116 quads, may only reach
        // vertices 0 to 4463.
        for (int i = 0; i < batch.quadCount * 6; ++i)
            QVERIFY((*mesh->indices)[size_t(i)] < vertices);
        // A quad has 4 vertices of 2 floats, hence 8 floats.
        QVERIFY(size_t(batch.firstQuad + batch.quadCount) * 8 <= mesh->positions.size());
        drawn += batch.quadCount;
    }
    QCOMPARE(drawn, 17500);
    // The last cell's quad sits where its rectangle is, in the second batch.
    const size_t last = size_t(17499) * 8;
    // Within a quad, float 0 is the left edge and float 5 is the y of the third corner, the bottom
    // edge.
    QCOMPARE(mesh->positions[last], float(249 * 9));
    QCOMPARE(mesh->positions[last + 5], float(70 * 18));
    QCOMPARE(mesh->colors[17499 * 4], (69 + 249) % 2 ? 0xff202020u : 0xff303030u);
}

void TestSpriteBuffer::writesOutsideTheRowsAreRefused()
{
    SpriteBuffer b;
    b.configure(2, 3);
    // Valid rows are 0 and 1. A refused beginRow leaves no row begun, so the add below has to
    // throw too.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, b.beginRow(2));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, b.beginRow(-1));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, b.narrowText.add(0, 0, entry(0), 1)); // no row begun
    b.beginRow(1);
    // 3 columns allow 4 sprites and 2 × 3 + 1 = 7 decorations in a row. One more throws and leaves
    // the list as it was, as the counts after sealing show.
    for (int k = 0; k < 4; ++k)
        b.narrowText.add(k, 0, entry(k), 1);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, b.narrowText.add(4, 0, entry(4), 1));
    for (int k = 0; k < 7; ++k)
        b.decorations.add(k, 0, k + 1, 1, 0);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, b.decorations.add(7, 0, 8, 1, 0));
    b.endRow();
    b.seal();
    QCOMPARE(b.narrowText.count(), 4);
    QCOMPARE(b.decorations.count(), 7);
    QCOMPARE(sealedX(b.narrowText), QList<float>({0, 1, 2, 3}));
}

void TestSpriteBuffer::emojiCarryNoColour()
{
    SpriteBuffer b;
    b.configure(1, 2);
    b.beginRow(0);
    b.emoji.add(0, 0, entry(0), 0.5);
    b.endRow();
    b.seal();
    // The emoji was added without a colour, yet the sealed colours still have an entry for it, set
    // to 0.
    QCOMPARE(b.emoji.sealedColors()[0], 0u);
    QCOMPARE(b.emoji.sealedTransforms()[0], 0.5f);
}

void TestSpriteBuffer::shapedRunsAreReleasedWithTheirRow()
{
    SpriteBuffer b;
    b.configure(2, 4);
    // Builds a fresh run with its own LaidOutText on each call, so no two runs in the rows share
    // one.
    auto run = [] {
        return ShapedRun{
            std::make_unique<LaidOutText>(QStringLiteral("fi"), makePixelFont("DejaVu Sans Mono", 14, 400, false, {})),
            QPointF(0, 0), QRectF(0, 0, 18, 18)};
    };
    b.beginRow(0);
    b.shapedRuns.add(run());
    b.shapedRuns.add(run());
    b.endRow();
    b.beginRow(1);
    b.shapedRuns.add(run());
    b.endRow();
    QCOMPARE(b.shapedRuns.count(), 3);
    // Beginning the row drops its two runs at once, without waiting for seal, which leaves only
    // the one in row 1.
    b.beginRow(0);
    QCOMPARE(b.shapedRuns.count(), 1);
    QVERIFY(b.shapedRuns.rows()[0].empty());
    b.endRow();
    // Configuring again also clears the run in row 1, although that row exists in the new size
    // too.
    b.configure(3, 4);
    QCOMPARE(b.shapedRuns.count(), 0);
    b.dispose();
    QVERIFY(b.shapedRuns.rows().empty());
    QVERIFY(b.quadIndices().empty());
}

QTEST_MAIN(TestSpriteBuffer)
#include "tst_sprite_buffer.moc"
