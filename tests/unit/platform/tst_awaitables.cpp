// Qt's headers first: moc cannot read <coroutine> before them.
#include <QCoreApplication>
#include <QTest>

#include "platform/fifo_turn.h"
#include "platform/one_shot_slot.h"

#include <coroutine>
#include <functional>
#include <map>
#include <stdexcept>

using namespace tesmo;

namespace {

// A coroutine the test can destroy while it is suspended.
class Frame
{
public:
    struct promise_type
    {
        Frame get_return_object()
        {
            return Frame(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };

    Frame(Frame &&other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Frame &operator=(Frame &&) = delete;
    ~Frame()
    {
        if (m_handle)
            m_handle.destroy();
    }

private:
    explicit Frame(std::coroutine_handle<promise_type> handle) : m_handle(handle) {}
    std::coroutine_handle<promise_type> m_handle;
};

Frame awaitSlot(OneShotSlot<int> &slot, QString name, QStringList &log)
{
    const std::optional<int> value = co_await slot;
    log << (value ? name + " got " + QString::number(*value) : name + " gone");
}

// Takes the turn, then holds it until `letGo` is filled: true ends normally,
// false throws.
Frame holdTurn(FifoTurn &turn, OneShotSlot<bool> &letGo, QString name, QStringList &log)
{
    try {
        const FifoTurn::Guard guard = co_await turn.take();
        if (!guard) {
            log << name + " no turn";
            co_return;
        }
        log << name + " turn";
        if (!(co_await letGo).value_or(true))
            throw std::runtime_error("failed holding the turn");
    } catch (const std::runtime_error &) {
        log << name + " threw";
    }
}

// One row of steps "<what> <name>" on coroutines the row names. "events" is
// one turn of the event loop, said in the log first: a waiter logged after it
// was resumed from the loop, not before. "destroy <name>" destroys that
// coroutine's frame, or the owner by its name. `act` plays the rest (it makes
// the coroutines) and tells whether it knew the step.
class Row
{
public:
    QStringList log;
    std::map<QString, Frame> frames;

    // Plays `steps`; the log must read `expected`, and still read so once all
    // is torn down: nothing resumes late.
    void play(const QStringList &steps, const QStringList &expected, const QString &owner,
              const std::function<void()> &destroyOwner,
              const std::function<bool(const QString &, const QString &)> &act)
    {
        for (const QString &step : steps) {
            const QString what = step.section(' ', 0, 0);
            const QString name = step.section(' ', 1);
            if (what == "events") {
                log << "events";
                QCoreApplication::sendPostedEvents();
            } else if (what == "destroy" && name == owner) {
                destroyOwner();
            } else if (what == "destroy") {
                frames.erase(name);
            } else {
                QVERIFY2(act(what, name), qPrintable("unknown step " + step));
            }
        }
        QCOMPARE(log, expected);
        frames.clear();
        destroyOwner();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(log, expected);
    }
};

} // namespace

class TestAwaitables : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Steps: "await <name>", "fill <n>", "destroy <name>" (its frame),
    // "destroy slot", "events".
    void oneShotSlot_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("filled before it is awaited")
            << QStringList{"fill 7", "await a"} << QStringList{"a got 7"};
        QTest::newRow("awaited, then filled: resumed from the event loop")
            << QStringList{"await a", "fill 7", "events"} << QStringList{"events", "a got 7"};
        QTest::newRow("every waiter gets the one value")
            << QStringList{"await a", "await b", "fill 7", "fill 8", "events", "await c"}
            << QStringList{"events", "a got 7", "b got 7", "c got 7"};
        QTest::newRow("owner gone while waiting")
            << QStringList{"await a", "destroy slot", "events"} << QStringList{"events", "a gone"};
        QTest::newRow("owner gone after the fill, before the waiter runs")
            << QStringList{"await a", "fill 7", "destroy slot", "events"}
            << QStringList{"events", "a got 7"};
        QTest::newRow("waiter's frame gone while waiting")
            << QStringList{"await a", "await b", "destroy a", "fill 7", "events"}
            << QStringList{"events", "b got 7"};
        QTest::newRow("waiter's frame gone after the fill, before it runs")
            << QStringList{"await a", "fill 7", "destroy a", "events"} << QStringList{"events"};
        QTest::newRow("waiter's frame gone, then the owner")
            << QStringList{"await a", "destroy a", "destroy slot", "events"}
            << QStringList{"events"};
    }
    void oneShotSlot()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, log);

        Row row;
        std::optional<OneShotSlot<int>> slot(std::in_place);
        row.play(
            steps, log, "slot", [&] { slot.reset(); },
            [&](const QString &what, const QString &name) {
                if (what == "await")
                    row.frames.emplace(name, awaitSlot(*slot, name, row.log));
                else if (what == "fill")
                    slot->fill(name.toInt());
                else
                    return false;
                return true;
            });
    }

    // Steps: "take <name>", "release <name>", "fail <name>" (throws holding
    // it), "destroy <name>" (its frame), "destroy turn", "events".
    void fifoTurn_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("log");
        // Each holder ends on the turn its letting go resumes it; the next
        // one runs on the turn after.
        QTest::newRow("three in arrival order")
            << QStringList{"take a", "take b",    "take c", "release a", "events",
                           "events", "release b", "events", "events"}
            << QStringList{"a turn", "events", "events", "b turn", "events", "events", "c turn"};
        QTest::newRow("free again: taken at once")
            << QStringList{"take a", "release a", "events", "take b"}
            << QStringList{"a turn", "events", "b turn"};
        QTest::newRow("an exception passes it on")
            << QStringList{"take a", "take b", "fail a", "events", "events"}
            << QStringList{"a turn", "events", "a threw", "events", "b turn"};
        QTest::newRow("owner gone with waiters in line")
            << QStringList{"take a", "take b",    "take c", "destroy turn",
                           "events", "release a", "events"}
            << QStringList{"a turn", "events", "b no turn", "c no turn", "events"};
        QTest::newRow("owner gone after handing on, before the next runs")
            << QStringList{"take a", "take b", "destroy a", "destroy turn", "events"}
            << QStringList{"a turn", "events", "b no turn"};
        // A frame destroyed holding the guard passes the turn at once; the
        // next one runs from the event loop all the same.
        QTest::newRow("a frame gone holding the turn")
            << QStringList{"take a", "take b", "destroy a", "events"}
            << QStringList{"a turn", "events", "b turn"};
        QTest::newRow("a frame gone while in line gives up its place")
            << QStringList{"take a", "take b", "take c", "destroy b", "destroy a", "events"}
            << QStringList{"a turn", "events", "c turn"};
        QTest::newRow("a frame gone after its turn came, before it runs")
            << QStringList{"take a", "take b", "take c", "destroy a", "destroy b", "events"}
            << QStringList{"a turn", "events", "c turn"};
    }
    void fifoTurn()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, log);

        Row row;
        std::optional<FifoTurn> turn(std::in_place);
        std::map<QString, OneShotSlot<bool>> letGo;
        row.play(
            steps, log, "turn", [&] { turn.reset(); },
            [&](const QString &what, const QString &name) {
                if (what == "take")
                    row.frames.emplace(name, holdTurn(*turn, letGo[name], name, row.log));
                else if (what == "release" || what == "fail")
                    letGo[name].fill(what == "release");
                else
                    return false;
                return true;
            });
    }
};

QTEST_GUILESS_MAIN(TestAwaitables)
#include "tst_awaitables.moc"
