#include "inspector/EPChecker.h"

#include <inspector/GatewayEndpoints.h>
#include <vettorclient/VettorControl.h>

#include <base/CRFCBase64.h>
#include <base/SystemHelpers.h>
#include <base/UErrorLog.h>
#include <posture/CSignature.h>

#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <QCoreApplication>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace q7::qt {

namespace fs = std::filesystem;

namespace {

struct CheckType {
    const char* id;
    unsigned type;
};
// Exact, case-sensitive ids.
const CheckType kCheckTypes[] = {
    {"process_checker_inspector", 0},      {"file_checker_inspector", 1},         {"oesis_v3_inspector", 2},
    {"machine_cert_checker_inspector", 3}, {"machine_info_checker_inspector", 4}, {"oesis_v4_inspector", 6}};

std::string UpToNul(const std::string& a_str)
{
    return std::string(a_str.c_str());
}
std::string Base64(const std::string& a_str)
{
    return a_str.empty() ? std::string() : CRFCBase64::Encode(a_str.c_str()).toStdString();
}

std::string ApplicationFolder()
{
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::applicationDirPath().toUtf8().toStdString();
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

} // namespace

std::string bundledVettorPath()
{
    return ApplicationFolder() + "/../Helpers/" + "Vettor";
}

std::string getHostName()
{
    char buffer[512] = {};
    bool ok = false;
    if (CFStringRef name = SCDynamicStoreCopyComputerName(nullptr, nullptr)) {
        ok = CFStringGetCString(name, buffer, sizeof(buffer), kCFStringEncodingUTF8);
        CFRelease(name);
    }
    if (!ok) {
        std::memset(buffer, 0, sizeof(buffer));
        if (::gethostname(buffer, sizeof(buffer)) != 0) {
            const int e = errno;
            ULOG(1, "error occurred", e, std::strerror(e));
        }
        buffer[sizeof(buffer) - 1] = 0;
    }
    return Base64(buffer);
}

bool EPChecker::PrepareClientData()
{
    try {
        const std::string host = getHostName();
        std::string text = "session=" + sessionId + "&device_info=";
        if (deviceInfo.empty()) {
            const std::string xml =
                "<agent_info><version>2.0</version><platform>" + GetOSShortName().toStdString() + "</platform><cpu>" +
                GetProcessArchitecture().toStdString() +
                "</cpu><javascript>yes</javascript><activex>no</activex><plugin>yes</plugin><hostname>" + host +
                "</hostname></agent_info>";
            deviceInfo = Base64(xml);
        }
        text += deviceInfo;
        text += "&agent_result=" + Base64(UpToNul(agentResult));
        text += "&token=" + securityToken;
        CSignature signer;
        const CString signature = signer.Sign(CString(text.c_str()));
        if (signature.IsEmpty()) {
            ULOG(1, "Creating signature failed", text.c_str());
            return false;
        }
        text += "&signature=" + signature.toStdString();
        clientData = gateway::kClientDataForm + Base64(text);
        return true;
    } catch (const std::exception& e) {
        ULOG(1, "PrepareClientData failed", e.what());
        return false;
    }
}

bool EPChecker::RunCheck()
{
    for (const CheckType& t : kCheckTypes)
        if (inspectorId == t.id)
            return RunVettorCheck(t.type);
    ULOG(1, "Unknown inspector ID =", inspectorId.c_str());
    return false;
}

bool EPChecker::RunVettorCheck(unsigned a_nCheckType)
{
    try {
        const uint32_t code = a_nCheckType + (continuousCheck ? kVettorContinuousBit : 0);
        const bool oesis = inspectorId == "oesis_v4_inspector" || inspectorId == "oesis_v3_inspector";
        const std::string request = UpToNul(oesis ? agentExpression : inspectorData);
        const Bytes bytes(request.begin(), request.end());
        Bytes result;
        if (IsBundledExecutable(programPath)) {
            VettorControlPosix client(programPath, gatewayUrl, sessionId, nonce);
            client.PerformCheckPosix(code, bytes, result);
        } else {
            PerformCheck(programPath, gatewayUrl, sessionId, nonce, code, bytes, result);
        }
        // The verdict is in the output; the status word is not consulted.
        agentResult.assign(result.begin(), result.end());
        return true;
    } catch (const std::exception& e) {
        ULOG(1, "Failed in RunVettorCheck", e.what());
    } catch (...) {
        ULOG(1, "Failed in RunVettorCheck: interal error");
    }
    return false;
}

bool EPChecker::IsBundledExecutable(const std::string& a_strPath)
{
    // Throws when neither exists, as the equivalence test does.
    return fs::equivalent(a_strPath, bundledVettorPath());
}

bool EPChecker::GetOesisVersion(std::string& a_strVersion)
{
    try {
        if (!fs::exists(programPath)) {
            ULOG(48, "File not found", programPath.c_str());
            return false;
        }
        VettorControlPosix client(programPath, gatewayUrl, sessionId, nonce);
        Bytes reply;
        if (!client.PerformVersion(reply, kVettorCmdOesisVersion)) {
            ULOG(48, "Failed to get GetOesisVersion version");
            return false;
        }
        a_strVersion.assign(reply.begin(), reply.end());
        return true;
    } catch (const std::exception& e) {
        ULOG(1, "Failed in GetOesisVersion", e.what());
    } catch (...) {
        ULOG(1, "Failed in GetOesisVersion: generic error");
    }
    return false;
}

bool EPChecker::InstallOesisLibs(const std::string& a_strPackage, const std::string& a_strSignature,
                                 const std::string& a_strVersion)
{
    try {
        if (!fs::exists(programPath)) {
            ULOG(48, "File not found", programPath.c_str());
            return false;
        }
        VettorControlPosix client(programPath, gatewayUrl, sessionId, nonce);
        Bytes unused;
        return client.PerformInstall(a_strPackage, a_strSignature, a_strVersion, unused, kVettorCmdInstall);
    } catch (const std::exception& e) {
        ULOG(1, "Failed in InstallOesisLibs", e.what());
    } catch (...) {
        ULOG(1, "Failed in InstallOesisLibs: generic error");
    }
    return false;
}

bool EPChecker::GetVettorVersion(std::string& a_strVersion)
{
    try {
        if (!fs::exists(programPath)) {
            ULOG(48, "File not found", programPath.c_str());
            return false;
        }
        VettorControlPosix client(programPath, gatewayUrl, sessionId, nonce);
        Bytes reply;
        if (!client.PerformVersion(reply, kVettorCmdVersion)) {
            ULOG(48, "Failed to get GetVettorVersion version");
            return false;
        }
        a_strVersion.assign(reply.begin(), reply.end());
        return true;
    } catch (const std::exception& e) {
        ULOG(1, "Failed in GetVettorVersion", e.what());
    } catch (...) {
        ULOG(1, "Failed in GetVettorVersion: generic error");
    }
    return false;
}

} // namespace q7::qt
