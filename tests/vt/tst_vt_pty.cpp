// Conformance against real programs: each program runs in a pseudo-terminal of 80 x 24 with
// TERM=xterm-256color and is driven with keystrokes; the bytes it wrote are then fed both to the
// engine and to tmux (replayed with cat in a pane of the same size), and the two screens must match
// (tmux `capture-pane`), as must the cursor.
#include "VtTestUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

using vttest::Snapshot;
using vttest::Term;

namespace {

constexpr int kCols = 80, kRows = 24;

struct Step {
  int waitMs;        // read output for this long first
  std::string keys;  // then type these
};

std::string tempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/vt-pty-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// Runs `cmd` in a pseudo-terminal whose other end is the engine `t` (its replies go back to the
// program), types the steps and returns everything the program wrote.
std::string record(Term& t, const std::string& cmd, const std::vector<Step>& steps, int settleMs) {
  int master = -1;
  struct winsize ws {};
  ws.ws_row = kRows;
  ws.ws_col = kCols;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return {};
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("NCURSES_NO_UTF8_ACS", "1", 1);
    setenv("HOME", tempDir().c_str(), 1);
    unsetenv("TMUX");
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string out;
  // Reads for at least `ms`, then on until the program has been quiet for 300 ms (at most 5 s more),
  // so that a slow machine only makes the test slower.
  auto drain = [&](int ms) {
    const auto start = std::chrono::steady_clock::now();
    auto lastData = start;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      const bool minDone = now - start >= std::chrono::milliseconds(ms);
      const bool quiet = now - lastData >= std::chrono::milliseconds(300);
      if ((minDone && quiet) || now - start >= std::chrono::milliseconds(ms + 5000)) return;
      struct pollfd p {
        master, POLLIN, 0
      };
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;  // the program ended
      lastData = std::chrono::steady_clock::now();
      out.append(buf, size_t(n));
      t.write(std::string(buf, size_t(n)));
      std::string replies = t.takeReplies();
      if (!replies.empty() && write(master, replies.data(), replies.size()) < 0) return;
    }
  };
  for (const Step& s : steps) {
    drain(s.waitMs);
    if (!s.keys.empty() && write(master, s.keys.data(), s.keys.size()) < 0) break;
  }
  drain(settleMs);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  return out;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

struct TmuxScreen {
  std::string text;
  int x = -1, y = -1;
};

// Replays the bytes in a detached tmux pane of the same size and reads the pane back.
TmuxScreen replayInTmux(const std::string& name, const std::string& bytes) {
  const std::string file = tempDir() + "/" + name + ".bin";
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string sock = "vtpty-" + std::to_string(getpid()) + "-" + name;
  setenv("TERM", "xterm-256color", 1);
  const std::string tmux = "tmux -L " + sock + " -f /dev/null ";
  const std::string done = file + ".done";
  std::remove(done.c_str());
  std::system((tmux + "new-session -d -x " + std::to_string(kCols) + " -y " + std::to_string(kRows) +
               " -s s 'stty -opost -echo; cat " + file + "; : > " + done + "; sleep 60'")
                  .c_str());
  // Until cat has written every byte (tmux may take long to start on a loaded machine; the limit only catches a
  // hang), then until tmux has read them all: the pane stops changing.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (access(done.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  TmuxScreen s;
  std::string last = run(tmux + "capture-pane -p -t s");
  for (int same = 0; same < 3 && std::chrono::steady_clock::now() < limit;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string cur = run(tmux + "capture-pane -p -t s");
    same = cur == last ? same + 1 : 0;
    last = cur;
  }
  s.text = last;
  std::string pos = run(tmux + "display -p -t s '#{cursor_x},#{cursor_y}'");
  std::sscanf(pos.c_str(), "%d,%d", &s.x, &s.y);
  std::system((tmux + "kill-server 2>/dev/null").c_str());
  return s;
}

std::string engineScreen(Term& t) {
  std::string out;
  for (uint32_t y = 0; y < t.rows(); ++y) out += t.rowText(y) + "\n";
  return out;
}

std::string trimTrailingLines(std::string s) {
  while (!s.empty() && (s.back() == '\n')) s.pop_back();
  return s;
}

struct ProgramCase {
  const char* name;
  std::string prepare;  // shell command run first (files for the program)
  std::string command;
  std::vector<Step> steps;
  int settleMs;
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class VtPrograms : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(VtPrograms, ScreenMatchesTmux) {
  const ProgramCase& c = GetParam();
  ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux missing: run scripts/install-deps.sh";
  std::string first = c.command.substr(0, c.command.find(' '));
  ASSERT_EQ(std::system(("command -v " + first + " >/dev/null").c_str()), 0)
      << first << " missing: run scripts/install-deps.sh";
  if (!c.prepare.empty()) {
    ASSERT_EQ(std::system(("cd " + tempDir() + " && " + c.prepare).c_str()), 0);
  }
  Term t(kCols, kRows, 1000);
  const std::string bytes = record(t, "cd " + tempDir() + " && " + c.command, c.steps, c.settleMs);
  ASSERT_GT(bytes.size(), 50u) << "the program wrote almost nothing";

  TmuxScreen ref = replayInTmux(c.name, bytes);
  const std::string screen = engineScreen(t);
  size_t filled = 0;
  for (size_t pos = 0, nl; (nl = screen.find('\n', pos)) != std::string::npos; pos = nl + 1)
    if (nl > pos) ++filled;
  EXPECT_GE(filled, 2u) << "the program's screen is almost empty:\n" << screen;
  EXPECT_EQ(trimTrailingLines(screen), trimTrailingLines(ref.text));
  if (std::getenv("KORVANE_VT_SHOW")) std::printf("%s\n", screen.c_str());
  Snapshot snap;
  snap.update(t.t);
  EXPECT_EQ(snap.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y), ref.y);
  EXPECT_EQ(snap.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X), std::min(ref.x, kCols - 1));
}

