#include "inspector/LaunchParams.h"

#include <base/HostAddress.h>
#include <base/StringHelpers.h>
#include <base/UException.h>
#include <base/URLCoding.h>
#include <base/strings.h>
#include <inspector/GatewayEndpoints.h>
#include <posture/UVersion.h>

#include <cctype>
#include <string>

CString createString(const QString& a_str)
{
    const QByteArray utf8 = a_str.toUtf8();
    return CString(utf8.constData(), utf8.size());
}

namespace q7 {

namespace {

const char kIdClass[] = "[{}:A-Za-z0-9_ -/]";
const char kPackageClass[] = "[A-Za-z0-9_/.]";
const char kTokenClass[] = "[A-Za-z0-9]";
const char kResourceNameClass[] = "[^&<>@#$!*%]";
const char kResourceTypeClass[] = "[A-Za-z0-9_]";
constexpr unsigned long long kTokenLimit = 512;
constexpr unsigned long long kUpdateLimit = 128;
constexpr int kSidLength = 32;

[[noreturn]] void Invalid(const std::string& a_strError, const char* a_pszDetail)
{
    UTHROW(-1, "EXCEPTION - %s, %s", a_strError.c_str(), a_pszDetail);
}

void CheckClass(const CString& a_strValue, const char* a_pszClass, unsigned long long a_nLimit, const char* a_pszName)
{
    if (!checkCharacterSet(a_strValue, a_pszClass, a_nLimit))
        Invalid(std::string(a_pszName) + " parameter is not valid", a_strValue);
}

// HostAddressType admits names that are no host ("a/b", "a b", "x..y"): the session URL and the
// trusted site are built from the value, so a name must be one host and nothing else. Labels of
// ASCII letters, digits, "-" and "_", or non-ASCII ones that IDNA turns into a host.
bool IsHostName(const CString& a_strServer)
{
    const std::string name(a_strServer, static_cast<size_t>(a_strServer.GetLength()));
    size_t label = 0;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        if (b < 0x80 && !std::isalnum(b) && c != '-' && c != '_')
            return false;
        ++label;
    }
    if (label == 0)
        return false;
    QUrl probe;
    probe.setHost(QString::fromUtf8(name.data(), static_cast<int>(name.size())), QUrl::StrictMode);
    return probe.isValid() && !probe.host().isEmpty() && !QUrl::toAce(probe.host()).isEmpty();
}

} // namespace

CString InputParamsBase::getNonEmptyParam(const CString& a_strName, const UHashTable& a_table)
{
    CString value = a_table.getVar(a_strName, "");
    if (value.IsEmpty())
        UTHROW(-1, "EXCEPTION - %s", (std::string(a_strName) + " parameter is missing").c_str());
    return value;
}

void InputParamsBase::fill(InputParamsBase& a_params, const CString& a_strText)
{
    UHashTable table;
    fill(a_params, a_strText, table);
}

void InputParamsBase::fill(InputParamsBase& a_params, const CString& a_strText, UHashTable& a_table)
{
    const std::string length = std::to_string(a_strText.GetLength());
    if (a_strText.GetLength() > kMaxLaunchTextLength)
        Invalid("string with input parameters is too long (length)", length.c_str());
    CString left, query;
    if (SplitString(a_strText, left, query, '?', false, true) < 0)
        Invalid("string with input parameters is ill formatted", length.c_str());
    a_table.initFromValNameString(URLDecode(query), "&", "=");

    const CString server = getNonEmptyParam("server", a_table);
    const int kind = HostAddressType::Parse(server);
    if (kind == HostAddressType::INVALID || (kind == HostAddressType::HOSTNAME && !IsHostName(server)))
        Invalid("server parameter is not valid", server);
    a_params.server = server;

    const CString port = getNonEmptyParam("port", a_table);
    const uint16_t nPort = toUINT16(port, 0);
    if (nPort == 0)
        Invalid("port parameter is not valid", port);
    a_params.port = nPort;

    const CString protocol = getNonEmptyParam("protocol", a_table);
    if (_strcmpi(protocol, "http") != 0 && _strcmpi(protocol, "https") != 0)
        Invalid("protocol parameter is not valid", protocol);
    a_params.protocol = protocol;

    const CString sid = getNonEmptyParam("sid", a_table);
    CheckClass(sid, kTokenClass, kTokenLimit, "sid");
    if (sid.GetLength() != kSidLength)
        Invalid("sid parameter length is invalid", sid);
    a_params.sid = sid;

    const CString otc = a_table.getVar("otc", "");
    if (!otc.IsEmpty())
        CheckClass(otc, kTokenClass, kTokenLimit, "otc");
    a_params.otc = otc;

    const CString token = a_table.getVar("token", "");
    if (!token.IsEmpty()) {
        CheckClass(token, kTokenClass, kTokenLimit, "token");
        a_params.token = token;
    }

    const CString appLaunch = a_table.getVar("applaunch", "");
    if (!appLaunch.IsEmpty() && _strcmpi(appLaunch, "true") != 0 && _strcmpi(appLaunch, "false") != 0)
        Invalid("applaunch parameter is not valid", appLaunch);
    a_params.appLaunch = toBool(appLaunch, false);

    int i = 0;
    for (; i < kMaxUpdates; ++i) {
        const std::string n = std::to_string(i);
        if (!a_table.isVarSet(("id" + n).c_str()))
            break;
        Update update;
        update.id = getNonEmptyParam(("id" + n).c_str(), a_table);
        update.version = getNonEmptyParam(("version" + n).c_str(), a_table);
        update.package = getNonEmptyParam(("package" + n).c_str(), a_table);
        update.id.Replace('+', ' ');
        if (!q7::Version::isValid(update.version, 4))
            Invalid("version" + n + " parameter is not valid", update.version);
        CheckClass(update.package, kPackageClass, kUpdateLimit, ("package" + n).c_str());
        CheckClass(update.id, kIdClass, kUpdateLimit, ("id" + n).c_str());
        a_params.updates.push_back(update);
    }
    if (i < kMaxUpdates) {
        const std::string n = std::to_string(i);
        for (const char* name : {"package", "version"}) {
            const std::string field = name + n;
            if (a_table.isVarSet(field.c_str()))
                Invalid(field + " exist but id" + n + " is mising (" + field + " value)",
                        a_table.getVar(field.c_str(), ""));
        }
    }
}

