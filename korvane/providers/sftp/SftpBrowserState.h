#pragma once
// The state of one SFTP browser tab and every operation of its two panes: the connection (made when the tab's
// credentials are there, or the moment they arrive), the remote and local listings, copies both ways with
// their progress, the viewer's bounded read, pasted uploads, new folders and deletes, the team gates, the
// audit and the event log. The screen (screens/sftp/SftpBrowserView) shows this state and calls these
// operations; questions to the user (confirm, replace, folder name, upload text) and notices go through
// SftpBrowserPrompts, which the screen answers with its dialogs and tests answer from a script.
//
// A remote operation that fails because the connection is gone (SshError{Closed}: the server went, or the network
// carried nothing for the connection's stall limit while a copy or listing waited) leaves the browser without a
// connection that it offers to make again (`lost`, reconnect()); the local pane stays usable meanwhile. A copy that
// fails so is handled as a cancelled one: its temporary goes (a remote one as soon as the browser has connected
// again) and the file it would have replaced stays.
//
// Lifetime: owned by the tab's one view. Destroying it cancels every running copy (the copy's temporary file is
// removed, the old file stays) and closes the connection; results of tasks that end afterwards change nothing.
// UI thread only.

#include "models/TabsState.h"
#include "providers/sftp/SftpRemote.h"
#include "providers/sftp/SftpRules.h"
#include "providers/state/StateHolder.h"
#include "services/FailureBoundary.h"
#include "services/UserPrompts.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;

namespace korvane {

class AppLocalizations;
class LogService;
class SentryReporter;
class TeamRuntimeAuditService;

enum class SftpSide { remote, local };

struct SftpPaneState {
    QString path;
    QList<SftpFileEntry> files;
    bool loading = true;
    std::optional<QString> error;
    friend bool operator==(const SftpPaneState&, const SftpPaneState&) = default;
};

// One running copy, shown in the header with its bytes of total.
struct SftpRunningCopy {
    quint64 id = 0;
    QString name;
    bool toLocal = true;
    quint64 done = 0;
    quint64 total = 0;
    friend bool operator==(const SftpRunningCopy&, const SftpRunningCopy&) = default;
};

struct SftpBrowserData {
    SftpPaneState remote{QStringLiteral("/")};
    SftpPaneState local{QString()};
    QList<SftpRunningCopy> transfers; // running copies, in the order they started
    bool connected = false;           // the SFTP channel is open
    bool lost = false;                // the connection was lost: reconnect() is offered until it is made again
    bool transferring() const { return !transfers.isEmpty(); }
    friend bool operator==(const SftpBrowserData&, const SftpBrowserData&) = default;
};

// The user's side of the operations: beside these dialogs, its questions and notices (UserPrompts).
class SftpBrowserPrompts : public virtual UserPrompts {
public:
    struct UploadText {
        QString name;
        QString content;
    };
    virtual QCoro::Task<std::optional<QString>> folderName(QString title) = 0;
    virtual QCoro::Task<std::optional<UploadText>> uploadText() = 0;
    // The viewer; `note` says when only the beginning is shown (empty otherwise).
    virtual void showText(QString name, QString text, QString note) = 0;
};

// The MIME type of a dragged file row: {"side": "remote"|"local", "name": base64 of the name's bytes}.
inline constexpr char kSftpDragMimeType[] = "application/x-korvane-sftp-entry";
QByteArray encodeSftpDrag(SftpSide side, const SftpFileEntry& entry);
// The side and the name bytes of a dragged row, or none when the data is not one.
std::optional<std::pair<SftpSide, QByteArray>> decodeSftpDrag(const QMimeData& data);

class SftpBrowserState : public StateHolder<SftpBrowserData> {
    Q_OBJECT
public:
    // The viewer reads at most this much of a file.
    static constexpr quint32 kViewLimit = 2 * 1024 * 1024;

    struct Services {
        SentryReporter& reporter;
        TeamRuntimeAuditService& audit;
        LogService* log = nullptr;
        SftpConnector connect;
        std::function<const AppLocalizations&()> texts;
        // The local start folder (HOME, else "/").
        std::function<QString()> homePath;
    };

    SftpBrowserState(TerminalTab tab, Services services, SftpBrowserPrompts& prompts, QObject* parent = nullptr);
    ~SftpBrowserState() override;

