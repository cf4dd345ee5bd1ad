// The program on a wlroots compositor (sway, headless): its window maps with
// the application id, and a notification click or a second launch moves the
// keyboard focus to it from another client through xdg-activation.
#include "api/api_client.h"
#include "host/host_application.h"
#include "host/secure_credential_store.h"
#include "host/settings_preference_store.h"
#include "notification_server.h"
#include "routes/service_server.h"
#include "session/session.h"
#include "task_wait.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace tesmo;

namespace {

// Sway lists a Wayland window's application id as `app_id`; the checks below compare with these
// two.
const QString programId = QStringLiteral("org.tesmo.Desktop");
const QString peerId = QStringLiteral("tesmo.test.peer");

// The application id of the focused window, empty when none has the focus.
QString focusedIn(const QJsonObject &node)
{
    // A workspace can hold the focus too. It has no `app_id`, so the result is then a null string,
    // the same as for no focused window.
    if (node.value(QStringLiteral("focused")).toBool())
        return node.value(QStringLiteral("app_id")).toString();
    // Sway lists floating windows apart from tiled ones, so both lists are searched.
    for (const QString &key : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")}) {
        for (const QJsonValue child : node.value(key).toArray()) {
            const QString found = focusedIn(child.toObject());
            // Null means that this branch has no focused window with an id, and the search goes on
            // with the next child.
            if (!found.isNull())
                return found;
        }
    }
    return {};
}

// True when a window with this id is anywhere in the tree, focused or not.
bool holds(const QJsonObject &node, const QString &appId)
{
    if (node.value(QStringLiteral("app_id")).toString() == appId)
        return true;
    for (const QString &key : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")})
        for (const QJsonValue child : node.value(key).toArray())
            if (holds(child.toObject(), appId))
                return true;
    return false;
}

} // namespace

// The slots share one compositor, one program and one peer. The peer is started by the
// notification test and used again by the second launch, so their order matters.
class TestWayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void windowMapsWithTheApplicationId();
    void notificationClickMovesTheFocus();
    void secondLaunchMovesTheFocus();
    void cleanupTestCase();

private:
    QProcessEnvironment waylandEnvironment() const;
    QJsonObject tree();
    QString focused() { return focusedIn(tree()); }
    // The peer takes the focus, as a person clicking another window does.
    bool focusPeer();
    // A token from the peer, the way a notification server or launcher gets one.
    QString peerToken();

    // Serves as XDG_RUNTIME_DIR, where sway makes its sockets. The path is short because the
    // length of a Unix socket path is limited.
    QTemporaryDir m_runtime{QStringLiteral("/tmp/tesmo-sway-XXXXXX")};
    QTemporaryDir m_data;
    QProcess m_sway;
    // Empty until initTestCase() has found the socket; swaymsg is pointed to it through SWAYSOCK.
    QString m_swaySocket;
    std::unique_ptr<service::ServiceServer> m_service;
    std::unique_ptr<test::NotificationServer> m_notifications;
    QProcess m_program;
    QProcess m_peer;
    qint64 m_userId = 0;
};

QProcessEnvironment TestWayland::waylandEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // The same socket name that initTestCase() waits for before any client starts.
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // Nothing from the surrounding session may leak in: neither an X display nor an old activation
    // token. The second launch adds a token of its own.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    return env;
}

