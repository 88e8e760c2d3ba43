// The process table over /proc, checked against a child this test starts: a copy of sleep under
// a name longer than the kernel keeps.
#include <process/proc_table.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const int kName[] = {BSD_CTL_KERN, BSD_KERN_PROC, BSD_KERN_PROC_ALL};

std::vector<bsd_kinfo_proc> Table()
{
    size_t len = 0;
    EXPECT_EQ(bsd_sysctl_proc(kName, 3, nullptr, &len), 0);
    std::vector<bsd_kinfo_proc> recs(len / sizeof(bsd_kinfo_proc));
    len = recs.size() * sizeof(bsd_kinfo_proc);
    EXPECT_EQ(bsd_sysctl_proc(kName, 3, recs.data(), &len), 0);
    EXPECT_EQ(len % sizeof(bsd_kinfo_proc), 0u);
    recs.resize(len / sizeof(bsd_kinfo_proc));
    return recs;
}

class SleepingChild {
public:
    explicit SleepingChild(const std::string& a_path)
    {
        std::filesystem::copy_file("/bin/sleep", a_path, std::filesystem::copy_options::overwrite_existing);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl(a_path.c_str(), a_path.c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until the exec has happened the child still carries this program's image.
        char buf[4096];
        for (int i = 0; i < 500; ++i) {
            if (proc_pidpath(m_pid, buf, sizeof(buf)) > 0 && a_path == buf)
                break;
            ::usleep(10000);
        }
    }
    ~SleepingChild()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
};

TEST(ProcessTable, ChildFoundByPidShortNameAndPath)
{
    char tmpl[] = "/tmp/proctableXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/abcdefghijklmnopqrst";
    {
        SleepingChild child(path);
        bool found = false;
        bool self = false;
        int prev = 0;
        for (const bsd_kinfo_proc& r : Table()) {
            EXPECT_GT(r.kp_proc.p_pid, prev) << "records in ascending pid order";
            prev = r.kp_proc.p_pid;
            if (r.kp_proc.p_pid == ::getpid())
                self = true;
            if (r.kp_proc.p_pid != child.pid())
                continue;
            found = true;
            EXPECT_STREQ(r.kp_proc.p_comm, "abcdefghijklmno") << "the kernel's 15 characters";
        }
        EXPECT_TRUE(found);
        EXPECT_TRUE(self);
        char buf[BSD_PROC_PIDPATHINFO_MAXSIZE];
        ASSERT_GT(proc_pidpath(child.pid(), buf, sizeof(buf)), 0);
        EXPECT_EQ(std::string(buf), path);
        char small[5];
        EXPECT_EQ(proc_pidpath(child.pid(), small, sizeof(small)), 4);
        EXPECT_EQ(std::string(small), path.substr(0, 4));
    }
    std::filesystem::remove_all(tmpl);
}

TEST(ProcessTable, SizeRulesAndErrors)
{
    size_t len = 0;
    ASSERT_EQ(bsd_sysctl_proc(kName, 3, nullptr, &len), 0);
    EXPECT_GT(len, 0u);
    EXPECT_EQ(len % sizeof(bsd_kinfo_proc), 0u);

    // Room for one record: that one, and ENOMEM.
    bsd_kinfo_proc one[2] = {};
    len = sizeof(bsd_kinfo_proc) + 10;
    errno = 0;
    EXPECT_EQ(bsd_sysctl_proc(kName, 3, one, &len), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(len, sizeof(bsd_kinfo_proc));
    EXPECT_GT(one[0].kp_proc.p_pid, 0);
    EXPECT_EQ(one[1].kp_proc.p_pid, 0) << "nothing past the room given";

    const int other[] = {BSD_CTL_KERN, BSD_KERN_PROC, 1};
    errno = 0;
    EXPECT_EQ(bsd_sysctl_proc(other, 3, nullptr, &len), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(bsd_sysctl_proc(kName, 2, nullptr, &len), -1);
    EXPECT_EQ(bsd_sysctl_proc(kName, 3, nullptr, nullptr), -1);

    char buf[64];
    EXPECT_EQ(proc_pidpath(0x7ffffff0, buf, sizeof(buf)), 0) << "no such process";
}

} // namespace
