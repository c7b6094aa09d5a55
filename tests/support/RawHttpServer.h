#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <memory>

// A loopback server that answers every request with fixed bytes, optionally dripping the rest slowly: the
// slow-body, oversized and malformed answers a real service cannot be asked for.
class RawHttpServer : public QObject {
public:
    QByteArray head;                         // written at once
    QByteArray drip;                         // then one byte per interval
    std::chrono::milliseconds interval{100}; // between drip bytes

    bool listen() { return _server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return _server.serverPort(); }

    RawHttpServer()
    {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                auto left = std::make_shared<QByteArray>(drip);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, left] {
                    socket->readAll();
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    socket->write(head);
                    auto* timer = new QTimer(socket);
                    connect(timer, &QTimer::timeout, socket, [socket, timer, left] {
                        if (left->isEmpty()) {
                            timer->stop();
                            socket->disconnectFromHost();
                            return;
                        }
                        socket->write(left->left(1));
                        left->remove(0, 1);
                    });
                    timer->start(interval);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QTcpServer _server;
};
