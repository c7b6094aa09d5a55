// The controller's hot path against the engine alone, on the same bytes in the same run.
//
//   binding_bench [--bytes N] [--reps R] [--chunk C]
//
// binding: TerminalControllerImpl::write of each chunk (copy into the engine, the terminal's listeners,
//          the controller's mode tracking) and a listener that updates a render state, as the renderer
//          does when it is told of a change.
// engine:  ghostty_terminal_vt_write and ghostty_render_state_update through bare function pointers.
// Prints both throughputs and the ratio binding / engine time (1.00 = no cost added).
#include "controller/TerminalController.h"
#include "ffi/EntryPoints.h"
#include "impl/RenderState.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

QByteArray makeStream(size_t bytes) {
  std::mt19937 rng(7);
  QByteArray out;
  out.reserve(qsizetype(bytes + 256));
  const char* words[] = {"drwxr-xr-x", "root", "4096", "Dec", "14", "README.md", "src", "build", "-rw-r--r--"};
  while (size_t(out.size()) < bytes) {
    if (rng() % 4 == 0) out += "\x1b[" + QByteArray::number(31 + int(rng() % 7)) + "m";
    out += words[rng() % 9];
    out += rng() % 3 == 0 ? "\x1b[0m " : " ";
    if (rng() % 9 == 0) out += "\r\n";
  }
  return out;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  size_t bytes = 8 << 20;
  int reps = 3;
  qsizetype chunk = 4096;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--bytes")) bytes = std::strtoull(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--chunk")) chunk = std::atoi(argv[i + 1]);
  }
  const QByteArray stream = makeStream(bytes);

  double bindingBest = 1e30;
  double engineBest = 1e30;
  for (int rep = 0; rep < reps; ++rep) {
    {
      vardel::TerminalControllerImpl controller(vardel::applicationTerminalConfig(nullptr));
      libghostty::RenderState state;
      controller.terminal().addListener([&] { state.update(controller.terminal()); });
      const auto start = std::chrono::steady_clock::now();
      for (qsizetype at = 0; at < stream.size(); at += chunk) controller.write(stream.mid(at, chunk));
      bindingBest = std::min(bindingBest, seconds(std::chrono::steady_clock::now() - start));
      state.dispose();
      controller.dispose();
    }
    {
      auto newTerminal = ENGINE_CALL(ghostty_terminal_new);
      auto write = ENGINE_CALL(ghostty_terminal_vt_write);
      auto update = ENGINE_CALL(ghostty_render_state_update);
      GhosttyTerminalImpl* terminal = nullptr;
      GhosttyRenderStateImpl* state = nullptr;
      GhosttyTerminalOptions options{};
      options.cols = 80;
      options.rows = 24;
      options.max_scrollback = 5000;
      if (newTerminal(nullptr, &terminal, options) != GHOSTTY_SUCCESS ||
          ENGINE_CALL(ghostty_render_state_new)(nullptr, &state) != GHOSTTY_SUCCESS) {
        std::fprintf(stderr, "engine: cannot create a terminal\n");
        return 1;
      }
      const auto start = std::chrono::steady_clock::now();
      for (qsizetype at = 0; at < stream.size(); at += chunk) {
        const qsizetype n = std::min(chunk, stream.size() - at);
        write(terminal, reinterpret_cast<const uint8_t*>(stream.constData() + at), size_t(n));
        update(state, terminal);
      }
      engineBest = std::min(engineBest, seconds(std::chrono::steady_clock::now() - start));
      ENGINE_CALL(ghostty_render_state_free)(state);
      ENGINE_CALL(ghostty_terminal_free)(terminal);
    }
  }
  const double mb = double(stream.size()) / (1 << 20);
  std::printf("bytes %lld, chunk %lld, best of %d\n", static_cast<long long>(stream.size()),
              static_cast<long long>(chunk), reps);
  std::printf("binding (controller write + render state update): %8.1f MiB/s\n", mb / bindingBest);
  std::printf("engine alone (vt_write + render state update):    %8.1f MiB/s\n", mb / engineBest);
  std::printf("ratio binding/engine time: %.3f\n", bindingBest / engineBest);
  return 0;
}
