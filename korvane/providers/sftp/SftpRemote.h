#pragma once
// What the SFTP browser needs of a remote file system, over one connection: listings, single requests, streamed
// copies with progress and cancel, and a bounded read for the viewer. SshSftpRemote serves it over an
// SshConnection; tests bring peers of their own (hostile names) behind the same interface.
//
// Every call runs on the UI thread and awaits the connection's worker; failures are exceptions whose text is
// shown after "Failed: ", "Transfer failed: " and the like. Destroying the remote cancels what still runs: the
// awaiting callers then fail, on a later turn.

#include "models/ConnectionDetails.h"
#include "providers/sftp/SftpRules.h"
#include "services/ssh/SftpSession.h"
#include "services/ssh/SshConnection.h"
#include "utils/Json.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace korvane {

class HostKeyGate;
class ConnectionDetails;

class SftpRemote {
public:
    // Bytes done and the total (0 when unknown) of one copy.
    using Progress = std::function<void(quint64 done, quint64 total)>;
    struct Head {
        QByteArray bytes; // at most the asked length, from the start
        quint64 size = 0; // the whole file's size as the server gave it
    };

    virtual ~SftpRemote() = default;

    virtual QCoro::Task<QList<SftpAttributes>> list(QByteArray path) = 0;
    // The entry at the path, or none when there is nothing there.
    virtual QCoro::Task<std::optional<SftpAttributes>> lookup(QByteArray path) = 0;
    // What the link at the path points at (links followed to the end), or none when that cannot be read (a
    // broken link). A lost connection fails.
    virtual QCoro::Task<std::optional<SftpAttributes>> follow(QByteArray path) = 0;
    virtual QCoro::Task<> mkdir(QByteArray path) = 0;
    virtual QCoro::Task<> rmdir(QByteArray path) = 0;
    virtual QCoro::Task<> remove(QByteArray path) = 0;
    // Streams the remote file to `localPath`, written beside it and renamed over it when complete. An existing
    // file is replaced only with `replace` (else SftpTargetExists, nothing moved). Returns the bytes written.
    virtual QCoro::Task<quint64> download(QByteArray remotePath, QString localPath, quint64 transfer, bool replace,
                                          Progress progress) = 0;
    // Streams the local file to the remote path, the same way. Returns the bytes sent.
    virtual QCoro::Task<quint64> upload(QString localPath, QByteArray remotePath, quint64 transfer, bool replace,
                                        Progress progress) = 0;
    virtual QCoro::Task<Head> readHead(QByteArray path, quint32 maxBytes) = 0;
    // Writes the bytes as the file's whole new content, through a temporary renamed over it the way an upload
    // goes: an existing file is replaced only with `replace` (else SftpTargetExists), and keeps its mode.
    virtual QCoro::Task<> writeAll(QByteArray path, QByteArray bytes, bool replace) = 0;
    virtual quint64 newTransferId() = 0;
    virtual void cancelTransfer(quint64 transfer) = 0;
    // Temporaries of copies that failed with the connection's loss, still on the server; a later remote over a new
    // connection removes them (removeLeftovers).
    virtual QByteArrayList leftovers() const = 0;
    virtual void removeLeftovers(QByteArrayList paths) = 0;
};

// The connection sequence's inputs: the details of the tab, the host-key check of the program's gate (asked with
// the details' host and port) and whether the browser still wants the answer.
struct SftpConnectRequest {
    ConnectionDetails details;
    std::function<bool()> stillWanted;
};
using SftpConnector = std::function<QCoro::Task<std::unique_ptr<SftpRemote>>(SftpConnectRequest)>;

// Logs in with the details (SshLogin), the host key checked through the gate, and opens the SFTP channel.
// Fails with the connection's error.
SftpConnector sshSftpConnector(HostKeyGate& gate);

// The remote of an open SshConnection, which it owns, through the connection's SftpSession.
class SshSftpRemote final : public SftpRemote {
public:
    explicit SshSftpRemote(std::unique_ptr<SshConnection> connection);
    ~SshSftpRemote() override;

    QCoro::Task<QList<SftpAttributes>> list(QByteArray path) override;
    QCoro::Task<std::optional<SftpAttributes>> lookup(QByteArray path) override;
    QCoro::Task<std::optional<SftpAttributes>> follow(QByteArray path) override;
    QCoro::Task<> mkdir(QByteArray path) override;
    QCoro::Task<> rmdir(QByteArray path) override;
    QCoro::Task<> remove(QByteArray path) override;
    QCoro::Task<quint64> download(QByteArray remotePath, QString localPath, quint64 transfer, bool replace,
                                  Progress progress) override;
    QCoro::Task<quint64> upload(QString localPath, QByteArray remotePath, quint64 transfer, bool replace,
                                Progress progress) override;
    QCoro::Task<Head> readHead(QByteArray path, quint32 maxBytes) override;
    QCoro::Task<> writeAll(QByteArray path, QByteArray bytes, bool replace) override;
    quint64 newTransferId() override { return _session->newTransferId(); }
    void cancelTransfer(quint64 transfer) override { _session->cancelTransfer(transfer); }
    QByteArrayList leftovers() const override { return _session ? _session->leftovers() : QByteArrayList(); }
    void removeLeftovers(QByteArrayList paths) override
    {
        if (_session)
            _session->removeLeftovers(paths);
    }

private:
    QCoro::Task<quint64> _transfer(bool down, QByteArray remotePath, QString localPath, quint64 transfer, bool replace,
                                   Progress progress);

    std::unique_ptr<SshConnection> _connection;
    QPointer<SftpSession> _session;
    QSet<quint64> _running;
};

} // namespace korvane
