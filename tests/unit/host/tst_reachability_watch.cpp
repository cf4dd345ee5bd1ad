#include "host/reachability_watch.h"

#include <QTest>

using namespace tesmo;
using Reachability = QNetworkInformation::Reachability;

Q_DECLARE_METATYPE(QList<Reachability>)

class TestReachabilityWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cameBack_data();
    void cameBack();
};

void TestReachabilityWatch::cameBack_data()
{
    QTest::addColumn<QList<Reachability>>("reports");
    QTest::addColumn<QList<bool>>("back"); // per report

    using R = Reachability;
    QTest::newRow("first report says nothing") << QList{R::Online} << QList{false};
    QTest::newRow("first report offline says nothing") << QList{R::Disconnected} << QList{false};
    QTest::newRow("online, offline, online")
        << QList{R::Online, R::Disconnected, R::Online} << QList{false, false, true};
    QTest::newRow("offline at start, then online")
        << QList{R::Disconnected, R::Online} << QList{false, true};
    QTest::newRow("repeated reports count once")
        << QList{R::Online, R::Disconnected, R::Disconnected, R::Online, R::Online}
        << QList{false, false, false, true, false};
    QTest::newRow("site reach is reach")
        << QList{R::Site, R::Disconnected, R::Site} << QList{false, false, true};
    QTest::newRow("between site and online nothing broke")
        << QList{R::Online, R::Site, R::Online} << QList{false, false, false};
    QTest::newRow("local reach is no reach")
        << QList{R::Online, R::Local, R::Online} << QList{false, false, true};
    QTest::newRow("offline, local, online comes back once")
        << QList{R::Online, R::Disconnected, R::Local, R::Online}
        << QList{false, false, false, true};
    QTest::newRow("unknown says nothing, not even at start")
        << QList{R::Unknown, R::Online, R::Unknown, R::Online} << QList{false, false, false, false};
    QTest::newRow("unknown in between keeps the drop")
        << QList{R::Online, R::Disconnected, R::Unknown, R::Online}
        << QList{false, false, false, true};
    QTest::newRow("every return counts")
        << QList{R::Online, R::Disconnected, R::Online, R::Disconnected, R::Online}
        << QList{false, false, true, false, true};
}

void TestReachabilityWatch::cameBack()
{
    QFETCH(QList<Reachability>, reports);
    QFETCH(QList<bool>, back);

    ReachabilityWatch watch;
    QList<bool> seen;
    for (const Reachability reachability : reports)
        seen << watch.report(reachability);
    QCOMPARE(seen, back);
}

QTEST_APPLESS_MAIN(TestReachabilityWatch)
#include "tst_reachability_watch.moc"
