#include "home_controller.h"

#include "api_client.h"
#include "inbox_controller.h"

namespace tesmo {

HomeController::HomeController(ApiClient &client, InboxController *inbox, QObject *parent)
    : QObject(parent), m_client(client), m_inbox(inbox)
{
    m_inbox->setParent(this);
}

void HomeController::setSection(Section section)
{
    if (m_section == section)
        return;
    m_section = section;
    Q_EMIT sectionChanged();
}

void HomeController::logout()
{
    // The session clears itself whatever the service answers.
    m_client.logout();
}

} // namespace tesmo
