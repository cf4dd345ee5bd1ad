#include "host/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QtEndian>

#include <memory>
#include <optional>

#include <unistd.h>

namespace tesmo {

namespace {

constexpr int connectWaitMs = 1000;
constexpr int answerWaitMs = 3000;
constexpr char acknowledgement = '\x01';

// A message is the link, then the activation token: each a 4-byte big-endian
// length and that many bytes of UTF-8.
constexpr qint64 lengthBytes = sizeof(quint32);
constexpr qsizetype fieldCount = 2;

void appendField(QByteArray &message, const QByteArray &field)
{
    char length[lengthBytes];
    qToBigEndian(static_cast<quint32>(field.size()), length);
    message.append(length, lengthBytes);
    message.append(field);
}

// What one connection has sent so far; it may arrive in any number of pieces.
struct Incoming
{
    std::optional<qint64> length;
    QList<QByteArray> fields;
};

} // namespace

QString SingleInstance::defaultServerName()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/tesmo-") + QString::number(::getuid());
}

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent), m_serverName(std::move(serverName))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::Outcome SingleInstance::claim(const QString &link, Request request)
{
    const QByteArray utf8 = link.toUtf8();
    if (utf8.size() > maxLinkBytes)
        return Outcome::Refused;
    const bool quiet = utf8.isEmpty() && request == Request::Nothing;
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (forward(utf8, quiet)) {
        case Delivery::Delivered:
            return Outcome::Forwarded;
        case Delivery::Unanswered:
            // Someone holds the socket: taking it over would make a second
            // instance beside one that may still be alive.
            return Outcome::Unanswered;
        case Delivery::Foreign:
            return Outcome::Alone;
        case Delivery::NoServer:
            break;
        }
        if (listen())
            return Outcome::Primary;
        if (m_server.serverError() != QAbstractSocket::AddressInUseError)
            return Outcome::Alone;
        // Either another instance is starting this very moment (the second
        // round reaches it), or a crashed one left its socket behind.
    }
    QLocalServer::removeServer(m_serverName);
    return listen() ? Outcome::Primary : Outcome::Alone;
}

SingleInstance::Delivery SingleInstance::forward(const QByteArray &link, bool quiet) const
{
    const QFileInfo file(m_serverName);
    if (file.exists() && file.ownerId() != ::getuid())
        return Delivery::Foreign;

    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(connectWaitMs)) {
        switch (socket.error()) {
        case QLocalSocket::ServerNotFoundError:
        case QLocalSocket::ConnectionRefusedError:
            return Delivery::NoServer;
        case QLocalSocket::SocketAccessError:
            return Delivery::Foreign;
        default:
            // A full backlog or a slow peer: someone is there.
            return Delivery::Unanswered;
        }
    }
    // It runs, and there is nothing to tell it: a connection that closes
    // before a whole message is dropped without a word.
    if (quiet)
        return Delivery::Delivered;
    // The desktop gave the later launch the right to raise a window; the
    // running instance raises one on its behalf.
    QByteArray token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN").toUtf8();
    if (token.size() > maxLinkBytes)
        token.clear();
    QByteArray message;
    appendField(message, link);
    appendField(message, token);
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(answerWaitMs))
            return Delivery::Unanswered;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(answerWaitMs))
            return Delivery::Unanswered;
    }
    char answer = 0;
    socket.getChar(&answer);
    return answer == acknowledgement ? Delivery::Delivered : Delivery::Unanswered;
}

bool SingleInstance::listen()
{
    return m_server.listen(m_serverName);
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto incoming = std::make_shared<Incoming>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, incoming] {
            while (incoming->fields.size() < fieldCount) {
                if (!incoming->length) {
                    if (socket->bytesAvailable() < lengthBytes)
                        return;
                    char length[lengthBytes];
                    socket->read(length, lengthBytes);
                    const qint64 declared = qFromBigEndian<quint32>(length);
                    // Closed without waiting for what it announced.
                    if (declared > maxLinkBytes) {
                        socket->abort();
                        return;
                    }
                    incoming->length = declared;
                }
                if (socket->bytesAvailable() < *incoming->length)
                    return;
                incoming->fields.append(socket->read(*incoming->length));
                incoming->length.reset();
            }
            disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            socket->putChar(acknowledgement);
            socket->flush();
            socket->disconnectFromServer();
            const QString link = QString::fromUtf8(incoming->fields.at(0));
            const QString token = QString::fromUtf8(incoming->fields.at(1));
            if (!token.isEmpty())
                Q_EMIT activationToken(token);
            if (link.isEmpty())
                Q_EMIT showRequested();
            else
                Q_EMIT linkReceived(link);
        });
    }
}

} // namespace tesmo
