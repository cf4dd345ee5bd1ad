#include "host/dbus_notifier.h"
#include "notification_server.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QMap>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <vector>

using namespace tesmo;
using test::NotificationServer;

namespace {

// Our id -> the body its notification ends with.
using LastBodies = QMap<quint32, QString>;

const QStringList markupCapabilities{QStringLiteral("body"), QStringLiteral("body-markup"),
                                     QStringLiteral("actions")};

} // namespace

class TestDBusNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notifyCarriesTheProgramsIdentity();
    void sameIdReplacesTheEarlierNotification();
    void showsInQuickSuccessionEndInOneNotificationPerId_data();
    void showsInQuickSuccessionEndInOneNotificationPerId();
    void escapesTheBodyOnlyForMarkupServers_data();
    void escapesTheBodyOnlyForMarkupServers();
    void defaultActionOnOurNotificationActivates();
    void activationTokenPrecedesActivation();
    void clickBeforeTheAnswerIsKept_data();
    void clickBeforeTheAnswerIsKept();
    void closedNotificationIsNotReplaced();
    void closeTakesItOffTheDesktop_data();
    void closeTakesItOffTheDesktop();
    void noServerMeansNoNotifications();
    void followsTheServerAsItComesAndGoes();
    void remembersTheLatestNotificationsOnly();

private:
    // A started notifier, enabled as NotificationService would enable it.
    static std::unique_ptr<DBusNotifier> enabledNotifier()
    {
        auto notifier = std::make_unique<DBusNotifier>();
        if (!QCoro::waitFor(notifier->initialize()) ||
            !QCoro::waitFor(notifier->requestPermission()))
            return nullptr;
        return notifier;
    }
    // What the notifier tells the program, in order: "token …" and "activated …".
    void record(DBusNotifier &notifier, QStringList &events)
    {
        connect(&notifier, &DBusNotifier::activationToken, this,
                [&events](const QString &token) { events << QStringLiteral("token ") + token; });
        connect(&notifier, &Notifier::activated, this, [&events](const QString &payload) {
            events << QStringLiteral("activated ") + payload;
        });
    }
};

