// The render box, frame builder and painters on the real engine, checked on painted pixels: layout in whole
// cells, scrolling, the device pixel ratio, colours, cursor shapes, the pre-edit overlay and inline images.

#include "frame/FramePartPool.h"
#include "frame/FrameRaster.h"
#include "support/ViewFixtures.h"
#include "view/TerminalRenderBox.h"

#include <QPainter>
#include <QScopeGuard>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace vardel;
using namespace vardel::testing;

namespace {

CellMetrics cells(double w, double h)
{
    CellMetrics m;
    m.cellWidth = w;
    m.cellHeight = h;
    m.baseline = std::round(h * 0.75);
    m.underlinePosition = h - 2;
    m.underlineThickness = 1;
    m.strikethroughPosition = std::round(h / 2);
    m.strikethroughThickness = 1;
    return m;
}

TerminalTheme testTheme()
{
    TerminalTheme t;
    t.fontFamily = QStringLiteral("DejaVu Sans Mono");
    t.fontSize = 13;
    return t;
}

QRgb blend(QRgb top, int alpha, QRgb under)
{
    auto mix = [alpha](int a, int b) { return (a * alpha + b * (255 - alpha) + 127) / 255; };
    return qRgb(mix(qRed(top), qRed(under)), mix(qGreen(top), qGreen(under)), mix(qBlue(top), qBlue(under)));
}

bool near(QRgb a, QRgb b, int tolerance = 3)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
        std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString hex(QRgb c)
{
    return QStringLiteral("#%1").arg(c & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// Where two images first differ (by more than `tolerance` in a colour channel), or nothing. With no
// tolerance they must be the same bytes.
QString firstDifference(const QImage& a, const QImage& b, int tolerance = 0)
{
    if (a.size() != b.size() || a.format() != b.format())
        return QStringLiteral("sizes or formats differ");
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (tolerance == 0 ? p != q : !near(p, q, tolerance))
                return QStringLiteral("(%1, %2): %3 against %4").arg(x).arg(y).arg(hex(p), hex(q));
        }
    return {};
}

// A frame of `pixels` device pixels at `ratio`, filled with magenta.
QImage emptyFrame(QSize pixels, double ratio)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::magenta);
    return image;
}

// Every cell layer a frame has: backgrounds, underlines of each style and colour, narrow, wide and faint
// text, box drawing and block glyphs, emoji, strike-through and overline, marks, and descenders that reach
// into the next row; five rows, so that parts of a few rows begin on different ones. With operators, runs
// laid out as shaped text too.
QByteArray everyLayer(bool operators)
{
    QByteArray lines = "\x1b[31mred \x1b[1mbold\x1b[22m \x1b[2mfaint\x1b[m \x1b[3mitalic\x1b[m gjpqy|_ e\xcc\x81\r\n"
                       "\x1b[4msingle\x1b[4:2mdouble\x1b[4:3mcurly\x1b[4:4mdotted\x1b[4:5mdashed\x1b[m "
                       "\x1b[4:3;58;2;250;40;40mred curl\x1b[m\r\n"
                       "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\xac\xe2\x94\x90 \xe2\x96\x88\xe2\x96\x91 "
                       "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80\xf0\x9f\x8e\x89 \x1b[44;33m colour \x1b[m "
                       "\x1b[9mstruck\x1b[29m \x1b[53mover\x1b[55m \x1b[7minverse\x1b[m\r\n"
                       "\x1b[45m\x1b[K\x1b[m\r\n"
                       "\xc3\x85\xc3\x89\xc3\x91 \x1b[1mgjpqy\x1b[m ";
    if (operators)
        lines += "\x1b[46m ==> != -> \x1b[m";
    return lines;
}

// A controller shown by a render box that follows its relayout requests, attached to a focus node and the
// box's scroll position.
struct BoxFixture {
    ControllerFixture term;
    ManualFocus focus;
    TerminalScrollPosition position;
    TerminalRenderCache cache;
    std::unique_ptr<TerminalRenderBox> box;
    QSizeF space;
    int resizes = 0;
    double dpr;

    explicit BoxFixture(CellMetrics m = cells(8, 16), QSizeF size = QSizeF(640, 384), double ratio = 1.0)
        : space(size)
        , dpr(ratio)
    {
        term.controller->attach(&focus, &position);
        box = std::make_unique<TerminalRenderBox>(
            *term.controller, testTheme(), m, position, cache, [this](int, int) { ++resizes; }, ratio);
        QObject::connect(box.get(), &TerminalRenderBox::relayoutRequested, [this] { box->layout(space); });
        box->layout(space);
    }
    ~BoxFixture() { box->dispose(); }

    QImage paint(QImage::Format format = QImage::Format_ARGB32_Premultiplied)
    {
        const QSizeF size = box->size();
        QImage image((size * dpr).toSize().expandedTo(QSize(1, 1)), format);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::magenta);
        QPainter p(&image);
        box->paint(p);
        return image;
    }
    QRgb at(const QImage& image, double x, double y) const
    {
        return image.pixel(int(x * dpr), int(y * dpr)) | 0xFF000000u;
    }
    QRgb bg() const { return testTheme().palette.background().rgb(); }
    QRgb fg() const { return testTheme().palette.foreground().rgb(); }
};

} // namespace

class TestTerminalRender : public QObject {
    Q_OBJECT

private slots:
    void frameRasterMatchesPainter_data();
    void frameRasterMatchesPainter();
    void blendersAgree_data();
    void blendersAgree();
    void rasterMatchesPaintedCells_data();
    void rasterMatchesPaintedCells();
    void rasterOnThreadsMatchesOneThread_data();
    void rasterOnThreadsMatchesOneThread();
    void rasterInForkedChild();
    void layoutInWholeCells();
    void unboundedHeightResizesNothing();
    void outputFollowsOnlyAtTheBottom();
    void ratioChangeRebuildsAtlasWithoutResize();
    void sharedAtlasResetRebuildsRows();
    void rowsRebuilt_data();
    void rowsRebuilt();
    void selectionRebuildsItsRows();
    void rebuiltRowsMatchAFreshBox_data();
    void rebuiltRowsMatchAFreshBox();
    void straightDrawingMatchesTheRetainedFrame_data();
    void straightDrawingMatchesTheRetainedFrame();
    void shapedRunsKeepTheirStyle_data();
    void shapedRunsKeepTheirStyle();
    void cellColours_data();
    void cellColours();
    void cursorShapes_data();
    void cursorShapes();
    void preeditRange_data();
    void preeditRange();
    void preeditHidesCursor();
    void rgbConversion_data();
    void rgbConversion();
    void inlineImages_data();
    void inlineImages();
};

