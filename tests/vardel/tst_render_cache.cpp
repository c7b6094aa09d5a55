// The render cache: atlases shared per configuration with lease counts.
#include "rendering/TerminalRenderCache.h"
#include "support/AtlasFixtures.h"

#include <QtTest>

using namespace vardel;

class TestRenderCache : public QObject {
    Q_OBJECT

private:
    // The two configurations differ only in the pixel ratio. Each test builds its own cache, so no
    // lease carries over from one test to the next.
    const AtlasConfig _a = atlasfixtures::withCell(9, 18, 1);
    const AtlasConfig _a2x = atlasfixtures::withCell(9, 18, 2);

private slots:
    void equalConfigurationsShareOneAtlas();
    void releasingTwiceCountsOnce();
    void staleHandleLeavesTheNewAtlasAlone();
    void ratioMakesSeparateAtlases();
    void forcedReacquireKeepsTheGlyphs();
    void disposedCacheStaysUsable();
    void handleReleasesWhenDestroyedEvenAfterTheCache();
};

void TestRenderCache::equalConfigurationsShareOneAtlas()
{
    TerminalRenderCache cache;
    TerminalAtlasHandle one = cache.acquireAtlas(_a);
    TerminalAtlasHandle two = cache.acquireAtlas(atlasfixtures::withCell(9, 18, 1)); // equal, not the same object
    QCOMPARE(one.atlas(), two.atlas());
    QCOMPARE(cache.leaseCount(_a), 2);
    // A raw pointer follows the atlas through both releases, whose effects differ: going from 2
    // leases to 1 leaves it alone, going from 1 to 0 removes the entry and disposes the atlas.
    Atlas* atlas = one.atlas();
    one.release();
    QCOMPARE(cache.size(), 1);
    QVERIFY(!atlas->isDisposed());
    two.release();
    QCOMPARE(cache.size(), 0);
    QVERIFY(atlas->isDisposed()); // the last release disposed it; the stale handle still holds the object
}

void TestRenderCache::releasingTwiceCountsOnce()
{
    TerminalRenderCache cache;
    TerminalAtlasHandle one = cache.acquireAtlas(_a);
    TerminalAtlasHandle two = cache.acquireAtlas(_a);
    one.release();
    // Were this counted too, the count would fall to 0 and the atlas would be disposed while two
    // still uses it.
    one.release();
    QCOMPARE(cache.leaseCount(_a), 1);
    QVERIFY(!two.atlas()->isDisposed());
}

void TestRenderCache::staleHandleLeavesTheNewAtlasAlone()
{
    TerminalRenderCache cache;
    TerminalAtlasHandle old = cache.acquireAtlas(_a);
    // Disposing the cache ignores the outstanding lease: the entry goes and the atlas is disposed,
    // but old keeps the object itself alive. The new atlas therefore cannot reuse its address,
    // which makes the pointer comparison below meaningful.
    cache.dispose();
    QVERIFY(old.atlas()->isDisposed());
    TerminalAtlasHandle fresh = cache.acquireAtlas(_a);
    QVERIFY(fresh.atlas() != old.atlas());
    old.release(); // stale: the stored entry is not the one it holds
    QCOMPARE(cache.leaseCount(_a), 1);
    QVERIFY(!fresh.atlas()->isDisposed());
}

void TestRenderCache::ratioMakesSeparateAtlases()
{
    TerminalRenderCache cache;
    TerminalAtlasHandle one = cache.acquireAtlas(_a);
    TerminalAtlasHandle two = cache.acquireAtlas(_a2x);
    TerminalAtlasHandle three = cache.acquireAtlas(_a2x);
    QVERIFY(one.atlas() != two.atlas());
    QCOMPARE(cache.size(), 2);
    QCOMPARE(cache.leaseCount(_a), 1);
    QCOMPARE(cache.leaseCount(_a2x), 2);
    one.release();
    // Leases are counted per configuration, so ending the one at ratio 1 must leave the two at
    // ratio 2 untouched.
    QCOMPARE(cache.leaseCount(_a2x), 2);
}

// Taking the second lease first moves the count from 1 to 2 and back to 1. Releasing first would
// bring it to 0, dispose the atlas and lose the glyph added here.
void TestRenderCache::forcedReacquireKeepsTheGlyphs()
{
    TerminalRenderCache cache;
    TerminalAtlasHandle held = cache.acquireAtlas(_a);
    const AtlasEntry line = held.atlas()->addCodepoint(0x2500, false, false);
    TerminalAtlasHandle next = cache.acquireAtlas(held.config()); // acquire the new lease first...
    QCOMPARE(cache.leaseCount(_a), 2);
    held = std::move(next); // ...then the old one is released
    QCOMPARE(cache.leaseCount(_a), 1);
    QVERIFY(!held.atlas()->isDisposed());
    QCOMPARE(held.atlas()->cache().spriteEntryCount(), 1);
    // An equal left means the glyph was found where it was first placed and did not get a second
    // place in the atlas.
    QCOMPARE(held.atlas()->addCodepoint(0x2500, false, false).left, line.left);
}

void TestRenderCache::disposedCacheStaysUsable()
{
    TerminalRenderCache cache;
    TerminalAtlasHandle one = cache.acquireAtlas(_a);
    TerminalAtlasHandle two = cache.acquireAtlas(_a2x);
    cache.dispose();
    QCOMPARE(cache.size(), 0);
    QVERIFY(one.atlas()->isDisposed() && two.atlas()->isDisposed());
    TerminalAtlasHandle again = cache.acquireAtlas(_a);
    // The count starts again at 1, although one still holds a handle for this configuration from
    // before the disposal.
    QCOMPARE(cache.leaseCount(_a), 1);
    QVERIFY(again.atlas()->textImage()); // preseeded afresh
}

void TestRenderCache::handleReleasesWhenDestroyedEvenAfterTheCache()
{
    // Held by pointer so that the cache can be destroyed while a handle is still in scope.
    auto cache = std::make_unique<TerminalRenderCache>();
    {
        TerminalAtlasHandle scoped = cache->acquireAtlas(_a);
        QCOMPARE(cache->leaseCount(_a), 1);
    }
    QCOMPARE(cache->size(), 0);
    TerminalAtlasHandle outliving = cache->acquireAtlas(_a);
    cache.reset();       // the cache goes first
    outliving.release(); // nothing to release into, and no crash
    QVERIFY(outliving.isReleased());
}

QTEST_MAIN(TestRenderCache)
#include "tst_render_cache.moc"
