#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tesmo {

class ApiClient;
class Clipboard;

// The signed-in user's screen: who is signed in, the account number to share,
// and signing out.
class HomePageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the root controller")
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool failed READ hasFailed NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString account READ account NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString initial READ initial NOTIFY changed)

public:
    HomePageController(ApiClient &client, Clipboard &clipboard, QObject *parent = nullptr);

    // No user record yet and no failure: the first load is under way.
    bool isLoading() const { return !m_hasUser && !m_failed; }
    bool hasFailed() const { return m_failed; }
    QString errorMessage() const { return m_errorMessage; }
    QString account() const;
    QString displayName() const;
    QString email() const;
    QString initial() const;

    // Reloads the user record; never fails to its caller. Only the newest
    // load's outcome is kept.
    Q_INVOKABLE void load();
    QCoro::Task<> reload();
    Q_INVOKABLE void copyAccount();
    // Ends the session; the root controller then shows the sign-in page.
    Q_INVOKABLE void logout();

    static QString displayNameOf(const QJsonObject &user);
    static QString initialOf(const QString &name);

Q_SIGNALS:
    void changed();
    // A transient notice for the bottom of the page.
    void notice(const QString &text);

private:
    ApiClient &m_client;
    Clipboard &m_clipboard;
    QJsonObject m_me;
    bool m_hasUser = false;
    bool m_failed = false;
    QString m_errorMessage;
    quint64 m_loadGeneration = 0;
};

} // namespace tesmo
