// Cost of filling a fresh glyph atlas, against drawing the same glyphs straight into an image, in one run.
//
//   atlas_bench [--glyphs N] [--reps R]
//
// Each repetition creates a fresh atlas for DejaVu Sans Mono at 14 px (which preseeds printable ASCII and
// the underline styles), adds N distinct CJK ideographs over two cells and regenerates the images, as the
// first frame of a screen full of new text would. The reference lays out and draws the same ideographs
// with QPainter::drawText into an image of the same size. The best of R runs is kept. Prints the preseed
// time, the time per glyph of both and the ratio. Without a CJK font the ideographs are drawn as the
// fallback's missing-glyph boxes; the work per glyph is the same.
#include "rendering/atlas/Atlas.h"
#include "rendering/atlas/font/TerminalFonts.h"
#include "rendering/atlas/font/TextLayoutSupport.h"

#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace vardel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  int glyphs = 1000, reps = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--glyphs")) glyphs = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--reps")) reps = std::max(1, std::atoi(argv[i + 1]));
  }

  const QString family = QStringLiteral("DejaVu Sans Mono");
  AtlasConfig config;
  config.fontFamily = family;
  config.fontSize = 14;
  config.metrics = measureCellMetrics(FontDataResolver::trySystemFonts(family), family, 1, 14);

  double bestPreseed = 1e9, bestAtlas = 1e9, bestReference = 1e9;
  for (int rep = 0; rep < reps; ++rep) {
    auto start = Clock::now();
    Atlas atlas(config);
    bestPreseed = std::min(bestPreseed, seconds(start));
    start = Clock::now();
    for (int k = 0; k < glyphs; ++k) atlas.tryAddCodepoint(0x4E00 + k, false, false, 2);
    atlas.ensureImage();
    bestAtlas = std::min(bestAtlas, seconds(start));

    const QSize size(atlas.textLane().texture().width(), atlas.textLane().texture().height());
    start = Clock::now();
    QImage image = makeLayoutImage(size.width(), size.height());
    {
      QPainter p(&image);
      p.setPen(Qt::white);
      p.setFont(makePixelFont(family, 14, 400, false, defaultFontFamilyFallback()));
      const int cw = int(std::ceil(config.metrics.cellWidth * 2)) + 1;
      const int ch = int(std::ceil(config.metrics.cellHeight)) + 1;
      const int perRow = std::max(1, size.width() / cw);
      for (int k = 0; k < glyphs; ++k) {
        const char32_t cp = char32_t(0x4E00 + k);
        p.drawText(QPointF((k % perRow) * cw, (k / perRow) * ch + config.metrics.baseline), QString::fromUcs4(&cp, 1));
      }
    }
    bestReference = std::min(bestReference, seconds(start));
  }
  std::printf("atlas preseed (94 ASCII + 5 underlines): %.2f ms\n", bestPreseed * 1e3);
  std::printf("atlas fill, %d CJK glyphs: %.1f us per glyph\n", glyphs, bestAtlas / glyphs * 1e6);
  std::printf("direct drawText, same glyphs: %.1f us per glyph\n", bestReference / glyphs * 1e6);
  std::printf("ratio atlas / direct: %.2f\n", bestAtlas / bestReference);
  return 0;
}
