#pragma once

#include <QCoreApplication>
#include <QNetworkReply>
#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace tesmo {

// A failure the user should read: `message` is shown as it stands.
class ApiException : public std::runtime_error
{
public:
    explicit ApiException(QString message, std::optional<int> statusCode = std::nullopt)
        : std::runtime_error(message.toStdString()), m_message(std::move(message)),
          m_statusCode(statusCode)
    {}

    const QString &message() const { return m_message; }
    std::optional<int> statusCode() const { return m_statusCode; }

private:
    QString m_message;
    std::optional<int> m_statusCode;
};

// A malformed answer (not UTF-8, not JSON, a member missing or of the wrong
// type). Never shown to the user.
class FormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A sending failure that is not a plain connection failure (TLS, protocol,
// a client that was destroyed while its request was in flight). Passed on
// unchanged; never shown to the user.
class NetworkError : public std::runtime_error
{
public:
    NetworkError(QNetworkReply::NetworkError code, const QString &message)
        : std::runtime_error(message.toStdString()), m_code(code)
    {}

    QNetworkReply::NetworkError code() const { return m_code; }

private:
    QNetworkReply::NetworkError m_code;
};

// What the user reads for a failure that is no ApiException: its own text
// is not for them, but that the action failed is.
inline QString unavailable()
{
    return QCoreApplication::translate("tesmo", "服务暂时不可用，请稍后重试");
}

// What the user reads for a failure caught as it flew: an ApiException's own
// text, else `otherwise`.
inline QString failureText(const std::exception_ptr &failure,
                           const QString &otherwise = unavailable())
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return error.message();
    } catch (...) {
        return otherwise;
    }
}

} // namespace tesmo
