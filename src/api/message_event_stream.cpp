/*
 * Runs one HTTP subscription and turns its reply into signals. start() queues attempt(), which
 * sends the request; the reply's signals then go through takeStatus(), which picks the phase from
 * the HTTP status. A streaming body is fed to the parser and deliver() emits the result, an error
 * body is gathered for the failure message, and a first 401 renews the token and attempts once
 * more. Slots may cancel or destroy the stream, so handlers look at guard, state and reply again
 * after emitting.
 */
#include "api/message_event_stream.h"

#include "api/api_client.h"
#include "api/api_exception.h"
#include "api/event_stream_parser.h"
#include "api/network_errors.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

#include <memory>

namespace tesmo {

namespace {

// An error answer is a short text; the rest of a longer one is never read.
constexpr qsizetype maxErrorBodyBytes = 64 << 10;

} // namespace

struct MessageEventStream::Private
{
    enum class State
    {
        Idle,
        Running,
        Done
    };
    enum class Phase
    {
        AwaitingHead,
        Streaming,
        ReadingError,
        Refreshing
    };

    MessageEventStream *q;
    QPointer<ApiClient> client;
    State state = State::Idle;
    Phase phase = Phase::AwaitingHead;
    // Not reset by attempt(), so a second 401 is handled as an ordinary error answer.
    bool retried = false;
    int status = 0;
    // The access token the attempt carried.
    QString sentToken;
    QByteArray errorBody;
    EventStreamParser parser;
    // One HTTP client per attempt: dropping it drops the attempt's connection.
    std::unique_ptr<QNetworkAccessManager> network;
    QPointer<QNetworkReply> reply;

    bool running() const { return state == State::Running; }

    void attempt();
    void onHead();
    void onReadyRead();
    void onFinished();
    bool takeStatus();
    // False when the body ran past its cap, which ends the stream.
    bool takeErrorBody();
    // False when delivering ended the stream (failure, cancel or destruction).
    bool deliver(const EventStreamParser::Result &result,
                 const QPointer<MessageEventStream> &guard);
    QCoro::Task<> refreshAndRetry();
    void closeAttempt();
    void fail(std::exception_ptr error);
    void failWith(const QString &message) { fail(std::make_exception_ptr(ApiException(message))); }
    void endQuietly();
};

void MessageEventStream::Private::attempt()
{
    if (!running())
        return;
    closeAttempt();
    if (!client || !client->session().isSignedIn()) {
        endQuietly();
        return;
    }

    QNetworkRequest request(client->address(QStringLiteral("/api/v1/messages/stream")));
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    sentToken = client->session().accessToken().value_or(QString());
    request.setRawHeader("Authorization", "Bearer " + sentToken.toUtf8());
    network = std::make_unique<QNetworkAccessManager>();
    // A 3xx is not followed; takeStatus() treats it as an error answer.
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    reply = network->get(request);
    phase = Phase::AwaitingHead;
    status = 0;
    errorBody.clear();
    parser.reset();

    QObject::connect(reply, &QNetworkReply::metaDataChanged, q, [this] { onHead(); });
    QObject::connect(reply, &QNetworkReply::readyRead, q, [this] { onReadyRead(); });
    QObject::connect(reply, &QNetworkReply::finished, q, [this] { onFinished(); });
}

// Acts on the head once per attempt, whichever reply signal comes first; later calls return true
// at the phase check. False means that no HTTP status has arrived yet. After opened() no member is
// touched, since a slot may have destroyed the stream.
bool MessageEventStream::Private::takeStatus()
{
    if (phase != Phase::AwaitingHead)
        return true;
    const QVariant value = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!value.isValid())
        return false;
    status = value.toInt();
    if (status >= 200 && status <= 299) {
        phase = Phase::Streaming;
        Q_EMIT q->opened();
    } else if (status == 401 && !retried) {
        phase = Phase::Refreshing;
        closeAttempt();
        // The coroutine starts running at once and goes on although its task is dropped. When it
        // finds a newer token it calls attempt() before returning here, so phase is AwaitingHead
        // again and reply is a new one.
        refreshAndRetry();
    } else {
        phase = Phase::ReadingError;
    }
    return true;
}

bool MessageEventStream::Private::takeErrorBody()
{
    // With 60 KiB held and 10 KiB waiting, 4 KiB are read and 6 KiB remain, so the stream ends.
    errorBody += reply->read(maxErrorBodyBytes - errorBody.size());
    if (reply->bytesAvailable() == 0)
        return true;
    // Unreadable, like an error body that is not text.
    fail(std::make_exception_ptr(FormatError("error body is too long")));
    return false;
}

void MessageEventStream::Private::onHead()
{
    if (running() && reply)
        takeStatus();
}

void MessageEventStream::Private::onReadyRead()
{
    if (!running() || !reply)
        return;
    // Private dies with its stream, so after an emit this local must be asked before running() or
    // reply.
    const QPointer<MessageEventStream> guard(q);
    // opened() may have cancelled or destroyed the stream.
    if (!takeStatus() || !guard || !running() || !reply)
        return;
    if (phase == Phase::Streaming) {
        deliver(parser.feed(reply->readAll()), guard);
    } else if (phase == Phase::ReadingError) {
        takeErrorBody();
    }
}