void TestDBusNotifier::notifyCarriesTheProgramsIdentity()
{
    NotificationServer server(markupCapabilities);
    QVERIFY(server.start());
    auto notifier = enabledNotifier();
    QVERIFY(notifier);

    QCoro::waitFor(notifier->show(42, QStringLiteral("告警中心 · 磁盘满"),
                                  QStringLiteral("剩余 1%"), QStringLiteral("msg-1")));
    QCOMPARE(server.shown.size(), 1);
    const auto &n = server.shown.constFirst();
    QCOMPARE(n.appName, QStringLiteral("Tesmo"));
    QCOMPARE(n.replacesId, 0u);
    QCOMPARE(n.summary, QStringLiteral("告警中心 · 磁盘满"));
    QCOMPARE(n.body, QStringLiteral("剩余 1%"));
    QCOMPARE(n.actions, (QStringList{QStringLiteral("default"), QStringLiteral("打开")}));
    QCOMPARE(n.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.tesmo.Desktop"));
    const QVariant urgency = n.hints.value(QStringLiteral("urgency"));
    QCOMPARE(urgency.metaType(), QMetaType::fromType<uchar>());
    QCOMPARE(urgency.value<uchar>(), uchar(1));
    QCOMPARE(n.expireTimeout, -1);
}

void TestDBusNotifier::sameIdReplacesTheEarlierNotification()
{
    NotificationServer server(markupCapabilities);
    QVERIFY(server.start());
    auto notifier = enabledNotifier();
    QVERIFY(notifier);

    QCoro::waitFor(
        notifier->show(5, QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("m5")));
    QCoro::waitFor(
        notifier->show(6, QStringLiteral("b"), QStringLiteral("2"), QStringLiteral("m6")));
    QCoro::waitFor(
        notifier->show(5, QStringLiteral("a"), QStringLiteral("3"), QStringLiteral("m5")));
    QCOMPARE(server.shown.size(), 3);
    QCOMPARE(server.shown.at(1).replacesId, 0u);
    QCOMPARE(server.shown.at(2).replacesId, server.shown.at(0).id);
    QVERIFY(server.shown.at(0).id != server.shown.at(1).id);
}

void TestDBusNotifier::showsInQuickSuccessionEndInOneNotificationPerId_data()
{
    // Our ids, shown one right after the other before any answer comes; the
    // n-th show's body is its number.
    QTest::addColumn<QList<quint32>>("ids");
    QTest::addColumn<LastBodies>("last");

    QTest::newRow("two for one id") << QList<quint32>{5, 5} << LastBodies{{5, "2"}};
    QTest::newRow("five for one id") << QList<quint32>{5, 5, 5, 5, 5} << LastBodies{{5, "5"}};
    QTest::newRow("two ids interleaved")
        << QList<quint32>{5, 6, 5, 6, 5} << LastBodies{{5, "5"}, {6, "4"}};
}

void TestDBusNotifier::showsInQuickSuccessionEndInOneNotificationPerId()
{
    QFETCH(QList<quint32>, ids);
    QFETCH(LastBodies, last);
    NotificationServer server(markupCapabilities);
    QVERIFY(server.start());
    auto notifier = enabledNotifier();
    QVERIFY(notifier);

    std::vector<QCoro::Task<>> shows;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString body = QString::number(i + 1);
        shows.push_back(notifier->show(ids[i], QStringLiteral("t"), body,
                                       QStringLiteral("p") + QString::number(ids[i])));
    }
    for (auto &show : shows)
        QCoro::waitFor(std::move(show));

    QMap<uint, QString> onServer; // the server's id -> the body it shows now
    for (const auto &n : std::as_const(server.shown))
        onServer.insert(n.id, n.body);
    QCOMPARE(onServer.size(), last.size());
    QCOMPARE(QSet<QString>(onServer.cbegin(), onServer.cend()),
             QSet<QString>(last.cbegin(), last.cend()));

    // A later show for each id still replaces its one notification.
    for (const quint32 id : last.keys())
        QCoro::waitFor(
            notifier->show(id, QStringLiteral("t"), QStringLiteral("later"), QStringLiteral("p")));
    for (const auto &n : std::as_const(server.shown))
        onServer.insert(n.id, n.body);
    QCOMPARE(onServer.size(), last.size());
}

void TestDBusNotifier::escapesTheBodyOnlyForMarkupServers_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");

    // The summary is plain text whatever the server: only the body is escaped.
    QTest::newRow("markup server")
        << markupCapabilities << QStringLiteral("R&D · <b>ok</b>")
        << QStringLiteral("&lt;a href=\"x\"&gt;点这里&lt;/a&gt; &amp;amp;");
    QTest::newRow("plain server") << QStringList{QStringLiteral("body")}
                                  << QStringLiteral("R&D · <b>ok</b>")
                                  << QStringLiteral("<a href=\"x\">点这里</a> &amp;");
}

void TestDBusNotifier::escapesTheBodyOnlyForMarkupServers()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    NotificationServer server(capabilities);
    QVERIFY(server.start());
    auto notifier = enabledNotifier();
    QVERIFY(notifier);

    QCoro::waitFor(notifier->show(1, QStringLiteral("R&D · <b>ok</b>"),
                                  QStringLiteral("<a href=\"x\">点这里</a> &amp;"),
                                  QStringLiteral("p")));
    QCOMPARE(server.shown.size(), 1);
    QCOMPARE(server.shown.constFirst().summary, summary);
    QCOMPARE(server.shown.constFirst().body, body);
}

void TestDBusNotifier::defaultActionOnOurNotificationActivates()
{
    NotificationServer server(markupCapabilities);
    QVERIFY(server.start());
    auto notifier = enabledNotifier();
    QVERIFY(notifier);
    QSignalSpy activated(notifier.get(), &Notifier::activated);

    QCoro::waitFor(
        notifier->show(9, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("payload-9")));
    const uint ours = server.shown.constLast().id;
    // Another program's notification, and another action on ours, come first:
    // only the default action on ours may arrive.
    Q_EMIT server.ActionInvoked(ours + 100, QStringLiteral("default"));
    Q_EMIT server.ActionInvoked(ours, QStringLiteral("dismiss"));
    Q_EMIT server.ActionInvoked(ours, QStringLiteral("default"));
    QVERIFY(activated.wait());
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.constFirst().constFirst().toString(), QStringLiteral("payload-9"));
}

