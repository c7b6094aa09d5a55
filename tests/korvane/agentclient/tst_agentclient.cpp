// The session agent client: command lines and quoting (session ids outside the agent's rule refused on both
// kinds of host), the asset choice, and against a real sshd the check (present, absent and uploaded, an
// answer that is not JSON, shared checks, time limits, output floods) and the sessions.
// The agent build in the assets is a shell script that logs every call it gets, one argument per field.
#include "services/AgentService.h"
#include "services/SentryReporter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "MuxHostFixture.h"

using namespace korvane;
using testwait::await;
namespace ac = agent_commands;

namespace {

// Logs argv (fields split by 0x1f) to calls.log beside itself and plays the agent.
constexpr char kFakeAgent[] = R"SH(#!/bin/bash
here=$(cd "$(dirname "$0")" && pwd)
{ printf '%s' "$1"; shift_args=("${@:2}"); for a in "${shift_args[@]}"; do printf '\037%s' "$a"; done; echo; } >>"$here/calls.log"
case "$1" in
ping) echo '{"status":"ok","version":"fake"}' ;;
create) mkdir -p "$here/sessions" && touch "$here/sessions/$2" ;;
attach) echo "attached to [$2]"; exec cat ;;
destroy) rm -f "$here/sessions/$2" ;;
install-tmux) [ -e "$here/slow-install" ] && sleep "$(cat "$here/slow-install")"; [ -e "$here/loud-install" ] && head -c 8388608 /dev/zero | tr '\0' x; echo installed ;;
*) exit 2 ;;
esac
)SH";

// Commands run in the account's own folder; HOME (and so the agent's folder) is the fixture's.
const QString kAccountDir = QStringLiteral("/home/korvane-test");
// Stays empty until initTestCase learns the fixture's home, so calls() and every path built from
// it are usable only after that.
QString kAgentDir;

