/*
 * Checks a CaretBlinkLimit through the application-wide cursor flash time in Qt's style hints: the
 * time should fall to 0 once the timeout passes without input, and return to its earlier value on
 * input or when the limit ends. The tests share that one setting, so each starts from the value
 * init() writes, and a test that needs another value sets it before constructing its limit. The
 * last test looks at the visible effect instead, counting the frames a real window draws.
 */
#include "ui/caret_blink_limit.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>

#include <chrono>
#include <memory>

using namespace tesmo;
using namespace std::chrono_literals;

namespace {

constexpr auto timeout = 60ms;

QStyleHints &hints()
{
    return *QGuiApplication::styleHints();
}

} // namespace

class CaretBlinkLimitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so a flash time of 0 or 60
    // left by one test does not reach the next.
    void init() { hints().setCursorFlashTime(1000); }

    void restsAfterTheTimeout()
    {
        CaretBlinkLimit limit(timeout);
        QCOMPARE(hints().cursorFlashTime(), 1000);
        QTRY_VERIFY(limit.isResting());
        QCOMPARE(hints().cursorFlashTime(), 0);
    }

    void inputWakesIt_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("key press") << int(QEvent::KeyPress);
        QTest::newRow("mouse press") << int(QEvent::MouseButtonPress);
        QTest::newRow("focus in") << int(QEvent::FocusIn);
        QTest::newRow("input method") << int(QEvent::InputMethod);
    }
    void inputWakesIt()
    {
        QFETCH(int, type);
        CaretBlinkLimit limit(timeout);
        QTRY_VERIFY(limit.isResting());
        // The target has no tie to the limit, so the limit has to notice input sent to an object
        // it was never told about.
        QObject target;
        std::unique_ptr<QEvent> event;
        switch (QEvent::Type(type)) {
        case QEvent::KeyPress:
            event = std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
            break;
        case QEvent::MouseButtonPress:
            event = std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, QPointF(1, 1),
                                                  QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                                                  Qt::NoModifier);
            break;
        case QEvent::FocusIn:
            event = std::make_unique<QFocusEvent>(QEvent::FocusIn);
            break;
        default:
            event = std::make_unique<QInputMethodEvent>();
            break;
        }
        // sendEvent() delivers before it returns, so the wake-up can be checked at once, before
        // the event loop could run the timeout again. The event stays owned here.
        QCoreApplication::sendEvent(&target, event.get());
        QVERIFY(!limit.isResting());
        QCOMPARE(hints().cursorFlashTime(), 1000);
        // And it rests again once left alone.
        QTRY_VERIFY(limit.isResting());
        QCOMPARE(hints().cursorFlashTime(), 0);
    }

    void otherEventsLetItRest()
    {
        CaretBlinkLimit limit(timeout);
        QObject target;
        QEvent paint(QEvent::UpdateRequest);
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(20);
            QCoreApplication::sendEvent(&target, &paint);
        }
        QTRY_VERIFY(limit.isResting());
    }

    void endingGivesTheBlinkBack()
    {
        {
            CaretBlinkLimit limit(timeout);
            QTRY_VERIFY(limit.isResting());
        }
        QCOMPARE(hints().cursorFlashTime(), 1000);
    }

    void aCaretThatNeverBlinksIsLeftAlone()
    {
        hints().setCursorFlashTime(0);
        CaretBlinkLimit limit(timeout);
        // A fixed wait of 3 * 60 = 180 ms, because a QTRY check for "not resting" would pass
        // immediately and prove nothing.
        QTest::qWait(3 * timeout.count());
        QVERIFY(!limit.isResting());
        QCOMPARE(hints().cursorFlashTime(), 0);
    }

    // The text field itself follows: once resting, its window draws no more.
    void aFocusedFieldStopsBlinking()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nTextInput { width: 200; height: 30; text: \"abc\" }",
                          QUrl());
        QQuickWindow window;
        std::unique_ptr<QObject> object(component.create());
        auto *input = qobject_cast<QQuickItem *>(object.get());
        QVERIFY2(input, qPrintable(component.errorString()));
        input->setParentItem(window.contentItem());
        int frames = 0;
        // With a threaded render loop the signal comes from the render thread; the context object
        // makes the call queued, so the counter changes only on this thread.
        connect(&window, &QQuickWindow::frameSwapped, this, [&frames] { ++frames; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        input->forceActiveFocus();
        // A flash time covers one on and one off phase, so 60 ms means a change about every 30 ms,
        // enough for three frames within the 300 ms limit.
        hints().setCursorFlashTime(60);
        CaretBlinkLimit limit(300ms);
        QTRY_VERIFY(input->hasActiveFocus());
        const int start = frames;
        QTRY_VERIFY(frames >= start + 3);
        QTRY_VERIFY(limit.isResting());
        // Frames already under way get 100 ms to finish before the count is taken. The next 300 ms
        // would span five flash cycles if the caret still blinked.
        QTest::qWait(100);
        const int atRest = frames;
        QTest::qWait(300);
        QCOMPARE(frames, atRest);
    }
};

QTEST_MAIN(CaretBlinkLimitTest)
#include "tst_caret_blink_limit.moc"
