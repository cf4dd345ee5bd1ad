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

// Plays each step "<what> <name>" through `act`, which tells whether it knew
// the step. "events" is one turn of the event loop, said in the log first: a
// waiter logged after it was resumed from the loop, not before.
bool play(const QStringList &steps, QStringList &log,
          const std::function<bool(const QString &, const QString &)> &act)
{
    for (const QString &step : steps) {
        if (step == "events") {
            log << "events";
            QCoreApplication::sendPostedEvents();
        } else if (!act(step.section(' ', 0, 0), step.section(' ', 1))) {
            qWarning() << "unknown step" << step;
            return false;
        }
    }
    return true;
}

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

        QStringList happened;
        std::optional<OneShotSlot<int>> slot(std::in_place);
        std::map<QString, Frame> frames;
        QVERIFY(play(steps, happened, [&](const QString &what, const QString &name) {
            if (what == "await")
                frames.emplace(name, awaitSlot(*slot, name, happened));
            else if (what == "fill")
                slot->fill(name.toInt());
            else if (what == "destroy" && name == "slot")
                slot.reset();
            else if (what == "destroy")
                frames.erase(name);
            else
                return false;
            return true;
        }));
        QCOMPARE(happened, log);
        frames.clear();
        slot.reset();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(happened, log);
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

        QStringList happened;
        std::optional<FifoTurn> turn(std::in_place);
        std::map<QString, OneShotSlot<bool>> letGo;
        std::map<QString, Frame> frames;
        QVERIFY(play(steps, happened, [&](const QString &what, const QString &name) {
            if (what == "take")
                frames.emplace(name, holdTurn(*turn, letGo[name], name, happened));
            else if (what == "release" || what == "fail")
                letGo[name].fill(what == "release");
            else if (what == "destroy" && name == "turn")
                turn.reset();
            else if (what == "destroy")
                frames.erase(name);
            else
                return false;
            return true;
        }));
        QCOMPARE(happened, log);
        frames.clear();
        turn.reset();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(happened, log);
    }
};

QTEST_GUILESS_MAIN(TestAwaitables)
#include "tst_awaitables.moc"
