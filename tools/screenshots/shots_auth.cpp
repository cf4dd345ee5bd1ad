#include "api_client.h"
#include "auth_page_controller.h"
#include "shots.h"
#include "stage.h"

#include <QJsonObject>

namespace tesmo::screenshots {

namespace {

using test::Answer;

AuthPageController *authPage(Stage &stage, bool pending, const Answer &loginAnswer)
{
    stage.server().route("POST", "/api/v1/auth/login", loginAnswer);
    stage.server().route("POST", "/api/v1/auth/register", loginAnswer);
    return stage.keep(std::make_unique<AuthPageController>(
        stage.client(), pending, pending ? std::function<void()>([] {}) : nullptr));
}

bool showAuth(Stage &stage, AuthPageController *page)
{
    return stage.show(QStringLiteral("AuthPage.qml"),
                      {{QStringLiteral("controller"), QVariant::fromValue(page)}}) != nullptr;
}

Shot plain(const char *name, QSize size, bool registerMode, bool pending = false)
{
    return {QString::fromLatin1(name), size, [=](Stage &stage) {
                auto *page = authPage(stage, pending, Answer::hold());
                page->setMode(registerMode);
                return showAuth(stage, page);
            }};
}

} // namespace

QList<Shot> authShots()
{
    const QSize wide(1280, 760);
    const QSize narrow(400, 760);
    return {
        plain("auth-sign-in-wide", wide, false),
        plain("auth-sign-in-narrow", narrow, false),
        plain("auth-register-wide", wide, true),
        plain("auth-register-narrow", narrow, true),
        plain("auth-pending-authorization", wide, false, true),
        plain("auth-pending-authorization-narrow", narrow, false, true),
        {QStringLiteral("auth-validation-errors"), wide,
         [](Stage &stage) {
             auto *page = authPage(stage, false, Answer::hold());
             page->setMode(true);
             page->setIdentifier(QStringLiteral("alice"));
             page->setPassword(QStringLiteral("1234"));
             if (!showAuth(stage, page))
                 return false;
             page->requestSubmit();
             return !page->nameError().isEmpty();
         }},
        {QStringLiteral("auth-busy"), wide,
         [](Stage &stage) {
             auto *page = authPage(stage, false, Answer::hold());
             page->setIdentifier(QStringLiteral("alice@example.com"));
             page->setPassword(QStringLiteral("correct horse"));
             if (!showAuth(stage, page))
                 return false;
             page->requestSubmit();
             return Stage::waitUntil([&] { return !stage.server().requests().isEmpty(); });
         }},
        {QStringLiteral("auth-error-notice"), narrow,
         [](Stage &stage) {
             auto *page = authPage(stage, false,
                                   Answer::json(401, R"({"error":{"message":"账号或密码错误"}})"));
             page->setIdentifier(QStringLiteral("alice"));
             page->setPassword(QStringLiteral("wrong password"));
             if (!showAuth(stage, page))
                 return false;
             bool noticed = false;
             QObject::connect(page, &AuthPageController::noticeRequested, page,
                              [&noticed] { noticed = true; });
             page->requestSubmit();
             return Stage::waitUntil([&] { return noticed && !page->busy(); });
         }},
    };
}

} // namespace tesmo::screenshots