    const TerminalTab& tab() const { return _tab; }
    // Connects when the tab has credentials and lists the local start folder.
    void start();
    // A newer version of the tab: connects when credentials arrived; shows a failure to fetch them.
    void updateTab(const TerminalTab& tab);

    QString remoteResolve(const QString& name) const;
    QString localResolve(const QString& name) const;
    bool isWindowsHost() const;
    bool downloadGateClosed() const;
    bool uploadGateClosed() const;

    // Listings; each returns whether it listed.
    QCoro::Task<bool> loadRemoteDir(QString path);
    QCoro::Task<> loadLocalDir(QString path);
    QCoro::Task<> openFolder(SftpSide side, SftpFileEntry entry);
    QCoro::Task<> goUp(SftpSide side);
    QCoro::Task<> refresh(SftpSide side);

    QCoro::Task<> transferToLocal(SftpFileEntry entry);
    QCoro::Task<> transferToRemote(SftpFileEntry entry);
    QCoro::Task<> remoteDownload(SftpFileEntry entry);
    QCoro::Task<> remoteUpload();
    QCoro::Task<> remoteMkdir();
    QCoro::Task<> localMkdir();
    QCoro::Task<> remoteDelete(SftpFileEntry entry);
    QCoro::Task<> localDelete(SftpFileEntry entry);
    // A dragged row dropped on the pane of `target`: a row of the other pane, found by name in that pane's
    // listing, is copied to this one; anything else does nothing. Returns whether a copy started.
    bool drop(SftpSide target, const QMimeData& data);

    // Stops a running copy: it ends with "Cancelled", leaving no temporary and the target as it was.
    void cancelTransfer(quint64 id);
    // After the connection was lost: connects again and lists the folder the remote pane showed.
    void reconnect();

    // Starts an operation that nobody awaits; its failures are handled inside.
    void run(QCoro::Task<> task);

    // The interface texts the state shows its failures in.
    const AppLocalizations& texts() const { return _services.texts(); }

private:
    QCoro::Task<> _connect();
    QCoro::Task<> _loadFirstAvailableRemoteDir(QStringList paths);
    // A copy of one file row to the other pane (both directions share the gates, the question and the audit).
    QCoro::Task<> _copy(SftpFileEntry entry, bool toLocal);
    // A write onto a name that is taken asks first: whether the write replaces what is there, or none when the
    // user keeps it. A folder of that name fails the write.
    QCoro::Task<std::optional<bool>> _askBeforeReplacing(bool exists, bool isFolder, QString shownPath, QString name);
    // Links of a remote listing followed to what they point at.
    QCoro::Task<> _followLinks(SftpRemote* remote, QString folder, QList<SftpFileEntry>* files);
    // Whether `failure` of an operation on `remote` is the connection's loss; the first such failure of the
    // current connection lets it go and offers to reconnect.
    bool _lostWith(std::exception_ptr failure, const SftpRemote* remote);
    // A failed operation on the server: the connection marked lost when it is, and `text` told.
    void _remoteFailed(const UserFailure& failed, const SftpRemote* remote, const QString& text);
    void _setPane(SftpSide side, std::function<void(SftpPaneState&)> change);
    void _setTransfers(std::function<void(QList<SftpRunningCopy>&)> change);
    const SftpFileEntry* _find(SftpSide side, const QByteArray& nameBytes) const;
    QList<std::pair<QString, QVariant>> _hostContext(std::optional<bool> isDir = std::nullopt) const;
    // The boundary of a user's operation of this browser (feature "sftp").
    UserOperation _operation(QString name, SentryContext context = {});
    // A copy that ended: its row goes, and so does a stop the user asked for.
    void _forgetCopy(std::optional<quint64> id);

    TerminalTab _tab;
    Services _services;
    SftpBrowserPrompts& _prompts;
    std::unique_ptr<SftpRemote> _remote;
    // The remote whose connection was lost, kept until the next connection: that one removes what it left on the
    // server (a copy's temporary).
    std::unique_ptr<SftpRemote> _lostRemote;
    bool _connecting = false;
    int _connectAttempts = 0;
    QSet<quint64> _cancelled; // copies the user stopped
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace korvane
