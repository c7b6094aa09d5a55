/*
 * Drives a two-pane file browser over an SFTP connection and the local disk, with both panes, the
 * running copies and the connection flags in one published state. start() connects when the tab
 * has credentials and lists the home folder; listing, copying, deleting and creating then run
 * through runUserOperation(), whose failure branch turns an error into a pane text or a notice.
 * After a wait, the coroutines check that the holder still lives and, where it matters, that the
 * connection is the one they began with. A closed connection moves to _lostRemote, and reconnect()
 * opens the next one.
 */
#include "providers/sftp/SftpBrowserState.h"

#include "l10n/generated/AppLocalizations.h"
#include "models/JsonFields.h"
#include "services/FailureBoundary.h"
#include "services/LogService.h"
#include "services/SentryReporter.h"
#include "services/TeamRuntimeAuditService.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QStringDecoder>

#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace korvane {

namespace {

const QString kFeature = QStringLiteral("sftp");
// This text and the next go both into the audit entry and into the notice, so the user reads the
// same reason that is recorded.
const QString kDownloadBlocked = QStringLiteral("File download is not allowed for this shared host.");
const QString kUploadBlocked = QStringLiteral("File upload is not allowed for this shared host.");
// Passed with the two policy notices of remoteDownload() and remoteUpload(); the other notices
// here give no duration.
constexpr int kBlockedNoticeMs = 4000;

// Credentials that are present but empty count as missing, so updateTab() can still start the
// connection when filled ones arrive.
bool hasCredentials(const TerminalTab& tab)
{
    return tab.credentials && !tab.credentials->isEmpty();
}

// For a link these are the values as listed; _followLinks() later overwrites its type, size and
// time with those of the target.
SftpFileEntry remoteEntry(const SftpAttributes& a)
{
    SftpFileEntry e;
    e.nameBytes = a.nameBytes;
    e.name = a.name;
    e.isDir = a.isDirectory;
    // A size beyond the signed range is clamped instead of turning negative: 2^63 becomes 2^63 -
    // 1.
    e.size = qint64(std::min<quint64>(a.size, quint64(std::numeric_limits<qint64>::max())));
    e.modified = QDateTime::fromSecsSinceEpoch(a.modified).toLocalTime();
    e.isLink = a.isSymlink;
    // ".." is the navigation row; every other name that would not stay inside the folder is flagged.
    e.flawed = a.nameBytes != ".." && sftprules::isUnsafeName(a.nameBytes);
    return e;
}

// The time of a link itself (what it points at has none to give).
QDateTime linkTime(const QString& path)
{
    // lstat() reads the link itself, where a followed lookup would fail on a broken one. If even
    // that fails, the epoch stands in, so that one odd row does not fail the whole listing.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QDateTime::fromSecsSinceEpoch(0);
    return QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
}

// Makes a refusal found inside an operation an exception, so that it takes the same failure branch
// as an error thrown by a call.
std::runtime_error failure(const QString& text)
{
    return std::runtime_error(text.toStdString());
}

// A UTF-8 text cut at a byte limit may end inside a character: that tail is left out rather than shown as
// U+FFFD.
QString decodeHead(const QByteArray& bytes, bool cut)
{
    qsizetype end = bytes.size();
    if (cut) {
        // Counts the continuation bytes (10xxxxxx) at the end, then looks at the byte before them.
        // For the bytes 61 E2 82, back becomes 1 and E2 is a lead byte, so end goes from 3 to 1
        // and "a" is left. A text that ends in ASCII keeps its length: back stays 0 and the last
        // byte is below 0xC0.
        qsizetype back = 0;
        while (back < 4 && back < end && (quint8(bytes[end - 1 - back]) & 0xC0) == 0x80)
            ++back;
        if (back < end && quint8(bytes[end - 1 - back]) >= 0xC0)
            end -= back + 1;
    }
    return QString::fromUtf8(bytes.constData(), end);
}

// Awaits a link's lookup and writes what the link points at into its entry: broken when it points nowhere.
QCoro::Task<> takeLinkTarget(QCoro::Task<std::optional<SftpAttributes>> lookup, SftpFileEntry& e)
{
    // The entry is held by reference across this wait, so the list it sits in must neither go nor
    // be resized until the task is done.
    const std::optional<SftpAttributes> target = co_await std::move(lookup);
    // A broken link keeps the size and time from the listing and is no folder, so openFolder()
    // ignores it.
    e.brokenLink = !target;
    e.isDir = target && target->isDirectory;
    if (target) {
        e.size = qint64(std::min<quint64>(target->size, quint64(std::numeric_limits<qint64>::max())));
        e.modified = QDateTime::fromSecsSinceEpoch(target->modified).toLocalTime();
    }
}

} // namespace

// The name travels as base64 of its raw bytes, because JSON text must be valid Unicode and a file
// name on a server need not be. The name "a.txt" is sent as "YS50eHQ=".
QByteArray encodeSftpDrag(SftpSide side, const SftpFileEntry& entry)
{
    Json data = Json::object();
    data["side"] = side == SftpSide::remote ? "remote" : "local";
    data["name"] = entry.nameBytes.toBase64().toStdString();
    return QByteArray::fromStdString(data.dump());
}

