// The trusted-site file: exact bytes after answers, expiry at load, matching, and what a failed
// or killed write leaves behind.
#include <inspector/TrustedSiteList.h>

#include <base/UErrorLog.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using q7::sl::TrustedSiteList;

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::string ReadFile(const std::string& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
void WriteFile(const std::string& a_path, const std::string& a_text)
{
    std::ofstream(a_path, std::ios::binary) << a_text;
}

class TrustedSites : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/trustedsitesXXXXXX";
        m_dir = ::mkdtemp(tmpl);
        m_path = m_dir + "/trusted_sites.xml";
    }
    void TearDown() override
    {
        ::chmod(m_dir.c_str(), 0700);
        fs::remove_all(m_dir);
    }
    std::string m_dir, m_path;
};

std::string Session(const std::string& a_site, const std::string& a_sid, long long a_created)
{
    return "<session><site>" + a_site + "</site><sessionid>" + a_sid + "</sessionid><created>" +
           std::to_string(a_created) + "</created></session>";
}

TEST_F(TrustedSites, ExactBytesAfterAnswers)
{
    int64_t t = 1767000000;
    TrustedSiteList list(m_path.c_str(), [&] { return t; });
    EXPECT_FALSE(fs::exists(m_path)) << "nothing is written before an answer";
    list.TrustSiteForSession("https://gw.example.test", "89abcdef");
    EXPECT_EQ(ReadFile(m_path), kDecl + std::string("<version>1.0</version><sessions>") +
                                    Session("https://gw.example.test", "89abcdef", t) + "</sessions>");
    t += 5;
    list.TrustSitePermenantly("https://other.test:8443");
    list.TrustSitePermenantly("HTTPS://OTHER.TEST:8443"); // the same site
    list.TrustSiteForSession("https://GW.example.test", "89ABCDEF");
    EXPECT_EQ(ReadFile(m_path), kDecl + std::string("<version>1.0</version><sessions>") +
                                    Session("https://gw.example.test", "89abcdef", t - 5) +
                                    "</sessions><sites><site>https://other.test:8443</site></sites>");
    EXPECT_TRUE(list.IsSiteTrusted("https://other.test:8443", "anything"));
    EXPECT_TRUE(list.IsSiteTrusted("https://gw.example.test", "89abcdef"));
    EXPECT_FALSE(list.IsSiteTrusted("https://gw.example.test", "89abcdee"));
    EXPECT_FALSE(list.IsSiteTrusted("https://gw.example.test/", "89abcdef"));
    EXPECT_FALSE(list.IsSiteTrustedPermanently("https://other.test:844"));

    // Escaped text; a new list reads what the old one wrote.
    list.TrustSitePermenantly("https://a<b>&\"'");
    TrustedSiteList again(m_path.c_str(), [&] { return t; });
    EXPECT_TRUE(again.IsSiteTrustedPermanently("https://a<b>&\"'"));
    EXPECT_NE(ReadFile(m_path).find("<site>https://a&lt;b&gt;&amp;&quot;&apos;</site>"), std::string::npos);
}

TEST_F(TrustedSites, ExpiryAtLoad)
{
    const int64_t t = 1767000000;
    const std::string sites = "<sites><site>s</site></sites>";
    // Ages 259200 (kept), 259201 (dropped), a future entry (kept), one without a valid time (left
    // out only when something else expired).
    const std::string original = kDecl + std::string("<sessions>") + Session("a", "1", t - 259200) +
                                 Session("b", "2", t - 259201) + Session("c", "3", t + 1000) +
                                 "<other><site>d</site><sessionid>4</sessionid><created> " + std::to_string(t) +
                                 " </created></other><session><site>e</site><created>x</created></session></sessions>" +
                                 sites + "<sessions>" + Session("f", "6", t) + "</sessions>";
    WriteFile(m_path, original);
    TrustedSiteList list(m_path.c_str(), [&] { return t; });
    EXPECT_EQ(ReadFile(m_path), kDecl + sites + "<sessions>" + Session("a", "1", t - 259200) +
                                    Session("c", "3", t + 1000) +
                                    "<session><site>d</site><sessionid>4</sessionid><created> " + std::to_string(t) +
                                    " </created></session></sessions>");
    EXPECT_TRUE(list.IsSiteTrusted("a", "1"));
    EXPECT_FALSE(list.IsSiteTrusted("b", "2"));
    EXPECT_FALSE(list.IsSiteTrusted("f", "6"));

    // Nothing expired: the file is not touched, nor is a file without sessions.
    const std::string kept = kDecl + std::string("<sessions>") + Session("a", "1", t) +
                             "<session><site>e</site><created>x</created></session></sessions>";
    WriteFile(m_path, kept);
    TrustedSiteList same(m_path.c_str(), [&] { return t; });
    EXPECT_EQ(ReadFile(m_path), kept);
    WriteFile(m_path, "<version>1.0</version>");
    TrustedSiteList versionOnly(m_path.c_str(), [&] { return t; });
    EXPECT_EQ(ReadFile(m_path), "<version>1.0</version>");

    // A malformed file: an empty list with a version, the file untouched until an answer.
    WriteFile(m_path, "<sites><site>x</site>");
    TrustedSiteList broken(m_path.c_str(), [&] { return t; });
    EXPECT_FALSE(broken.IsSiteTrustedPermanently("x"));
    EXPECT_EQ(ReadFile(m_path), "<sites><site>x</site>");
    broken.TrustSitePermenantly("y");
    EXPECT_EQ(ReadFile(m_path), kDecl + std::string("<version>1.0</version><sites><site>y</site></sites>"));
}

