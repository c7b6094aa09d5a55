#pragma once

#include "models/ForwardKind.h"
#include "services/ssh/SshConnection.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace korvane {

struct ForwardEngine;

// One port forward over an authenticated SshConnection. Its listener, its sockets and its channels live on the
// connection's worker thread (an SshWorkerPart), which moves the bytes there in the chunks in which they
// arrive; nothing of the data path touches the UI thread.
//
// Kinds (ForwardKind; an unknown kind runs as a local forward):
//   local    listens on bindHost:localPort; each accepted connection gets a "direct-tcpip" channel to
//            targetHost:targetPort whose originator is the accepted socket's peer address and port.
//   remote   asks the server to listen on bindHost:targetPort ("tcpip-forward"); each channel the server opens
//            for a connection there is carried to 127.0.0.1:localPort. A refusal fails start() with
//            "Remote SSH server refused remote port forwarding.".
//   dynamic  a SOCKS 5 server on bindHost:localPort (no authentication, CONNECT only; IPv4, domain and IPv6
//            targets), each CONNECT a "direct-tcpip" channel with the originator "localhost" and port 0. Replies
//            (RFC 1928; every reply names 0.0.0.0 port 0): no acceptable method 0xFF (then closed); version
//            other than 5 in the request 0x01; a command other than CONNECT 0x07; an unknown address type 0x08;
//            a channel the server does not open 0x04; greeting, request and channel open not done within
//            socksSetupLimit of the accept 0x06; a request while socksMaxClients others are served 0x05. Every
//            failure reply closes the connection; a malformed greeting or request closes it without one. Bytes
//            the client sent with its request go into the channel after the success reply.
//
// Data path: per connection a queue each way, bounded by queueLimit; a socket (or channel) is not read while
// the queue it feeds is full, writes never wait (the SSH window and the socket's buffer take what they take),
// so one slow reader holds back its own connection only and memory stays bounded. End of input on one side is
// passed on as end of input (EOF / shutdown) to the other; the connection is closed when both directions have
// ended, when the channel closes, or on an error of either side.
//
// A connection that cannot be set up (channel refused, local port not reachable) is closed by itself and
// reported through connectionFailed(); the forward goes on. close() (and the destructor, without waiting)
// stops accepting first, then closes every channel (opening ones included) and every socket; the SSH
// connection itself is its owner's to close. When the connection is lost, the worker frees the forward the
// same way. UI thread only; the connection must outlive the object.
class PortForward : public QObject {
    Q_OBJECT
public:
    struct Options {
        ForwardKind kind = ForwardKind::local;
        QString bindHost = QStringLiteral("127.0.0.1");
        quint16 localPort = 0; // local/dynamic: the port listened on (0: any free one); remote: where to connect
        QString targetHost = QStringLiteral("127.0.0.1"); // local
        quint16 targetPort = 0;                           // local: the target's port; remote: the server's port
        std::chrono::milliseconds socksSetupLimit{std::chrono::seconds(10)};
        int socksMaxClients = 128;
        qsizetype queueLimit = 512 * 1024; // bytes waiting per connection and direction
    };

    // Sets the forward up on the connection's worker; fails with SshError (the listener's bind error, the
    // server's refusal) and leaves nothing open.
    static QCoro::Task<std::unique_ptr<PortForward>> start(SshConnection& connection, Options options);
    ~PortForward() override;

    QCoro::Task<> close();

    // The port listened on (local, dynamic) or the port the server listens on (remote).
    quint16 boundPort() const { return _boundPort; }
    // Connections carried or being set up right now (any thread may ask).
    int openConnections() const;

signals:
    // One forwarded connection could not be set up and was closed; the text says why.
    void connectionFailed(const QString& error);

private:
    PortForward(SshConnection& connection, std::shared_ptr<ForwardEngine> engine);

    QPointer<SshConnection> _connection;
    std::shared_ptr<ForwardEngine> _engine;
    quint16 _boundPort = 0;
    bool _closed = false;
};

} // namespace korvane
