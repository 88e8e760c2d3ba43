// Runs one request of the posture-check client, so that vettor's parent is this (signed or
// unsigned) program, and prints what came back:
//   vettor_client_probe VETTOR URL SID NONCE version2|version3
//   vettor_client_probe VETTOR URL SID NONCE check CODE HEXREQUEST
// prints "status=0|1", "reply=<hex>" and "pid=<vettor's pid>", or "error=<text>".
#include <vettorclient/VettorControl.h>

#include "VettorProcess.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/auxv.h>
#include <sys/prctl.h>

// Started set-gid, this process may not read its own /proc/self/environ, where the sanitizers
// look for their options, and the leak checker cannot trace it: no leak check then.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options()
{
    return ::getauxval(AT_SECURE) != 0 ? "detect_leaks=0" : "";
}

int main(int argc, char** argv)
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); // as Endscope does
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s VETTOR URL SID NONCE version2|version3|check [CODE HEXREQUEST]\n", argv[0]);
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN); // as Endscope does
    try {
        q7::VettorControlPosix client(argv[1], argv[2], argv[3], argv[4]);
        q7::Bytes reply;
        bool ok = false;
        const std::string cmd = argv[5];
        if (cmd == "version2" || cmd == "version3") {
            ok = client.PerformVersion(reply, cmd == "version2" ? q7::kVettorCmdVersion : q7::kVettorCmdOesisVersion);
        } else if (cmd == "check" && argc >= 8) {
            const std::string request = posturetest::Unhex(argv[7]);
            ok = client.PerformCheckPosix(static_cast<uint32_t>(std::stoul(argv[6], nullptr, 0)),
                                          q7::Bytes(request.begin(), request.end()), reply);
        } else {
            return 2;
        }
        std::printf("status=%d\nreply=%s\npid=%d\n", ok ? 1 : 0,
                    posturetest::Hex(std::string(reply.begin(), reply.end())).c_str(), static_cast<int>(client.pid()));
    } catch (const std::exception& e) {
        std::printf("error=%s\n", e.what());
    }
    return 0;
}
