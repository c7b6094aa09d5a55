// The terminal view's costs, each against a reference measured in the same run.
//
//   view_bench [--mb N] [--reps R] [--views V] [--lines L] [--only frame|throughput|memory] [--reference 0|1]
//
// Frame: grids of 200 x 60 and 400 x 120 cells of mixed colours, bold, wide characters and box drawing,
//   built and painted offscreen into an image of the format of a widget's backing store (RGB32), which the
//   view draws the cells straight into: with every row rebuilt while the engine's cells stay as they were
//   (what a selection, blink or theme change costs; also split into building the rows and drawing them
//   into the image), with every row changed in the engine (the next screen of lines), and
//   with one dirty row (only the changed part drawn, as the view does); medians of R frames (R / 2 for the
//   larger grid), the cost per cell, and the ratio against the reference of drawing the same 60 lines with
//   one QPainter::drawText each (--reference 0 leaves the reference out, so that a profile of the run shows
//   the frames alone). Then the median of R whole frames of a screen full of operator runs (laid out as
//   text rather than drawn from the atlas).
// Throughput: N MB of mixed output in 64 KiB writes (what the local terminal reads per turn; SSH delivers
//   32 KiB reads) into a controller shown by a view of the same 200 x 60 grid, with the event loop run
//   between writes, against the same bytes written into a bare engine terminal and into a controller
//   without a view, in turns of about 25-50 MB each (each turn started by another path). The bare engine
//   has the modes the controller sets (grapheme clustering among them, which costs the engine itself some
//   tenth on this stream), so that the ratios count what the controller and the view add; a second bare
//   engine at its default modes shows what those modes cost. The view's time runs from its first write to
//   its last; the frame that shows the last state once output stops comes after that, outside every
//   path's time. Prints the MB/s, the ratios of view to engine and of controller to engine (medians over
//   the turns, by the wall clock and by processor time), and the paints a second during the flood. A fifth
//   path feeds the same view as an SSH tab does: 32 KiB reads, each recorded in the tab's transcript first; a
//   sixth the same while a line is being typed in the tab (a key pressed, no Enter yet), whose echo the
//   transcript watches for in every read.
// Memory: V views with controllers of L lines of scrollback each, filled; resident memory before and after.
#include "view/TerminalSurface.h"

#include "impl/Terminal.h"
#include "services/TerminalContextRegistry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <vector>

using namespace vardel;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Processor time of the whole process (every thread), in milliseconds: unlike the wall clock, it does not
// count the time other processes took the processor away.
double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

class NoConnection final : public TextInputConnection {
 public:
  void setEditingState(const TextEditingValue&) override {}
  void updateConfig(const TextInputConfiguration&) override {}
  void show() override {}
  void setGeometry(const QRectF&, const QRectF&, const QSizeF&, const QTransform&) override {}
  void close() override {}
};
class NoTextInput final : public TextInputPlatform {
 public:
  std::unique_ptr<TextInputConnection> attach(const TextInputConfiguration&) override {
    return std::make_unique<NoConnection>();
  }
};
class IdleTimer final : public OneShotTimer {
 public:
  void start(int, std::function<void()>) override {}
  void cancel() override {}
};

std::unique_ptr<TerminalControllerImpl> makeController(int scrollback, OutputLoad load = {}) {
  TerminalConfig config = applicationTerminalConfig(nullptr);
  config.scrollbackLimit = scrollback;
  return std::make_unique<TerminalControllerImpl>(config, std::make_shared<NoTextInput>(),
                                                  std::make_unique<IdleTimer>(), std::move(load));
}

