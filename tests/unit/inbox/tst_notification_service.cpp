#include "desktop_window.h"
#include "fake_platform.h"
#include "notification_service.h"

#include <QJsonDocument>
#include <QTest>

using namespace tesmo;
using namespace tesmo::fakes;

class NotificationServiceTest : public QObject
{
    Q_OBJECT

private:
    static Message record(const char *json)
    {
        return Message(QJsonDocument::fromJson(QByteArray(json)).object());
    }

    NotificationService &service() { return NotificationService::instance(); }

private Q_SLOTS:
    void notificationId_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<quint32>("id");
        QTest::newRow("empty") << QString() << 18652613u;
        QTest::newRow("abc") << QStringLiteral("abc") << 440920331u;
        QTest::newRow("message id") << QStringLiteral("msg-1") << 1231102756u;
        QTest::newRow("fallback key") << QStringLiteral("Tesmo:收到新消息") << 1773845482u;
        // Two code units, hashed one by one.
        QTest::newRow("outside the basic plane") << QStringLiteral("😀") << 1261552824u;
        QTest::newRow("long") << QString(1000, QLatin1Char('a')) << 500786573u;
    }
    void notificationId()
    {
        QFETCH(QString, key);
        QFETCH(quint32, id);
        QCOMPARE(NotificationService::notificationId(key), id);
        QVERIFY(id <= 0x7FFFFFFFu);
    }

    void showMessage_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("key");

        QTest::newRow("complete") << QByteArray(R"({"id":"m1","source_name":"CI","title":"构建失败",
                                                  "body":"main 分支"})")
                                  << "CI · 构建失败"
                                  << "main 分支"
                                  << "m1";
        QTest::newRow("no source, no title") << QByteArray(R"({"id":"m2"})") << "Tesmo · 收到新消息"
                                             << ""
                                             << "m2";
        QTest::newRow("null members count as absent")
            << QByteArray(R"({"id":null,"source_name":null,"title":null,"body":null})")
            << "Tesmo · 收到新消息"
            << ""
            << "Tesmo:收到新消息";
        QTest::newRow("no id: source and title")
            << QByteArray(R"({"source_name":"监控","title":"CPU 告警","body":"95%"})")
            << "监控 · CPU 告警"
            << "95%"
            << "监控:CPU 告警";
        QTest::newRow("empty texts are kept")
            << QByteArray(R"({"id":"","source_name":"","title":"","body":""})") << " · "
            << ""
            << "";
        QTest::newRow("markup stays text")
            << QByteArray(R"({"id":"m3","title":"<b>x</b>","body":"<a href='y'>z</a>"})")
            << "Tesmo · <b>x</b>"
            << "<a href='y'>z</a>"
            << "m3";
    }
    void showMessage()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, key);

        FakeNotifier notifier;
        QCoro::waitFor(service().initialize(notifier, [] {}));
        QVERIFY(service().isEnabled());
        const QJsonObject parsed = QJsonDocument::fromJson(message).object();
        QVERIFY(!parsed.isEmpty());
        QCoro::waitFor(service().showMessage(Message(parsed)));

        QCOMPARE(notifier.shown.size(), 1);
        const auto &shown = notifier.shown.first();
        QCOMPARE(shown.title, title);
        QCOMPARE(shown.body, body);
        QCOMPARE(shown.payload, key);
        QCOMPARE(shown.id, NotificationService::notificationId(key));
    }

    void sameSourceAndTitleShareOneId()
    {
        FakeNotifier notifier;
        QCoro::waitFor(service().initialize(notifier, [] {}));
        QCoro::waitFor(
            service().showMessage(record(R"({"source_name":"A","title":"T","body":"1"})")));
        QCoro::waitFor(
            service().showMessage(record(R"({"source_name":"A","title":"T","body":"2"})")));
        QCoro::waitFor(service().showMessage(record(R"({"source_name":"A","title":"U"})")));
        QCOMPARE(notifier.shown.size(), 3);
        QCOMPARE(notifier.shown[0].id, notifier.shown[1].id);
        QVERIFY(notifier.shown[0].id != notifier.shown[2].id);
    }

    void disabledUnlessInitialisedAndPermitted_data()
    {
        QTest::addColumn<bool>("initializes");
        QTest::addColumn<bool>("permits");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("both") << true << true
                              << QStringList{"initialize", "requestPermission", "show"};
        QTest::newRow("permission refused")
            << true << false << QStringList{"initialize", "requestPermission"};
        // No permission is asked of a service that is not there.
        QTest::newRow("not initialised") << false << true << QStringList{"initialize"};
    }
    void disabledUnlessInitialisedAndPermitted()
    {
        QFETCH(bool, initializes);
        QFETCH(bool, permits);
        QFETCH(QStringList, calls);

        FakeNotifier notifier;
        notifier.initializeAnswer = initializes;
        notifier.permissionAnswer = permits;
        QCoro::waitFor(service().initialize(notifier, [] {}));
        QCOMPARE(service().isEnabled(), initializes && permits);
        QCoro::waitFor(service().showMessage(record(R"({"id":"m1","title":"x"})")));
        QCOMPARE(notifier.calls, calls);
    }

    void clickShowsTheWindowWhateverWasClicked()
    {
        FakeWindowManager window;
        window.minimized = true;
        DesktopWindow::setWindowManager(&window);
        FakeNotifier notifier;
        QCoro::waitFor(service().initialize(notifier, [] { DesktopWindow::show(); }));

        Q_EMIT notifier.activated(QStringLiteral("whatever"));
        QCOMPARE(window.calls, (QStringList{"restore", "show", "focus"}));

        // Also when notifications are refused: a click on an older one still counts.
        window.calls.clear();
        notifier.permissionAnswer = false;
        QCoro::waitFor(service().initialize(notifier, [] { DesktopWindow::show(); }));
        Q_EMIT notifier.activated(QString());
        QCOMPARE(window.calls, (QStringList{"show", "focus"}));
        DesktopWindow::setWindowManager(nullptr);
    }

    void initialisingAgainForgetsTheOldNotifier()
    {
        int opened = 0;
        FakeNotifier first;
        QCoro::waitFor(service().initialize(first, [&opened] { ++opened; }));
        FakeNotifier second;
        QCoro::waitFor(service().initialize(second, [&opened] { ++opened; }));
        Q_EMIT first.activated(QString());
        QCOMPARE(opened, 0);
        QCoro::waitFor(service().showMessage(record(R"({"id":"m1"})")));
        QVERIFY(first.shown.isEmpty());
        QCOMPARE(second.shown.size(), 1);
    }
};

QTEST_MAIN(NotificationServiceTest)
#include "tst_notification_service.moc"
