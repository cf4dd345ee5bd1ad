/*
 * Pairs each accepted client socket with a new connection to the service and moves bytes between
 * them, applying faults chosen by request path. The path comes from the client's first line, so a
 * pair whose line has not been read matches no real path. relay() decides for arriving bytes
 * whether they are passed on, kept or discarded; drop() ends a pair gently and reset() abruptly.
 * Both delete the pair, so nothing may touch it after they have done so.
 */
#include "fault_proxy.h"

#include <sys/socket.h>

namespace tesmo::e2e {

// One relayed connection. m_pairs holds it by raw pointer until drop(), reset() or the destructor
// deletes it; the sockets are not owned here and may outlive it to finish writing.
struct FaultProxy::Pair
{
    QTcpSocket *client = nullptr;
    QTcpSocket *service = nullptr;
    // What the client sent before the service's side was connected, or
    // while its request is held.
    QByteArray early;
    // Stays empty until the request line is taken from `early`, and path() is empty as long.
    QByteArray firstLine;
    // Bytes of the answer passed on to the client; those held or lost are not counted. Above zero,
    // a stream counts as begun.
    qint64 answered = 0;
    bool frozen = false;
    // A held answer, and whether the service has closed after it.
    QByteArray held;
    bool closed = false;
    // The answer is taken in whole and never passed on.
    bool losing = false;

    // The request's path, without its query.
    QByteArray path() const { return firstLine.split(' ').value(1).split('?').value(0); }
    bool isStream() const { return path() == FaultProxy::streamPath; }
};

namespace {

// Closing with a zero linger time sends RST instead of FIN.
void resetSocket(QTcpSocket *socket)
{
    // A socket that is not connected has descriptor -1 and no option to set.
    if (socket->socketDescriptor() >= 0) {
        const linger option{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &option,
                     sizeof option);
    }
    socket->abort();
}

// An HTTP answer with all of its body: by Content-Length, else chunked.
bool isWhole(const QByteArray &answer)
{
    const qsizetype head = answer.indexOf("\r\n\r\n");
    if (head < 0)
        return false;
    // Field names are case-insensitive, hence the lower case. The added line end lets the last
    // field be found and cut like the others.
    const QByteArray fields = answer.left(head).toLower() + "\r\n";
    const qsizetype at = fields.indexOf("\r\ncontent-length:");
    if (at < 0)
        return answer.endsWith("\r\n0\r\n\r\n");
    // sizeof counts the closing NUL, so one is taken off: the name with its line break is 17
    // characters and the value starts at `at` + 17.
    const qsizetype from = at + qsizetype(sizeof "\r\ncontent-length:") - 1;
    const qint64 length =
        fields.mid(from, fields.indexOf("\r\n", from) - from).trimmed().toLongLong();
    // With the head ending at 34 and a length of 5, the answer is whole from 34 + 4 + 5 = 43
    // bytes.
    return answer.size() - (head + 4) >= length;
}

} // namespace

FaultProxy::FaultProxy(quint16 servicePort, QObject *parent)
    : QObject(parent), m_servicePort(servicePort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FaultProxy::accept);
}

FaultProxy::~FaultProxy()
{
    // The signals are cut before abort(), which would otherwise call drop() and change m_pairs
    // during this loop.
    for (Pair *pair : std::as_const(m_pairs)) {
        pair->client->disconnect(this);
        pair->service->disconnect(this);
        pair->client->abort();
        pair->service->abort();
        delete pair;
    }
}

quint16 FaultProxy::listen()
{
    if (!m_server.listen(QHostAddress::LocalHost))
        return 0;
    return m_server.serverPort();
}

int FaultProxy::requestsTo(const QByteArray &path) const
{
    int count = 0;
    for (const QByteArray &line : m_requests) {
        // Compares the whole target with its query, unlike Pair::path(): "/a?x=1" does not count
        // for "/a".
        if (line.split(' ').value(1) == path)
            ++count;
    }
    return count;
}

