#include "endscope/PolicyReply.h"

#include "endscope/Session.h"

#include <inspector/GatewayEndpoints.h>

#include <base/URLCoding.h>

#include <QCryptographicHash>

#include <stdexcept>

namespace q7::qt {

std::string GetElementContent(const std::string& a_strText, const std::string& a_strTag)
{
    const std::string open = "<" + a_strTag + ">";
    const size_t begin = a_strText.find(open);
    if (begin == std::string::npos)
        return {};
    const size_t from = begin + open.size();
    const size_t end = a_strText.find("</" + a_strTag + ">", from);
    if (end == std::string::npos)
        throw std::runtime_error("Failed to find closing tag for " + a_strTag);
    return a_strText.substr(from, end - from);
}

namespace {
std::string Decoded(const std::string& a_str)
{
    const CString decoded = URLDecode(CString(a_str.c_str(), static_cast<int>(a_str.size())));
    return std::string(decoded, static_cast<size_t>(decoded.GetLength()));
}
} // namespace

void ReadPolicyReply(const std::string& a_strReply, const std::string& a_strSessionId,
                     const std::string& a_strCurrentUrl, EPChecker& a_checker)
{
    // Up to a NUL byte, as the reply text ends there.
    const std::string reply(a_strReply.c_str());
    const auto get = [&](const std::string& a_tag) { return GetElementContent(reply, a_tag); };
    const auto inspector = [&](const char* a_name) {
        return get(gateway::kInspectorElementPrefix + std::string(a_name));
    };
    if (std::string v = get(gateway::kDeviceInfoElement); !v.empty())
        a_checker.deviceInfo = v;
    a_checker.sessionId = a_strSessionId;
    if (std::string v = get(gateway::kUrlElement); !v.empty())
        a_checker.agentUrl = Decoded(v);
    a_checker.agentName = get(gateway::kNameElement);
    a_checker.securityToken = get(gateway::kSecurityTokenElement);
    a_checker.lastAgent = get(gateway::kLastAgentElement) == "1";
    a_checker.inspectionMethod = inspector("inspection_method");
    a_checker.continuousCheck = inspector("continuous_check") == "1";
    a_checker.inspectorId = inspector("id");
    a_checker.nonce = inspector("nonce");
    a_checker.inspectorData = inspector("data");
    if (std::string v = inspector("agent_expression"); !v.empty())
        a_checker.agentExpression = Decoded(v);
    a_checker.inspectorName = inspector("name");
    if (std::string v = get(gateway::kInspectorPackageUrlElement); !v.empty())
        a_checker.packageUrl = Decoded(v);
    a_checker.inspectorVersion = inspector("version");
    a_checker.packageSignature = inspector("package_signature");
    if (!a_strCurrentUrl.empty())
        a_checker.gatewayUrl = a_strCurrentUrl;
}

QString MachineHash(const QString& a_strHardwareDetails, const QString& a_strSessionId)
{
    QByteArray input = (a_strHardwareDetails + truncatedSid(a_strSessionId)).toUtf8();
    if (const int nul = input.indexOf('\0'); nul >= 0)
        input.truncate(nul);
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha512).toHex());
}

QNetworkCookie createCookie(const QString& a_strName, const QString& a_strValue, bool a_bSecure)
{
    QNetworkCookie cookie(a_strName.toUtf8(), a_strValue.toUtf8());
    cookie.setSecure(a_bSecure);
    cookie.setPath("/");
    return cookie;
}

} // namespace q7::qt
