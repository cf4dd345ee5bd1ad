// Weeks in the tray, pressed into minutes. Not a test: prints figures.
//
//   tesmo-weeks-bench rounds [ROUNDS] [MESSAGES] [hidden]
//                                                  RSS after each round
//   tesmo-weeks-bench idle [SECONDS]               processor time signed in
//
// The program is this process, signed in, its window shown; the reference
// service and the desktop's notification server run in a child process
// ("serve"), so that what they keep is not counted. Run inside
// scripts/headless-session.sh.

#include "app/startup.h"
#include "notification_server.h"
#include "program_run.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTextStream>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>

using namespace tesmo;

namespace {

const QString email = QStringLiteral("weeks@example.com");
const QString password = QStringLiteral("weeks-password-1");

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The child: the service, the notification server and the user's other
// device. Each "round" line on its input is answered with "done" once the
// messages have arrived, been read and been deleted.
int serve(int messages)
{
    QTemporaryDir data;
    quint16 port = 0;
    auto service = e2e::startService(data, port);
    if (!service)
        return 1;
    const service::User user = service->createUser(std::nullopt, email, std::nullopt, password);
    test::NotificationServer notifications({QStringLiteral("body"), QStringLiteral("actions")});
    if (!notifications.start())
        return 1;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(port));
    e2e::Device device;
    if (!device.signIn(url, email, password))
        return 1;
    std::fputs(qPrintable(QStringLiteral("port %1\n").arg(port)), stdout);
    std::fflush(stdout);

    int round = 0;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) {
            QCoreApplication::quit();
            return;
        }
        input.setEnabled(false);
        ++round;
        QStringList ids;
        for (int i = 0; i < messages; ++i) {
            ids << service
                       ->deliver(user.id, QStringLiteral("第%1轮 消息 %2").arg(round).arg(i),
                                 QStringLiteral("构建 #%1 已完成，耗时 %2 秒").arg(i).arg(i % 97),
                                 i % 5 == 0 ? QStringLiteral("error") : QStringLiteral("info"),
                                 QStringLiteral("来源 %1").arg(i % 7))
                       .id;
            // Messages as they come, not one write of thousands.
            if (i % 20 == 19)
                QTest::qWait(5);
        }
        // The program has taken them all once it has shown them all.
        if (!QTest::qWaitFor([&] { return notifications.shown.size() >= messages; }, 120000))
            std::fputs("serve: not every message was shown\n", stderr);
        for (const QString &id : std::as_const(ids))
            test::run(device.client->markRead(id));
        for (const QString &id : std::as_const(ids))
            test::run(device.client->deleteMessage(id));
        notifications.shown.clear();
        std::fputs("done\n", stdout);
        std::fflush(stdout);
        input.setEnabled(true);
    });
    return QCoreApplication::exec();
}

struct Program
{
    QProcess child;
    QUrl url;
    // A second between any two arrivals: each message is shown on its own,
    // the most the desktop's notifications can cost.
    struct SecondApart : Clock
    {
        qint64 elapsedMs() const override { return elapsed += 1000; }
        mutable qint64 elapsed = 0;
    } secondApart;
    e2e::Run run{secondApart};

    bool start(int messages, WindowStart window = WindowStart::Shown)
    {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("serve"), QString::number(messages)});
        if (!child.waitForStarted() || !QTest::qWaitFor([&] { return child.canReadLine(); }, 60000))
            return false;
        const QByteArray line = child.readLine().trimmed();
        url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(line.mid(5))));
        if (!e2e::signInBeforeStart(run, url, email, password))
            return false;
        run.application = test::run(startUp(run.platform, run.engine, run.lazyWindow, url, window));
        if (!run.application)
            return false;
        // Without a panel on this desktop the window shows at a tray start;
        // closed to the tray as a user would close it.
        if (window == WindowStart::Background)
            run.windowManager.hide();
        return QTest::qWaitFor(
            [&] {
                InboxController *inbox = run.inbox();
                return inbox && inbox->me() && !inbox->isLoading() &&
                       run.application->notifications().isEnabled();
            },
            30000);
    }

    bool round()
    {
        child.write("round\n");
        if (!QTest::qWaitFor([&] { return child.canReadLine(); }, 600000))
            return false;
        child.readLine();
        InboxController *inbox = run.inbox();
        return QTest::qWaitFor(
            [&] { return inbox && inbox->allTotal() == 0 && inbox->messages()->count() == 0; },
            60000);
    }

    ~Program()
    {
        child.closeWriteChannel();
        if (!child.waitForFinished(10000))
            child.kill();
    }
};

// Resident memory once the program has come to rest; and again after the
// script engine has collected its garbage and the allocator has given back
// what it keeps free, which is what is still held.
void report(const QString &when, QQmlEngine &engine)
{
    QTest::qWait(2000);
    const double resident = residentMiB();
    engine.collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    out() << when << ": RSS " << QString::number(resident, 'f', 1) << " MiB, "
          << QString::number(residentMiB(), 'f', 1) << " MiB held" << Qt::endl;
}

int rounds(int count, int messages, WindowStart window)
{
    Program program;
    if (!program.start(messages, window)) {
        out() << "could not start signed in" << Qt::endl;
        return 1;
    }
    report(QStringLiteral("signed in"), program.run.engine);
    for (int i = 1; i <= count; ++i) {
        if (!program.round()) {
            out() << "round " << i << " did not end" << Qt::endl;
            return 1;
        }
        report(QStringLiteral("after round %1 (%2 messages)").arg(i).arg(messages),
               program.run.engine);
    }
    return 0;
}

int idle(int seconds)
{
    Program program;
    if (!program.start(0)) {
        out() << "could not start signed in" << Qt::endl;
        return 1;
    }
    QTest::qWait(1000);
    const double before = processorSeconds();
    QTest::qWait(seconds * 1000);
    const double used = processorSeconds() - before;
    out() << "signed in at rest (TZ=" << qEnvironmentVariable("TZ")
          << "): " << QString::number(used * 1000, 'f', 0) << " ms of processor time over "
          << seconds << " s" << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("serve")) {
        QCoreApplication app(argc, argv);
        return serve(QCoreApplication::arguments().value(2).toInt());
    }
    // The tray's menu is a widget.
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (mode == QLatin1String("rounds"))
        return rounds(arguments.value(2, QStringLiteral("4")).toInt(),
                      arguments.value(3, QStringLiteral("10000")).toInt(),
                      arguments.value(4) == QLatin1String("hidden") ? WindowStart::Background
                                                                    : WindowStart::Shown);
    if (mode == QLatin1String("idle"))
        return idle(arguments.value(2, QStringLiteral("5")).toInt());
    out() << "usage: tesmo-weeks-bench rounds [ROUNDS] [MESSAGES] [hidden] | idle [SECONDS]"
          << Qt::endl;
    return 2;
}