void TestTerminalRender::frameRasterMatchesPainter_data()
{
    QTest::addColumn<QRect>("source"); // in a 16 x 16 lane of varied coverage
    QTest::addColumn<QPoint>("at");    // in a 12 x 10 frame
    QTest::addColumn<QRect>("clip");
    QTest::addColumn<uint>("colour"); // ARGB, not premultiplied
    const QRect all(0, 0, 12, 10);
    QTest::addRow("opaque, 7 wide (four and three)") << QRect(1, 2, 7, 6) << QPoint(2, 1) << all << 0xFFE04020u;
    QTest::addRow("translucent (faint)") << QRect(0, 0, 9, 9) << QPoint(1, 0) << all << 0x8020C0F0u;
    QTest::addRow("one pixel wide") << QRect(5, 5, 1, 4) << QPoint(11, 3) << all << 0xFF00FF00u;
    QTest::addRow("cut by the clip") << QRect(0, 0, 12, 12) << QPoint(-3, -2) << QRect(2, 2, 5, 4) << 0xFFFFFFFFu;
    QTest::addRow("past the frame's right and bottom") << QRect(2, 2, 10, 10) << QPoint(6, 5) << all << 0xC0102030u;
}

void TestTerminalRender::frameRasterMatchesPainter()
{
    QFETCH(QRect, source);
    QFETCH(QPoint, at);
    QFETCH(QRect, clip);
    QFETCH(uint, colour);
    // White coverage as the atlas keeps it: every alpha from 0 to 255 somewhere.
    QImage lane(16, 16, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int a = (x * 16 + y * 37) % 256;
            lane.setPixel(x, y, qRgba(a, a, a, a));
        }
    QImage frame(12, 10, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            frame.setPixel(x, y, qRgb(x * 20, y * 25, 90));
    QImage expected = frame;
    {
        QImage tinted = lane.copy(source);
        QPainter t(&tinted);
        t.setCompositionMode(QPainter::CompositionMode_SourceIn);
        t.fillRect(tinted.rect(), QColor::fromRgba(colour));
        t.end();
        QPainter p(&expected);
        p.setClipRect(clip);
        p.drawImage(at, tinted);
    }
    FrameRaster raster(frame, clip);
    raster.blendTinted(lane, source, at, colour);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            const QRgb a = frame.pixel(x, y), b = expected.pixel(x, y);
            const int d =
                std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            QVERIFY2(d <= 2, qPrintable(QStringLiteral("(%1, %2): %3 against %4").arg(x).arg(y).arg(hex(a), hex(b))));
        }
}

void TestTerminalRender::blendersAgree_data()
{
    QTest::addColumn<int>("width");  // of the coverage, 5 rows high
    QTest::addColumn<bool>("solid"); // every byte 255, else varied with zeros and 255s among them
    QTest::addColumn<QPoint>("at");  // in a 40 x 8 frame
    QTest::addColumn<QRect>("clip");
    QTest::addColumn<uint>("colour");
    const QRect all(0, 0, 40, 8);
    QTest::addRow("opaque, a block and a five-pixel tail") << 13 << false << QPoint(3, 1) << all << 0xFFE04020u;
    QTest::addRow("translucent, one block") << 8 << false << QPoint(1, 2) << all << 0x8020C0F0u;
    QTest::addRow("solid coverage, opaque") << 16 << true << QPoint(5, 0) << all << 0xFF10E0A0u;
    QTest::addRow("solid coverage, translucent") << 11 << true << QPoint(5, 0) << all << 0x60FF8000u;
    QTest::addRow("one pixel wide") << 1 << false << QPoint(39, 3) << all << 0xFFFFFFFFu;
    QTest::addRow("tail cut by the clip") << 13 << false << QPoint(20, 1) << QRect(0, 0, 30, 8) << 0xFF3060F0u;
    QTest::addRow("tail at the frame's right edge") << 5 << false << QPoint(36, 3) << all << 0xFF00FF00u;
    QTest::addRow("cut on the left and top") << 11 << false << QPoint(-3, -1) << QRect(2, 1, 30, 6) << 0xC0102030u;
}