void MessageEventStream::Private::onFinished()
{
    if (!running() || !reply)
        return;
    const QPointer<MessageEventStream> guard(q);
    // Asked first, because takeStatus() may clear or replace reply.
    const bool broken = !networkerrors::restatesStatus(*reply);
    const bool known = takeStatus();
    if (!guard || !running() || !reply)
        return;
    // parser.finish() is left out on this path, so a last line cut by the break does not count as
    // complete.
    if (!known || broken) {
        // Lines that arrived whole before the break still count.
        if (phase == Phase::Streaming && !deliver(parser.feed(reply->readAll()), guard))
            return;
        failWith(MessageEventStream::tr("实时连接已断开，请检查网络"));
        return;
    }
    switch (phase) {
    case Phase::Streaming: {
        // Bytes may still be buffered when finished() comes, so they are fed before finish()
        // closes the last line.
        if (!deliver(parser.feed(reply->readAll()), guard) || !deliver(parser.finish(), guard))
            return;
        if (client && client->session().isSignedIn()) {
            failWith(MessageEventStream::tr("实时连接已断开"));
            return;
        }
        attempt(); // signed out meanwhile: ends quietly
        return;
    }
    case Phase::ReadingError: {
        if (!takeErrorBody())
            return;
        // Stateless makes a sequence cut at the end an error instead of waiting for more bytes.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        // decode() converts lazily; storing a QString runs it, so that hasError() below has a
        // result to report.
        const QString text = decoder.decode(errorBody);
        if (decoder.hasError()) {
            fail(std::make_exception_ptr(FormatError("error body is not valid UTF-8")));
            return;
        }
        failWith(MessageEventStream::tr("实时连接失败 (%1) %2").arg(status).arg(text));
        return;
    }
    // Reached by the old reply's finish when its 401 has already led to a new attempt; nothing is
    // left to do for it.
    case Phase::AwaitingHead:
    case Phase::Refreshing:
        return;
    }
}

// Emits the events, then the keep-alives, then the error, so what was parsed before a fault still
// reaches the slots. The mutual order of events and comments within one chunk is lost. result
// lives in the caller, so it outlasts a stream destroyed by a slot.
bool MessageEventStream::Private::deliver(const EventStreamParser::Result &result,
                                          const QPointer<MessageEventStream> &guard)
{
    for (const MessageEvent &event : result.events) {
        Q_EMIT q->messageEvent(event);
        if (!guard || !running())
            return false;
    }
    for (int i = 0; i < result.comments; ++i) {
        Q_EMIT q->keepAlive();
        if (!guard || !running())
            return false;
    }
    if (result.error) {
        fail(std::make_exception_ptr(FormatError(result.error->toStdString())));
        return false;
    }
    return true;
}

QCoro::Task<> MessageEventStream::Private::refreshAndRetry()
{
    const QPointer<MessageEventStream> guard(q);
    const QPointer<ApiClient> refresher = client;
    if (!refresher) {
        endQuietly();
        co_return;
    }
    bool refreshed = false;
    std::exception_ptr error;
    // A refresh that ended while this attempt was on its way has renewed the
    // token already: try again with it rather than refresh once more.
    const std::optional<QString> current = refresher->session().accessToken();
    if (current && *current != sentToken) {
        refreshed = true;
    } else {
        try {
            // The stream can be cancelled or destroyed during this wait; guard lives in the
            // coroutine frame and can still be read.
            refreshed = co_await refresher->refresh();
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (!guard || !running())
        co_return;
    if (error) {
        fail(error);
    } else if (!refreshed) {
        failWith(MessageEventStream::tr("登录状态已失效"));
    } else {
        retried = true;
        attempt();
    }
}

void MessageEventStream::Private::closeAttempt()
{
    if (reply) {
        // abort() emits finished(); cut off first, it cannot reach onFinished() for an attempt
        // already dropped.
        QObject::disconnect(reply, nullptr, q, nullptr);
        // Not from inside the reply's own signal, which Qt does not expect.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
    reply.clear();
    if (network)
        network.release()->deleteLater(); // takes its replies and connections along
}

// Done is set and the connection dropped before the signal, so a slot sees isActive() false.
// Nothing follows the emit, since a slot may destroy the stream.
void MessageEventStream::Private::fail(std::exception_ptr error)
{
    closeAttempt();
    state = State::Done;
    Q_EMIT q->failed(error);
}

void MessageEventStream::Private::endQuietly()
{
    closeAttempt();
    state = State::Done;
    Q_EMIT q->finished();
}

MessageEventStream::MessageEventStream(ApiClient &client, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->client = &client;
}

MessageEventStream::~MessageEventStream()
{
    d->state = Private::State::Done;
    d->closeAttempt();
}

void MessageEventStream::start()
{
    if (d->state != Private::State::Idle)
        return;
    d->state = Private::State::Running;
    // The first attempt starts from the event loop, so that a stream that ends
    // at once does not signal inside the caller's start().
    QMetaObject::invokeMethod(
        this, [this] { d->attempt(); }, Qt::QueuedConnection);
}

// From Idle this also goes to Done, so a later start() does nothing. No signal is emitted.
void MessageEventStream::cancel()
{
    d->state = Private::State::Done;
    d->closeAttempt();
}

bool MessageEventStream::isActive() const
{
    return d->running();
}

bool MessageEventStream::isOpen() const
{
    return d->running() && d->phase == Private::Phase::Streaming;
}

} // namespace tesmo
