// Real programs in a pseudo-terminal, through the controller into a view: vim, htop, less, printf of box
// drawing, CJK and emoji, and a kitty-protocol image from chafa. Each screen is saved as a PNG under the
// build folder's test-artifacts for people to look at; the checks are what must be true of each screen.

#include "support/ViewFixtures.h"
#include "view/TerminalSurface.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vardel;
using namespace vardel::testing;

namespace {

// One program on a pseudo-terminal whose other side is the controller; killed and reaped on destruction.
class PtyProgram {
public:
    PtyProgram(TerminalControllerImpl& controller, const QStringList& argv, int cols, int rows)
        : _controller(controller)
    {
        winsize ws{};
        ws.ws_col = ushort(cols);
        ws.ws_row = ushort(rows);
        QList<QByteArray> args;
        for (const QString& a : argv)
            args << a.toLocal8Bit();
        _pid = forkpty(&_master, nullptr, nullptr, &ws);
        if (_pid == 0) {
            std::vector<char*> cargs;
            for (QByteArray& a : args)
                cargs.push_back(a.data());
            cargs.push_back(nullptr);
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            execvp(cargs[0], cargs.data());
            _exit(127);
        }
        fcntl(_master, F_SETFL, fcntl(_master, F_GETFL) | O_NONBLOCK);
        _notifier = std::make_unique<QSocketNotifier>(_master, QSocketNotifier::Read);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] { _read(); });
        _output =
            QObject::connect(&controller, &TerminalControllerImpl::output, [this](const QByteArray& b) { send(b); });
        _resized = QObject::connect(&controller, &TerminalControllerImpl::resized, [this](int c, int r) {
            winsize w{};
            w.ws_col = ushort(c);
            w.ws_row = ushort(r);
            ioctl(_master, TIOCSWINSZ, &w);
        });
    }
    ~PtyProgram()
    {
        QObject::disconnect(_output);
        QObject::disconnect(_resized);
        _notifier.reset();
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        if (_master >= 0)
            close(_master);
    }
    void send(const QByteArray& bytes)
    {
        if (_master >= 0 && !bytes.isEmpty())
            (void)::write(_master, bytes.constData(), size_t(bytes.size()));
    }
    // Runs the event loop until the program has been quiet for quietMs (or maxMs passed).
    void settle(int quietMs = 400, int maxMs = testwait::kTryLimitMs)
    {
        QElapsedTimer total;
        total.start();
        _sinceOutput.start();
        // Quiet counts from the first output: a program that is slow to start (a loaded machine) has not
        // finished before it began.
        while (total.elapsed() < maxMs && (_received == 0 || _sinceOutput.elapsed() < quietMs))
            QTest::qWait(20);
    }
    qint64 received() const { return _received; }

private:
    void _read()
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(_master, buf, sizeof buf);
            if (n <= 0) {
                if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    _notifier->setEnabled(false);
                return;
            }
            _received += n;
            _sinceOutput.start();
            _controller.write(QByteArray(buf, int(n)));
        }
    }

    TerminalControllerImpl& _controller;
    pid_t _pid = -1;
    int _master = -1;
    std::unique_ptr<QSocketNotifier> _notifier;
    QMetaObject::Connection _output;
    QMetaObject::Connection _resized;
    QElapsedTimer _sinceOutput;
    qint64 _received = 0;
};

TerminalTheme theme()
{
    TerminalTheme t;
    t.fontFamily = QStringLiteral("DejaVu Sans Mono");
    t.fontSize = 14;
    return t;
}

// Share of the grid's pixels that differ from the background.
double inked(const QImage& image, QColor background)
{
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    qint64 count = 0;
    const QRgb bg = background.rgb() | 0xFF000000u;
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            count += (line[x] | 0xFF000000u) != bg;
    }
    return double(count) / double(img.width() * img.height());
}

} // namespace

class TestTerminalPrograms : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void programs_data();
    void programs();

private:
    QTemporaryDir _dir;
};