std::optional<std::pair<SftpSide, QByteArray>> decodeSftpDrag(const QMimeData& mime)
{
    if (!mime.hasFormat(QString::fromLatin1(kSftpDragMimeType)))
        return std::nullopt;
    // With exceptions turned off, text that is not JSON gives a discarded value, which the
    // is_object() test below refuses. The type tests come before get(), which would throw on
    // another type.
    const Json data = Json::parse(mime.data(QString::fromLatin1(kSftpDragMimeType)).toStdString(), nullptr, false);
    if (!data.is_object() || !data.contains("side") || !data["side"].is_string() || !data.contains("name") ||
        !data["name"].is_string())
        return std::nullopt;
    const std::string side = data["side"].get<std::string>();
    // A side other than the two known texts is refused here rather than read as local. The decoded
    // name is not checked at this point; drop() looks it up among the listed entries.
    if (side != "remote" && side != "local")
        return std::nullopt;
    return std::pair{side == "remote" ? SftpSide::remote : SftpSide::local,
                     QByteArray::fromBase64(QByteArray::fromStdString(data["name"].get<std::string>()))};
}

SftpBrowserState::SftpBrowserState(TerminalTab tab, Services services, SftpBrowserPrompts& prompts, QObject* parent)
    : StateHolder<SftpBrowserData>(SftpBrowserData{}, parent)
    , _tab(std::move(tab))
    , _services(std::move(services))
    , _prompts(prompts)
{}

SftpBrowserState::~SftpBrowserState()
{
    *_alive = false;
    // The listed copies are cancelled while the connection is still there to take the call; the
    // connection is let go after that.
    if (_remote)
        for (const SftpRunningCopy& t : state().transfers)
            _remote->cancelTransfer(t.id);
    _remote.reset();
}

// Starts a task that nobody waits for. The operations handle their own failures, so what is
// reported under this name is what escapes them.
void SftpBrowserState::run(QCoro::Task<> task)
{
    runDetached(_services.reporter, kFeature, QStringLiteral("sftp.operation"), std::move(task));
}

void SftpBrowserState::start()
{
    // Credentials come first, then a known credentials error, which updateTab() writes into the
    // remote pane since no connection was tried. With neither, the remote pane stays as it is
    // until updateTab() brings one of them.
    if (hasCredentials(_tab))
        run(_connect());
    else if (_tab.credentialsError)
        updateTab(_tab);
    // Stays empty when the lookup throws; the failure is reported and the local pane opens at "/"
    // instead.
    QString home;
    catchAndReport(_services.reporter, kFeature, QStringLiteral("sftp.getHomePath"),
                   [&] { home = _services.homePath ? _services.homePath() : qEnvironmentVariable("HOME"); });
    run(loadLocalDir(home.isEmpty() ? QStringLiteral("/") : home));
}

void SftpBrowserState::updateTab(const TerminalTab& tab)
{
    // Must be read before _tab is replaced. It is true once the tab had credentials or a
    // connection was tried, so newer credentials are stored for a later reconnect() but do not
    // open a second connection now.
    const bool had = hasCredentials(_tab) || _connectAttempts > 0;
    _tab = tab;
    if (!had && hasCredentials(tab)) {
        run(_connect());
        return;
    }
    if (!had && tab.credentialsError && !_connecting) {
        const QString text = texts().failed(*tab.credentialsError);
        _setPane(SftpSide::remote, [&](SftpPaneState& p) {
            p.loading = false;
            p.error = text;
        });
    }
}

bool SftpBrowserState::isWindowsHost() const
{
    return sftprules::isRemoteWindowsHost(_tab.host.remoteOs);
}

// Resolves against the folder shown at the time of the call, so a coroutine that calls this after
// a dialog gets the folder the pane shows by then.
QString SftpBrowserState::remoteResolve(const QString& name) const
{
    return sftprules::remoteResolve(state().remote.path, name, isWindowsHost());
}

QString SftpBrowserState::localResolve(const QString& name) const
{
    return sftprules::localResolve(state().local.path, name);
}

// The permission counts for team hosts alone: on any other host the gate is open, whatever
// allowFileDownload says.
bool SftpBrowserState::downloadGateClosed() const
{
    return _tab.host.isTeamHost && !_tab.host.allowFileDownload;
}

bool SftpBrowserState::uploadGateClosed() const
{
    return _tab.host.isTeamHost && !_tab.host.allowFileUpload;
}

// Holds the host's id and, when given, whether the entry is a folder; file names and paths stay
// out of it.
QList<std::pair<QString, QVariant>> SftpBrowserState::_hostContext(std::optional<bool> isDir) const
{
    QList<std::pair<QString, QVariant>> context{{QStringLiteral("host_id"), QVariant::fromValue(_tab.host.id)}};
    if (isDir)
        context.append({QStringLiteral("is_dir"), *isDir});
    return context;
}

UserOperation SftpBrowserState::_operation(QString name, SentryContext context)
{
    return {_services.reporter, kFeature, std::move(name), this, std::move(context)};
}

// Copies the whole state, changes one pane and publishes once, so listeners see no half-made
// change. The change must not publish anything itself: this copy was taken earlier and would
// overwrite it.
void SftpBrowserState::_setPane(SftpSide side, std::function<void(SftpPaneState&)> change)
{
    SftpBrowserData next = state();
    change(side == SftpSide::remote ? next.remote : next.local);
    publish(std::move(next));
}

void SftpBrowserState::_setTransfers(std::function<void(QList<SftpRunningCopy>&)> change)
{
    SftpBrowserData next = state();
    change(next.transfers);
    publish(std::move(next));
}