// Gives one string per logged agent call, oldest first, with the fields still joined by 0x1f:
// destroying session 7 reads as "destroy", 0x1f, "7". A log that cannot be opened gives an empty
// list, so a host without the agent and an agent that was never called look the same.
QStringList calls()
{
    QFile f(kAgentDir + QStringLiteral("/calls.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// A file that cannot be opened reads as empty bytes, so comparing two absent files succeeds.
// outputFlood relies on this to show that an agent absent before the check is still absent after
// it.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test calls init and cleanup around each test function and each data row, so a row gets a
// fresh reporter, sink and service and an emptied agent folder. The sshd is started once and
// shared, so whatever a case leaves elsewhere in its home stays there for the next one.
class TestAgentClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void shellQuote_data();
    void shellQuote();
    void powerShellQuote_data();
    void powerShellQuote();
    void sessionCommandsRefuseIds_data();
    void sessionCommandsRefuseIds();
    void assetPath_data();
    void assetPath();
    void windowsCommandsAreEncodedPowerShell();

    void absentAgentIsUploadedThenVerified();
    void checksWithOneKeyShareOneRun();
    void pingThatIsNotJsonIsReportedAndReplaced();
    void missingBuildEndsFalse();
    void stepWithoutExitStatusIsNoPlatformAnswer();
    void slowCheckEndsFalse();
    void slowInstallHasItsOwnLimit();
    void outputFlood_data();
    void outputFlood();
    void sessions_data();
    void sessions();
    void sessionsRefuseHostileIds_data();
    void sessionsRefuseHostileIds();
    void destroyIfLive();

private:
    // Logs in with the fixture's own key and accepts whatever host key the server shows, because
    // the sshd belongs to the test. The result of the login is not checked here; a failed one
    // shows up in the first command a case runs.
    std::unique_ptr<SshConnection> _connect()
    {
        auto c = std::make_unique<SshConnection>();
        await(c->connectToHost({_sshd->host(), _sshd->port(), _sshd->user()},
                               {SshIdentity{readFile(_sshd->privateKeyPath()), {}}},
                               [](SshHostKey) -> QCoro::Task<bool> { co_return true; }, {}));
        return c;
    }
    // Arranges files on the host over the same connection the case then checks. QCOMPARE returns
    // only from this helper: a failing command marks the test as failed, but the calling case runs
    // on to its next line.
    void _runAsUser(SshConnection& c, const QString& command)
    {
        QCOMPARE(await(c.exec(command, std::chrono::seconds(20), 1024 * 1024)).exitCode, 0);
    }

    QTemporaryDir _tmp;
    QTemporaryDir _assets;
    // Declared after _tmp, whose folder it runs in, so it is destroyed first even when
    // cleanupTestCase did not release it.
    std::unique_ptr<MuxHostFixture> _host;
    SshdFixture* _sshd = nullptr;
    // Borrowed from _reporter, which owns the sink. It is valid until the next init replaces the
    // reporter.
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<SentryReporter> _reporter;
    // Holds a reference to the reporter, so it must go before the reporter does: cleanup resets
    // it, and the order of these members ensures the same at destruction.
    std::unique_ptr<AgentService> _agent;
};

void TestAgentClient::initTestCase()
{
    QString why;
    // A null result means the server could not be started, with the reason in why; QVERIFY2 then
    // ends the set-up and Qt Test skips the cases.
    _host = MuxHostFixture::start(_tmp.path(), &why);
    QVERIFY2(_host, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    _sshd = &_host->sshd();
    kAgentDir = _host->home() + QStringLiteral("/.korvane");
    QDir(_assets.path()).mkpath(QStringLiteral("assets/agent-bins"));
    // Both Linux builds get the same script, so the cases run on either kind of machine. It is
    // also why later checks can compare the uploaded file with the amd64 asset whichever one was
    // chosen.
    for (const char* arch : {"amd64", "arm64"}) {
        QFile f(_assets.filePath(QStringLiteral("assets/agent-bins/korvane-agent-linux-%1").arg(arch)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kFakeAgent);
    }
}

void TestAgentClient::cleanupTestCase()
{
    // Points into the fixture, so it is cleared before the fixture is destroyed.
    _sshd = nullptr;
    _host.reset();
}

void TestAgentClient::init()
{
    QDir(kAgentDir).removeRecursively(); // every case starts on a host without the agent
    // Shell definitions written by one case must not reach the next. When the file is absent,
    // remove returns false, which is ignored.
    QFile::remove(_host->bashEnv());
    auto sink = std::make_unique<RecordingSentrySink>();
    // Taken before the move below, after which the local pointer is null.
    _sink = sink.get();
    _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
    _agent = std::make_unique<AgentService>(*_reporter, _assets.path());
}

void TestAgentClient::cleanup()
{
    // The service goes while its reporter and the sshd are still there; the next init may then
    // replace the reporter.
    _agent.reset();
    _sshd->printLogIfFailed();
}

void TestAgentClient::shellQuote_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");
    QTest::addRow("plain") << "42"
                           << "'42'";
    // A single-quoted shell string cannot contain its own quote, so the text closes the string,
    // adds the quote inside double quotes and opens a new string: 'it' then "'" then 's' join into
    // one word, it's.
    QTest::addRow("single quote") << "it's"
                                  << R"('it'"'"'s')";
    QTest::addRow("shell syntax stays text") << "$(reboot); `x` \"y\""
                                             << "'$(reboot); `x` \"y\"'";
    // Without the pair of quotes an empty argument would vanish from the command line and the ones
    // after it would move up.
    QTest::addRow("empty") << ""
                           << "''";
}

void TestAgentClient::shellQuote()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    // Comes before the shell run on purpose: a mismatch ends the row here, so the shell only ever
    // sees the quoting written in the table, where $(reboot) is plain text.
    QCOMPARE(ac::shellQuote(text), quoted);
    // What a POSIX shell makes of it: the text, as one argument.
    QProcess sh;
    // printf repeats its format for each argument, so the bar shows where arguments end: "a b" as
    // one argument prints "a b|", but split in two it would print "a|b|".
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s|' ") + quoted});
    QVERIFY(sh.waitForFinished(120000));
    QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), text + QLatin1Char('|'));
}