// A fresh home: the first answer makes "Library/V7Adivirev", private to the user, and a new list
// reads the answer back.
TEST_F(TrustedSites, MissingFoldersAreMadeOnWrite)
{
    const mode_t mask = ::umask(022); // as a user's shell leaves it
    const std::string path = m_dir + "/home/Library/V7Adivirev/trusted_sites.xml";
    fs::create_directory(m_dir + "/home");
    {
        TrustedSiteList list(path.c_str());
        EXPECT_FALSE(fs::exists(m_dir + "/home/Library")) << "nothing is made before an answer";
        list.TrustSitePermenantly("https://gw.example.test");
    }
    ::umask(mask);
    for (const std::string& folder : {m_dir + "/home/Library", m_dir + "/home/Library/V7Adivirev"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        EXPECT_EQ(st.st_uid, ::geteuid()) << folder;
    }
    EXPECT_TRUE(TrustedSiteList(path.c_str()).IsSiteTrustedPermanently("https://gw.example.test"));
}

TEST_F(TrustedSites, ReadOnlyFolderKeepsTheAnswerInMemory)
{
    if (::geteuid() == 0) {
        // Root writes anywhere: take a folder root cannot write into.
        m_path = "/proc/trusted_sites.xml";
    } else {
        ::chmod(m_dir.c_str(), 0500);
    }
    TrustedSiteList list(m_path.c_str());
    list.TrustSitePermenantly("https://gw.example.test");
    EXPECT_TRUE(list.IsSiteTrustedPermanently("https://gw.example.test"));
    EXPECT_FALSE(list.Write());
    EXPECT_FALSE(fs::exists(m_path));
}

TEST_F(TrustedSites, ExistingFileIntactWhenTheWriteFails)
{
    {
        TrustedSiteList list(m_path.c_str());
        list.TrustSitePermenantly("a");
    }
    const std::string before = ReadFile(m_path);
    // A folder that cannot take the temporary file (as nobody when we are root): the old file
    // stays whole, the answer holds in memory.
    ::chmod(m_dir.c_str(), 0555);
    ::chmod(m_path.c_str(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        TrustedSiteList list(m_path.c_str());
        list.TrustSitePermenantly("b");
        ::_exit(list.IsSiteTrustedPermanently("b") && !list.Write() ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(m_path), before);
}

TEST_F(TrustedSites, KillMidWriteLeavesOldOrNew)
{
    for (int round = 0; round < 20; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            TrustedSiteList list(m_path.c_str());
            (void)!::write(ready[1], "r", 1);
            for (int i = 0;; ++i)
                list.TrustSitePermenantly("https://site-" + std::to_string(i) + std::string(2000, 'x'));
        }
        ::close(ready[1]);
        char r;
        ASSERT_EQ(::read(ready[0], &r, 1), 1);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(2000 + round * 1500));
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        if (!fs::exists(m_path))
            continue;
        const std::string text = ReadFile(m_path);
        ASSERT_EQ(text.rfind(kDecl, 0), 0u) << round;
        ASSERT_EQ(text.substr(text.size() - 8), "</sites>") << round << ": a torn file";
        for (const auto& e : fs::directory_iterator(m_dir))
            if (e.path() != m_path)
                fs::remove(e.path()); // a temporary file the kill left
    }
}

// The reader recurses per level: a file nested deeper than the limit (also behind quoted "/>"
// and comments) is read as broken, a fresh list; a real list with comments and CDATA loads.
TEST_F(TrustedSites, DeepFilesAreBrokenFiles)
{
    const std::string site = "<sites><site>https://gw.example.test</site></sites>";
    std::string deep, tricky;
    for (int i = 0; i < 20000; ++i)
        deep += "<a>";
    for (int i = 0; i < 40; ++i)
        tricky += "<a x=\"/>\" y='>'><!-- </a> -->";
    const struct {
        std::string text;
        bool trusted;
    } cases[] = {
        {site + deep, false},
        {site + tricky, false},
        {std::string(kDecl) + "<!-- <x><x><x><x><x><x><x><x><x><x><x><x><x><x><x><x><x><x> -->" + site +
             "<sessions><![CDATA[<x><x><x><x><x><x><x><x><x><x><x><x><x><x><x><x><x>]]></sessions>",
         true},
    };
    for (const auto& c : cases) {
        WriteFile(m_path, c.text);
        TrustedSiteList list(m_path.c_str(), [] { return int64_t{1767000000}; });
        EXPECT_EQ(list.IsSiteTrustedPermanently("https://gw.example.test"), c.trusted) << c.text.substr(0, 80);
    }
}

// Without a home folder the list has no file: answers hold in memory, nothing is written.
TEST_F(TrustedSites, WithoutAFileInMemoryOnly)
{
    const bool rootFileBefore = fs::exists("/trusted_sites.xml");
    TrustedSiteList list("");
    list.TrustSiteForSession("https://gw.example.test", "89abcdef");
    EXPECT_TRUE(list.IsSiteTrusted("https://gw.example.test", "89abcdef"));
    EXPECT_FALSE(list.Write());
    EXPECT_EQ(fs::exists("/trusted_sites.xml"), rootFileBefore);
}

} // namespace