// Compares raw bytes, since two different names on a server can decode to the same text. The
// pointer leads into the current state and holds only until the next publish, so a caller has to
// copy the entry before anything changes.
const SftpFileEntry* SftpBrowserState::_find(SftpSide side, const QByteArray& nameBytes) const
{
    const auto& files = side == SftpSide::remote ? state().remote.files : state().local.files;
    for (const SftpFileEntry& e : files)
        if (e.nameBytes == nameBytes)
            return &e;
    return nullptr;
}

QCoro::Task<> SftpBrowserState::_connect()
{
    // Once for the tab, and again only after the connection was lost.
    const bool again = state().lost;
    // A first attempt that failed leaves _connectAttempts at 1 and lost false, so a further call
    // ends here. After a lost connection `again` is true and _remote is empty, and the call goes
    // on.
    if (_connecting || _remote || (_connectAttempts > 0 && !again))
        co_return;
    // Set before the first wait, so that a second call made while this one is connecting is turned
    // away above.
    _connecting = true;
    ++_connectAttempts;
    // The pane keeps its path when the connection is lost, which is what lets a reconnect return
    // to the same folder.
    const QString lastFolder = state().remote.path;
    if (again)
        _setPane(SftpSide::remote, [](SftpPaneState& p) {
            p.loading = true;
            p.error.reset();
        });
    const std::weak_ptr<bool> alive = _alive;
    QPointer<SftpBrowserState> self(this);
    // Needs credentials to be present; the callers test hasCredentials() first. The address is
    // copied because updateTab() may replace _tab during the wait, and the log line and the user
    // name below should describe the login that was used.
    const Json address = _tab.credentials->address();
    co_await runUserOperation(
        _operation(QStringLiteral("sftp.connect"), _hostContext()),
        [&]() -> QCoro::Task<> {
            SftpConnectRequest request{*_tab.credentials, [self] { return !self.isNull(); }};
            std::unique_ptr<SftpRemote> remote = co_await _services.connect(std::move(request));
            // With the holder gone, the new connection is destroyed together with the local
            // pointer instead of being stored in a dead object.
            if (!self)
                co_return;
            _remote = std::move(remote);
            _connecting = false;
            // The old object was kept for its list of leftovers. It is released only after the new
            // connection has taken that list over.
            if (_lostRemote) {
                _remote->removeLeftovers(_lostRemote->leftovers());
                _lostRemote.reset();
            }
            {
                // Both flags change in one publish, so no listener sees a state that is connected
                // and lost at once.
                SftpBrowserData next = state();
                next.connected = true;
                next.lost = false;
                publish(std::move(next));
            }
            if (_services.log) {
                // A missing or null field reads "null" in the line.
                const auto logged = [&address](const char* key) {
                    return json_fields::presentText(address, key).value_or(QStringLiteral("null"));
                };
                _services.log->sftp(QStringLiteral("Connected"),
                                    _tab.host.label + QStringLiteral(" (") + logged("host") + QLatin1Char(':') +
                                        logged("port") + QLatin1Char(')'));
            }
            // Copied for the same reason as the address: the tab may change while the audit call
            // is awaited.
            const Host host = _tab.host;
            co_await _services.audit.record(host, QStringLiteral("sftp_opened"), QStringLiteral("SFTP session opened"));
            if (!self)
                co_return;
            const std::optional<QString> username = json_fields::presentText(address, "username");
            // After a loss the order is the last folder, then the usual starting folders, so a
            // folder that has gone meanwhile still leaves something to list.
            QStringList folders = sftprules::initialRemotePaths(username, isWindowsHost());
            if (again)
                folders.prepend(lastFolder);
            co_await _loadFirstAvailableRemoteDir(folders);
        },
        [&](const UserFailure& failed) {
            // Reached also when a step after the connect call fails, hence the reset of a
            // connection already stored. If the connect call itself fails during a reconnect, lost
            // stays true and reconnect() can be used again.
            _connecting = false;
            _remote.reset();
            SftpBrowserData next = state();
            next.connected = false;
            next.remote.loading = false;
            next.remote.error = QStringLiteral("SFTP failed: ") + failed.text;
            publish(std::move(next));
        });
}

QCoro::Task<> SftpBrowserState::_loadFirstAvailableRemoteDir(QStringList paths)
{
    QPointer<SftpBrowserState> self(this);
    // Stops at the first folder that can be listed. Each failed try leaves its error in the pane
    // and the next try clears it, so when none can be listed the last error stays visible.
    for (const QString& path : paths) {
        const bool listed = co_await loadRemoteDir(path);
        if (!self || listed)
            co_return;
    }
}

