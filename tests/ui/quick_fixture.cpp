#include "quick_fixture.h"

#include "api_client.h"
#include "auth_page_controller.h"
#include "fake_platform.h"
#include "home_controller.h"
#include "inbox_controller.h"
#include "notification_service.h"
#include "session.h"
#include "task_wait.h"
#include "test_http_server.h"
#include "wake_monitor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>

using namespace tesmo;
using tesmo::test::Answer;

struct QuickFixture::Backend
{
    MemoryCredentialStore store;
    MemoryPreferenceStore preferences;
    Session session{store, preferences};
    test::TestHttpServer server;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<AuthPageController> page;
    fakes::FakeClipboard clipboard;
    WakeMonitor wake;
    std::unique_ptr<HomeController> home;
};

QuickFixture::QuickFixture(QObject *parent) : QObject(parent) {}

QuickFixture::~QuickFixture() = default;

AuthPageController *QuickFixture::authPage(bool authorizationPending, const QString &errorMessage)
{
    auto backend = std::make_unique<Backend>();
    if (!backend->server.listen())
        qFatal("test server cannot listen");
    const Answer answer =
        errorMessage.isEmpty()
            ? Answer::hold()
            : Answer::json(401,
                           QJsonObject{{QStringLiteral("error"),
                                        QJsonObject{{QStringLiteral("message"), errorMessage}}}});
    backend->server.route("POST", "/api/v1/auth/login", answer);
    backend->server.route("POST", "/api/v1/auth/register", answer);
    backend->client = std::make_unique<ApiClient>(backend->session, backend->server.baseUrl());
    std::function<void()> onCancel;
    if (authorizationPending)
        onCancel = [this] {
            ++m_cancelCount;
            Q_EMIT cancelCountChanged();
        };
    backend->page = std::make_unique<AuthPageController>(*backend->client, authorizationPending,
                                                         std::move(onCancel));
    auto *page = backend->page.get();
    QQmlEngine::setObjectOwnership(page, QQmlEngine::CppOwnership);
    m_backends.push_back(std::move(backend));
    return page;
}

HomeController *QuickFixture::homePage(const QString &scenario)
{
    auto backend = std::make_unique<Backend>();
    if (!backend->server.listen())
        qFatal("test server cannot listen");
    auto &server = backend->server;
    const auto message = [](const char *id, const char *title, bool unread) {
        return QJsonObject{
            {QStringLiteral("id"), QString::fromLatin1(id)},
            {QStringLiteral("title"), QString::fromUtf8(title)},
            {QStringLiteral("body"), QStringLiteral("正文")},
            {QStringLiteral("source_name"), QStringLiteral("CI")},
            {QStringLiteral("level"), QStringLiteral("warning")},
            {QStringLiteral("read_at"),
             unread ? QJsonValue() : QJsonValue(QStringLiteral("2024-03-07T09:05:00"))}};
    };
    QJsonArray items;
    if (scenario == QLatin1String("loaded"))
        items = {message("m1", "部署完成", true), message("m2", "周报", false)};
    const int unread = items.isEmpty() ? 0 : 1;
    const QJsonObject page{
        {QStringLiteral("data"), items},
        {QStringLiteral("meta"), QJsonObject{{QStringLiteral("page"), 1},
                                             {QStringLiteral("total"), int(items.size())},
                                             {QStringLiteral("all_total"), int(items.size())},
                                             {QStringLiteral("unread_total"), unread}}}};
    if (scenario == QLatin1String("failing"))
        server.route("GET", "/api/v1/me", Answer::close());
    else
        server.route(
            "GET", "/api/v1/me",
            Answer::json(200, R"({"data":{"account":"8052931746","display_name":"Ann"}})"));
    server.route("GET", "/api/v1/messages", Answer::json(200, page));
    server.route("GET", "/api/v1/messages/stream", Answer::stream());
    server.route("POST", "/api/v1/messages/m1/read", Answer::json(200, R"({"data":{}})"));
    server.route("DELETE", "/api/v1/messages/m1", Answer::json(200, R"({"data":{}})"));
    server.route("DELETE", "/api/v1/messages/m2", Answer::json(200, R"({"data":{}})"));
    backend->client = std::make_unique<ApiClient>(backend->session, server.baseUrl());
    test::run(backend->session.save(QStringLiteral("access"), QStringLiteral("refresh")));
    auto *inbox = new InboxController(*backend->client, backend->session, backend->clipboard,
                                      NotificationService::instance(), backend->wake);
    backend->home = std::make_unique<HomeController>(*backend->client, inbox);
    auto *home = backend->home.get();
    QQmlEngine::setObjectOwnership(home, QQmlEngine::CppOwnership);
    inbox->start();
    m_backends.push_back(std::move(backend));
    return home;
}

int QuickFixture::requestCount(const QString &method, const QString &path) const
{
    if (m_backends.empty())
        return 0;
    int count = 0;
    for (const auto &request : m_backends.back()->server.requests(path.toUtf8()))
        count += request.method == method.toUtf8() ? 1 : 0;
    return count;
}