void TestTerminalRender::blendersAgree()
{
    QFETCH(int, width);
    QFETCH(bool, solid);
    QFETCH(QPoint, at);
    QFETCH(QRect, clip);
    QFETCH(uint, colour);
    constexpr int height = 5;
    const int stride =
        (width + FrameRaster::kCoverageBlock - 1) / FrameRaster::kCoverageBlock * FrameRaster::kCoverageBlock;
    std::vector<std::uint8_t> coverage(size_t(stride * height), 0); // the padding stays zero
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            coverage[size_t(y * stride + x)] = solid ? 255
                : i % 5 == 0                         ? 0
                : i % 7 == 0                         ? 255
                                                     : (x * 37 + y * 91 + 40) % 256;
        }
    QImage before(40, 8, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            before.setPixel(x, y, qRgb(x * 6, y * 30, 255 - x * 6));
    auto draw = [&](FrameRaster::Blender blender) {
        QImage frame = before.copy();
        FrameRaster raster(frame, clip, blender);
        raster.blendCoverage(coverage.data(), stride, QSize(width, height), at, colour);
        return frame;
    };
    const QImage portable = draw(FrameRaster::Blender::portable);
    // The portable blender changes only what lies in both the clip and the coverage's rectangle.
    const QRect drawn = clip & QRect(at, QSize(width, height));
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (!drawn.contains(x, y))
                QVERIFY2(portable.pixel(x, y) == before.pixel(x, y),
                         qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
    QVERIFY(portable != before);
    for (auto blender : {FrameRaster::Blender::sse2, FrameRaster::Blender::avx2}) {
        if (!FrameRaster::supports(blender))
            continue;
        const QImage image = draw(blender);
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                QVERIFY2(image.pixel(x, y) == portable.pixel(x, y),
                         qPrintable(QStringLiteral("blender %1 at (%2, %3): %4 against %5")
                                        .arg(int(blender))
                                        .arg(x)
                                        .arg(y)
                                        .arg(hex(image.pixel(x, y)), hex(portable.pixel(x, y)))));
    }
}

void TestTerminalRender::rasterMatchesPaintedCells_data()
{
    // The frame is drawn a few rows at a time when it is large: glyphs taller than their row reach into
    // the rows around it, which are drawn apart from it.
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("cellHeight");
    QTest::addColumn<QSizeF>("size");
    QTest::addRow("ratio 1") << 1.0 << 16.0 << QSizeF(320, 96);
    QTest::addRow("ratio 1.5") << 1.5 << 16.0 << QSizeF(320, 96);
    QTest::addRow("ratio 2") << 2.0 << 16.0 << QSizeF(320, 96);
    QTest::addRow("drawn in parts, ratio 1") << 1.0 << 16.0 << QSizeF(960, 480);
    QTest::addRow("drawn in parts, glyphs taller than rows") << 1.0 << 7.0 << QSizeF(960, 210);
    QTest::addRow("drawn in parts, glyphs taller than rows, ratio 1.5") << 1.5 << 8.0 << QSizeF(960, 240);
}

void TestTerminalRender::rasterMatchesPaintedCells()
{
    // The cell layers drawn straight into a frame (each glyph's inked part found once, blended in its
    // colour) against the same layers through a QPainter, glyph by glyph.
    QFETCH(double, ratio);
    QFETCH(double, cellHeight);
    QFETCH(QSizeF, size);
    BoxFixture f(cells(8, cellHeight), size, ratio);
    const QByteArray lines = "\x1b[31mred \x1b[1mbold\x1b[22m \x1b[4munder\x1b[24m \x1b[2mfaint\x1b[m\r\n"
                             "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\xac\xe2\x94\x90 \xe4\xb8\xad\xe6\x96\x87 "
                             "\x1b[44;33m colour \x1b[m \x1b[3mitalic\x1b[m\r\n"
                             "\x1b[38;2;200;120;40mrgb\x1b[m \xc3\xa9\xc3\xa0 \xe2\x96\x88\xe2\x96\x91 gjpqy|_";
    f.term.write(lines);
    for (int more = 3; more + 3 <= f.box->paintState().rows; more += 3)
        f.term.write("\r\n" + lines);
    f.paint(); // builds the sprite lists
    const int rows = f.box->paintState().rows;
    const QSize pixels = (f.box->size() * ratio).toSize();
    QImage raster = emptyFrame(pixels, ratio);
    f.box->painters().rasterCells(raster, 0, rows);
    QImage painted = emptyFrame(pixels, ratio);
    {
        QPainter p(&painted);
        f.box->painters().paintCells(p, 0, rows);
    }
    const QString differs = firstDifference(raster, painted, 2);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    int inked = 0;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            inked += raster.pixel(x, y) != raster.pixel(0, 0);
    QVERIFY(inked > 1000); // something was drawn
}

void TestTerminalRender::rasterOnThreadsMatchesOneThread_data()
{
    // Parts of the frame drawn on several threads, each through its own raster and coverage stores, from
    // the first frame on (the stores start empty); glyphs taller than their rows reach into parts other
    // threads draw. Shaped runs are drawn through a painter between the layers below and above them.
    QTest::addColumn<int>("threads");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("cellHeight");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<bool>("operators");
    QTest::addRow("two threads") << 2 << 1.0 << 16.0 << QSizeF(960, 480) << false;
    QTest::addRow("four threads") << 4 << 1.0 << 16.0 << QSizeF(960, 480) << false;
    QTest::addRow("four threads, ratio 2") << 4 << 2.0 << 16.0 << QSizeF(640, 320) << false;
    QTest::addRow("four threads, glyphs taller than rows") << 4 << 1.0 << 7.0 << QSizeF(960, 210) << false;
    QTest::addRow("three threads, glyphs taller than rows, ratio 1.5") << 3 << 1.5 << 8.0 << QSizeF(960, 240) << false;
    QTest::addRow("four threads, shaped runs") << 4 << 1.0 << 16.0 << QSizeF(960, 480) << true;
    QTest::addRow("four threads, shaped runs, ratio 2") << 4 << 2.0 << 16.0 << QSizeF(640, 320) << true;
}

void TestTerminalRender::rasterOnThreadsMatchesOneThread()
{
    QFETCH(int, threads);
    QFETCH(double, ratio);
    QFETCH(double, cellHeight);
    QFETCH(QSizeF, size);
    QFETCH(bool, operators);
    const auto automatic = qScopeGuard([] { FramePartPool::setThreads(0); });
    const QByteArray lines = everyLayer(operators);
    auto show = [&](BoxFixture& f) {
        f.term.write(lines);
        for (int more = 5; more + 5 <= f.box->paintState().rows; more += 5)
            f.term.write("\r\n" + lines);
        f.term.controller->updateSelection(1, 3, 6, 20, TerminalSelectionMode::normal);
    };
    FramePartPool::setThreads(1);
    BoxFixture alone(cells(8, cellHeight), size, ratio);
    show(alone);
    const QImage expected = alone.paint();

    FramePartPool::setThreads(threads);
    BoxFixture f(cells(8, cellHeight), size, ratio);
    show(f);
    const QImage shown = f.paint(); // the retained frame drawn on threads, every store empty before it
    saveArtifact(shown,
                 QStringLiteral("raster-threads-%1")
                     .arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',')));
    QVERIFY2(firstDifference(shown, expected).isEmpty(), qPrintable(firstDifference(shown, expected)));

    // Straight into a frame: on threads, alone, and through a painter.
    const int rows = f.box->paintState().rows;
    const QSize pixels = (f.box->size() * ratio).toSize();
    QImage onThreads = emptyFrame(pixels, ratio);
    const QImage before = onThreads; // shared: drawing detaches it once, for every thread
    f.box->painters().rasterCells(onThreads, 0, rows);
    QCOMPARE(before, emptyFrame(pixels, ratio));
    FramePartPool::setThreads(1);
    QImage one = emptyFrame(pixels, ratio);
    f.box->painters().rasterCells(one, 0, rows);
    QVERIFY2(firstDifference(onThreads, one).isEmpty(), qPrintable(firstDifference(onThreads, one)));
    QImage painted = emptyFrame(pixels, ratio);
    {
        QPainter p(&painted);
        f.box->painters().paintCells(p, 0, rows);
    }
    QVERIFY2(firstDifference(onThreads, painted, 2).isEmpty(), qPrintable(firstDifference(onThreads, painted, 2)));

    // Clipped to a rectangle of odd edges (a widget's exposed region): parts as narrow as the clip.
    const QRect clip(37, 21, pixels.width() / 2, pixels.height() / 2 + 3);
    FramePartPool::setThreads(threads);
    QImage clippedOnThreads = emptyFrame(pixels, ratio);
    f.box->painters().rasterCells(clippedOnThreads, 0, rows, clip);
    FramePartPool::setThreads(1);
    QImage clippedAlone = emptyFrame(pixels, ratio);
    f.box->painters().rasterCells(clippedAlone, 0, rows, clip);
    QVERIFY2(firstDifference(clippedOnThreads, clippedAlone).isEmpty(),
             qPrintable(firstDifference(clippedOnThreads, clippedAlone)));
    QVERIFY2(firstDifference(clippedOnThreads.copy(clip), one.copy(clip)).isEmpty(),
             qPrintable(firstDifference(clippedOnThreads.copy(clip), one.copy(clip))));
}