QCoro::Task<bool> SftpBrowserState::loadRemoteDir(QString path)
{
    if (!_remote)
        co_return false;
    QPointer<SftpBrowserState> self(this);
    // Remembered to tell after each wait whether the answer comes from the connection still in
    // use; an answer from an earlier one is dropped.
    SftpRemote* const remote = _remote.get();
    path = sftprules::cleanRemotePath(path);
    // The old path and rows stay in place while loading, and also after a failure, so the pane
    // does not go blank.
    _setPane(SftpSide::remote, [](SftpPaneState& p) {
        p.loading = true;
        p.error.reset();
    });
    bool listed = false;
    co_await runUserOperation(
        _operation(QStringLiteral("sftp.loadRemoteDir"), _hostContext()),
        [&]() -> QCoro::Task<> {
            const QList<SftpAttributes> listing = co_await remote->list(path.toUtf8());
            if (!self || _remote.get() != remote)
                co_return;
            QList<SftpFileEntry> files;
            files.reserve(listing.size());
            // The folder's own "." row is dropped, while ".." is kept as the way up.
            for (const SftpAttributes& a : listing)
                if (a.nameBytes != ".")
                    files.append(remoteEntry(a));
            co_await _followLinks(remote, path, &files);
            if (!self || _remote.get() != remote)
                co_return;
            sftprules::sortEntries(files);
            // Path and rows change in one publish, because a row's name is resolved against the
            // pane's path and must belong to that folder.
            _setPane(SftpSide::remote, [&](SftpPaneState& p) {
                p.path = path;
                p.files = std::move(files);
                p.loading = false;
            });
            listed = true;
        },
        [&](const UserFailure& failed) {
            // A closed connection has its own pane text, set by _lostWith(); writing the general
            // one here would cover it.
            if (_lostWith(failed.failure, remote))
                return;
            const QString text = texts().failed(failed.text);
            _setPane(SftpSide::remote, [&](SftpPaneState& p) {
                p.loading = false;
                p.error = text;
            });
        });
    co_return listed;
}

QCoro::Task<> SftpBrowserState::_followLinks(SftpRemote* remote, QString folder, QList<SftpFileEntry>* files)
{
    constexpr qsizetype kAtOnce = 64; // lookups in flight together
    QPointer<SftpBrowserState> self(this);
    // Positions in the list, not copies, since the results are written back into the rows. Flawed
    // names are left out and no path is built from them.
    QList<qsizetype> links;
    for (qsizetype i = 0; i < files->size(); ++i)
        if ((*files)[i].isLink && !(*files)[i].flawed)
            links.append(i);
    // Works in batches: 150 links are asked for as 64, 64 and 22, which bounds the number of
    // requests open on the connection.
    for (qsizetype first = 0; first < links.size(); first += kAtOnce) {
        if (!self || _remote.get() != remote)
            co_return; // the caller sees the same and lists nothing
        std::vector<QCoro::Task<>> asked;
        const qsizetype end = std::min(links.size(), first + kAtOnce);
        for (qsizetype k = first; k < end; ++k) {
            SftpFileEntry& link = (*files)[links[k]];
            // A QCoro task starts running when it is called, so the whole batch is under way
            // before the first one is awaited below.
            asked.push_back(takeLinkTarget(remote->follow(sftprules::remoteJoinBytes(folder, link.nameBytes)), link));
        }
        // Every lookup is awaited, also after one failed: none is left running.
        Caught failed;
        // settle() hands a failure back as a value, so the loop goes on. The lookups write into
        // rows owned by the caller, and leaving early would let them outlive those rows.
        for (QCoro::Task<>& lookup : asked) {
            const Caught followed = co_await settle(std::move(lookup));
            if (followed && !failed)
                failed = followed;
        }
        // The first failure of the batch fails the whole listing. A link that points nowhere is no
        // failure: its lookup gives an empty result.
        if (failed)
            failed.rethrow();
    }
}

QCoro::Task<> SftpBrowserState::loadLocalDir(QString path)
{
    path = sftprules::cleanLocalPath(path);
    _setPane(SftpSide::local, [](SftpPaneState& p) {
        p.loading = true;
        p.error.reset();
    });
    // All the work here is done without a wait, so nothing can change between the checks, the
    // reading and the publish.
    runUserOperation(
        _operation(QStringLiteral("sftp.loadLocalDir")),
        [&] {
            QDir dir(path);
            // Both checks are needed because QDir gives an empty list for a folder it cannot read,
            // which would look like an empty folder. The type is tested first, so a missing path
            // is reported as no folder rather than as a permission problem.
            if (!QFileInfo(path).isDir())
                throw failure(QStringLiteral("Cannot list %1: not a folder").arg(path));
            if (!dir.isReadable())
                throw failure(QStringLiteral("Cannot list %1: permission denied").arg(path));
            // On Unix, QDir::System is what brings in broken links; without it they would be
            // missing from the pane.
            const QStringList names =
                dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
            QList<SftpFileEntry> files;
            files.reserve(names.size());
            for (const QString& name : names) {
                // Names that start with a dot are hidden in the local pane; the remote pane shows
                // them.
                if (name.startsWith(QLatin1Char('.')))
                    continue;
                // A link is looked at through: what it points at, or nothing (a broken link).
                const QFileInfo info(dir.filePath(name));
                SftpFileEntry e;
                e.name = name;
                e.nameBytes = QFile::encodeName(name);
                // isDir() and exists() look through a link, isSymLink() does not. A link to a
                // folder is therefore both link and folder, and a link for which exists() is false
                // is broken.
                e.isLink = info.isSymLink();
                e.brokenLink = e.isLink && !info.exists();
                e.isDir = info.isDir();
                e.size = info.isDir() ? 0 : info.size();
                e.modified = e.brokenLink ? linkTime(dir.filePath(name)) : info.lastModified();
                e.flawed = sftprules::isUnsafeName(e.nameBytes);
                files.append(std::move(e));
            }
            sftprules::sortEntries(files);
            // Added after the sort, so that the way up stays the first row whatever the sort order
            // is. The root has no parent and gets no such row.
            if (path != QLatin1String("/"))
                files.prepend(SftpFileEntry{QStringLiteral(".."), QByteArrayLiteral(".."), true, 0,
                                            QDateTime::currentDateTime(), false});
            _setPane(SftpSide::local, [&](SftpPaneState& p) {
                p.path = path;
                p.files = std::move(files);
                p.loading = false;
            });
        },
        [&](const UserFailure& failed) {
            const QString text = texts().failed(failed.text);
            _setPane(SftpSide::local, [&](SftpPaneState& p) {
                p.loading = false;
                p.error = text;
            });
        });
    co_return;
}

