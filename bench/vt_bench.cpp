// Throughput of the terminal engine against libvterm on the same byte streams, in one run.
//
//   vt_bench [--bytes N] [--reps R] [--stream NAME] [--only korvane-vt|libvterm] [--xterm on|off]
//
// Streams of about N bytes each (plain text, SGR-heavy coloured output, table repaints, cursor-addressed
// redraws, mixed-width text, long wrapping lines) are fed to both engines in 64 KiB writes, as the
// application hands them over, R times in turns; the best processor time of each is kept. Prints MB/s of both and the
// ratio, and the engine's cost per byte at N and 4N bytes (it must stay flat: never worse than linear). The
// plain-text figures are repeated under the table: its MB/s against the aim of 1 GB/s (1024 MB/s, MB being
// 2^20 bytes here) beside its ratio to libvterm.
//
// xterm.js (headless, the engine of the Electron clients) is a second reference, fed the same bytes by
// node (bench/xterm_runner.js): its MB/s and our ratio to it follow on each line. The benchmark installs
// @xterm/headless with npm into the build folder on first use; where node or the registry cannot be
// reached it says so and leaves the column out (--xterm off leaves it out always, as the smoke test does).
//
// Then the heap cost of a scrollback row: a 200-column terminal fed 10,000 short (40-character) or
// full (200-character) lines, measured with the allocator's own count of bytes in use.
#include "vt_abi.h"

extern "C" {
#include <vterm.h>
}

#include <malloc.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kCols = 80, kRows = 24;
constexpr size_t kChunk = 64 * 1024;

std::string words(std::mt19937& rng, size_t n) {
  static const char* w[] = {"the",    "quick",  "brown",    "fox",    "jumps",       "over",
                            "lazy",   "dog",    "terminal", "engine", "scroll",      "buffer",
                            "render", "cursor", "[ok]",     "error:", "main.cpp:42", "0x7ffd"};
  std::string s;
  while (s.size() < n) {
    if (!s.empty()) s += ' ';
    s += w[rng() % (sizeof w / sizeof w[0])];
  }
  return s;
}

std::string plainText(size_t bytes) {
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < bytes) s += words(rng, 20 + rng() % 55) + "\r\n";
  return s;
}

std::string sgrHeavy(size_t bytes) {
  std::mt19937 rng(2);
  std::string s;
  char buf[64];
  while (s.size() < bytes) {
    for (int i = 0; i < 8; ++i) {
      switch (rng() % 4) {
        case 0: std::snprintf(buf, sizeof buf, "\x1b[%um", 31 + unsigned(rng() % 7)); break;
        case 1: std::snprintf(buf, sizeof buf, "\x1b[38;5;%um", unsigned(rng() % 256)); break;
        case 2:
          std::snprintf(buf, sizeof buf, "\x1b[1;38;2;%u;%u;%um", unsigned(rng() % 256), unsigned(rng() % 256),
                        unsigned(rng() % 256));
          break;
        default: std::snprintf(buf, sizeof buf, "\x1b[4;48;5;%um", unsigned(rng() % 256)); break;
      }
      s += buf;
      s += words(rng, 4 + rng() % 6);
      s += "\x1b[0m ";
    }
    s += "\r\n";
  }
  return s;
}

std::string tableRepaints(size_t bytes) {
  // a full-screen program repainting: header, a table of rows with colours, partial updates
  std::mt19937 rng(3);
  std::string s = "\x1b[?1049h\x1b[?25l";
  char buf[128];
  while (s.size() < bytes) {
    s += "\x1b[H\x1b[7m" + words(rng, 70) + "\x1b[K\x1b[0m";
    for (int r = 2; r <= kRows; ++r) {
      std::snprintf(buf, sizeof buf, "\x1b[%d;1H\x1b[38;5;%um%5u \x1b[32m%-8s\x1b[0m ", r, unsigned(rng() % 256),
                    unsigned(rng() % 99999), r % 3 ? "root" : "user");
      s += buf;
      s += words(rng, 40 + rng() % 20) + "\x1b[K";
    }
    for (int k = 0; k < 10; ++k) {
      std::snprintf(buf, sizeof buf, "\x1b[%u;%uH\x1b[1;31m%4.1f\x1b[0m", unsigned(2 + rng() % (kRows - 1)),
                    unsigned(1 + rng() % 70), (rng() % 1000) / 10.0);
      s += buf;
    }
  }
  return s + "\x1b[?25h\x1b[?1049l";
}