QJsonObject TestWayland::tree()
{
    QProcess query;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SWAYSOCK"), m_swaySocket);
    query.setProcessEnvironment(env);
    query.start(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
    // Blocks this thread's event loop, which swaymsg does not need, as it talks only to sway. A
    // timeout gives an empty tree, which callers that poll take as "not yet".
    if (!query.waitForFinished(5000))
        return {};
    return QJsonDocument::fromJson(query.readAllStandardOutput()).object();
}

bool TestWayland::focusPeer()
{
    QProcess focus;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SWAYSOCK"), m_swaySocket);
    focus.setProcessEnvironment(env);
    focus.start(QStringLiteral("swaymsg"), {QStringLiteral("[app_id=\"%1\"] focus").arg(peerId)});
    // That swaymsg has ended does not yet show where the focus is, so the tree is asked until the
    // peer has it.
    return focus.waitForFinished(5000) &&
           QTest::qWaitFor([&] { return focused() == peerId; }, 5000);
}

QString TestWayland::peerToken()
{
    // Drops output left from before, such as the "ready" line, so that the answer starts at the
    // beginning of the buffer.
    m_peer.readAllStandardOutput();
    m_peer.write("token\n");
    QByteArray answer;
    const bool answered = QTest::qWaitFor(
        [&] {
            // The answer may arrive in pieces, so they are gathered up to the line break.
            answer += m_peer.readAllStandardOutput();
            return answer.endsWith('\n');
        },
        5000);
    if (!answered || !answer.startsWith("token "))
        return {};
    // Cuts the six characters of "token " and the line break: "token abc\n" gives "abc".
    return QString::fromLatin1(answer.mid(6).trimmed());
}

void TestWayland::initTestCase()
{
    const QString sway = QStandardPaths::findExecutable(QStringLiteral("sway"));
    QVERIFY2(!sway.isEmpty(), "sway is missing: scripts/setup.sh installs it");
    QVERIFY(m_runtime.isValid() && m_data.isValid());

    // Sway refuses to run as root: then it runs as nobody, in a folder of its own.
    const bool root = ::getuid() == 0;
    // Sway has to create its sockets in this folder, so it is handed to the user that setpriv
    // switches to below.
    if (root)
        QCOMPARE(::chown(QFile::encodeName(m_runtime.path()).constData(), 65534, 65534), 0);
    QFile config(m_runtime.filePath(QStringLiteral("config")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // A request that carries a valid token gets the focus, as desktops grant it.
    config.write("output HEADLESS-1 resolution 1600x1000\n"
                 "focus_on_window_activation focus\n");
    config.close();
    // As root, this process owns the file while sway runs as another user, so others need to be
    // able to read it.
    config.setPermissions(config.permissions() | QFileDevice::ReadOther);

    // `env -i` passes on only these variables, so sway cannot attach to a display of the
    // surrounding session. It runs without a screen or input devices and draws in software.
    const QStringList swayEnv{
        QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime.path(),
        QStringLiteral("WLR_BACKENDS=headless"), QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
        QStringLiteral("WLR_RENDERER=pixman")};
    QStringList arguments;
    if (root)
        arguments << QStringLiteral("setpriv") << QStringLiteral("--reuid=nobody")
                  << QStringLiteral("--regid=nogroup") << QStringLiteral("--clear-groups")
                  << QStringLiteral("--");
    arguments << QStringLiteral("env") << QStringLiteral("-i") << swayEnv << sway
              << QStringLiteral("-c") << config.fileName();
    // The first entry is the program: setpriv as root, env otherwise. start() takes the list by
    // reference, so it sees the list without that entry whichever argument is evaluated first.
    m_sway.start(arguments.takeFirst(), arguments);
    QVERIFY(m_sway.waitForStarted());
    QVERIFY(QTest::qWaitFor(
        [&] {
            // QDir::System is needed because sockets are not regular files. The path is stored
            // only when the Wayland socket is there too, as the tests need both.
            const QStringList sockets =
                QDir(m_runtime.path())
                    .entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System | QDir::Files);
            if (sockets.isEmpty() ||
                !QFile::exists(m_runtime.filePath(QStringLiteral("wayland-1"))))
                return false;
            m_swaySocket = m_runtime.filePath(sockets.constFirst());
            return true;
        },
        20000));

    // The service on the program's own address, and the user signed in in the
    // keyring, so that the program starts into the inbox and notifies.
    service::ServiceOptions options;
    options.fastPasswordHashing = true;
    options.databasePath = m_data.filePath(QStringLiteral("tesmo.db"));
    m_service = std::make_unique<service::ServiceServer>(options);
    QString error;
    QVERIFY2(m_service->open(&error), qPrintable(error));
    const QUrl base = ApiClient::defaultBaseUrl();
    // The program is started without arguments and so looks for the service at its default
    // address; the test cannot go on if that port is taken.
    QCOMPARE(m_service->listen(QHostAddress(base.host()), quint16(base.port())), base.port());
    {
        // Registers through the same kinds of store that the program reads. The block ends before
        // the program starts, so the session here is gone by then.
        SecureCredentialStore keychain;
        SettingsPreferenceStore preferences;
        auto session =
            test::run(Session::load(keychain, preferences, Clock::system(), Timers::system()));
        ApiClient api(*session, Timers::system(), base);
        test::run(api.login(QStringLiteral("wayland@example.com"),
                            QStringLiteral("correct-horse-42"), std::nullopt,
                            ApiClient::Login::Register));
        QVERIFY(session->isSignedIn());
    }
    const auto user = m_service->store().users().byEmail(QStringLiteral("wayland@example.com"));
    QVERIFY(user);
    m_userId = user->id;

    // On the bus before the program starts, so that notifications are available to it from the
    // beginning.
    m_notifications = std::make_unique<test::NotificationServer>(
        QStringList{QStringLiteral("body"), QStringLiteral("actions")});
    QVERIFY(m_notifications->start());

    m_program.setProcessEnvironment(waylandEnvironment());
    m_program.start(QStringLiteral(TESMO_PROGRAM), {});
    QVERIFY(m_program.waitForStarted());
}

void TestWayland::windowMapsWithTheApplicationId()
{
    // First the window has to exist at all, then hold the focus; the separate waits show which of
    // the two failed.
    QTRY_VERIFY_WITH_TIMEOUT(holds(tree(), programId), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(focused(), programId, 5000);
    // Signed in from the keyring: the inbox listens.
    QTRY_COMPARE_WITH_TIMEOUT(m_service->events().streamCount(), 1, 20000);
}

void TestWayland::notificationClickMovesTheFocus()
{
    m_peer.setProcessEnvironment(waylandEnvironment());
    m_peer.start(QStringLiteral(TESMO_WAYLAND_PEER), {});
    QVERIFY(m_peer.waitForStarted());
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] {
            said += m_peer.readAllStandardOutput();
            return said.contains("ready\n");
        },
        10000));
    // The peer's new window takes the focus from the program, which gives the click something to
    // move.
    QTRY_COMPARE_WITH_TIMEOUT(focused(), peerId, 5000);

    // Delivered inside this process, straight to the user's inbox; the program hears of it over
    // its stream.
    m_service->deliver(m_userId, QStringLiteral("构建失败"), QStringLiteral("main"),
                       QStringLiteral("error"), QStringLiteral("CI"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_notifications->shown.isEmpty(), 10000);
    // The program did not take the focus by itself.
    QCOMPARE(focused(), peerId);

    // Asked for while the peer has the focus, as a compositor may refuse a token to other clients.
    // ActivationToken goes out before ActionInvoked, so that the token is at hand when the click
    // is handled.
    const QString token = peerToken();
    QVERIFY(!token.isEmpty());
    const uint id = m_notifications->shown.constLast().id;
    // A person clicks once, as soon as the notification is up: perhaps before
    // the program has read the server's answer.
    Q_EMIT m_notifications->ActivationToken(id, token);
    Q_EMIT m_notifications->ActionInvoked(id, QStringLiteral("default"));
    QTRY_COMPARE_WITH_TIMEOUT(focused(), programId, 15000);
}

void TestWayland::secondLaunchMovesTheFocus()
{
    // The test before left the focus on the program. Without this step the last focus check would
    // hold even if the launch did nothing.
    QVERIFY(focusPeer());
    const QString token = peerToken();
    QVERIFY(!token.isEmpty());

    QProcess second;
    QProcessEnvironment env = waylandEnvironment();
    // Launchers hand over a token in this variable; the second process has to get it to the first,
    // whose window is to be focused.
    env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), token);
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(TESMO_PROGRAM), {});
    QVERIFY(second.waitForFinished(20000));
    // The second process ends normally and the first keeps running, so the launch was passed on
    // rather than opening another program.
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(focused(), programId, 10000);
    QCOMPARE(m_program.state(), QProcess::Running);
}

void TestWayland::cleanupTestCase()
{
    // The clients are stopped before the compositor they are connected to. Each gets five seconds
    // to end by itself before it is killed.
    for (QProcess *process : {&m_peer, &m_program, &m_sway}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
    }
    m_notifications.reset();
    m_service.reset();
}

// Written out because QTEST_MAIN leaves no place for a call ahead of the application object.
int main(int argc, char *argv[])
{
    // The program's own identity, so that it finds what was stored here.
    HostApplication::setUpIdentity();
    QApplication application(argc, argv);
    TestWayland test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_wayland.moc"
