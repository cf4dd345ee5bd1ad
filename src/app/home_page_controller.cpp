/*
 * Loads the user's record from the service and derives the page's texts from it on each read.
 * reload() stores either the record or the error text, and emits changed() before the request and
 * after it so that the views read the getters again. Fallbacks give a name and an initial even
 * while the record is empty.
 */
#include "home_page_controller.h"

#include "api_client.h"
#include "url_opener.h"

#include <QPointer>

namespace tesmo {

namespace {
QString textMember(const QJsonObject &record, QLatin1String key)
{
    // Absent, null and non-text members all read as an empty text.
    return record.value(key).toString();
}
} // namespace

HomePageController::HomePageController(ApiClient &client, Clipboard &clipboard, QObject *parent)
    : QObject(parent), m_client(client), m_clipboard(clipboard)
{}

QString HomePageController::account() const
{
    return textMember(m_me, QLatin1String("account"));
}

QString HomePageController::displayName() const
{
    return displayNameOf(m_me);
}

QString HomePageController::email() const
{
    return textMember(m_me, QLatin1String("email")).trimmed();
}

QString HomePageController::initial() const
{
    return initialOf(displayName());
}

// The returned task is dropped: a QCoro task starts at once and runs on without being awaited.
void HomePageController::load()
{
    reload();
}

QCoro::Task<> HomePageController::reload()
{
    const quint64 generation = ++m_loadGeneration;
    m_failed = false;
    m_errorMessage.clear();
    Q_EMIT changed();

    QPointer<HomePageController> self(this);
    QJsonObject me;
    QString failure;
    bool failed = false;
    try {
        me = co_await m_client.me();
    } catch (const ApiException &error) {
        failed = true;
        failure = error.message();
    } catch (const std::exception &error) {
        failed = true;
        failure = QString::fromStdString(error.what());
    }
    // The controller may be gone after the wait, so self is tested before any member is read. If
    // load 2 starts while load 1 waits, load 1 compares 1 with 2 and is dropped.
    if (!self || generation != m_loadGeneration)
        co_return;
    if (failed) {
        // m_me and m_hasUser stay as they are, so a record loaded earlier remains available.
        m_failed = true;
        m_errorMessage = failure;
    } else {
        m_me = me;
        m_hasUser = true;
    }
    Q_EMIT changed();
}

void HomePageController::copyAccount()
{
    m_clipboard.setText(account());
    Q_EMIT notice(tr("Tesmo号已复制"));
}

void HomePageController::logout()
{
    // The session clears itself whatever the service answers.
    m_client.logout();
}

QString HomePageController::displayNameOf(const QJsonObject &user)
{
    const QString name = textMember(user, QLatin1String("display_name")).trimmed();
    if (!name.isEmpty())
        return name;
    const QString email = textMember(user, QLatin1String("email")).trimmed();
    if (!email.isEmpty())
        return email.section(QLatin1Char('@'), 0, 0);
    return tr("Tesmo用户");
}

QString HomePageController::initialOf(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("T");
    // A character such as an emoji takes two UTF-16 units; cutting after one would leave half of
    // it.
    const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(length);
}

} // namespace tesmo