void FaultProxy::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        auto *pair = new Pair;
        pair->client = client;
        pair->service = new QTcpSocket(this);
        m_pairs.append(pair);
        connect(client, &QTcpSocket::readyRead, this,
                [this, pair] { relay(pair, pair->client, pair->service); });
        connect(pair->service, &QTcpSocket::readyRead, this,
                [this, pair] { relay(pair, pair->service, pair->client); });
        connect(pair->service, &QTcpSocket::connected, this, [this, pair] {
            // Sends what came in before this connection was up; the exchange empties `early`, so
            // it cannot go out twice.
            if (!pair->frozen && !holdsRequest(pair))
                pair->service->write(std::exchange(pair->early, {}));
        });
        // Either end going away takes the other with it, unless frozen.
        for (QTcpSocket *socket : {client, pair->service}) {
            connect(socket, &QTcpSocket::disconnected, this, [this, pair] { drop(pair); });
            connect(socket, &QTcpSocket::errorOccurred, this, [this, pair] { drop(pair); });
        }
        pair->service->connectToHost(QHostAddress::LocalHost, m_servicePort);
    }
}

void FaultProxy::relay(Pair *pair, QTcpSocket *from, QTcpSocket *to)
{
    if (pair->frozen) {
        from->readAll(); // a dead line: nothing reaches the other end
        return;
    }
    const QByteArray bytes = from->readAll();
    if (from == pair->client && pair->firstLine.isEmpty()) {
        pair->early += bytes;
        const qsizetype end = pair->early.indexOf("\r\n");
        if (end < 0 && pair->service->state() != QAbstractSocket::ConnectedState)
            return;
        pair->firstLine = pair->early.left(end < 0 ? pair->early.size() : end);
        // Recorded before the hold is looked at, so held requests are listed too.
        m_requests.append(pair->firstLine);
        if (pair->service->state() == QAbstractSocket::ConnectedState && !holdsRequest(pair))
            pair->service->write(std::exchange(pair->early, {}));
        return;
    }
    // Later bytes queue behind those already waiting, which keeps the request in order.
    if (to == pair->service &&
        (pair->service->state() != QAbstractSocket::ConnectedState || holdsRequest(pair))) {
        pair->early += bytes;
        return;
    }
    // The count is used up by an answer's first bytes, and `losing` marks the pair for the rest.
    // With a count of 1 and an answer in three pieces, the first brings it to 0 and the other two
    // are still taken.
    if (from == pair->service && !pair->losing && m_answersToLose.value(pair->path()) > 0) {
        --m_answersToLose[pair->path()];
        pair->losing = true;
    }
    if (from == pair->service && pair->losing) {
        pair->held += bytes;
        if (isWhole(pair->held))
            reset(pair);
        return;
    }
    // Comes after the losing check, so an answer chosen to be lost is lost even on a held path.
    if (from == pair->service && holds(pair)) {
        pair->held += bytes;
        return;
    }
    if (from == pair->service)
        pair->answered += bytes.size();
    to->write(bytes);
}

void FaultProxy::drop(Pair *pair)
{
    // A frozen pair stays until releaseFrozen(), whatever its ends do.
    if (pair->frozen || !m_pairs.contains(pair))
        return;
    if (pair->losing) {
        pair->held += pair->service->readAll();
        reset(pair);
        return;
    }
    // The pair is kept although an end has gone; holdAnswers() calls drop() again once the path is
    // released.
    if (holds(pair)) {
        pair->held += pair->service->readAll();
        pair->closed = true;
        return;
    }
    // Taken off the list first, so a further drop() for this pair returns at once.
    m_pairs.removeOne(pair);
    // What the service sent last still reaches the client before its close.
    pair->client->write(std::exchange(pair->held, {}) + pair->service->readAll());
    for (QTcpSocket *socket : {pair->client, pair->service}) {
        // The handlers capture the pair, which is deleted below while the sockets may live on.
        socket->disconnect(this);
        // Gone once what is written has left.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        // An unconnected socket will not emit disconnected, so it is scheduled for deletion here.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
    }
    delete pair;
}

