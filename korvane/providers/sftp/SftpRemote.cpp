#include "providers/sftp/SftpRemote.h"

#include "models/ConnectionDetails.h"
#include "services/ssh/HostKeyGate.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace korvane {

namespace {

QString detailText(const Json& details, const char* key)
{
    const auto it = details.find(key);
    if (it == details.end() || it->is_null())
        return QString();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

QCoro::Task<std::optional<QString>> answerPassword(std::shared_ptr<const HostSecrets> secrets)
{
    // Asked each time the server wants one: the password, or "" when there is none.
    std::optional<QString> password =
        secrets ? secrets->openText(HostSecrets::Field::password) : std::optional<QString>();
    co_return password.value_or(QString());
}

QCoro::Task<std::unique_ptr<SftpRemote>> connectOverSsh(HostKeyGate* gate, SftpConnectRequest request)
{
    SshConnectOptions options;
    options.host = detailText(request.address, "host");
    const QString portText = detailText(request.address, "port");
    bool portOk = true;
    const uint port = portText.isEmpty() ? 22u : portText.toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535)
        throw SshError(SshError::Kind::Connect, QStringLiteral("Invalid port: ") + portText);
    options.port = quint16(port);
    const auto user = request.address.find("username");
    options.username = user == request.address.end() || user->is_null() ? QStringLiteral("root")
                                                                        : detailText(request.address, "username");
    std::vector<SshIdentity> identities;
    const auto& secrets = request.secrets;
    if (secrets && secrets->has(HostSecrets::Field::privateKey))
        identities.push_back(
            {secrets->openUtf8(HostSecrets::Field::privateKey), secrets->openUtf8(HostSecrets::Field::passphrase)});
    auto connection = std::make_unique<SshConnection>();
    co_await connection->connectToHost(options, std::move(identities),
                                       gate->checkFor(options.host, options.port, request.stillWanted),
                                       [secrets] { return answerPassword(secrets); });
    // The SFTP channel opens with its first request.
    co_await connection->sftpStat(SftpPath(QByteArrayLiteral(".")));
    co_return std::make_unique<SshSftpRemote>(std::move(connection));
}

// A fresh name beside `target` for the copy under way, created empty and never through a link.
QString createTemporaryBeside(const QString& target)
{
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
            QStringLiteral(".korvane-part-") + QString::number(QRandomGenerator::global()->generate64(), 36);
        const QByteArray encoded = QFile::encodeName(name);
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST)
            throw SshError(SshError::Kind::Sftp,
                           QStringLiteral("Cannot write %1: %2").arg(target, QString::fromLocal8Bit(strerror(errno))));
    }
    throw SshError(SshError::Kind::Sftp, QStringLiteral("Cannot write %1: no free temporary name").arg(target));
}

} // namespace

SftpConnector sshSftpConnector(HostKeyGate& gate)
{
    return [gate = &gate](SftpConnectRequest request) { return connectOverSsh(gate, std::move(request)); };
}

SshSftpRemote::SshSftpRemote(std::unique_ptr<SshConnection> connection)
    : _connection(std::move(connection))
{}

SshSftpRemote::~SshSftpRemote()
{
    for (quint64 id : std::as_const(_running))
        _connection->cancelTransfer(id);
}

QCoro::Task<QList<SftpAttributes>> SshSftpRemote::list(QByteArray path)
{
    co_return co_await _connection->sftpList(SftpPath(std::move(path)));
}

QCoro::Task<std::optional<SftpAttributes>> SshSftpRemote::lookup(QByteArray path)
{
    try {
        co_return co_await _connection->sftpStat(SftpPath(std::move(path)));
    } catch (const SshError& e) {
        if (e.kind() != SshError::Kind::Sftp)
            throw;
    }
    co_return std::nullopt;
}

QCoro::Task<> SshSftpRemote::mkdir(QByteArray path)
{
    co_await _connection->sftpMkdir(SftpPath(std::move(path)));
}

QCoro::Task<> SshSftpRemote::rmdir(QByteArray path)
{
    co_await _connection->sftpRmdir(SftpPath(std::move(path)));
}

