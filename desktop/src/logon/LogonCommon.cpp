#include <desktop/LogonCommon.h>

#include <posture/CSignature.h>

#include <base/CRFCBase64.h>
#include <base/UErrorLog.h>

#include <CoreFoundation/CFHolder.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kHostNameBuffer = 512;
const char kShortDevInfo[] =
    "<agent_info><type>standalone</type><version>1.0</version><platform>MacOSX</platform></agent_info>";

QString base64(const QByteArray& a_bytes)
{
    return QString::fromLatin1(
        CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(a_bytes.constData()), a_bytes.size()).c_str());
}

} // namespace

QString LogonCommon::GetOSShortName()
{
    return QStringLiteral("MacOS");
}

QString LogonCommon::GetProcessArchitecture()
{
    return QStringLiteral("x86_64");
}

QString LogonCommon::getHostName()
{
    char buffer[kHostNameBuffer] = {};
    CFHolder<CFStringRef> name(SCDynamicStoreCopyComputerName(nullptr, nullptr));
    if (!name.get() || !CFStringGetCString(name.get(), buffer, sizeof buffer, kCFStringEncodingUTF8)) {
        std::memset(buffer, 0, sizeof buffer);
        if (gethostname(buffer, sizeof buffer) != 0) {
            const int error = errno;
            ULOG_FN(LOGLEVEL_ERROR, "getHostname()", "error occurred, %1, %2", error, std::strerror(error));
        }
        buffer[sizeof buffer - 1] = 0;
    }
    return QString::fromUtf8(buffer);
}

QString LogonCommon::formatDevInfo(const QString& a_version, const QString& a_type, bool a_epsCapable,
                                   bool a_customProtocol, const QString& a_landingUri)
{
    if (a_version == QLatin1String("1.0"))
        return base64(QByteArray(kShortDevInfo));
    const QString yesNo[] = {QStringLiteral("no"), QStringLiteral("yes")};
    const QString text =
        QStringLiteral("<agent_info><type>") + a_type + QStringLiteral("</type><version>") + a_version +
        QStringLiteral("</version><platform>") + GetOSShortName() + QStringLiteral("</platform><cpu>") +
        GetProcessArchitecture() + QStringLiteral("</cpu><javascript>") + yesNo[a_epsCapable] +
        QStringLiteral("</javascript><activex>no</activex><plugin>") + yesNo[a_epsCapable] +
        QStringLiteral("</plugin><landinguri>") + a_landingUri + QStringLiteral("</landinguri><hostname>") +
        base64(getHostName().toUtf8()) + QStringLiteral("</hostname><custom_protocol>") + yesNo[a_customProtocol] +
        QStringLiteral("</custom_protocol></agent_info>");
    return base64(text.toUtf8());
}

QString LogonCommon::formatClientData(const QString& a_session, const QString& a_devInfo, const QString& a_agentResult,
                                      const QString& a_token, const unsigned char* a_pKey)
{
    // The platform's default 8-bit encoding: Latin-1 here; the Base64 parts are ASCII anyway.
    const QByteArray text = (QStringLiteral("session=") + a_session + QStringLiteral("&device_info=") + a_devInfo +
                             QStringLiteral("&agent_result=") + a_agentResult + QStringLiteral("&token=") + a_token)
                                .toLatin1();
    CString signature;
    if (a_pKey) {
        CSignature signer(a_pKey);
        signature = signer.Sign(CString(text.constData(), text.size()));
    } else {
        CSignature signer;
        signature = signer.Sign(CString(text.constData(), text.size()));
    }
    return base64(text + "&signature=" + QByteArray(signature.c_str()));
}
