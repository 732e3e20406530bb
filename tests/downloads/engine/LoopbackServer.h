#pragma once
// A plain HTTP server on 127.0.0.1 that answers every request the same,
// chosen way, for the faults a real server can show: it can accept and send
// nothing, send the headers only, send part of the body and then hold the
// connection open (for ever, or until released), or serve any body (an HTML
// page, an empty one, an image).
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace downloadtest {

class LoopbackServer {
public:
    enum class Behaviour {
        Silent,        // accepts and sends nothing
        HeadersOnly,   // the headers (announcing the body), then nothing
        PartialBody,   // the headers and the body's first half, then nothing
        Held,          // as PartialBody, and the rest when release() is called
        Serve,         // the whole answer, then closes
    };

    LoopbackServer()
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                sockets_.append(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
    }

    void setBehaviour(Behaviour behaviour, const QByteArray& body = {},
                      const QByteArray& contentType = QByteArrayLiteral("image/jpeg"))
    {
        behaviour_ = behaviour;
        body_ = body;
        contentType_ = contentType;
    }
    // Sends the rest of every held answer.
    void release()
    {
        for (const QPointer<QTcpSocket>& socket : sockets_) {
            if (!socket || !socket->property("held").toBool())
                continue;
            socket->setProperty("held", false);
            socket->write(body_.mid(body_.size() / 2));
            socket->disconnectFromHost();
        }
    }
    QUrl url(const QString& name = QStringLiteral("photo.jpg")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(server_.serverPort()).arg(name));
    }
    int requests() const { return requests_; }
    // The connections that are still open (a stalled transfer keeps its own).
    int openConnections() const
    {
        int n = 0;
        for (const QPointer<QTcpSocket>& socket : sockets_)
            n += socket && socket->state() == QAbstractSocket::ConnectedState;
        return n;
    }

private:
    void answer(QTcpSocket* socket)
    {
        const QByteArray request = socket->readAll();
        if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        ++requests_;
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType_
            + "\r\nContent-Length: " + QByteArray::number(body_.size()) + "\r\n\r\n";
        switch (behaviour_) {
        case Behaviour::Silent:
            break;
        case Behaviour::HeadersOnly:
            socket->write(head);
            break;
        case Behaviour::PartialBody:
            socket->write(head + body_.left(body_.size() / 2));
            break;
        case Behaviour::Held:
            socket->setProperty("held", true);
            socket->write(head + body_.left(body_.size() / 2));
            break;
        case Behaviour::Serve:
            socket->write(head + body_);
            socket->disconnectFromHost();
            break;
        }
    }

    QTcpServer server_;
    QList<QPointer<QTcpSocket>> sockets_;
    Behaviour behaviour_ = Behaviour::Serve;
    QByteArray body_;
    QByteArray contentType_;
    int requests_ = 0;
};

} // namespace downloadtest
