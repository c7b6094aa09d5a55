// A long assistant reply in the panel's message list, against a plain QPlainTextEdit holding the same text.
//
//   ai_reply_bench [--reps R] [--mib M ...]
//
// For each size (1 and 15 MiB unless --mib names others), R times each and alternating: a fresh window of the
// panel's size, the text handed over, the window shown and its first frame drawn (grab). "messages" is the
// panel's conversation (AiMessageView) with the text as a model's reply; "plain" a QPlainTextEdit with
// setPlainText, the reference. Then the time to repaint the window once more (a frame while the reply is on
// screen, which the terminal beside it waits for). Prints the medians and their ratios (messages / plain).
#include "l10n/LocalizationScope.h"
#include "screens/assistant/AiMessageView.h"
#include "widgets/ThemeStyle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace korvane;

namespace {

QString replyOf(qsizetype size) {
  const QString line = QStringLiteral(
      "Dec 16 10:00:01 web1 nginx[812]: upstream timed out while reading the "
      "response header from upstream, client: 10.0.0.7\n");
  QString text = QStringLiteral("Here is the log you asked for:\n");
  text.reserve(size + line.size());
  while (text.size() < size) text += line;
  text.truncate(size);
  return text;
}

struct Timing {
  double show = 0;     // ms: the text handed over to the first frame drawn
  double repaint = 0;  // ms: one more frame
};

Timing measure(bool messages, const QString& text) {
  auto window = std::make_unique<QWidget>();
  new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, window.get());
  new ThemeScope(buildDarkTheme(), window.get());
  auto* column = new QVBoxLayout(window.get());
  column->setContentsMargins(0, 0, 0, 0);
  window->resize(440, 700);
  QElapsedTimer clock;
  clock.start();
  if (messages) {
    auto* view = new AiMessageView(window.get());
    column->addWidget(view);
    view->setMessages({{QStringLiteral("1"), QStringLiteral("assistant"), text}});
  } else {
    auto* edit = new QPlainTextEdit(window.get());
    edit->setReadOnly(true);
    column->addWidget(edit);
    edit->setPlainText(text);
  }
  window->show();
  QApplication::processEvents();
  window->grab();
  Timing t;
  t.show = double(clock.nsecsElapsed()) / 1e6;
  clock.restart();
  window->grab();
  t.repaint = double(clock.nsecsElapsed()) / 1e6;
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) sizes.push_back(std::max(1, std::atoi(argv[++i])));
  }
  if (sizes.empty()) sizes = {1, 15};
  QApplication app(argc, argv);
  std::printf("%-8s %14s %14s %8s %16s %16s %8s\n", "size", "messages ms", "plain ms", "ratio", "messages frame",
              "plain frame", "ratio");
  for (int mib : sizes) {
    const QString text = replyOf(qsizetype(mib) * 1024 * 1024);
    std::vector<double> mShow, pShow, mFrame, pFrame;
    for (int r = 0; r < reps; ++r) {
      const Timing m = measure(true, text);
      const Timing p = measure(false, text);
      mShow.push_back(m.show);
      pShow.push_back(p.show);
      mFrame.push_back(m.repaint);
      pFrame.push_back(p.repaint);
    }
    const double ms = median(mShow), ps = median(pShow), mf = median(mFrame), pf = median(pFrame);
    std::printf("%3d MiB  %14.1f %14.1f %8.2f %16.2f %16.2f %8.2f\n", mib, ms, ps, ms / ps, mf, pf, mf / pf);
  }
  return 0;
}
