/*
 * Builds the table of sign-in and registration pictures, each a window size and a function that
 * brings the page into its state. Such a function sets the server's answers, creates the
 * controller, fills it in and shows the page; shots of a submitted form then submit and wait for
 * the outcome. The order matters, since routes have to be in place before a request goes out. The
 * functions run later than the table is built, so they capture what they need by value.
 */
#include "api_client.h"
#include "auth_page_controller.h"
#include "shots.h"
#include "stage.h"

#include <QJsonObject>

namespace tesmo::screenshots {

namespace {

using test::Answer;

// Both routes give the same answer, so a shot need not care which of them its mode uses. The stage
// takes ownership of the controller, and the returned pointer is only borrowed.
AuthPageController *authPage(Stage &stage, const Answer &loginAnswer, bool pending = false)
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

// A page as it opens, in one mode, perhaps with an authorization waiting.
struct Plain
{
    const char *name;
    QSize size;
    bool registerMode = false;
    bool authorizationPending = false;
};

// These shots submit nothing, so the held answer is just a filler for the routes.
Shot plain(Plain shot)
{
    return {QString::fromLatin1(shot.name), shot.size, [=](Stage &stage) {
                auto *page = authPage(stage, Answer::hold(), shot.authorizationPending);
                page->setMode(shot.registerMode);
                return showAuth(stage, page);
            }};
}

} // namespace

QList<Shot> authShots()
{
    const QSize wide(1280, 760);
    const QSize narrow(400, 760);
    return {
        plain({.name = "auth-sign-in-wide", .size = wide}),
        plain({.name = "auth-sign-in-narrow", .size = narrow}),
        plain({.name = "auth-register-wide", .size = wide, .registerMode = true}),
        plain({.name = "auth-register-narrow", .size = narrow, .registerMode = true}),
        plain({.name = "auth-pending-authorization", .size = wide, .authorizationPending = true}),
        plain({.name = "auth-pending-authorization-narrow",
               .size = narrow,
               .authorizationPending = true}),
        {QStringLiteral("auth-validation-errors"), wide,
         [](Stage &stage) {
             auto *page = authPage(stage, Answer::hold());
             page->setMode(true);
             page->setIdentifier(QStringLiteral("alice"));
             page->setPassword(QStringLiteral("1234"));
             if (!showAuth(stage, page))
                 return false;
             // The name was never set, and its error is read straight after the submit without
             // waiting, as the check runs inside the call.
             page->requestSubmit();
             return !page->nameError().isEmpty();
         }},
        {QStringLiteral("auth-busy"), wide,
         [](Stage &stage) {
             auto *page = authPage(stage, Answer::hold());
             page->setIdentifier(QStringLiteral("alice@example.com"));
             page->setPassword(QStringLiteral("correct horse"));
             if (!showAuth(stage, page))
                 return false;
             // The held answer keeps the sign-in unfinished, so the picture shows the page at
             // work; the wait ends once the request has reached the server.
             page->requestSubmit();
             return Stage::waitUntil([&] { return !stage.server().requests().isEmpty(); });
         }},
        {QStringLiteral("auth-error-notice"), narrow,
         [](Stage &stage) {
             auto *page =
                 authPage(stage, Answer::json(401, R"({"error":{"message":"账号或密码错误"}})"));
             page->setIdentifier(QStringLiteral("alice"));
             page->setPassword(QStringLiteral("wrong password"));
             if (!showAuth(stage, page))
                 return false;
             bool noticed = false;
             // Connected before the submit, so that a notice raised early is not missed.
             QObject::connect(page, &AuthPageController::noticeRequested, page,
                              [&noticed] { noticed = true; });
             page->requestSubmit();
             // Waiting for both avoids a picture with the notice up but the form still busy, or
             // the reverse.
             return Stage::waitUntil([&] { return noticed && !page->busy(); });
         }},
    };
}

} // namespace tesmo::screenshots
