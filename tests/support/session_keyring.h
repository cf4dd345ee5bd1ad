// Control of the test session's keyring (scripts/headless-session.sh): lock
// and unlock the login keyring, stop and restart its daemon, start one with
// no default collection and answer its prompts. For tests that check how the
// program meets a keyring that goes away or is not there yet; never on a real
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

#include <dlfcn.h>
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

inline QString defaultCollection()
{
    QDBusInterface service(secretsName, secretsPath,
                           QStringLiteral("org.freedesktop.Secret.Service"));
    const QDBusReply<QDBusObjectPath> alias =
        service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    return alias.isValid() ? alias.value().path() : QString();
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

// The user at the keyring's prompts: gcr's stand-in prompter (the one its
// own tests use, in libgcr-base, which gnome-keyring needs), serving on this
// process's session bus from a thread of its own. A daemon started by
// startKeyringWithoutDefault() asks it instead of showing a window.
class Prompter
{
public:
    static Prompter &instance()
    {
        static Prompter prompter;
        return prompter;
    }
    bool started() const { return !m_busName.isEmpty(); }
    QString busName() const { return m_busName; }
    // The next prompt for a new keyring's password is answered with it.
    void expectPassword(const char *password) { m_expectPasswordOk(password, nullptr); }
    void expectDismissal() { m_expectPasswordCancel(); }
    // A prompt told of has not come yet.
    bool expecting() const { return m_isExpecting(); }

private:
    Prompter()
    {
        void *gcr = ::dlopen("libgcr-base-3.so.1", RTLD_NOW);
        if (!gcr)
            return;
        m_expectPasswordOk = reinterpret_cast<void (*)(const char *, const char *, ...)>(
            ::dlsym(gcr, "gcr_mock_prompter_expect_password_ok"));
        m_expectPasswordCancel =
            reinterpret_cast<void (*)()>(::dlsym(gcr, "gcr_mock_prompter_expect_password_cancel"));
        m_isExpecting = reinterpret_cast<int (*)()>(::dlsym(gcr, "gcr_mock_prompter_is_expecting"));
        auto start = reinterpret_cast<const char *(*)()>(::dlsym(gcr, "gcr_mock_prompter_start"));
        if (m_expectPasswordOk && m_expectPasswordCancel && m_isExpecting && start)
            m_busName = QString::fromUtf8(start());
    }

    QString m_busName;
    void (*m_expectPasswordOk)(const char *, const char *, ...) = nullptr;
    void (*m_expectPasswordCancel)() = nullptr;
    int (*m_isExpecting)() = nullptr;
};

// A keyring daemon with no login keyring and so no default collection, as on
// a desktop whose login manager does not unlock one, keeping its keyrings in
// `dataHome`; its prompts go to `prompter`. Stop the session's one first.
inline bool startKeyringWithoutDefault(const QString &dataHome, const Prompter &prompter)
{
    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("GNOME_KEYRING_TEST_PROMPTER"), prompter.busName());
    daemon.setProcessEnvironment(env);
    // Nothing on its standard input: no login keyring is made.
    daemon.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--components=secrets")});
    daemon.closeWriteChannel();
    if (!daemon.waitForFinished(10000))
        return false;
    return QTest::qWaitFor([] { return keyringRunning(); }, 10000) && defaultCollection() == u'/';
}

} // namespace tesmo::test::keyring
