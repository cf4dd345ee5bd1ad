#pragma once

#include "records.h"

#include <QObject>

#include <exception>

namespace tesmo {

class ApiClient;

// One subscription to the service's event stream. Emits messageEvent() per
// accepted data line, then either failed() once or finished() (quiet end,
// when the session is signed out). Nothing more after cancel().
class MessageEventStream : public QObject
{
    Q_OBJECT

public:
    MessageEventStream(ApiClient &client, QObject *parent = nullptr);
    ~MessageEventStream() override;

    void start();
    void cancel();
    bool isActive() const;

Q_SIGNALS:
    void messageEvent(const tesmo::MessageEvent &event);
    // ApiException for the user-facing failures, the decoding error itself otherwise.
    void failed(std::exception_ptr error);
    void finished();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tesmo
