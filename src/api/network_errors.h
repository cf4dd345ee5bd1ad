#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>

namespace tesmo::networkerrors {

// The host could not be reached, or the connection could not be made or broke.
// Qt reports a reset and a close by the peer alike, as RemoteHostClosedError.
inline bool isSocketLevel(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// Whether the reply's error only restates the HTTP status of an answer that
// did arrive whole (Qt turns 400 into ProtocolInvalidOperationError, 404 into
// ContentNotFoundError and so on).
inline bool restatesStatus(const QNetworkReply &reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return true;
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    switch (error) {
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::OperationCanceledError:
        return false;
    default:
        return !isSocketLevel(error);
    }
}

} // namespace tesmo::networkerrors
