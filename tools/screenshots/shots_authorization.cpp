/*
 * Describes the pictures of the consent and quick-account pages. Each shot carries a function that
 * sets canned answers on the stage's server, creates the page's controller, shows the QML page
 * with it, loads the application, ends the guard's wait and then carries out one Step. Answers the
 * table leaves out are replaced by successful ones, and a held answer freezes the page while it is
 * loading or working. The steps depend on this order: routes before load(), and the guard before a
 * request.
 */
#include "api/api_client.h"
#include "approval/activation_guard.h"
#include "consent/consent_page_controller.h"
#include "platform/url_opener.h"
#include "quick_account/quick_account_page_controller.h"
#include "shots.h"
#include "stage.h"

#include <chrono>
#include <optional>

namespace tesmo::screenshots {

namespace {

using test::Answer;

// The desktop's opener: accepts every address, or none.
class Opener : public UrlOpener
{
public:
    explicit Opener(bool accept) : m_accept(accept) {}
    // The address is dropped, so no shot starts another program. A false result leads to the
    // states in which the page keeps the return address for copying.
    QCoro::Task<bool> open(QUrl) override { co_return m_accept; }

private:
    bool m_accept;
};

class NoClipboard : public Clipboard
{
public:
    // Discards the text, so taking pictures leaves the desktop's clipboard alone.
    void setText(const QString &) override {}
};

// These objects last for the whole program, longer than any controller that a stage keeps.
Opener accepting{true};
Opener refusing{false};
NoClipboard clipboard;

// The client_id "shop" has to match the application route that consent() and quick() set. quick()
// appends further parameters, so the link must end inside its query.
const QString link = QStringLiteral(
    "tesmo://authorize?client_id=shop&redirect_uri=https%3A%2F%2Fshop.example%2Fcb&state=s1"
    "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256");
const QByteArray application =
    R"({"data":{"name":"星河商城","description":"在星河商城用 Tesmo 登录，订单和物流提醒会直接发到你的 Tesmo。"}})";

// The same description under a much longer name, for the narrow consent picture.
const QByteArray longApplication =
    R"({"data":{"name":"星河商城会员积分与订单物流提醒中心","description":"在星河商城用 Tesmo 登录，订单和物流提醒会直接发到你的 Tesmo。"}})";

// What happens once the page has loaded. consentShot() acts on Approve, ApproveRefused, Copy and
// Deny and stops at the others; quickShot() stops at None and Guarded and submits for all the
// rest.
enum class Step
{
    None,
    // Shown within the first second, while the actions wait.
    Guarded,
    Approve,
    // Takes the same path as Approve; the refusal comes from the answer the table passes along.
    ApproveRefused,
    Deny,
    Submit,
    ShortPassword,
    // Approved, the return address kept and then copied.
    Copy,
};

// The actions as they look once they count, or still waiting for as long as
// the shot takes.
// Every shot but the guarded one shows the actions after the guard's wait.
bool openGuard(Stage &stage, Step step)
{
    // The timer stays pending, so the picture shows the actions still waiting.
    if (step == Step::Guarded)
        return true;
    // The view starts the wait again at the first frame that shows the actions.
    Stage::settle();
    // The stage's timers move only when fired, so the wait ends here without real time passing. If
    // no timer with this delay is pending, the shot counts as not reached.
    ManualTimers::Timer *guard = stage.timers().pending(ActivationGuard::delay);
    return guard && guard->fire();
}

// Sets the three answers the page may ask for and hands the controller to the stage, which owns
// it; the caller gets a plain pointer to drive it. Nothing is requested until the caller runs
// load().
ConsentPageController *consent(Stage &stage, const Answer &applicationAnswer, UrlOpener &opener,
                               const Answer &authorizeAnswer)
{
    stage.server().route("GET", "/oauth/v1/applications/shop", applicationAnswer);
    stage.server().route("GET", "/api/v1/me",
                         Answer::json(200, QByteArray(R"({"data":{"account":"8203517746"}})")));
    stage.server().route("POST", "/api/v1/oauth/authorize", authorizeAnswer);
    const auto request = AuthorizationRequest::tryParse(QUrl(link));
    return stage.keep(std::make_unique<ConsentPageController>(
        stage.client(), *request, [] {}, opener, clipboard, stage.timers()));
}

Shot consentShot(const char *name, QSize size, Step step,
                 std::optional<Answer> applicationAnswer = {}, bool opens = true,
                 std::optional<Answer> authorizeAnswer = {})
{
    // The function runs only when main() reaches the shot, long after this call has returned, so
    // it captures copies of the step and the answers.
    return {
        QString::fromLatin1(name), size, [=](Stage &stage) {
            auto *page = consent(
                stage, applicationAnswer.value_or(Answer::json(200, application)),
                opens ? static_cast<UrlOpener &>(accepting) : refusing,
                authorizeAnswer.value_or(Answer::json(
                    200,
                    QByteArray(
                        R"({"data":{"redirect_to":"https://shop.example/cb?code=x&state=s1"}})"))));
            // The view is up before load() starts, so it follows the page from the loading state
            // onward.
            if (!stage.show(QStringLiteral("Consent/ConsentPage.qml"),
                            {{QStringLiteral("controller"), QVariant::fromValue(page)}}))
                return false;
            page->load();
            // A held answer never ends the loading state, and waiting for that would fail the
            // shot. It is enough that the request has reached the server.
            if (applicationAnswer && applicationAnswer->kind == Answer::Kind::Hold)
                return Stage::waitUntil([&] { return !stage.server().exchanges().isEmpty(); });
            if (!Stage::waitUntil(
                    [&] { return page->state() != ConsentPageController::State::Loading; }))
                return false;
            // Only the Consent state has a guard to open. After a failed load there is none, and
            // the switch below returns at its default.
            if (page->state() == ConsentPageController::State::Consent && !openGuard(stage, step))
                return false;
            switch (step) {
            case Step::Approve:
            case Step::ApproveRefused:
            case Step::Copy:
                page->requestApprove();
                break;
            case Step::Deny:
                page->requestDeny();
                break;
            default:
                return true;
            }
            // With the answer held the page stays busy, which is the state wanted, so the wait for
            // idle below is skipped.
            if (authorizeAnswer && authorizeAnswer->kind == Answer::Kind::Hold)
                return Stage::waitUntil([&] { return !stage.server().exchanges().isEmpty(); });
            if (!Stage::waitUntil([&] { return !page->busy(); }))
                return false;
            // There is an address to copy only if the opener refused, so Copy shots pass false for
            // opens.
            if (step == Step::Copy)
                page->requestCopyCallback();
            return true;
        }};
}

QuickAccountPageController *quick(Stage &stage, const Answer &applicationAnswer,
                                  const Answer &quickAnswer, const QString &identity)
{
    stage.server().route("GET", "/oauth/v1/applications/shop", applicationAnswer);
    stage.server().route("POST", "/oauth/v1/quick-account", quickAnswer);
    // The mode and the identity turn the same link into a quick-account request. The identity
    // differs between shots, so one that cannot be parsed gives null and fails that shot.
    const auto request = AuthorizationRequest::tryParse(
        QUrl(link + QStringLiteral("&mode=quick_create") + identity));
    if (!request)
        return nullptr;
    // The opener here always refuses, so each finished request leaves its address on the page, and
    // Copy needs no extra argument as it does in consentShot().
    return stage.keep(std::make_unique<QuickAccountPageController>(
        stage.client(), *request, [] {}, refusing, clipboard, stage.timers()));
}

Shot quickShot(
    const char *name, QSize size, Step step, std::optional<Answer> applicationAnswer = {},
    std::optional<Answer> quickAnswer = {},
    const QString &identity = QStringLiteral("&username=star_fan&email=fan%40example.com"))
{
    return {
        QString::fromLatin1(name), size, [=](Stage &stage) {
            auto *page = quick(
                stage, applicationAnswer.value_or(Answer::json(200, application)),
                quickAnswer.value_or(Answer::json(
                    201,
                    QByteArray(
                        R"({"data":{"redirect_to":"https://shop.example/cb?code=x&state=s1","account":"5604918237","created":true}})"))),
                identity);
            if (!page)
                return false;
            if (!stage.show(QStringLiteral("QuickAccount/QuickAccountPage.qml"),
                            {{QStringLiteral("controller"), QVariant::fromValue(page)}}))
                return false;
            page->load();
            if (applicationAnswer && applicationAnswer->kind == Answer::Kind::Hold)
                return Stage::waitUntil([&] { return !stage.server().exchanges().isEmpty(); });
            if (!Stage::waitUntil(
                    [&] { return page->state() != QuickAccountPageController::State::Loading; }))
                return false;
            // As on the consent page, only the state that shows actions has a wait to end.
            if (page->state() == QuickAccountPageController::State::Form && !openGuard(stage, step))
                return false;
            if (step == Step::None || step == Step::Guarded)
                return true;
            // Four characters for the short-password picture, fifteen for every other submit.
            page->setPassword(step == Step::ShortPassword ? QStringLiteral("1234")
                                                          : QStringLiteral("starry-night-42"));
            page->requestSubmit();
            if (quickAnswer && quickAnswer->kind == Answer::Kind::Hold)
                return Stage::waitUntil([&] { return !stage.server().exchanges().isEmpty(); });
            if (!Stage::waitUntil([&] { return !page->busy(); }))
                return false;
            if (step == Step::Copy)
                page->requestCopyCallback();
            return true;
        }};
}

} // namespace

// A name is both the file name and the argument that selects the shot, so each must be unique or
// one picture would overwrite another.
QList<Shot> authorizationShots()
{
    const QSize wide(1280, 760);
    const QSize narrow(400, 760);
    // Passed as the answer to the application request, so these shots fail while loading, before
    // any action is shown.
    const Answer refused =
        Answer::json(404, QByteArray(R"({"error":{"message":"应用不存在或已停用"}})"));
    // An empty {} stands for the default answer. "consent-working", for example, passes {} for the
    // application, true for opens and a held authorize answer: the page loads as usual, then stays
    // busy after the approval.
    return {
        consentShot("consent-loading", wide, Step::None, Answer::hold()),
        consentShot("consent-wide", wide, Step::None),
        consentShot("consent-narrow", narrow, Step::None),
        consentShot("consent-guarded", wide, Step::Guarded),
        consentShot("consent-unnamed-application", wide, Step::None,
                    Answer::json(200, QByteArray(R"({"data":{}})"))),
        consentShot("consent-failed", wide, Step::None, refused),
        consentShot("consent-failed-narrow", narrow, Step::None, refused),
        consentShot("consent-working", wide, Step::Approve, {}, true, Answer::hold()),
        consentShot("consent-working-narrow", narrow, Step::Approve, {}, true, Answer::hold()),
        consentShot(
            "consent-approve-refused", wide, Step::ApproveRefused, {}, true,
            Answer::json(400, QByteArray(R"({"error":{"message":"回调地址与应用登记的不一致"}})"))),
        consentShot("consent-kept", wide, Step::Approve, {}, false),
        consentShot("consent-kept-narrow", narrow, Step::Approve, {}, false),
        consentShot("consent-refusal-kept", wide, Step::Deny, {}, false),
        consentShot("consent-link-copied-notice", wide, Step::Copy, {}, false),
        quickShot("quick-account-loading", wide, Step::None, Answer::hold()),
        quickShot("quick-account-wide", wide, Step::None),
        quickShot("quick-account-narrow", narrow, Step::None),
        quickShot("quick-account-without-email", wide, Step::None, {}, {},
                  QStringLiteral("&username=star_fan")),
        quickShot("quick-account-long-names-narrow", narrow, Step::None, {}, {},
                  QStringLiteral("&username=starry_night_collector_milkyway2"
                                 "&email=starry.night.collector.2024%40mail.example-galaxy.com")),
        consentShot("consent-long-application-name-narrow", narrow, Step::None,
                    Answer::json(200, longApplication)),
        quickShot("quick-account-failed", wide, Step::None, refused),
        quickShot("quick-account-failed-narrow", narrow, Step::None, refused),
        quickShot("quick-account-short-password", wide, Step::ShortPassword),
        quickShot("quick-account-working", wide, Step::Submit, {}, Answer::hold()),
        quickShot("quick-account-working-narrow", narrow, Step::Submit, {}, Answer::hold()),
        quickShot("quick-account-wrong-password", wide, Step::Submit, {},
                  Answer::json(401, QByteArray(R"({"error":{"message":"用户名或密码错误"}})"))),
        quickShot("quick-account-created", wide, Step::Submit),
        quickShot("quick-account-created-narrow", narrow, Step::Submit),
        quickShot("quick-account-link-copied-notice", wide, Step::Copy),
        quickShot(
            "quick-account-verified-narrow", narrow, Step::Submit, {},
            Answer::json(
                200,
                QByteArray(
                    R"({"data":{"redirect_to":"https://shop.example/cb?code=x&state=s1","account":"5604918237","created":false}})"))),
        quickShot(
            "quick-account-verified", wide, Step::Submit, {},
            Answer::json(
                200,
                QByteArray(
                    R"({"data":{"redirect_to":"https://shop.example/cb?code=x&state=s1","account":"5604918237","created":false}})"))),
    };
}

} // namespace tesmo::screenshots