void TestTerminalPrograms::initTestCase()
{
    for (const char* program : {"vim", "htop", "less", "printf", "chafa"}) {
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run scripts/install-deps.sh").arg(program)));
    }
    QVERIFY(_dir.isValid());
    QFile source(_dir.filePath(QStringLiteral("sample.c")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    QByteArray text = "#include <stdio.h>\n\n/* A sample file with some colour. */\nint main(void)\n{\n";
    for (int i = 0; i < 60; ++i)
        text += "    printf(\"line %d: \xe2\x86\x92 \xe4\xb8\xad\xe6\x96\x87\\n\", " + QByteArray::number(i) + ");\n";
    text += "    return 0;\n}\n";
    source.write(text);
}

void TestTerminalPrograms::programs_data()
{
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<QByteArray>("quit");
    QTest::addColumn<bool>("alternateScreen");
    QTest::addColumn<bool>("image");
    const QString file = _dir.filePath(QStringLiteral("sample.c"));
    QTest::newRow("vim") << QStringList{"vim", "-N", "-u", "NONE", "-i", "NONE", "+syntax on", "+set number", file}
                         << QByteArray("\x1b:q!\r") << true << false;
    QTest::newRow("htop") << QStringList{"htop"} << QByteArray("q") << true << false;
    QTest::newRow("less") << QStringList{"less", file} << QByteArray("q") << true << false;
    QTest::newRow("printf") << QStringList{"sh", "-c",
                                           "printf '\\342\\224\\214\\342\\224\\200\\342\\224\\254\\342\\224\\200"
                                           "\\342\\224\\220\\n\\342\\224\\202 \\342\\224\\202 \\342\\224\\202\\n"
                                           "\\342\\224\\224\\342\\224\\200\\342\\224\\264\\342\\224\\200\\342"
                                           "\\224\\230\\n\\344\\270\\255\\346\\226\\207 \\343\\201\\262\\343\\202"
                                           "\\211\\343\\201\\214\\343\\201\\252 \\360\\237\\230\\200 "
                                           "\\360\\237\\232\\200 \\342\\235\\244\\357\\270\\217\\n"
                                           "\\033[1;31mbold red\\033[0m \\033[4munder\\033[0m a->b != ==> "
                                           "\\342\\226\\210\\342\\226\\223\\342\\226\\222\\342\\226\\221\\n'; "
                                           "sleep 30"}
                            << QByteArray() << false << false;
    QTest::newRow("chafa kitty image") << QStringList{"sh", "-c",
                                                      "chafa -f kitty --size 30x12 /usr/share/pixmaps/debian-logo.png;"
                                                      " echo; echo done; sleep 30"}
                                       << QByteArray() << false << true;
}

void TestTerminalPrograms::programs()
{
    QFETCH(QStringList, argv);
    QFETCH(QByteArray, quit);
    QFETCH(bool, alternateScreen);
    QFETCH(bool, image);
    if (image)
        QVERIFY2(QFile::exists(QStringLiteral("/usr/share/pixmaps/debian-logo.png")),
                 "debian-logo.png is missing: run scripts/install-deps.sh");
    ControllerFixture term(10000);
    ManualFocus focus;
    TerminalSurface::Options options;
    options.theme = theme();
    options.focusNode = &focus;
    TerminalSurface view(*term.controller, options);
    view.resize(960, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const libghostty::Scrollbar sb = term.controller->terminal().scrollbar();
    PtyProgram program(*term.controller, argv, 0, 0);
    // The grid the view laid out, told to the program.
    emit term.controller->resized(int(view.renderBox().paintState().cols), int(sb.len));
    program.settle();
    QVERIFY2(program.received() > 0, "the program wrote nothing");
    // A quiet spell is not the end of drawing: htop clears the screen, then reads every process before its
    // first frame, which on a loaded machine outlasts the quiet wait. Look again until something is drawn, and
    // the image (made on a later turn of the event loop than the text after it) is ready.
    const auto imageReady = [&] {
        const auto& above = view.renderBox().painters().placements(KittyPaintLayer::aboveText);
        if (above.size() != 1)
            return false;
        const auto* entry = view.renderBox().painters().imageCache().entry(above.front().imageId);
        return entry && std::holds_alternative<KittyImageReady>(*entry);
    };
    QImage shot;
    QElapsedTimer drawing;
    drawing.start();
    do {
        QTest::qWait(50);
        shot = view.grabImage();
    } while ((inked(shot, theme().palette.background()) <= 0.002 || (image && !imageReady())) &&
             drawing.elapsed() < testwait::kTryLimitMs);
    const QString path =
        saveArtifact(shot, QStringLiteral("program-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    qInfo("saved %s", qPrintable(path));
    QCOMPARE(term.controller->activeScreen() == libghostty::TerminalScreen::alternate, alternateScreen);
    QVERIFY2(inked(shot, theme().palette.background()) > 0.002, "the screen is nearly empty");
    if (image) {
        QCOMPARE(view.renderBox().painters().imageCache().size(), 1);
        const auto& above = view.renderBox().painters().placements(KittyPaintLayer::aboveText);
        QCOMPARE(above.size(), size_t(1));
        const auto* entry = view.renderBox().painters().imageCache().entry(above.front().imageId);
        QVERIFY(entry && std::holds_alternative<KittyImageReady>(*entry));
    }
    if (!quit.isEmpty()) {
        program.send(quit);
        // The program leaves the alternate screen when it has read the key; a loaded machine may take a while
        // before it answers at all, so the quiet wait alone could end before the answer begins.
        QTRY_COMPARE_WITH_TIMEOUT(term.controller->activeScreen(), libghostty::TerminalScreen::primary, 15000);
    }
}

QTEST_MAIN(TestTerminalPrograms)
#include "tst_terminal_programs.moc"