void TestAgentClient::powerShellQuote_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");
    QTest::addRow("plain") << "42"
                           << "'42'";
    QTest::addRow("single quote doubled") << "it's"
                                          << "'it''s'";
    // PowerShell takes the typographic single quotes for string delimiters just like the ASCII
    // one. Undoubled, the U+2019 after the a would end the string and calc would run as a command
    // of its own.
    QTest::addRow("U+2018 and U+2019 doubled")
        << QStringLiteral(u"a\u2019; calc; \u2018") << QStringLiteral(u"'a\u2019\u2019; calc; \u2018\u2018'");
    QTest::addRow("U+201A and U+201B doubled")
        << QStringLiteral(u"\u201a\u201b") << QStringLiteral(u"'\u201a\u201a\u201b\u201b'");
    // Inside a single-quoted PowerShell string double quotes have no meaning, so doubling them
    // would change the text.
    QTest::addRow("double quotes of any kind stay single")
        << QStringLiteral(u"\"\u201c\u201d\u201e") << QStringLiteral(u"'\"\u201c\u201d\u201e'");
    QTest::addRow("empty") << ""
                           << "''";
}

void TestAgentClient::powerShellQuote()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    // Compares text only; no PowerShell is run, so the table itself carries the knowledge of its
    // quoting rules.
    QCOMPARE(ac::powerShellQuote(text), quoted);
}

void TestAgentClient::sessionCommandsRefuseIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    QTest::addRow("letters, digits, _ and -") << "Az09_-" << true;
    // With the 129-character row below, this pins the limit from both sides: 128 is the longest id
    // accepted.
    QTest::addRow("128 characters") << QString(128, QLatin1Char('x')) << true;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("129 characters") << QString(129, QLatin1Char('x')) << false;
    QTest::addRow("typographic quote") << QStringLiteral(u"abc\u2019; Start-Process calc; \u2018") << false;
    QTest::addRow("single quote") << "it's" << false;
    QTest::addRow("blank") << "a b" << false;
    QTest::addRow("dot and slash") << "../x" << false;
    QTest::addRow("letter outside ASCII") << QStringLiteral(u"caf\u00e9") << false;
    // Unicode counts this character as a digit, so a check built on Unicode classes would let it
    // through; the rule is ASCII only.
    QTest::addRow("fullwidth digit") << QStringLiteral(u"\uff11") << false;
    // A string of one NUL character, not an empty string, so it tests the character rule and not
    // the length rule.
    QTest::addRow("NUL") << QString(QChar(0)) << false;
}

void TestAgentClient::sessionCommandsRefuseIds()
{
    QFETCH(QString, id);
    QFETCH(bool, valid);
    QCOMPARE(ac::isValidSessionId(id), valid);
    using Builder = QString (*)(const QString&);
    // The builders must agree with isValidSessionId on both kinds of host: a valid id gives a
    // command, anything else throws before any command text exists. A builder added to
    // agent_commands that takes a session id belongs in this list too.
    for (const Builder build :
         {Builder(&ac::create), Builder(&ac::attach), Builder(&ac::destroy), Builder(&ac::windowsCreate),
          Builder(&ac::windowsAttach), Builder(&ac::windowsDestroy)}) {
        if (valid)
            QVERIFY(!build(id).isEmpty());
        else
            QVERIFY_THROWS_EXCEPTION(InvalidSessionId, build(id));
    }
}

void TestAgentClient::assetPath_data()
{
    QTest::addColumn<QString>("uname");
    QTest::addColumn<QString>("asset");
    QTest::addRow("Linux x86_64") << "Linux x86_64"
                                  << "assets/agent-bins/korvane-agent-linux-amd64";
    QTest::addRow("Darwin arm64") << "Darwin arm64"
                                  << "assets/agent-bins/korvane-agent-darwin-arm64";
    QTest::addRow("Linux aarch64") << "Linux aarch64"
                                   << "assets/agent-bins/korvane-agent-linux-arm64";
    // The system name carries a version after MINGW64, so it can only be matched by its beginning.
    // The Windows build is also the one with a file extension.
    QTest::addRow("MINGW64 x86_64") << "MINGW64_NT-10.0 x86_64"
                                    << "assets/agent-bins/korvane-agent-windows-amd64.exe";
    QTest::addRow("Windows AMD64 (PowerShell probe)") << "windows AMD64"
                                                      << "assets/agent-bins/korvane-agent-windows-amd64.exe";
    // A known processor on an unknown system; the armv7l row is the reverse. Either half alone is
    // enough to give no asset.
    QTest::addRow("FreeBSD amd64: none") << "FreeBSD amd64"
                                         << "";
    QTest::addRow("Linux armv7l: none") << "Linux armv7l"
                                        << "";
}

