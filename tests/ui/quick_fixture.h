#pragma once

#include "memory_stores.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace tesmo {
class ApiClient;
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

    int cancelCount() const { return m_cancelCount; }

Q_SIGNALS:
    void cancelCountChanged();

private:
    struct Backend;
    std::vector<std::unique_ptr<Backend>> m_backends;
    int m_cancelCount = 0;
};