// One screen line of exactly `cols` cells: colours, bold, box drawing and wide characters, then plain words.
QByteArray mixedLine(int i, int cols) {
  QByteArray b;
  b += "\x1b[3" + QByteArray::number(i % 8) + "m";
  b += "\xe2\x94\x82 ";              // box drawing
  b += "\x1b[1mbold\x1b[22m ";       // bold
  b += "\xe4\xb8\xad\xe6\x96\x87 ";  // two wide characters
  b += "\x1b[38;5;" + QByteArray::number(16 + i % 200) + "mindexed ";
  b += "\x1b[38;2;200;120;" + QByteArray::number(i % 255) + "mrgb\x1b[0m ";
  b += "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\xbc ";
  int cells = 29;
  const QByteArray word = "text=" + QByteArray::number(i) + " ";
  while (cells + word.size() <= cols) {
    b += word;
    cells += int(word.size());
  }
  b += QByteArray(std::max(cols - cells, 0), ' ');
  return b;
}

// A whole screen of mixed lines, starting at line `first`, from the top left corner.
QByteArray mixedScreen(int first, int cols, int rows) {
  QByteArray screen = "\x1b[H";
  for (int i = 0; i < rows; ++i) screen += mixedLine(first + i, cols) + (i + 1 < rows ? "\r\n" : "");
  return screen;
}

// One screen line full of operator runs (two or more operator characters in a row, laid out as text):
// a directory listing, arrows, a bar and comparisons.
QByteArray operatorLine(int i) {
  QByteArray b = "\x1b[3" + QByteArray::number(i % 8) + "m-rw-r--r-- 1 user user " + QByteArray::number(i * 37) +
                 " Dec 15 file" + QByteArray::number(i) +
                 ".txt -> target ==> [|||||||    ] 42% :: a != b && c <= d // done\x1b[0m ";
  while (b.size() < 230) b += "x-- ";
  return b;
}

long residentKb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

TerminalTheme theme() {
  TerminalTheme t;
  t.fontFamily = QStringLiteral("DejaVu Sans Mono");
  t.fontSize = 13;
  return t;
}

CellMetrics benchMetrics() {
  CellMetrics m;
  m.cellWidth = 8;
  m.cellHeight = 16;
  m.baseline = 12;
  m.underlinePosition = 14;
  m.strikethroughPosition = 8;
  return m;
}

struct FrameFigures {
  int cols = 0, rows = 0;
  double rebuilt = 0, build = 0, draw = 0;  // every row rebuilt, the engine's cells unchanged
  double changed = 0, changedBuild = 0;     // every row changed in the engine
  double oneRow = 0, oneRowFrame = 0;       // one dirty row, as the view draws it
};

