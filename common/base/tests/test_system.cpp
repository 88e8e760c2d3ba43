// System helpers: error texts, identifiers, the program's own path.
#include <base/HomeFolder.h>
#include <base/SystemHelpers.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(SystemHelpersTest, ErrorText)
{
    EXPECT_STREQ("0x2, No such file or directory", GetErrorText(ENOENT));
    EXPECT_STREQ("0x6f, Connection refused", GetErrorText(ECONNREFUSED));
    CString unknown = GetErrorText(0xC0000520u);
    EXPECT_EQ(0, std::string(unknown).rfind("0xc0000520, ", 0)) << unknown;
}

TEST(SystemHelpersTest, GeneratedIdsAreUniqueAcrossThreads)
{
    std::mutex m;
    std::set<std::string> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                std::string id(SGenerateID());
                std::lock_guard<std::mutex> l(m);
                ids.insert(id);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(4000u, ids.size());
}

TEST(SystemHelpersTest, ModuleFileNameIsThisProgram)
{
    CString path;
    ASSERT_TRUE(SGetModuleFileName(path));
    EXPECT_EQ('/', path.GetAt(0));
    EXPECT_NE(std::string::npos, std::string(path).find("base_codec_test"));
    EXPECT_EQ(0, access(path, X_OK));
    EXPECT_STREQ(path, SGetModuleFileName());
}

TEST(SystemHelpersTest, FixedNamesAndFeatures)
{
    EXPECT_STREQ("MacOS", GetOSShortName());
    EXPECT_STREQ("x64", GetProcessArchitecture());
    EXPECT_EQ(3000000u, q7::Features::DTLSSendTimeout());
    EXPECT_EQ(3000000u, q7::Features::DTLSRecvTimeout());
    CString ua = q7::Features::UserAgentString::GetUserAgentString();
    EXPECT_FALSE(ua.IsEmpty());
    EXPECT_LT(ua.GetLength(), 1000) << "the tunnel library keeps at most 999 characters";
}

// HOME first when set and not empty, else the password database's entry of the user given.
TEST(HomeFolderTest, EnvironmentThenPasswordEntry)
{
    std::string name, home;
    ASSERT_TRUE(q7::system::PasswordEntry(0, &name, &home));
    EXPECT_EQ(name, "root");
    const uid_t noEntry = 54321;
    ASSERT_FALSE(q7::system::PasswordEntry(noEntry, nullptr, nullptr)) << "a uid this test takes to have no entry";
    const struct {
        const char* env;
        uid_t uid;
        std::string home;
    } cases[] = {
        {"/tmp/given", 0, "/tmp/given"},       {"", 0, home},          {nullptr, 0, home},
        {"/tmp/given", noEntry, "/tmp/given"}, {nullptr, noEntry, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(q7::system::HomeFolder(c.env, c.uid), c.home) << (c.env ? c.env : "(unset)") << " " << c.uid;
}
