// Control of the test session's keyring (scripts/headless-session.sh): lock
// and unlock the login keyring, stop and restart its daemon. For tests that
// check how the program meets a keyring that goes away; never on a real
// desktop.
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

#include <signal.h>

namespace tesmo::test::keyring {

inline const QString secretsName = QStringLiteral("org.freedesktop.secrets");
inline const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
inline const QString loginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");

// A secret as the Secret Service carries it: (oayays).
struct Secret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument &operator<<(QDBusArgument &argument, const Secret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, Secret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

inline bool keyringRunning()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(secretsName);
}

inline bool keyringLocked()
{
    QDBusInterface collection(secretsName, loginCollection,
                              QStringLiteral("org.freedesktop.Secret.Collection"));
    return collection.property("Locked").toBool();
}

inline bool lockKeyring()
{
    QDBusInterface service(secretsName, secretsPath,
                           QStringLiteral("org.freedesktop.Secret.Service"));
    const QDBusMessage reply =
        service.call(QStringLiteral("Lock"),
                     QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(loginCollection)}));
    return reply.type() == QDBusMessage::ReplyMessage && keyringLocked();
}

// With the login keyring's password (empty in the test session), as the
// login manager does, so that no prompt is involved.
inline bool unlockKeyring()
{
    QDBusInterface service(secretsName, secretsPath,
                           QStringLiteral("org.freedesktop.Secret.Service"));
    const QDBusMessage opened = service.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                             QVariant::fromValue(QDBusVariant(QString())));
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2) {
        qWarning() << "OpenSession:" << opened.errorMessage();
        return false;
    }
    static const QMetaType registered = qDBusRegisterMetaType<Secret>();
    Q_UNUSED(registered);
    const Secret password{.session = opened.arguments().at(1).value<QDBusObjectPath>(),
                          .parameters = {},
                          .value = QByteArrayLiteral("\n"),
                          .contentType = QStringLiteral("text/plain")};
    QDBusInterface internal(
        secretsName, secretsPath,
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"));
    const QDBusMessage reply = internal.call(QStringLiteral("UnlockWithMasterPassword"),
                                             QVariant::fromValue(QDBusObjectPath(loginCollection)),
                                             QVariant::fromValue(password));
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning() << "UnlockWithMasterPassword:" << reply.errorMessage();
    return reply.type() == QDBusMessage::ReplyMessage && !keyringLocked();
}

// Stops the session's keyring daemon: the Secret Service is gone from the bus.
inline bool stopKeyring()
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(secretsName);
    if (!pid.isValid() || ::kill(pid_t(pid.value()), SIGTERM) != 0)
        return false;
    return QTest::qWaitFor([] { return !keyringRunning(); }, 10000);
}

// As the test session starts it: the login keyring unlocked with its password.
inline bool startKeyring()
{
    QProcess daemon;
    daemon.start(QStringLiteral("gnome-keyring-daemon"),
                 {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    daemon.write("\n");
    daemon.closeWriteChannel();
    if (!daemon.waitForFinished(10000))
        return false;
    return QTest::qWaitFor([] { return keyringRunning(); }, 10000) && !keyringLocked();
}

} // namespace tesmo::test::keyring
