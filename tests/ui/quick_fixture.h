#pragma once

#include "memory_stores.h"
#include "platform/url_opener.h"

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace tesmo {
class ApiClient;
class ConsentPageController;
class HomeController;
class QuickAccountPageController;
class SignInPageController;
class Session;
class VarnelApp;
namespace test {
class TestHttpServer;
}
} // namespace tesmo

// What the QML tests get as the singleton `Fixture` (import TesmoTest):
// controllers over a real ApiClient that talks to a loopback server.
class QuickFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int cancelCount READ cancelCount NOTIFY cancelCountChanged)
    Q_PROPERTY(int finishCount READ finishCount NOTIFY finishCountChanged)

public:
    explicit QuickFixture(QObject *parent = nullptr);
    ~QuickFixture() override;

    // A sign-in page whose login calls stay unanswered (errorMessage empty)
    // or are refused with a 401 carrying errorMessage.
    Q_INVOKABLE tesmo::SignInPageController *signInPage(bool authorizationPending,
                                                        const QString &errorMessage = {});

    // Consent and quick account pages over a service that answers the
    // loading calls and holds the approval. `guard`: "closed" (the actions
    // wait for an hour), "open" (they count at once) or "real" (the
    // program's own wait). Their finishing counts in finishCount. An
    // `approved` quick account page's service creates the account and its
    // desktop opens nothing: the result view stays. A consent page that
    // `keepsAddress` has a desktop that opens nothing either.
    Q_INVOKABLE tesmo::ConsentPageController *consentPage(const QString &guard,
                                                          bool keepsAddress = false);
    Q_INVOKABLE tesmo::QuickAccountPageController *quickAccountPage(const QString &guard,
                                                                    bool approved = false);

    // The root controller, signed in, over the same service, started with a
    // link whose request carries `state`; deliverLink() sends it more.
    // `guard` "closed": its pages' actions count only once fireGuard() says so.
    Q_INVOKABLE tesmo::VarnelApp *rootApp(const QString &state, const QString &guard = {});
    // Ends the wait of the newest root controller's page, if one is running.
    Q_INVOKABLE bool fireGuard();
    Q_INVOKABLE void deliverLink(const QString &state);
    // Requests of the newest page's service to `path`.
    Q_INVOKABLE int requestCount(const QString &path) const;

    // A signed-in home screen over the real inbox. "loaded": two messages,
    // the first unread; "empty": none; "failing": the service cannot be
    // reached. The inbox has started its first load.
    Q_INVOKABLE tesmo::HomeController *homePage(const QString &scenario);
    // The root controller, signed in, on the "loaded" home screen, its window
    // shown.
    Q_INVOKABLE tesmo::VarnelApp *signedInRootApp();
    // Its keychain refuses a new pair until the failure counts as lasting.
    Q_INVOKABLE void failSavingForGood();
    // How many requests the newest page's service got for `method` `path`.
    Q_INVOKABLE int requestCount(const QString &method, const QString &path) const;

    // As when a screen reader listens: the controls name themselves only
    // then, from the moment they are made.
    Q_INVOKABLE void setAccessibilityActive(bool active);
    // What a screen reader finds wrong in the window of `item`, on screen:
    // every accessible name with an invisible format character in it, and
    // every text or button whose name is not its visible text. One line each.
    Q_INVOKABLE QStringList accessibilityFaults(QQuickItem *item) const;

    int cancelCount() const { return m_cancelCount; }
    int finishCount() const { return m_finishCount; }

    // The desktop of these pages: every address opens, unless told otherwise;
    // the clipboard forgets.
    class Opener : public tesmo::UrlOpener
    {
    public:
        bool accept = true;
        QCoro::Task<bool> open(QUrl) override { co_return accept; }
    };
    class NoClipboard : public tesmo::Clipboard
    {
    public:
        void setText(const QString &) override {}
    };

Q_SIGNALS:
    void cancelCountChanged();
    void finishCountChanged();

private:
    struct Backend;
    static void serveInbox(tesmo::test::TestHttpServer &server, const QString &scenario);
    // `guard` as for the pages; any other value keeps the program's timers.
    std::unique_ptr<Backend> authorizationBackend(const QString &guard = {});
    // Signed in, the root controller made over it and kept; not started.
    tesmo::VarnelApp *signedInRoot(std::unique_ptr<Backend> backend);
    template <typename Page>
    Page *keep(std::unique_ptr<Backend> backend, std::unique_ptr<Page> page);
    std::vector<std::unique_ptr<Backend>> m_backends;
    std::function<void()> finishAction();
    int m_cancelCount = 0;
    int m_finishCount = 0;
};
