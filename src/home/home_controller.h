#pragma once

#include "api/records.h"
#include "common/notice_kind.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tesmo {

class ApiClient;
class Clipboard;
class InboxController;

// The signed-in screen's frame: which section is shown, who is signed in
// (account number, name, avatar initial, copying the number), and signing
// out. The inbox it shows lives in InboxController.
class HomeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the root controller")
    Q_MOC_INCLUDE("inbox/inbox_controller.h")
    Q_PROPERTY(tesmo::InboxController *inbox READ inbox CONSTANT)
    Q_PROPERTY(Section section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(QString account READ account NOTIFY userChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY userChanged)
    Q_PROPERTY(QString initial READ initial NOTIFY userChanged)

public:
    enum class Section
    {
        Messages,
        Account
    };
    Q_ENUM(Section)

    // Takes ownership of `inbox`.
    HomeController(ApiClient &client, Clipboard &clipboard, InboxController *inbox,
                   QObject *parent = nullptr);

    InboxController *inbox() const { return m_inbox; }
    Section section() const { return m_section; }
    void setSection(Section section);

    QString account() const;
    QString displayName() const;
    QString initial() const;

    // Puts the account number on the clipboard (an empty text before the
    // user record is there) and says so.
    Q_INVOKABLE void copyAccount();

    // Ends the session whatever the service answers; the root controller
    // then shows the sign-in page.
    Q_INVOKABLE void logout();

    // The display name and its avatar initial, with their fallbacks.
    static QString displayNameOf(const std::optional<User> &user);
    static QString initialOf(const QString &name);

Q_SIGNALS:
    void sectionChanged();
    void userChanged();
    // A transient notice at the bottom of the window, the inbox's included.
    void notice(const QString &message, tesmo::NoticeKind kind);

private:
    ApiClient &m_client;
    Clipboard &m_clipboard;
    InboxController *m_inbox;
    Section m_section = Section::Messages;
};

} // namespace tesmo