namespace NAContainer {

InputParams InputParams::parse(const CString& a_strText)
{
    InputParams params;
    UHashTable table;
    fill(params, a_strText, table);
    return params;
}

void InputParams::fill(InputParams& a_params, const CString& a_strText, UHashTable& a_table)
{
    InputParamsBase::fill(a_params, a_strText, a_table);
    const CString name = getNonEmptyParam("resourcename", a_table);
    // The whole launch text is the detail here.
    if (!checkCharacterSet(name, kResourceNameClass, kUpdateLimit))
        Invalid("resourcename parameter is not valid", a_strText);
    a_params.resourceName = name;
    const CString type = getNonEmptyParam("resourcetype", a_table);
    CheckClass(type, kResourceTypeClass, kUpdateLimit, "resourcetype");
    a_params.resourceType = type;
}

} // namespace NAContainer

bool IsValidSid(const CString& a_strSid)
{
    return checkCharacterSet(a_strSid, kTokenClass, kTokenLimit) && a_strSid.GetLength() == kSidLength;
}

namespace details {
const InternetService InternetServices[4] = {{1, 80, "http"}, {2, 443, "https"}, {3, 21, "ftp"}, {4, 0, "file"}};
}

const details::InternetService& GetInternetServiceByScheme(const char* a_pszScheme)
{
    for (const details::InternetService& s : details::InternetServices)
        if (_strcmpi(s.scheme, a_pszScheme) == 0)
            return s;
    UTHROW(-1, "EXCEPTION - %s", (std::string("Unknown scheme: '") + (a_pszScheme ? a_pszScheme : "") + "'").c_str());
}

namespace qt {

namespace {
QString Utf8(const CString& a_str)
{
    return QString::fromUtf8(a_str, a_str.GetLength());
}
} // namespace

QUrl getSanitazedURL(const InputParamsBase& a_params)
{
    QUrl url;
    if (a_params.port != GetInternetServiceByScheme(a_params.protocol).port)
        url.setPort(a_params.port);
    url.setScheme(Utf8(a_params.protocol));
    url.setHost(Utf8(a_params.server));
    return url;
}

SessionInfo buildSessionInfo(const InputParamsBase& a_params)
{
    SessionInfo info;
    info.url = getSanitazedURL(a_params);
    info.sid = Utf8(a_params.sid);
    info.appLaunch = a_params.appLaunch;
    return info;
}

SessionInfo buildSessionInfo(const NAContainer::InputParams& a_params)
{
    SessionInfo info = buildSessionInfo(static_cast<const InputParamsBase&>(a_params));
    info.resourceName = Utf8(a_params.resourceName);
    info.resourceType = Utf8(a_params.resourceType);
    info.token = Utf8(a_params.token);
    return info;
}

namespace {
QUrl WithPath(const QUrl& a_url, const QString& a_strPath)
{
    QUrl url(a_url);
    url.setPath(a_strPath);
    return url;
}
} // namespace

QString siteText(const QUrl& a_url)
{
    return a_url.toString(QUrl::EncodeUnicode);
}

QUrl getEPSUri(const QUrl& a_url)
{
    return WithPath(a_url, gateway::kPolicyHostPath);
}

QUrl getProfileUri(const QUrl& a_url)
{
    QUrl url = WithPath(a_url, gateway::kProfilePath);
    url.setQuery(gateway::kProfileQuery);
    return url;
}

QUrl getBaseURL(const QUrl& a_url)
{
    QUrl url = WithPath(a_url, "");
    url.setQuery(QString());
    return url;
}

QUrl getResourceTemplateUri(const QUrl& a_url)
{
    return WithPath(a_url, gateway::kResourceTemplatePath);
}

QUrl getNAResourceConfigUri(const QUrl& a_url, const QString& a_strResourceName)
{
    QUrl url = WithPath(a_url, gateway::kNAResourceConfigPath);
    url.setQuery(QString("resourcename=%1&outform=xml&client_version=1.1").arg(a_strResourceName));
    return url;
}

} // namespace qt
} // namespace q7
