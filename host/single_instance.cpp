#include "single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

namespace tesmo {

namespace {

constexpr int connectWaitMs = 1000;
constexpr int answerWaitMs = 3000;
// A link is a URL; anything much longer is not one of ours.
constexpr qint64 maxMessageBytes = 64 * 1024;
constexpr char acknowledgement = '\x01';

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

SingleInstance::Outcome SingleInstance::claim(const QString &link)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (forward(link)) {
        case Delivery::Delivered:
            return Outcome::Forwarded;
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

SingleInstance::Delivery SingleInstance::forward(const QString &link) const
{
    const QFileInfo file(m_serverName);
    if (file.exists() && file.ownerId() != ::getuid())
        return Delivery::Foreign;

    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(connectWaitMs))
        return Delivery::NoServer;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    // The desktop gave the later launch the right to raise a window; the
    // running instance raises one on its behalf.
    out << link << qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    socket.write(message);
    if (!socket.waitForBytesWritten(connectWaitMs))
        return Delivery::NoServer;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(answerWaitMs))
            return Delivery::NoServer;
    }
    char answer = 0;
    socket.getChar(&answer);
    return answer == acknowledgement ? Delivery::Delivered : Delivery::NoServer;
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
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > maxMessageBytes) {
                socket->abort();
                return;
            }
            QDataStream in(socket);
            in.setVersion(QDataStream::Qt_6_0);
            in.startTransaction();
            QString link;
            QString token;
            in >> link >> token;
            if (!in.commitTransaction())
                return;
            socket->putChar(acknowledgement);
            socket->flush();
            socket->disconnectFromServer();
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
