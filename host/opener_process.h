#pragma once

#include "platform/url_opener.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace tesmo {

// A small process split off before the sandbox, with the user's rights: it
// takes addresses over a socket pair, checks each, and hands it to the
// desktop's opener. The sandboxed program can start nothing itself.
class OpenerProcess : public UrlOpener
{
public:
    // The longest address passed on; far beyond any return address, well
    // inside what one program argument may hold.
    static constexpr qsizetype maxAddressBytes = 64 * 1024;

    // The address a request carries when it may be handed on: UTF-8 with no
    // control characters, an absolute URL, not a local file.
    static std::optional<QUrl> checkedAddress(const QByteArray &request);

    // Forks the opener, which answers with `open` (the desktop's opener by
    // default); call while the process has one thread. Opening fails later
    // when the fork did.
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
