// The SFTP browser: its rules as tables; its state against a real sshd and the fake account service
// (connection, start folder, host-key refusal, credentials arriving late or never, copies both ways with the
// replace question, deletes, pasted uploads, the team gates with what the fake recorded); a remote peer of our
// own listing hostile names; and the screen (footer, ".." row, drops routed by side), rendered to PNGs under
// <build>/test-artifacts/sftp.

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "DrawnContrast.h"
#include "FakeAccountService.h"
#include "HostileSshPeer.h"
#include "InterfaceTexts.h"
#include "SshdFixture.h"
#include "StallingRelay.h"
#include "TestPaths.h"

#include "l10n/AppLocale.h"
#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/sftp/SftpBrowserState.h"
#include "screens/sftp/SftpBrowserView.h"
#include "screens/sftp/SftpFilesModel.h"
#include "services/ApiService.h"
#include "services/KnownHostsService.h"
#include "services/LogService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/ssh/HostKeyGate.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPromise>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <QCoroFuture>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvane;
using testwait::await;

namespace {

// init() registers this token with the fake account service for its demo address and hands the
// same string to the ApiService, so both sides have to keep taking it from here.
const QString kToken = QStringLiteral("sftp-test-token");

// A missing or unreadable file comes back as an empty array, just like an empty file. Comparing
// the result with expected bytes that are not empty therefore also proves that the file exists;
// comparing it with an empty array would not.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates what was there and is true only when the file opened and the write took the full
// length. The file is closed as f goes out of scope, so the next reader finds the bytes in place
// once this returns.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A row made by hand, for tests that name a file instead of picking it out of a listing. Only the
// name, its UTF-8 bytes and the folder flag are filled in; size, time and the link flags keep the
// type's defaults, so a test that depends on those has to use listed() instead.
SftpFileEntry entry(const QString& name, bool isDir)
{
    SftpFileEntry e;
    e.name = name;
    e.nameBytes = name.toUtf8();
    e.isDir = isDir;
    return e;
}

// The name is taken as raw bytes, so it may be empty or hold a slash or a NUL. The shown name and
// the flaw are worked out with the application's own SftpPath and sftpNameFlaw, which keeps a
// listing made here judged by the same rule as the code under test. The fixed time keeps
// screenshots from changing between runs.
SftpAttributes attr(const QByteArray& name, bool isDir, quint64 size = 0)
{
    SftpAttributes a;
    a.nameBytes = name;
    a.name = SftpPath(name).display();
    a.nameFlaw = sftpNameFlaw(name);
    a.isDirectory = isDir;
    a.size = size;
    a.modified = 1700000000;
    return a;
}

// The attributes of the link itself, which is why it is not a directory and has a small size of
// its own. What it leads to is told separately, through FakeRemote::linkTargets.
SftpAttributes link(const QByteArray& name)
{
    SftpAttributes a = attr(name, false, 12);
    a.isSymlink = true;
    return a;
}

// A remote of our own: lists what the test says (hostile names among them), records every copy and can hold a
// download until the test releases it.
class FakeRemote final : public SftpRemote {
public:
    // Given back for whatever folder is asked for. The first start folder the browser tries
    // therefore lists at once, and the remote pane ends up in /home/<user> although no such folder
    // exists here.
    QList<SftpAttributes> listing;
    // This list and downloadedFrom grow together, one entry for each call of download(), and are
    // filled before a held download begins to wait. A test may thus read them while the copy is
    // still running.
    QStringList downloadedTo;
    QList<QByteArray> downloadedFrom;
    // Has to be set before the copy starts, since download() looks at it once. The copy then stays
    // unfinished for as long as the test needs it on the screen.
    bool hold = false;
    // Null until a held download has begun to wait, so a test can watch for it as the sign that
    // the copy is under way, then call finish() on it to let the copy go on. It is shared so that
    // a test may keep it after the remote has been destroyed.
    std::shared_ptr<QPromise<void>> held;

    QCoro::Task<QList<SftpAttributes>> list(QByteArray) override { co_return listing; }
    // Tells the browser that no path is taken on the remote side.
    QCoro::Task<std::optional<SftpAttributes>> lookup(QByteArray) override { co_return std::nullopt; }
    // What the links of the listing point at, by name; a link not named here is broken.
    QHash<QByteArray, SftpAttributes> linkTargets;
    QCoro::Task<std::optional<SftpAttributes>> follow(QByteArray path) override
    {
        // Looks the link up by the last part of its path: "/home/u/www" gives "www". For a path
        // without a slash lastIndexOf() is -1, so mid(0) takes the whole name.
        const auto it = linkTargets.constFind(path.mid(path.lastIndexOf('/') + 1));
        if (it == linkTargets.constEnd())
            co_return std::nullopt;
        co_return *it;
    }
    QCoro::Task<> mkdir(QByteArray) override { co_return; }
    QCoro::Task<> rmdir(QByteArray) override { co_return; }
    QCoro::Task<> remove(QByteArray) override { co_return; }
    // Records the call, reports progress once, waits if told to, and only then writes the local
    // file. A copy that is held or abandoned has therefore created nothing on the disk, while its
    // progress is already known to the browser.
    QCoro::Task<quint64> download(QByteArray remotePath, QString localPath, quint64, bool, Progress progress) override
    {
        downloadedFrom << remotePath;
        downloadedTo << localPath;
        // Reported before the wait, so that a held copy has numbers to show: 3 * 1024 * 1024 of 8
        // * 1024 * 1024 bytes is what render() reads on the screen as "3.0 MB of 8.0 MB".
        if (progress)
            progress(3 * 1024 * 1024, 8 * 1024 * 1024);
        if (hold) {
            // The promise has to be started before its future is awaited. The await suspends this
            // coroutine without blocking the thread, so the event loop goes on drawing and
            // handling keys until the test finishes the promise.
            held = std::make_shared<QPromise<void>>();
            held->start();
            QFuture<void> wait = held->future();
            co_await wait;
        }
        // Writes exactly to the path the browser chose, without any check of its own. A target
        // outside the local folder would really be created there, which is what lets the
        // hostile-name test notice it. The six bytes written match the size returned.
        writeFile(localPath, "copied");
        co_return quint64(6);
    }
    QCoro::Task<quint64> upload(QString, QByteArray, quint64, bool, Progress) override { co_return quint64(0); }
    QCoro::Task<Head> readHead(QByteArray, quint32) override { co_return Head{}; }
    QCoro::Task<> writeAll(QByteArray, QByteArray, bool) override { co_return; }
    // Counts up from 1, so two copies of one remote do not share an id.
    quint64 newTransferId() override { return ++_id; }
    void cancelTransfer(quint64) override {}
    QByteArrayList leftovers() const override { return {}; }
    void removeLeftovers(QByteArrayList) override {}

private:
    quint64 _id = 0;
};

// Wraps a remote that is ready into the task a connector must return. The remote is taken by
// value, so it lives in the coroutine's own frame until the browser awaits the task and receives
// it.
QCoro::Task<std::unique_ptr<SftpRemote>> handOver(std::unique_ptr<SftpRemote> remote)
{
    co_return remote;
}

// Keeps the event loop running between checks, so the browser's coroutines, timers and repaints
// make progress while a test waits. It is false when the time runs out. The long default limit
// costs nothing when the condition holds early.
template <typename F>
bool waitUntil(F condition, int ms = 120000)
{
    return QTest::qWaitFor(condition, ms);
}

// A row of a pane's listing by its name (a default entry named "missing" when there is none).
SftpFileEntry listed(const SftpPaneState& pane, const QString& name)
{
    // The match is returned as a copy, so a test can keep the row and go on using it after the
    // pane has been listed again.
    for (const SftpFileEntry& e : pane.files)
        if (e.name == name)
            return e;
    return entry(QStringLiteral("missing"), false);
}

// Hidden is needed to see the temporary files of a copy, whose names start with a dot, and System
// to see links whose target is gone, which QDir otherwise leaves out. Both the checks for
// leftovers and the clearing of the work folder in init() rest on this. The names come sorted, so
// they can be compared as a list.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// The permission bits of the file, or of the target when the path is a link. 0xFFFF lies outside
// the mask 07777, so a failed stat() cannot be mistaken for a real mode.
quint32 modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint32(st.st_mode) & 07777 : 0xFFFF;
}

// A file in a folder the sshd account writes to, owned by that account (so its SFTP server may read and replace
// it whatever its mode).
bool writeAccountFile(const QString& path, const QByteArray& bytes, quint32 mode, const QString& user)
{
    // getpwnam() gives null for an unknown account, and the test of the pointer below then stops
    // the chain before the file is created.
    const struct passwd* account = ::getpwnam(user.toLocal8Bit().constData());
    // The steps depend on their order. The file must exist before it can change hands, and the
    // mode is set last because changing the owner may clear mode bits. Giving a file to another
    // account needs a privileged process, so elsewhere this is false.
    return account && writeFile(path, bytes) &&
        ::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) == 0 &&
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// Sets the length without writing data, so the content reads as zeros and takes next to no room
// where the file system supports holes. The tests use sizes large enough that a copy is still
// running when they cancel it, cut it off or close the view.
bool makeSparse(const QString& path, qint64 size)
{
    QFile big(path);
    return big.open(QIODevice::WriteOnly) && big.resize(size); // quick to make, long to copy
}

// A connector for tests that need their own request limit or address. It accepts whatever host key
// is shown and answers with the given password, so HostKeyGate and the tab's credentials play no
// part. The arguments are taken by value because the coroutine outlives the call that made it, and
// the remote takes over the finished connection.
QCoro::Task<std::unique_ptr<SftpRemote>> connectToPeer(QString host, quint16 port, QString password,
                                                       std::chrono::milliseconds requestLimit,
                                                       QString user = QStringLiteral("tester"))
{
    auto connection = std::make_unique<SshConnection>();
    SshConnectOptions options;
    options.host = host;
    options.port = port;
    options.username = user;
    options.sftpRequestTimeout = requestLimit;
    co_await connection->connectToHost(
        options, {}, [](SshHostKey) -> QCoro::Task<bool> { co_return true; },
        [password]() -> QCoro::Task<std::optional<QString>> { co_return password; });
    co_return std::make_unique<SshSftpRemote>(std::move(connection));
}

} // namespace

