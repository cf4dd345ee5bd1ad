#include "client_application.h"
#include "host/secure_credential_store.h"
#include "memory_stores.h"
#include "notification_server.h"
#include "session/session.h"
#include "task_wait.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tesmo;

// The whole loop with a client application: the reference service on the
// program's build-time address, the real tesmo (its window driven through
// accessibility and mouse clicks; the traced build, which answers probes
// from inside), a second launch that forwards each link, and the return
// address reaching the application through the desktop's opener. A fetching
// stand-in is the session's browser for http addresses. All of it in one run
// of the program, sandboxed as it always is.
class TestAuthorizationLoop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void approvalReturnsACodeForTheAccount();
    void refusalReturnsAccessDenied();
    void quickAccount_data();
    void quickAccount();
    void returnAddressNobodyHandlesIsKeptForCopying();
    void messageIsShownInTheSandbox();
    void sandboxKeepsTheProgramIn_data();
    void sandboxKeepsTheProgramIn();

private:
    static QString output(QProcess &process);
    // Waits with the event loop turning: the notification server here
    // answers the program meanwhile.
    static bool finishes(QProcess &process, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    bool drive(const QStringList &arguments);
    bool openLink(const QUrl &link);
    // The actions take no activation of any kind for a second after they
    // appear; a person reads first, and so does this test.
    static void waitForTheGuard() { QTest::qWait(1200); }
    QJsonObject post(const QString &path, const QJsonObject &body);
    void installBrowserStandIn();
    QString probe(const QString &command);

    const QUrl m_service{QStringLiteral("http://127.0.0.1:8787")};
    QTemporaryDir m_scratch;
    QString m_database;
    std::unique_ptr<QProcess> m_accessibility;
    std::unique_ptr<QProcess> m_serviceProcess;
    std::unique_ptr<QProcess> m_program;
    QString m_programOutput;
    std::unique_ptr<test::NotificationServer> m_notifications;
    ClientApplication m_client;
    ClientApplication m_unhandled;
    QUrl m_unhandledRedirect{QStringLiteral("tesmo-e2e-nobody://done")};
    QString m_account;
};

QString TestAuthorizationLoop::output(QProcess &process)
{
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

bool TestAuthorizationLoop::drive(const QStringList &arguments)
{
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(TESMO_ATSPI_DRIVER)} + arguments);
    return finishes(driver, 60000) && driver.exitStatus() == QProcess::NormalExit &&
           driver.exitCode() == 0;
}

// A second launch of tesmo carrying the link: it hands it over and exits.
bool TestAuthorizationLoop::openLink(const QUrl &link)
{
    QProcess second;
    second.start(QStringLiteral(TESMO_PROGRAM), {link.toString(QUrl::FullyEncoded)});
    return finishes(second, 20000) && second.exitCode() == 0;
}

// The program's answer to one probe line: "allowed" or "denied ERRNO".
QString TestAuthorizationLoop::probe(const QString &command)
{
    m_program->write((command + u'\n').toUtf8());
    const QString prefix = QStringLiteral("probe ") + command + u' ';
    QString answer;
    (void)QTest::qWaitFor(
        [&] {
            m_programOutput += QString::fromUtf8(m_program->readAllStandardOutput());
            const qsizetype at = m_programOutput.indexOf(prefix);
            if (at < 0)
                return false;
            const qsizetype end = m_programOutput.indexOf(u'\n', at);
            if (end < 0)
                return false;
            answer = m_programOutput.mid(at + prefix.size(), end - at - prefix.size());
            m_programOutput.remove(0, end + 1);
            return true;
        },
        10000);
    return answer;
}

