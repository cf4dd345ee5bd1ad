// The tesmo-service program's commands, run as an operator runs them.
#include "storage/store.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tesmo::service;

namespace {

// What one finished command left behind. The exit code starts at -1, which no real exit status on
// a Unix system equals (they run from 0 to 255), so a program that never started cannot pass for
// one that succeeded or was refused.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the service program to its end and collects both output streams. It blocks without an event
// loop, so it suits commands that finish by themselves. A `serve` process has to be driven through
// its own QProcess, as the tests below do.
Run run(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A sending key set in the caller's shell would otherwise be inherited by the child, and the
    // row "send without a key" depends on there being none.
    env.remove(QStringLiteral("TESMO_SENDING_KEY"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TESMO_SERVICE_PROGRAM), arguments);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    // Signals end of input once the written bytes are flushed. Without it, a command reading
    // standard input to its end would wait until the time limit. With the default empty input the
    // child sees end of file at once.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        process.kill();
    // A crash has no meaningful exit code, so it is mapped to -1 and fails comparisons with 0, 1
    // and 2 alike.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The address a starting `serve` prints once it listens, or empty.
QString listeningAddress(QProcess &service)
{
    // Output may arrive in pieces, so it is gathered across polls and matched only once a whole
    // line is there. Otherwise a port could be cut short, such as 41 read from 41873. qWaitFor
    // keeps events running meanwhile and gives up after 20 seconds, which yields an empty address.
    QByteArray banner;
    if (!QTest::qWaitFor(
            [&] {
                banner += service.readAllStandardOutput();
                return banner.contains('\n');
            },
            20000))
        return {};
    // Only a loopback address with an explicit port matches. Callers listen on port 0, where the
    // system picks a free port, so this line is how they learn the real one. With no match,
    // captured(1) is empty too.
    return QRegularExpression(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)"))
        .match(QString::fromUtf8(banner))
        .captured(1);
}

} // namespace

class ServiceCliTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void appAddRegistersTheApplication_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("description");
        QTest::newRow("without description") << QStringList() << QString();
        // The spaces around the description are deliberate: the stored value is expected without
        // them, so this row also covers trimming.
        QTest::newRow("with description")
            << QStringList{QStringLiteral("--description"), QStringLiteral(" 备份提醒 ")}
            << QStringLiteral("备份提醒");
    }

    // Adds an application through the command line, then opens the same database file directly and
    // checks what was stored, using the client id the command printed as the lookup key.
    void appAddRegistersTheApplication()
    {
        QFETCH(QStringList, extra);
        QFETCH(QString, description);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("t.db"));
        const Run r =
            run(QStringList{QStringLiteral("app"), QStringLiteral("add"), QStringLiteral("--name"),
                            QStringLiteral("备份"), QStringLiteral("--redirect-uri"),
                            QStringLiteral("myapp://cb"), QStringLiteral("--redirect-uri"),
                            QStringLiteral("myapp://b"), QStringLiteral("--database"), db} +
                extra);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.err, QString());
        // The pattern fixes the order of the two lines as well as their prefixes. Only the client
        // id is captured, since the store lookups below need nothing else.
        const auto match =
            QRegularExpression(QStringLiteral("^Client id: (app_[0-9a-f]+)\nSending key: tsk_"))
                .match(r.out);
        QVERIFY2(match.hasMatch(), qPrintable(r.out));

        Store store;
        QString error;
        QVERIFY2(store.open(db, &error), qPrintable(error));
        const auto app = store.applications().byClientId(match.captured(1));
        QVERIFY(app);
        QCOMPARE(app->name, QStringLiteral("备份"));
        // In the row without a description the expected value is a null QString, which compares
        // equal to an empty one, so either form passes.
        QCOMPARE(app->description, description);
        // The URIs were given as cb, then b, but are expected as b, then cb: the list comes back
        // sorted, not in the order of the arguments.
        QCOMPARE(store.applications().redirectUris(match.captured(1)),
                 (QStringList{QStringLiteral("myapp://b"), QStringLiteral("myapp://cb")}));
    }

    // The installed program has no switch that exists only for tests.
    void installedProgramHasNoTestSwitch()
    {
        // Runs a different binary from the other tests, with the same `--fast-hash` they pass when
        // adding users. Here the option must be refused as unknown, with exit code 2 and its name
        // in the error text, instead of being accepted silently.
        QTemporaryDir dir;
        QProcess program;
        program.start(QStringLiteral(TESMO_INSTALLED_SERVICE_PROGRAM),
                      {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--email"),
                       QStringLiteral("ann@example.org"), QStringLiteral("--password"),
                       QStringLiteral("password-1"), QStringLiteral("--database"),
                       dir.filePath(QStringLiteral("t.db")), QStringLiteral("--fast-hash")});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 2);
        QVERIFY(QString::fromUtf8(program.readAllStandardError()).contains(u"fast-hash"));
    }

    // No `--password` is given, so the password has to come from the line written to standard
    // input. The printed account number must have ten digits and not begin with zero.
    void userAddReadsThePasswordFromStdin()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("t.db"));
        const QStringList args{QStringLiteral("user"),       QStringLiteral("add"),
                               QStringLiteral("--email"),    QStringLiteral("ann@example.org"),
                               QStringLiteral("--database"), db,
                               QStringLiteral("--fast-hash")};
        const Run r = run(args, "password-1\n");
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.err, QString());
        QVERIFY2(QRegularExpression(QStringLiteral("^Account number: [1-9][0-9]{9}\n$"))
                     .match(r.out)
                     .hasMatch(),
                 qPrintable(r.out));

        // The same e-mail again is refused, in words and by the exit status.
        const Run again = run(args, "password-1\n");
        QCOMPARE(again.exitCode, 1);
        QVERIFY(again.err.contains(QStringLiteral("该邮箱已被注册")));
    }

    // Covers the whole path of a message: one process registers the application, another the user,
    // a third serves, and two more send. They share only the database file and the HTTP address.
    // The store is read at the end to see what arrived.
    void sendDeliversThroughARunningService()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("t.db"));
        const Run app = run({QStringLiteral("app"), QStringLiteral("add"), QStringLiteral("--name"),
                             QStringLiteral("备份"), QStringLiteral("--redirect-uri"),
                             QStringLiteral("myapp://cb"), QStringLiteral("--database"), db});
        // The key and account number are taken from the printed output, as an operator would copy
        // them. If either command failed, its capture is empty and the check below stops the test
        // before a service is started.
        const QString key =
            QRegularExpression(QStringLiteral("Sending key: (\\S+)")).match(app.out).captured(1);
        const Run user =
            run({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--username"),
                 QStringLiteral("ann"), QStringLiteral("--password"), QStringLiteral("password-1"),
                 QStringLiteral("--database"), db, QStringLiteral("--fast-hash")});
        const QString account = QRegularExpression(QStringLiteral("Account number: (\\d+)"))
                                    .match(user.out)
                                    .captured(1);
        QVERIFY(!key.isEmpty() && !account.isEmpty());

        QProcess service;
        service.start(QStringLiteral(TESMO_SERVICE_PROGRAM),
                      {QStringLiteral("serve"), QStringLiteral("--listen"),
                       QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"), db});
        const QString base = listeningAddress(service);
        QVERIFY(!base.isEmpty());
        const Run sent =
            run({QStringLiteral("send"), QStringLiteral("--server"), base, QStringLiteral("--key"),
                 key, QStringLiteral("--account"), account, QStringLiteral("--title"),
                 QStringLiteral("备份完成"), QStringLiteral("--level"), QStringLiteral("success")});
        // The number has the right shape, ten digits without a leading zero, but was never
        // registered here. The refusal therefore has to come from the service's answer, seen as
        // 404 in the error text.
        const Run unknown =
            run({QStringLiteral("send"), QStringLiteral("--server"), base, QStringLiteral("--key"),
                 key, QStringLiteral("--account"), QStringLiteral("1000000000"),
                 QStringLiteral("--title"), QStringLiteral("t")});
        // The service is stopped before the results are checked, because a failing check returns
        // from the function at once. Both results are already held in `sent` and `unknown`.
        service.terminate();
        service.waitForFinished(5000);

        QVERIFY2(sent.exitCode == 0, qPrintable(sent.err));
        QVERIFY2(QRegularExpression(QStringLiteral("^Sent message [0-9a-f]{24}\n$"))
                     .match(sent.out)
                     .hasMatch(),
                 qPrintable(sent.out));
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY2(unknown.err.contains(QStringLiteral("404")), qPrintable(unknown.err));

        Store store;
        QString error;
        QVERIFY2(store.open(db, &error), qPrintable(error));
        const auto owner = store.users().byAccount(account);
        QVERIFY(owner);
        MessageCounts counts;
        const auto messages = store.messages().list(owner->id, {}, 1, 20, &counts);
        // Exactly one message: the send to the unknown account must not have left anything in this
        // user's list.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).title, QStringLiteral("备份完成"));
        QCOMPARE(messages.at(0).level, QStringLiteral("success"));
        // The sender named no source, so this name is derived from the key, which belongs to the
        // application registered above.
        QCOMPARE(messages.at(0).sourceName, QStringLiteral("备份"));
    }

    // As systemd runs it: ready once it listens, one access line per request
    // on stderr, fewer lines as the level asks.
    void serveReportsReadinessAndLogsRequests_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("accessLines");
        // An empty level means the option is left out altogether, so this row pins the default to
        // the same behaviour as "info".
        QTest::newRow("default") << QString() << true;
        QTest::newRow("info") << QStringLiteral("info") << true;
        QTest::newRow("warning") << QStringLiteral("warning") << false;
        QTest::newRow("error") << QStringLiteral("error") << false;
    }

    // Plays the part of the service manager: it binds a datagram socket, passes its path in
    // NOTIFY_SOCKET, and then checks the readiness message and the access log of one request.
    void serveReportsReadinessAndLogsRequests()
    {
        QFETCH(QString, level);
        QFETCH(bool, accessLines);
        QTemporaryDir dir;
        const QByteArray notifyPath = QFile::encodeName(dir.filePath(QStringLiteral("notify")));
        const int notifyFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(notifyFd >= 0);
        // Failed checks return early, so the descriptor is closed by a guard rather than by a call
        // at the end.
        const auto closeFd = qScopeGuard([&] { ::close(notifyFd); });
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, notifyPath.constData(), sizeof(address.sun_path));
        // Binding comes before the service starts, since a datagram sent to a path with no socket
        // would be lost.
        QCOMPARE(::bind(notifyFd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);

        QProcess service;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(notifyPath));
        service.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral("serve"), QStringLiteral("--listen"),
                              QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"),
                              dir.filePath(QStringLiteral("t.db"))};
        if (!level.isEmpty())
            arguments << QStringLiteral("--log-level") << level;
        service.start(QStringLiteral(TESMO_SERVICE_PROGRAM), arguments);
        const QString base = listeningAddress(service);
        QVERIFY(!base.isEmpty());
        // One byte is kept free, so the zeroed buffer remains a terminated string whatever length
        // arrives.
        char ready[64] = {};
        // The read does not wait, so the message must already be queued when the address line has
        // been seen. The 7 is the length of "READY=1"; an empty queue would give -1.
        QCOMPARE(::recv(notifyFd, ready, sizeof(ready) - 1, MSG_DONTWAIT), qsizetype(7));
        QCOMPARE(QByteArray(ready), QByteArray("READY=1"));

        QNetworkAccessManager network;
        // The reply is declared after the manager and so destroyed before it. In the other order
        // the manager would delete its child reply first, and the pointer would delete it again.
        std::unique_ptr<QNetworkReply> reply(
            network.get(QNetworkRequest(QUrl(base + QStringLiteral("/api/v1/me?secret=1")))));
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        service.terminate();
        // Standard error is read only after the process has ended, so an access line written late
        // is still included and a missing one is really missing.
        QVERIFY(service.waitForFinished(5000));

        const QString err = QString::fromUtf8(service.readAllStandardError());
        // Matches a line such as "GET /api/v1/me 401 0.4 ms". The multiline option lets it stand
        // among other log lines, and the path must end before the query.
        static const QRegularExpression line(QStringLiteral("^GET /api/v1/me 401 \\d+\\.\\d ms$"),
                                             QRegularExpression::MultilineOption);
        QCOMPARE(line.match(err).hasMatch(), accessLines);
        // The query may carry what no log should keep.
        QVERIFY2(!err.contains(QStringLiteral("secret")), qPrintable(err));
    }

    // Two exit codes are told apart: 2 for an option the parser does not know, 1 for a command
    // line that parses but cannot be carried out, including an unknown command.
    void badCommandLinesFail_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("app add without a redirect URI")
            << QStringList{QStringLiteral("app"),        QStringLiteral("add"),
                           QStringLiteral("--name"),     QStringLiteral("x"),
                           QStringLiteral("--database"), QStringLiteral("@DB@")}
            << 1;
        QTest::newRow("app add with an invalid redirect URI")
            << QStringList{QStringLiteral("app"),
                           QStringLiteral("add"),
                           QStringLiteral("--name"),
                           QStringLiteral("x"),
                           QStringLiteral("--redirect-uri"),
                           QStringLiteral("no scheme"),
                           QStringLiteral("--database"),
                           QStringLiteral("@DB@")}
            << 1;
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("app"), QStringLiteral("add"), QStringLiteral("--nme")}
            << 2;
        QTest::newRow("unknown log level")
            << QStringList{QStringLiteral("serve"), QStringLiteral("--log-level"),
                           QStringLiteral("loud"), QStringLiteral("--database"),
                           QStringLiteral("@DB@")}
            << 1;
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 1;
        QTest::newRow("send without a key")
            << QStringList{QStringLiteral("send"), QStringLiteral("--account"),
                           QStringLiteral("1234567890"), QStringLiteral("--title"),
                           QStringLiteral("t")}
            << 1;
    }

    void badCommandLinesFail()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        // The rows are built before this test's temporary directory exists, so they carry the
        // marker @DB@, which is swapped for the real path here. Rows without it are unchanged.
        arguments.replaceInStrings(QStringLiteral("@DB@"), dir.filePath(QStringLiteral("t.db")));
        const Run r = run(arguments);
        QCOMPARE(r.exitCode, exitCode);
        // Every refusal must explain itself on standard error and leave standard output empty, so
        // a script reading the output never takes an error for a result.
        QVERIFY(!r.err.isEmpty());
        QCOMPARE(r.out, QString());
    }
};

// Sets up a QCoreApplication, which the event waits and the network request need, without
// requiring a display.
QTEST_GUILESS_MAIN(ServiceCliTest)
#include "tst_service_cli.moc"
