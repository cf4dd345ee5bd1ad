#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <unordered_map>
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
    using Streams = std::vector<std::unique_ptr<Stream>>;

    void sendKeepalive();
    void write(Stream &stream, const QByteArray &bytes);
    void drop(Stream *stream);
    void closeWhere(Streams &streams, const std::function<bool(const Stream &)> &matches);
    void removeClosed();
    void removeClosed(qint64 userId);

    // By user, so that an event costs what that user's streams cost however
    // many others are open.
    std::unordered_map<qint64, Streams> m_streams;
    // A sign-in's streams are all its user's: which user, and how many.
    QHash<QString, QPair<qint64, int>> m_families;
    QSet<qint64> m_dropped;
    bool m_removalQueued = false;
    // Keep-alives go out a slice a second, not to every stream at once.
    int m_beats = 1;
    int m_beat = 0;
    int m_nextBeat = 0;
    QTimer m_keepalive;
};

} // namespace tesmo::service
