/*
 * Accepts loopback connections, cuts HTTP requests out of the arriving bytes and answers them from
 * a route table. Bytes flow from onConnection() through a buffer per socket into onReadable(),
 * which records a complete request and hands it to dispatch(); the handler found there returns an
 * Answer that writeAnswer() puts on the wire. Held and streamed requests also get an Exchange,
 * through which the caller continues the answer later. The two sides share a mark on the socket
 * that tells a close made here from one made by the client, so it has to be set before the socket
 * is closed.
 */
#include "test_http_server.h"

#include <QJsonDocument>
#include <QTcpSocket>

#include <sys/socket.h>

namespace tesmo::test {

namespace {

// A status without a case still gets a phrase, so the status line keeps its three parts: 418 goes
// out as "HTTP/1.1 418 Status".
const char *reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    default:
        return "Status";
    }
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Kept as a dynamic property on the socket because the disconnected handlers of both Exchange and
// TestHttpServer read it, and writeAnswer() sets it with no access to either.
const char closedByServerProperty[] = "tesmoClosedByServer";

void markClosedByServer(QTcpSocket *socket)
{
    socket->setProperty(closedByServerProperty, true);
}

// The mark and the linger option both come before abort(), which emits disconnected at once and
// gives up the descriptor.
void resetSocket(QTcpSocket *socket)
{
    // SO_LINGER with a zero time-out makes close() send RST instead of FIN.
    markClosedByServer(socket);
    const linger option{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    socket->abort();
}

} // namespace

// Splits at the first "?": "/x?a=1" gives the path "/x" and the query "a=1".
QByteArray RecordedRequest::path() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray RecordedRequest::query() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

// Tells an absent header from one sent with an empty value; header() returns an empty array for
// both.
bool RecordedRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return true;
    }
    return false;
}

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

QJsonObject RecordedRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

Answer Answer::json(int status, const QByteArray &body)
{
    return raw(status, body, {{"Content-Type", "application/json"}});
}

Answer Answer::json(int status, const QJsonObject &body)
{
    return json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

Answer Answer::raw(int status, const QByteArray &body, HeaderList headers)
{
    Answer answer;
    answer.status = status;
    answer.body = body;
    answer.headers = std::move(headers);
    return answer;
}

Answer Answer::stream(int status, HeaderList headers)
{
    Answer answer;
    answer.kind = Kind::Stream;
    answer.status = status;
    answer.headers = std::move(headers);
    return answer;
}

Answer Answer::hold()
{
    Answer answer;
    answer.kind = Kind::Hold;
    return answer;
}

Answer Answer::close()
{
    Answer answer;
    answer.kind = Kind::Close;
    return answer;
}

Answer Answer::reset()
{
    Answer answer;
    answer.kind = Kind::Reset;
    return answer;
}

void writeAnswer(QTcpSocket *socket, const Answer &answer)
{
    switch (answer.kind) {
    case Answer::Kind::Hold:
        return;
    case Answer::Kind::Close:
        markClosedByServer(socket);
        // Bytes already queued are still sent before the connection goes down, unlike with a
        // reset.
        socket->disconnectFromHost();
        return;
    case Answer::Kind::Reset:
        resetSocket(socket);
        return;
    case Answer::Kind::Respond:
    case Answer::Kind::Stream:
        break;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                      reasonPhrase(answer.status) + "\r\n";
    for (const auto &[name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    if (answer.kind == Answer::Kind::Stream)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "\r\n";
    // For a stream the head goes out alone; the body follows as chunks from Exchange::send().
    socket->write(head);
    if (answer.kind == Answer::Kind::Respond)
        socket->write(answer.body);
    socket->flush();
}

Exchange::Exchange(QTcpSocket *socket, RecordedRequest request, QObject *parent)
    : QObject(parent), m_socket(socket), m_request(std::move(request))
{
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        // A socket that is already gone counts as closed by the peer, since its mark can no longer
        // be read.
        if (!m_socket || !m_socket->property(closedByServerProperty).toBool()) {
            m_closedByPeer = true;
            Q_EMIT peerClosed();
        }
    });
}

void Exchange::respond(const Answer &answer)
{
    if (isOpen())
        writeAnswer(m_socket, answer);
}

void Exchange::send(const QByteArray &bytes)
{
    // Empty input is dropped because a chunk of size zero would end the body, which is the task of
    // end().
    if (!isOpen() || bytes.isEmpty())
        return;
    // The chunk size is written in hexadecimal: 26 bytes are announced as "1a".
    m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
    m_socket->flush();
}

void Exchange::end()
{
    if (!isOpen())
        return;
    m_socket->write("0\r\n\r\n");
    m_socket->flush();
}

void Exchange::close()
{
    if (!isOpen())
        return;
    markClosedByServer(m_socket);
    m_socket->disconnectFromHost();
}

void Exchange::reset()
{
    if (isOpen())
        resetSocket(m_socket);
}

bool Exchange::isOpen() const
{
    // False as soon as a close has begun, even while queued bytes are still going out, so later
    // calls on the Exchange do nothing.
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

TestHttpServer::TestHttpServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onConnection);
}

TestHttpServer::~TestHttpServer()
{
    // Exchanges watch sockets that die with the server.
    qDeleteAll(m_exchanges);
    m_exchanges.clear();
}

bool TestHttpServer::listen()
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        return false;
    // Stored because the listening socket reports no port once refuse() has closed it, while
    // baseUrl() must still name the refused address.
    m_port = m_server.serverPort();
    return true;
}

