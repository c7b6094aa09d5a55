// The rounded frame drawn in pieces gives the very pixels of the rounded rectangle drawn whole: for the dashboard
// card's looks in both themes, at sizes around the corners' own, at a device pixel ratio of 2, over a background
// with a pattern (a piece drawn twice or left out would show), after a translation; and the looks it does not take
// in pieces (a wider or translucent line, a translucent fill, a clip) come out the same too. The same for a rounded
// fill without a line (the dashboard's loading bars): translucent, opaque, as high as its two corners, odd radii.
#include "widgets/common/RoundedFrame.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace korvane;

namespace {

struct Look {
    QColor line;
    qreal lineWidth;
    QColor fill;
};

// A background that differs from pixel to pixel, so that any pixel painted differently shows.
QImage background(const QSize& size, qreal ratio)
{
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

// Where the two images differ, for the failure message.
QString firstDifference(const QImage& a, const QImage& b)
{
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("at %1,%2: %3 drawn whole, %4 in pieces")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16)
                    .arg(b.pixel(x, y), 8, 16);
        }
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Look)

class TestRoundedFrame : public QObject {
    Q_OBJECT
private slots:
    void samePixelsAsTheWholeShape_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<Look>("look");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QPoint>("shift"); // a translation of the painter
        QTest::addColumn<bool>("clipped");
        const Look dark{QColor(0x2e, 0x2f, 0x4a), 1, QColor(0x1a, 0x1b, 0x2e)};
        const Look light{QColor(0xe2, 0xe4, 0xea), 1, QColor(Qt::white)};
        const Look hovered{QColor(0x2e, 0x2f, 0x4a), 1, QColor(0x1a, 0x1b, 0x2e).lighter(115)};
        const Look focused{QColor(0x63, 0x66, 0xf1), 2, QColor(0x1a, 0x1b, 0x2e)};
        const Look seeThroughLine{QColor(0, 0, 0, 90), 1, QColor(Qt::white)};
        const Look seeThroughFill{QColor(0x2e, 0x2f, 0x4a), 1, QColor(255, 255, 255, 40)};
        QTest::addRow("card, dark") << QSize(411, 112) << 12.0 << dark << 1.0 << QPoint() << false;
        QTest::addRow("card, light") << QSize(412, 112) << 12.0 << light << 1.0 << QPoint() << false;
        QTest::addRow("card, hovered") << QSize(300, 112) << 12.0 << hovered << 1.0 << QPoint() << false;
        QTest::addRow("card, ratio 2") << QSize(411, 112) << 12.0 << dark << 2.0 << QPoint() << false;
        QTest::addRow("card, translated") << QSize(200, 112) << 12.0 << light << 1.0 << QPoint(37, 11) << false;
        QTest::addRow("odd radius") << QSize(120, 60) << 7.5 << dark << 1.0 << QPoint() << false;
        QTest::addRow("just larger than the corners") << QSize(28, 28) << 12.0 << light << 1.0 << QPoint() << false;
        QTest::addRow("too small for pieces") << QSize(27, 40) << 12.0 << dark << 1.0 << QPoint() << false;
        QTest::addRow("focused: a 2-pixel line") << QSize(411, 112) << 12.0 << focused << 1.0 << QPoint() << false;
        QTest::addRow("translucent line") << QSize(200, 80) << 12.0 << seeThroughLine << 1.0 << QPoint() << false;
        QTest::addRow("translucent fill") << QSize(200, 80) << 12.0 << seeThroughFill << 1.0 << QPoint() << false;
        QTest::addRow("clipped") << QSize(200, 80) << 12.0 << dark << 1.0 << QPoint() << true;
    }

    void samePixelsAsTheWholeShape()
    {
        QFETCH(QSize, size);
        QFETCH(qreal, radius);
        QFETCH(Look, look);
        QFETCH(qreal, ratio);
        QFETCH(QPoint, shift);
        QFETCH(bool, clipped);
        const QSize canvas = size + QSize(60, 40);
        const QRect rect(QPoint(9, 13), size);
        auto draw = [&](bool inPieces) {
            QImage image = background(canvas, ratio);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(shift);
            if (clipped)
                p.setClipRect(rect.adjusted(5, 5, -40, -5));
            p.setPen(QPen(look.line, look.lineWidth));
            p.setBrush(look.fill);
            if (inPieces)
                drawRoundedFrame(p, rect, radius);
            else
                p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
            // The painter is left as it was: what is drawn after the frame is not clipped to a corner.
            p.fillRect(QRect(0, 0, 4, 4), Qt::red);
            return image;
        };
        const QImage whole = draw(false);
        const QImage pieces = draw(true);
        const QString difference = firstDifference(whole, pieces);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void fillSamePixelsAsTheWholeShape_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QPoint>("shift");
        QTest::addColumn<bool>("clipped");
        QTest::addColumn<bool>("antialiased");
        const QColor bar(0x8b, 0x8d, 0xa8, 60);
        QTest::addRow("loading bar") << QSize(52, 24) << 12.0 << bar << 1.0 << QPoint() << false << true;
        QTest::addRow("loading bar, ratio 2") << QSize(52, 24) << 12.0 << bar << 2.0 << QPoint() << false << true;
        QTest::addRow("loading bar, translated")
            << QSize(52, 24) << 12.0 << bar << 1.0 << QPoint(16, 47) << false << true;
        QTest::addRow("opaque, taller than its corners")
            << QSize(90, 70) << 12.0 << QColor(Qt::darkCyan) << 1.0 << QPoint() << false << true;
        QTest::addRow("odd radius") << QSize(60, 31) << 7.5 << bar << 1.0 << QPoint() << false << true;
        QTest::addRow("as wide as its corners") << QSize(24, 24) << 12.0 << bar << 1.0 << QPoint() << false << true;
        QTest::addRow("too small for its corners") << QSize(23, 40) << 12.0 << bar << 1.0 << QPoint() << false << true;
        QTest::addRow("ratio 1.5: drawn whole") << QSize(52, 24) << 12.0 << bar << 1.5 << QPoint() << false << true;
        QTest::addRow("clipped: drawn whole") << QSize(52, 24) << 12.0 << bar << 1.0 << QPoint() << true << true;
        QTest::addRow("aliased: drawn whole") << QSize(52, 24) << 12.0 << bar << 1.0 << QPoint() << false << false;
    }

    void fillSamePixelsAsTheWholeShape()
    {
        QFETCH(QSize, size);
        QFETCH(qreal, radius);
        QFETCH(QColor, color);
        QFETCH(qreal, ratio);
        QFETCH(QPoint, shift);
        QFETCH(bool, clipped);
        QFETCH(bool, antialiased);
        const QSize canvas = size + QSize(60, 60);
        const QRect rect(QPoint(9, 13), size);
        const QPen pen(Qt::green, 3);
        auto draw = [&](bool inPieces) {
            QImage image = background(canvas, ratio);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, antialiased);
            p.translate(shift);
            if (clipped)
                p.setClipRect(rect.adjusted(3, 3, -20, -3));
            p.setPen(pen);
            p.setBrush(Qt::blue);
            if (inPieces) {
                fillRoundedRect(p, rect, radius, color);
            } else {
                p.save();
                p.setPen(Qt::NoPen);
                p.setBrush(color);
                p.drawRoundedRect(QRectF(rect), radius, radius);
                p.restore();
            }
            // The painter keeps its pen, brush, hints and clip for what comes after.
            p.drawRect(QRect(0, 0, 6, 6));
            p.fillRect(QRect(canvas.width() - 8, canvas.height() - 8, 8, 8), Qt::red);
            return image;
        };
        const QImage whole = draw(false);
        const QImage pieces = draw(true);
        const QString difference = firstDifference(whole, pieces);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
};

QTEST_MAIN(TestRoundedFrame)
#include "tst_roundedframe.moc"
