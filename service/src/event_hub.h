#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace tesmo::service {

class HttpConnection;

// The open event streams, by user. Every event of a user goes to every one of
// that user's streams; a stream ends when its peer leaves, when it falls too
// far behind, or when its sign-in is revoked.
class EventHub : public QObject
{
    Q_OBJECT

public:
    explicit EventHub(int keepaliveSeconds, QObject *parent = nullptr);
    ~EventHub() override;

    // Takes over the connection; the status line and headers are written here.
    void open(qint64 userId, const QString &family, HttpConnection *connection);
    void publish(qint64 userId, const QByteArray &type, const QJsonObject &data);
    void closeFamily(const QString &family);
    // Ends one user's streams, as closeAll() does everyone's.
    void closeUser(qint64 userId);
    // Ends every stream: their peers open them again and reload what they missed.
    void closeAll();
    int streamCount() const;

private:
    struct Stream;
    void sendKeepalive();
    void write(Stream &stream, const QByteArray &bytes);
    void drop(Stream *stream);
    void closeWhere(const std::function<bool(const Stream &)> &matches);
    void removeClosed();

    std::vector<std::unique_ptr<Stream>> m_streams;
    QTimer m_keepalive;
};

} // namespace tesmo::service