// The sshd and the fake account service are started once and shared by all tests; the services,
// the local folder and the counters are made anew in init(). The views hold references to these
// members, so a test keeps its view in a local variable, or under a local window, and it is gone
// before the next init() replaces what it refers to.
class TestSftpBrowser : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
    FakeAccountService _fake;
    // Points into the sink that _reporter owns, so it is valid until init() makes the next
    // reporter.
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<ApiService> _api;
    std::unique_ptr<TeamRuntimeAuditService> _audit;
    std::unique_ptr<LogService> _log;
    std::unique_ptr<Preferences> _prefs;
    std::unique_ptr<KnownHostsService> _known;
    std::unique_ptr<HostKeyGate> _gate;
    // The answer given to a host key question. The gate's callback reads it when the question
    // comes, so a test may change it at the start of its body, before it creates the view.
    bool _trustKeys = true;
    // How often the gate had to ask about a host key in the current test.
    int _asked = 0;
    // Counts the connections asked for through the default connector of services(). A connector
    // passed in by a test is not counted unless it raises this itself, as the one in
    // stalledNetworkLosesTheConnection() does.
    int _connects = 0;
    // A new empty folder for each test and each data row. services() also names it as the home
    // folder, so the local pane starts in it and does not touch the real home of the account that
    // runs the tests.
    std::unique_ptr<QTemporaryDir> _local;
    std::unique_ptr<AppLocalizations> _texts = lookupAppLocalizations(AppLocale(QStringLiteral("en")));

    // The host gives the tab its label, id and team settings, while the credentials carry the
    // address, port and password of the running server. Without an explicit server the shared one
    // is used. The id is the same for each tab made here, so a second call yields an equal tab
    // with a separate set of credentials.
    TerminalTab sshdTab(Host host = Host(7, QStringLiteral("box"), QStringLiteral("127.0.0.1")),
                        const SshdFixture* sshd = nullptr)
    {
        if (!sshd)
            sshd = _sshd.get();
        TerminalTab tab;
        tab.id = QStringLiteral("sftp-1-1");
        tab.type = TabKind::sftp;
        tab.host = host;
        tab.credentials = ConnectionDetails(Json{{"host", sshd->host().toStdString()},
                                                 {"port", sshd->port()},
                                                 {"username", sshd->user().toStdString()},
                                                 {"password", sshd->password().toStdString()}});
        return tab;
    }

    // Gathers what a view needs around the members made by init(). With no connector given it uses
    // the real one behind _gate, wrapped so that each connection is counted. The texts are fixed
    // to English; a test about another language has to clear that member before it builds its
    // view.
    SftpBrowserState::Services services(SftpConnector connect = {})
    {
        if (!connect) {
            SftpConnector real = sshSftpConnector(*_gate);
            connect = [this, real](SftpConnectRequest r) {
                ++_connects;
                return real(std::move(r));
            };
        }
        // Copied into the callback below, so the path stays readable without going back to _local.
        const QString home = _local->path();
        return SftpBrowserState::Services{
            .reporter = *_reporter,
            .audit = *_audit,
            .log = _log.get(),
            .connect = std::move(connect),
            .texts = [this]() -> const AppLocalizations& { return *_texts; },
            .homePath = [home] { return home; },
        };
    }

    // Says only that the pane has stopped loading. That is also the case after a refused key, a
    // failed login or a failed listing, so a test that needs a working connection must check the
    // error, the path or the connected flag as well.
    static bool remoteListed(SftpBrowserView& view)
    {
        const auto& r = view.state().state().remote;
        return !r.loading;
    }

    // The bodies of the audit calls exactly as the fake received them, in the order it recorded
    // them. The list covers everything since the last reset, which is why teamGates() notes its
    // length first and looks only at what is added.
    QStringList auditBodies()
    {
        QStringList out;
        for (const QJsonValue& v : _fake.state().value(QStringLiteral("runtime_audit")).toArray())
            out << v.toObject().value(QStringLiteral("raw_body")).toString();
        return out;
    }

    // Each entry is joined into one line, "action | details", so that a test can compare the whole
    // log with a list of strings.
    QStringList eventLog()
    {
        QStringList out;
        for (const QJsonValue& v : _fake.state().value(QStringLiteral("event_log")).toArray()) {
            const QJsonObject o = v.toObject();
            out << o.value(QStringLiteral("action")).toString() + QStringLiteral(" | ") +
                    o.value(QStringLiteral("details")).toString();
        }
        return out;
    }

    // A view connected to the sshd with its remote pane in the account's work folder.
    std::unique_ptr<SftpBrowserView> openAtWork(Host host = Host(7, QStringLiteral("box"), QStringLiteral("127.0.0.1")))
    {
        // Null means that the first listing did not end in time or that the work folder could not
        // be listed, so callers check the pointer before they use it. Files put into the work
        // folder before this call are in the listing; those added later need a refresh.
        auto view = std::make_unique<SftpBrowserView>(sshdTab(host), services());
        // The first listing has to end before another folder is asked for, because loadRemoteDir()
        // gives false while there is no connection.
        if (!waitUntil([&] { return remoteListed(*view); }))
            return nullptr;
        if (!await(view->state().loadRemoteDir(_sshd->workDir())))
            return nullptr;
        return view;
    }

