#include "quick_fixture.h"

#include "api_client.h"
#include "session.h"
#include "sign_in_page_controller.h"
#include "test_http_server.h"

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
    std::unique_ptr<SignInPageController> page;
};

QuickFixture::QuickFixture(QObject *parent) : QObject(parent) {}

QuickFixture::~QuickFixture() = default;

SignInPageController *QuickFixture::signInPage(bool authorizationPending,
                                               const QString &errorMessage)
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
    backend->page = std::make_unique<SignInPageController>(*backend->client, authorizationPending,
                                                           std::move(onCancel));
    auto *page = backend->page.get();
    QQmlEngine::setObjectOwnership(page, QQmlEngine::CppOwnership);
    m_backends.push_back(std::move(backend));
    return page;
}