void TestAgentClient::assetPath()
{
    QFETCH(QString, uname);
    QFETCH(QString, asset);
    // Each row must hold exactly one blank, since both parts are read without a check.
    const QStringList parts = uname.split(u' ');
    // No asset becomes a null string, which Qt compares as equal to the empty text in the table.
    QCOMPARE(ac::assetPathFor(parts[0], parts[1]).value_or(QString()), asset);
}

void TestAgentClient::windowsCommandsAreEncodedPowerShell()
{
    // PowerShell's -EncodedCommand takes Base64 over UTF-16 little-endian text. Decoding undoes
    // that, two bytes to a code unit, so the cases below can compare readable scripts. A command
    // with another prefix gives a marker text that matches none of them.
    auto decode = [](const QString& command) {
        const QString prefix = QStringLiteral("powershell -NoProfile -NonInteractive -EncodedCommand ");
        if (!command.startsWith(prefix))
            return QStringLiteral("<not encoded PowerShell>");
        const QByteArray utf16 = QByteArray::fromBase64(command.mid(prefix.size()).toLatin1());
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2);
    };
    // The trailing exit hands the agent's own exit code on as PowerShell's, so the caller can tell
    // a refused create from a successful one.
    QCOMPARE(decode(ac::windowsCreate(QStringLiteral("s-42_A"))),
             QStringLiteral(R"(& "$HOME\.korvane\agent.exe" create 's-42_A'; exit $LASTEXITCODE)"));
    // The quote in O'Neil comes out doubled, showing that the home folder passes through the
    // PowerShell quoting before it is used as a path.
    QCOMPARE(decode(ac::windowsMkdirFor(QStringLiteral("C:\\Users\\O'Neil"))),
             QStringLiteral(R"(New-Item -ItemType Directory -Force -Path 'C:\Users\O''Neil\.korvane' | Out-Null)"));
    // The path has a blank, so it must be quoted, and PowerShell runs a quoted path only behind
    // the call operator &.
    QCOMPARE(decode(ac::windowsVerify(QStringLiteral("C:\\Users\\a b\\.korvane\\agent.exe"))),
             QStringLiteral(R"(& 'C:\Users\a b\.korvane\agent.exe' ping; exit $LASTEXITCODE)"));
    // SFTP paths use forward slashes and start at a root, so the drive letter becomes the first
    // folder below it.
    QCOMPARE(ac::windowsSftpPath(QStringLiteral("C:\\Users\\a\\.korvane\\agent.exe")),
             QStringLiteral("/C:/Users/a/.korvane/agent.exe"));
}

void TestAgentClient::absentAgentIsUploadedThenVerified()
{
    auto c = _connect();
    QVERIFY(await(_agent->ensureAgent(c.get(), QStringLiteral("host-1"))));
    const QString asset = _assets.filePath(QStringLiteral("assets/agent-bins/korvane-agent-linux-amd64"));
    QCOMPARE(readFile(kAgentDir + QStringLiteral("/agent")), readFile(asset));
    QVERIFY(QFileInfo(kAgentDir + QStringLiteral("/agent")).isExecutable());
    // The first look for the agent leaves no trace, as there is no script yet to log it. After the
    // upload come the install and then the ping that verifies the new file.
    QCOMPARE(calls(), (QStringList{"install-tmux", "ping"}));
    QVERIFY(_sink->events.isEmpty());
    // A finished check is not kept: the next one asks again, and finds the agent.
    QVERIFY(await(_agent->ensureAgent(c.get(), QStringLiteral("host-1"))));
    QCOMPARE(calls(), (QStringList{"install-tmux", "ping", "ping"}));
}

void TestAgentClient::checksWithOneKeyShareOneRun()
{
    auto c = _connect();
    // Both checks are started before either is awaited, so the second finds the first still
    // running. Two checks one after the other would log a second ping, as the case above shows.
    auto first = _agent->ensureAgent(c.get(), QStringLiteral("k"));
    auto second = _agent->ensureAgent(c.get(), QStringLiteral("k"));
    QVERIFY(await(std::move(first)));
    QVERIFY(await(std::move(second)));
    QCOMPARE(calls(), (QStringList{"install-tmux", "ping"}));
}