void TestTerminalRender::rasterInForkedChild()
{
    // A local terminal forks: the child has none of the pool's threads. It must draw alone and leave
    // without waiting for them.
    const auto automatic = qScopeGuard([] { FramePartPool::setThreads(0); });
    BoxFixture f(cells(8, 16), QSizeF(960, 480));
    const QByteArray lines = everyLayer(false);
    for (int more = 0; more + 5 <= f.box->paintState().rows; more += 5)
        f.term.write(lines + "\r\n");
    FramePartPool::setThreads(4);
    f.paint(); // the pool's threads are running
    const int rows = f.box->paintState().rows;
    QImage expected(f.box->size().toSize(), QImage::Format_ARGB32_Premultiplied);
    f.box->painters().rasterCells(expected, 0, rows);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        QImage image(expected.size(), expected.format());
        f.box->painters().rasterCells(image, 0, rows);
        const int code = image == expected ? 0 : 3;
        f.box->dispose();
        f.box.reset(); // the painters and their pool with them, whose threads are not in this process
        std::exit(code);
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        QFAIL("the child did not finish drawing and leave within 30 s");
    }
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestTerminalRender::layoutInWholeCells()
{
    BoxFixture f(cells(8, 16), QSizeF(805, 400));
    QCOMPARE(f.box->paintState().cols, 100);
    QCOMPARE(f.box->paintState().rows, 25);
    QCOMPARE(f.box->size(), QSizeF(800, 400));
    QCOMPARE(f.resizes, 1);
    QCOMPARE(f.term.controller->terminal().scrollbar().len, 25u);
    const QImage image = f.paint();
    QCOMPARE(image.width(), 800);
}

void TestTerminalRender::unboundedHeightResizesNothing()
{
    BoxFixture f(cells(8, 16), QSizeF(805, std::numeric_limits<double>::infinity()));
    QCOMPARE(f.box->paintState().rows, 0);
    QCOMPARE(f.resizes, 0);
    f.paint(); // builds nothing, throws nothing
    f.space = QSizeF(805, 160);
    f.box->layout(f.space);
    QCOMPARE(f.resizes, 1);
    QCOMPARE(f.box->paintState().rows, 10);
}

void TestTerminalRender::outputFollowsOnlyAtTheBottom()
{
    BoxFixture f;
    auto lines = [](int from, int n) {
        QByteArray b;
        for (int i = from; i < from + n; ++i)
            b += "line " + QByteArray::number(i) + "\r\n";
        return b;
    };
    f.term.write(lines(0, 100));
    const double h = 16;
    const double max = f.position.maxScrollExtent();
    QVERIFY(max > 0);
    QCOMPARE(f.position.pixels(), max);

    // Scrolled up: new output keeps the position and the rows on screen.
    f.position.jumpTo(10 * h);
    const auto offset = f.term.controller->terminal().scrollbar().offset;
    QCOMPARE(offset, 10u);
    f.term.write(lines(100, 20));
    QCOMPARE(f.position.pixels(), 10 * h);
    QCOMPARE(f.term.controller->terminal().scrollbar().offset, offset);
    QVERIFY(f.position.maxScrollExtent() > max);

    // Back within a cell of the end: following again.
    f.position.jumpTo(f.position.maxScrollExtent() - h / 2);
    f.term.write(lines(120, 5));
    QCOMPARE(f.position.pixels(), f.position.maxScrollExtent());
}

void TestTerminalRender::ratioChangeRebuildsAtlasWithoutResize()
{
    BoxFixture f;
    f.term.write("hello");
    f.paint();
    Atlas* before = f.box->atlas();
    const int cols = f.box->paintState().cols;
    f.box->setDevicePixelRatio(2.0);
    f.dpr = 2.0;
    f.box->layout(f.space);
    QCOMPARE(f.resizes, 1); // only the first layout
    QCOMPARE(f.box->paintState().cols, cols);
    QCOMPARE(f.box->paintState().devicePixelRatio, 2.0);
    QVERIFY(f.box->atlas() != before);
    QCOMPARE(f.box->atlas()->config().devicePixelRatio, 2.0);
    QCOMPARE(f.cache.size(), 1); // the old lease was released
    f.paint();
    QCOMPARE(f.box->frameBuilder().lastRebuiltRows(), f.box->paintState().rows);
}

void TestTerminalRender::sharedAtlasResetRebuildsRows()
{
    // Two views on one atlas; the other view's frame fills a lane and resets it. Entries this view was
    // given before (bold glyphs are not among those an atlas starts with) are void from then on.
    BoxFixture other;
    BoxFixture f;
    f.box->setRenderCache(other.cache);
    QCOMPARE(f.box->atlas(), other.box->atlas());
    f.term.write("\x1b[1mBOLD\r\nrow two \x1b[1mbold\x1b[m");
    f.paint();
    other.box->atlas()->reset();
    f.term.write("\x1b[1;5H\x1b[1mX");
    const QImage image = f.paint();
    const int rebuilt = f.box->frameBuilder().lastRebuiltRows();

    BoxFixture fresh;
    fresh.term.write("\x1b[1mBOLDX\r\nrow two \x1b[1mbold\x1b[m\x1b[1;6H"); // the cursor where the other left it
    const QImage expected = fresh.paint();
    saveArtifact(image, QStringLiteral("shared-atlas-reset"));
    QCOMPARE(image, expected);
    QCOMPARE(rebuilt, f.box->paintState().rows);
}

void TestTerminalRender::rowsRebuilt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("everyRow");
    QTest::newRow("one character") << QByteArray("x") << false;
    QTest::newRow("palette entry (OSC 4)") << QByteArray("\x1b]4;1;rgb:ff/00/00\x1b\\") << true;
    QTest::newRow("default background (OSC 11)") << QByteArray("\x1b]11;rgb:10/20/30\x1b\\") << true;
}

