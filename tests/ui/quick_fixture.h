#pragma once

#include "memory_stores.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace tesmo {
class ApiClient;
class AuthPageController;
class HomeController;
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
    Q_INVOKABLE tesmo::AuthPageController *authPage(bool authorizationPending,
                                                    const QString &errorMessage = {});

    // A signed-in home screen over the real inbox. "loaded": two messages,
    // the first unread; "empty": none; "failing": the service cannot be
    // reached. The inbox has started its first load.
    Q_INVOKABLE tesmo::HomeController *homePage(const QString &scenario);
    // How many requests the newest page's service got for `method` `path`.
    Q_INVOKABLE int requestCount(const QString &method, const QString &path) const;

    int cancelCount() const { return m_cancelCount; }

Q_SIGNALS:
    void cancelCountChanged();

private:
    struct Backend;
    std::vector<std::unique_ptr<Backend>> m_backends;
    int m_cancelCount = 0;
};
