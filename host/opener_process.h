#pragma once

#include "platform/url_opener.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace tesmo {

// A small process started before the sandbox, with the user's rights: it
// takes addresses over a socket pair, checks each, and hands it to the
// desktop's opener. The sandboxed program can start nothing itself.
//
// The program starts it as its own small executable (tesmo-opener, Qt Core
// only): a fork of the program would cost more than the whole sandbox, in
// page tables copied and in pages copied on the program's next writes.
class OpenerProcess : public UrlOpener
{
public:
    // The longest address passed on; far beyond any return address, well
    // inside what one program argument may hold.
    static constexpr qsizetype maxAddressBytes = 64 * 1024;

    // The address a request carries when it may be handed on: UTF-8 with no
    // control characters, an absolute URL, not a local file.
    static std::optional<QUrl> checkedAddress(const QByteArray &request);

    // Starts `helper` (tesmo-opener) with its end of the socket pair as file
    // descriptor `helperSocket`; nullopt when it cannot be started.
    static std::optional<OpenerProcess> start(const QString &helper);
    // The helper's side: serves the program that started it (`--parent PID`)
    // on `helperSocket`, and exits when that program is gone.
    static int runHelper(int argc, char *argv[]);
    static constexpr int helperSocket = 3;

    // Forks the opener, which answers with `open` (the desktop's opener by
    // default); where no helper is found, and in tests. Call while the process
    // has one thread. Opening fails later when the fork did.
    static OpenerProcess split(std::function<bool(const QUrl &)> open = {});

    OpenerProcess(OpenerProcess &&other) noexcept;
    OpenerProcess &operator=(OpenerProcess &&other) noexcept;
    ~OpenerProcess() override;

    QCoro::Task<bool> open(QUrl url) override;

private:
    explicit OpenerProcess(int socket) : m_socket(socket) {}
    [[noreturn]] static void serve(int socket, const std::function<bool(const QUrl &)> &open);
    bool ask(const QUrl &url);

    // The opener reads the MIME database and starts a program; nothing in
    // that waits for the program itself.
    static constexpr std::chrono::milliseconds answerWait{5000};
    int m_socket = -1;
};

} // namespace tesmo
