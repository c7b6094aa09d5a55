// A local shell's throughput: `cat` of a file in a local terminal until the prompt returns, against the
// same bytes read from a bare pseudo-terminal in the same run.
//
//   local_pty_bench [--mb N] [--reps R] [--grid-seconds S]
//
// Writes a file of N MB of text lines (some with colours) into a temporary folder. Then, R times each and
// alternating:
//   - "bare pty" (the ceiling): forkpty runs `cat FILE` and this process reads the terminal's master side in
//     a blocking loop until the terminal hangs up; nothing is done with the bytes;
//   - "local shell": a LocalTerminalView shown in an offscreen window runs bash through the host's
//     LocalPtyService (the application's own path: the socket notifier, the event channel, the terminal
//     controller and engine, the view repainting at most once per display frame); `cat FILE` is typed and the
//     time runs until the shell's prompt comes back.
// Prints the MB/s of each (best and median, over the file's size), the ratio of the medians (local / bare),
// and the longest stall of the UI thread during the local runs (the longest gap between the ticks of a 1 ms
// timer).
// Then nine local shells in a 3 x 3 grid of a 1500 x 1230 window each run `yes` for S seconds: the frames
// the views paint, the time per frame (the timers that build frames and the paint events that draw them,
// over the frames painted) and the longest paint.
// The smoke run uses a small file and a short grid run, and checks only that everything finishes.
#include "CrashFixtures.h"
#include "FixedDeviceIds.h"
#include "LocalPtyService.h"

#include "config/AppTheme.h"
#include "providers/app/AppProviders.h"
#include "providers/settings/ThemeNotifier.h"
#include "screens/workspaces/LocalTerminalView.h"
#include "services/ApiService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "widgets/TerminalTabs.h"
#include "widgets/ThemeStyle.h"

#include "controller/TerminalController.h"
#include "view/TerminalSurface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvane;
using Clock = std::chrono::steady_clock;

namespace {

const QByteArray kPrompt = "bench$ ";

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// N MB of lines of 79 characters and a line end; every eighth line coloured.
bool writeFile(const QString& path, qint64 bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray block;
  for (int i = 0; block.size() < 1024 * 1024; ++i) {
    QByteArray line = QByteArray::number(i).rightJustified(8, '0') + " the quick brown fox jumps over the lazy dog ";
    line += QByteArray(79 - line.size(), char('a' + i % 26));
    if (i % 8 == 0) line = "\x1b[3" + QByteArray::number(1 + i % 6) + "m" + line + "\x1b[0m";
    block += line + '\n';
  }
  for (qint64 written = 0; written < bytes; written += block.size()) {
    if (file.write(block.constData(), std::min<qint64>(block.size(), bytes - written)) < 0) return false;
  }
  return true;
}

// The ceiling: `cat` on a bare pseudo-terminal, read as fast as this process can.
double barePty(const QString& path) {
  const QByteArray file = path.toLocal8Bit();
  winsize size = {};
  size.ws_col = 120;
  size.ws_row = 40;
  const auto start = Clock::now();
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return -1;
  if (pid == 0) {
    execl("/bin/cat", "cat", file.constData(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t got = read(master, buffer.data(), buffer.size());
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    break;  // EIO: cat is done and the terminal hung up
  }
  const double elapsed = seconds(start);
  close(master);
  waitpid(pid, nullptr, 0);
  return elapsed;
}

// The application's core as the local terminal sees it, with the host's real service.
struct Core {
  explicit Core(const QString& dir)
      : reporter(SentryOptions{}, std::make_unique<RecordingSentrySink>()),
        api(QStringLiteral("http://127.0.0.1:9/api")),
        preferences(dir + QStringLiteral("/prefs.ini")) {
    provideCore(registry, CoreFacilities{.reporter = &reporter,
                                         .preferences = &preferences,
                                         .secureStore = &secure,
                                         .api = &api,
                                         .deviceIdSources = &ids,
                                         .localPty = &service});
  }
  SentryReporter reporter;
  ApiService api;
  Preferences preferences;
  InMemorySecureStore secure;
  FixedDeviceIds ids;
  LocalPtyService service;
  TerminalTabs terminalTabs;
  ProviderRegistry registry;
};

// Waits, running the event loop, until the shell under `id` prints its prompt after `after` (or 10 min).
bool waitForPrompt(LocalPty& pty, const QString& id) {
  QByteArray tail;
  bool seen = false;
  LocalPtySubscription subscription = pty.listen(
      &pty,
      [&](const QVariant& event) {
        QString from;
        QByteArray data;
        if (!readLocalPtyEvent(event, &from, &data) || from != id) return;
        tail = (tail + data).right(64);
        if (tail.endsWith(kPrompt)) seen = true;
      },
      [](const QString&) {});
  QElapsedTimer limit;
  limit.start();
  while (!seen && limit.elapsed() < 600000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return seen;
}

struct LocalRun {
  double seconds = -1;
  double longestStallMs = 0;
};

LocalRun localShell(Core& core, LocalTerminalView& view, const QString& path) {
  LocalRun run;
  QElapsedTimer sinceTick;
  QTimer ticks;
  ticks.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    run.longestStallMs = std::max(run.longestStallMs, sinceTick.nsecsElapsed() / 1e6);
    sinceTick.restart();
  });
  const QString command = QStringLiteral("cat '") + path + QStringLiteral("'");
  const auto start = Clock::now();
  sinceTick.start();
  ticks.start(1);
  core.terminalTabs.commands.insertInput(view.tab().id, command + QLatin1Char('\n'));
  const bool done = waitForPrompt(core.service, view.tab().id);
  ticks.stop();
  if (done) run.seconds = seconds(start);
  return run;
}

// Times the events in which the terminal views make their frames: the timers that build a frame (every
// QTimer's timeout is counted, the views' repaint timers being nearly all of them under a flood) and the
// paint events of the views, which draw it.
class TimedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    const bool frame = timing && ((event->type() == QEvent::Timer && qobject_cast<QTimer*>(receiver)) ||
                                  (event->type() == QEvent::Paint && qobject_cast<vardel::TerminalSurface*>(receiver)));
    if (!frame) return QApplication::notify(receiver, event);
    const auto start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    const double spent = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    totalMs += spent;
    if (event->type() == QEvent::Paint) {
      ++paints;
      longestPaintMs = std::max(longestPaintMs, spent);
    }
    return handled;
  }
  bool timing = false;
  double totalMs = 0;
  double longestPaintMs = 0;
  int paints = 0;
};

