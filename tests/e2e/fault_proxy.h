#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace tesmo::e2e {

// A loopback TCP relay between the client and the service that can break the
// way networks break: every connection reset, connections that go silent
// while staying open, bytes slipped into the event stream's answer. Each of
// the client's connections carries one request, so the first line of each
// tells what was asked.
class FaultProxy : public QObject
{
    Q_OBJECT

public:
    explicit FaultProxy(quint16 servicePort, QObject *parent = nullptr);
    ~FaultProxy() override;

    // The port the client is pointed at; 0 when listening failed.
    quint16 listen();

    // The request line of every connection so far ("POST /api/v1/auth/refresh HTTP/1.1").
    const QList<QByteArray> &requests() const { return m_requests; }
    int requestsTo(const QByteArray &path) const;

    // Ends every open connection with a reset on both sides.
    void resetAll();
    // The open connections stop carrying anything either way and are never
    // closed: both ends go on waiting. New connections are relayed.
    void freezeAll();
    // Closes the frozen connections.
    void releaseFrozen();
    // Whether an event stream's answer has begun on a live connection.
    bool hasOpenStream() const;
    // Writes `bytes` to the client on every live event stream connection.
    void injectIntoStreams(const QByteArray &bytes);
    // While held, what the service answers to requests of `path` (and its
    // close) waits in the relay; releasing passes it on.
    void holdAnswers(const QByteArray &path, bool hold);
    void holdStreamAnswers(bool hold) { holdAnswers(streamPath, hold); }
    // While held, requests of `path` wait in the relay before the service
    // reads them (what it answers is then as of the release); releasing
    // passes them on. requests() lists them already.
    void holdRequests(const QByteArray &path, bool hold);
    qint64 heldStreamBytes() const;
    // Whether a whole answer to a request of `path` waits in the relay.
    bool holdsAnswer(const QByteArray &path) const;
    // The next `count` answers to requests of `path` reach the relay whole
    // and go no further: both connections are reset then, as when a network
    // fails after the service has done what was asked.
    void loseAnswers(const QByteArray &path, int count);
    int lostAnswers() const { return m_lostAnswers; }
    // Connections of requests of `path` still open.
    int openTo(const QByteArray &path) const;

    static constexpr const char *streamPath = "/api/v1/messages/stream";

private:
    struct Pair;
    bool holds(const Pair *pair) const;
    bool holdsRequest(const Pair *pair) const;
    void accept();
    void relay(Pair *pair, QTcpSocket *from, QTcpSocket *to);
    void drop(Pair *pair);
    void reset(Pair *pair);

    quint16 m_servicePort;
    QTcpServer m_server;
    QList<QByteArray> m_requests;
    QList<Pair *> m_pairs;
    QList<QByteArray> m_heldPaths;
    QList<QByteArray> m_heldRequestPaths;
    QHash<QByteArray, int> m_answersToLose;
    int m_lostAnswers = 0;
};

} // namespace tesmo::e2e
