// Start-up of the home screen: from process start to the first painted home screen, against the local
// account service (the fake of tests/fakes, on loopback), with a warm disk.
//
//   home_start_bench [--reps R] [--cpu N|any] [--each] [--frames DIR]
//
// Starts the fake account service and signs the seeded account in once. Then it starts this program again as a
// child, R times in each of two modes, and times from the start of the child process until it reports its first
// frame:
//   - "bare": the reference, a Qt Widgets window with one label (what any Qt program pays to paint at all);
//   - "home": the home screen of a signed-in user, built as the application builds it (its font list, the core's
//     providers against the service, the themed window, the sidebar, the dashboard and the footer); its loads
//     start on the turn after its first frame, as in the application, so they are not part of the figure.
// Both modes run the same executable, so the loading of its libraries is in both.
//
// Both modes are measured in the same conditions, so that the ratio means the same thing run after run:
//   - every child runs on one processor: the one given with --cpu, otherwise the one this program is confined to
//     (taskset), otherwise the least busy one over half a second before the runs. Left to the scheduler (--cpu any)
//     a child lands wherever a core is free at the moment, and on a machine shared with other work the two modes
//     meet different neighbours from run to run: their medians then move against each other and the ratio jumps;
//   - the two modes run in pairs, back to back, and every other pair in the other order, so that what a child
//     leaves behind (the memory it freed, the caches it warmed) reaches both modes alike;
//   - a child keeps the times of its steps and writes them once its frame is out: this program sleeps while a
//     child starts, instead of waking for each step on the processor the child may need.
// Prints the best and the median of each mode, the ratio of the medians (home / bare: how many bare windows the
// home screen costs), the home screen's median against the 300 ms aim, the same ratio in processor time (what the
// child used of its processor until its first frame, user and kernel), and where the time goes: each child reports
// when it reached its steps (main, the font list, the toolkit, the screen built, shown, painted) and the median of
// each phase is printed. --each prints every pair as it is measured, with the processor each child painted on.
// On a loaded virtual machine the processor time of a child grows with the load as well (two to four times the
// figure of a quiet machine here), so neither figure holds while the machine is loaded: compare runs taken when it
// is not.
// The smoke run checks only that both modes paint.
// With --frames DIR it times nothing and saves the first frames instead (the bare window, the home screen in the
// dark and the light theme), as the platform shows them, for people to compare before and after a change.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "RecordingUrlOpener.h"
#include "StartupHarness.h"

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "providers/app/AppProviders.h"
#include "screens/home/HomeScreen.h"
#include "screens/home/HomeSections.h"
#include "services/ApiService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "widgets/TerminalTabs.h"
#include "widgets/ThemeStyle.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace korvane;

namespace {

// The child's steps, in order, each reported with the time it was reached, so that the parent tells the phases
// apart (the bare window has no "fonts" and no "built").
const char* const kSteps[] = {"main", "fonts", "toolkit", "built", "shown", "painted"};

// Nanoseconds on the monotonic clock, the same in the parent and its children.
long long monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The steps the child reached, with their times. They are written out together once the frame is out, so that the
// parent (waiting for them) is not woken while the child starts.
std::vector<std::pair<const char*, long long>> reached;

void mark(const char* step) { reached.emplace_back(step, monotonicNs()); }

// Writes the steps, then the processor the child is on and the processor time it has used so far (its own and the
// kernel's on its behalf, in nanoseconds).
void reportSteps() {
  for (const auto& [step, ns] : reached) std::printf("%s %lld\n", step, ns);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ns = [](const timeval& t) { return (long long)t.tv_sec * 1000000000LL + (long long)t.tv_usec * 1000LL; };
  std::printf("cpu %d\nprocessor %lld\n", sched_getcpu(), ns(usage.ru_utime) + ns(usage.ru_stime));
  std::fflush(stdout);
}

// Writes "painted" on the watched widget's first paint and ends the program; with a file name, saves the
// first frame there first (what the screen shows, read back from the platform, not painted again), and reports
// no frame when it cannot.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QString frameFile) : _frameFile(std::move(frameFile)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !_done) {
      _done = true;
      const WId window = static_cast<QWidget*>(watched)->window()->winId();
      QTimer::singleShot(0, qApp, [file = _frameFile, window] {
        if (!file.isEmpty() && !QGuiApplication::primaryScreen()->grabWindow(window).save(file)) {
          std::fprintf(stderr, "could not save the first frame to %s\n", qPrintable(file));
          QCoreApplication::exit(1);  // reports no first frame: the parent says the frames were not all saved
          return;
        }
        mark("painted");
        reportSteps();
        QCoreApplication::exit(0);
      });
    }
    return false;
  }

 private:
  QString _frameFile;
  bool _done = false;
};

// The value after `name` on the command line, or null.
const char* argument(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return nullptr;
}

