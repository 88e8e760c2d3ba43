// The network-access launch's two one-shot gateway exchanges, each with a client of its own (no
// session cookie, no certificate prompt) and a nested event loop.
#pragma once

#include <base/CString.h>

#include <QString>
#include <QUrl>

class QNetworkReply;

namespace q7::qt {

inline constexpr unsigned kNAExchangeTimeoutMs = 15000;
// The most an exchange may take in all, however the gateway keeps sending or redirecting.
inline constexpr int kNAExchangeLimitMs = 60000;

// Keeps the first finished reply of the exchange.
struct ReadResponseHeader {
    QNetworkReply* reply = nullptr;
    void operator()(QNetworkReply* a_reply)
    {
        if (reply == nullptr)
            reply = a_reply;
    }
};

// Notes that the server certificate was refused.
struct SslCertificateDeniedReceiver {
    bool denied = false;
    void operator()(QNetworkReply*) { denied = true; }
};

// The session id the gateway gives for the one-time code (header "X-ACCESS-Session-ID" of the first
// reply, redirects not followed); false when none came.
bool retrieveSidFromOtc(const QUrl& a_url, const CString& a_strOtc, CString& a_strSid,
                        int a_nLimitMs = kNAExchangeLimitMs);
// Reports the run with the cookies "NAToken" and "ZOROzediru"; false only when the gateway's
// certificate was refused.
bool reportSuccessfulNARun(const QUrl& a_url, const QString& a_strSid, const QString& a_strToken,
                           int a_nLimitMs = kNAExchangeLimitMs);

} // namespace q7::qt