const std::string kText =
    "printf 'line %s of a file with some words to show\\n' $(seq 1 200) > file.txt && "
    "printf '\\tindented\\n\\xe6\\xbc\\xa2\\xe5\\xad\\x97 wide and e\\xcc\\x81 combined\\n' >> file.txt";

INSTANTIATE_TEST_SUITE_P(
    Table, VtPrograms,
    ::testing::Values(
        ProgramCase{"bash",
                    "",
                    "env PS1='$ ' bash --norc --noprofile -i",
                    {{300, "echo hello; printf '\\033[1;31mred\\033[0m plain\\n'; seq 1 30\r"},
                     {300, "printf '%s' $(seq 1 60)\r"},
                     {300, "echo $((6*7))\r"}},
                    500},
        ProgramCase{"ls_colour", "", "ls -la --color=always /usr/bin | head -40", {}, 800},
        ProgramCase{"vim",
                    kText,
                    "vim -u NONE -N -i NONE file.txt",
                    {{600, ":set number\r"}, {200, "50G"}, {200, "ohello from vim\033"}, {200, "zt"}},
                    600},
        ProgramCase{"less", kText, "less file.txt", {{500, "G"}, {200, "/words\r"}, {300, "k"}}, 500},
        ProgramCase{"htop", "", "htop -d 100", {{1200, ""}}, 300},
        ProgramCase{"vttest_menu", "", "vttest", {{600, ""}}, 200},
        ProgramCase{"vttest_cursor_movements", "", "vttest", {{600, "1\r"}}, 700},
        // (the later pages of vttest's first test switch to 132 columns, which this terminal ignores as
        // xterm does by default, while tmux clears the screen: they are left out)
        ProgramCase{"vttest_insert_delete", "", "vttest", {{600, "8\r"}, {500, "\r"}}, 700},
        ProgramCase{"vttest_insert_delete_2", "", "vttest", {{600, "8\r"}, {500, "\r"}, {500, "\r"}}, 700},
        ProgramCase{"vttest_insert_delete_3", "", "vttest", {{600, "8\r"}, {500, "\r"}, {500, "\r"}, {500, "\r"}}, 700},
        ProgramCase{"vttest_screen_features", "", "vttest", {{600, "2\r"}, {500, "\r"}, {500, "\r"}}, 700},
        ProgramCase{
            "tmux_nested",
            "",
            "tmux -L vt-nested-$$ -f /dev/null new-session 'seq 1 100; printf \"\\033[7m rev \\033[0m\"; sleep 5'",
            {{1200, ""}},
            200}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