int runChild(int argc, char** argv, const char* mode) {
  mark("main");
  // The home screen starts as the application does, with its font list; the bare window as any Qt program.
  if (std::strcmp(mode, "home") == 0) {
    leaveOutWebFontCopies();
    mark("fonts");
  }
  QApplication app(argc, argv);
  mark("toolkit");
  const char* frameFile = argument(argc, argv, "--frame");
  const char* theme = argument(argc, argv, "--theme");
  FirstPaint watch(frameFile ? QString::fromLocal8Bit(frameFile) : QString());
  if (std::strcmp(mode, "bare") == 0) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("Korvane"), &window);
    layout->addWidget(label);
    label->installEventFilter(&watch);
    window.resize(1400, 900);
    window.show();
    mark("shown");
    return app.exec();
  }
  // The home screen against the service whose address and session token the parent passes on.
  const QString api = qEnvironmentVariable("KORVANE_BENCH_API");
  const QString token = qEnvironmentVariable("KORVANE_BENCH_TOKEN");
  QTemporaryDir dir;
  SentryReporter reporter(SentryOptions{}, std::make_unique<RecordingSentrySink>());
  ApiService rest(api);
  rest.setToken(token);
  Preferences prefs(dir.filePath(QStringLiteral("prefs.ini")));
  InMemorySecureStore secure;
  FixedDeviceIds deviceId;
  RecordingUrlOpener opener;
  auto registry = std::make_unique<ProviderRegistry>();
  provideCore(*registry, CoreFacilities{.reporter = &reporter,
                                        .preferences = &prefs,
                                        .secureStore = &secure,
                                        .api = &rest,
                                        .deviceIdSources = &deviceId,
                                        .urlOpener = &opener});
  auto window = std::make_unique<QWidget>();
  const bool light = theme && std::strcmp(theme, "light") == 0;
  new ThemeScope(light ? buildLightTheme() : buildDarkTheme(), window.get());
  new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, window.get());
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  HomeSections sections;
  TerminalTabs terminalTabs;
  auto* home = new HomeScreen(*registry, sections, terminalTabs.commands, window.get());
  layout->addWidget(home);
  home->installEventFilter(&watch);
  mark("built");
  window->resize(1400, 900);
  window->show();
  mark("shown");
  const int status = app.exec();
  window.reset();
  registry.reset();
  return status;
}

using Steps = std::map<std::string, double>;  // milliseconds from the start of the child to each step

// Where the children run: one processor for all of them, or (kAnyCpu) wherever the scheduler puts each.
constexpr int kAnyCpu = -1;

// What one child reported: milliseconds from starting it to its first frame (-1 when it never painted), the
// processor time it used until then, the processor it painted on and when it reached each step.
struct ChildRun {
  double ms = -1;
  double processorMs = -1;
  int cpu = -1;
  Steps steps;
};

ChildRun runOnce(const QString& mode, const QProcessEnvironment& env, int cpu, const QStringList& more = {}) {
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  if (cpu != kAnyCpu) {
    child.setChildProcessModifier([cpu] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    });
  }
  const long long start = monotonicNs();
  child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child"), mode} + more);
  child.waitForFinished(60000);
  ChildRun run;
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> words = line.split(' ');
    if (words.size() != 2) continue;
    if (words[0] == "cpu") run.cpu = words[1].toInt();
    else if (words[0] == "processor") run.processorMs = double(words[1].toLongLong()) / 1e6;
    else run.steps[words[0].toStdString()] = double(words[1].toLongLong() - start) / 1e6;
  }
  if (run.steps.count("painted")) run.ms = run.steps.at("painted");
  return run;
}

// The processor the children run on: the one this program is confined to, otherwise the least busy of those it
// may run on over half a second.
int quietestCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  if (CPU_COUNT(&allowed) == 1) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) return cpu;
    }
  }
  const auto idleTimes = [] {
    std::map<int, long long> idle;
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
      int cpu;
      long long user, nice, system, idleTicks, iowait;
      if (std::sscanf(line.c_str(), "cpu%d %lld %lld %lld %lld %lld", &cpu, &user, &nice, &system, &idleTicks,
                      &iowait) == 6)
        idle[cpu] = idleTicks + iowait;
    }
    return idle;
  };
  const std::map<int, long long> before = idleTimes();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::map<int, long long> after = idleTimes();
  int best = sched_getcpu();
  long long mostIdle = -1;
  for (const auto& [cpu, ticks] : after) {
    if (!CPU_ISSET(cpu, &allowed) || !before.count(cpu)) continue;
    if (ticks - before.at(cpu) > mostIdle) {
      mostIdle = ticks - before.at(cpu);
      best = cpu;
    }
  }
  return best;
}

