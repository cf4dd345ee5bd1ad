#pragma once

#include <QString>

#include <stdexcept>

namespace tesmo::service {

// Thrown by a handler; the dispatcher turns it into {"error": {"message"}}.
class HttpError : public std::runtime_error
{
public:
    HttpError(int status, QString message)
        : std::runtime_error(message.toStdString()), m_status(status), m_message(std::move(message))
    {}

    int status() const { return m_status; }
    const QString &message() const { return m_message; }

private:
    int m_status;
    QString m_message;
};

} // namespace tesmo::service
