#pragma once

#include "api/records.h"

#include <QObject>

#include <exception>

namespace tesmo {

class ApiClient;

// One subscription to the service's event stream. Emits opened() when the
// service accepted it (a 2xx head: it is registered from then on),
// messageEvent() per accepted data line and keepAlive() per comment line,
// then either failed() once or finished() (quiet end, when the session is
// signed out). Nothing more after cancel().
class MessageEventStream : public QObject
{
    Q_OBJECT

public:
    MessageEventStream(ApiClient &client, QObject *parent = nullptr);
    ~MessageEventStream() override;

    void start();
    void cancel();
    bool isActive() const;
    // The head of the current attempt was a success and the body is being read.
    bool isOpen() const;

Q_SIGNALS:
    void opened();
    void messageEvent(const tesmo::MessageEvent &event);
    void keepAlive();
    // ApiException for the user-facing failures, the decoding error itself otherwise.
    void failed(std::exception_ptr error);
    void finished();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tesmo
