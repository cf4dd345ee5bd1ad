// Random sequences of what happens on the service's side (new messages, read
// and delete from another device, restarts, waking from sleep), run against
// the real start-up and adapters; after each step the client's list and
// counters must equal the service's, and every message sent while the client
// listened must have been notified once, alone or in a burst's summary.
// TESMO_MODEL_SEED replays a run.
#include "app/startup.h"
#include "memory_stores.h"
#include "notification_server.h"
#include "program_run.h"
#include "session/session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace tesmo;

using e2e::Run;
using e2e::Truth;

class TestModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void randomServiceSideHistory();
    void cleanupTestCase();

private:
    bool startService();
    Truth truth() { return e2e::truthFrom(*m_device.client); }
    bool settle(const QString &step);

    QTemporaryDir m_data;
    std::unique_ptr<service::ServiceServer> m_service;
    quint16 m_port = 0;
    QUrl m_url;
    qint64 m_userId = 0;
    std::unique_ptr<test::NotificationServer> m_notifications;
    std::unique_ptr<Run> m_run;
    e2e::Device m_device;
    quint32 m_seed = 0;
};

bool TestModel::startService()
{
    m_service = e2e::startService(m_data, m_port);
    return m_service != nullptr;
}

// Waits until the client holds the stream again and shows the truth.
bool TestModel::settle(const QString &step)
{
    const QString problem = e2e::settle(*m_run, *m_service, *m_device.client);
    if (!problem.isEmpty())
        qWarning("seed %u: after %s: %s", m_seed, qPrintable(step), qPrintable(problem));
    return problem.isEmpty();
}

void TestModel::initTestCase()
{
    QVERIFY(m_data.isValid());
    QVERIFY(startService());
    m_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
    const auto email = QStringLiteral("model@example.com");
    const auto password = QStringLiteral("model-password-1");
    m_userId = m_service->createUser(std::nullopt, email, QStringLiteral("模型"), password).id;

    m_notifications = std::make_unique<test::NotificationServer>(
        QStringList{QStringLiteral("body"), QStringLiteral("actions")});
    QVERIFY(m_notifications->start());

    // Signed in through the real keychain, as after an earlier run.
    m_run = std::make_unique<Run>();
    QVERIFY(e2e::signInBeforeStart(*m_run, m_url, email, password));
    m_run->application =
        test::run(startUp(m_run->platform, m_run->engine, m_run->lazyWindow, m_url));
    QVERIFY(m_run->application);
    QTRY_VERIFY_WITH_TIMEOUT(m_run->inbox(), 10000);

    QVERIFY(m_device.signIn(m_url, email, password));
}

void TestModel::cleanupTestCase()
{
    // The keyring is the session's: the next program test starts signed out.
    if (m_run && m_run->application)
        test::run(m_run->application->session().clear());
    m_run.reset();
    m_device.client.reset();
    m_notifications.reset();
    m_service.reset();
}

void TestModel::randomServiceSideHistory()
{
    m_seed = qEnvironmentVariableIsSet("TESMO_MODEL_SEED")
                 ? qEnvironmentVariable("TESMO_MODEL_SEED").toUInt()
                 : QRandomGenerator::global()->generate();
    qInfo("seed %u (TESMO_MODEL_SEED replays it)", m_seed);
    QRandomGenerator random(m_seed);
    QVERIFY(settle(QStringLiteral("start")));

    int sent = 0;
    constexpr qint64 burstPace = 700;
    // From the last send or the last notification, whichever came later: a
    // message may reach the client a while after it was sent.
    QElapsedTimer sinceSend;
    sinceSend.start();
    const QObject listening; // the connection ends with this function
    connect(m_notifications.get(), &test::NotificationServer::notified, &listening,
            [&sinceSend] { sinceSend.restart(); });
    QMap<QString, int> done;
    const qsizetype notifiedBefore = m_notifications->shown.size();
    const int steps = 60;
    for (int step = 0; step < steps; ++step) {
        const Truth now = truth();
        const int roll = random.bounded(100);
        QString what;
        // Below one page, so that the list and the service's first page agree.
        if ((roll < 45 || now.ids.isEmpty()) && now.all < InboxController::pageSize - 2) {
            // More than three new messages within two seconds are a burst,
            // summarised on the desktop: this history stays below that.
            (void)QTest::qWaitFor(
                [&] { return m_notifications->shown.size() - notifiedBefore >= sent; }, 5000);
            QTest::qWait(int(std::max<qint64>(0, burstPace - sinceSend.elapsed())));
            sinceSend.restart();
            ++sent;
            what = QStringLiteral("send %1").arg(sent);
            m_service->deliver(m_userId, QStringLiteral("消息 %1").arg(sent),
                               QStringLiteral("正文 %1").arg(sent), QStringLiteral("info"),
                               QStringLiteral("模型"));
        } else if (roll < 65 && !now.ids.isEmpty()) {
            const QString id = now.ids.at(random.bounded(int(now.ids.size())));
            what = QStringLiteral("read %1").arg(id);
            test::run(m_device.client->markRead(id));
        } else if ((roll < 80 || roll < 45) && !now.ids.isEmpty()) {
            const QString id = now.ids.at(random.bounded(int(now.ids.size())));
            what = QStringLiteral("delete %1").arg(id);
            test::run(m_device.client->deleteMessage(id));
        } else if (roll < 90) {
            what = QStringLiteral("restart");
            m_service.reset();
            QVERIFY(startService());
        } else {
            what = QStringLiteral("wake");
            Q_EMIT m_run->wake.woke();
        }
        ++done[what.section(u' ', 0, 0)];
        QVERIFY2(settle(QStringLiteral("step %1: %2").arg(step).arg(what)),
                 qPrintable(QStringLiteral("seed %1").arg(m_seed)));
    }

    QStringList summary;
    for (auto it = done.cbegin(); it != done.cend(); ++it)
        summary << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    qInfo("%s", qPrintable(summary.join(QStringLiteral(", "))));

    // Every message arrived while the client listened, paced below a burst:
    // one notification each, in order. The list may be complete a moment
    // before the last one's notification reaches the server.
    (void)QTest::qWaitFor([&] { return m_notifications->shown.size() - notifiedBefore >= sent; },
                          5000);
    QStringList notified;
    for (qsizetype i = notifiedBefore; i < m_notifications->shown.size(); ++i)
        notified << m_notifications->shown.at(i).summary;
    QStringList expected;
    for (int n = 1; n <= sent; ++n)
        expected << QStringLiteral("模型 · 消息 %1").arg(n);
    QVERIFY2(
        notified == expected,
        qPrintable(QStringLiteral("seed %1: notified %2").arg(m_seed).arg(notified.join(u','))));
}

QTEST_MAIN(TestModel)
#include "tst_e2e_model.moc"
