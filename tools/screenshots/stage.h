#pragma once

#include "manual_timers.h"
#include "memory_stores.h"
#include "session/session.h"
#include "test_http_server.h"

#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace tesmo {
class ApiClient;
}

namespace tesmo::screenshots {

// One window and the service it talks to, for one screen state. A view is
// instantiated from the module by file name with its required properties.
class Stage
{
public:
    Stage(QQmlEngine &engine, QSize size);
    ~Stage();

    QQuickWindow &window() { return m_window; }
    // The scripted loopback service and a client of it; the session is empty.
    test::TestHttpServer &server() { return m_server; }
    Session &session() { return m_session; }
    // The session's keychain, to make it refuse.
    MemoryCredentialStore &store() { return m_store; }
    // The pages' timers, which run only when a shot fires them.
    ManualTimers &timers() { return m_timers; }
    ApiClient &client() { return *m_client; }

    // Instantiates qrc:/Tesmo/<file> ("Home/HomePage.qml") filling the window;
    // null (with a message on stderr) when it cannot be created.
    QQuickItem *show(const QString &file, const QVariantMap &properties);
    // Objects that must live as long as the shot (controllers).
    template <typename T> T *keep(std::unique_ptr<T> object)
    {
        T *raw = object.get();
        QQmlEngine::setObjectOwnership(raw, QQmlEngine::CppOwnership);
        m_kept.push_back(std::unique_ptr<QObject>(object.release()));
        return raw;
    }

    // Runs the event loop until `done` holds (false after `timeoutMs`).
    static bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000);
    // Runs the event loop for `ms`, so that transitions come to rest.
    static void settle(int ms = 450);

private:
    QQmlEngine &m_engine;
    QQuickWindow m_window;
    MemoryCredentialStore m_store;
    MemoryPreferenceStore m_preferences;
    ManualTimers m_timers;
    Session m_session{m_store, m_preferences, Clock::system(), m_timers};
    test::TestHttpServer m_server;
    std::unique_ptr<ApiClient> m_client;
    std::vector<std::unique_ptr<QObject>> m_kept;
    std::unique_ptr<QQuickItem> m_view;
};

} // namespace tesmo::screenshots