QJsonObject TestAuthorizationLoop::post(const QString &path, const QJsonObject &body)
{
    QNetworkAccessManager network;
    QNetworkRequest request(m_service.resolved(QUrl(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson());
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// The session's default browser: an entry that fetches the address, found
// by xdg-open through the MIME database like a real browser.
void TestAuthorizationLoop::installBrowserStandIn()
{
    const QString applications =
        QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QVERIFY(QDir().mkpath(applications) && QDir().mkpath(config));
    QFile entry(applications + QStringLiteral("/tesmo-e2e-browser.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Fetch\n"
                "Exec=curl -fsS -o /dev/null %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    entry.close();
    QFile list(config + QStringLiteral("/mimeapps.list"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("[Default Applications]\nx-scheme-handler/http=tesmo-e2e-browser.desktop\n"
               "x-scheme-handler/https=tesmo-e2e-browser.desktop\n");
}

void TestAuthorizationLoop::initTestCase()
{
    // It writes the desktop's MIME settings and keyring: only in a throw-away session.
    if (qEnvironmentVariableIsEmpty("TESMO_IN_HEADLESS_SESSION"))
        QSKIP("runs only inside scripts/headless-session.sh");
    QVERIFY(m_scratch.isValid());
    installBrowserStandIn();
    // What a sandbox is for: a private key the program has no business with.
    const QString ssh = QDir::home().filePath(QStringLiteral(".ssh"));
    QVERIFY(QDir().mkpath(ssh));
    QFile key(ssh + QStringLiteral("/id_ed25519"));
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    key.close();
    m_notifications = std::make_unique<test::NotificationServer>(
        QStringList{QStringLiteral("body"), QStringLiteral("actions")});
    QVERIFY(m_notifications->start());

    // The accessibility bus (the test bus starts nothing by itself).
    m_accessibility = std::make_unique<QProcess>();
    m_accessibility->start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), QStringList{});
    QVERIFY(m_accessibility->waitForStarted());

    // The service's database: a user, the client application and one whose
    // return address no program handles.
    m_database = m_scratch.filePath(QStringLiteral("service.db"));
    QProcess addUser;
    addUser.start(QStringLiteral(TESMO_SERVICE),
                  {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--email"),
                   QStringLiteral("e2e@tesmo.test"), QStringLiteral("--password"),
                   QStringLiteral("e2e-password"), QStringLiteral("--database"), m_database,
                   QStringLiteral("--fast-hash")});
    QVERIFY(addUser.waitForFinished(30000));
    QCOMPARE(addUser.exitCode(), 0);
    QVERIFY(m_client.listen());
    QVERIFY(m_client.registerWith(QStringLiteral(TESMO_SERVICE), m_database,
                                  QStringLiteral("端到端应用"), m_client.redirectUri()));
    QVERIFY(m_unhandled.registerWith(QStringLiteral(TESMO_SERVICE), m_database,
                                     QStringLiteral("无人接收"), m_unhandledRedirect));

    m_serviceProcess = std::make_unique<QProcess>();
    m_serviceProcess->start(QStringLiteral(TESMO_SERVICE),
                            {QStringLiteral("serve"), QStringLiteral("--listen"),
                             QStringLiteral("127.0.0.1:8787"), QStringLiteral("--database"),
                             m_database, QStringLiteral("--fast-hash")});
    QString serviceOutput;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     serviceOutput += output(*m_serviceProcess);
                     return serviceOutput.contains(QLatin1String("listening on")) ||
                            m_serviceProcess->state() == QProcess::NotRunning;
                 },
                 30000) &&
                 m_serviceProcess->state() == QProcess::Running,
             qPrintable(QStringLiteral("the service did not start (is 127.0.0.1:8787 in use?): ") +
                        serviceOutput));

    // Signed in: the tokens in the keyring, where the program looks for them.
    const QJsonObject tokens = post(QStringLiteral("/api/v1/auth/login"),
                                    {{QStringLiteral("login"), QStringLiteral("e2e@tesmo.test")},
                                     {QStringLiteral("password"), QStringLiteral("e2e-password")}})
                                   .value(QStringLiteral("data"))
                                   .toObject();
    m_account = tokens.value(QStringLiteral("account")).toString();
    QVERIFY(!m_account.isEmpty());
    {
        SecureCredentialStore keyring;
        MemoryPreferenceStore preferences;
        Session session(keyring, preferences, Clock::system(), Timers::system());
        test::run(session.save(tokens.value(QStringLiteral("access_token")).toString(),
                               tokens.value(QStringLiteral("refresh_token")).toString()));
    }

    m_program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_program->setProcessEnvironment(env);
    m_program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_program->start(QStringLiteral(TESMO_TRACED_PROGRAM), QStringList{});
    QVERIFY(m_program->waitForStarted());
    // The home screen, and in its account section the signed-in user's number.
    QVERIFY(drive({QStringLiteral("wait"), QStringLiteral("消息中心")}));
    QVERIFY(drive({QStringLiteral("click"), QStringLiteral("我的Pavi号")}));
    QVERIFY(drive({QStringLiteral("wait"), m_account}));
}

void TestAuthorizationLoop::cleanupTestCase()
{
    m_notifications.reset();
    for (auto *process : {m_program.get(), m_serviceProcess.get(), m_accessibility.get()}) {
        if (!process)
            continue;
        process->terminate();
        if (!process->waitForFinished(10000))
            process->kill();
    }
    // Without a session of its own the keyring is shared with other tests.
    if (!m_account.isEmpty()) {
        SecureCredentialStore keyring;
        MemoryPreferenceStore preferences;
        Session session(keyring, preferences, Clock::system(), Timers::system());
        test::run(session.clear());
    }
}

void TestAuthorizationLoop::approvalReturnsACodeForTheAccount()
{
    const QUrl redirect = m_client.redirectUri();
    QVERIFY(openLink(m_client.authorizeLink(redirect)));
    QVERIFY(drive({QStringLiteral("wait"), QStringLiteral("端到端应用 想使用Tesmo登录")}));
    waitForTheGuard();
    QVERIFY(drive({QStringLiteral("click"), QStringLiteral("同意并返回应用")}));

    const auto returned = m_client.waitForReturn();
    QVERIFY(returned);
    QCOMPARE(returned->value(QStringLiteral("state")), m_client.state());
    QVERIFY(!returned->value(QStringLiteral("code")).isEmpty());
    QCOMPARE(m_client.exchange(m_service, returned->value(QStringLiteral("code")), redirect),
             std::optional(m_account));
    // The program is back on its home screen.
    QVERIFY(drive({QStringLiteral("gone"), QStringLiteral("同意并返回应用")}));
}

void TestAuthorizationLoop::refusalReturnsAccessDenied()
{
    const QUrl redirect = m_client.redirectUri();
    QVERIFY(openLink(m_client.authorizeLink(redirect)));
    QVERIFY(drive({QStringLiteral("click"), QStringLiteral("拒绝")}));
    const auto returned = m_client.waitForReturn();
    QVERIFY(returned);
    QCOMPARE(returned->value(QStringLiteral("error")), QStringLiteral("access_denied"));
    QCOMPARE(returned->value(QStringLiteral("state")), m_client.state());
    QVERIFY(!returned->contains(QStringLiteral("code")));
    QVERIFY(drive({QStringLiteral("gone"), QStringLiteral("拒绝")}));
}

void TestAuthorizationLoop::quickAccount_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("notice");
    // In this order: the first creates the account the next two use.
    QTest::newRow("new user name") << QStringLiteral("quick-password") << QString();
    QTest::newRow("existing, right password") << QStringLiteral("quick-password") << QString();
    QTest::newRow("existing, wrong password")
        << QStringLiteral("not-the-password") << QStringLiteral("用户名或密码错误");
}

void TestAuthorizationLoop::quickAccount()
{
    QFETCH(QString, password);
    QFETCH(QString, notice);
    static QString createdAccount;

    const QUrl redirect = m_client.redirectUri();
    QVERIFY(openLink(m_client.authorizeLink(redirect, QStringLiteral("e2e-quick"))));
    QVERIFY(drive({QStringLiteral("wait"), QStringLiteral("确认登录名并设置密码")}));
    QVERIFY(drive({QStringLiteral("type-password"), password}));
    waitForTheGuard();
    QVERIFY(drive({QStringLiteral("click"), QStringLiteral("继续并返回应用")}));

    if (!notice.isEmpty()) {
        // Refused: the notice, and the form stays; cancelling refuses.
        QVERIFY(drive({QStringLiteral("wait"), notice}));
        QVERIFY(drive({QStringLiteral("click"), QStringLiteral("取消")}));
        const auto returned = m_client.waitForReturn();
        QVERIFY(returned);
        QCOMPARE(returned->value(QStringLiteral("error")), QStringLiteral("access_denied"));
        QCOMPARE(returned->value(QStringLiteral("state")), m_client.state());
        QVERIFY(drive({QStringLiteral("gone"), QStringLiteral("取消")}));
        return;
    }
    const auto returned = m_client.waitForReturn();
    QVERIFY(returned);
    QCOMPARE(returned->value(QStringLiteral("state")), m_client.state());
    const auto account =
        m_client.exchange(m_service, returned->value(QStringLiteral("code")), redirect);
    QVERIFY(account);
    QVERIFY(*account != m_account);
    if (createdAccount.isEmpty())
        createdAccount = *account;
    QCOMPARE(*account, createdAccount);
    QVERIFY(drive({QStringLiteral("gone"), QStringLiteral("继续并返回应用")}));
}

void TestAuthorizationLoop::returnAddressNobodyHandlesIsKeptForCopying()
{
    QVERIFY(openLink(m_unhandled.authorizeLink(m_unhandledRedirect)));
    QVERIFY(drive({QStringLiteral("wait"), QStringLiteral("同意并返回应用")}));
    waitForTheGuard();
    QVERIFY(drive({QStringLiteral("click"), QStringLiteral("同意并返回应用")}));
    QVERIFY(drive({QStringLiteral("wait"), QStringLiteral("已完成授权")}));
    QVERIFY(drive({QStringLiteral("click"), QStringLiteral("复制返回链接")}));
    QVERIFY(drive({QStringLiteral("wait"), QStringLiteral("返回链接已复制")}));

    QProcess clipboard;
    clipboard.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                              QStringLiteral("clipboard")});
    QVERIFY(clipboard.waitForFinished(10000));
    const QUrl copied(QString::fromUtf8(clipboard.readAllStandardOutput()));
    QCOMPARE(copied.scheme(), QStringLiteral("tesmo-e2e-nobody"));
    QVERIFY(copied.query().contains(QStringLiteral("code=")));
    QVERIFY(copied.query().contains(QStringLiteral("state=") + m_unhandled.state()));

    QVERIFY(drive({QStringLiteral("click"), QStringLiteral("完成")}));
    // Back on the home screen.
    QVERIFY(drive({QStringLiteral("wait"), QStringLiteral("消息中心")}));
    QVERIFY(drive({QStringLiteral("click"), QStringLiteral("我的Pavi号")}));
    QVERIFY(drive({QStringLiteral("wait"), m_account}));
}

