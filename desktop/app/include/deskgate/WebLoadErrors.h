// The platform's URL-loading error codes ("NSURLErrorDomain", -999 cancelled, -1202 untrusted
// server certificate, ...) of a failed load in the client's web views, from the access manager's
// error. One table for every web view of the client.
#pragma once

#include <QNetworkReply>

// The code of a_error; -1011 (bad server response) for an error the table does not name.
int urlErrorCodeForReplyError(QNetworkReply::NetworkError a_error);

// The certificate errors of URL loading (-1205 rejected ... -1201 bad date) include a_code.
inline bool isCertificateErrorCode(int a_code)
{
    return a_code >= -1205 && a_code <= -1201;
}