std::string redraws(size_t bytes) {
  // what htop, vim and tmux send: the cursor to a random place, reverse video on, a few letters,
  // reverse video off, and now and then the whole display erased
  std::mt19937 rng(5);
  std::string s = "\x1b[?1049h";
  char buf[64];
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789 ";
  while (s.size() < bytes) {
    if (rng() % 200 == 0) s += "\x1b[2J";
    std::snprintf(buf, sizeof buf, "\x1b[%u;%uH\x1b[7m", unsigned(1 + rng() % kRows), unsigned(1 + rng() % kCols));
    s += buf;
    for (unsigned k = 1 + rng() % 6; k > 0; --k) s += letters[rng() % (sizeof letters - 1)];
    s += "\x1b[27m";
  }
  return s + "\x1b[?1049l";
}

std::string mixedWidth(size_t bytes) {
  // CJK ideographs, Greek, emoji (some with a variation selector or a skin tone) and spaces
  std::mt19937 rng(6);
  static const char* pieces[] = {"\u6F22",
                                 "\u5B57",
                                 "\u65E5\u672C\u8A9E",
                                 "\u4E2D\u6587",
                                 "\uD55C\uAE00",
                                 "\u03B1\u03B2\u03B3",
                                 "\u03A9\u03BC\u03AD\u03B3\u03B1",
                                 "\u03BB",
                                 "\U0001F600",
                                 "\U0001F680",
                                 "\u2764\uFE0F",
                                 "\U0001F44D\U0001F3FD",
                                 "\U0001F1E9\U0001F1EA",
                                 " ",
                                 " ",
                                 "  "};
  std::string s;
  while (s.size() < bytes) {
    for (unsigned k = 10 + rng() % 40; k > 0; --k) s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    s += "\r\n";
  }
  return s;
}

std::string freshColours(size_t bytes) {
  // every character in a colour not seen before: the scrollback soon holds hundreds of thousands of
  // live styles, and every new colour is a style the engine has not interned yet
  std::string s;
  char buf[64];
  for (uint32_t i = 0; s.size() < bytes; ++i) {
    std::snprintf(buf, sizeof buf, "\x1b[38;2;%u;%u;%umx", i & 255, (i >> 8) & 255, (i >> 16) & 255);
    s += buf;
    if (i % 60 == 59) s += "\r\n";
  }
  return s;
}

std::string longLines(size_t bytes) {
  std::mt19937 rng(4);
  std::string s;
  while (s.size() < bytes) s += words(rng, 500 + rng() % 1500) + "\r\n";
  return s;
}

struct Engine {
  const char* name;
  std::function<void*()> create;
  std::function<void(void*, const char*, size_t)> write;
  std::function<void(void*)> destroy;
};

Engine ours() {
  return {"korvane-vt",
          [] {
            GhosttyTerminalOptions o{};
            o.cols = kCols;
            o.rows = kRows;
            o.max_scrollback = 5000;
            GhosttyTerminalImpl* t = nullptr;
            if (ghostty_terminal_new(nullptr, &t, o) != GHOSTTY_SUCCESS) std::abort();
            // the modes the application sets on every terminal
            for (uint32_t m : {GHOSTTY_MODE_ANSI_BIT | 12u, 7u, 12u, 25u, 1007u, 1035u, 1036u, 2027u})
              ghostty_terminal_mode_set(t, m, true);
            return static_cast<void*>(t);
          },
          [](void* t, const char* d, size_t n) {
            ghostty_terminal_vt_write(static_cast<GhosttyTerminalImpl*>(t), reinterpret_cast<const uint8_t*>(d), n);
          },
          [](void* t) { ghostty_terminal_free(static_cast<GhosttyTerminalImpl*>(t)); }};
}

Engine libvterm() {
  return {"libvterm",
          [] {
            VTerm* vt = vterm_new(kRows, kCols);
            vterm_set_utf8(vt, 1);
            VTermScreen* s = vterm_obtain_screen(vt);
            vterm_screen_enable_altscreen(s, 1);
            vterm_screen_reset(s, 1);
            return static_cast<void*>(vt);
          },
          [](void* vt, const char* d, size_t n) { vterm_input_write(static_cast<VTerm*>(vt), d, n); },
          [](void* vt) { vterm_free(static_cast<VTerm*>(vt)); }};
}

