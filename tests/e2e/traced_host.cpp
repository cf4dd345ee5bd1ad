// tesmo that prints on its output every link it is handed ("link …"),
// every request for its window ("show") and the end of start-up ("started"):
// how the program test sees what a second launch handed over.
//
// It also answers probes on its input, tried from inside the running
// program with its rights: "read PATH", "create PATH", "connect PORT",
// "listen PORT" (both on 127.0.0.1) and "run PATH", each answered
// "probe … allowed" or "probe … denied ERRNO".
#include "host/host_application.h"
#include "host/opener_process.h"
#include "host/single_instance.h"
#include "program_start.h"

#include <QApplication>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

void trace(const QString &line)
{
    std::fprintf(stdout, "%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

// 0 when allowed, else the errno of the refusal.
int tryProbe(const QByteArray &what, const QByteArray &argument)
{
    if (what == "read") {
        const int fd = ::open(argument.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    }
    if (what == "create") {
        const int fd = ::open(argument.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        ::close(fd);
        ::unlink(argument.constData());
        return 0;
    }
    if (what == "connect" || what == "listen") {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(argument.toUInt()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto *at = reinterpret_cast<const sockaddr *>(&address);
        const int done = what == "connect" ? ::connect(fd, at, sizeof address)
                                           : ::bind(fd, at, sizeof address) || ::listen(fd, 1);
        const int error = done == 0 ? 0 : errno;
        ::close(fd);
        return error;
    }
    if (what == "run") {
        pid_t child = 0;
        char *const arguments[] = {const_cast<char *>(argument.constData()), nullptr};
        const int spawned =
            ::posix_spawn(&child, argument.constData(), nullptr, nullptr, arguments, environ);
        if (spawned != 0)
            return spawned;
        int status = 0;
        ::waitpid(child, &status, 0);
        // posix_spawn reports a failed exec as exit status 127.
        return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? EACCES : 0;
    }
    return EINVAL;
}

void answerProbes(QObject *context)
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, context);
    auto *pending = new QByteArray;
    QObject::connect(input, &QObject::destroyed, [pending] { delete pending; });
    QObject::connect(input, &QSocketNotifier::activated, input, [input, pending] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input->setEnabled(false);
            return;
        }
        pending->append(buffer, got);
        qsizetype end = 0;
        while ((end = pending->indexOf('\n')) >= 0) {
            const QByteArray line = pending->left(end).trimmed();
            pending->remove(0, end + 1);
            const qsizetype space = line.indexOf(' ');
            const QByteArray what = line.left(space);
            const QByteArray argument = line.mid(space + 1);
            const int error = tryProbe(what, argument);
            trace(QStringLiteral("probe %1 %2 %3")
                      .arg(QString::fromUtf8(what), QString::fromUtf8(argument),
                           error == 0 ? QStringLiteral("allowed")
                                      : QStringLiteral("denied ") +
                                            QString::fromLatin1(::strerrorname_np(error))));
        }
    });
}

} // namespace

int main(int argc, char *argv[])
{
    tesmo::HostApplication::setUpIdentity();
    tesmo::OpenerProcess opener = tesmo::HostApplication::confine(QStringLiteral(TESMO_OPENER));
    QApplication app(argc, argv);
    tesmo::SingleInstance instance;
    QObject::connect(&instance, &tesmo::SingleInstance::linkReceived, &instance,
                     [](const QString &link) { trace(QStringLiteral("link ") + link); });
    QObject::connect(&instance, &tesmo::SingleInstance::showRequested, &instance,
                     [] { trace(QStringLiteral("show")); });
    answerProbes(&instance);
    const QString launchLink = tesmo::HostApplication::launchLink(app.arguments());
    tesmo::test::whenStarted([launchLink](QQuickWindow &, tesmo::VarnelApp &) {
        if (!launchLink.isEmpty())
            trace(QStringLiteral("link ") + launchLink);
        trace(QStringLiteral("started"));
    });
    tesmo::HostApplication host(instance, opener);
    return host.exec(app.arguments());
}
