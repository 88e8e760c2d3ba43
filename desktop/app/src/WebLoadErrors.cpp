#include <deskgate/WebLoadErrors.h>

namespace {

struct ReplyErrorCode {
    QNetworkReply::NetworkError error;
    int code;
};
constexpr ReplyErrorCode kReplyErrorCodes[] = {
    {QNetworkReply::OperationCanceledError, -999},
    {QNetworkReply::ConnectionRefusedError, -1004},
    {QNetworkReply::RemoteHostClosedError, -1005},
    {QNetworkReply::HostNotFoundError, -1003},
    {QNetworkReply::TimeoutError, -1001},
    {QNetworkReply::SslHandshakeFailedError, -1202},
    {QNetworkReply::TemporaryNetworkFailureError, -1005},
    {QNetworkReply::NetworkSessionFailedError, -1009},
    {QNetworkReply::UnknownNetworkError, -1005},
    {QNetworkReply::ProtocolUnknownError, -1002},
    {QNetworkReply::ContentNotFoundError, -1100},
};

} // namespace

int urlErrorCodeForReplyError(QNetworkReply::NetworkError a_error)
{
    for (const auto& e : kReplyErrorCodes)
        if (e.error == a_error)
            return e.code;
    return -1011;
}
