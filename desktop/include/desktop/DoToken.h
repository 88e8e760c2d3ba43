// The logon token request: one GET of "/my.logon.php3?outform=xml&client_version=2.0&get_token=1"
// on the gateway's scheme, host and port, with "Authorization: Bearer" only when an OAuth 2.0
// access token is given; the reply's "token", "version" and "redirect_url" elements (at any
// depth, the last text run of each) go to the delegate.
#pragma once

#include <desktop/DoRequest.h>

#include <QMap>
#include <QString>

extern const char* const DoTokenErrorDomain; // "DoToken"
extern const char* const kTokenQuery;        // "/my.logon.php3?outform=xml&client_version=2.0&get_token=1"
inline constexpr qint64 kDoTokenNotFound = -10;
inline constexpr qint64 kDoTokenBadXML = -11;

class DoToken;

class DoTokenProtocol {
public:
    // "token" and whichever of "version" and "redirect_url" the reply had.
    virtual void DoTokenSuccessful(DoToken* a_token, const QMap<QString, QString>& a_info) = 0;
    // -10, -11, or the DoRequest error as it came.
    virtual void DoTokenFailed(DoToken* a_token, const NSError& a_error) = 0;

protected:
    ~DoTokenProtocol() = default;
};

class DoToken : private DoRequestProtocol {
public:
    DoToken();

    // A null or empty access token sends no "Authorization".
    void doToken(const QUrl& a_gateway, const QString& a_oauth2Token = QString());

    DoRequest& request() { return m_request; }
    const QMap<QString, QString>& info() const { return m_info; }
    DoTokenProtocol* delegate() const { return m_delegate; }
    void setDelegate(DoTokenProtocol* a_delegate) { m_delegate = a_delegate; }

    // The reply's values, or -10 / -11 in *a_error.
    static bool parseReply(const QByteArray& a_data, QMap<QString, QString>& a_info, NSError* a_error);

private:
    void DoRequestSuccessful(DoRequest*, const QByteArray& a_data) override;
    void DoRequestFailed(DoRequest*, const NSError& a_error) override;

    DoRequest m_request;
    QMap<QString, QString> m_info;
    DoTokenProtocol* m_delegate = nullptr;
};

// "scheme://host[:port]" of a gateway URL, an IPv6 address in brackets; empty without a host.
QString gatewayOrigin(const QUrl& a_gateway);
// The origin of a gateway URL followed by a_pathAndQuery; the URL's own path and query are
// dropped. Invalid without a host.
QUrl gatewayURLWithPath(const QUrl& a_gateway, const QString& a_pathAndQuery);