// Processor time of this thread: on a shared machine the wall clock also counts the time other
// processes had the core.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Both engines in turns on the same data: each keeps its best pass, and both passes of a turn run under
// the same load of the machine (other processes come and go; timing one engine after the other would
// give each a different share of the noise).
std::pair<double, double> secondsInTurns(const Engine& a, const Engine& b, const std::string& data, int reps) {
  void* ha = a.create();
  void* hb = b.create();
  auto feed = [&](const Engine& e, void* h) {
    for (size_t i = 0; i < data.size(); i += kChunk) e.write(h, data.data() + i, std::min(kChunk, data.size() - i));
  };
  feed(a, ha);
  feed(b, hb);
  double bestA = 1e9, bestB = 1e9;
  for (int r = 0; r < reps; ++r) {
    double t0 = cpuSeconds();
    feed(a, ha);
    bestA = std::min(bestA, cpuSeconds() - t0);
    t0 = cpuSeconds();
    feed(b, hb);
    bestB = std::min(bestB, cpuSeconds() - t0);
  }
  a.destroy(ha);
  b.destroy(hb);
  return {bestA, bestB};
}

// Steady state of a long-lived terminal: one untimed pass fills the scrollback, then the best of
// `reps` timed passes counts.
double seconds(const Engine& e, const std::string& data, int reps) {
  void* h = e.create();
  auto feed = [&] {
    for (size_t i = 0; i < data.size(); i += kChunk) e.write(h, data.data() + i, std::min(kChunk, data.size() - i));
  };
  feed();
  double best = 1e9;
  for (int r = 0; r < reps; ++r) {
    const double t0 = cpuSeconds();
    feed();
    best = std::min(best, cpuSeconds() - t0);
  }
  e.destroy(h);
  return best;
}

// Heap bytes in use, as the allocator counts them (its own overhead included).
size_t heapInUse() { return mallinfo2().uordblks; }

struct ScrollbackCost {
  double bytesPerRow;
  double totalBytes;  // the whole terminal
};

// A 200x50 terminal with 10,000 lines of scrollback, fed 10,050 lines of `width` characters.
ScrollbackCost scrollbackCost(size_t width) {
  constexpr uint32_t cols = 200, rows = 50;
  constexpr size_t lines = 10000;
  std::mt19937 rng(7);
  std::string data;
  for (size_t i = 0; i < lines + rows; ++i) {
    std::string w = words(rng, width + 20);
    w.resize(width);
    data += w + "\r\n";
  }
  const size_t before = heapInUse();
  GhosttyTerminalOptions o{};
  o.cols = cols;
  o.rows = rows;
  o.max_scrollback = lines;
  GhosttyTerminalImpl* t = nullptr;
  if (ghostty_terminal_new(nullptr, &t, o) != GHOSTTY_SUCCESS) std::abort();
  ghostty_terminal_mode_set(t, 2027u, true);
  const size_t empty = heapInUse();
  for (size_t i = 0; i < data.size(); i += kChunk)
    ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(data.data()) + i, std::min(kChunk, data.size() - i));
  const size_t full = heapInUse();
  ghostty_terminal_free(t);
  return {double(full - empty) / double(lines), double(full - before)};
}

#ifndef KORVANE_XTERM_RUNNER
#define KORVANE_XTERM_RUNNER ""
#define KORVANE_XTERM_DIR ""
#endif

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Makes @xterm/headless available in the build folder (npm, on first use). False with the reason when it
// cannot be.
bool prepareXterm(std::string& why) {
  const std::string dir = KORVANE_XTERM_DIR;
  if (dir.empty() || !exists(KORVANE_XTERM_RUNNER)) {
    why = "no runner in this build";
    return false;
  }
  if (exists(dir + "/node_modules/@xterm/headless/package.json")) return true;
  if (std::system("node --version > /dev/null 2>&1") != 0) {
    why = "node is not installed";
    return false;
  }
  const std::string log = dir + "/npm.log";
  const std::string install = "mkdir -p '" + dir + "' && timeout 300 npm install --prefix '" + dir +
                              "' --no-audit --no-fund --no-save @xterm/headless@6 > '" + log + "' 2>&1";
  std::printf("installing @xterm/headless into %s ...\n", dir.c_str());
  std::fflush(stdout);
  if (std::system(install.c_str()) != 0 || !exists(dir + "/node_modules/@xterm/headless/package.json")) {
    why = "npm could not install @xterm/headless (the registry unreachable?), see " + log;
    return false;
  }
  return true;
}