// The median time from each step to the next the child reported (the first from the start of the child).
void printPhases(const char* name, const std::vector<Steps>& runs) {
  std::printf("  %s phases, median ms:", name);
  std::string previous = "start";
  for (const char* step : kSteps) {
    std::vector<double> spans;
    for (const Steps& run : runs) {
      if (run.count(step)) spans.push_back(run.at(step) - (previous == "start" ? 0.0 : run.at(previous)));
    }
    if (spans.empty()) continue;
    std::sort(spans.begin(), spans.end());
    std::printf(" %s>%s %.1f", previous.c_str(), step, spans[spans.size() / 2]);
    previous = step;
  }
  std::printf("\n");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* mode = argument(argc, argv, "--child")) return runChild(argc, argv, mode);
  const char* reps_ = argument(argc, argv, "--reps");
  const int reps = reps_ ? std::max(1, std::atoi(reps_)) : 15;
  const char* frames = argument(argc, argv, "--frames");
  const char* cpu_ = argument(argc, argv, "--cpu");
  const bool each = std::any_of(argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, "--each") == 0; });
  QCoreApplication app(argc, argv);
  FakeAccountService fake;
  if (!fake.start()) {
    std::fprintf(stderr, "%s\n", qPrintable(fake.errorString()));
    return 1;
  }
  const QString token = fake.signedInToken();
  if (token.isEmpty()) {
    std::fprintf(stderr, "could not sign in to the fake account service\n");
    return 1;
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("KORVANE_BENCH_API"), fake.apiUrl());
  env.insert(QStringLiteral("KORVANE_BENCH_TOKEN"), token);

  if (frames) {
    // The first frames only, for people to look at: the bare window, the home screen in both themes.
    const QDir dir(QString::fromLocal8Bit(frames));
    const auto save = [&](const char* mode, const char* file, QStringList more) {
      return runOnce(QString::fromLatin1(mode), env, kAnyCpu,
                     QStringList{QStringLiteral("--frame"), dir.filePath(QString::fromLatin1(file))} + more)
                 .ms >= 0;
    };
    const bool painted =
        save("bare", "first-frame-bare.png", {}) && save("home", "first-frame-home-dark.png", {}) &&
        save("home", "first-frame-home-light.png", {QStringLiteral("--theme"), QStringLiteral("light")});
    std::printf("first frames %s in %s\n", painted ? "saved" : "NOT all saved", frames);
    return painted ? 0 : 1;
  }
  const int cpu = !cpu_ ? quietestCpu() : std::strcmp(cpu_, "any") == 0 ? kAnyCpu : std::atoi(cpu_);
  // One of each first, not counted: the disk is warm afterwards.
  runOnce(QStringLiteral("bare"), env, cpu);
  runOnce(QStringLiteral("home"), env, cpu);
  std::vector<ChildRun> bare, home;
  for (int r = 0; r < reps; ++r) {
    // Each pair back to back, every other pair in the other order: what one child leaves behind (its freed
    // memory, the caches it warmed) is met by both modes alike.
    const bool bareFirst = r % 2 == 0;
    if (bareFirst) bare.push_back(runOnce(QStringLiteral("bare"), env, cpu));
    home.push_back(runOnce(QStringLiteral("home"), env, cpu));
    if (!bareFirst) bare.push_back(runOnce(QStringLiteral("bare"), env, cpu));
    if (each)
      std::printf(
          "  run %2d: bare %7.1f ms (processor %6.1f ms) on cpu %d, home %7.1f ms (processor %6.1f ms) on cpu %d\n", r,
          bare.back().ms, bare.back().processorMs, bare.back().cpu, home.back().ms, home.back().processorMs,
          home.back().cpu);
  }
  const auto painted = [](const ChildRun& run) { return run.ms >= 0; };
  if (!std::all_of(bare.begin(), bare.end(), painted) || !std::all_of(home.begin(), home.end(), painted)) {
    std::fprintf(stderr, "a child never painted\n");
    return 1;
  }
  const auto column = [](const std::vector<ChildRun>& runs, double ChildRun::*field) {
    std::vector<double> values;
    for (const ChildRun& run : runs) values.push_back(run.*field);
    return values;
  };
  const std::vector<double> bareMs = column(bare, &ChildRun::ms), homeMs = column(home, &ChildRun::ms);
  const double bareMedian = median(bareMs);
  const double homeMedian = median(homeMs);
  const double bareProcessor = median(column(bare, &ChildRun::processorMs));
  const double homeProcessor = median(column(home, &ChildRun::processorMs));
  std::printf("process start to first frame, %d runs each, offscreen platform unless QT_QPA_PLATFORM is set, %s\n",
              reps,
              cpu == kAnyCpu ? "children where the scheduler puts them"
                             : qPrintable(QStringLiteral("every child on cpu %1").arg(cpu)));
  std::printf("  bare Qt window (reference): best %7.1f ms  median %7.1f ms  processor time median %7.1f ms\n",
              *std::min_element(bareMs.begin(), bareMs.end()), bareMedian, bareProcessor);
  std::printf("  home screen               : best %7.1f ms  median %7.1f ms  processor time median %7.1f ms\n",
              *std::min_element(homeMs.begin(), homeMs.end()), homeMedian, homeProcessor);
  std::printf("  ratio home / bare (median): %.2f\n", homeMedian / bareMedian);
  std::printf("  ratio home / bare (processor time, median): %.2f\n", homeProcessor / bareProcessor);
  std::printf("  home screen against the 300 ms aim: %s\n", homeMedian < 300 ? "under" : "OVER");
  const auto steps = [](const std::vector<ChildRun>& runs) {
    std::vector<Steps> all;
    for (const ChildRun& run : runs) all.push_back(run.steps);
    return all;
  };
  printPhases("bare", steps(bare));
  printPhases("home", steps(home));
  return 0;
}