void TestTerminalRender::rowsRebuilt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, everyRow);
    BoxFixture f;
    f.term.write("\x1b[31mred\r\n\x1b[0mplain\r\n");
    f.paint();
    f.paint();
    QCOMPARE(f.box->frameBuilder().lastRebuiltRows(), 0); // nothing changed: nothing rebuilt
    f.term.write(bytes);
    f.paint();
    const int rows = f.box->paintState().rows;
    if (everyRow)
        QCOMPARE(f.box->frameBuilder().lastRebuiltRows(), rows);
    else
        QVERIFY2(f.box->frameBuilder().lastRebuiltRows() < rows,
                 qPrintable(QString::number(f.box->frameBuilder().lastRebuiltRows())));
}

void TestTerminalRender::selectionRebuildsItsRows()
{
    BoxFixture f;
    f.term.write("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix");
    f.paint();
    f.paint();
    f.term.controller->updateSelection(1, 0, 2, 3, TerminalSelectionMode::normal);
    f.paint();
    QCOMPARE(f.box->frameBuilder().lastRebuiltRows(), 2);
    QVERIFY(!f.box->frameDirty()); // the engine was not read again for it
    // Moving it: the rows of the old selection and of the new one.
    f.term.controller->updateSelection(4, 0, 4, 2, TerminalSelectionMode::normal);
    f.paint();
    QCOMPARE(f.box->frameBuilder().lastRebuiltRows(), 3);
    const auto& rebuilt = f.box->frameBuilder().rebuiltRows();
    QCOMPARE(QList<int>({rebuilt[1], rebuilt[2], rebuilt[3], rebuilt[4]}), QList<int>({1, 1, 0, 1}));
}

void TestTerminalRender::rebuiltRowsMatchAFreshBox_data()
{
    // A box paints `before`, then `change`, then rebuilds every row for a reason of its own (as a selection,
    // blink or theme change does): rows the engine reports clean are built from the cells kept from an
    // earlier frame, changed ones are read again. Every frame must equal what a fresh box, which reads every
    // cell from the engine, paints for the same bytes.
    // Each also into an RGB32 image (a widget's backing store): the box then keeps its frame in that format.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("change");
    QTest::addColumn<QImage::Format>("format");
    const QByteArray mixed = "plain \x1b[1mbold\x1b[m \x1b[31mred\x1b[m \xe4\xb8\xad\xe6\x96\x87 e\xcc\x81 "
                             "\xf0\x9f\x98\x80 \x1b[44m  \x1b[m \x1b[4munder\x1b[m\r\n"
                             "\x1b[45m\x1b[K\x1b[m\r\n"
                             "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 ==> a != b \x1b[7minverse\x1b[m\r\n";
    const auto row = [](const char* name, const QByteArray& before, const QByteArray& change) {
        QTest::addRow("%s", name) << before << change << QImage::Format_ARGB32_Premultiplied;
        QTest::addRow("%s, into RGB32", name) << before << change << QImage::Format_RGB32;
    };
    row("one row changes, the others are kept", mixed, "\x1b[1;3Hx");
    row("red ASCII where the same letter was plain", "aaaa\r\nbbbb", "\x1b[1;2H\x1b[31ma\x1b[m");
    row("underlined ASCII where the same letter was plain", "aaaa\r\nbbbb", "\x1b[2;2H\x1b[4mb\x1b[m");
    row("same raw value, another style after a screen switch", "\x1b[31mX\x1b[m", "\x1b[?1049h\x1b[H\x1b[32mX\x1b[m");
    row("same raw value, another style after a reset", "\x1b[31mX\x1b[m\r\nkept",
        "\x1b"
        "c\x1b[32mX\x1b[m");
    row("a mark joins a kept letter", mixed, "\x1b[2;1Hq\xcc\x88");
    row("a wide character splits a kept row", mixed, "\x1b[1;2H\xe7\x95\x8c");
    row("palette change of kept rows", mixed, "\x1b]4;1;rgb:00/ff/00\x1b\\\x1b]4;5;rgb:10/20/30\x1b\\");
    row("lines scrolled up", mixed, "\x1b[30;1H\r\nmore\r\nand more");
    row("erased with a colour", mixed, "\x1b[3;5H\x1b[42m\x1b[K\x1b[m");
}

