// The login-item lists as autostart entries: a bundle whose path needs quoting is written as an
// entry the desktop tools accept and resolves back to the same bundle; properties are extension
// keys; entries of other programs and unresolvable ones are items too.
#include <CoreFoundation/CFHolder.h>
#include <CoreServices/LSSharedFileList.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string text(CFStringRef a_str)
{
    char buffer[4096] = {};
    return a_str && CFStringGetCString(a_str, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "";
}

CFHolder<CFURLRef> fileURL(const std::string& a_path)
{
    CFHolder<CFStringRef> path(CFStringCreateWithCString(nullptr, a_path.c_str(), kCFStringEncodingUTF8));
    return CFHolder<CFURLRef>(CFURLCreateWithFileSystemPath(nullptr, path.get(), kCFURLPOSIXPathStyle, true));
}

std::string readAll(const std::string& a_path)
{
    std::ifstream in(a_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LoginItems : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/login-items-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_root = fs::canonical(templ).string();
        setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        fs::create_directories(m_root + "/config/autostart");
        m_list.reset(LSSharedFileListCreate(nullptr, kLSSharedFileListSessionLoginItems, nullptr));
        ASSERT_NE(m_list.get(), nullptr);
    }
    void TearDown() override
    {
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(m_root);
    }

    std::string makeBundle(const std::string& a_name, const std::string& a_executable)
    {
        const std::string bundle = m_root + "/" + a_name;
        fs::create_directories(bundle + "/Contents/MacOS");
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>"
            << a_executable << "</string></dict></plist>";
        std::ofstream(bundle + "/Contents/MacOS/" + a_executable) << "#!/bin/sh\n";
        fs::permissions(bundle + "/Contents/MacOS/" + a_executable, fs::perms::owner_all);
        return bundle;
    }

    std::string m_root;
    CFHolder<LSSharedFileListRef> m_list;
};

} // namespace

TEST_F(LoginItems, QuotedPathsRoundTripAndPassTheValidator)
{
    const std::string bundle = makeBundle("My $HOME \"VPN\" 100%.app", "Run Me");
    const void* keys[] = {CFSTR("com.apple.loginitem.HideOnLaunch")};
    const void* values[] = {kCFBooleanFalse};
    CFHolder<CFDictionaryRef> props(
        CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFHolder<LSSharedFileListItemRef> item(LSSharedFileListInsertItemURL(m_list.get(), kLSSharedFileListItemLast,
                                                                         CFSTR("My VPN"), nullptr,
                                                                         fileURL(bundle).get(), props.get(), nullptr));
    ASSERT_NE(item.get(), nullptr);
    CFHolder<CFStringRef> entry(LSSharedFileListItemCopyEntryPath(item.get()));
    const std::string path = text(entry.get());
    EXPECT_EQ(fs::path(path).parent_path(), m_root + "/config/autostart");
    const std::string content = readAll(path);
    EXPECT_NE(content.find("\nName=My VPN\n"), std::string::npos) << content;
    EXPECT_NE(content.find("\nX-LoginItem-com-apple-loginitem-HideOnLaunch=false\n"), std::string::npos) << content;
    if (access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        char tool[] = "/usr/bin/desktop-file-validate";
        char* argv[] = {tool, const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, tool, nullptr, nullptr, argv, environ), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << content;
    }

    CFHolder<CFArrayRef> snapshot(LSSharedFileListCopySnapshot(m_list.get(), nullptr));
    ASSERT_EQ(CFArrayGetCount(snapshot.get()), 1);
    auto listed = static_cast<LSSharedFileListItemRef>(const_cast<void*>(CFArrayGetValueAtIndex(snapshot.get(), 0)));
    CFHolder<CFURLRef> resolved(
        LSSharedFileListItemCopyResolvedURL(listed, kLSSharedFileListNoUserInteraction, nullptr));
    ASSERT_NE(resolved.get(), nullptr) << content;
    EXPECT_TRUE(CFEqual(resolved.get(), fileURL(bundle).get())) << text(CFURLGetString(resolved.get()));
    CFHolder<CFTypeRef> hide(LSSharedFileListItemCopyProperty(listed, CFSTR("com.apple.loginitem.HideOnLaunch")));
    EXPECT_EQ(hide.get(), static_cast<CFTypeRef>(kCFBooleanFalse));
    EXPECT_EQ(LSSharedFileListItemRemove(m_list.get(), listed), kLSSharedFileListNoErr);
    EXPECT_EQ(LSSharedFileListItemRemove(m_list.get(), listed), kLSSharedFileListItemNotFound);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(LoginItems, ForeignAndUnresolvableEntries)
{
    const std::string folder = m_root + "/config/autostart/";
    std::ofstream(folder + "a.desktop") << "[Desktop Entry]\nType=Application\nName=A\nExec=sh -c true\n";
    std::ofstream(folder + "b.desktop") << "[Desktop Entry]\nType=Application\nName=B\nExec=/nowhere/b %u\n";
    std::ofstream(folder + "c.desktop") << "[Other Group]\nExec=/bin/sh\n";
    std::ofstream(folder + "d.desktop") << "[Desktop Entry]\nExec=\"/bin/s\n";
    fs::create_symlink("/etc/passwd", folder + "e.desktop");
    CFHolder<CFArrayRef> snapshot(LSSharedFileListCopySnapshot(m_list.get(), nullptr));
    ASSERT_EQ(CFArrayGetCount(snapshot.get()), 4) << "a link is no entry";
    std::vector<std::string> resolved;
    for (CFIndex i = 0; i < 4; ++i) {
        auto item = static_cast<LSSharedFileListItemRef>(const_cast<void*>(CFArrayGetValueAtIndex(snapshot.get(), i)));
        CFErrorRef error = nullptr;
        CFHolder<CFURLRef> url(LSSharedFileListItemCopyResolvedURL(item, 0, &error));
        CFHolder<CFErrorRef> errorHolder(error);
        EXPECT_EQ(url.get() == nullptr, error != nullptr);
        CFHolder<CFStringRef> path(url.get() ? CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle) : nullptr);
        resolved.push_back(text(path.get()));
    }
    EXPECT_EQ(resolved, (std::vector<std::string>{fs::canonical("/bin/sh").string(), "", "", ""}));
}

TEST(LoginItemLists, UnknownListAndMissingArguments)
{
    EXPECT_EQ(LSSharedFileListCreate(nullptr, CFSTR("com.example.list"), nullptr), nullptr);
    CFHolder<LSSharedFileListRef> global(LSSharedFileListCreate(nullptr, kLSSharedFileListGlobalLoginItems, nullptr));
    ASSERT_NE(global.get(), nullptr);
    EXPECT_EQ(LSSharedFileListInsertItemURL(global.get(), kLSSharedFileListItemLast, nullptr, nullptr, nullptr, nullptr,
                                            nullptr),
              nullptr);
    EXPECT_EQ(LSSharedFileListItemRemove(global.get(), nullptr), kLSSharedFileListParamError);
    EXPECT_EQ(LSSharedFileListSetAuthorization(nullptr, nullptr), kLSSharedFileListParamError);
}