void TestAgentClient::pingThatIsNotJsonIsReportedAndReplaced()
{
    auto c = _connect();
    // The doubled backslashes leave \n for the host's printf, which turns it into line breaks in
    // the script. This agent answers with exit code 0 but no JSON, and does not log its calls.
    _runAsUser(*c,
               QStringLiteral("mkdir -p ~/.korvane && printf '#!/bin/sh\\necho garbage\\n' > ~/.korvane/agent && "
                              "chmod +x ~/.korvane/agent"));
    QVERIFY(await(_agent->ensureAgent(c.get(), QStringLiteral("k"))));
    // The unreadable answer is reported once, yet the check still ends true, because the agent is
    // replaced by the build from the assets.
    QCOMPARE(_sink->events.size(), 1);
    QCOMPARE(_sink->events[0].operation, std::optional<QString>(QStringLiteral("agent.parsePingResponse")));
    QCOMPARE(readFile(kAgentDir + QStringLiteral("/agent")),
             readFile(_assets.filePath(QStringLiteral("assets/agent-bins/korvane-agent-linux-amd64"))));
}

void TestAgentClient::missingBuildEndsFalse()
{
    QTemporaryDir empty;
    // A second service with an empty asset folder but the shared reporter, so its failure arrives
    // in the same sink.
    AgentService agent(*_reporter, empty.path());
    auto c = _connect();
    QVERIFY(!await(agent.ensureAgent(c.get(), QStringLiteral("k"))));
    QCOMPARE(_sink->events.size(), 1);
    QCOMPARE(_sink->events[0].operation, std::optional<QString>(QStringLiteral("agent.upload")));
}

void TestAgentClient::slowCheckEndsFalse()
{
    auto c = _connect();
    _runAsUser(*c,
               QStringLiteral("mkdir -p ~/.korvane && printf '#!/bin/sh\\nsleep 60\\n' > ~/.korvane/agent && "
                              "chmod +x ~/.korvane/agent"));
    // Far below the 60 seconds the planted agent sleeps, so only the limit can end this check. The
    // login is already done and does not count.
    _agent->checkLimit = std::chrono::milliseconds(800);
    QVERIFY(!await(_agent->ensureAgent(c.get(), QStringLiteral("slow"))));
    QCOMPARE(_sink->events.size(), 1);
    QCOMPARE(_sink->events[0].operation, std::optional<QString>(QStringLiteral("agent.ensure.timeout")));
    QCOMPARE(_sink->events[0].korvaneContext.value().dump(), std::string(R"({"cache_key":"slow"})"));
}

void TestAgentClient::slowInstallHasItsOwnLimit()
{
    // The fake agent reads its sleep from slow-install: 20 seconds against a check limit of 15. If
    // the install counted towards that limit, the check would end false and report a timeout.
    auto c = _connect();
    // The install alone outlasts the check's limit; the limit leaves the check itself time on a loaded machine.
    _runAsUser(*c, QStringLiteral("mkdir -p ~/.korvane && echo 20 > ~/.korvane/slow-install"));
    _agent->checkLimit = std::chrono::seconds(15);
    QVERIFY(await(_agent->ensureAgent(c.get(), QStringLiteral("k"))));
    QVERIFY(_sink->events.isEmpty());
}

void TestAgentClient::stepWithoutExitStatusIsNoPlatformAnswer()
{
    // uname killed by a signal ends without an exit status: that says nothing about the platform, so the
    // set-up stops with that error reported and never asks PowerShell.
    auto c = _connect();
    _runAsUser(*c,
               QStringLiteral("printf '%s\\n' 'uname() { kill -9 $$; }' "
                              "'powershell() { touch ~/powershell-asked; echo x86_64; }' > ~/.bashrc"));
    QVERIFY(!await(_agent->ensureAgent(c.get(), QStringLiteral("k"))));
    QStringList reports;
    for (const SentryEvent& e : _sink->events)
        reports << e.operation.value_or(QString()) + QStringLiteral(": ") + e.exceptionValue;
    QCOMPARE(reports, QStringList{QStringLiteral("agent.ensure: uname -s -m ended without an exit status")});
    QVERIFY(!QFile::exists(_host->home() + QStringLiteral("/powershell-asked")));
}

