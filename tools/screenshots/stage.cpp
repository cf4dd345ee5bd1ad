/*
 * Sets up a window, a loopback server and a client for one screen state, and loads QML views into
 * that window. Construction starts the server and then points the client at it. show() puts a view
 * in place, and the static waits run the event loop so that network replies and animations can
 * progress.
 */
#include "stage.h"

#include "api/api_client.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQuickItem>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace tesmo::screenshots {

Stage::Stage(QQmlEngine &engine, QSize size) : m_engine(engine)
{
    if (!m_server.listen())
        qFatal("screenshots: the loopback service cannot listen");
    // Needs the server to be listening already, since the client is built with its base URL.
    m_client = std::make_unique<ApiClient>(m_session, m_timers, m_server.baseUrl());
    m_window.setColor(QColor(0xF4, 0xF7, 0xF5));
    m_window.resize(size);
    // Equal minimum and maximum sizes pin the window to the shot's size.
    m_window.setMinimumSize(size);
    m_window.setMaximumSize(size);
}

Stage::~Stage()
{
    // The view goes before the kept controllers its properties may point to.
    m_view.reset();
    m_kept.clear();
}

QQuickItem *Stage::show(const QString &file, const QVariantMap &properties)
{
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Tesmo/") + file));
    // In the window before it completes, as a Loader does: what a view does
    // on completion (taking the focus) then works as in the program.
    QObject *object = component.beginCreate(m_engine.rootContext());
    auto *item = qobject_cast<QQuickItem *>(object);
    // Also catches a root object that is not an item; that object is deleted here, and deleting
    // null does nothing.
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        delete object;
        return nullptr;
    }
    // Required properties must be set before completeCreate().
    component.setInitialProperties(item, properties);
    item->setParentItem(m_window.contentItem());
    item->setSize(m_window.size());
    component.completeCreate();
    m_view.reset(item);
    m_window.show();
    return item;
}

bool Stage::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Tested before any event is processed, so a condition that already holds returns true at
    // once, even with a timeout of 0.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void Stage::settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace tesmo::screenshots