void TestTerminalRender::rebuiltRowsMatchAFreshBox()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, change);
    QFETCH(QImage::Format, format);
    BoxFixture f;
    f.term.write(before);
    f.paint(format);
    f.term.write(change);
    const QImage changed = f.paint(format).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    f.box->frameBuilder().markAllRowsDirty();
    const QImage rebuilt = f.paint(format).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(f.box->frameBuilder().lastRebuiltRows(), f.box->paintState().rows);

    BoxFixture fresh;
    fresh.term.write(before + change);
    const QImage expected = fresh.paint();
    saveArtifact(
        rebuilt,
        QStringLiteral("rebuilt-rows-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
    QCOMPARE(changed, expected);
    QCOMPARE(rebuilt, expected);
}

void TestTerminalRender::straightDrawingMatchesTheRetainedFrame_data()
{
    // Two boxes show the same output, each on a surface that keeps its pixels between paints (a widget's
    // backing store): one an RGB32 image, whose cells the box draws straight into, the other an image of
    // non-premultiplied pixels, which it draws into through its retained frame. The grid lies at `offset` on both. The frames of `outputs`
    // are built one after the other, then one paint draws what they changed, the `uncovered` part (whose
    // pixels were lost, as when a window over it goes away) and nothing under `child` (a child widget that
    // Qt paints after the terminal and leaves out of its paint). Box coordinates.
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<QList<QByteArray>>("outputs");
    QTest::addColumn<QRect>("uncovered");
    QTest::addColumn<QRect>("child");
    using Out = QList<QByteArray>;
    const QRect none;
    QTest::addRow("a full frame") << 1.0 << QPointF(0, 0)
                                  << Out{"\x1b[2J\x1b[H\x1b[32mall new\x1b[m\r\n\x1b[1m-> bold\x1b[m\r\nthird"} << none
                                  << none;
    QTest::addRow("one row changes") << 1.0 << QPointF(5, 3) << Out{"\x1b[3;5HX"} << none << none;
    QTest::addRow("two frames before one paint")
        << 1.0 << QPointF(5, 3) << Out{"\x1b[2;1Hfirst", "\x1b[6;1H\x1b[41msecond\x1b[m"} << none << none;
    QTest::addRow("the cursor moves") << 1.0 << QPointF(5, 3) << Out{"\x1b[8;20H"} << none << none;
    QTest::addRow("the cursor moves twice before one paint")
        << 1.0 << QPointF(5, 3) << Out{"\x1b[8;20H", "\x1b[9;3H"} << none << none;
    QTest::addRow("rows not rebuilt are uncovered, through an operator run")
        << 1.0 << QPointF(5, 3) << Out{} << QRect(13, 5, 101, 37) << none;
    QTest::addRow("a child over rows that change")
        << 1.0 << QPointF(5, 3) << Out{"\x1b[3;1Hchanged under the child\x1b[4;1Hand here\x1b[5;2H"} << none
        << QRect(40, 26, 80, 40);
    QTest::addRow("ratio 2: one row changes") << 2.0 << QPointF(5, 3) << Out{"\x1b[3;5HX"} << none << none;
    QTest::addRow("ratio 2, half-pixel offset: two frames and the cursor")
        << 2.0 << QPointF(2.5, 1.5) << Out{"\x1b[2;1Hfirst", "\x1b[6;1Hsecond\x1b[9;3H"} << none << none;
    QTest::addRow("ratio 2: uncovered rows and a child over changed ones")
        << 2.0 << QPointF(5, 3) << Out{"\x1b[3;1Hchanged under the child"} << QRect(150, 5, 101, 37)
        << QRect(40, 26, 80, 40);
}

void TestTerminalRender::straightDrawingMatchesTheRetainedFrame()
{
    QFETCH(double, ratio);
    QFETCH(QPointF, offset);
    QFETCH(QList<QByteArray>, outputs);
    QFETCH(QRect, uncovered);
    QFETCH(QRect, child);
    const QSizeF grid(320, 160);
    const QByteArray screen = "plain \x1b[1mbold\x1b[m \x1b[31mred\x1b[m \xe4\xb8\xad\xe6\x96\x87 a -> b != c\r\n"
                              "\x1b[44m\x1b[K\x1b[m\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 ==> \x1b[7minverse\x1b[m\r\n"
                              "\x1b[4munder\x1b[m \x1b[33myellow\x1b[m |> <= >=\r\nfour\r\nfive\r\nsix\r\nseven";
    BoxFixture straight(cells(8, 16), grid, ratio);
    BoxFixture retained(cells(8, 16), grid, ratio);
    straight.term.write(screen);
    retained.term.write(screen);
    const QColor margin(20, 200, 20), green(0, 255, 0), lost(255, 0, 255);
    const QSize surface = (grid + QSizeF(2 * offset.x() + 3, 2 * offset.y() + 3)).toSize();
    QImage image(surface * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(margin);
    QImage other(surface * ratio, QImage::Format_ARGB32);
    other.setDevicePixelRatio(ratio);
    other.fill(margin);
    auto paintBoth = [&](const QRegion& exposed) {
        QPainter p(&image);
        p.translate(offset);
        straight.box->paintBuilt(p, exposed);
        QPainter q(&other);
        q.translate(offset);
        retained.box->paintBuilt(q, exposed);
    };
    auto fillBoth = [&](const QRect& r, const QColor& colour) {
        QPainter p(&image);
        p.fillRect(QRectF(r).translated(offset), colour);
        QPainter q(&other);
        q.fillRect(QRectF(r).translated(offset), colour);
    };
    straight.box->paintFrame();
    retained.box->paintFrame();
    paintBoth(QRect(QPoint(0, 0), grid.toSize()));
    fillBoth(child, green);
    QRegion changed;
    for (const QByteArray& output : outputs) {
        straight.term.write(output);
        retained.term.write(output);
        const QRegion frame = straight.box->paintFrame();
        QCOMPARE(frame, retained.box->paintFrame());
        changed += frame;
    }
    fillBoth(uncovered, lost);
    paintBoth((changed + uncovered) - child);

    // Drawing straight keeps no frame image; the other surface took the retained frame.
    QVERIFY(straight.box->retainedFrame().isNull());
    QVERIFY(!retained.box->retainedFrame().isNull());
    const QImage kept = other.convertToFormat(QImage::Format_RGB32);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u':').remove(u',');
    if (image != kept) {
        saveArtifact(image, QStringLiteral("straight-%1").arg(tag));
        saveArtifact(kept, QStringLiteral("retained-%1").arg(tag));
        QFAIL("drawn straight, the surface differs from drawing through the retained frame (see straight-*.png)");
    }
    // Both are a whole frame of the last state, around a child that kept its pixels, in a margin left alone.
    BoxFixture fresh(cells(8, 16), grid, ratio);
    for (const QByteArray& output : QList<QByteArray>{screen} + outputs)
        fresh.term.write(output);
    const QImage whole = fresh.paint(QImage::Format_RGB32);
    const QPoint origin = (offset * ratio).toPoint();
    const QRect childPixels = QRectF(QRectF(child).topLeft() * ratio, QRectF(child).size() * ratio).toRect();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QPoint at(x, y);
            const QRgb expected = childPixels.contains(at - origin) ? green.rgb()
                : whole.rect().contains(at - origin)                ? whole.pixel(at - origin)
                                                                    : margin.rgb();
            if (image.pixel(at) != expected) {
                saveArtifact(image, QStringLiteral("straight-%1").arg(tag));
                QFAIL(qPrintable(QStringLiteral("device pixel (%1, %2) is %3, not %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(hex(image.pixel(at)), hex(expected))));
            }
        }
}

void TestTerminalRender::shapedRunsKeepTheirStyle_data()
{
    // An operator run on the first row, then the same run in another style on the second: laid-out runs
    // are kept across rows and frames, and the second must not be drawn with the first one's layout.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addRow("bold after plain") << QByteArray("==>") << QByteArray("\x1b[1m==>");
    QTest::addRow("plain after bold") << QByteArray("\x1b[1m==>") << QByteArray("==>");
    QTest::addRow("italic after plain") << QByteArray("-->") << QByteArray("\x1b[3m-->");
    QTest::addRow("green after red") << QByteArray("\x1b[31m->") << QByteArray("\x1b[32m->");
}

void TestTerminalRender::shapedRunsKeepTheirStyle()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    const QRect secondRow(0, 16, 64, 16);
    BoxFixture alone;
    alone.term.write("\r\n" + second + "\x1b[m\x1b[5;1H");
    const QImage expected = alone.paint().copy(secondRow);
    QVERIFY(expected != QImage(expected.size(), expected.format())); // something is drawn there

    BoxFixture f;
    f.term.write(first + "\x1b[m\r\n" + second + "\x1b[m\x1b[5;1H");
    QCOMPARE(f.paint().copy(secondRow), expected);
    f.box->frameBuilder().markAllRowsDirty(); // the next frame lays out nothing again
    QCOMPARE(f.paint().copy(secondRow), expected);
}

void TestTerminalRender::cellColours_data()
{
    // Cell 0 is a space (its background shows), cell 1 a full block (its foreground shows).
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("foreground");
    QTest::newRow("plain") << QByteArray(" \u2588") << false << "bg"
                           << "fg";
    QTest::newRow("inverse") << QByteArray("\x1b[7m \u2588") << false << "fg"
                             << "bg";
    QTest::newRow("faint") << QByteArray("\x1b[2m \u2588") << false << "bg"
                           << "faint fg on bg";
    QTest::newRow("faint inverse") << QByteArray("\x1b[2;7m \u2588") << false << "fg"
                                   << "faint bg on fg";
    QTest::newRow("selected, default colours") << QByteArray(" \u2588") << true << "selection"
                                               << "bg";
    QTest::newRow("selected, inverse and faint") << QByteArray("\x1b[2;7m \u2588") << true << "selection"
                                                 << "bg";
    // Erased with a background colour (BCE), then a block written in the default colours after it.
    QTest::newRow("erase background") << QByteArray("\x1b[44m\x1b[K\x1b[0m\x1b[2G\u2588") << false << "blue"
                                      << "fg";
}

void TestTerminalRender::cellColours()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, select);
    QFETCH(QString, background);
    QFETCH(QString, foreground);
    BoxFixture f;
    f.term.write("\x1b[?25l" + bytes);
    if (select)
        f.term.controller->updateSelection(0, 0, 0, 2, TerminalSelectionMode::normal);
    const QImage image = f.paint();
    const TerminalTheme theme = testTheme();
    const QColor sel = theme.selectionTheme.background->resolve();
    QCOMPARE(sel.alpha(), 0x44); // the default selection lets the text and its background show through
    const QRgb selection = blend(sel.rgb(), sel.alpha(), f.bg());
    auto expected = [&](const QString& name) -> QRgb {
        if (name == "bg")
            return f.bg();
        if (name == "fg")
            return f.fg();
        if (name == "selection")
            return selection;
        if (name == "faint fg on bg")
            return blend(f.fg(), 128, f.bg());
        if (name == "faint bg on fg")
            return blend(f.bg(), 128, f.fg());
        if (name == "blue")
            return theme.palette[4].rgb();
        return 0;
    };
    const QRgb cell0 = f.at(image, 4, 8);
    const QRgb cell1 = f.at(image, 12, 8);
    saveArtifact(image, QStringLiteral("render-colours-") + QTest::currentDataTag());
    // Behind the selected glyph: the selection background on the default background.
    const QRgb under1 = select ? selection : expected(background);
    QVERIFY2(near(cell0, expected(background)), qPrintable(hex(cell0) + " vs " + hex(expected(background))));
    QRgb want = expected(foreground);
    if (foreground.startsWith("faint"))
        want = blend(foreground.startsWith("faint fg") ? f.fg() : f.bg(), 128, under1);
    else if (select)
        want = f.bg(); // a selected glyph is drawn opaque in the default background
    QVERIFY2(near(cell1, want), qPrintable(hex(cell1) + " vs " + hex(want)));
}