QCoro::Task<> SftpBrowserState::openFolder(SftpSide side, SftpFileEntry entry)
{
    // The ".." row passes this test, because remoteEntry() leaves it unflagged although its name
    // points out of the folder.
    if (!entry.isDir || entry.flawed)
        co_return;
    if (side == SftpSide::remote)
        co_await loadRemoteDir(remoteResolve(entry.name));
    else
        co_await loadLocalDir(localResolve(entry.name));
}

QCoro::Task<> SftpBrowserState::goUp(SftpSide side)
{
    if (side == SftpSide::remote)
        co_await loadRemoteDir(remoteResolve(QStringLiteral("..")));
    else
        co_await loadLocalDir(localResolve(QStringLiteral("..")));
}

// A failed load leaves the path alone, so a refresh after one lists the last folder that could be
// shown.
QCoro::Task<> SftpBrowserState::refresh(SftpSide side)
{
    if (side == SftpSide::remote)
        co_await loadRemoteDir(state().remote.path);
    else
        co_await loadLocalDir(state().local.path);
}

QCoro::Task<> SftpBrowserState::transferToLocal(SftpFileEntry entry)
{
    co_await _copy(std::move(entry), true);
}

QCoro::Task<> SftpBrowserState::transferToRemote(SftpFileEntry entry)
{
    co_await _copy(std::move(entry), false);
}

// Gives false when the name is free, true when the user agreed to replace, and none when there
// must be no copy. The first two are passed on as the replace flag. A folder in the way throws, so
// it ends in the caller's failure branch and not in a question.
QCoro::Task<std::optional<bool>> SftpBrowserState::_askBeforeReplacing(bool exists, bool isFolder, QString shownPath,
                                                                       QString name)
{
    if (isFolder)
        throw failure(QStringLiteral("%1 is a folder").arg(shownPath));
    if (!exists)
        co_return false;
    QPointer<SftpBrowserState> self(this);
    const bool replace = co_await _prompts.ask(
        {QStringLiteral("\"") + name + QStringLiteral("\" already exists. Replace it?"), QStringLiteral("Replace")});
    if (!self || !replace)
        co_return std::nullopt;
    co_return true;
}

