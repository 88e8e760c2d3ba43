// CSignature() signs with the installation's key file, read where the installation puts it
// (inside the sandbox, whose "/Library" is its own).
#include <posture/CSignature.h>

#include <base/ClientDataKey.h>

#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(SignatureKeyFile, InstalledKeyFileSigns)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    const std::string shipped = std::string(VPN_SOURCE_DIR) + "/etc/client_data.key";
    unsigned char key[CLIENT_DATA_KEY_LENGTH];
    ASSERT_EQ(LoadClientDataKey(shipped.c_str(), key), 0);
    std::filesystem::create_directories(std::filesystem::path(CLIENT_DATA_KEY_FILE).parent_path());
    std::filesystem::copy_file(shipped, CLIENT_DATA_KEY_FILE);
    CSignature installed;
    CSignature explicitKey(key);
    const CString text("client data to sign");
    EXPECT_EQ(installed.Sign(text).GetLength(), 24);
    EXPECT_EQ(std::string(installed.Sign(text).c_str()), std::string(explicitKey.Sign(text).c_str()));
}

} // namespace
