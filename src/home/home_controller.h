#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tesmo {

class ApiClient;
class InboxController;

// The signed-in screen's frame: which section is shown, and signing out.
// The inbox it shows lives in InboxController.
class HomeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the root controller")
    Q_MOC_INCLUDE("inbox_controller.h")
    Q_PROPERTY(tesmo::InboxController *inbox READ inbox CONSTANT)
    Q_PROPERTY(Section section READ section WRITE setSection NOTIFY sectionChanged)

public:
    enum class Section
    {
        Messages,
        Account
    };
    Q_ENUM(Section)

    // Takes ownership of `inbox`.
    HomeController(ApiClient &client, InboxController *inbox, QObject *parent = nullptr);

    InboxController *inbox() const { return m_inbox; }
    Section section() const { return m_section; }
    void setSection(Section section);

    // Ends the session whatever the service answers; the root controller
    // then shows the sign-in page.
    Q_INVOKABLE void logout();

Q_SIGNALS:
    void sectionChanged();

private:
    ApiClient &m_client;
    InboxController *m_inbox;
    Section m_section = Section::Messages;
};

} // namespace tesmo
