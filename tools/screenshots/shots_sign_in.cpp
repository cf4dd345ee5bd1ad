/*
 * Builds the list of sign-in page shots, each pairing a name and a window size with a function
 * that brings a Stage into one state and returns whether it got there. Such a function scripts the
 * server's answer, creates a controller that the stage keeps, sets its mode and fields, and shows
 * the page bound to it. States that follow a submit call requestSubmit() only after the page is
 * shown. They then check the controller at once, or wait for a recorded request or a notice.
 */
#include "api/api_client.h"
#include "shots.h"
#include "signin/sign_in_page_controller.h"
#include "stage.h"

#include <QJsonObject>

namespace tesmo::screenshots {

namespace {

using test::Answer;

// Both routes get the same answer, so a shot can submit in either mode without registering its
// own. The stage owns the controller, so callers only borrow the pointer.
SignInPageController *signInPage(Stage &stage, const Answer &loginAnswer, bool pending = false)
{
    stage.server().route("POST", "/api/v1/auth/login", loginAnswer);
    stage.server().route("POST", "/api/v1/auth/register", loginAnswer);
    using Authorization = SignInPageController::Authorization;
    // A pending authorization comes with a callback that does nothing; without one the callback is
    // empty.
    return stage.keep(std::make_unique<SignInPageController>(
        stage.client(), pending ? Authorization::Pending : Authorization::None,
        pending ? std::function<void()>([] {}) : nullptr));
}

bool showSignIn(Stage &stage, SignInPageController *page)
{
    return stage.show(QStringLiteral("SignIn/SignInPage.qml"),
                      {{QStringLiteral("controller"), QVariant::fromValue(page)}}) != nullptr;
}

// A page as it opens, in one mode, perhaps with an authorization waiting.
struct Plain
{
    const char *name;
    QSize size;
    SignInPageController::Mode mode = SignInPageController::Mode::SignIn;
    bool authorizationPending = false;
};

Shot plain(Plain shot)
{
    // The lambda runs after plain() has returned, so it captures the description by value.
    return {QString::fromLatin1(shot.name), shot.size, [=](Stage &stage) {
                auto *page = signInPage(stage, Answer::hold(), shot.authorizationPending);
                page->setMode(shot.mode);
                return showSignIn(stage, page);
            }};
}

// Shown, submitted, and its notice up once the answer is read.
bool submitUntilNotice(Stage &stage, SignInPageController *page)
{
    if (!showSignIn(stage, page))
        return false;
    bool noticed = false;
    // Connected before the submit, so a notice raised during requestSubmit() itself is counted
    // too.
    QObject::connect(page, &SignInPageController::notice, page, [&noticed] { noticed = true; });
    page->requestSubmit();
    // The notice alone is not enough: the page must also have stopped being busy, or the picture
    // could still show the request under way. If either fails to happen within waitUntil's default
    // 5000 ms, the shot fails.
    return Stage::waitUntil([&] { return noticed && !page->busy(); });
}

// Fills all three fields, unlike the validation shot, which leaves the name unset.
void fillRegistration(SignInPageController *page)
{
    page->setMode(SignInPageController::Mode::Register);
    page->setName(QStringLiteral("小T"));
    page->setIdentifier(QStringLiteral("alice@example.com"));
    page->setPassword(QStringLiteral("correct horse"));
}

} // namespace

QList<Shot> signInShots()
{
    // Both sizes share the height of 760, so a wide and a narrow shot of one state differ only in
    // width.
    const QSize wide(1280, 760);
    const QSize narrow(400, 760);
    return {
        plain({.name = "auth-sign-in-wide", .size = wide}),
        plain({.name = "auth-sign-in-narrow", .size = narrow}),
        plain({.name = "auth-register-wide",
               .size = wide,
               .mode = SignInPageController::Mode::Register}),
        plain({.name = "auth-register-narrow",
               .size = narrow,
               .mode = SignInPageController::Mode::Register}),
        plain({.name = "auth-pending-authorization", .size = wide, .authorizationPending = true}),
        plain({.name = "auth-pending-authorization-narrow",
               .size = narrow,
               .authorizationPending = true}),
        {QStringLiteral("auth-validation-errors"), wide,
         [](Stage &stage) {
             auto *page = signInPage(stage, Answer::hold());
             page->setMode(SignInPageController::Mode::Register);
             page->setIdentifier(QStringLiteral("alice"));
             page->setPassword(QStringLiteral("1234"));
             if (!showSignIn(stage, page))
                 return false;
             // The name was never set, and its error is read straight after the submit. No events
             // are processed in between, so the error must be there when requestSubmit() returns.
             page->requestSubmit();
             return !page->nameError().isEmpty();
         }},
        {QStringLiteral("auth-busy"), wide,
         [](Stage &stage) {
             auto *page = signInPage(stage, Answer::hold());
             page->setIdentifier(QStringLiteral("alice@example.com"));
             page->setPassword(QStringLiteral("correct horse"));
             if (!showSignIn(stage, page))
                 return false;
             page->requestSubmit();
             // Ready as soon as the server has recorded a request. Waiting for a notice would not
             // do here, since the state wanted is the one before an answer.
             return Stage::waitUntil([&] { return !stage.server().requests().isEmpty(); });
         }},
        {QStringLiteral("auth-error-notice"), narrow,
         [](Stage &stage) {
             auto *page =
                 signInPage(stage, Answer::json(401, R"({"error":{"message":"账号或密码错误"}})"));
             page->setIdentifier(QStringLiteral("alice"));
             page->setPassword(QStringLiteral("wrong password"));
             return submitUntilNotice(stage, page);
         }},
        {QStringLiteral("auth-password-shown"), wide,
         [](Stage &stage) {
             auto *page = signInPage(stage, Answer::hold());
             page->setIdentifier(QStringLiteral("alice@example.com"));
             page->setPassword(QStringLiteral("correct horse"));
             page->togglePasswordVisible();
             // Visibility was toggled before the page existed, so this also checks that showing
             // the page did not reset it. If the page cannot be created, the check is skipped and
             // the shot fails.
             return showSignIn(stage, page) && page->passwordVisible();
         }},
        {QStringLiteral("auth-register-busy-narrow"), narrow,
         [](Stage &stage) {
             auto *page = signInPage(stage, Answer::hold());
             fillRegistration(page);
             if (!showSignIn(stage, page))
                 return false;
             page->requestSubmit();
             return Stage::waitUntil([&] { return !stage.server().requests().isEmpty(); });
         }},
        {QStringLiteral("auth-register-failed"), wide,
         [](Stage &stage) {
             auto *page =
                 signInPage(stage, Answer::json(409, R"({"error":{"message":"该邮箱已被注册"}})"));
             // Switches to register mode, so the 409 answers a registration rather than a sign-in.
             fillRegistration(page);
             return submitUntilNotice(stage, page);
         }},
        {QStringLiteral("auth-unavailable-notice"), wide,
         [](Stage &stage) {
             auto *page = signInPage(stage, Answer::close());
             page->setIdentifier(QStringLiteral("alice"));
             page->setPassword(QStringLiteral("correct horse"));
             // No JSON error is scripted here, yet the shot still counts only if the controller
             // raises a notice.
             return submitUntilNotice(stage, page);
         }},
    };
}

} // namespace tesmo::screenshots
