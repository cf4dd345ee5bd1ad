/*
 * Keeps no copy of the user record: account, name and initial are worked out from the inbox's
 * record on each call, and the inbox's userChanged is passed on so that bindings read them again.
 * Notices from the inbox and from here leave through one signal.
 */
#include "home/home_controller.h"

#include "api/api_client.h"
#include "inbox/inbox_controller.h"
#include "platform/url_opener.h"

namespace tesmo {

HomeController::HomeController(ApiClient &client, Clipboard &clipboard, InboxController *inbox,
                               QObject *parent)
    : QObject(parent), m_client(client), m_clipboard(clipboard), m_inbox(inbox)
{
    // The inbox is used at once, so it must not be null.
    m_inbox->setParent(this);
    connect(m_inbox, &InboxController::userChanged, this, &HomeController::userChanged);
    connect(m_inbox, &InboxController::notice, this, &HomeController::notice);
}

void HomeController::setSection(Section section)
{
    if (m_section == section)
        return;
    m_section = section;
    Q_EMIT sectionChanged();
}

QString HomeController::account() const
{
    const auto &user = m_inbox->me();
    return user ? user->account() : QString();
}

QString HomeController::displayName() const
{
    return displayNameOf(m_inbox->me());
}

QString HomeController::initial() const
{
    return initialOf(displayName());
}

void HomeController::copyAccount()
{
    m_clipboard.setText(account());
    Q_EMIT notice(tr("Tesmo号已复制"), NoticeKind::Info);
}

void HomeController::logout()
{
    // The session clears itself whatever the service answers.
    m_client.logout();
}

QString HomeController::displayNameOf(const std::optional<User> &user)
{
    const QString name = user ? user->displayName().trimmed() : QString();
    if (!name.isEmpty())
        return name;
    const QString email = user ? user->email().trimmed() : QString();
    // Section 0 is the text before the first "@", or the whole text when it has none.
    if (!email.isEmpty())
        return email.section(QLatin1Char('@'), 0, 0);
    return tr("Tesmo用户");
}

QString HomeController::initialOf(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("T");
    // A character such as U+1F600 takes two UTF-16 units, so left(1) would cut it in half. The
    // size check keeps a lone high surrogate at one unit.
    const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(length);
}

} // namespace tesmo