// The best processor seconds of xterm.js on `data` (R passes after a filling one), or a negative value.
double xtermSeconds(const std::string& data, int reps) {
  const std::string file = std::string(KORVANE_XTERM_DIR) + "/stream.bin";
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return -1;
  const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
  std::fclose(out);
  if (!written) return -1;
  const std::string command = "node '" + std::string(KORVANE_XTERM_RUNNER) + "' '" + KORVANE_XTERM_DIR + "' '" + file +
                              "' " + std::to_string(reps);
  FILE* in = popen(command.c_str(), "r");
  if (!in) return -1;
  double secs = -1;
  if (std::fscanf(in, "%lf", &secs) != 1) secs = -1;
  if (pclose(in) != 0) secs = -1;
  std::remove(file.c_str());
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  size_t bytes = 8u << 20;
  int reps = 3;
  std::string only;    // --only korvane-vt|libvterm: run one engine (for profiling)
  std::string stream;  // --stream NAME: run that stream only
  bool withXterm = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--bytes")) bytes = std::strtoull(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--reps")) reps = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    else if (!std::strcmp(argv[i], "--stream")) stream = argv[i + 1];
    else if (!std::strcmp(argv[i], "--xterm")) withXterm = std::strcmp(argv[i + 1], "off") != 0;
  }
  struct Stream {
    const char* name;
    std::string (*make)(size_t);
    double target = 3;  // the ratio to libvterm it must reach; 0: checks only that the cost stays linear
  } streams[] = {{"plain text", plainText, 10},      {"SGR-heavy", sgrHeavy},
                 {"table repaints", tableRepaints},  {"full-screen redraws", redraws},
                 {"mixed-width text", mixedWidth},   {"long wrapping lines", longLines},
                 {"fresh RGB colours", freshColours}};
  Engine a = ours(), b = libvterm();
  std::string xtermWhy = "--xterm off";
  withXterm = withXterm && only.empty() && prepareXterm(xtermWhy);
  if (only.empty() && !withXterm) std::printf("xterm.js reference skipped: %s\n", xtermWhy.c_str());
  std::printf("%-22s %12s %12s %8s %7s %16s%s\n", "stream", "korvane MB/s", "libvterm MB/s", "ratio", "target",
              "ns/B at N, 4N", withXterm ? "  xterm.js MB/s  vs xterm.js" : "");
  int missed = 0, missedXterm = 0;
  double plainMbps = 0, plainRatio = 0;  // the plain-text stream's figures, repeated below the table
  for (const auto& s : streams) {
    if (!stream.empty() && stream != s.name) continue;
    std::string data = s.make(bytes);
    if (!only.empty()) {
      const Engine& e = only == a.name ? a : b;
      std::printf("%-22s %12.1f MB/s (%s)\n", s.name, double(data.size()) / (1 << 20) / seconds(e, data, reps), e.name);
      continue;
    }
    const auto [ta, tb] = secondsInTurns(a, b, data, reps);
    std::string big = s.make(bytes * 4);
    double tBig = seconds(a, big, 1);
    double mb = double(data.size()) / (1 << 20);
    double ratio = tb / ta;
    const bool met = ratio >= s.target;
    if (!met) ++missed;
    char target[16] = "-";
    if (s.target > 0) std::snprintf(target, sizeof target, "%.0fx%s", s.target, met ? "" : " !");
    std::printf("%-22s %12.1f %12.1f %7.2fx %7s %7.2f, %6.2f", s.name, mb / ta, mb / tb, ratio, target,
                ta * 1e9 / double(data.size()), tBig * 1e9 / double(big.size()));
    if (withXterm) {
      const double tx = xtermSeconds(data, reps);
      if (tx > 0) {
        const bool metXterm = tx / ta >= 3;
        if (!metXterm) ++missedXterm;
        std::printf("  %13.1f  %9.2fx%s", mb / tx, tx / ta, metXterm ? "" : " !");
      } else {
        std::printf("  %13s", "failed");
      }
    }
    std::printf("\n");
    if (s.make == plainText) {
      plainMbps = mb / ta;
      plainRatio = ratio;
    }
  }
  if (only.empty()) std::printf("streams below their target: %d\n", missed);
  if (withXterm) std::printf("streams below 3x xterm.js: %d\n", missedXterm);
  if (only.empty() && plainMbps > 0)
    std::printf("plain text: %.0f MB/s (%.2f of the 1 GB/s aim), %.2fx libvterm in the same run\n", plainMbps,
                plainMbps / 1024, plainRatio);

  if (!only.empty() || !stream.empty()) return 0;
  std::printf("\nscrollback at 200 columns, 10,000 lines kept\n%-22s %14s %16s\n", "lines", "bytes per row",
              "MB per terminal");
  for (const auto& [name, width] : {std::pair{"short (40 chars)", 40}, std::pair{"full (200 chars)", 200}}) {
    ScrollbackCost c = scrollbackCost(size_t(width));
    std::printf("%-22s %14.1f %16.2f\n", name, c.bytesPerRow, c.totalBytes / 1e6);
  }
  return 0;
}
