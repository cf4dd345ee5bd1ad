#pragma once

#include "memory_stores.h"
#include "url_opener.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace tesmo {
class ApiClient;
class ConsentPageController;
class HomeController;
class QuickAccountPageController;
class SignInPageController;
class Session;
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

public:
    explicit QuickFixture(QObject *parent = nullptr);
    ~QuickFixture() override;

    // A sign-in page whose login calls stay unanswered (errorMessage empty)
    // or are refused with a 401 carrying errorMessage.
    Q_INVOKABLE tesmo::SignInPageController *signInPage(bool authorizationPending,
                                                        const QString &errorMessage = {});

    // Consent and quick account pages over a service that answers the
    // loading calls and holds the approval. `keyboardGuard`: whether keys
    // are still ignored (for an hour) or accepted at once.
    Q_INVOKABLE tesmo::ConsentPageController *consentPage(bool keyboardGuard);
    Q_INVOKABLE tesmo::QuickAccountPageController *quickAccountPage(bool keyboardGuard);
    // Requests of the newest page's service to `path`.
    Q_INVOKABLE int requestCount(const QString &path) const;

    // A signed-in home screen over the real inbox. "loaded": two messages,
    // the first unread; "empty": none; "failing": the service cannot be
    // reached. The inbox has started its first load.
    Q_INVOKABLE tesmo::HomeController *homePage(const QString &scenario);
    // How many requests the newest page's service got for `method` `path`.
    Q_INVOKABLE int requestCount(const QString &method, const QString &path) const;

    int cancelCount() const { return m_cancelCount; }

    // The desktop of these pages: every address opens; the clipboard forgets.
    class Opener : public tesmo::UrlOpener
    {
    public:
        QCoro::Task<bool> open(QUrl) override { co_return true; }
    };
    class NoClipboard : public tesmo::Clipboard
    {
    public:
        void setText(const QString &) override {}
    };

Q_SIGNALS:
    void cancelCountChanged();

private:
    struct Backend;
    std::unique_ptr<Backend> authorizationBackend();
    template <typename Page>
    Page *keep(std::unique_ptr<Backend> backend, std::unique_ptr<Page> page);
    std::vector<std::unique_ptr<Backend>> m_backends;
    int m_cancelCount = 0;
};