QCoro::Task<> SftpBrowserState::_copy(SftpFileEntry entry, bool toLocal)
{
    if (!_remote || !entry.isActionableFile())
        co_return;
    QPointer<SftpBrowserState> self(this);
    SftpRemote* const remote = _remote.get();
    const Host host = _tab.host;
    // Tested before anything is looked up or asked; the refusal is recorded in the audit log and
    // the copy ends.
    if (toLocal ? downloadGateClosed() : uploadGateClosed()) {
        co_await _services.audit.policyBlocked(
            host, toLocal ? QStringLiteral("file_download") : QStringLiteral("file_upload"),
            toLocal ? kDownloadBlocked : kUploadBlocked, Json{{"file_name", entry.name.toStdString()}});
        co_return;
    }
    // Both ends of the copy are fixed before the first wait, so a user who opens another folder
    // while the question is up does not redirect it. The remote path is joined from raw bytes,
    // which keeps a name that is not valid UTF-8 intact.
    const QString folder = state().local.path;
    const QByteArray remotePath = sftprules::remoteJoinBytes(state().remote.path, entry.nameBytes);
    // Declared outside the operation because the failure branch and the lines after it need them.
    // The id stays empty until the copy is listed.
    std::optional<quint64> id;
    bool stopped = false;
    const QString operation =
        toLocal ? QStringLiteral("sftp.transferToLocal") : QStringLiteral("sftp.transferToRemote");
    co_await runUserOperation(
        _operation(operation, _hostContext(entry.isDir)),
        [&]() -> QCoro::Task<> {
            // Only a direct child of the local pane's folder is read or written.
            const std::optional<QString> localPath = sftprules::safeLocalTarget(folder, entry.name);
            if (!localPath)
                throw failure(QStringLiteral("\"%1\" does not name a file inside %2").arg(entry.name, folder));
            // A copy onto an existing name asks first; no answer, no copy.
            std::optional<bool> replace;
            if (toLocal) {
                // exists() is false for a broken link, so isSymLink() is asked too; otherwise the
                // name would pass as free. A link to a folder counts as a name that can be
                // replaced, not as a folder.
                const QFileInfo existing(*localPath);
                replace =
                    co_await _askBeforeReplacing(existing.exists() || existing.isSymLink(),
                                                 existing.isDir() && !existing.isSymLink(), *localPath, entry.name);
            } else {
                const std::optional<SftpAttributes> existing = co_await remote->lookup(remotePath);
                if (!self || _remote.get() != remote)
                    co_return;
                replace = co_await _askBeforeReplacing(existing.has_value(), existing && existing->isDirectory,
                                                       QString::fromUtf8(remotePath), entry.name);
            }
            if (!self || !replace || _remote.get() != remote)
                co_return;
            // The id is drawn after the question is settled, so a copy that was declined does not
            // appear among the running ones. The listed size serves as the total until progress
            // brings another.
            id = remote->newTransferId();
            _setTransfers([&](QList<SftpRunningCopy>& t) {
                t.append({*id, entry.name, toLocal, 0, quint64(entry.size)});
            });
            const quint64 transfer = *id;
            // Progress may still arrive when the holder is gone, hence the guarded pointer. The
            // row is found by its id, as other copies can be added or removed meanwhile. A total
            // of 0 is ignored, which keeps the listed size.
            SftpRemote::Progress progress = [self, transfer](quint64 done, quint64 total) {
                if (self)
                    self->_setTransfers([&](QList<SftpRunningCopy>& list) {
                        for (SftpRunningCopy& t : list)
                            if (t.id == transfer) {
                                t.done = done;
                                if (total)
                                    t.total = total;
                            }
                    });
            };
            quint64 bytes = 0;
            // A copy the user stopped says so, and is no fault to report.
            try {
                bytes = toLocal
                    ? co_await remote->download(remotePath, *localPath, transfer, *replace, std::move(progress))
                    : co_await remote->upload(*localPath, remotePath, transfer, *replace, std::move(progress));
            } catch (...) {
                // The holder is tested first, since _cancelled belongs to it. An error on a copy
                // marked as cancelled is taken as the stop that was asked for; one on an unmarked
                // copy goes on to the failure branch. A copy that finishes in spite of the mark
                // counts as done.
                if (!self || !_cancelled.contains(transfer))
                    throw;
                stopped = true;
            }
            if (!self || stopped)
                co_return;
            co_await _services.audit.record(
                host, toLocal ? QStringLiteral("sftp_downloaded") : QStringLiteral("sftp_uploaded"),
                toLocal ? QStringLiteral("SFTP file downloaded") : QStringLiteral("SFTP file uploaded"),
                QStringLiteral("info"), Json{{"path", QString::fromUtf8(remotePath).toStdString()}, {"bytes", bytes}});
            if (!self)
                co_return;
            // Reloads the receiving side, at the folder it shows now, which may no longer be the
            // one copied into.
            if (toLocal)
                co_await loadLocalDir(state().local.path);
            else
                co_await loadRemoteDir(state().remote.path);
        },
        [&](const UserFailure& failed) {
            // The row goes before the notice appears, and the id is emptied at the end so that the
            // _forgetCopy() after the operation finds nothing to do. The result of _lostWith() is
            // not needed, as the notice is shown in both cases.
            _forgetCopy(id);
            _lostWith(failed.failure, remote);
            _prompts.notify(texts().transferFailed(failed.text));
            id.reset();
        });
    if (!self)
        co_return;
    // Covers the copy that finished and the one that was stopped. A copy that was declined has no
    // id, and the call does nothing.
    _forgetCopy(id);
    if (stopped)
        _prompts.notify(texts().cancelled());
}

void SftpBrowserState::_forgetCopy(std::optional<quint64> id)
{
    if (!id)
        return;
    // The mark is taken away with the row, so _cancelled does not grow with copies that are over.
    _cancelled.remove(*id);
    _setTransfers(
        [&](QList<SftpRunningCopy>& t) { t.removeIf([&](const SftpRunningCopy& x) { return x.id == *id; }); });
}

void SftpBrowserState::cancelTransfer(quint64 id)
{
    const auto& running = state().transfers;
    // An id that is not running is ignored; marking it would leave an entry that no copy ever
    // clears.
    if (!_remote || std::none_of(running.begin(), running.end(), [id](const SftpRunningCopy& t) { return t.id == id; }))
        return;
    // Marked before the connection is told, so that _copy() finds the mark when the error from the
    // stop arrives and does not report it as a failure.
    _cancelled.insert(id);
    _remote->cancelTransfer(id);
}

void SftpBrowserState::reconnect()
{
    // Works after a lost connection alone. A first attempt that failed leaves lost false, and this
    // call then does nothing.
    if (state().lost && !_connecting && hasCredentials(_tab))
        run(_connect());
}

void SftpBrowserState::_remoteFailed(const UserFailure& failed, const SftpRemote* remote, const QString& text)
{
    _lostWith(failed.failure, remote);
    _prompts.notify(text);
}

// Tells whether the failure means a closed connection, and if it was the current one, moves the
// state to lost. The exception is thrown again because its type cannot be read from the pointer.
bool SftpBrowserState::_lostWith(std::exception_ptr failure, const SftpRemote* remote)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SshError& e) {
        if (e.kind() != SshError::Kind::Closed)
            return false;
    } catch (...) {
        return false;
    }
    // When several operations fail on the same connection, the first one moves it away and the
    // others end here, so the loss is published once.
    if (!remote || _remote.get() != remote)
        return true; // a connection that was let go already
    // Kept until the next connection (the failure being handled may still be on its way out of it, and what the
    // lost connection left on the server is removed over the next).
    _lostRemote = std::move(_remote);
    // Path and rows of the remote pane are kept; _connect() reads that path to return to the
    // folder.
    SftpBrowserData next = state();
    next.connected = false;
    next.lost = true;
    next.remote.loading = false;
    next.remote.error = texts().connectionLost();
    publish(std::move(next));
    return true;
}