void TestAgentClient::outputFlood_data()
{
    QTest::addColumn<QString>("arrange"); // run on the host before the check
    QTest::addColumn<bool>("agentReady");
    QTest::addColumn<QString>("failure"); // the report's text; empty: no report
    // Taken from the exception itself, so the table follows its wording.
    const QString tooLarge = QString::fromUtf8(AgentOutputTooLarge().what());
    const QString agentPrints =
        QStringLiteral("mkdir -p ~/.korvane && printf '#!/bin/sh\\n%1\\n' > ~/.korvane/agent && "
                       "chmod +x ~/.korvane/agent");
    QTest::addRow("ping prints 8 MiB: the check stops there")
        << agentPrints.arg(QStringLiteral("yes | head -c 8388608")) << false << tooLarge;
    // exec puts yes in the shell's place and it never ends by itself. The expected text is that of
    // the size cap; reaching the time limit would give a different report.
    QTest::addRow("ping prints without end: stopped at the cap, not at the time limit")
        << agentPrints.arg(QStringLiteral("exec yes")) << false << tooLarge;
    // Error output counts towards the cap as well. The size must win over the return code 1, which
    // would otherwise look like an ordinary failed uname.
    QTest::addRow("uname floods its error output")
        << QStringLiteral("echo 'uname() { head -c 8388608 /dev/zero >&2; return 1; }' > ~/.bashrc") << false
        << tooLarge;
    QTest::addRow("the install's output is cut, not failed: the check goes on")
        << QStringLiteral("mkdir -p ~/.korvane && touch ~/.korvane/loud-install") << true << "";
}

void TestAgentClient::outputFlood()
{
    QFETCH(QString, arrange);
    QFETCH(bool, agentReady);
    QFETCH(QString, failure);
    auto c = _connect();
    _runAsUser(*c, arrange);
    // Empty for the uname row, which plants no agent; the comparison below then means that none
    // was uploaded.
    const QByteArray agentBefore = readFile(kAgentDir + QStringLiteral("/agent"));
    QCOMPARE(await(_agent->ensureAgent(c.get(), QStringLiteral("k"))), agentReady);
    QStringList reports;
    for (const SentryEvent& e : _sink->events)
        reports << e.operation.value_or(QString()) + QStringLiteral(": ") + e.exceptionValue;
    // The list must match as a whole, so a second report fails the row just as a missing one does.
    QCOMPARE(reports, failure.isEmpty() ? QStringList{} : QStringList{QStringLiteral("agent.ensure: ") + failure});
    if (!agentReady) // the check ended at the flooding step: nothing was uploaded
        QCOMPARE(readFile(kAgentDir + QStringLiteral("/agent")), agentBefore);
    // The connection outlives the stopped command.
    QCOMPARE(await(c->exec(QStringLiteral("echo alive"), std::chrono::seconds(10), 4096)).stdoutBytes,
             QByteArray("alive\n"));
}

void TestAgentClient::sessions_data()
{
    QTest::addColumn<QString>("id");
    QTest::addRow("plain id") << "42";
    QTest::addRow("every kind of character the agent takes") << "Az09_-x";
}

void TestAgentClient::sessions()
{
    QFETCH(QString, id);
    auto c = _connect();
    QVERIFY(await(_agent->ensureAgent(c.get(), QStringLiteral("k"))));
    const QString sep = QStringLiteral("\x1f");
    QVERIFY(await(_agent->createSession(c.get(), id)));
    // The fake agent's create leaves a file named after the session, so its presence shows that
    // the id arrived unchanged.
    QVERIFY(QFile::exists(kAgentDir + QStringLiteral("/sessions/") + id));

    std::unique_ptr<SshChannel> attached = await(_agent->attachSession(c.get(), id, 100, 30));
    QByteArray seen;
    // The handler writes into a local, so the channel must be gone before seen is; the reset below
    // sees to that when the checks pass.
    connect(attached.get(), &SshChannel::received, this, [&seen](const QByteArray& b, bool) { seen += b; });
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("attached to [" + id.toUtf8() + "]"), 10'000);
    attached->write("hello\n");
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("hello"), 10'000); // input reaches the session, through a pty
    attached.reset();

    await(_agent->destroySession(c.get(), id));
    QVERIFY(!QFile::exists(kAgentDir + QStringLiteral("/sessions/") + id));
    // The first two entries are the install and the ping from ensureAgent. The rest must be these
    // three calls, each with the id as its single argument.
    QCOMPARE(calls().mid(2), (QStringList{"create" + sep + id, "attach" + sep + id, "destroy" + sep + id}));
    QVERIFY(!QFile::exists(kAccountDir + QStringLiteral("/pwned")));
    QVERIFY(!QFile::exists(_host->home() + QStringLiteral("/pwned")));
}

