// The open-URL hand-over: the marker taken out of the arguments, the private folder's checks, a
// forwarded URL arriving as an open-URL event, over-long or foreign messages dropped.
#include <launch/OpenUrl.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileOpenEvent>
#include <QUrl>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace standin::launch;

class Opened : public QObject {
public:
    bool eventFilter(QObject*, QEvent* a_event) override
    {
        if (a_event->type() == QEvent::FileOpen)
            urls << static_cast<QFileOpenEvent*>(a_event)->url().toString();
        return false;
    }
    QStringList urls;
};

class Launch : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int argc = 1;
        static char arg0[] = "openurl_test";
        static char* argv[] = {arg0, nullptr};
        if (QCoreApplication::instance() == nullptr)
            new QCoreApplication(argc, argv);
        char tmpl[] = "/tmp/openurlXXXXXX";
        m_run = ::mkdtemp(tmpl);
        ::setenv("XDG_RUNTIME_DIR", m_run.c_str(), 1);
        QCoreApplication::instance()->installEventFilter(&m_opened);
    }
    void TearDown() override
    {
        QCoreApplication::instance()->removeEventFilter(&m_opened);
        ::chmod((m_run + "/q7-launch").c_str(), 0700);
        fs::remove_all(m_run);
    }
    void Pump(const std::function<bool()>& a_done)
    {
        QElapsedTimer t;
        t.start();
        while (!a_done() && t.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::string m_run;
    Opened m_opened;
};

TEST_F(Launch, MarkerIsTakenFromTheArguments)
{
    char a0[] = "prog", m[] = "--standin-open-url", u[] = "q7-iqo:?x=1", extra[] = "more";
    char* argv[] = {a0, m, u, extra, nullptr};
    int argc = 4;
    bool marked = false;
    EXPECT_EQ(TakeOpenUrlArgument(argc, argv, &marked), "q7-iqo:?x=1");
    EXPECT_TRUE(marked);
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "more");
    EXPECT_EQ(argv[2], nullptr);
    char* plain[] = {a0, u, nullptr};
    argc = 2;
    EXPECT_EQ(TakeOpenUrlArgument(argc, plain, &marked), "");
    EXPECT_FALSE(marked) << "a URL without the marker stays a command-line argument";
    EXPECT_EQ(argc, 2);
    char* bare[] = {a0, m, nullptr};
    argc = 2;
    EXPECT_EQ(TakeOpenUrlArgument(argc, bare, &marked), "");
    EXPECT_TRUE(marked);
    EXPECT_EQ(argc, 1);
}

TEST_F(Launch, ForwardedUrlBecomesAnOpenUrlEvent)
{
    EXPECT_FALSE(ForwardToRunningInstance("Endscope", "q7-iqo:?none")) << "nobody listens";
    OpenUrlReceiver receiver;
    ASSERT_TRUE(receiver.listen("Endscope"));
    struct stat st {};
    ASSERT_EQ(::lstat((m_run + "/q7-launch").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const QString url = "q7-iqo:?server=gw.example.test&port=443&protocol=https&sid=%41";
    auto sent = std::async(std::launch::async, [&] { return ForwardToRunningInstance("Endscope", url); });
    Pump([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(sent.get());
    Pump([&] { return !m_opened.urls.isEmpty(); });
    EXPECT_EQ(m_opened.urls, QStringList{QUrl(url, QUrl::TolerantMode).toString()});

    // A length above the cap is refused before anything is read or posted.
    const std::string path = PrivateSocketPath("Endscope");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    const uint32_t huge = kMaxForwardedUrlBytes + 1;
    ASSERT_EQ(::send(fd, &huge, sizeof(huge), MSG_NOSIGNAL), 4);
    char ack = 0;
    ssize_t got = 1;
    Pump([&] {
        got = ::recv(fd, &ack, 1, MSG_DONTWAIT);
        return got == 0;
    });
    EXPECT_EQ(got, 0) << "closed without an answer";
    ::close(fd);
    EXPECT_EQ(m_opened.urls.size(), 1);
}

TEST_F(Launch, OnlyAPrivateFolderOfTheUser)
{
    fs::create_directories(m_run + "/q7-launch");
    ::chmod((m_run + "/q7-launch").c_str(), 0755);
    EXPECT_EQ(PrivateSocketPath("Endscope"), "") << "a folder others can enter";
    ::chmod((m_run + "/q7-launch").c_str(), 0700);
    EXPECT_EQ(PrivateSocketPath("Endscope"), m_run + "/q7-launch/Endscope");
    fs::remove(m_run + "/q7-launch");
    fs::create_directories(m_run + "/elsewhere");
    ::chmod((m_run + "/elsewhere").c_str(), 0700);
    fs::create_directory_symlink(m_run + "/elsewhere", m_run + "/q7-launch");
    EXPECT_EQ(PrivateSocketPath("Endscope"), "") << "a link at the name";
    OpenUrlReceiver receiver;
    EXPECT_FALSE(receiver.listen("Endscope"));
    fs::remove(m_run + "/q7-launch");
    if (::getuid() == 0) {
        fs::create_directories(m_run + "/q7-launch");
        ::chmod((m_run + "/q7-launch").c_str(), 0700);
        ASSERT_EQ(::chown((m_run + "/q7-launch").c_str(), 65534, 65534), 0);
        EXPECT_EQ(PrivateSocketPath("Endscope"), "") << "another user's folder";
    }
}

} // namespace
