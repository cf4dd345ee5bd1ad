#include "host/opener_process.h"

#include "host/desktop_url_opener.h"

#include <QFile>
#include <QStringDecoder>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

extern char **environ;

namespace tesmo {

namespace {

constexpr char opened = '1';
constexpr char notOpened = '0';

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool readAll(int fd, char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// What both kinds of opener process do with an address that passed the checks.
bool openOnDesktop(const QUrl &url)
{
    return DesktopUrlOpener().openNow(url);
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            return true;
    }
    return false;
}

} // namespace

std::optional<QUrl> OpenerProcess::checkedAddress(const QByteArray &request)
{
    if (request.isEmpty() || request.size() > maxAddressBytes)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(request);
    if (utf8.hasError() || hasControlCharacter(text))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme().isEmpty())
        return std::nullopt;
    // The program only ever returns to applications and opens links; a local
    // file chosen from inside the sandbox is not its to open.
    if (url.isLocalFile() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return url;
}

std::optional<OpenerProcess> OpenerProcess::start(const QString &helper)
{
    std::array<int, 2> pair{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0)
        return std::nullopt;
    // dup2 onto itself would keep close-on-exec: the helper's end is moved
    // out of the way first.
    if (pair[1] == helperSocket) {
        const int moved = ::fcntl(pair[1], F_DUPFD_CLOEXEC, helperSocket + 1);
        ::close(pair[1]);
        pair[1] = moved;
    }
    const QByteArray path = QFile::encodeName(helper);
    const QByteArray parent = QByteArray::number(::getpid());
    char *const arguments[] = {const_cast<char *>(path.constData()), const_cast<char *>("--parent"),
                               const_cast<char *>(parent.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pair[1], helperSocket);
    pid_t child = 0;
    const int spawned = pair[1] < 0 ? EBADF
                                    : ::posix_spawn(&child, path.constData(), &actions, nullptr,
                                                    arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (pair[1] >= 0)
        ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        return std::nullopt;
    }
    return OpenerProcess(pair[0]);
}

int OpenerProcess::runHelper(int argc, char *argv[])
{
    if (argc != 3 || std::strcmp(argv[1], "--parent") != 0) {
        std::fputs("tesmo-opener is started by tesmo, which hands it a socket.\n", stderr);
        return 2;
    }
    // Gone with the program, even when it is killed; and not started for a
    // program that is gone already.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (QByteArray(argv[2]).toLongLong() != ::getppid() || ::fcntl(helperSocket, F_GETFD) < 0)
        return 1;
    ::fcntl(helperSocket, F_SETFD, FD_CLOEXEC);
    serve(helperSocket, openOnDesktop);
}

OpenerProcess OpenerProcess::split(std::function<bool(const QUrl &)> open)
{
    std::array<int, 2> pair{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0)
        return OpenerProcess(-1);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return OpenerProcess(-1);
    }
    if (child == 0) {
        ::close(pair[0]);
        // Gone with the program, even when it is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(0);
        serve(pair[1], open ? open : openOnDesktop);
    }
    ::close(pair[1]);
    return OpenerProcess(pair[0]);
}

void OpenerProcess::serve(int socket, const std::function<bool(const QUrl &)> &open)
{
    // The programs it starts are nobody's to wait for.
    std::signal(SIGCHLD, SIG_IGN);
    for (;;) {
        quint32 length = 0;
        if (!readAll(socket, reinterpret_cast<char *>(&length), sizeof length) ||
            length > maxAddressBytes)
            break;
        QByteArray request(static_cast<qsizetype>(length), Qt::Uninitialized);
        if (!readAll(socket, request.data(), length))
            break;
        const std::optional<QUrl> url = checkedAddress(request);
        const char answer = url && open(*url) ? opened : notOpened;
        if (!writeAll(socket, &answer, 1))
            break;
    }
    ::_exit(0);
}

OpenerProcess::OpenerProcess(OpenerProcess &&other) noexcept
    : m_socket(std::exchange(other.m_socket, -1))
{}

OpenerProcess &OpenerProcess::operator=(OpenerProcess &&other) noexcept
{
    if (this != &other) {
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = std::exchange(other.m_socket, -1);
    }
    return *this;
}

OpenerProcess::~OpenerProcess()
{
    // The opener reads the end of its input and exits.
    if (m_socket >= 0)
        ::close(m_socket);
}

bool OpenerProcess::ask(const QUrl &url)
{
    const QByteArray request = url.toString(QUrl::FullyEncoded).toUtf8();
    if (m_socket < 0 || request.isEmpty() || request.size() > maxAddressBytes)
        return false;
    const auto length = static_cast<quint32>(request.size());
    if (!writeAll(m_socket, reinterpret_cast<const char *>(&length), sizeof length) ||
        !writeAll(m_socket, request.constData(), request.size()))
        return false;
    pollfd ready{m_socket, POLLIN, 0};
    int polled = 0;
    do {
        polled = ::poll(&ready, 1, static_cast<int>(answerWait.count()));
    } while (polled < 0 && errno == EINTR);
    char answer = notOpened;
    if (polled != 1 || !readAll(m_socket, &answer, 1)) {
        // An opener that stopped answering would answer the next request
        // with this one's reply: it is given up on.
        ::close(std::exchange(m_socket, -1));
        return false;
    }
    return answer == opened;
}

QCoro::Task<bool> OpenerProcess::open(QUrl url)
{
    // The answer is a moment away (the MIME database and a started
    // program); the desktop's own opener was waited for the same way.
    co_return ask(url);
}

} // namespace tesmo