QUrl TestHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

void TestHttpServer::route(const QByteArray &method, const QByteArray &path, const Answer &answer)
{
    route(method, path, [answer](const RecordedRequest &) { return answer; });
}

void TestHttpServer::route(const QByteArray &method, const QByteArray &path,
                           const QList<Answer> &answers)
{
    Q_ASSERT(!answers.isEmpty());
    // The position is shared so that copies of the handler advance the same count. With two
    // answers the indexes run 0, 1, 1: the counter goes on, and std::min holds it at the last
    // answer.
    auto next = std::make_shared<qsizetype>(0);
    route(method, path, [answers, next](const RecordedRequest &) {
        const Answer answer = answers.at(std::min(*next, answers.size() - 1));
        ++*next;
        return answer;
    });
}

void TestHttpServer::route(const QByteArray &method, const QByteArray &path, Handler handler)
{
    // A second route for the same method and path replaces the first, so a list of answers
    // registered again starts from its beginning.
    m_routes.insert(method + ' ' + path, Route{std::move(handler)});
}

void TestHttpServer::refuse()
{
    // Connections already accepted stay open and are still served.
    m_server.close();
}

QList<RecordedRequest> TestHttpServer::requests(const QByteArray &path) const
{
    QList<RecordedRequest> matching;
    for (const auto &request : m_requests) {
        if (request.path() == path)
            matching.append(request);
    }
    return matching;
}

QList<Exchange *> TestHttpServer::exchanges(const QByteArray &path) const
{
    QList<Exchange *> matching;
    for (Exchange *exchange : m_exchanges) {
        if (exchange->request().path() == path)
            matching.append(exchange);
    }
    return matching;
}

void TestHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // The socket now belongs to this object, not to m_server.
        socket->setParent(this);
        const int id = ++m_connectionCount;
        m_connectionIds.insert(socket, id);
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, id] {
            if (!socket->property(closedByServerProperty).toBool())
                m_closedByClient.append(id);
            // Dropping the buffer also tells onReadable(), which may be further up the call stack,
            // to stop. The socket is emitting this signal, so its deletion has to wait for the
            // event loop.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestHttpServer::onReadable(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Several requests may arrive on one connection; answer each in turn.
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        // An incomplete head stays in the buffer until the next readyRead.
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() >= 2) {
            request.method = requestLine.at(0);
            request.target = requestLine.at(1);
        }
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // Skips lines with no colon (-1) and lines with an empty name (0).
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (sameName(name, "Content-Length"))
                contentLength = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 50 and a body of 10, total
        // is 64; if 60 bytes are there, nothing is consumed and the head is parsed again when more
        // arrive.
        const qsizetype total = headEnd + 4 + contentLength;
        if (buffer.size() < total)
            return;
        request.body = buffer.mid(headEnd + 4, contentLength);
        // Taken out before dispatch(), which can close the socket and with it remove the buffer
        // that this reference points to.
        buffer.remove(0, total);
        request.connection = m_connectionIds.value(socket);
        // Recorded before dispatch(), so a handler already finds its own request in requests().
        m_requests.append(request);
        QPointer<QTcpSocket> guard(socket);
        dispatch(socket, request);
        // Emitted after dispatch(), so a slot can already find the Exchange of a held or streamed
        // request.
        Q_EMIT requestReceived(request);
        // The answer, or a slot, may have closed or deleted the socket. The buffer reference is
        // valid only while its entry is in m_buffers, so this check must come before the next
        // pass.
        if (!guard || !m_buffers.contains(socket))
            return;
    }
}

void TestHttpServer::dispatch(QTcpSocket *socket, const RecordedRequest &request)
{
    const auto route = m_routes.constFind(request.method + ' ' + request.path());
    if (route == m_routes.cend()) {
        writeAnswer(socket, Answer::raw(404, {}));
        return;
    }
    const Answer answer = route->handler(request);
    // The other kinds are finished by writeAnswer() and need no Exchange. For Hold the call below
    // writes nothing; for Stream it sends the head.
    if (answer.kind == Answer::Kind::Hold || answer.kind == Answer::Kind::Stream)
        m_exchanges.append(new Exchange(socket, request, this));
    writeAnswer(socket, answer);
}

} // namespace tesmo::test
