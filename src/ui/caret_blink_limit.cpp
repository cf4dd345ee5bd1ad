#include "ui/caret_blink_limit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace tesmo {

CaretBlinkLimit::CaretBlinkLimit(std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), m_flashTime(QGuiApplication::styleHints()->cursorFlashTime())
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(timeout);
    connect(&m_timer, &QTimer::timeout, this, &CaretBlinkLimit::rest);
    qApp->installEventFilter(this);
    m_timer.start();
}

CaretBlinkLimit::~CaretBlinkLimit()
{
    if (m_resting)
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

bool CaretBlinkLimit::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
        wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretBlinkLimit::wake()
{
    // One key press reaches the filter once for each object it passes
    // through; the timer needs restarting only once.
    if (m_resting) {
        m_resting = false;
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
    }
    m_timer.start();
}

void CaretBlinkLimit::rest()
{
    // Nothing blinks by default here, so nothing to stop.
    if (m_flashTime <= 0)
        return;
    m_resting = true;
    // Zero is "do not blink" to every text field.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

} // namespace tesmo
