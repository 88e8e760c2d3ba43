// The network-access settings of an established session: the user's VPN favourites
// ("/rovir/vpn/index.php3"), then the connection parameters of the first one
// ("/rovir/vpn/connect.php3"), as XML or, from gateways of the older kind, as a quoted,
// hex-encoded block. The resulting name-value dictionary becomes the tunnel configuration; its
// "tunnel_host0" and "tunnel_port0" are always the base URL's, so the tunnel goes where the
// requests went. From macOS 13.3 on the second request carries the "MachineHash" cookie.
#pragma once

#include <desktop/DoRequest.h>

#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

extern const char* const VpnProfileParserErrorDomain; // "VpnProfileParser"
extern const char* const kFavoritesPath;              // "/rovir/vpn/index.php3?outform=xml&client_version=1.1"
extern const char* const kConnectPath;                // "/rovir/vpn/connect.php3?"
extern const char* const kConnectQueryTail;           // "&outform=xml&client_version=1.1"
extern const char* const kMachineHashCookieName;      // "MachineHash"
extern const char* const kLastSessionCookieName;      // "LastZOROzediru"
inline constexpr qint64 kErrInvalidSession = 24577;   // 0x6001
inline constexpr qint64 kErrVPNConfigError = 28673;   // 0x7001
// The settings could not be read from the connection-parameters reply; the model keeps the
// session's state for it.
inline constexpr qint64 kErrConfigurationParse = -401;

struct VpnSingleFavorite {
    std::optional<QString> fav_id, fav_name, fav_params;
};

struct VpnFavorites {
    std::vector<VpnSingleFavorite> favs;
    bool limited = true;
};

class VpnProfileParserProtocol {
public:
    virtual void VpnProfileParserSuccessful(QVariantMap& a_settings) = 0;
    virtual void VpnProfileParserFailed(const NSError& a_error) = 0;

protected:
    ~VpnProfileParserProtocol() = default;
};

class VpnProfileParser : private DoRequestProtocol {
public:
    VpnProfileParser();

    // a_baseURL: scheme, host and optional port, no trailing path.
    void getNASettings(const QString& a_baseURL, const QString& a_sessionID);

    VpnProfileParserProtocol* delegate() const { return m_delegate; }
    void setDelegate(VpnProfileParserProtocol* a_delegate) { m_delegate = a_delegate; }
    DoRequest& doRequest() { return m_doRequest; }
    int phase() const { return m_phase; }

    static VpnFavorites parseFavsSettings(const QByteArray& a_data);
    std::optional<QVariantMap> parseFavParams(const QByteArray& a_data) const;
    std::optional<QVariantMap> checkTarnAndParseFavParams(const QByteArray& a_data) const;
    // The four hardware values and the "LastZOROzediru" cookie, without separators.
    static QString GenerateMachineSessionInfoForHashInputString();

private:
    void DoRequestSuccessful(DoRequest*, const QByteArray& a_data) override;
    void DoRequestFailed(DoRequest*, const NSError& a_error) override;
    void fail(qint64 a_code, const QString& a_description);
    void storeMachineHashCookie() const;

    DoRequest m_doRequest;
    VpnProfileParserProtocol* m_delegate = nullptr;
    int m_phase = -1;
    QString m_baseURL;
    QString m_sessionID;
};

// The host of the URL, or a null QString when the text is no URL.
QString getTunnelHostFromBaseURL(const QString& a_baseURL);
// The explicit port, else "443" for https and "80" for http, else a null QString.
QString getTunnelPortFromBaseURL(const QString& a_baseURL);
