// Runs one endpoint check from Endscope.app/Contents/MacOS (so its vettor is the bundled one)
// and prints what the checker holds afterwards:
//   epchecker_probe URL SID ID CONTINUOUS NONCE DATA TOKEN
// prints "check=0|1", "agent=<hex>", "client=<client data>", "again=<client data of a second call>";
//   epchecker_probe bundled PATH...
// prints per path "1" or "0" (whether it is the bundled vettor) or "throws", one a line.
#include <inspector/EPChecker.h>

#include "VettorProcess.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "bundled") {
        for (int i = 2; i < argc; ++i) {
            try {
                std::printf("%d\n", q7::qt::EPChecker::IsBundledExecutable(argv[i]) ? 1 : 0);
            } catch (const std::exception&) {
                std::printf("throws\n");
            }
        }
        return 0;
    }
    if (argc < 8)
        return 2;
    ::signal(SIGPIPE, SIG_IGN); // as Endscope does
    q7::qt::EPChecker checker(q7::qt::bundledVettorPath());
    checker.gatewayUrl = argv[1];
    checker.sessionId = argv[2];
    checker.inspectorId = argv[3];
    checker.continuousCheck = std::string(argv[4]) == "1";
    checker.nonce = argv[5];
    checker.inspectorData = argv[6];
    checker.securityToken = argv[7];
    const bool first = checker.PrepareClientData();
    const std::string before = checker.clientData;
    const bool ran = checker.RunCheck();
    const bool second = checker.PrepareClientData();
    std::printf("check=%d\nagent=%s\nfirst=%s\nclient=%s\nsigned=%d\n", ran ? 1 : 0,
                posturetest::Hex(checker.agentResult).c_str(), before.c_str(), checker.clientData.c_str(),
                first && second ? 1 : 0);
    return 0;
}