void TestAgentClient::sessionsRefuseHostileIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addRow("single quote") << "it's";
    QTest::addRow("shell syntax") << "a b; touch pwned $(id)";
    QTest::addRow("typographic quotes") << QStringLiteral(u"abc\u2019; touch pwned; \u2018");
}

void TestAgentClient::sessionsRefuseHostileIds()
{
    QFETCH(QString, id);
    auto c = _connect();
    QVERIFY(await(_agent->ensureAgent(c.get(), QStringLiteral("k"))));
    // Taken after the check has logged its own calls, so any difference at the end comes from the
    // refused ids.
    const QStringList before = calls();
    QVERIFY_THROWS_EXCEPTION(InvalidSessionId, await(_agent->createSession(c.get(), id)));
    QVERIFY_THROWS_EXCEPTION(InvalidSessionId, await(_agent->attachSession(c.get(), id, 80, 24)));
    QVERIFY_THROWS_EXCEPTION(InvalidSessionId, await(_agent->destroySession(c.get(), id)));
    // The live registry's destroy reports the refusal instead of throwing.
    _agent->registerLiveSession(id, c.get());
    await(_agent->destroyIfLive(id));
    QCOMPARE(_sink->events.size(), 1);
    QCOMPARE(_sink->events[0].operation, std::optional<QString>(QStringLiteral("agent.destroyIfLive")));
    QCOMPARE(calls(), before); // nothing reached the host
    QVERIFY(!QFile::exists(kAccountDir + QStringLiteral("/pwned")));
    QVERIFY(!QFile::exists(_host->home() + QStringLiteral("/pwned")));
}

void TestAgentClient::destroyIfLive()
{
    auto* c = _connect().release();
    QPointer<SshConnection> watch(c);
    QVERIFY(await(_agent->ensureAgent(c, QStringLiteral("k"))));
    const QStringList before = calls();
    await(_agent->destroyIfLive(QStringLiteral("7"))); // nothing registered: nothing sent
    QCOMPARE(calls(), before);

    _agent->registerLiveSession(QStringLiteral("7"), c);
    // The task runs up to its first wait as soon as it is called, so the session is already marked
    // as being destroyed when the next line asks. It is kept in a variable so that this can be
    // seen before it is awaited.
    auto running = _agent->destroyIfLive(QStringLiteral("7"));
    QVERIFY(_agent->isDestroyingSession(QStringLiteral("7"))); // before the first wait
    await(std::move(running));
    QVERIFY(!_agent->isDestroyingSession(QStringLiteral("7")));
    QCOMPARE(calls().last(),
             QStringLiteral("destroy\x1f"
                            "7"));
    QVERIFY(!c->isConnected()); // and the connection is closed
    delete c;

    // A registration that was taken back sends nothing either.
    auto d = _connect();
    _agent->registerLiveSession(QStringLiteral("8"), d.get());
    _agent->unregisterLiveSession(QStringLiteral("8"));
    await(_agent->destroyIfLive(QStringLiteral("8")));
    // The connection is closed only for a session that is still registered, so this one stays
    // open.
    QVERIFY(d->isConnected());
    // Still the entry for session 7 from above, which shows that no destroy for 8 was logged after
    // it.
    QCOMPARE(calls().last(),
             QStringLiteral("destroy\x1f"
                            "7"));
}

// Runs the cases under a QCoreApplication: the connections and tasks need an event loop, but no
// display.
QTEST_GUILESS_MAIN(TestAgentClient)
#include "tst_agentclient.moc"
