#include <desktop/VpnProfileParser.h>

#include "TidyXml.h"

#include <desktop/URLLoading.h>
#include <desktop/ProcessInfo.h>

#include <hardware/sysctl_hw.h>
#include <platform/auxiliary.h>

#include <base/UErrorLog.h>

#include <QCryptographicHash>

#include <cstring>
#include <vector>

const char* const VpnProfileParserErrorDomain = "VpnProfileParser";
const char* const kFavoritesPath = "/rovir/vpn/index.php3?outform=xml&client_version=1.1";
const char* const kConnectPath = "/rovir/vpn/connect.php3?";
const char* const kConnectQueryTail = "&outform=xml&client_version=1.1";
const char* const kMachineHashCookieName = "MachineHash";
const char* const kLastSessionCookieName = "LastZOROzediru";

namespace {

const char kOlderMarker[] = "version=\"2.9\"";
const char kOlderEnd[] = "last_param=";
constexpr int kOlderMarkerLength = sizeof kOlderMarker - 1; // 13

// A system value as text up to its first zero; empty when the system does not give it.
QString hardwareValue(const char* a_name)
{
    size_t size = 0;
    if (bsd_sysctlbyname(a_name, nullptr, &size, nullptr, 0) != 0 || size == 0)
        return QString();
    std::vector<char> value(size + 1, 0);
    if (bsd_sysctlbyname(a_name, value.data(), &size, nullptr, 0) != 0)
        return QString();
    return QString::fromUtf8(value.data(), static_cast<int>(strnlen(value.data(), size)));
}

QString textOf(const QByteArray& a_bytes)
{
    return QString::fromUtf8(a_bytes);
}

} // namespace

QString getTunnelHostFromBaseURL(const QString& a_baseURL)
{
    const QUrl url(a_baseURL, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    return url.host();
}

QString getTunnelPortFromBaseURL(const QString& a_baseURL)
{
    const QUrl url(a_baseURL, QUrl::StrictMode);
    if (!url.isValid())
        return QString();
    if (url.port() >= 0)
        return QString::number(url.port());
    if (url.scheme() == QLatin1String("https"))
        return QStringLiteral("443");
    if (url.scheme() == QLatin1String("http"))
        return QStringLiteral("80");
    return QString();
}

VpnProfileParser::VpnProfileParser()
{
    m_doRequest.setDelegate(this);
}

void VpnProfileParser::fail(qint64 a_code, const QString& a_description)
{
    m_phase = -1;
    if (m_delegate)
        m_delegate->VpnProfileParserFailed(NSError{QString::fromLatin1(VpnProfileParserErrorDomain),
                                                   a_code,
                                                   {{QString::fromLatin1(NSLocalizedDescriptionKey), a_description}}});
}

void VpnProfileParser::getNASettings(const QString& a_baseURL, const QString& a_sessionID)
{
    const QString configError = varoLocalizedStringForKey(QStringLiteral("Configuration Error"));
    if (a_baseURL.isEmpty() || a_sessionID.isEmpty()) {
        ULOG_FN(LOGLEVEL_ERROR, "-[VpnProfileParser getNASettings:sessionID:]", "getNASettings, Wrong Configuration");
        fail(a_sessionID.isEmpty() ? kErrInvalidSession : 10, configError);
        return;
    }
    m_sessionID = a_sessionID;
    m_baseURL = a_baseURL;
    const QUrl url(a_baseURL + QString::fromLatin1(kFavoritesPath), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        fail(0xA001, configError);
        return;
    }
    m_phase = 0;
    m_doRequest.doRequest(URLRequest(url));
}

VpnFavorites VpnProfileParser::parseFavsSettings(const QByteArray& a_data)
{
    VpnFavorites favorites;
    favorites.favs.reserve(10);
    XmlDocPtr doc = tidyXmlDocument(a_data);
    if (!doc) {
        ULOG_FN(LOGLEVEL_ERROR, "-[VpnProfileParser parseFavsSettings:]",
                "parseFavsSettings, Favorites settings cannot be parsed");
        return favorites;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    for (const xmlNode* n = root->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(n->name), "favorite") != 0)
            continue;
        VpnSingleFavorite fav;
        if (xmlChar* id = xmlGetProp(n, reinterpret_cast<const xmlChar*>("id"))) {
            fav.fav_id = QString::fromUtf8(reinterpret_cast<const char*>(id));
            xmlFree(id);
        }
        if (const xmlNode* name = xmlFirstChildElement(n, "name"))
            fav.fav_name = xmlNodeText(name);
        if (const xmlNode* params = xmlFirstChildElement(n, "params"))
            fav.fav_params = xmlNodeText(params);
        favorites.favs.push_back(std::move(fav));
    }
    return favorites;
}

