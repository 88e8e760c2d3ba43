// Test helpers around tools/sandbox: run a command, or the current googletest case, inside
// private mount, network, UTS and PID namespaces.
//
// Tests that change system state call SANDBOX_RUN_INSIDE(opts) first in their body: outside the
// sandbox it re-runs this very test case there (same binary, --gtest_filter) and reports that run's
// result, skipping without root; inside it does nothing and the test body goes on.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace netns {

inline constexpr int kSkipStatus = 77; // tools/sandbox: not root, or no namespaces here

struct SandboxOptions {
    bool veth = false;                    // gateway namespace "gw" joined by veth0/veth1
    std::vector<std::string> gateway;     // command run in the gateway namespace (implies veth)
    std::vector<std::string> tuns;        // TUN devices in the sandbox
    std::vector<std::string> gatewayTuns; // TUN devices in the gateway namespace
    std::vector<std::string> shares;      // host folders left shared (e.g. a /tmp fixture folder)
    std::string agent;                    // the configuration agent's program, run for the test's life
};

// True inside tools/sandbox.
bool InSandbox();
bool IsRoot();

// Path of tools/sandbox in this source tree.
std::string SandboxPath();

// Runs a_argv (no shell) and waits. Returns its exit status (128+signal when killed, -1 when it
// could not start); its standard output goes to *a_output when given, else stays inherited.
int Run(const std::vector<std::string>& a_argv, std::string* a_output = nullptr);

// Runs iproute2's "ip" with a_args: its output, or "" when it fails (a test failure naming the
// command and its output, unless a_bMustSucceed is false).
std::string Ip(std::vector<std::string> a_args, bool a_bMustSucceed = true);

// Runs a_argv inside a new sandbox; the result as Run (kSkipStatus when skipped).
int RunInSandbox(const SandboxOptions& a_opts, const std::vector<std::string>& a_argv, std::string* a_output = nullptr);

// Runs the current googletest case again inside a new sandbox; the result as Run.
int RerunCurrentTestInSandbox(const SandboxOptions& a_opts);

} // namespace netns

#define SANDBOX_RUN_INSIDE(...)                                                              \
    do {                                                                                     \
        if (!::netns::InSandbox()) {                                                         \
            if (!::netns::IsRoot())                                                          \
                GTEST_SKIP() << "needs root: runs in private network and mount namespaces";  \
            const int sandboxRc_ = ::netns::RerunCurrentTestInSandbox(__VA_ARGS__);          \
            if (sandboxRc_ == ::netns::kSkipStatus)                                          \
                GTEST_SKIP() << "namespaces are not available on this machine";              \
            ASSERT_EQ(sandboxRc_, 0) << "the test failed inside the sandbox (output above)"; \
            return;                                                                          \
        }                                                                                    \
    } while (0)