void FaultProxy::reset(Pair *pair)
{
    // An answer cut short by a close or by resetAll() is not counted as lost.
    if (pair->losing && isWhole(pair->held))
        ++m_lostAnswers;
    pair->client->disconnect(this);
    pair->service->disconnect(this);
    resetSocket(pair->client);
    resetSocket(pair->service);
    m_pairs.removeOne(pair);
    pair->client->deleteLater();
    pair->service->deleteLater();
    delete pair;
}

void FaultProxy::resetAll()
{
    // A copy, because reset() removes pairs from m_pairs.
    const QList<Pair *> pairs = m_pairs;
    for (Pair *pair : pairs)
        reset(pair);
}

void FaultProxy::freezeAll()
{
    for (Pair *pair : std::as_const(m_pairs))
        pair->frozen = true;
}

void FaultProxy::releaseFrozen()
{
    const QList<Pair *> pairs = m_pairs;
    for (Pair *pair : pairs) {
        if (!pair->frozen)
            continue;
        // Cleared first, since drop() ignores frozen pairs.
        pair->frozen = false;
        drop(pair);
    }
}

bool FaultProxy::hasOpenStream() const
{
    for (const Pair *pair : m_pairs) {
        if (!pair->frozen && pair->isStream() && pair->answered > 0)
            return true;
    }
    return false;
}

void FaultProxy::injectIntoStreams(const QByteArray &bytes)
{
    for (Pair *pair : std::as_const(m_pairs)) {
        if (!pair->frozen && pair->isStream() && pair->answered > 0)
            pair->client->write(bytes);
    }
}

bool FaultProxy::holds(const Pair *pair) const
{
    return m_heldPaths.contains(pair->path());
}

void FaultProxy::holdAnswers(const QByteArray &path, bool hold)
{
    if (hold) {
        if (!m_heldPaths.contains(path))
            m_heldPaths.append(path);
        return;
    }
    // Must come before drop(), which would keep the pair again while its path is listed.
    m_heldPaths.removeAll(path);
    const QList<Pair *> pairs = m_pairs;
    for (Pair *pair : pairs) {
        if (pair->path() != path)
            continue;
        // If the service has closed, drop() writes the held bytes and closes the client; otherwise
        // they are passed on and the connection continues.
        if (pair->closed) {
            drop(pair);
        } else if (!pair->held.isEmpty()) {
            pair->answered += pair->held.size();
            pair->client->write(std::exchange(pair->held, {}));
        }
    }
}

bool FaultProxy::holdsRequest(const Pair *pair) const
{
    return m_heldRequestPaths.contains(pair->path());
}

void FaultProxy::holdRequests(const QByteArray &path, bool hold)
{
    if (hold) {
        if (!m_heldRequestPaths.contains(path))
            m_heldRequestPaths.append(path);
        return;
    }
    m_heldRequestPaths.removeAll(path);
    for (Pair *pair : std::as_const(m_pairs)) {
        // A pair still connecting is left to its connected handler, which finds the hold gone.
        if (pair->path() == path && !pair->frozen &&
            pair->service->state() == QAbstractSocket::ConnectedState)
            pair->service->write(std::exchange(pair->early, {}));
    }
}

bool FaultProxy::holdsAnswer(const QByteArray &path) const
{
    for (const Pair *pair : m_pairs) {
        // Answers being lost gather in `held` too, but will not be released.
        if (pair->path() == path && !pair->losing && isWhole(pair->held))
            return true;
    }
    return false;
}

void FaultProxy::loseAnswers(const QByteArray &path, int count)
{
    // Replaces an earlier count rather than adding to it; 0 stops further losses but does not
    // spare an answer already being lost.
    m_answersToLose[path] = count;
}

int FaultProxy::openTo(const QByteArray &path) const
{
    int open = 0;
    for (const Pair *pair : m_pairs) {
        // Includes frozen pairs and held ones whose service has closed.
        if (pair->path() == path)
            ++open;
    }
    return open;
}

qint64 FaultProxy::heldStreamBytes() const
{
    qint64 held = 0;
    // Adds up every pair, whatever its path.
    for (const Pair *pair : m_pairs)
        held += pair->held.size();
    return held;
}

} // namespace tesmo::e2e