std::optional<QVariantMap> VpnProfileParser::parseFavParams(const QByteArray& a_data) const
{
    const QString host = getTunnelHostFromBaseURL(m_baseURL);
    const QString port = getTunnelPortFromBaseURL(m_baseURL);
    XmlDocPtr doc = tidyXmlDocument(a_data);
    if (!doc) {
        ULOG_FN(LOGLEVEL_ERROR, "-[VpnProfileParser parseFavParams:]",
                "parseFavParams, VPN Favorite settings cannot be parsed");
        return std::nullopt;
    }
    // The first "object" element below the root, in document order.
    const xmlNode* object = nullptr;
    std::vector<const xmlNode*> pending{xmlDocGetRootElement(doc.get())->children};
    while (!object && !pending.empty()) {
        const xmlNode* n = pending.back();
        pending.pop_back();
        if (!n)
            continue;
        pending.push_back(n->next);
        if (n->type != XML_ELEMENT_NODE)
            continue;
        if (std::strcmp(reinterpret_cast<const char*>(n->name), "object") == 0)
            object = n;
        else
            pending.push_back(n->children);
    }
    QVariantMap settings;
    for (const xmlNode* n = object ? object->children : nullptr; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue; // the blanks between elements
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(n->name));
        QString value = xmlNodeText(n);
        if (name.isEmpty() || value.isEmpty()) {
            ULOG_FN(2, "-[VpnProfileParser parseFavParams:]", "parseFavParams, Wrong key in favorite settings, %1, %2",
                    createString(name), createString(value));
            continue;
        }
        if (name == QLatin1String("tunnel_host0") && !host.isNull()) {
            ULOG_FN(48, "-[VpnProfileParser parseFavParams:]", "ZTG hostname=%1, %2=%3", createString(host),
                    createString(name), createString(value));
            value = host;
        } else if (name == QLatin1String("tunnel_port0") && !port.isNull()) {
            ULOG_FN(48, "-[VpnProfileParser parseFavParams:]", "ZTG port number=%1, %2=%3", createString(port),
                    createString(name), createString(value));
            value = port;
        }
        settings.insert(name, value);
    }
    return settings;
}

std::optional<QVariantMap> VpnProfileParser::checkTarnAndParseFavParams(const QByteArray& a_data) const
{
    if (a_data.isEmpty())
        return std::nullopt;
    const int marker = a_data.indexOf(kOlderMarker);
    const int end = marker < 0 ? -1 : a_data.indexOf(kOlderEnd, marker);
    if (marker < 0 || end < 0)
        return parseFavParams(a_data);
    const int start = marker + kOlderMarkerLength + 1;
    const QByteArray block = start < end ? a_data.mid(start, end - start) : QByteArray();
    QVariantMap settings;
    int pos = 0;
    while (pos < block.size()) {
        const int eq = block.indexOf('=', pos);
        if (eq < 0)
            break;
        const int open = block.indexOf('"', eq);
        const int close = open < 0 ? -1 : block.indexOf('"', open + 1);
        if (close < 0)
            break;
        const QByteArray name = block.mid(pos, eq - pos);
        const QByteArray value = block.mid(open + 1, close - open - 1);
        if (!name.isEmpty() && (name[0] == 'q' || (name[0] >= '0' && name[0] <= '9'))) {
            const CString decoded = hexToString(CString(value.constData(), value.size()));
            const QByteArray pairs(decoded.c_str(), decoded.GetLength());
            const QByteArray first = pairs.split('&').value(0);
            const int sep = first.indexOf('=');
            if (sep > 0)
                settings.insert(textOf(first.left(sep)).toLower(), textOf(first.mid(sep + 1)));
        } else if (!name.isEmpty()) {
            settings.insert(textOf(name), textOf(value));
        }
        const int next = block.indexOf('q', close + 1);
        if (next < 0)
            break;
        pos = next;
    }
    return settings;
}

QString VpnProfileParser::GenerateMachineSessionInfoForHashInputString()
{
    QString input;
    for (const char* name : {"hw.model", "kern.kernelcacheuuid", "kern.uuid", "kern.bootsessionuuid"})
        input += hardwareValue(name);
    for (const QNetworkCookie& cookie : HTTPCookieStorage::sharedHTTPCookieStorage().cookies()) {
        if (cookie.name() == kLastSessionCookieName) {
            input += QString::fromUtf8(cookie.value());
            break;
        }
    }
    return input;
}

void VpnProfileParser::storeMachineHashCookie() const
{
    const QByteArray digest =
        QCryptographicHash::hash(GenerateMachineSessionInfoForHashInputString().toUtf8(), QCryptographicHash::Sha512)
            .toHex();
    QNetworkCookie cookie(QByteArray(kMachineHashCookieName), digest);
    cookie.setDomain(getTunnelHostFromBaseURL(m_baseURL));
    cookie.setPath(QStringLiteral("/"));
    cookie.setSecure(true);
    HTTPCookieStorage::sharedHTTPCookieStorage().setCookie(cookie);
}

void VpnProfileParser::DoRequestSuccessful(DoRequest*, const QByteArray& a_data)
{
    const QString configError = varoLocalizedStringForKey(QStringLiteral("Configuration Error"));
    if (m_phase == 0) {
        const VpnFavorites favorites = parseFavsSettings(a_data);
        if (favorites.favs.empty() || !favorites.favs.front().fav_params) {
            fail(kErrVPNConfigError, configError);
            return;
        }
        const QUrl url(m_baseURL + QString::fromLatin1(kConnectPath) + *favorites.favs.front().fav_params +
                           QString::fromLatin1(kConnectQueryTail),
                       QUrl::StrictMode);
        if (!url.isValid()) {
            fail(kErrVPNConfigError, configError);
            return;
        }
        m_phase = 1;
        if (isOperatingSystemAtLeastVersion({13, 3, 0}))
            storeMachineHashCookie();
        m_doRequest.doRequest(URLRequest(url));
        return;
    }
    if (m_phase != 1)
        return;
    m_phase = -1;
    std::optional<QVariantMap> settings = checkTarnAndParseFavParams(a_data);
    if (!settings) {
        // Without a report the owner would wait for ever.
        fail(kErrConfigurationParse, configError);
        return;
    }
    if (m_delegate)
        m_delegate->VpnProfileParserSuccessful(*settings);
}

void VpnProfileParser::DoRequestFailed(DoRequest*, const NSError& a_error)
{
    ULOG_FN(LOGLEVEL_ERROR, "-[VpnProfileParser DoRequestFailed:error:]", "DoRequest failed with error, %1, %2",
            a_error.code, createString(a_error.localizedDescription()));
    fail(kErrHTTPConnectionError, a_error.localizedDescription());
}
