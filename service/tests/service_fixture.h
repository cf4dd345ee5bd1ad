#pragma once

#include "http/epoll_event_dispatcher.h"
#include "routes/service_server.h"

#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>
#include <QTest>
#include <QUrl>

#include <memory>

namespace tesmo::service::testing {

struct HttpResponse
{
    int status = 0;
    QByteArray body;
    QJsonObject json;
    QList<QNetworkReply::RawHeaderPair> headers;

    QString errorMessage() const;
    QJsonObject data() const;
    QByteArray header(const QByteArray &name) const;
};

struct Tokens
{
    QString access;
    QString refresh;
    QString account;
};

// An open event stream, read as it arrives.
class EventReader : public QObject
{
    Q_OBJECT

public:
    struct Event
    {
        QString type;
        QJsonObject data;
    };

    EventReader(QNetworkReply *reply, QObject *parent = nullptr);
    ~EventReader() override;

    // Waits for the headers; the status, or 0 when the connection failed.
    int waitForStatus();
    bool waitForEvents(int count);
    bool waitForEnd();
    QList<Event> events;
    QByteArray raw;

private:
    void read();
    QPointer<QNetworkReply> m_reply;
    QByteArray m_pending;
    QString m_type;
};

// The database of a fresh fixture: in memory, or a new PostgreSQL schema when
// the test runs against PostgreSQL.
QString testDatabase();

// One service in this process on a loopback port, with a clock the test moves.
class ServiceFixture
{
public:
    explicit ServiceFixture(QString databasePath = QStringLiteral(":memory:"),
                            int keepaliveSeconds = 15, bool fastPasswordHashing = true,
                            int hashingWorkers = 0);
    ~ServiceFixture();

    ServiceServer &server() { return *m_server; }
    quint16 port() const { return m_port; }
    QUrl url(const QString &pathAndQuery) const;
    void advance(qint64 seconds) { *m_now = m_now->addSecs(seconds); }

    HttpResponse send(const QByteArray &method, const QString &path, const QByteArray &body = {},
                      const QList<QPair<QByteArray, QByteArray>> &headers = {});
    HttpResponse json(const QByteArray &method, const QString &path, const QJsonObject &body,
                      const QString &bearer = {});
    HttpResponse get(const QString &path, const QString &bearer = {});
    EventReader *openStream(const QString &bearer);

    Tokens registerUser(const QString &email,
                        const QString &password = QStringLiteral("password-1"));
    RegisteredApplication addApplication(const QStringList &redirectUris,
                                         const QString &name = QStringLiteral("测试应用"));
    HttpResponse notify(const QString &key, const QString &account, const QString &title,
                        const QString &body = {}, const QString &level = QStringLiteral("info"));

private:
    std::shared_ptr<QDateTime> m_now;
    std::unique_ptr<ServiceServer> m_server;
    quint16 m_port = 0;
    QNetworkAccessManager m_network;
};

} // namespace tesmo::service::testing

// A test's main that runs it on the service's own event loop, as the program
// runs.
#define TESMO_SERVICE_TEST_MAIN(TestObject)                                                        \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QCoreApplication::setEventDispatcher(new tesmo::service::EpollEventDispatcher);            \
        QCoreApplication app(argc, argv);                                                          \
        TestObject test;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
