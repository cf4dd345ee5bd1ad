/*
 * Builds shots of small pieces of the interface: focus rings on the sign-in page, one text field
 * with Chinese text, and the two startup failure views. Each entry of the returned list pairs a
 * name and a size with a lambda that takes the Stage, shows a QML component on it and returns
 * whether the scene was reached. Nothing is shown while the list is being built; the work waits
 * until a lambda is called.
 */
#include "shots.h"
#include "signin/sign_in_page_controller.h"
#include "stage.h"

#include <QLocale>
#include <QQuickItem>

namespace tesmo::screenshots {

namespace {

// Ownership moves into the stage through keep(), so callers use the returned pointer but must not
// delete it.
SignInPageController *holdingSignInPage(Stage &stage)
{
    stage.server().route("POST", "/api/v1/auth/login", test::Answer::hold());
    return stage.keep(std::make_unique<SignInPageController>(
        stage.client(), SignInPageController::Authorization::None, nullptr));
}

// The sign-in page with keyboard focus on the control named `focused`, as
// after walking there with Tab.
Shot focusRing(const char *name, const char *focused)
{
    // The capture copies the two pointers and not their text, so both strings must outlive the
    // list, as literals do.
    return {QString::fromLatin1(name), QSize(1280, 760), [=](Stage &stage) {
                auto *page = holdingSignInPage(stage);
                QQuickItem *view =
                    stage.show(QStringLiteral("SignIn/SignInPage.qml"),
                               {{QStringLiteral("controller"), QVariant::fromValue(page)}});
                if (!view)
                    return false;
                auto *target = view->findChild<QQuickItem *>(QString::fromLatin1(focused));
                // Activation and focus come only after the window is exposed.
                if (!target || !Stage::waitUntil([&] { return stage.window().isExposed(); }))
                    return false;
                stage.window().requestActivate();
                // Qt Quick Controls tell keyboard focus from other focus by this reason, so
                // another one could leave the ring undrawn.
                target->forceActiveFocus(Qt::TabFocusReason);
                return target->hasActiveFocus();
            }};
}

enum class Failure
{
    Keyring,
    Other,
};

Shot startupFailure(const char *name, Failure failure)
{
    return {QString::fromLatin1(name), QSize(520, 400), [=](Stage &stage) {
                const bool keyringFailed = failure == Failure::Keyring;
                // The view gets a single yes or no: true for Keyring, false for Other.
                return stage.show(QStringLiteral("App/StartupFailureView.qml"),
                                  {{QStringLiteral("keyringFailed"), keyringFailed}}) != nullptr;
            }};
}

} // namespace

QList<Shot> detailShots()
{
    return {
        focusRing("focus-ring-mode-tab", "registerOption"),
        focusRing("focus-ring-submit", "submitButton"),
        focusRing("focus-ring-password-field", "passwordField"),
        // The name field's hint in Simplified Chinese shapes, named after the
        // locale it was drawn under (scripts/screenshots.sh uses two).
        {QStringLiteral("han-glyphs-") + QLocale::system().name(), QSize(360, 96),
         [](Stage &stage) {
             QQuickItem *field =
                 stage.show(QStringLiteral("Ui/TextField.qml"),
                            {{QStringLiteral("label"), QStringLiteral("你的称呼")},
                             {QStringLiteral("hint"), QStringLiteral("例如：小T")},
                             {QStringLiteral("leadingIcon"), QStringLiteral("person_outline")}});
             if (!field)
                 return false;
             // 16 + 328 + 16 = 360 and 20 + 56 + 20 = 96, so the field sits centred in the shot.
             field->setPosition(QPointF(16, 20));
             field->setSize(QSizeF(328, 56));
             stage.window().requestActivate();
             field->forceActiveFocus();
             return true;
         }},
        startupFailure("startup-failure-keyring", Failure::Keyring),
        startupFailure("startup-failure-other", Failure::Other),
    };
}

} // namespace tesmo::screenshots