// A message sent to the account reaches the sandboxed program over its
// stream and leaves it as a desktop notification.
void TestAuthorizationLoop::messageIsShownInTheSandbox()
{
    QProcess send;
    send.start(QStringLiteral(TESMO_SERVICE),
               {QStringLiteral("send"), QStringLiteral("--account"), m_account,
                QStringLiteral("--title"), QStringLiteral("沙箱里的消息"), QStringLiteral("--body"),
                QStringLiteral("从服务到桌面"), QStringLiteral("--key"), m_client.sendingKey()});
    QVERIFY(finishes(send, 30000));
    QCOMPARE(send.exitCode(), 0);
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const auto &shown : m_notifications->shown) {
                if (shown.summary == QStringLiteral("端到端应用 · 沙箱里的消息") &&
                    shown.body == QStringLiteral("从服务到桌面"))
                    return true;
            }
            return false;
        },
        20000));
}

void TestAuthorizationLoop::sandboxKeepsTheProgramIn_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("answer");
    const QString home = QDir::homePath();
    const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                        QStringLiteral("/Tesmo/Tesmo");
    const QString denied = QStringLiteral("denied EACCES");
    const QString allowed = QStringLiteral("allowed");
    QTest::newRow("a private key in the home folder")
        << QStringLiteral("read ") + home + QStringLiteral("/.ssh/id_ed25519") << denied;
    QTest::newRow("the system's data") << QStringLiteral("read /etc/os-release") << allowed;
    QTest::newRow("a file in the home folder")
        << QStringLiteral("create ") + home + QStringLiteral("/planted") << denied;
    QTest::newRow("a file in the temp folder")
        << QStringLiteral("create /tmp/tesmo-planted-") +
               QString::number(QCoreApplication::applicationPid())
        << denied;
    QTest::newRow("a file in its own cache")
        << QStringLiteral("create ") + own + QStringLiteral("/probe") << allowed;
    QTest::newRow("another loopback port")
        << QStringLiteral("connect %1").arg(m_client.redirectUri().port()) << denied;
    QTest::newRow("its service") << QStringLiteral("connect 8787") << allowed;
    QTest::newRow("listening") << QStringLiteral("listen 8790") << denied;
    QTest::newRow("a program") << QStringLiteral("run /bin/true") << denied;
}

// Tried from inside the running program, after everything above worked.
void TestAuthorizationLoop::sandboxKeepsTheProgramIn()
{
    QFETCH(QString, command);
    QFETCH(QString, answer);
    // What the kernel cannot enforce is no fault of the program's.
    const long abi =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    const bool network =
        command.startsWith(QLatin1String("connect")) || command.startsWith(QLatin1String("listen"));
    if (abi < (network ? 4 : 1))
        QSKIP("the kernel's Landlock does not cover this");
    QCOMPARE(probe(command), answer);
}

QTEST_MAIN(TestAuthorizationLoop)
#include "tst_e2e_authorization.moc"