QCoro::Task<> SshSftpRemote::remove(QByteArray path)
{
    co_await _connection->sftpRemove(SftpPath(std::move(path)));
}

QCoro::Task<quint64> SshSftpRemote::download(QByteArray remotePath, QString localPath, quint64 transfer,
                                             Progress progress)
{
    // Written beside the target and renamed over it when complete: a failed copy leaves the old file as it was.
    const QString temporary = createTemporaryBeside(localPath);
    _running.insert(transfer);
    auto* connection = _connection.get();
    QPointer<SshConnection> alive(connection);
    const QMetaObject::Connection watch =
        QObject::connect(connection, &SshConnection::transferProgress, connection,
                         [this, transfer, progress](quint64 done, quint64 total) {
                             // The connection's progress names no transfer: it is this copy's only while no other runs.
                             if (progress && _running.size() == 1 && _running.contains(transfer))
                                 progress(done, total);
                         });
    std::exception_ptr failure;
    try {
        co_await connection->download(SftpPath(std::move(remotePath)), temporary, transfer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive) {
        QObject::disconnect(watch);
        _running.remove(transfer);
    }
    if (!failure && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(localPath).constData()) != 0)
        failure = std::make_exception_ptr(
            SshError(SshError::Kind::Sftp,
                     QStringLiteral("Cannot write %1: %2").arg(localPath, QString::fromLocal8Bit(strerror(errno)))));
    if (failure) {
        QFile::remove(temporary);
        std::rethrow_exception(failure);
    }
    co_return quint64(QFileInfo(localPath).size());
}

QCoro::Task<quint64> SshSftpRemote::upload(QString localPath, QByteArray remotePath, quint64 transfer,
                                           Progress progress)
{
    _running.insert(transfer);
    auto* connection = _connection.get();
    QPointer<SshConnection> alive(connection);
    const QMetaObject::Connection watch =
        QObject::connect(connection, &SshConnection::transferProgress, connection,
                         [this, transfer, progress](quint64 done, quint64 total) {
                             if (progress && _running.size() == 1 && _running.contains(transfer))
                                 progress(done, total);
                         });
    const quint64 size = quint64(QFileInfo(localPath).size());
    std::exception_ptr failure;
    try {
        co_await connection->upload(localPath, SftpPath(std::move(remotePath)), 0644, transfer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive) {
        QObject::disconnect(watch);
        _running.remove(transfer);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return size;
}

QCoro::Task<SftpRemote::Head> SshSftpRemote::readHead(QByteArray path, quint32 maxBytes)
{
    auto* connection = _connection.get();
    QPointer<SshConnection> alive(connection);
    Head head;
    const int handle = co_await connection->sftpOpen(SftpPath(path), SftpOpen::Read);
    std::exception_ptr failure;
    try {
        const SftpAttributes attrs = co_await connection->sftpStat(SftpPath(path));
        head.size = attrs.size;
        while (quint32(head.bytes.size()) < maxBytes) {
            const quint32 want = std::min<quint32>(64 * 1024, maxBytes - quint32(head.bytes.size()));
            const QByteArray chunk = co_await connection->sftpRead(handle, quint64(head.bytes.size()), want);
            if (chunk.isEmpty())
                break;
            head.bytes += chunk.left(want);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive) {
        try {
            co_await connection->sftpClose(handle);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return head;
}

QCoro::Task<> SshSftpRemote::writeAll(QByteArray path, QByteArray bytes)
{
    auto* connection = _connection.get();
    QPointer<SshConnection> alive(connection);
    const int handle =
        co_await connection->sftpOpen(SftpPath(path), SftpOpen::Write | SftpOpen::Create | SftpOpen::Truncate);
    std::exception_ptr failure;
    try {
        constexpr qsizetype chunk = 32 * 1024;
        for (qsizetype at = 0; at < bytes.size(); at += chunk)
            co_await connection->sftpWrite(handle, quint64(at), bytes.mid(at, chunk));
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive) {
        try {
            co_await connection->sftpClose(handle);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace korvane