void TestTerminalRender::cursorShapes_data()
{
    QTest::addColumn<double>("cellWidth");
    QTest::addColumn<QByteArray>("shape");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("blinkVisible");
    // Device pixel columns (at ratio 2) that the cursor colour fills in the middle row of the cell (a hollow
    // outline of 1.5 logical pixels: 3 on each side), and
    // whether the cell's centre is the cursor colour.
    QTest::addColumn<int>("filledColumns");
    QTest::addColumn<bool>("centreFilled");
    QTest::newRow("block focused") << 10.0 << QByteArray() << true << true << 20 << true;
    QTest::newRow("block unfocused is hollow") << 10.0 << QByteArray() << false << true << 6 << false;
    QTest::newRow("bar at cell width 9") << 9.0 << QByteArray("\x1b[6 q") << true << true << 3 << false;
    QTest::newRow("bar at cell width 24") << 24.0 << QByteArray("\x1b[6 q") << true << true << 6 << false;
    QTest::newRow("blink-off phase") << 10.0 << QByteArray() << true << false << 0 << false;
}

void TestTerminalRender::cursorShapes()
{
    QFETCH(double, cellWidth);
    QFETCH(QByteArray, shape);
    QFETCH(bool, focused);
    QFETCH(bool, blinkVisible);
    QFETCH(int, filledColumns);
    QFETCH(bool, centreFilled);
    BoxFixture f(cells(cellWidth, 2 * cellWidth), QSizeF(20 * cellWidth, 10 * cellWidth), 2.0);
    f.focus.set(focused);
    f.term.write(shape + "\x1b[2;3H");
    f.box->setBlinkVisible(blinkVisible);
    const QImage image = f.paint();
    saveArtifact(image, QStringLiteral("render-cursor-") + QTest::currentDataTag());
    const QRgb cursor = testTheme().cursorTheme.color.resolve().rgb();
    const int left = int(2 * cellWidth * 2);
    const int midY = int((1 * 2 * cellWidth + cellWidth) * 2);
    int filled = 0;
    for (int x = left; x < left + int(cellWidth * 2); ++x)
        filled += near(image.pixel(x, midY) | 0xFF000000u, cursor, 40) ? 1 : 0;
    QCOMPARE(filled, filledColumns);
    const QRgb centre = image.pixel(left + int(cellWidth), midY) | 0xFF000000u;
    QCOMPARE(near(centre, cursor, 40), centreFilled);
}

void TestTerminalRender::preeditRange_data()
{
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("cursorCol");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start"); // -1: no overlay
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("first");
    QTest::newRow("three CJK at 78 of 80 move to 74")
        << 80 << 78 << true << QString::fromUtf8("中文字") << 74 << 80 << 0;
    QTest::newRow("fits at the cursor") << 80 << 10 << true << QString::fromUtf8("ab") << 10 << 12 << 0;
    QTest::newRow("wider than the grid shows its end")
        << 10 << 3 << true << QString::fromUtf8("一二三四五六七") << 0 << 10 << 2;
    QTest::newRow("combining marks only") << 80 << 0 << true << QString::fromUtf8("\u0301\u0302") << -1 << 0 << 0;
    QTest::newRow("hidden cursor") << 80 << 0 << false << QString::fromUtf8("ab") << -1 << 0 << 0;
    QTest::newRow("emoji outside the BMP are wide") << 80 << 79 << true << QString::fromUtf8("😀") << 78 << 80 << 0;
}