private slots:
    // When a check fails here QtTest runs none of the tests, so they may take the server and the
    // fake service for granted. The fixture's own explanation is printed with the failure.
    void initTestCase()
    {
        QVERIFY(_tmp.isValid());
        QString why;
        _sshd = SshdFixture::start(_tmp.path(), &why);
        QVERIFY2(_sshd, qPrintable(why));
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
    }

    void init()
    {
        // The reset comes before the seed, as it would otherwise wipe the token that has just been
        // registered.
        QVERIFY(_fake.reset());
        QVERIFY(_fake.seed(QJsonObject{{"tokens", QJsonObject{{kToken, FakeAccountService::demoEmail()}}}}));
        auto sink = std::make_unique<RecordingSentrySink>();
        // The plain pointer is taken before the sink is moved into the reporter, after which the
        // local variable is empty.
        _sink = sink.get();
        _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
        _api = std::make_unique<ApiService>(_fake.apiUrl());
        _api->setToken(kToken);
        _audit = std::make_unique<TeamRuntimeAuditService>(*_api, *_reporter);
        _log = std::make_unique<LogService>(*_api);
        // One preferences file for each test function, so a host key saved by one test is unknown
        // to the next and refusedHostKey() can count on being asked. The rows of a data-driven
        // test have the same function name and share one file.
        _prefs = std::make_unique<Preferences>(
            _tmp.filePath(QStringLiteral("prefs-%1.json").arg(QTest::currentTestFunction())));
        _known = std::make_unique<KnownHostsService>(*_prefs, *_reporter);
        _trustKeys = true;
        _asked = 0;
        _connects = 0;
        _gate = std::make_unique<HostKeyGate>(*_known, [this](HostKeyPrompt) -> QCoro::Task<bool> {
            ++_asked;
            co_return _trustKeys;
        });
        // Replacing the pointer removes the previous test's folder with all it held.
        _local = std::make_unique<QTemporaryDir>();
        QVERIFY(_local->isValid());
        // The work folder starts empty for every test.
        QDir work(_sshd->workDir());
        for (const QString& name : namesIn(work.path())) {
            // isDir() follows links, so a link to a folder looks like a folder here. The
            // isSymLink() test sends it to QFile::remove(), which takes away only the link; a
            // recursive removal would go through it and empty the folder it points at.
            QFileInfo info(work.filePath(name));
            if (info.isDir() && !info.isSymLink())
                QDir(info.filePath()).removeRecursively();
            else
                QFile::remove(info.filePath());
        }
    }

    // Runs after each test and each data row, whatever the outcome, and adds the server's log to
    // the output only when the test failed.
    void cleanup() { _sshd->printLogIfFailed(); }

    // ---- rules ----

    void remoteResolve_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("expected");
        QTest::addRow("root joins") << "/"
                                    << "etc" << false << "/etc";
        QTest::addRow("folder joins") << "/home/u"
                                      << "x" << false << "/home/u/x";
        QTest::addRow("trailing slash joins once") << "/home/u/"
                                                   << "x" << false << "/home/u/x";
        // A base of blanks counts as no folder at all and falls back to the root; it is not kept
        // as a folder whose name is two blanks.
        QTest::addRow("blank base is the root") << "  "
                                                << "x" << false << "/x";
        QTest::addRow("parent") << "/home/u"
                                << ".." << false << "/home";
        QTest::addRow("parent past a trailing slash") << "/home/u/"
                                                      << ".." << false << "/home";
        // Cutting "/home" at its last slash would leave an empty string, so the root needs a case
        // of its own. The same holds for drives below: the parent of "c:/Users" is "c:/" with its
        // slash, not the bare "c:".
        QTest::addRow("parent is the root") << "/home"
                                            << ".." << false << "/";
        QTest::addRow("nothing above the root") << "/"
                                                << ".." << false << "/";
        // A drive is recognised by the shape of the path alone, even with the Windows flag off.
        // Going up from one gives the path back exactly as it was written, in this form and in the
        // two that follow.
        QTest::addRow("nothing above a drive root") << "c:/"
                                                    << ".." << false << "c:/";
        QTest::addRow("nothing above a backslash drive root") << "C:\\"
                                                              << ".." << false << "C:\\";
        QTest::addRow("nothing above a bare drive") << "c:"
                                                    << ".." << false << "c:";
        QTest::addRow("drive folder goes to the drive root") << "c:/Users"
                                                             << ".." << false << "c:/";
        QTest::addRow("drive subfolder") << "c:/Users/me"
                                         << ".." << false << "c:/Users";
        // Only this form depends on the flag. On a Windows host "/c:" stands for a drive, so going
        // up ends at the drive's root "c:/"; elsewhere "c:" is an ordinary folder name and its
        // parent is "/".
        QTest::addRow("slash drive on Windows") << "/c:"
                                                << ".." << true << "c:/";
        QTest::addRow("slash drive elsewhere") << "/c:"
                                               << ".." << false << "/";
        QTest::addRow("bare drive joins") << "c:"
                                          << "Users" << false << "c:/Users";
    }
    void remoteResolve()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(bool, windows);
        QFETCH(QString, expected);
        QCOMPARE(sftprules::remoteResolve(path, name, windows), expected);
    }

    void localResolve_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::addRow("folder joins") << "/home/u"
                                      << "x"
                                      << "/home/u/x";
        // The root already ends with a slash, so joining must not add a second one and produce
        // "//x".
        QTest::addRow("root joins once") << "/"
                                         << "x"
                                         << "/x";
        QTest::addRow("parent") << "/home/u"
                                << ".."
                                << "/home";
        QTest::addRow("parent is the root") << "/home"
                                            << ".."
                                            << "/";
    }
    void localResolve()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(sftprules::localResolve(path, name), expected);
    }

    void cleanRemotePath_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        // Parts are taken from left to right and ".." removes the one kept before it: home, u, a
        // are kept, ".." drops a, then b follows, which gives "/home/u/b". This works on the text
        // alone and does not ask the server.
        QTest::addRow("a parent inside") << "/home/u/a/../b"
                                         << "/home/u/b";
        QTest::addRow("a dot and a doubled slash") << "/home/./u//x"
                                                   << "/home/u/x";
        QTest::addRow("a parent at the end") << "/home/u/.."
                                             << "/home";
        // At the root there is nothing to drop, so the climb is ignored. The dot at the end goes
        // as well, and no trailing slash is left in its place.
        QTest::addRow("nothing above the root") << "/../etc/./"
                                                << "/etc";
        // The first ".." removes Users. The second meets the drive, which counts as the root of
        // the path and stays, so the result is "c:/" and not an empty path.
        QTest::addRow("nothing above a drive") << "c:/Users/../.."
                                               << "c:/";
        QTest::addRow("a drive's subfolder") << "C:/Users/me/../you"
                                             << "C:/Users/you";
        // A relative path has no root to stop at. The leading ".." finds nothing to remove and
        // must be kept, since dropping it would point to a different folder.
        QTest::addRow("a relative path keeps its climb") << "../x/./y"
                                                         << "../x/y";
        QTest::addRow("a plain path as it is") << "/srv/www"
                                               << "/srv/www";
        // Cleaning begins only when there is a part to clean. This path has none, so even its
        // trailing slash comes back, unlike that of the path with dots above.
        QTest::addRow("a trailing slash alone is no reason") << "/home/u/"
                                                             << "/home/u/";
        QTest::addRow("a backslash drive root as it is") << "C:\\"
                                                         << "C:\\";
    }
    void cleanRemotePath()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QCOMPARE(sftprules::cleanRemotePath(typed), expected);
    }

    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::addRow("zero") << qint64(0) << "0 B";
        QTest::addRow("last bytes") << qint64(1023) << "1023 B";
        QTest::addRow("first KB") << qint64(1024) << "1.0 KB";
        QTest::addRow("half KB") << qint64(1536) << "1.5 KB";
        // The unit is chosen from the byte count before rounding. 1048575 is one byte short of a
        // megabyte, so it stays in KB, and 1048575 / 1024 = 1023.999 is then rounded to one
        // decimal as 1024.0.
        QTest::addRow("last KB rounds up") << qint64(1048575) << "1024.0 KB";
        QTest::addRow("first MB") << qint64(1048576) << "1.0 MB";
        QTest::addRow("first GB") << qint64(1073741824) << "1.0 GB";
    }
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(sftprules::formatSize(bytes), expected);
    }

    void formatDate_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        // TZ is fixed by the test's environment (Europe/Berlin): the UTC instants read as local times there.
        QTest::addRow("year end") << QDateTime(QDate(2023, 12, 31), QTime(22, 59), Qt::UTC) << "en"
                                  << "12/31/2023 23:59";
        // On 5 March Berlin is still on winter time, one hour ahead of UTC, so 06:04 becomes
        // 07:04. Month and day are written without a leading zero in English, while the hour and
        // minute have one.
        QTest::addRow("single digits keep hour and minute padded")
            << QDateTime(QDate(2024, 3, 5), QTime(6, 4), Qt::UTC) << "en"
            << "3/5/2024 07:04";
        QTest::addRow("Russian: day.month.year") << QDateTime(QDate(2024, 3, 5), QTime(6, 4), Qt::UTC) << "ru"
                                                 << "05.03.2024 07:04";
    }
    void formatDate()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        // Checked first, so that a run started without the right time zone fails on its cause and
        // not on a puzzling one-hour difference in the dates.
        QCOMPARE(qEnvironmentVariable("TZ"), QStringLiteral("Europe/Berlin"));
        QCOMPARE(sftprules::formatDate(time, AppLocale{language, {}, {}}), expected);
    }

    void rowOrder()
    {
        // b.txt stands before B.txt on purpose. The expected order is the reverse, which shows
        // that names differing only in case are really put in order and are not left as they came.
        QList<SftpFileEntry> rows{entry("b.txt", false), entry("src", true), entry("B.txt", false), entry("Docs", true),
                                  entry("..", true)};
        sftprules::sortEntries(rows);
        QStringList names;
        for (const auto& e : rows)
            names << e.name;
        QCOMPARE(names, (QStringList{"..", "Docs", "src", "B.txt", "b.txt"}));
    }

    void startFolders_data()
    {
        // Both values are optional because a host may have neither a user nor a known system. The
        // expected list is in the order the browser tries the folders, so its order matters as
        // much as its content.
        QTest::addColumn<std::optional<QString>>("user");
        QTest::addColumn<std::optional<QString>>("remoteOs");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("user's home, then the root")
            << std::optional<QString>("alice") << std::optional<QString>() << QStringList{"/home/alice", "/"};
        QTest::addRow("absent user is root")
            << std::optional<QString>() << std::optional<QString>() << QStringList{"/home/root", "/"};
        QTest::addRow("blank user is root")
            << std::optional<QString>("  ") << std::optional<QString>() << QStringList{"/home/root", "/"};
        // The system's name is recognised despite the blanks around it. The user plays no part
        // then: the drive is tried in lower and in upper case, and "/" comes last for a server
        // that knows no drive letters.
        QTest::addRow("Windows in blanks: drives, then the root")
            << std::optional<QString>("alice") << std::optional<QString>("  Windows Server 2022 ")
            << QStringList{"c:/", "C:/", "/"};
    }
    void startFolders()
    {
        QFETCH(std::optional<QString>, user);
        QFETCH(std::optional<QString>, remoteOs);
        QFETCH(QStringList, expected);
        QCOMPARE(sftprules::initialRemotePaths(user, sftprules::isRemoteWindowsHost(remoteOs)), expected);
    }

    void safeLocalTarget_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("allowed");
        QTest::addRow("plain name") << QByteArray("notes.txt") << true;
        QTest::addRow("blanks and non-ASCII") << QByteArray("r\xC3\xA9sum\xC3\xA9 final.pdf") << true;
        QTest::addRow("climbs out") << QByteArray("../../.bashrc") << false;
        QTest::addRow("into a subfolder") << QByteArray("sub/x") << false;
        // On this platform a backslash is an ordinary character in a file name, yet it is refused,
        // as it separates folders elsewhere.
        QTest::addRow("backslash") << QByteArray("..\\x") << false;
        // The length has to be given. Without it the array would be built from a C string and end
        // at the NUL, and the row would test the plain name "a".
        QTest::addRow("NUL") << QByteArray("a\0b", 3) << false;
        QTest::addRow("empty") << QByteArray() << false;
        QTest::addRow("dot") << QByteArray(".") << false;
        QTest::addRow("dot dot") << QByteArray("..") << false;
    }
    void safeLocalTarget()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, allowed);
        const auto target = sftprules::safeLocalTarget(_local->path(), QString::fromUtf8(name));
        QCOMPARE(target.has_value(), allowed);
        // An accepted name has to land directly in the folder. Comparing the parent, and not just
        // the beginning of the path, also rules out a target in a subfolder.
        if (target)
            QCOMPARE(QFileInfo(*target).absolutePath(), QDir(_local->path()).absolutePath());
    }

    // ---- against the sshd ----

    void connectsListsAndLogs()
    {
        auto view = std::make_unique<SftpBrowserView>(sshdTab(), services());
        QVERIFY(waitUntil([&] { return remoteListed(*view); }));
        const SftpPaneState& remote = view->state().state().remote;
        QVERIFY2(!remote.error, qPrintable(remote.error.value_or(QString())));
        // The test account's home exists, so it is the start folder; ".." stays, "." is dropped.
        const QString home = QStringLiteral("/home/") + _sshd->user();
        // The check of the start folder makes sense only if this home exists, since the browser
        // would otherwise go on to "/". Testing it first keeps the two causes apart.
        QVERIFY(QFileInfo(home).isDir());
        QCOMPARE(remote.path, home);
        QVERIFY(!remote.files.isEmpty());
        QCOMPARE(remote.files.first().name, QStringLiteral(".."));
        QVERIFY(std::none_of(remote.files.begin(), remote.files.end(),
                             [](const SftpFileEntry& e) { return e.name == QLatin1String("."); }));
        // Opening a view makes one connection, which the gate's questions and the first listing
        // share.
        QCOMPARE(_connects, 1);
        // Up from the listed folder gives its parent.
        await(view->state().goUp(SftpSide::remote));
        QCOMPARE(view->state().state().remote.path, QStringLiteral("/home"));
        // The log entry travels to the account service on its own, so it may arrive after the
        // listing is shown. The host was built without a port, so the port in the text has to come
        // from the tab's credentials.
        QVERIFY(waitUntil([&] { return eventLog().size() == 1; }));
        QCOMPARE(eventLog(), QStringList{QStringLiteral("[SFTP] Connected | box (127.0.0.1:%1)").arg(_sshd->port())});
        // The local pane starts at HOME, ".." first, names beginning with "." left out.
        const SftpPaneState& local = view->state().state().local;
        QCOMPARE(local.path, _local->path());
    }

    // Connects in the usual way, then asks for a folder the server does not have, so that a
    // failing listing follows a good one. loadRemoteDir() gives false and sets the error but does
    // not move the pane, which is why refresh() still has a folder to go back to.
    void startFolderFallsBackToRoot()
    {
        // A user whose home is not under /home: the first start folder fails, the root lists.
        TerminalTab tab = sshdTab();
        auto view = std::make_unique<SftpBrowserView>(tab, services());
        QVERIFY(waitUntil([&] { return remoteListed(*view); }));
        QVERIFY(!await(view->state().loadRemoteDir(QStringLiteral("/home/no-such-user-here"))));
        QVERIFY(view->state().state().remote.error->startsWith(QStringLiteral("Failed: ")));
        // The last good folder stays; refresh lists it again and clears the error.
        QCOMPARE(view->state().state().remote.path, QStringLiteral("/home/") + _sshd->user());
        await(view->state().refresh(SftpSide::remote));
        QVERIFY(!view->state().state().remote.error);
    }

    void refusedHostKey()
    {
        // Set before the view exists, because the connection, and with it the question about the
        // key, starts without any further call.
        _trustKeys = false;
        auto view = std::make_unique<SftpBrowserView>(sshdTab(), services());
        QVERIFY(waitUntil([&] { return remoteListed(*view); }));
        const SftpPaneState& remote = view->state().state().remote;
        QVERIFY2(remote.error && remote.error->startsWith(QStringLiteral("SFTP failed: ")),
                 qPrintable(remote.error.value_or(QString())));
        QCOMPARE(_asked, 1);
        QVERIFY(!view->state().state().connected);
        // A refused key must not be remembered; a stored one could let the next connection through
        // without a question.
        QVERIFY(await(_known->getAll()).isEmpty());
        // Without a channel every remote operation does nothing.
        QVERIFY(!await(view->state().loadRemoteDir(QStringLiteral("/"))));
        // A failed listing would have replaced the text with one starting "Failed: ". Finding the
        // connection's own message unchanged shows that the call returned before it touched the
        // pane.
        QVERIFY(view->state().state().remote.error->startsWith(QStringLiteral("SFTP failed: ")));
    }

    void credentialsArriveLaterOnce()
    {
        TerminalTab tab = sshdTab();
        TerminalTab bare = tab;
        bare.credentials.reset();
        auto view = std::make_unique<SftpBrowserView>(bare, services());
        // Gives a connection made too early the time to show up in the counter. Without
        // credentials the pane is expected to stay loading, not to report an error.
        QTest::qWait(50);
        QVERIFY(view->state().state().remote.loading);
        QCOMPARE(_connects, 0);
        // The first tab with credentials starts the connection. The updates that follow carry
        // equal but separate credentials and must be ignored, both while connecting and once
        // connected.
        view->state().updateTab(tab);
        // A second, different map while connecting and after: nothing more.
        view->state().updateTab(sshdTab());
        QVERIFY(waitUntil([&] { return remoteListed(*view); }));
        view->state().updateTab(sshdTab());
        // A second connection would not start at once, so the counter is read only after the event
        // loop has had time to run it.
        QTest::qWait(50);
        QCOMPARE(_connects, 1);
        QVERIFY(!view->state().state().remote.error);
    }

    void credentialsThatNeverArriveShowTheirFailure()
    {
        TerminalTab tab = sshdTab();
        tab.credentials.reset();
        auto view = std::make_unique<SftpBrowserView>(tab, services());
        QVERIFY(view->state().state().remote.loading);
        tab.credentialsError = QStringLiteral("Vault is locked");
        view->state().updateTab(tab);
        // No waiting between the update and these checks: the state has to change within
        // updateTab() itself.
        QVERIFY(!view->state().state().remote.loading);
        QCOMPARE(view->state().state().remote.error, QStringLiteral("Failed: Vault is locked"));
        QCOMPARE(_connects, 0);
    }

    void copiesBothWaysAndAsksBeforeReplacing()
    {
        auto view = openAtWork();
        QVERIFY(view);
        SftpBrowserState& s = view->state();
        // The blank and the accented letters test the name's way through both file systems and the
        // protocol.
        const QString name = QStringLiteral("r\u00E9sum\u00E9 final.txt");
        // One byte more than a mebibyte, so the copy does not end on a round block size and a lost
        // last piece would change the length.
        const QByteArray first(1024 * 1024 + 1, 'a');
        QVERIFY(writeFile(_local->filePath(name), first));
        await(s.loadLocalDir(_local->path()));
        // Nothing of that name is on the server yet, so no question is expected and no answer has
        // been prepared.
        await(s.transferToRemote(entry(name, false)));
        QCOMPARE(readFile(_sshd->workDir() + u'/' + name), first);
        // Rows are compared as a whole, including the modification time, which the test cannot
        // know beforehand. It is borrowed from the last row, and that is this very file, as the
        // work folder holds nothing else.
        QVERIFY(s.state().remote.files.contains(
            SftpFileEntry{name, name.toUtf8(), false, first.size(), s.state().remote.files.last().modified, false}));

        // Copying again asks; Cancel keeps the remote file.
        QVERIFY(writeFile(_local->filePath(name), "changed"));
        // The prepared answer stands for Cancel. Afterwards the two sides differ, the local file
        // holding "changed", so the copy back has something to replace.
        view->scripted().ask = false;
        await(s.transferToRemote(entry(name, false)));
        QCOMPARE(readFile(_sshd->workDir() + u'/' + name), first);

        // And back: onto the changed local file, replacing it when told to.
        view->scripted().ask = true;
        await(s.transferToLocal(entry(name, false)));
        QCOMPARE(readFile(_local->filePath(name)), first);
        QVERIFY(s.state().transfers.isEmpty());
        // No temporary file is left beside it.
        QCOMPARE(QDir(_local->path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        QVERIFY(view->notices().isEmpty());
    }

    void deletes()
    {
        auto view = openAtWork();
        QVERIFY(view);
        SftpBrowserState& s = view->state();
        // Two levels, so the folder to be deleted is not empty.
        QVERIFY(QDir(_sshd->workDir()).mkpath(QStringLiteral("full/inner")));
        await(s.refresh(SftpSide::remote));
        view->scripted().ask = true;
        // The deletion is confirmed, but a folder with content is not emptied first: the server
        // refuses to remove it, and the browser passes this on as a notice with the folder left
        // whole.
        await(s.remoteDelete(entry(QStringLiteral("full"), true)));
        QCOMPARE(view->notices().size(), 1);
        QVERIFY2(view->notices().first().startsWith(QStringLiteral("Delete failed: ")),
                 qPrintable(view->notices().first()));
        QVERIFY(QFileInfo(_sshd->workDir() + QStringLiteral("/full/inner")).isDir());

        // A local link to a folder goes alone; the folder it points at keeps its content.
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("keep.txt")), "keep"));
        QVERIFY(QFile::link(outside.path(), _local->filePath(QStringLiteral("link"))));
        await(s.loadLocalDir(_local->path()));
        view->scripted().ask = true;
        // The entry says folder, as the pane shows a link to one. The deletion must look at the
        // link itself, since going by that flag alone could lead it into the folder behind the
        // link.
        await(s.localDelete(entry(QStringLiteral("link"), true)));
        QVERIFY(!QFileInfo(_local->filePath(QStringLiteral("link"))).isSymLink());
        QCOMPARE(readFile(outside.filePath(QStringLiteral("keep.txt"))), QByteArray("keep"));
        // Still the one notice from the remote folder above, so the deletion of the link reported
        // nothing.
        QCOMPARE(view->notices().size(), 1);
    }

    void pastedUploadWithAnEmptyNameFails()
    {
        auto view = openAtWork();
        QVERIFY(view);
        // The first value is the file name and the second the text. Only the name is empty, so the
        // text cannot be the reason for the failure.
        view->scripted().upload = SftpBrowserPrompts::UploadText{QString(), QStringLiteral("text")};
        await(view->state().remoteUpload());
        QCOMPARE(view->notices().size(), 1);
        QVERIFY2(view->notices().first().startsWith(QStringLiteral("Upload failed: ")),
                 qPrintable(view->notices().first()));
    }

    // Links are shown as what they point at, on both panes: a link to a folder opens as that folder, a link to a
    // file has that file's size and copies its bytes, a broken link is shown as one and copies nothing.
    void linksShowWhatTheyPointAt_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addRow("remote pane") << true;
        QTest::addRow("local pane") << false;
    }
    void linksShowWhatTheyPointAt()
    {
        QFETCH(bool, remote);
        // folder is where the links are made and which pane is examined; other is the opposite
        // side, into which they are copied and which starts empty.
        const QString folder = remote ? _sshd->workDir() : _local->path();
        const QString other = remote ? _local->path() : _sshd->workDir();
        const QByteArray data(1000, 'd');
        QVERIFY(QDir(folder).mkpath(QStringLiteral("real")));
        QVERIFY(writeFile(folder + QStringLiteral("/real/inside.txt"), "inside"));
        QVERIFY(writeFile(folder + QStringLiteral("/data.bin"), data));
        QVERIFY(QFile::link(folder + QStringLiteral("/real"), folder + QStringLiteral("/folderLink")));
        QVERIFY(QFile::link(folder + QStringLiteral("/data.bin"), folder + QStringLiteral("/fileLink")));
        QVERIFY(QFile::link(folder + QStringLiteral("/nowhere"), folder + QStringLiteral("/broken")));
        auto view = openAtWork();
        QVERIFY(view);
        SftpBrowserState& s = view->state();
        await(s.loadLocalDir(_local->path()));
        const SftpSide side = remote ? SftpSide::remote : SftpSide::local;
        // A function and not a stored reference, so that each use reads the pane as it is then.
        // Opening the folder at the end gives it a new listing.
        auto pane = [&]() -> const SftpPaneState& { return remote ? s.state().remote : s.state().local; };

        const SftpFileEntry folderLink = listed(pane(), QStringLiteral("folderLink"));
        const SftpFileEntry fileLink = listed(pane(), QStringLiteral("fileLink"));
        const SftpFileEntry broken = listed(pane(), QStringLiteral("broken"));
        QVERIFY(folderLink.isLink && folderLink.isDir && !folderLink.brokenLink);
        QVERIFY(fileLink.isLink && !fileLink.isDir && !fileLink.brokenLink);
        // The size is that of data.bin, 1000 bytes. A link's own size would be the length of the
        // path stored in it.
        QCOMPARE(fileLink.size, qint64(data.size()));
        QVERIFY(broken.isLink && broken.brokenLink && !broken.isDir);
        // Folders first: the link to a folder sorts among them.
        QCOMPARE(pane().files.at(1).name, QStringLiteral("folderLink"));

        // The broken link's row says so, offers delete alone and cannot be dragged.
        QTest::qWait(20); // the view renders on the next turn
        SftpFilesModel* model = (remote ? view->remotePane() : view->localPane())->model();
        // Rows of the model follow the order of the pane's list, so the position in one serves as
        // the row in the other.
        const int row = int(pane().files.indexOf(broken));
        QCOMPARE(model->data(model->index(row, SftpFilesModel::NameColumn), Qt::AccessibleTextRole).toString(),
                 _texts->brokenLink() + QStringLiteral(" broken"));
        QCOMPARE(model->actions(row), QList<SftpFilesModel::Action>{SftpFilesModel::Action::remove});
        QVERIFY(!(model->flags(model->index(row, 0)) & Qt::ItemIsDragEnabled));

        // The link to a file copies the file's bytes; the broken link copies nothing, by action or by drop.
        QMimeData dragged;
        // The row cannot be dragged on the screen, so the drag's data is built by hand. That way
        // drop() is shown to refuse a broken link itself and not to rely on the missing drag flag.
        dragged.setData(QString::fromLatin1(kSftpDragMimeType), encodeSftpDrag(side, broken));
        if (remote) {
            await(s.transferToLocal(fileLink));
            await(s.transferToLocal(broken));
        } else {
            await(s.transferToRemote(fileLink));
            await(s.transferToRemote(broken));
        }
        QVERIFY(!s.drop(remote ? SftpSide::local : SftpSide::remote, dragged));
        QCOMPARE(readFile(other + QStringLiteral("/fileLink")), data);
        // The whole folder is listed, so an empty file named broken or a temporary left by the
        // refused copies would show up here.
        QCOMPARE(namesIn(other), QStringList{QStringLiteral("fileLink")});
        QVERIFY2(view->notices().isEmpty(), qPrintable(view->notices().join(u'\n')));

        // The link to a folder opens as that folder.
        await(s.openFolder(side, folderLink));
        QCOMPARE(pane().path, folder + QStringLiteral("/folderLink"));
        QVERIFY(!pane().error);
        QCOMPARE(listed(pane(), QStringLiteral("inside.txt")).size, qint64(6));
    }

    // A folder path typed with "." and ".." parts is listed clean, and copies into it go where it says.
    void typedPathWithDotsTakesCopies_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addRow("remote path field") << true;
        QTest::addRow("local path field") << false;
    }
    void typedPathWithDotsTakesCopies()
    {
        QFETCH(bool, remote);
        const QString folder = remote ? _sshd->workDir() : _local->path();
        QVERIFY(QDir(folder).mkpath(QStringLiteral("a")));
        QVERIFY(QDir(folder).mkpath(QStringLiteral("b")));
        // The folder is created by the account running the tests, while the remote copy is written
        // by the sshd account. Without write permission for others that copy would be refused.
        // Folder a needs none, as nothing is put into it.
        QVERIFY(QFile::setPermissions(folder + QStringLiteral("/b"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
        QVERIFY(writeFile((remote ? _local->path() : _sshd->workDir()) + QStringLiteral("/x.txt"), "typed"));
        auto view = openAtWork();
        QVERIFY(view);
        SftpBrowserState& s = view->state();
        await(s.loadLocalDir(_local->path()));
        SftpPane* pane = remote ? view->remotePane() : view->localPane();
        auto* field = pane->findChild<QLineEdit*>(QStringLiteral("sftp-path"));
        QVERIFY(field);
        // Resolves to folder/b: ".." takes back a, and the final dot adds nothing. The path goes
        // in through the field and the Return key, as a user would enter it.
        field->setText(folder + QStringLiteral("/a/../b/./"));
        QTest::keyClick(field, Qt::Key_Return);
        const QString clean = folder + QStringLiteral("/b");
        auto shown = [&]() -> const SftpPaneState& { return remote ? s.state().remote : s.state().local; };
        // Right after the key press loading may not have begun yet, so "not loading" alone could
        // be true too early. The changed path shows that the new listing has arrived.
        QVERIFY(waitUntil([&] { return !shown().loading && shown().path != folder; }));
        QVERIFY(!shown().error);
        if (remote)
            await(s.transferToRemote(entry(QStringLiteral("x.txt"), false)));
        else
            await(s.transferToLocal(entry(QStringLiteral("x.txt"), false)));
        QVERIFY2(view->notices().isEmpty(), qPrintable(view->notices().join(u'\n')));
        QCOMPARE(readFile(clean + QStringLiteral("/x.txt")), QByteArray("typed"));
        // The pane and its field show the clean path.
        QCOMPARE(shown().path, clean);
        // The field is brought up to date with the view, on a later turn than the state, so it is
        // waited for.
        QVERIFY(waitUntil([&] { return field->text() == clean; }));
        QCOMPARE(listed(shown(), QStringLiteral("x.txt")).size, qint64(5));
    }

    // The header's Cancel stops a running copy: nothing is left on either side but the source, and the browser
    // says "Cancelled".
    void cancelStopsACopy_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addRow("download") << true;
        QTest::addRow("upload") << false;
    }
    void cancelStopsACopy()
    {
        QFETCH(bool, download);
        const QString from = download ? _sshd->workDir() : _local->path();
        const QString to = download ? _local->path() : _sshd->workDir();
        // 2 << 30 is 2 GiB. The shift is done in 64 bits, as the result does not fit in a signed
        // 32-bit int.
        QVERIFY(makeSparse(from + QStringLiteral("/big.bin"), qint64(2) << 30));
        auto view = openAtWork();
        QVERIFY(view);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        SftpBrowserState& s = view->state();
        await(s.loadLocalDir(_local->path()));
        const SftpFileEntry big = entry(QStringLiteral("big.bin"), false);
        // run() starts the copy and returns. Awaiting it here would bring the test back only after
        // the copy had ended, with nothing left to cancel.
        s.run(download ? s.transferToLocal(big) : s.transferToRemote(big));
        // Some bytes must have moved, so that the cancel meets a copy that is really running and
        // not one that is still being prepared.
        QVERIFY(
            waitUntil([&] { return !s.state().transfers.isEmpty() && s.state().transfers.first().done > 0; }, 120'000));
        QPushButton* cancel = nullptr;
        // The button is made when the view next renders, later than the entry in the state. The
        // assignment inside the condition keeps the pointer as soon as there is one.
        QVERIFY(
            waitUntil([&] { return (cancel = view->findChild<QPushButton*>(QStringLiteral("sftp-copy-cancel"))); }));
        QCOMPARE(cancel->text(), _texts->cancel());
        QCOMPARE(cancel->accessibleName(), _texts->cancelCopyOf(QStringLiteral("big.bin")));
        QVERIFY(cancel->focusPolicy() & Qt::TabFocus);
        // Pressed from the keyboard, which tests that the button can be used without a mouse along
        // with the cancelling itself.
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Space);
        QVERIFY(waitUntil([&] { return s.state().transfers.isEmpty(); }, 120'000));
        QCOMPARE(view->notices(), QStringList{_texts->cancelled()});
        QVERIFY(waitUntil([&] { return !view->findChild<QPushButton*>(QStringLiteral("sftp-copy-cancel")); }));
        // The source is still there and has no temporary beside it.
        QCOMPARE(namesIn(from), QStringList{QStringLiteral("big.bin")});
        // The remote temporary is removed right after the cancel, on the server's next turn.
        QVERIFY2(waitUntil([&] { return namesIn(to).isEmpty(); }, 60'000), qPrintable(namesIn(to).join(u' ')));
        // A cancel is no fault: nothing was reported.
        QVERIFY(_sink->events.isEmpty());
    }

    // Pasted text onto a name that is taken asks first, in the question a copy asks; replacing keeps the file's
    // mode.
    void pastedTextAsksBeforeReplacing_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addRow("kept") << false;
        QTest::addRow("replaced") << true;
    }
    void pastedTextAsksBeforeReplacing()
    {
        QFETCH(bool, replace);
        const QString path = _sshd->workDir() + QStringLiteral("/run.sh");
        // Owned by the server's account, so the upload is able to replace it. The unusual mode
        // 0750 is what must survive: a new file created with default permissions would hardly have
        // it.
        QVERIFY(writeAccountFile(path, "old", 0750, _sshd->user()));
        auto view = openAtWork();
        QVERIFY(view);
        // The view is the parent of both scopes and deletes them, so no pointer is kept.
        new LocalizationScope(AppLocale(QStringLiteral("en")), view.get());
        new ThemeScope(buildLightTheme(), view.get());
        view->resize(1000, 420);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // The name and text are prepared, but no answer to the question is. The browser therefore
        // opens its real dialog, which the test then reads and operates.
        view->scripted().upload = SftpBrowserPrompts::UploadText{QStringLiteral("run.sh"), QStringLiteral("echo new")};
        // Kept and not awaited yet: the task cannot end before the dialog is answered, and the
        // answer comes from further down in this same function.
        QCoro::Task<> upload = view->state().remoteUpload();
        QVERIFY(waitUntil([&] { return view->findChild<ConfirmDialog*>() != nullptr; }));
        ConfirmDialog* question = view->findChild<ConfirmDialog*>();
        QCOMPARE(question->messageLabel()->text(), QStringLiteral("\"run.sh\" already exists. Replace it?"));
        QCOMPARE(readFile(path), QByteArray("old")); // nothing is written while it asks
        if (replace) {
            const QString artifacts = testpaths::artifactsDir() + QStringLiteral("/sftp");
            QDir().mkpath(artifacts);
            QVERIFY(view->grab().save(artifacts + QStringLiteral("/pasted-text-replace.png")));
        }
        QPushButton* answer = replace ? question->confirmButton() : question->cancelButton();
        answer->setFocus();
        QTest::keyClick(answer, Qt::Key_Space);
        // Awaited only after the key press, so the checks below see the file once the upload has
        // ended.
        await(std::move(upload));
        QCOMPARE(readFile(path), replace ? QByteArray("echo new") : QByteArray("old"));
        // Holds in both rows: for the kept file because nothing touched it, for the replaced one
        // because the new file takes over the old mode.
        QCOMPARE(modeOf(path), 0750u);
        QCOMPARE(namesIn(_sshd->workDir()), QStringList{QStringLiteral("run.sh")});
        QVERIFY2(view->notices().isEmpty(), qPrintable(view->notices().join(u'\n')));
    }

    // Pasted text that fails part way (a server that stops answering writes) leaves nothing but a temporary,
    // which is removed: the name it was meant for is never opened, let alone cut short.
    void pastedTextFailingPartWayLeavesTheOldFile()
    {
        QString why;
        auto peer = HostileSshPeer::start(QStringLiteral("sftp-stall-write"), &why);
        QVERIFY2(peer, qPrintable(why));
        // Copied out so that the connector can hold plain values and does not depend on the peer
        // object.
        const QString host = peer->host();
        const quint16 port = peer->port();
        const QString password = peer->password();
        auto view = std::make_unique<SftpBrowserView>(
            sshdTab(),
            services([=](SftpConnectRequest) { return connectToPeer(host, port, password, std::chrono::seconds(2)); }));
        QVERIFY(waitUntil([&] { return view->state().state().connected && remoteListed(*view); }));
        const QString folder = view->state().state().remote.path;
        // A mebibyte of text with a request limit of two seconds: the writes go unanswered, the
        // limit passes, and the upload ends as failed instead of waiting without end.
        view->scripted().upload =
            SftpBrowserPrompts::UploadText{QStringLiteral("target.txt"), QString(1024 * 1024, u'x')};
        await(view->state().remoteUpload(), std::chrono::minutes(2));
        QCOMPARE(view->notices().size(), 1);
        QVERIFY2(view->notices().first().startsWith(QStringLiteral("Upload failed: ")),
                 qPrintable(view->notices().first()));
        // The peer writes paths in its log as b'...'. The temporary's name is a dot, the target's
        // name, ".korvane-" and then a part that differs from run to run, so only the beginning is
        // compared.
        const QByteArray temporary = "b'" + folder.toUtf8() + "/.target.txt.korvane-";
        // The removal may reach the server after the failure has been shown, so the log is polled
        // for it. Only then can its lines be counted.
        QVERIFY(waitUntil([&] { return peer->sftpLog().contains(QLatin1String("remove ") + temporary); }, 60'000));
        const QStringList log = peer->sftpLog().split(u'\n', Qt::SkipEmptyParts);
        // One open and one remove, both of the temporary. A third line would mean that the upload
        // had touched some other path as well.
        QCOMPARE(log.size(), 2);
        QVERIFY2(log[0].startsWith(QLatin1String("open ") + temporary), qPrintable(log[0]));
        // Quotes on both sides make this match the target's full path alone. The temporary also
        // contains "target.txt", but has a dot before it and more text behind.
        QVERIFY(!peer->sftpLog().contains(QStringLiteral("'%1/target.txt'").arg(folder)));
    }

    // The server's side of the connection goes in the middle of a download: the copy fails as the connection's
    // loss, leaves nothing behind, and the remote pane offers to reconnect, which lists the same folder again.
    // A pane's failure reads at 4.5:1 or more as drawn, in both themes.
    void paneErrorReads_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }

    void paneErrorReads()
    {
        QFETCH(bool, dark);
        TerminalTab tab = sshdTab();
        // Without credentials no connection is made. The message is supplied below through the
        // tab, so the same text is measured in both themes.
        tab.credentials.reset();
        auto view = std::make_unique<SftpBrowserView>(tab, services());
        new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), view.get());
        view->resize(1000, 420);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        tab.credentialsError = QStringLiteral("Vault is locked");
        view->state().updateTab(tab);
        auto* error = view->remotePane()->findChild<QLabel*>(QStringLiteral("sftp-pane-error"));
        // The label exists from the start and is shown once the view has rendered the error, a
        // turn or more after the state changed.
        QTRY_VERIFY(error->isVisible());
        const QImage shot = view->grab().toImage();
        const QString artifacts = testpaths::artifactsDir() + QStringLiteral("/sftp");
        QDir().mkpath(artifacts);
        QVERIFY(
            shot.save(artifacts + QStringLiteral("/pane-error-%1.png").arg(QLatin1String(QTest::currentDataTag()))));
        // A grabbed image is measured in device pixels, a widget in logical ones. At a ratio of 2,
        // a label at (10, 20) starts at pixel (20, 40), so position and size are both multiplied
        // before the image is searched.
        const qreal ratio = shot.devicePixelRatio();
        const QRect where(error->mapTo(view.get(), QPoint(0, 0)) * ratio, error->size() * ratio);
        const double got = drawncontrast::drawnContrast(shot, where);
        QVERIFY2(got >= 4.5, qPrintable(QStringLiteral("%1:1").arg(got, 0, 'f', 2)));
    }

    void lostConnectionOffersReconnect()
    {
        // This test ends the server's sessions, so it runs a server of its own and leaves the
        // shared one alone. The folder is declared first and is thus removed after the server that
        // uses it.
        QTemporaryDir dir;
        QString why;
        auto sshd = SshdFixture::start(dir.path(), &why);
        QVERIFY2(sshd, qPrintable(why));
        QVERIFY(makeSparse(sshd->workDir() + QStringLiteral("/big.bin"), qint64(2) << 30));
        auto view = std::make_unique<SftpBrowserView>(
            sshdTab(Host(7, QStringLiteral("box"), QStringLiteral("127.0.0.1")), sshd.get()), services());
        new ThemeScope(buildLightTheme(), view.get());
        view->resize(1000, 420);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(waitUntil([&] { return remoteListed(*view); }));
        SftpBrowserState& s = view->state();
        QVERIFY(await(s.loadRemoteDir(sshd->workDir())));
        await(s.loadLocalDir(_local->path()));
        s.run(s.transferToLocal(entry(QStringLiteral("big.bin"), false)));
        QVERIFY(
            waitUntil([&] { return !s.state().transfers.isEmpty() && s.state().transfers.first().done > 0; }, 120'000));
        // The count must be above zero; otherwise nothing was cut off and the rest of the test
        // would be waiting for the copy to end by itself. Only the sessions end: the server still
        // accepts the reconnect further down.
        QVERIFY(sshd->killSessions() > 0);
        QVERIFY(waitUntil([&] { return s.state().transfers.isEmpty(); }, 120'000));

        QCOMPARE(view->notices().size(), 1);
        QVERIFY2(view->notices().first().startsWith(QStringLiteral("Transfer failed: ")) &&
                     view->notices().first().endsWith(QStringLiteral("the connection was lost")),
                 qPrintable(view->notices().first()));
        // Neither the target nor a hidden temporary is left, although part of the file had already
        // arrived.
        QCOMPARE(namesIn(_local->path()), QStringList());
        // lost is kept apart from connected being false, because that is also the case before the
        // first connection and after a refused key. Only a connection that once worked leads to
        // the offer to reconnect.
        QVERIFY(s.state().lost);
        QVERIFY(!s.state().connected);
        QCOMPARE(s.state().remote.error, _texts->connectionLost());
        QTest::qWait(20); // the view renders on the next turn
        auto* reconnect = view->remotePane()->findChild<QPushButton*>(QStringLiteral("sftp-reconnect"));
        QVERIFY(reconnect && reconnect->isVisible());
        QCOMPARE(reconnect->accessibleName(), _texts->reconnect());
        const QString artifacts = testpaths::artifactsDir() + QStringLiteral("/sftp");
        QDir().mkpath(artifacts);
        QVERIFY(view->grab().save(artifacts + QStringLiteral("/connection-lost.png")));
        // The local pane goes on meanwhile; remote operations do nothing.
        await(s.refresh(SftpSide::local));
        QVERIFY(!s.state().local.error);
        // There is no connection at this point, so the call gives false without waiting for a
        // network timeout.
        QVERIFY(!await(s.loadRemoteDir(sshd->workDir())));

        reconnect->setFocus();
        QTest::keyClick(reconnect, Qt::Key_Space);
        QVERIFY(waitUntil([&] { return s.state().connected && !s.state().remote.loading; }, 60'000));
        QVERIFY(!s.state().lost);
        QVERIFY(!s.state().remote.error);
        // The pane returns to the folder it was in, not to the account's home where a first
        // connection starts.
        QCOMPARE(s.state().remote.path, sshd->workDir());
        QCOMPARE(listed(s.state().remote, QStringLiteral("big.bin")).size, qint64(2) << 30);
        QCOMPARE(_connects, 2);
        QTest::qWait(20);
        // The same button is looked at again, which works because the view hides it and does not
        // delete it.
        QVERIFY(!reconnect->isVisible());
    }

    // The network stops carrying anything in the middle of a copy (a relay that passes 4 MiB more and then nothing):
    // past the connection's stall limit the copy fails as the connection's loss, and without any click the remote
    // pane says the connection was lost and offers Reconnect. The copy is handled as a cancelled one: no temporary
    // is left (the remote one goes once the browser has connected again) and the file it would have replaced stays.
    void stalledNetworkLosesTheConnection_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addRow("mid-download") << true;
        QTest::addRow("mid-upload") << false;
    }
    void stalledNetworkLosesTheConnection()
    {
        QFETCH(bool, download);
        QString why;
        // Sits between browser and server and can stop passing data while both connections stay
        // open. No end of the connection is seen by either side, so only the browser's own time
        // limit can discover it.
        auto relay = StallingRelay::start(_sshd->host(), _sshd->port(), &why);
        QVERIFY2(relay, qPrintable(why));
        const QString remoteFile = _sshd->workDir() + QStringLiteral("/data.bin");
        const QString localFile = _local->path() + QStringLiteral("/data.bin");
        const QString from = download ? remoteFile : localFile;
        const QString to = download ? localFile : remoteFile;
        // 256 << 20 is 256 MiB, far above the 4 MiB the relay lets through later, so the stall
        // falls in the middle of the copy.
        QVERIFY(makeSparse(from, qint64(256) << 20));
        // A file with known content already stands at the destination. It belongs to the sshd
        // account, so that in the upload row the server would be able to replace it, and its
        // survival is due to the browser and not to missing rights.
        QVERIFY(writeAccountFile(to, "old", 0644, _sshd->user()));
        // The first connection goes through the relay, with a short stall limit (long enough that a server slowed
        // down by a busy machine is not taken for a stalled one); the reconnect straight to the server.
        const QString password = _sshd->password();
        // The counter is raised first, so it is 1 during the first connection and sends that one
        // through the relay. The references it captures are to things declared before the view,
        // which therefore outlive it.
        auto connect = [&](SftpConnectRequest) {
            ++_connects;
            const bool first = _connects == 1;
            return connectToPeer(first ? relay->host() : _sshd->host(), first ? relay->port() : _sshd->port(), password,
                                 std::chrono::seconds(10), _sshd->user());
        };
        auto view = std::make_unique<SftpBrowserView>(sshdTab(), services(connect));
        new ThemeScope(buildLightTheme(), view.get());
        view->resize(1000, 420);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        SftpBrowserState& s = view->state();
        QVERIFY2(waitUntil([&] { return s.state().connected && remoteListed(*view); }),
                 qPrintable(s.state().remote.error.value_or(QString())));
        QVERIFY2(await(s.loadRemoteDir(_sshd->workDir())), qPrintable(s.state().remote.error.value_or(QString())));
        await(s.loadLocalDir(_local->path()));

        // 4 << 20 is 4194304 bytes. The limit is set only now, after login and both listings, so
        // that none of their traffic is counted against it.
        relay->stallAfter(4 << 20);
        view->scripted().ask = true; // replace the old file
        // Taken from the listing and not built by entry(), so the row carries the real size of the
        // file.
        const SftpFileEntry data = listed(download ? s.state().remote : s.state().local, QStringLiteral("data.bin"));
        s.run(download ? s.transferToLocal(data) : s.transferToRemote(data));
        QVERIFY(waitUntil([&] { return relay->stalled(); }));
        // Comes well after the relay has stalled, as the ten-second limit of the connection has to
        // run out first.
        QVERIFY2(waitUntil([&] { return s.state().lost; }), qPrintable(view->notices().join(u'\n')));
        auto* reconnect = view->remotePane()->findChild<QPushButton*>(QStringLiteral("sftp-reconnect"));
        QVERIFY(waitUntil([&] { return reconnect->isVisible(); }));
        QVERIFY(s.state().transfers.isEmpty());
        QVERIFY(!s.state().connected);
        QCOMPARE(s.state().remote.error, _texts->connectionLost());
        QCOMPARE(view->notices().size(), 1);
        QVERIFY2(view->notices().first().startsWith(QStringLiteral("Transfer failed: ")) &&
                     view->notices().first().endsWith(QStringLiteral("the connection was lost")),
                 qPrintable(view->notices().first()));
        const QString artifacts = testpaths::artifactsDir() + QStringLiteral("/sftp");
        QDir().mkpath(artifacts);
        QVERIFY(view->grab().save(
            artifacts + QStringLiteral("/connection-stalled-%1.png").arg(QLatin1String(QTest::currentDataTag()))));
        // The local folder has only data.bin in both rows: the source when uploading, the
        // untouched old file when downloading. The remote folder cannot be checked yet, since a
        // temporary there can only be removed over a working connection.
        QCOMPARE(namesIn(_local->path()), QStringList{QStringLiteral("data.bin")});
        QCOMPARE(readFile(to), QByteArray("old"));

        reconnect->setFocus();
        QTest::keyClick(reconnect, Qt::Key_Space);
        QVERIFY2(waitUntil([&] { return s.state().connected && !s.state().remote.loading; }),
                 qPrintable(s.state().remote.error.value_or(QString())));
        QCOMPARE(s.state().remote.path, _sshd->workDir());
        // The removal of the remote temporary follows the reconnect and may end after the listing
        // has been shown, so the folder is polled until data.bin is alone in it.
        QVERIFY2(waitUntil([&] { return namesIn(_sshd->workDir()) == QStringList{QStringLiteral("data.bin")}; }),
                 qPrintable(namesIn(_sshd->workDir()).join(u' ')));
        QCOMPARE(readFile(to), QByteArray("old"));
        QCOMPARE(_connects, 2);
    }

    void teamGates_data()
    {
        // The first three columns set up the host, and operation picks the branch teamGates()
        // runs. In the events, WORK stands for the server's work folder, whose path is known only
        // at run time.
        QTest::addColumn<bool>("team");
        QTest::addColumn<bool>("download");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("events"); // event type and metadata the fake received
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<bool>("copied");
        const QString blockedDown = "File download is not allowed for this shared host.";
        const QString blockedUp = "File upload is not allowed for this shared host.";
        QTest::addRow("copy to local, download closed: recorded, silent")
            << true << false << true << "copyToLocal"
            << QStringList{"policy_blocked {\"policy\":\"file_download\",\"file_name\":\"f.txt\"}"} << QStringList{}
            << false;
        QTest::addRow("drop on local, download closed: the same")
            << true << false << true << "dropOnLocal"
            << QStringList{"policy_blocked {\"policy\":\"file_download\",\"file_name\":\"f.txt\"}"} << QStringList{}
            << false;
        QTest::addRow("view, download closed: recorded and told")
            << true << false << true << "view"
            << QStringList{"policy_blocked {\"policy\":\"file_download\",\"file_name\":\"f.txt\"}"}
            << QStringList{blockedDown} << false;
        QTest::addRow("copy to remote, upload closed: recorded, silent")
            << true << true << false << "copyToRemote"
            << QStringList{"policy_blocked {\"policy\":\"file_upload\",\"file_name\":\"g.txt\"}"} << QStringList{}
            << false;
        QTest::addRow("pasted upload, upload closed: no metadata, told")
            << true << true << false << "pasted" << QStringList{"policy_blocked {\"policy\":\"file_upload\"}"}
            << QStringList{blockedUp} << false;
        // The other direction is closed here, which shows that a download looks at its own
        // permission only. The next row does the same for uploads. The byte counts are those of
        // "hello" and "four".
        QTest::addRow("copy to local, download open: downloaded")
            << true << true << false << "copyToLocal"
            << QStringList{"sftp_downloaded {\"path\":\"WORK/f.txt\",\"bytes\":5}"} << QStringList{} << true;
        QTest::addRow("copy to remote, upload open: uploaded")
            << true << false << true << "copyToRemote"
            << QStringList{"sftp_uploaded {\"path\":\"WORK/g.txt\",\"bytes\":4}"} << QStringList{} << true;
        // Both permissions are off, yet the copy goes through, because they have a meaning only
        // for a team host.
        QTest::addRow("not a team host: flags ignored, nothing recorded")
            << false << false << false << "copyToLocal" << QStringList{} << QStringList{} << true;
    }
    void teamGates()
    {
        QFETCH(bool, team);
        QFETCH(bool, download);
        QFETCH(bool, upload);
        QFETCH(QString, operation);
        QFETCH(QStringList, events);
        QFETCH(QStringList, notices);
        QFETCH(bool, copied);
        Host host(7, QStringLiteral("box"), QStringLiteral("127.0.0.1"));
        host.isTeamHost = team;
        host.teamHostAccessId = 55;
        host.allowFileDownload = download;
        host.allowFileUpload = upload;
        QVERIFY(writeFile(_sshd->workDir() + QStringLiteral("/f.txt"), "hello"));
        QVERIFY(writeFile(_local->filePath(QStringLiteral("g.txt")), "four"));
        auto view = openAtWork(host);
        QVERIFY(view);
        await(view->state().loadLocalDir(_local->path()));
        // Opening the view may itself send something to the account service. The pause lets that
        // arrive before the starting point is taken, so it is not counted as a result of the
        // operation.
        QTest::qWait(100);
        QVERIFY(_fake.clearRequests());
        // Only entries recorded after this one are examined.
        const int before = int(auditBodies().size());
        SftpBrowserState& s = view->state();
        if (operation == QLatin1String("copyToLocal"))
            await(s.transferToLocal(entry(QStringLiteral("f.txt"), false)));
        else if (operation == QLatin1String("copyToRemote"))
            await(s.transferToRemote(entry(QStringLiteral("g.txt"), false)));
        else if (operation == QLatin1String("view"))
            await(s.remoteDownload(entry(QStringLiteral("f.txt"), false)));
        else if (operation == QLatin1String("pasted")) {
            view->scripted().upload = SftpBrowserPrompts::UploadText{QStringLiteral("p.txt"), QStringLiteral("x")};
            await(s.remoteUpload());
            // The dialog was never asked.
            QVERIFY(view->scripted().upload.has_value());
        } else if (operation == QLatin1String("dropOnLocal")) {
            QMimeData mime;
            mime.setData(QString::fromLatin1(kSftpDragMimeType),
                         encodeSftpDrag(SftpSide::remote, entry(QStringLiteral("f.txt"), false)));
            // True although the policy refuses the copy: the drop is accepted as a dragged row,
            // and the gate is applied once the transfer runs.
            QVERIFY(s.drop(SftpSide::local, mime)); // the refusal is recorded on a later turn
        }
        QTRY_COMPARE(auditBodies().size() - before, events.size());
        QStringList seen;
        const QStringList bodies = auditBodies().mid(before);
        for (const QString& body : bodies) {
            const QJsonObject o = QJsonDocument::fromJson(body.toUtf8()).object();
            QJsonObject meta = o.value(QStringLiteral("metadata")).toObject();
            // These three describe the host and do not depend on the operation, so they are left
            // out of the table and of the comparison.
            meta.remove(QStringLiteral("host_id"));
            meta.remove(QStringLiteral("host_label"));
            meta.remove(QStringLiteral("hostname"));
            QString metaText = QString::fromUtf8(QJsonDocument(meta).toJson(QJsonDocument::Compact));
            seen << o.value(QStringLiteral("event_type")).toString() + u' ' + metaText;
        }
        QStringList expected;
        for (QString e : events) {
            // Keys in the order the fake kept them: compare as parsed objects.
            e.replace(QStringLiteral("WORK"), _sshd->workDir());
            // The event type contains no space, so the first one separates it from its JSON:
            // "sftp_uploaded {...}" splits after "sftp_uploaded".
            const qsizetype space = e.indexOf(u' ');
            const QJsonObject meta = QJsonDocument::fromJson(e.mid(space + 1).toUtf8()).object();
            // Both sides pass through QJsonObject, which keeps its keys sorted. The table may thus
            // list "policy" before "file_name" while both texts come out with "file_name" first.
            expected << e.left(space) + u' ' + QString::fromUtf8(QJsonDocument(meta).toJson(QJsonDocument::Compact));
        }
        QCOMPARE(seen, expected);
        QCOMPARE(view->notices(), notices);
        // A file can be expected or ruled out only for the operations that write to the local
        // folder. The remaining ones are judged by their events and notices alone.
        if (operation == QLatin1String("copyToLocal") || operation == QLatin1String("dropOnLocal"))
            QCOMPARE(QFileInfo::exists(_local->filePath(QStringLiteral("f.txt"))), copied);
        if (operation == QLatin1String("copyToRemote"))
            QCOMPARE(QFileInfo::exists(_sshd->workDir() + QStringLiteral("/g.txt")), copied);
    }

    // ---- a peer of our own ----

    void hostileNamesAreFlaggedAndWriteNothingOutside()
    {
        auto remote = std::make_unique<FakeRemote>();
        // Kept before the remote is moved away. The view owns the object from then on, so this
        // pointer may be used only while the view lives.
        FakeRemote* fake = remote.get();
        fake->listing = {
            attr(".", true),           attr("..", true),    attr("../../.bashrc", false),        attr("a/b", false),
            attr(QByteArray(), false), attr("x\\y", false), attr(QByteArray("n\0ul", 4), false), attr("ok.txt", false),
            attr("dir", true)};
        // A connector may be copied, and a lambda holding a unique_ptr could not be. The shared
        // slot gets round that, but it can be emptied once only: a second connection would be
        // handed a null remote, so tests built this way must not reconnect.
        std::shared_ptr<std::unique_ptr<SftpRemote>> slot =
            std::make_shared<std::unique_ptr<SftpRemote>>(std::move(remote));
        auto view = std::make_unique<SftpBrowserView>(
            sshdTab(), services([slot](SftpConnectRequest) { return handOver(std::move(*slot)); }));
        QVERIFY(waitUntil([&] { return remoteListed(*view); }));
        QTest::qWait(20); // the view renders on the next turn
        SftpFilesModel* model = view->remotePane()->model();
        QStringList flagged;
        for (int row = 0; row < model->rowCount(); ++row) {
            const SftpFileEntry* e = model->entry(row);
            if (e->flawed) {
                // Percent-encoding turns the bytes that would be unreadable in a message into
                // plain text: the NUL in the middle of "n\0ul" becomes "n%00ul", and a slash
                // becomes "%2F".
                flagged << QString::fromLatin1(e->nameBytes.toPercentEncoding());
                QVERIFY(model->actions(row).isEmpty());
                QVERIFY(!(model->flags(model->index(row, 0)) & Qt::ItemIsDragEnabled));
            }
        }
        // The order of rows is tested elsewhere. Sorted, the list can be compared whole, with the
        // empty name in front.
        flagged.sort();
        QCOMPARE(flagged, (QStringList{"", "..%2F..%2F.bashrc", "a%2Fb", "n%00ul", "x%5Cy"}));
        // The ".." row is the navigation row: first, not flagged, no actions.
        QCOMPARE(model->entry(0)->name, QStringLiteral(".."));
        QVERIFY(!model->entry(0)->flawed);
        QVERIFY(model->actions(0).isEmpty());
        QCOMPARE(model->data(model->index(0, SftpFilesModel::SizeColumn), Qt::DisplayRole).toString(),
                 QStringLiteral("—"));
        QCOMPARE(model->data(model->index(0, SftpFilesModel::ModifiedColumn), Qt::DisplayRole).toString(), QString());

        // Every way of copying a flagged row writes nothing; the good row lands inside the folder.
        for (int row = 0; row < model->rowCount(); ++row) {
            // A copy of the row, since a transfer may list the local pane again and the loop still
            // needs the entry for the drop below.
            const SftpFileEntry e = *model->entry(row);
            await(view->state().transferToLocal(e));
            // The same row once more as a drag, because a drop reaches the copy by another way
            // than the direct call and needs the same refusal.
            QMimeData mime;
            mime.setData(QString::fromLatin1(kSftpDragMimeType), encodeSftpDrag(SftpSide::remote, e));
            view->state().drop(SftpSide::local, mime);
        }
        // drop() only starts its copy, so a file written by mistake could appear a little later.
        QTest::qWait(200);
        // Without this the loop below would pass on an empty list. At least one download must have
        // reached the remote.
        QVERIFY(!fake->downloadedTo.isEmpty());
        for (const QString& to : fake->downloadedTo)
            QCOMPARE(QFileInfo(to).absolutePath(), QDir(_local->path()).absolutePath());
        QCOMPARE(QDir(_local->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"ok.txt"});
    }

    void copyOverALocalLinkReplacesTheLinkOnly()
    {
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("target")), "precious"));
        // The local name already exists as a link leading out of the folder. A copy that simply
        // opened ok.txt for writing would go through the link and overwrite the file behind it.
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("target")), _local->filePath(QStringLiteral("ok.txt"))));
        QVERIFY(writeFile(_sshd->workDir() + QStringLiteral("/ok.txt"), "from the server"));
        auto view = openAtWork();
        QVERIFY(view);
        await(view->state().loadLocalDir(_local->path()));
        view->scripted().ask = true;
        await(view->state().transferToLocal(entry(QStringLiteral("ok.txt"), false)));
        QCOMPARE(readFile(outside.filePath(QStringLiteral("target"))), QByteArray("precious"));
        // A plain file has taken the place of the link, so the copy was put under the name and not
        // written into what the name led to.
        QVERIFY(!QFileInfo(_local->filePath(QStringLiteral("ok.txt"))).isSymLink());
        QCOMPARE(readFile(_local->filePath(QStringLiteral("ok.txt"))), QByteArray("from the server"));
    }

    // ---- the screen ----

    void footerCountsAndDropsRouteBySide()
    {
        auto remote = std::make_unique<FakeRemote>();
        FakeRemote* fake = remote.get();
        // Five entries, of which "." and ".." are not counted: the footer has to say 3 items.
        fake->listing = {attr(".", true), attr("..", true), attr("a.txt", false, 10), attr("b", true),
                         attr("c.txt", false, 3)};
        auto slot = std::make_shared<std::unique_ptr<SftpRemote>>(std::move(remote));
        QVERIFY(writeFile(_local->filePath(QStringLiteral("l1")), "1"));
        QVERIFY(writeFile(_local->filePath(QStringLiteral("l2")), "2"));
        SftpBrowserView view(sshdTab(), services([slot](SftpConnectRequest) { return handOver(std::move(*slot)); }));
        new ThemeScope(buildLightTheme(), &view); // the outline of a drop target is the theme's
        view.resize(1000, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(waitUntil([&] { return remoteListed(view) && !view.state().state().local.loading; }));
        QTest::qWait(20);
        QCOMPARE(view.remotePane()->findChild<QLabel*>(QStringLiteral("sftp-footer"))->text(),
                 QStringLiteral("3 items"));
        QCOMPARE(view.localPane()->findChild<QLabel*>(QStringLiteral("sftp-footer"))->text(),
                 QStringLiteral("2 items"));

        // A remote row dragged over the remote pane: refused, no outline; dropped on the local pane: copied.
        QMimeData mime;
        mime.setData(QString::fromLatin1(kSftpDragMimeType),
                     encodeSftpDrag(SftpSide::remote, entry(QStringLiteral("a.txt"), false)));
        // Reads a single pixel of the drawn pane. It relies on the outline reaching the very edge,
        // and on the theme's accent colour not being used there otherwise.
        const auto outlined = [](SftpPane* pane) { // in the accent colour, at the middle of its left edge
            const QImage shot = pane->grab().toImage();
            return shot.pixelColor(0, shot.height() / 2) == ThemeScope::themeOf(pane).colors.accent;
        };
        // Sends the two events straight to the pane, without a mouse or a real drag. The outline
        // is read between them, while the row is over the pane. The first value of the result is
        // true only if both events were accepted, the second tells whether the outline was there.
        const auto dropOn = [&](SftpPane* pane, const QMimeData* data) {
            QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &enter);
            const bool outlinedOver = outlined(pane);
            QDropEvent drop(QPointF(20, 20), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &drop);
            return std::pair{enter.isAccepted() && drop.isAccepted(), outlinedOver};
        };
        QCOMPARE(dropOn(view.remotePane(), &mime), std::pair(false, false));
        // Checked before the next drop, so that the single download found later belongs to the
        // local pane.
        QCOMPARE(fake->downloadedFrom.size(), 0);
        QCOMPARE(dropOn(view.localPane(), &mime), std::pair(true, true));
        QVERIFY(!outlined(view.localPane())); // the outline goes with the drop
        QVERIFY(waitUntil([&] { return fake->downloadedFrom.size() == 1; }));
        // The path is the pane's folder joined with the name. The fake lists any folder, so the
        // pane stays in the first start folder, the account's home.
        QCOMPARE(fake->downloadedFrom, QList<QByteArray>{"/home/" + _sshd->user().toUtf8() + "/a.txt"});
        // Data that is not a dragged row is refused.
        QMimeData text;
        text.setText(QStringLiteral("a.txt"));
        QCOMPARE(dropOn(view.localPane(), &text), std::pair(false, false));
    }

    void render_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }
    void render()
    {
        QFETCH(bool, dark);
        auto remote = std::make_unique<FakeRemote>();
        FakeRemote* fake = remote.get();
        // The copy has to be standing still while the texts are read and the picture is taken.
        fake->hold = true;
        fake->listing = {attr("..", true),
                         attr("projects", true),
                         attr("Documents", true),
                         attr("report 2024.pdf", false, 1536 * 1024),
                         attr("notes.txt", false, 1023),
                         attr("../../.bashrc", false, 220),
                         attr("big.iso", false, 4ull << 30),
                         link("www"),
                         link("old-release")};
        // Makes www a link to a folder. old-release has no entry and is therefore broken, so the
        // picture shows both kinds.
        fake->linkTargets.insert("www", attr("www", true));
        auto slot = std::make_shared<std::unique_ptr<SftpRemote>>(std::move(remote));
        QVERIFY(writeFile(_local->filePath(QStringLiteral("todo.md")), "- a"));
        QVERIFY(QDir(_local->path()).mkpath(QStringLiteral("photos")));
        QWidget window;
        ThemeScope scope(dark ? buildDarkTheme() : buildLightTheme(), &window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The window owns the view, but the view is deleted by hand further down, in the middle of
        // the copy. That is allowed, as a deleted widget leaves its parent and is not deleted
        // twice.
        auto* view = new SftpBrowserView(
            sshdTab(), services([slot](SftpConnectRequest) { return handOver(std::move(*slot)); }), &window);
        layout->addWidget(view);
        window.resize(1200, 520);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(waitUntil([&] { return remoteListed(*view) && !view->state().state().local.loading; }));
        view->state().run(view->state().transferToLocal(entry(QStringLiteral("big.iso"), false)));
        // Once the promise exists the download has recorded itself, reported its progress and
        // begun to wait.
        QVERIFY(waitUntil([&] { return fake->held != nullptr; }));
        // The copy's row is shown on a later turn of the event loop than the state that made it.
        QPushButton* cancel = nullptr;
        QVERIFY(waitUntil([&] {
            cancel = view->findChild<QPushButton*>(QStringLiteral("sftp-copy-cancel"));
            return cancel && cancel->isVisible();
        }));
        QCOMPARE(view->findChild<QLabel*>(QStringLiteral("sftp-transfers"))->text(), QStringLiteral("Transferring..."));
        QCOMPARE(view->findChild<QLabel*>(QStringLiteral("sftp-copy-progress"))->text(),
                 QStringLiteral("↓ big.iso: 3.0 MB of 8.0 MB"));
        // The copy's Cancel sits beside it, named for the copy it stops.
        QCOMPARE(cancel->accessibleName(), QStringLiteral("Cancel copy of big.iso"));
        // Tab reaches it between the header and the remote pane's toolbar.
        auto* up = view->remotePane()->findChild<QToolButton*>();
        up->setFocus();
        // Going backwards from the first tool button must lead to Cancel, and forwards from there
        // back to the button. Together the two steps place Cancel directly before the toolbar in
        // the tab order.
        QTest::keyClick(up, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), cancel);
        QTest::keyClick(cancel, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), up);
        const QString dir = testpaths::artifactsDir() + QStringLiteral("/sftp");
        QDir().mkpath(dir);
        QVERIFY(window.grab().save(dir + QStringLiteral("/browser-") + (dark ? "dark" : "light") + ".png"));
        // Closing the view mid-copy: the copy's end reaches nothing (the remote went with the view).
        const std::shared_ptr<QPromise<void>> held = fake->held;
        delete view;
        // Released only after the view is gone, to see that nothing still tries to carry on with
        // the copy. The pause after it lets such a continuation run, and crash, inside this test.
        held->finish();
        QTest::qWait(50);
    }

    // Closing the tab mid-copy against the real server: the copy stops, and neither the target nor a temporary
    // file is left in the local folder.
    void closingMidCopyStopsIt()
    {
        {
            // The inner block closes the file before the view connects and lists it.
            QFile big(_sshd->workDir() + QStringLiteral("/big.bin"));
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(qint64(2) << 30)); // sparse: quick to make, long to copy
        }
        auto view = openAtWork();
        QVERIFY(view);
        await(view->state().loadLocalDir(_local->path()));
        // Started without waiting, so that the view can be destroyed while the copy is running.
        view->state().run(view->state().transferToLocal(entry(QStringLiteral("big.bin"), false)));
        QVERIFY(waitUntil([&] {
            return !view->state().state().transfers.isEmpty() && view->state().state().transfers.first().done > 0;
        }));
        view.reset(); // the copy stops on the connection's thread and removes its temporary file there
        QTRY_COMPARE(QDir(_local->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList{});
    }

    // Another language chosen while the browser shows: both panes' controls, column names, rows as a reader hears
    // them and counts read in it; what is left in Latin letters is the host and the file names.
    void panesFollowTheLanguage()
    {
        auto remote = std::make_unique<FakeRemote>();
        remote->listing = {attr("..", true), attr("notes.txt", false, 10), attr("logs", true)};
        auto slot = std::make_shared<std::unique_ptr<SftpRemote>>(std::move(remote));
        QVERIFY(writeFile(_local->filePath(QStringLiteral("l1")), "1"));
        QWidget window;
        new LocalizationScope(AppLocale(QStringLiteral("en")), &window);
        new ThemeScope(buildLightTheme(), &window);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        SftpBrowserState::Services inWindow =
            services([slot](SftpConnectRequest) { return handOver(std::move(*slot)); });
        // services() fixes the texts to English. With that removed the view takes them from the
        // LocalizationScope of its window, which is the one changed below.
        inWindow.texts = {}; // the window's language
        auto* view = new SftpBrowserView(sshdTab(), std::move(inWindow), &window);
        column->addWidget(view);
        window.resize(1000, 420);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(waitUntil([&] { return remoteListed(*view) && !view->state().state().local.loading; }));
        // Changed after the window is shown and listed, so each text has to be replaced in place
        // and cannot merely be right from the start.
        window.findChild<LocalizationScope*>()->setLocale(AppLocale(QStringLiteral("ru")));
        auto* footer = view->remotePane()->findChild<QLabel*>(QStringLiteral("sftp-footer"));
        QTRY_COMPARE(footer->text(), QStringLiteral("Элементов: 2"));
        QStringList texts;
        for (SftpPane* pane : {view->remotePane(), view->localPane()}) {
            // The local folder is the test's own: its rows are left out.
            texts << interfacetexts::of(pane,
                                        pane == view->localPane()
                                            ? QStringList{QStringLiteral("sftp-path"), QStringLiteral("sftp-table")}
                                            : QStringList{QStringLiteral("sftp-path")});
            // The headings are drawn by the table's header and are no widgets of their own, so
            // they are read from the model.
            const QAbstractItemModel* model = pane->findChild<QTableView*>(QStringLiteral("sftp-table"))->model();
            for (int column = 0; column < 3; ++column)
                texts << model->headerData(column, Qt::Horizontal).toString();
        }
        texts << view->findChild<QLabel*>(QStringLiteral("sftp-title"))->text();
        QVERIFY(texts.contains(QStringLiteral("Список удалённых файлов")));
        QVERIFY(texts.contains(QStringLiteral("Размер")));
        QVERIFY(texts.contains(QStringLiteral("Файл notes.txt")));
        // Words that may stay in Latin letters because they are names and not interface text. A
        // new file in either listing of this test has to be added here.
        static const QRegularExpression kept(QStringLiteral("\\b(SFTP|box|notes\\.txt|logs|l1)\\b"));
        const QStringList left = interfacetexts::latinLeft(texts, kept);
        const QString dir = testpaths::artifactsDir() + QStringLiteral("/sftp");
        QDir().mkpath(dir);
        // Saved before the final check, so that a run which finds English words left also leaves a
        // picture of where they are.
        QVERIFY(window.grab().save(dir + QStringLiteral("/browser-ru.png")));
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("English left: ") + left.join(QStringLiteral(" | "))));
    }

    // Keyboard: every control is reachable by Tab and has an accessible name.
    void keyboardReachesEveryControl()
    {
        auto remote = std::make_unique<FakeRemote>();
        remote->listing = {attr("a.txt", false, 1)};
        auto slot = std::make_shared<std::unique_ptr<SftpRemote>>(std::move(remote));
        SftpBrowserView view(sshdTab(), services([slot](SftpConnectRequest) { return handOver(std::move(*slot)); }));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(waitUntil([&] { return remoteListed(view); }));
        QStringList reached;
        QList<QWidget*> seen;
        view.remotePane()->findChild<QToolButton*>()->setFocus();
        QWidget* w = QApplication::focusWidget();
        QVERIFY(w);
        // Follows Tab from the first tool button until the focus returns to a widget already
        // visited, or until 40 have been seen, which keeps a broken tab order from looping
        // forever. Each stop must have an accessible name.
        while (w && !seen.contains(w) && seen.size() < 40) {
            QVERIFY2(!w->accessibleName().isEmpty(), w->metaObject()->className());
            seen << w;
            reached << w->accessibleName();
            QTest::keyClick(w, Qt::Key_Tab);
            w = QApplication::focusWidget();
        }
        // Once for each pane, which shows that the walk went through both and did not circle in
        // one of them.
        QCOMPARE(reached.count(QStringLiteral("Up")), 2);
        for (const char* name : {"Up", "Refresh", "New folder", "Upload pasted text", "Remote path", "Remote file list",
                                 "Local path", "Local file list"})
            QVERIFY2(reached.contains(QString::fromLatin1(name)), name);
    }
};

// Supplies main() with a QApplication, which the widgets need. The generated moc code is included
// after the class because a class with Q_OBJECT in a .cpp file has no header through which it
// could be compiled separately.
QTEST_MAIN(TestSftpBrowser)
#include "tst_sftpbrowser.moc"