// Nine local shells in a 3 x 3 grid, each running `yes`, for `seconds`: the time per painted frame.
bool gridOfYes(TimedApplication& app, Core& core, double seconds) {
  QWidget window;
  new ThemeScope(buildDarkTheme(), &window);
  auto* grid = new QGridLayout(&window);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(10);
  std::vector<LocalTerminalView*> views;
  for (int i = 0; i < 9; ++i) {
    TerminalTab tab;
    tab.id = QStringLiteral("local-2-%1").arg(i + 1);
    tab.type = TabKind::shell;
    views.push_back(new LocalTerminalView(core.registry, core.terminalTabs.commands, tab, &window));
    grid->addWidget(views.back(), i / 3, i % 3);
  }
  window.resize(1500, 1230);
  window.show();
  // Every shell shows its prompt first (already shown, or when it comes).
  const auto prompted = [&] {
    return std::all_of(views.begin(), views.end(), [](LocalTerminalView* view) {
      view->controller().selectAll();
      const bool shown = view->controller().selectedText().contains(QString::fromLatin1(kPrompt.trimmed()));
      view->controller().clearSelection();
      return shown;
    });
  };
  QElapsedTimer limit;
  limit.start();
  while (!prompted()) {
    if (limit.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  for (LocalTerminalView* view : views) core.terminalTabs.commands.insertInput(view->tab().id, QStringLiteral("yes\n"));
  app.timing = true;
  QElapsedTimer elapsed;
  elapsed.start();
  // At least `seconds`, and on until a frame was painted: a loaded machine may paint none in a short run. The
  // limit only catches views that never paint.
  while (elapsed.elapsed() < seconds * 1000 || (app.paints == 0 && elapsed.elapsed() < 120000))
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  app.timing = false;
  std::printf(
      "nine local shells running yes, %.1f s: %d frames painted, %.2f ms per frame (building and painting), "
      "longest paint %.2f ms\n",
      elapsed.elapsed() / 1000.0, app.paints, app.paints ? app.totalMs / app.paints : 0.0, app.longestPaintMs);
  for (LocalTerminalView* view : views) delete view;
  return app.paints > 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  TimedApplication app(argc, argv);
  int mb = 100;
  int reps = 3;
  double gridSeconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mb")) mb = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--reps")) reps = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--grid-seconds")) gridSeconds = std::max(0.5, std::atof(argv[i + 1]));
  }

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("output.txt"));
  if (!writeFile(path, qint64(mb) * 1024 * 1024)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  // The user's shell: bash with a prompt this benchmark knows, in a home of its own.
  QFile profile(dir.filePath(QStringLiteral(".bash_profile")));
  if (!profile.open(QIODevice::WriteOnly) || profile.write("PS1='" + kPrompt + "'\nunset PROMPT_COMMAND\n") < 0)
    return 1;
  profile.close();
  qputenv("HOME", dir.path().toUtf8());
  qputenv("SHELL", "/bin/bash");

  Core core(dir.path());
  QWidget window;
  new ThemeScope(buildDarkTheme(), &window);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  TerminalTab tab;
  tab.id = QStringLiteral("local-1-1");
  tab.type = TabKind::shell;
  auto* view = new LocalTerminalView(core.registry, core.terminalTabs.commands, tab, &window);
  column->addWidget(view);
  window.resize(1200, 800);
  window.show();
  if (!waitForPrompt(core.service, tab.id)) {
    std::fprintf(stderr, "the local shell showed no prompt\n");
    return 1;
  }

  std::vector<double> bare, local;
  double longestStall = 0;
  for (int r = 0; r < reps; ++r) {
    const double b = barePty(path);
    const LocalRun l = localShell(core, *view, path);
    if (b <= 0 || l.seconds <= 0) {
      std::fprintf(stderr, "a run did not finish (bare %.3f s, local %.3f s)\n", b, l.seconds);
      return 1;
    }
    bare.push_back(mb / b);
    local.push_back(mb / l.seconds);
    longestStall = std::max(longestStall, l.longestStallMs);
    // The terminal's screen is cleared between runs, so that each starts from the same scrollback.
    view->controller().clear();
  }
  const double bareMedian = median(bare), localMedian = median(local);
  std::printf("cat of %d MB, %d runs each\n", mb, reps);
  std::printf("bare pty (ceiling): best %.1f MB/s, median %.1f MB/s\n", *std::max_element(bare.begin(), bare.end()),
              bareMedian);
  std::printf("local shell:        best %.1f MB/s, median %.1f MB/s\n", *std::max_element(local.begin(), local.end()),
              localMedian);
  std::printf("local / bare = %.2f\n", localMedian / bareMedian);
  std::printf("longest UI stall during the local runs: %.1f ms\n", longestStall);
  delete view;
  return gridOfYes(app, core, gridSeconds) ? 0 : 1;
}
