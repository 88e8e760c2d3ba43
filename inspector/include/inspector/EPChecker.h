// What the gateway's last inspection reply asked for, run as one check through vettor, and the
// signed client data posted back. Every public operation catches and returns false.
#pragma once

#include <string>

namespace q7::qt {

// The Base64 of the computer's name (the dynamic store's, else the host name).
std::string getHostName();
// The application's own vettor: its folder, "/../Helpers/", "Vettor".
std::string bundledVettorPath();

class EPChecker {
public:
    explicit EPChecker(const std::string& a_strProgramPath) : programPath(a_strProgramPath) {}

    bool PrepareClientData();
    bool RunCheck();
    bool RunVettorCheck(unsigned a_nCheckType);
    static bool IsBundledExecutable(const std::string& a_strPath);
    bool GetOesisVersion(std::string& a_strVersion);
    bool InstallOesisLibs(const std::string& a_strPackage, const std::string& a_strSignature,
                          const std::string& a_strVersion);
    bool GetVettorVersion(std::string& a_strVersion);
    void Print() {}

    std::string deviceInfo;
    std::string sessionId;
    std::string agentUrl;
    std::string agentName;
    std::string securityToken;
    bool lastAgent = false;
    std::string inspectionMethod;
    bool continuousCheck = false;
    std::string inspectorId;
    std::string nonce;
    std::string inspectorData;
    std::string agentExpression;
    std::string inspectorName;
    std::string packageUrl;
    std::string inspectorVersion;
    std::string packageSignature;
    std::string agentResult;
    std::string clientData;
    std::string gatewayUrl;
    std::string programPath;
};

} // namespace q7::qt