void TestTerminalRender::preeditRange()
{
    QFETCH(int, cols);
    QFETCH(int, cursorCol);
    QFETCH(bool, visible);
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, first);
    libghostty::Cursor cursor;
    cursor.row = 3;
    cursor.col = cursorCol;
    cursor.visible = visible;
    const auto range = PreeditRange::resolve(cols, cursor, 24, text);
    if (start < 0) {
        QVERIFY(!range);
        return;
    }
    QVERIFY(range);
    QCOMPARE(range->row, 3);
    QCOMPARE(range->start, start);
    QCOMPARE(range->end, end);
    QCOMPARE(range->first, first);
}

void TestTerminalRender::preeditHidesCursor()
{
    BoxFixture f(cells(8, 16), QSizeF(640, 384));
    f.term.write("\x1b[5;79H");
    f.box->setPreeditText(QString::fromUtf8("中文字"));
    const QImage image = f.paint();
    saveArtifact(image, QStringLiteral("render-preedit"));
    QVERIFY(f.box->paintState().preeditActive);
    const auto& range = f.box->frameBuilder().preeditRange();
    QVERIFY(range);
    QCOMPARE(range->start, 74);
    QCOMPARE(range->row, 4);
    // The underline spans columns 74..80 in the default foreground; the cursor colour is nowhere.
    const double y = 4 * 16 + cells(8, 16).underlinePosition;
    QVERIFY(near(f.at(image, 74 * 8 + 1, y), f.fg()));
    QVERIFY(near(f.at(image, 79 * 8 + 6, y), f.fg()));
    QVERIFY(!near(f.at(image, 73 * 8 + 4, y), f.fg()));
    // Committing brings the cursor back.
    f.box->setPreeditText(QString());
    f.paint();
    QVERIFY(!f.box->paintState().preeditActive);
}

void TestTerminalRender::rgbConversion_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<int>("rgbaBytes"); // -1: unsupported
    using F = libghostty::KittyImageFormat;
    QTest::newRow("rgb 2x2, 12 bytes") << int(F::rgb) << 12 << false << 16;
    QTest::newRow("rgb 2x2, 11 bytes") << int(F::rgb) << 11 << false << -1;
    QTest::newRow("rgba as it is") << int(F::rgba) << 16 << false << 16;
    QTest::newRow("compressed") << int(F::rgba) << 16 << true << -1;
    QTest::newRow("png") << int(F::png) << 16 << false << -1;
}

void TestTerminalRender::rgbConversion()
{
    QFETCH(int, format);
    QFETCH(int, bytes);
    QFETCH(bool, compressed);
    QFETCH(int, rgbaBytes);
    QByteArray pixels(bytes, char(0x40));
    const auto out = KittyImageCache::ensureRgba(libghostty::KittyImageFormat(format),
                                                 compressed ? libghostty::KittyImageCompression::zlibDeflate
                                                            : libghostty::KittyImageCompression::none,
                                                 pixels, 2, 2);
    if (rgbaBytes < 0) {
        QVERIFY(!out);
        return;
    }
    QVERIFY(out);
    QCOMPARE(out->size(), rgbaBytes);
    if (libghostty::KittyImageFormat(format) == libghostty::KittyImageFormat::rgb)
        QCOMPARE(uchar(out->at(3)), uchar(255));
}

void TestTerminalRender::inlineImages_data()
{
    QTest::addColumn<int>("z");
    QTest::addColumn<bool>("paddedChunks");
    QTest::addColumn<bool>("imageShows");
    QTest::addColumn<int>("dataBytes");
    QTest::newRow("z 0: above the text") << 0 << false << true << 12;
    QTest::newRow("z -1: between backgrounds and text") << -1 << false << true << 12;
    QTest::newRow("z -1073741824: between backgrounds and text") << -1073741824 << false << true << 12;
    QTest::newRow("z -1073741825: under the backgrounds") << -1073741825 << false << false << 12;
    // As chafa sends: keys alone first, then pieces of data each padded on its own, then the end.
    QTest::newRow("chunks padded one by one") << 0 << true << true << 12;
    // One byte short of 2 x 2 RGB: nothing is drawn, nothing fails.
    QTest::newRow("11 bytes of RGB: unsupported, nothing drawn") << 0 << false << false << 11;
}

void TestTerminalRender::inlineImages()
{
    QFETCH(int, z);
    QFETCH(bool, paddedChunks);
    QFETCH(bool, imageShows);
    QFETCH(int, dataBytes);
    BoxFixture f;
    // A blue row (erased with a background colour), then a red 2 x 2 RGB image on it, drawn at 8 x 8.
    const QByteArray red = QByteArray("\xff\x00\x00", 3).repeated(4).left(dataBytes).toBase64();
    f.term.write("\x1b[?25l\x1b[44m\x1b[2K\x1b[0m");
    const QByteArray keys = "a=T,i=1,f=24,s=2,v=2,c=1,r=1,q=2,z=" + QByteArray::number(z);
    if (paddedChunks) {
        const QByteArray pixels = QByteArray("\xff\x00\x00", 3).repeated(4);
        f.term.write("\x1b_G" + keys + ",m=1\x1b\\\x1b_Gm=1;" + pixels.left(4).toBase64() + "\x1b\\\x1b_Gm=1;" +
                     pixels.mid(4).toBase64() + "\x1b\\\x1b_Gm=0\x1b\\");
    } else {
        f.term.write("\x1b_G" + keys + ";" + red + "\x1b\\");
    }
    f.paint();
    QCoreApplication::processEvents(); // the image is made on the next turn of the event loop
    const QImage image = f.paint();
    saveArtifact(image, QStringLiteral("render-image-z") + QString::number(z));
    const QRgb blue = testTheme().palette[4].rgb();
    const QRgb pixel = f.at(image, 2, 2);
    QVERIFY2(near(pixel, imageShows ? qRgb(255, 0, 0) : blue), qPrintable(hex(pixel)));
    if (dataBytes == 12) {
        QCOMPARE(f.box->painters().imageCache().size(), 1);
    } else {
        // The engine refuses data shorter than width × height × 3, so no placement reaches the painters;
        // the image cache's own check of the length (rgbConversion) stands behind it.
        QCOMPARE(f.box->painters().imageCache().size(), 0);
        QVERIFY(f.box->painters().placements(KittyPaintLayer::aboveText).empty());
    }
}

QTEST_MAIN(TestTerminalRender)
#include "tst_terminal_render.moc"
