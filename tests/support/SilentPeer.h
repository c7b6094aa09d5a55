#pragma once

// A loopback listener that takes every connection and never says a word: an SSH attempt to it stays
// "connecting" (no banner comes) until its own time limit. The connections close with the listener.

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

class SilentPeer : public QTcpServer {
public:
    SilentPeer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                socket->setParent(this);
        });
    }
};
