#include <hardware/sysctl_hw.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FakeRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("sysctl_hw_" + std::to_string(getpid()));
        fs::create_directories(m_root / "sys/class/dmi/id");
        fs::create_directories(m_root / "etc");
        fs::create_directories(m_root / "proc/sys/kernel/random");
        write("sys/class/dmi/id/product_name", "  Fake Model 1,2\n");
        write("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
        write("proc/sys/kernel/random/boot_id", "aaaabbbb-cccc-dddd-eeee-ffff00001111\n");
        bsd_sysctl_set_root(m_root.string());
    }
    void TearDown() override
    {
        bsd_sysctl_set_root("");
        fs::remove_all(m_root);
    }
    void write(const std::string& a_rel, const std::string& a_text) { std::ofstream(m_root / a_rel) << a_text; }

    static std::string read(const char* a_name)
    {
        size_t size = 0;
        if (bsd_sysctlbyname(a_name, nullptr, &size, nullptr, 0) != 0)
            return "<errno " + std::to_string(errno) + ">";
        std::string value(size, 'x');
        if (bsd_sysctlbyname(a_name, value.data(), &size, nullptr, 0) != 0)
            return "<errno " + std::to_string(errno) + ">";
        EXPECT_EQ(size, value.size());
        EXPECT_EQ(value.back(), '\0');
        value.pop_back();
        return value;
    }

    fs::path m_root;
};

} // namespace

TEST_F(FakeRoot, ValuesAsMacOSGivesThem)
{
    EXPECT_EQ(read("hw.model"), "Fake Model 1,2");
    EXPECT_EQ(read("kern.uuid"), "01234567-89AB-CDEF-0123-456789ABCDEF");
    EXPECT_EQ(read("kern.bootsessionuuid"), "AAAABBBB-CCCC-DDDD-EEEE-FFFF00001111");
    EXPECT_EQ(read("kern.kernelcacheuuid"), "<errno " + std::to_string(ENOENT) + ">");
    EXPECT_EQ(read("kern.nosuchthing"), "<errno " + std::to_string(ENOENT) + ">");
}

TEST_F(FakeRoot, SmallBufferWritesAndBadInput)
{
    char buf[4] = {};
    size_t size = sizeof buf;
    EXPECT_EQ(bsd_sysctlbyname("hw.model", buf, &size, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(buf, 4), "Fake");

    size = sizeof buf;
    EXPECT_EQ(bsd_sysctlbyname("hw.model", nullptr, &size, "x", 1), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(bsd_sysctlbyname(nullptr, nullptr, &size, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);

    // A machine id that is no 32-digit hexadecimal text, an empty model, a missing boot id.
    write("etc/machine-id", "not-an-id\n");
    write("sys/class/dmi/id/product_name", "\n");
    fs::remove(m_root / "proc/sys/kernel/random/boot_id");
    for (const char* name : {"kern.uuid", "hw.model", "kern.bootsessionuuid"})
        EXPECT_EQ(read(name), "<errno " + std::to_string(ENOENT) + ">") << name;
}

TEST(RealSystem, BootSessionIsAUuid)
{
    size_t size = 0;
    ASSERT_EQ(bsd_sysctlbyname("kern.bootsessionuuid", nullptr, &size, nullptr, 0), 0);
    EXPECT_EQ(size, 37u);
}
