// Runs the current googletest case again inside dbus-run-session: a private session bus of its
// own, which the case also takes as its system bus. Skips when dbus-run-session is missing.
#pragma once

#include <netns/Sandbox.h>

#include <QByteArray>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

inline const char* const kPrivateBusVariable = "DESKGATE_TEST_PRIVATE_BUS";

inline int RerunCurrentTestOnPrivateBus()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return -1;
    setenv(kPrivateBusVariable, "1", 1);
    const int rc = netns::Run({"dbus-run-session", "--", std::string(self, static_cast<size_t>(n)),
                               std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
    unsetenv(kPrivateBusVariable);
    return rc;
}

#define PRIVATE_BUS_RUN_INSIDE()                                                                  \
    do {                                                                                          \
        if (qgetenv(kPrivateBusVariable) != "1") {                                                \
            if (!QFile::exists("/usr/bin/dbus-run-session"))                                      \
                GTEST_SKIP() << "needs dbus-run-session (tools/install-deps)";                    \
            ASSERT_EQ(RerunCurrentTestOnPrivateBus(), 0) << "the case failed on its private bus"; \
            return;                                                                               \
        }                                                                                         \
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));                  \
    } while (0)
