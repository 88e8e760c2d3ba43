// System helpers: error texts, identifiers, the program's own path.
#include <base/HomeFolder.h>
#include <base/RootFiles.h>
#include <base/SystemHelpers.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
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

// Root's files are mended to group 0 without group or other write; another user's stay as they
// are, and so does the folder behind a link.
TEST(RootFilesTest, RootsFilesAndFoldersBecomeRootsOnly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    char tmpl[] = "/tmp/rootfilesXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const uid_t kUser = 65534;
    const struct {
        const char* name;
        bool folder;
        uid_t owner;
        gid_t group;
        mode_t mode;
        gid_t groupAfter;
        mode_t modeAfter;
    } cases[] = {
        {"root file, user group", false, 0, kUser, 0664, 0, 0644},
        {"root file, others write", false, 0, 0, 0646, 0, 0644},
        {"root folder, user group", true, 0, kUser, 0775, 0, 0755},
        {"root folder, sticky and open", true, 0, kUser, 01777, 0, 01755},
        {"user file", false, kUser, kUser, 0664, kUser, 0664},
        {"user folder", true, kUser, kUser, 0775, kUser, 0775},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        if (c.folder)
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        else
            ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(q7::system::KeepRootsFile(fd), 0) << c.name;
        ::close(fd);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner) << c.name;
        EXPECT_EQ(st.st_gid, c.groupAfter) << c.name;
        EXPECT_EQ(st.st_mode & 07777, c.modeAfter) << c.name;
    }

    // MakeRootFolder: made when missing, mended when there, a link's folder left alone.
    const std::string made = dir + "/made", left = dir + "/left", link = dir + "/link";
    ASSERT_EQ(q7::system::MakeRootFolder(made.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(left.c_str(), 0775), 0);
    ASSERT_EQ(::chown(left.c_str(), 0, kUser), 0);
    ASSERT_EQ(::chmod(left.c_str(), 0775), 0);
    ASSERT_EQ(::symlink(left.c_str(), link.c_str()), 0);
    EXPECT_EQ(q7::system::MakeRootFolder(link.c_str(), 0755), 0);
    struct stat st;
    ASSERT_EQ(::stat(left.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, kUser);
    EXPECT_EQ(q7::system::MakeRootFolder(left.c_str(), 0755), 0);
    ASSERT_EQ(::stat(left.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(q7::system::MakeRootFolder((dir + "/made/none/deeper").c_str(), 0755), -1);
    std::filesystem::remove_all(dir);
}