void TestDBusNotifier::activationTokenPrecedesActivation()
{
    NotificationServer server(markupCapabilities);
    QVERIFY(server.start());
    auto notifier = enabledNotifier();
    QVERIFY(notifier);
    QStringList events;
    record(*notifier, events);

    QCoro::waitFor(
        notifier->show(1, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p1")));
    const uint ours = server.shown.constLast().id;
    // A token for another program's notification is not ours to use; a token
    // is used once, with the action that followed it.
    Q_EMIT server.ActivationToken(ours + 100, QStringLiteral("theirs"));
    Q_EMIT server.ActivationToken(ours, QStringLiteral("tok-1"));
    Q_EMIT server.ActionInvoked(ours, QStringLiteral("default"));
    Q_EMIT server.ActionInvoked(ours, QStringLiteral("default"));
    QTRY_COMPARE(events.size(), 3);
    QCOMPARE(events, (QStringList{QStringLiteral("token tok-1"), QStringLiteral("activated p1"),
                                  QStringLiteral("activated p1")}));
}

void TestDBusNotifier::clickBeforeTheAnswerIsKept_data()
{
    // What the server sends before its answer to our first Notify: a token,
    // an action and a close, on our notification or on the next id, which
    // another program holds and which the server gives our second one
    // afterwards.
    QTest::addColumn<bool>("onOurs");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QStringList>("first");

    QTest::newRow("click on ours") << true << QString() << QStringLiteral("default") << false
                                   << QStringList{QStringLiteral("activated p1")};
    QTest::newRow("token and click on ours")
        << true << QStringLiteral("tok-1") << QStringLiteral("default") << false
        << QStringList{QStringLiteral("token tok-1"), QStringLiteral("activated p1")};
    QTest::newRow("other action on ours")
        << true << QStringLiteral("tok-1") << QStringLiteral("dismiss") << false << QStringList{};
    QTest::newRow("token only on ours")
        << true << QStringLiteral("tok-1") << QString() << false << QStringList{};
    QTest::newRow("token and click on another program's")
        << false << QStringLiteral("tok-1") << QStringLiteral("default") << false << QStringList{};
    QTest::newRow("ours closed") << true << QStringLiteral("tok-1") << QString() << true
                                 << QStringList{};
    QTest::newRow("ours clicked, then closed")
        << true << QString() << QStringLiteral("default") << true
        << QStringList{QStringLiteral("activated p1")};
    QTest::newRow("another program's closed")
        << false << QString() << QString() << true << QStringList{};
}

void TestDBusNotifier::clickBeforeTheAnswerIsKept()
{
    QFETCH(bool, onOurs);
    QFETCH(QString, token);
    QFETCH(QString, action);
    QFETCH(bool, closes);
    QFETCH(QStringList, first);
    NotificationServer server(markupCapabilities);
    QVERIFY(server.start());
    auto notifier = enabledNotifier();
    QVERIFY(notifier);
    QStringList events;
    record(*notifier, events);

    server.beforeAnswer = [&](uint id) {
        const uint target = onOurs ? id : id + 1;
        if (!token.isEmpty())
            Q_EMIT server.ActivationToken(target, token);
        if (!action.isEmpty())
            Q_EMIT server.ActionInvoked(target, action);
        if (closes)
            Q_EMIT server.NotificationClosed(target, 2);
    };
    QCoro::waitFor(
        notifier->show(1, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p1")));
    server.beforeAnswer = nullptr;
    QCOMPARE(events, first);

    // Nothing kept reaches a later notification: the second one opens with
    // no token, on its own click only.
    QCoro::waitFor(
        notifier->show(2, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p2")));
    const uint second = server.shown.constLast().id;
    QCOMPARE(second, server.shown.constFirst().id + 1);
    Q_EMIT server.ActionInvoked(second, QStringLiteral("default"));
    QTRY_COMPARE(events.size(), first.size() + 1);
    QCOMPARE(events.constLast(), QStringLiteral("activated p2"));
    QCOMPARE(events.mid(0, first.size()), first);

    // Closed before the answer: the id may be another program's by now, and
    // the message's next notification is a new one.
    if (onOurs && closes) {
        Q_EMIT server.ActionInvoked(server.shown.constFirst().id, QStringLiteral("default"));
        QCoro::waitFor(
            notifier->show(1, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p1")));
        QCOMPARE(server.shown.constLast().replacesId, 0u);
        QCOMPARE(events.size(), first.size() + 1);
    }

    // A token that came alone before the answer goes with the next click.
    if (onOurs && action.isEmpty() && !closes) {
        Q_EMIT server.ActionInvoked(server.shown.constFirst().id, QStringLiteral("default"));
        QTRY_COMPARE(events.size(), first.size() + 3);
        QCOMPARE(events.mid(first.size() + 1),
                 (QStringList{QStringLiteral("token ") + token, QStringLiteral("activated p1")}));
    }
}

void TestDBusNotifier::closedNotificationIsNotReplaced()
{
    NotificationServer server(markupCapabilities);
    QVERIFY(server.start());
    auto notifier = enabledNotifier();
    QVERIFY(notifier);
    QSignalSpy activated(notifier.get(), &Notifier::activated);

    QCoro::waitFor(
        notifier->show(3, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p3")));
    const uint first = server.shown.constLast().id;
    QCoro::waitFor(
        notifier->show(4, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p4")));
    const uint other = server.shown.constLast().id;
    Q_EMIT server.NotificationClosed(first, 2);
    // Signals of one connection arrive in order: once this one is through, the
    // close was seen as well.
    Q_EMIT server.ActionInvoked(other, QStringLiteral("default"));
    QVERIFY(activated.wait());

    // The server may give the freed id to someone else: a click on it is not ours,
    // and our next notification for the message is a new one.
    Q_EMIT server.ActionInvoked(first, QStringLiteral("default"));
    Q_EMIT server.ActionInvoked(other, QStringLiteral("default"));
    QVERIFY(activated.wait());
    QCOMPARE(activated.size(), 2);
    QCOMPARE(activated.at(1).constFirst().toString(), QStringLiteral("p4"));
    QCoro::waitFor(
        notifier->show(3, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p3")));
    QCOMPARE(server.shown.constLast().replacesId, 0u);
}

void TestDBusNotifier::closeTakesItOffTheDesktop_data()
{
    // Steps on id 5: "show X" starts a show with body X without waiting for
    // it, "close" closes, "wait" waits for every show started.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("open");   // bodies still on the desktop
    QTest::addColumn<QStringList>("closed"); // bodies closed, in order

    QTest::newRow("shown, then closed")
        << QStringList{"show a", "wait", "close"} << QStringList{} << QStringList{"a"};
    QTest::newRow("closed before the server answered: closed once it has")
        << QStringList{"show a", "close", "wait"} << QStringList{} << QStringList{"a"};
    QTest::newRow("a show waiting behind the first is dropped")
        << QStringList{"show a", "show b", "close", "wait"} << QStringList{} << QStringList{"a"};
    QTest::newRow("shown again after the close: the close is void")
        << QStringList{"show a", "close", "show b", "wait"} << QStringList{"b"} << QStringList{};
    QTest::newRow("closed, then shown anew")
        << QStringList{"show a", "wait", "close", "show b", "wait"} << QStringList{"b"}
        << QStringList{"a"};
    QTest::newRow("never shown: nothing to close")
        << QStringList{"close"} << QStringList{} << QStringList{};
}

void TestDBusNotifier::closeTakesItOffTheDesktop()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, open);
    QFETCH(QStringList, closed);
    NotificationServer server(markupCapabilities);
    QVERIFY(server.start());
    auto notifier = enabledNotifier();
    QVERIFY(notifier);

    std::vector<QCoro::Task<>> shows;
    for (const QString &step : std::as_const(steps)) {
        if (step.startsWith(u"show "))
            shows.push_back(
                notifier->show(5, QStringLiteral("t"), step.mid(5), QStringLiteral("p")));
        else if (step == u"close")
            notifier->close(5);
        else
            for (auto &show : shows)
                QCoro::waitFor(std::move(show));
    }
    // Calls of one connection arrive in order: once another show is answered,
    // every close before it has reached the server.
    QCoro::waitFor(
        notifier->show(6, QStringLiteral("t"), QStringLiteral("barrier"), QStringLiteral("p")));

    QMap<uint, QString> bodies; // the server's id -> the body it shows now
    for (const auto &n : std::as_const(server.shown))
        if (n.body != u"barrier")
            bodies.insert(n.id, n.body);
    QStringList closedBodies;
    for (const uint id : std::as_const(server.closed)) {
        closedBodies << bodies.value(id);
        bodies.remove(id);
    }
    QCOMPARE(closedBodies, closed);
    QCOMPARE(bodies.values(), open);
}

void TestDBusNotifier::noServerMeansNoNotifications()
{
    // A name that nothing provides or activates answers with an error, as the
    // bus does when no notification server runs.
    DBusNotifier notifier(QDBusConnection::sessionBus(),
                          QStringLiteral("org.freedesktop.Notifications.Absent"));
    QVERIFY(!QCoro::waitFor(notifier.initialize()));
    QVERIFY(!QCoro::waitFor(notifier.requestPermission()));
}

// Started before the desktop's server, and outliving one: each arrival and
// departure is told, and a new server is never asked to replace what the one
// before it numbered.
void TestDBusNotifier::followsTheServerAsItComesAndGoes()
{
    DBusNotifier notifier;
    QSignalSpy changed(&notifier, &Notifier::serverChanged);
    QVERIFY(!QCoro::waitFor(notifier.initialize()));

    auto first = std::make_unique<NotificationServer>(markupCapabilities);
    QVERIFY(first->start());
    QVERIFY(changed.wait());
    QVERIFY(QCoro::waitFor(notifier.initialize()));
    QVERIFY(QCoro::waitFor(notifier.requestPermission()));
    QCoro::waitFor(
        notifier.show(5, QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("m5")));
    QCOMPARE(first->shown.size(), 1);

    changed.clear();
    first.reset();
    QVERIFY(changed.wait());
    QVERIFY(!QCoro::waitFor(notifier.initialize()));

    NotificationServer second(markupCapabilities);
    QVERIFY(second.start());
    QVERIFY(changed.wait());
    QVERIFY(QCoro::waitFor(notifier.initialize()));
    QCoro::waitFor(
        notifier.show(5, QStringLiteral("a"), QStringLiteral("2"), QStringLiteral("m5")));
    QCOMPARE(second.shown.size(), 1);
    QCOMPARE(second.shown.constFirst().replacesId, 0u);
}

// A server that never closes a notification: the oldest of ours are let go,
// a click on one opens nothing, and the latest still open the program.
void TestDBusNotifier::remembersTheLatestNotificationsOnly()
{
    NotificationServer server(markupCapabilities);
    QVERIFY(server.start());
    auto notifier = enabledNotifier();
    QVERIFY(notifier);
    QStringList events;
    record(*notifier, events);

    constexpr quint32 shown = DBusNotifier::remembered + 10;
    for (quint32 id = 1; id <= shown; ++id)
        QCoro::waitFor(notifier->show(id, QStringLiteral("t"), QStringLiteral("b"),
                                      QStringLiteral("m%1").arg(id)));
    QCOMPARE(server.shown.size(), qsizetype(shown));
    Q_EMIT server.ActionInvoked(server.shown.at(0).id, QStringLiteral("default"));
    Q_EMIT server.ActionInvoked(server.shown.at(shown - DBusNotifier::remembered).id,
                                QStringLiteral("default"));
    QTRY_VERIFY(!events.isEmpty());
    QTest::qWait(100);
    QCOMPARE(
        events,
        QStringList{QStringLiteral("activated m%1").arg(shown - DBusNotifier::remembered + 1)});
}

QTEST_GUILESS_MAIN(TestDBusNotifier)
#include "tst_dbus_notifier.moc"
