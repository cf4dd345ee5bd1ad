#include "platform/timers.h"

#include <QTest>
#include <QTimer>

using namespace tesmo;
using namespace std::chrono_literals;

class TestTimers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A wait computed as nothing again and again (a day boundary that never
    // comes) must not spin: whether the timer is started again from its own
    // timeout or a turn of the event loop later, it keeps its repeat gap.
    void aTimerRestartedAtOnceKeepsItsGap_data()
    {
        QTest::addColumn<bool>("later");
        QTest::newRow("from its timeout") << false;
        QTest::newRow("a turn later") << true;
    }
    void aTimerRestartedAtOnceKeepsItsGap()
    {
        QFETCH(bool, later);
        const auto timer = Timers::system().create();
        int fired = 0;
        std::function<void()> again;
        again = [&] {
            ++fired;
            if (later)
                QTimer::singleShot(0, [&] { timer->start(0ms, again); });
            else
                timer->start(0ms, again);
        };
        timer->start(0ms, again);
        QTest::qWait(1500);
        timer->stop();
        // The first firing is at once; the second a gap later; no third yet.
        QVERIFY(fired >= 1);
        QVERIFY2(fired <= 2, qPrintable(QString::number(fired)));
    }

    // A first wait, or one after a pause longer than the gap, is kept.
    void waitsAfterAPauseAreKept()
    {
        const auto timer = Timers::system().create(Qt::PreciseTimer);
        int fired = 0;
        timer->start(0ms, [&] { ++fired; });
        QTRY_COMPARE(fired, 1);
        QTest::qWait(int(Timers::minimumRepeat.count()) + 100);
        timer->start(0ms, [&] { ++fired; });
        QVERIFY(timer->isActive());
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(fired, 2);
    }
};

QTEST_GUILESS_MAIN(TestTimers)
#include "tst_timers.moc"