QCoro::Task<> SftpBrowserState::remoteDownload(SftpFileEntry entry)
{
    if (!_remote || !entry.isActionableFile())
        co_return;
    QPointer<SftpBrowserState> self(this);
    const Host host = _tab.host;
    if (downloadGateClosed()) {
        co_await _services.audit.policyBlocked(host, QStringLiteral("file_download"), kDownloadBlocked,
                                               Json{{"file_name", entry.name.toStdString()}});
        if (self)
            _prompts.notify(kDownloadBlocked, kBlockedNoticeMs);
        co_return;
    }
    const QByteArray path = sftprules::remoteJoinBytes(state().remote.path, entry.nameBytes);
    SftpRemote* const remote = _remote.get();
    co_await runUserOperation(
        _operation(QStringLiteral("sftp.remoteDownload"), _hostContext(entry.isDir)),
        [&]() -> QCoro::Task<> {
            // Reads at most kViewLimit bytes into memory to be shown as text; no local file is
            // written.
            const SftpRemote::Head head = co_await remote->readHead(path, kViewLimit);
            if (!self)
                co_return;
            // A file of 25 bytes of which 10 were read is cut: the text may lose a split last
            // character and the note names both sizes. The audit entry counts the bytes read, not
            // the size of the file.
            const bool cut = head.size > quint64(head.bytes.size());
            const QString text = decodeHead(head.bytes, cut);
            co_await _services.audit.record(
                host, QStringLiteral("sftp_downloaded"), QStringLiteral("SFTP file downloaded"), QStringLiteral("info"),
                Json{{"path", QString::fromUtf8(path).toStdString()}, {"bytes", qint64(head.bytes.size())}});
            if (!self)
                co_return;
            const QString note = cut
                ? QStringLiteral("Showing the first %1 of %2.")
                      .arg(sftprules::formatSize(head.bytes.size()), sftprules::formatSize(qint64(head.size)))
                : QString();
            _prompts.showText(entry.name, text, note);
        },
        [&](const UserFailure& failed) { _remoteFailed(failed, remote, texts().downloadFailed(failed.text)); });
}

QCoro::Task<> SftpBrowserState::remoteUpload()
{
    if (!_remote)
        co_return;
    QPointer<SftpBrowserState> self(this);
    const Host host = _tab.host;
    if (uploadGateClosed()) {
        co_await _services.audit.policyBlocked(host, QStringLiteral("file_upload"), kUploadBlocked);
        if (self)
            _prompts.notify(kUploadBlocked, kBlockedNoticeMs);
        co_return;
    }
    const std::optional<SftpBrowserPrompts::UploadText> given = co_await _prompts.uploadText();
    // The connection is tested again because it can be lost while the dialog is open. The pointer
    // is taken after this test, so a connection made meanwhile is the one used.
    if (!self || !given || !_remote)
        co_return;
    SftpRemote* const remote = _remote.get();
    co_await runUserOperation(
        _operation(QStringLiteral("sftp.remoteUpload"), _hostContext()),
        [&]() -> QCoro::Task<> {
            // The name as typed: an empty one names the folder itself, which the server refuses to open as a file.
            const QString path = remoteResolve(given->name);
            // A name that is taken asks first, as a copy does; the text goes through a temporary, so a failure part
            // way leaves the file that was there.
            const std::optional<SftpAttributes> existing = co_await remote->lookup(path.toUtf8());
            if (!self || _remote.get() != remote)
                co_return;
            // The lookup's result decides between writing at once, asking and refusing. The answer
            // is passed to writeAll(), which is told in that way whether a file may be replaced.
            const std::optional<bool> replace = co_await _askBeforeReplacing(
                existing.has_value(), existing && existing->isDirectory, path, given->name);
            if (!self || !replace || _remote.get() != remote)
                co_return;
            co_await remote->writeAll(path.toUtf8(), given->content.toUtf8(), *replace);
            if (!self)
                co_return;
            if (_services.log)
                _services.log->sftp(QStringLiteral("Uploaded"), path + QStringLiteral(" on ") + host.label);
            co_await _services.audit.record(host, QStringLiteral("sftp_uploaded"), QStringLiteral("SFTP file uploaded"),
                                            QStringLiteral("info"), Json{{"path", path.toStdString()}});
            if (!self)
                co_return;
            co_await loadRemoteDir(state().remote.path);
        },
        [&](const UserFailure& failed) { _remoteFailed(failed, remote, texts().uploadFailed(failed.text)); });
}

QCoro::Task<> SftpBrowserState::remoteMkdir()
{
    QPointer<SftpBrowserState> self(this);
    const std::optional<QString> name = co_await _prompts.folderName(QStringLiteral("New Remote Folder"));
    // A closed dialog and an empty name both end without a notice. The connection is looked at
    // after the answer, since it may go while the dialog is open.
    if (!self || !name || name->isEmpty() || !_remote)
        co_return;
    SftpRemote* const remote = _remote.get();
    co_await runUserOperation(
        _operation(QStringLiteral("sftp.remoteMkdir"), _hostContext()),
        [&]() -> QCoro::Task<> {
            co_await remote->mkdir(remoteResolve(*name).toUtf8());
            if (!self)
                co_return;
            co_await loadRemoteDir(state().remote.path);
        },
        [&](const UserFailure& failed) { _remoteFailed(failed, remote, texts().failed(failed.text)); });
}

