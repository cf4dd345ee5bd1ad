// The service's epoll event loop, under what Qt's own loop guarantees.
#include "service_fixture.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

// Owns both ends of a connected local stream and closes each one still set to 0 or above. A test
// that closes an end itself has to put -1 in its place. Copies would close the same numbers twice,
// so pairs are held in place or behind a unique_ptr.
struct SocketPair
{
    int fds[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds); }
    ~SocketPair()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    // Writing on side 1 makes fds[0] readable, which is the end the notifiers below watch. The
    // byte is left unread, so that end stays readable.
    void send(int side = 1) const { QCOMPARE(::write(fds[side], "x", 1), 1); }
};

} // namespace

class EventLoopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsOnTheServiceLoop()
    {
        // The cast gives null for a dispatcher of another class, in which case the rest of this
        // suite would be testing some other loop.
        QVERIFY(qobject_cast<tesmo::service::EpollEventDispatcher *>(
            QAbstractEventDispatcher::instance()));
    }

    void singleShotsFireInDueOrder()
    {
        QList<int> fired;
        // Started out of due order on purpose, with 25 twice, so neither start order nor a table
        // keyed by due time alone would pass. Precise timers keep rounding from swapping
        // neighbours.
        for (const int ms : {40, 0, 25, 10, 25})
            QTimer::singleShot(ms, Qt::PreciseTimer, this, [&fired, ms] { fired << ms; });
        QTRY_COMPARE(fired.size(), 5);
        QCOMPARE(fired, (QList<int>{0, 10, 25, 25, 40}));
    }

    void repeatingTimerKeepsItsBeatAndStops()
    {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        int ticks = 0;
        connect(&timer, &QTimer::timeout, this, [&] {
            // Stops the timer from inside its own timeout, while the loop is still busy delivering
            // it.
            if (++ticks == 5)
                timer.stop();
        });
        QElapsedTimer clock;
        clock.start();
        timer.start();
        QTRY_COMPARE(ticks, 5);
        // Five beats of 10 ms cannot end before 50 ms, and the clock was started ahead of the
        // timer, so a smaller figure means a beat came early.
        QVERIFY(clock.elapsed() >= 50);
        // Room for about four more beats, which would push ticks past 5 if stop() had left the
        // timer registered.
        QTest::qWait(40);
        QCOMPARE(ticks, 5);
        QCOMPARE(timer.remainingTime(), -1);
    }

    void timerStoppedByAnotherDueInTheSameTurnNeverFires()
    {
        QTimer first;
        QTimer second;
        for (QTimer *timer : {&first, &second}) {
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
        }
        bool secondFired = false;
        // Same thread, so the connection is direct: second is stopped while first's timeout is
        // still being delivered, when the loop may already have found both due.
        connect(&first, &QTimer::timeout, &second, &QTimer::stop);
        connect(&second, &QTimer::timeout, this, [&] { secondFired = true; });
        first.start(5);
        second.start(5);
        QTest::qWait(15); // both are due by the same turn of the loop
        QTRY_VERIFY(!first.isActive());
        QTest::qWait(20);
        QVERIFY(!secondFired);
    }

    void remainingAndRegisteredTimers()
    {
        QObject owner;
        const int id = owner.startTimer(500);
        auto *loop = QAbstractEventDispatcher::instance();
        const int left = loop->remainingTime(id);
        // The lower bound leaves 100 ms for a slow machine between starting the timer and asking.
        QVERIFY2(left > 400 && left <= 500, qPrintable(QString::number(left)));
        const auto infos = loop->registeredTimers(&owner);
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.first().timerId, id);
        QCOMPARE(infos.first().interval, 500);
        owner.killTimer(id);
        // An unknown id gives -1. A 0 would say that the timer is due now.
        QCOMPARE(loop->remainingTime(id), -1);
        QVERIFY(loop->registeredTimers(&owner).isEmpty());
    }

    void zeroTimerDoesNotHoldTheLoop()
    {
        // A zero interval is due again on every turn, so the loop has to look at sockets and other
        // timers even though it has no reason to wait.
        QTimer busy;
        busy.setInterval(0);
        int spins = 0;
        connect(&busy, &QTimer::timeout, this, [&] { ++spins; });
        busy.start();
        SocketPair pair;
        QSocketNotifier notifier(pair.fds[0], QSocketNotifier::Read);
        bool read = false;
        connect(&notifier, &QSocketNotifier::activated, this, [&] { read = true; });
        bool later = false;
        QTimer::singleShot(20, this, [&] { later = true; });
        pair.send();
        QTRY_VERIFY(read && later);
        // More than one spin shows that the zero timer itself was not starved either.
        QVERIFY(spins > 1);
    }

    void nestedLoopInsideATimerNeitherReentersNorSpins()
    {
        QTimer outer;
        outer.setInterval(1);
        int depth = 0;
        int maxDepth = 0;
        int innerTicks = 0;
        int turns = 0;
        QTimer inner;
        inner.setInterval(5);
        connect(&inner, &QTimer::timeout, this, [&] { ++innerTicks; });
        connect(&outer, &QTimer::timeout, this, [&] {
            // Entering the handler again from the nested loop would raise depth to 2, and maxDepth
            // keeps that even after the handlers return.
            maxDepth = std::max(maxDepth, ++depth);
            // The outer timer is due again throughout: a loop that counted it
            // would turn without ever waiting.
            QEventLoop nested;
            QTimer::singleShot(60, &nested, &QEventLoop::quit);
            const auto counting =
                connect(QAbstractEventDispatcher::instance(),
                        &QAbstractEventDispatcher::aboutToBlock, this, [&] { ++turns; });
            nested.exec();
            // Without this, turns of the waiting test loop would be counted as well.
            disconnect(counting);
            --depth;
            outer.stop();
        });
        inner.start();
        outer.start();
        QTRY_VERIFY(!outer.isActive() && depth == 0);
        QCOMPARE(maxDepth, 1);
        // 60 ms of nesting has room for about twelve 5 ms ticks. Asking for five tolerates delays
        // but still proves that other timers run while the outer one is held back.
        QVERIFY(innerTicks >= 5);
        QVERIFY2(turns < 200, qPrintable(QString::number(turns)));
    }

    void socketNotifiersFireForWhatIsReady_data()
    {
        QTest::addColumn<bool>("writeData");
        QTest::addColumn<bool>("closePeer");
        QTest::addColumn<bool>("readFires");
        QTest::newRow("data arrives") << true << false << true;
        // End of file counts as readable, so the reader must hear of a hang-up without any data.
        QTest::newRow("peer hangs up") << false << true << true;
        QTest::newRow("nothing") << false << false << false;
    }

    void socketNotifiersFireForWhatIsReady()
    {
        QFETCH(bool, writeData);
        QFETCH(bool, closePeer);
        QFETCH(bool, readFires);
        SocketPair pair;
        QSocketNotifier reader(pair.fds[0], QSocketNotifier::Read);
        // Both notifiers watch one descriptor, which epoll can hold only once, so the loop has to
        // merge their interests and tell the results apart.
        QSocketNotifier writer(pair.fds[0], QSocketNotifier::Write);
        int reads = 0;
        int writes = 0;
        connect(&reader, &QSocketNotifier::activated, this, [&] {
            ++reads;
            // The byte is not read here, so the descriptor stays ready and the notifier would fire
            // again on the next turn if left enabled.
            reader.setEnabled(false);
        });
        connect(&writer, &QSocketNotifier::activated, this, [&] {
            ++writes;
            writer.setEnabled(false);
        });
        if (writeData)
            pair.send();
        if (closePeer) {
            ::close(pair.fds[1]);
            // Keeps the destructor from closing a number that may by then belong to another file.
            pair.fds[1] = -1;
        }
        // A fresh socket has buffer room, so the writer fires in each row. In the "nothing" row
        // this proves that the loop did look at the descriptor.
        QTRY_COMPARE(writes, 1);
        QTest::qWait(20);
        QCOMPARE(reads, readFires ? 1 : 0);
        QCOMPARE(writes, 1);
    }

    void notifierRemovedByTheOneBeforeItIsNotCalled()
    {
        SocketPair pair;
        auto *reader = new QSocketNotifier(pair.fds[0], QSocketNotifier::Read);
        auto *writer = new QSocketNotifier(pair.fds[0], QSocketNotifier::Write);
        QPointer<QSocketNotifier> guard = writer;
        int writes = 0;
        // Deletes a notifier whose readiness was found in the same turn, so the loop must check
        // that it still exists before sending it an event.
        connect(reader, &QSocketNotifier::activated, this, [&] {
            delete writer;
            reader->setEnabled(false);
        });
        connect(writer, &QSocketNotifier::activated, this, [&] { ++writes; });
        pair.send(); // readable and writable in the same turn
        QTRY_VERIFY(!reader->isEnabled());
        // A null guard shows that the reader ran and removed the writer. Had the writer been
        // served first, writes would not be 0.
        QVERIFY(guard.isNull());
        QCOMPARE(writes, 0);
        delete reader;
    }

    void onlyTheReadyOneAmongManyFires()
    {
        // Declared before the notifiers, so the descriptors are closed after the notifiers
        // watching them are gone.
        std::vector<std::unique_ptr<SocketPair>> pairs;
        std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
        int fired = -1;
        int count = 0;
        // 2000 pairs hold 4000 descriptors at once, so the process's open-file limit has to allow
        // for that.
        for (int i = 0; i < 2000; ++i) {
            pairs.push_back(std::make_unique<SocketPair>());
            notifiers.push_back(
                std::make_unique<QSocketNotifier>(pairs.back()->fds[0], QSocketNotifier::Read));
            connect(notifiers.back().get(), &QSocketNotifier::activated, this, [&, i] {
                fired = i;
                ++count;
                notifiers[size_t(i)]->setEnabled(false);
            });
        }
        pairs[1234]->send();
        QTRY_COMPARE(fired, 1234);
        QTest::qWait(20);
        QCOMPARE(count, 1);
    }

    void regularFileIsAlwaysReady()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        // epoll refuses regular files with EPERM, so the loop needs another way to report them as
        // ready.
        QSocketNotifier notifier(file.handle(), QSocketNotifier::Read);
        bool fired = false;
        connect(&notifier, &QSocketNotifier::activated, this, [&] {
            fired = true;
            notifier.setEnabled(false);
        });
        QTRY_VERIFY(fired);
    }

    void eventPostedFromAnotherThreadWakesTheLoop()
    {
        QEventLoop loop;
        // Nothing else is due before this: only the wake-up can end the wait.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        std::thread poster([&loop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // The queued call posts an event to the loop's thread. The sleep before it gives the
            // loop time to be blocked already.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        QElapsedTimer clock;
        clock.start();
        loop.exec();
        // A thread that is still joinable when destroyed ends the program, and this one also
        // refers to loop.
        poster.join();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }

    void deferredDeleteAndQuitAreHonoured()
    {
        QPointer<QObject> doomed = new QObject;
        doomed->deleteLater();
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        loop.exec();
        QVERIFY(clock.elapsed() < 1000);
        // Retries, so it does not matter whether the deletion was served within loop.exec() or in
        // a later turn.
        QTRY_VERIFY(doomed.isNull());
    }
};

TESMO_SERVICE_TEST_MAIN(EventLoopTest)
#include "tst_service_event_loop.moc"