// The frame costs of a cols x rows grid of mixed lines, medians of `reps` frames.
FrameFigures measureFrames(int cols, int rows, int reps, TerminalRenderCache& cache) {
  auto controller = makeController(1000);
  const CellMetrics m = benchMetrics();
  TerminalScrollPosition position;
  TerminalRenderBox box(*controller, theme(), m, position, cache, {}, 1.0);
  box.layout(QSizeF(cols * m.cellWidth, rows * m.cellHeight));
  controller->write(mixedScreen(0, cols, rows));
  const QSize pixels(int(cols * m.cellWidth), int(rows * m.cellHeight));
  // Drawn into an image of the format a widget's backing store has (offscreen and on X11).
  QImage image(pixels, QImage::Format_RGB32);
  for (int warm = 0; warm < 2; ++warm) {
    QPainter p(&image);
    box.paint(p);  // the first frame fills the atlas
  }
  const QRegion whole(QRect(QPoint(0, 0), pixels));
  std::vector<double> rebuilt, build, draw, changed, changedBuild, one, oneFrame;
  for (int r = 0; r < reps; ++r) {
    // Every row rebuilt while the engine's cells stay as they were (a selection, blink or theme change).
    box.frameBuilder().markAllRowsDirty();
    auto t = Clock::now();
    {
      QPainter p(&image);
      box.paint(p);
    }
    rebuilt.push_back(ms(t));
    // Its parts: building the rows, then drawing them (the cells straight into the image, the cursor over
    // them), as a widget's paint does after the frame was built.
    box.frameBuilder().markAllRowsDirty();
    t = Clock::now();
    box.frameBuilder().sync(controller->terminal(), QString(), false);
    build.push_back(ms(t));
    t = Clock::now();
    {
      QPainter p(&image);
      box.paintBuilt(p, whole);
    }
    draw.push_back(ms(t));
    // Every row changed in the engine: the next screen, each line moved up by one.
    controller->write(mixedScreen(r + 1, cols, rows));
    t = Clock::now();
    {
      QPainter p(&image);
      box.paint(p);
    }
    changed.push_back(ms(t));
    controller->write(mixedScreen(r + 2, cols, rows));
    t = Clock::now();
    box.frameBuilder().sync(controller->terminal(), QString(), true);
    changedBuild.push_back(ms(t));
    {
      QPainter p(&image);
      box.paint(p);
    }
    // As the view does it: the frame is built, and only what changed is drawn from it.
    controller->write(QByteArray("\x1b[30;10H") + char('a' + r % 26));
    t = Clock::now();
    const QRegion region = box.paintFrame();
    {
      QPainter q(&image);
      box.paintBuilt(q, region);
    }
    one.push_back(ms(t));
    controller->write(QByteArray("\x1b[31;10H") + char('a' + r % 26));
    t = Clock::now();
    box.paintFrame();
    oneFrame.push_back(ms(t));
  }
  box.dispose();
  controller->dispose();
  FrameFigures f;
  f.cols = cols;
  f.rows = rows;
  f.rebuilt = median(rebuilt);
  f.build = median(build);
  f.draw = median(draw);
  f.changed = median(changed);
  f.changedBuild = median(changedBuild);
  f.oneRow = median(one);
  f.oneRowFrame = median(oneFrame);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  int mb = 200, reps = 31, views = 10, lines = 10000;
  const char* only = nullptr;
  bool withReference = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mb")) mb = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--reps")) reps = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--views")) views = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--lines")) lines = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    else if (!std::strcmp(argv[i], "--reference")) withReference = std::atoi(argv[i + 1]) != 0;
  }
  auto runs = [only](const char* name) { return !only || !std::strcmp(only, name); };

  // ---- frame
  if (runs("frame")) {
    TerminalRenderCache cache;
    const FrameFigures small = measureFrames(200, 60, reps, cache);
    const FrameFigures large = measureFrames(400, 120, std::max(1, reps / 2), cache);
    for (const FrameFigures* f : {&small, &large}) {
      const double cells = double(f->cols) * f->rows;
      std::printf(
          "frame %dx%d, every row rebuilt, cells as before (selection, blink, theme): median %.3f ms (%.1f ns per "
          "cell; building %.3f ms, drawing straight into the image %.3f ms, no frame kept or copied)\n",
          f->cols, f->rows, f->rebuilt, f->rebuilt * 1e6 / cells, f->build, f->draw);
      std::printf("frame %dx%d, every row changed in the engine: median %.3f ms (%.1f ns per cell; building %.3f ms)\n",
                  f->cols, f->rows, f->changed, f->changed * 1e6 / cells, f->changedBuild);
    }
    std::printf(
        "frame 200x60, one dirty row:   median %.3f ms (%.3f ms of it building the row, the rest drawing the "
        "changed part straight into the image)\n",
        small.oneRow, small.oneRowFrame);
    CellMetrics m = benchMetrics();
    QImage image(200 * 8, 60 * 16, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> reference;
    const QFont font = QFont(theme().fontFamily);
    std::vector<QString> text;
    for (int i = 0; i < 60; ++i) text.push_back(QString::fromUtf8(mixedLine(i, 200)).left(200));
    for (int r = 0; r < (withReference ? reps : 0); ++r) {
      const auto t0 = Clock::now();
      QPainter p(&image);
      p.fillRect(image.rect(), Qt::black);
      p.setFont(font);
      p.setPen(Qt::white);
      for (int i = 0; i < 60; ++i) p.drawText(QPointF(0, i * 16 + 12), text[size_t(i)]);
      p.end();
      reference.push_back(ms(t0));
    }
    // A screen of operator runs, every row dirty.
    std::vector<double> operators;
    {
      auto opController = makeController(1000);
      TerminalScrollPosition opPosition;
      TerminalRenderBox opBox(*opController, theme(), m, opPosition, cache, {}, 1.0);
      opBox.layout(QSizeF(200 * 8, 60 * 16));
      QByteArray opScreen = "\x1b[H";
      for (int i = 0; i < 60; ++i) opScreen += operatorLine(i) + (i < 59 ? "\r\n" : "");
      opController->write(opScreen);
      for (int r = 0; r <= reps; ++r) {
        opBox.frameBuilder().markAllRowsDirty();
        const auto t0 = Clock::now();
        QPainter p(&image);
        opBox.paint(p);
        p.end();
        if (r > 0) operators.push_back(ms(t0));  // (the first frame fills the atlas)
      }
      opBox.dispose();
      opController->dispose();
    }
    const double ref = median(reference);
    std::printf("frame 200x60, every row dirty, operator runs: median %.3f ms (%.1f ns per cell)\n", median(operators),
                median(operators) * 1e6 / 12000);
    if (withReference)
      std::printf("reference (60 drawText lines): median %.3f ms; 200x60 frame, every row rebuilt / reference = %.2f\n",
                  ref, ref > 0 ? small.rebuilt / ref : 0);
  }

  // ---- throughput
  // The three paths take turns on slices of the same bytes, so that a machine whose load changes while the
  // benchmark runs changes every path alike; the figures are the medians over the slices.
  if (runs("throughput")) {
    QByteArray chunk;
    for (int i = 0; chunk.size() < 64 * 1024; ++i) chunk += mixedLine(i, 200) + "\r\n";
    const qint64 total = qint64(mb) * 1024 * 1024;
    const int chunks = std::max(1, int(total / chunk.size()));
    const int slices = std::clamp(mb / 25, 1, 8);
    const int perSlice = std::max(1, chunks / slices);
    const double sliceMb = double(perSlice) * chunk.size() / (1024.0 * 1024.0);

    // The engine as the controller sets it up, and as it comes. The two controllers share one output load,
    // as the application's terminals do.
    const OutputLoad load;
    auto alone = makeController(10000, load);
    libghostty::Terminal bare(200, 60, 10000);
    for (const auto& [mode, enabled] : alone->config().modes) bare.modeSet(mode, enabled);
    libghostty::Terminal bareDefaults(200, 60, 10000);
    alone->terminal().resize(200, 60, 8, 16);
    auto controller = makeController(10000, load);
    TerminalSurface::Options options;
    options.theme = theme();
    TerminalSurface view(*controller, options);
    // The view's grid is the others' 200 x 60: a narrower grid would wrap every line in two.
    view.resize(int(std::ceil(200 * view.metrics().cellWidth + 16.5)),
                int(std::ceil(60 * view.metrics().cellHeight + 16.5)));
    view.show();
    int paints = 0;
    struct Counter : QObject {
      int* n;
      explicit Counter(int* c) : n(c) {}
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++*n;
        return false;
      }
    } counter(&paints);
    view.installEventFilter(&counter);
    QCoreApplication::processEvents();
    // Every path starts full: its scrollback holds as many lines as it keeps, its pages are mapped and the
    // view has drawn once, so that every slice measures a flood that has gone on for a while.
    auto drainView = [&view] {
      QElapsedTimer drain;
      drain.start();
      while (view.renderBox().frameDirty() && drain.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      QCoreApplication::processEvents();
    };
    for (qsizetype lines = 0; lines <= 10000 + 60; lines += chunk.count('\n')) {
      bare.write(chunk);
      bareDefaults.write(chunk);
      alone->write(chunk);
      controller->write(chunk);
    }
    if (bare.scrollbackRows() < 10000 || alone->terminal().scrollbackRows() < 10000)
      std::fprintf(stderr, "the warm-up left the scrollback short of full\n");
    drainView();

    // An SSH tab's session records every read in the tab's transcript before the controller gets it, and
    // hands that time to the controller's write() as its own work on the bytes (SshTerminalSession::
    // terminalOutput, SshTabView).
    // The second SSH tab has a key typed into it.
    korvane::TerminalContextRegistry transcripts;
    const QString sshTabs[] = {QStringLiteral("tab"), QStringLiteral("typing")};
    transcripts.recordInput(sshTabs[1], QStringLiteral("x"));
    const QByteArray sshReads[] = {chunk.left(chunk.size() / 2), chunk.mid(chunk.size() / 2)};
    std::vector<double> engineRates, defaultsRates, controllerRates, viewRates, ratios, aloneRatios, cpuRatios,
        cpuAloneRatios, modesRatios, sshRates[2], sshRatios[2], cpuSshRatios[2];
    double viewMs = 0, sshMs[2] = {};
    int floodPaints = 0, sshPaints[2] = {};
    constexpr int kPaths = 6;
    for (int s = 0; s < slices; ++s) {
      double engineMs = 0, defaultsMs = 0, controllerMs = 0, sliceViewMs = 0, sliceSshMs[2] = {}, engineCpu = 0,
             defaultsCpu = 0, controllerCpu = 0, viewCpu = 0, sshCpu[2] = {};
      // Each turn starts with another path, so that whatever the first of a turn pays (caches, a clock that
      // slowed while the view was idle) falls on every path alike.
      for (int k = 0; k < kPaths; ++k) {
        const int path = (s + k) % kPaths;
        const auto t0 = Clock::now();
        const double cpu0 = processCpuMs();
        if (path == 0) {
          for (int i = 0; i < perSlice; ++i) bare.write(chunk);
          engineMs = ms(t0);
          engineCpu = processCpuMs() - cpu0;
        } else if (path == 3) {
          for (int i = 0; i < perSlice; ++i) bareDefaults.write(chunk);
          defaultsMs = ms(t0);
          defaultsCpu = processCpuMs() - cpu0;
        } else if (path == 1) {
          for (int i = 0; i < perSlice; ++i) {
            alone->write(chunk);
            QCoreApplication::processEvents();
          }
          controllerMs = ms(t0);
          controllerCpu = processCpuMs() - cpu0;
        } else {
          // Into the shown controller, the event loop run after each write: as the local terminal reads (64
          // KiB), or in SSH's 32 KiB reads, each recorded in the tab's transcript first.
          const bool ssh = path >= 4;
          const int tab = path == 5 ? 1 : 0;
          const int paintsBefore = paints;
          for (int i = 0; i < perSlice; ++i) {
            for (const QByteArray& read : ssh ? sshReads : std::span<const QByteArray>(&chunk, 1)) {
              // As the tab does, the transcript's time counts toward the flood the view's frames are paced by.
              std::chrono::nanoseconds recording{0};
              if (ssh) {
                const auto recordingStart = Clock::now();
                transcripts.recordOutputBytes(sshTabs[tab], read);
                recording = Clock::now() - recordingStart;
              }
              controller->write(read, recording);
              QCoreApplication::processEvents();
            }
          }
          (ssh ? sliceSshMs[tab] : sliceViewMs) = ms(t0);
          (ssh ? sshCpu[tab] : viewCpu) = processCpuMs() - cpu0;
          (ssh ? sshPaints[tab] : floodPaints) += paints - paintsBefore;
          // The flood ends here: the view shows its last state once the thread is idle, outside the timing
          // (and not inside the next path's turn).
          drainView();
        }
      }
      viewMs += sliceViewMs;
      for (int tab = 0; tab < 2; ++tab) {
        sshMs[tab] += sliceSshMs[tab];
        sshRates[tab].push_back(sliceMb / (sliceSshMs[tab] / 1000));
        sshRatios[tab].push_back(engineMs / sliceSshMs[tab]);
        cpuSshRatios[tab].push_back(engineCpu / sshCpu[tab]);
      }
      engineRates.push_back(sliceMb / (engineMs / 1000));
      defaultsRates.push_back(sliceMb / (defaultsMs / 1000));
      modesRatios.push_back(defaultsCpu / engineCpu);
      controllerRates.push_back(sliceMb / (controllerMs / 1000));
      viewRates.push_back(sliceMb / (sliceViewMs / 1000));
      ratios.push_back(engineMs / sliceViewMs);
      aloneRatios.push_back(engineMs / controllerMs);
      cpuRatios.push_back(engineCpu / viewCpu);
      cpuAloneRatios.push_back(engineCpu / controllerCpu);
    }
    auto lowest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    auto highest = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf(
        "throughput %.0f MB in %d slices: engine alone %.1f MB/s, controller without a view %.1f MB/s, "
        "controller + view %.1f MB/s; controller + view / engine = %.2f (median per slice, range %.2f-%.2f), "
        "controller without a view / engine = %.2f (range %.2f-%.2f); %d paints during the flood in %.0f ms "
        "(%.1f per second)\n"
        "throughput by processor time (all threads; steadier on a loaded machine): controller + view / engine = "
        "%.2f (range %.2f-%.2f), controller without a view / engine = %.2f (range %.2f-%.2f)\n"
        "throughput of the engine at its default modes %.1f MB/s; with the application's modes the engine alone "
        "keeps %.2f of that (by processor time, range %.2f-%.2f)\n"
        "throughput as an SSH tab (32 KiB reads, each recorded in the transcript, into the controller + view): "
        "%.1f MB/s; / engine = %.2f (range %.2f-%.2f; by processor time %.2f, range %.2f-%.2f); %.1f paints per "
        "second\n"
        "throughput as an SSH tab while a line is typed (its echo watched for in every read): %.1f MB/s; / engine = "
        "%.2f (range %.2f-%.2f; by processor time %.2f, range %.2f-%.2f); %.1f paints per second\n",
        sliceMb * slices, slices, median(engineRates), median(controllerRates), median(viewRates), median(ratios),
        lowest(ratios), highest(ratios), median(aloneRatios), lowest(aloneRatios), highest(aloneRatios), floodPaints,
        viewMs, floodPaints / (viewMs / 1000), median(cpuRatios), lowest(cpuRatios), highest(cpuRatios),
        median(cpuAloneRatios), lowest(cpuAloneRatios), highest(cpuAloneRatios), median(defaultsRates),
        median(modesRatios), lowest(modesRatios), highest(modesRatios), median(sshRates[0]), median(sshRatios[0]),
        lowest(sshRatios[0]), highest(sshRatios[0]), median(cpuSshRatios[0]), lowest(cpuSshRatios[0]),
        highest(cpuSshRatios[0]), sshPaints[0] / (sshMs[0] / 1000), median(sshRates[1]), median(sshRatios[1]),
        lowest(sshRatios[1]), highest(sshRatios[1]), median(cpuSshRatios[1]), lowest(cpuSshRatios[1]),
        highest(cpuSshRatios[1]), sshPaints[1] / (sshMs[1] / 1000));
    bare.dispose();
    bareDefaults.dispose();
    alone->dispose();
    controller->dispose();
  }

  // ---- memory
  if (runs("memory")) {
    const long before = residentKb();
    std::vector<std::unique_ptr<TerminalControllerImpl>> controllers;
    std::vector<std::unique_ptr<TerminalSurface>> shown;
    auto cache = std::make_shared<TerminalRenderCache>();
    QByteArray fill;
    for (int i = 0; i < lines + 60; ++i) fill += mixedLine(i, 120) + "\r\n";
    for (int v = 0; v < views; ++v) {
      controllers.push_back(makeController(lines));
      TerminalSurface::Options options;
      options.theme = theme();
      shown.push_back(std::make_unique<TerminalSurface>(*controllers.back(), options));
      shown.back()->resize(1000, 700);
      controllers.back()->write(fill);
      shown.back()->grabImage();
    }
    QCoreApplication::processEvents();
    const long after = residentKb();
    std::printf(
        "memory: %d views of %d scrollback lines: %.1f MB resident for them (%.1f MB before, %.1f "
        "MB after)\n",
        views, lines, (after - before) / 1024.0, before / 1024.0, after / 1024.0);
    shown.clear();
    for (auto& c : controllers) c->dispose();
  }
  return 0;
}