QCoro::Task<> SftpBrowserState::localMkdir()
{
    QPointer<SftpBrowserState> self(this);
    const std::optional<QString> name = co_await _prompts.folderName(QStringLiteral("New Local Folder"));
    if (!self || !name || name->isEmpty())
        co_return;
    co_await runUserOperation(
        _operation(QStringLiteral("sftp.localMkdir")),
        [&]() -> QCoro::Task<> {
            const QString path = localResolve(*name);
            std::error_code ec;
            // Creates one level, so the parent must exist. The call returns false both on an error
            // and when the folder is already there; in the second case ec is clear and the text
            // says "it exists".
            if (!std::filesystem::create_directory(std::filesystem::path(QFile::encodeName(path).toStdString()), ec))
                throw failure(
                    QStringLiteral("Cannot create %1: %2")
                        .arg(path, ec ? QString::fromLocal8Bit(ec.message().c_str()) : QStringLiteral("it exists")));
            co_await loadLocalDir(state().local.path);
        },
        [&](const UserFailure& failed) { _prompts.notify(texts().failed(failed.text)); });
}

QCoro::Task<> SftpBrowserState::remoteDelete(SftpFileEntry entry)
{
    // Refused before the question is asked: ".." and flawed names could point outside the folder
    // shown.
    if (entry.flawed || entry.isParentRow())
        co_return;
    QPointer<SftpBrowserState> self(this);
    const bool confirmed = co_await _prompts.ask(
        {QStringLiteral("Delete remote \"") + entry.name + QStringLiteral("\"?"), QStringLiteral("Delete")});
    if (!self || !confirmed || !_remote)
        co_return;
    const Host host = _tab.host;
    SftpRemote* const remote = _remote.get();
    co_await runUserOperation(
        _operation(QStringLiteral("sftp.remoteDelete"), _hostContext(entry.isDir)),
        [&]() -> QCoro::Task<> {
            const QByteArray path = sftprules::remoteJoinBytes(state().remote.path, entry.nameBytes);
            // A link goes itself, whatever it points at.
            if (entry.isDir && !entry.isLink)
                co_await remote->rmdir(path);
            else
                co_await remote->remove(path);
            if (!self)
                co_return;
            if (_services.log)
                _services.log->sftp(QStringLiteral("Deleted"),
                                    QString::fromUtf8(path) + QStringLiteral(" on ") + host.label);
            co_await loadRemoteDir(state().remote.path);
        },
        [&](const UserFailure& failed) { _remoteFailed(failed, remote, texts().deleteFailed(failed.text)); });
}

QCoro::Task<> SftpBrowserState::localDelete(SftpFileEntry entry)
{
    if (entry.flawed || entry.isParentRow())
        co_return;
    QPointer<SftpBrowserState> self(this);
    const bool confirmed = co_await _prompts.ask(
        {QStringLiteral("Delete local \"") + entry.name + QStringLiteral("\"?"), QStringLiteral("Delete")});
    if (!self || !confirmed)
        co_return;
    co_await runUserOperation(
        _operation(QStringLiteral("sftp.localDelete"), {{QStringLiteral("is_dir"), entry.isDir}}),
        [&]() -> QCoro::Task<> {
            // Checks the name again against the folder, so that the path handed to the removal
            // below is a direct child of it.
            const std::optional<QString> path = sftprules::safeLocalTarget(state().local.path, entry.name);
            if (!path)
                throw failure(
                    QStringLiteral("\"%1\" does not name a file inside %2").arg(entry.name, state().local.path));
            namespace fs = std::filesystem;
            // Built from the encoded bytes, the form in which the file system knows the name.
            const fs::path target(QFile::encodeName(*path).toStdString());
            std::error_code ec;
            // A link (to a folder or not) is removed itself; only a real folder goes with its content, and
            // remove_all does not follow the links inside it.
            const fs::file_status status = fs::symlink_status(target, ec);
            if (ec)
                throw failure(
                    QStringLiteral("Cannot delete %1: %2").arg(*path, QString::fromLocal8Bit(ec.message().c_str())));
            // The status was read without following links, so this is false for a link to a
            // folder, and the link alone is removed.
            if (fs::is_directory(status))
                fs::remove_all(target, ec);
            else
                fs::remove(target, ec);
            // The calls with an error code do not throw, so the failure must be picked up here to
            // reach the user with the path in its text.
            if (ec)
                throw failure(
                    QStringLiteral("Cannot delete %1: %2").arg(*path, QString::fromLocal8Bit(ec.message().c_str())));
            co_await loadLocalDir(state().local.path);
        },
        [&](const UserFailure& failed) { _prompts.notify(texts().deleteFailed(failed.text)); });
}

// True means that a copy was started, not that it is done; its outcome arrives through the state
// and the notices.
bool SftpBrowserState::drop(SftpSide target, const QMimeData& data)
{
    const auto dragged = decodeSftpDrag(data);
    if (!dragged || dragged->first == target)
        return false;
    // The drag carries a side and a name and nothing else is taken from it. Type and size come
    // from the row listed now, so a name that has left the listing since the drag began is
    // refused.
    const SftpFileEntry* entry = _find(dragged->first, dragged->second);
    if (!entry || !entry->isActionableFile())
        return false;
    if (target == SftpSide::local)
        run(transferToLocal(*entry));
    else
        run(transferToRemote(*entry));
    return true;
}

} // namespace korvane
