// The gateway HTTPS client, the file downloader and the profile download against a scripted
// Python peer over TLS on the loopback (its CA trusted the way the process's default list is).
#include <inspector/AutoUpdater.h>
#include <inspector/FileDownloader.h>
#include <inspector/HttpNetworkManager.h>
#include <inspector/ProfileManager.h>
#include <endscope/NetworkAccess.h>

#include "TestLog.h"
#include "TestPki.h"
#include "VettorProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace {

namespace fs = std::filesystem;
using q7::qt::Err::HttpNetworkManager;
using Manager = q7::qt::HttpNetworkManager;

const char kSid[] = "0123456789abcdef0123456789ABCDEF";

int g_argc = 1;
char g_arg0[] = "inspector_http_test";
char* g_argv[] = {g_arg0, nullptr};

class Peer : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The tests count the client's temporary files in /tmp: as root the process takes a /tmp
        // of its own first, so that another test's files running beside it are not counted (and
        // all it leaves goes with it).
        if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app = new QApplication(g_argc, g_argv);
        pki = std::make_unique<posturetest::Pki>();
        pki->ca("ca", "/CN=Inspector Test CA");
        pki->issue("srv", "/CN=127.0.0.1", "ca", "01", "IP:127.0.0.1");
        ready = pki->path("ready");
        child = std::make_unique<posturetest::Child>(
            std::vector<std::string>{VPN_PYTHON, std::string(VPN_SOURCE_DIR) + "/inspector/tests/https_peer.py",
                                     pki->path("srv.pem"), pki->path("srv.key"), ready},
            std::vector<std::string>{"PATH=/usr/bin:/bin"});
        for (int i = 0; i < 400 && !fs::exists(ready); ++i)
            ::usleep(25000);
        std::ifstream(ready) >> tls >> plain;
        ASSERT_GT(tls, 0) << "the peer did not start";
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        auto cas = config.caCertificates();
        cas += QSslCertificate::fromPath(QString::fromStdString(pki->path("ca.pem")));
        config.setCaCertificates(cas);
        QSslConfiguration::setDefaultConfiguration(config);
    }
    void TearDown() override
    {
        child.reset();
        pki.reset();
    }
    QApplication* app = nullptr; // lives until the process ends, as in the program
    std::unique_ptr<posturetest::Pki> pki;
    std::unique_ptr<posturetest::Child> child;
    std::string ready;
    int tls = 0;
    int plain = 0;
};
Peer* g_peer = static_cast<Peer*>(::testing::AddGlobalTestEnvironment(new Peer));

QUrl Url(const QString& a_target)
{
    return QUrl(QString("https://127.0.0.1:%1%2").arg(g_peer->tls).arg(a_target));
}

struct Outcome {
    HttpNetworkManager error = HttpNetworkManager::Success;
    QString message;
    std::vector<std::string> events; // "data" per finished reply, "finished" once
    bool done = false;
};

// Runs the client's event loop until its RequestFinished (60 s at most).
Outcome Wait(Manager& a_manager, const std::function<void()>& a_start)
{
    Outcome out;
    QEventLoop loop;
    auto c1 = QObject::connect(&a_manager, &Manager::ResponseDataAvailable,
                               [&](QNetworkReply*) { out.events.push_back("data"); });
    auto c2 = QObject::connect(&a_manager, qOverload<HttpNetworkManager, QString>(&Manager::RequestFinished),
                               [&](HttpNetworkManager a_e, QString a_m) {
                                   out.error = a_e;
                                   out.message = a_m;
                                   out.events.push_back("finished");
                                   out.done = true;
                                   loop.quit();
                               });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    a_start();
    if (!out.done)
        loop.exec();
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    EXPECT_TRUE(out.done) << "no RequestFinished";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return out;
}

Outcome Get(Manager& a_manager, const QString& a_target, uint32_t a_timeout = 30000)
{
    return Wait(a_manager, [&] { a_manager.HttpGet(Url(a_target), a_timeout); });
}

std::string Body(const Manager& a_manager)
{
    return a_manager.responseData.toStdString();
}

std::set<std::string> TempFiles()
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator("/tmp"))
        if (e.path().filename().string().rfind("launcherDownloaded", 0) == 0)
            names.insert(e.path().string());
    return names;
}

// The head without the Accept-Language line, which follows the machine's locale.
std::string Head(const Manager& a_manager)
{
    std::string head = Body(a_manager);
    const size_t at = head.find("Accept-Language: ");
    if (at != std::string::npos)
        head.erase(at, head.find("\r\n", at) + 2 - at);
    return head;
}

TEST(HttpClient, RequestHeadersWithAndWithoutSession)
{
    const std::string host = "127.0.0.1:" + std::to_string(g_peer->tls);
    Manager withSid(kSid, false, false);
    ASSERT_EQ(Get(withSid, "/echo?a=1").error, HttpNetworkManager::Success);
    EXPECT_EQ(Head(withSid), "GET /echo?a=1 HTTP/1.1\r\nHost: " + host +
                                 "\r\nUser-Agent: Mozilla/5.0 (Macintosh) Z7Uzozorad/1.0\r\nAccept-Encoding: gzip\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\nCookie: ZOROzediru=" +
                                 kSid + "\r\nConnection: Keep-Alive\r\n\r\n");
    Manager noSid("", false, false);
    ASSERT_EQ(Get(noSid, "/echo").error, HttpNetworkManager::Success);
    EXPECT_EQ(Head(noSid), "GET /echo HTTP/1.1\r\nHost: " + host +
                               "\r\nUser-Agent: Mozilla/5.0 (Macintosh) Z7Uzozorad/1.0\r\nAccept-Encoding: gzip\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\nConnection: Keep-Alive\r\n\r\n");
    // A form goes up to its first zero byte.
    const Outcome post =
        Wait(withSid, [&] { withSid.HttpPost(Url("/echo"), QString("no-inspection-host=1") + QChar(0) + "x"); });
    ASSERT_EQ(post.error, HttpNetworkManager::Success);
    const std::string echoed = Body(withSid);
    EXPECT_EQ(echoed.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << echoed;
    EXPECT_NE(echoed.find("\r\nContent-Length: 20\r\n"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.substr(echoed.size() - 20), "no-inspection-host=1");
}

TEST(HttpClient, Redirects)
{
    Manager m(kSid, false, false);
    Outcome ten = Get(m, "/hops?n=10");
    EXPECT_EQ(ten.error, HttpNetworkManager::Success);
    EXPECT_EQ(Body(m), "end");
    EXPECT_EQ(m.redirectCount, 10);
    std::vector<std::string> expected(11, "data"); // one per reply, redirects included, then the end
    expected.push_back("finished");
    EXPECT_EQ(ten.events, expected);
    const Outcome eleven = Get(m, "/hops?n=11");
    EXPECT_EQ(eleven.error, HttpNetworkManager::MaxRedirections);
    EXPECT_EQ(eleven.message, "Max HTTP redirection (10) reached");

    // The follow-up is a plain GET: no template headers; a bare path keeps the query.
    ASSERT_EQ(Get(m, "/to?loc=/echo").error, HttpNetworkManager::Success);
    std::string head = Body(m);
    EXPECT_EQ(head.rfind("GET /echo?loc=/echo HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_EQ(head.find("ZOROzediru"), std::string::npos) << head;
    EXPECT_EQ(head.find("Z7Uzozorad"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept-Encoding: identity\r\n"), std::string::npos) << head;
    // A POST continues as a GET, also after a 307.
    Outcome post = Wait(m, [&] { m.HttpPost(Url("/to?loc=/echo&code=307"), "a=b"); });
    ASSERT_EQ(post.error, HttpNetworkManager::Success);
    EXPECT_EQ(Body(m).rfind("GET /echo?loc=/echo&code=307 HTTP/1.1\r\n", 0), 0u) << Body(m);
    // A relative target with a query of its own, or without a leading "/": RFC 3986.
    ASSERT_EQ(Get(m, "/to?loc=echo%3Fb%3D2").error, HttpNetworkManager::Success);
    EXPECT_EQ(Body(m).rfind("GET /echo?b=2 HTTP/1.1\r\n", 0), 0u) << Body(m);
    ASSERT_EQ(Get(m, "/to?loc=/echo%3Fc%3D3").error, HttpNetworkManager::Success);
    EXPECT_EQ(Body(m).rfind("GET /echo?c=3 HTTP/1.1\r\n", 0), 0u) << Body(m);
    // Never from https to http, nor to another scheme.
    const QString http = QString("http://127.0.0.1:%1/echo").arg(g_peer->plain);
    const Outcome down = Get(m, "/to?loc=" + QUrl::toPercentEncoding(http));
    EXPECT_EQ(down.error, HttpNetworkManager::NetworkError);
    EXPECT_EQ(Get(m, "/to?loc=file:///etc/passwd").error, HttpNetworkManager::NetworkError);
    EXPECT_TRUE(m.responseData.isEmpty());
}

TEST(HttpClient, RedirectTargets)
{
    const QUrl base("https://gw.example.test:8443/a?q=1");
    struct Case {
        const char* target;
        const char* expected;
    } cases[] = {
        {"/x", "https://gw.example.test:8443/x?q=1"},
        {"x", "https://gw.example.test:8443/x"},
        {"/x?r=2", "https://gw.example.test:8443/x?r=2"},
        {"../b/c", "https://gw.example.test:8443/b/c"},
        {"//other.example.test/y", "https://other.example.test/y"},
        {"https://other.example.test:9443/z?s", "https://other.example.test:9443/z?s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(q7::qt::resolveRedirect(base, QUrl(c.target)).toString().toStdString(), c.expected) << c.target;
}

TEST(HttpClient, StatusCodes)
{
    Manager m("", false, false);
    const Outcome missing = Get(m, "/status?code=404");
    EXPECT_EQ(missing.error, HttpNetworkManager::NetworkError);
    EXPECT_EQ(missing.message, "Network error");
    const Outcome empty = Get(m, "/status?code=204");
    EXPECT_EQ(empty.error, HttpNetworkManager::WrongHttpCode);
    EXPECT_EQ(empty.message, "Wrong HTTP code 204");
    const Outcome ok = Get(m, "/status?code=200");
    EXPECT_EQ(ok.error, HttpNetworkManager::Success);
    EXPECT_TRUE(m.responseData.isEmpty());
    EXPECT_EQ(ok.events, (std::vector<std::string>{"data", "finished"}));
}

TEST(HttpClient, InactivityTimeout)
{
    posturetest::TestLog log;
    Manager m("", false, false);
    const Outcome stalled = Get(m, "/stall", 1000);
    EXPECT_EQ(stalled.error, HttpNetworkManager::NetworkError);
    EXPECT_NE(log.text().find("is being aborted (timeouted)"), std::string::npos) << log.text();
    // A byte every 400 ms for 2.4 s never leaves the line idle for 1 s.
    const Outcome trickle = Get(m, "/trickle?n=6&ms=400", 1000);
    EXPECT_EQ(trickle.error, HttpNetworkManager::Success);
    EXPECT_EQ(Body(m), "tttttt");
}

TEST(HttpClient, GzipBodiesDecoded)
{
    Manager m("", false, false);
    ASSERT_EQ(Get(m, "/gzip?n=300000").error, HttpNetworkManager::Success);
    std::string expected;
    while (expected.size() < 300000)
        expected += "the quick brown fox jumps over the lazy dog\n";
    expected.resize(300000);
    EXPECT_EQ(Body(m), expected);
    Manager f("", true, false);
    ASSERT_EQ(Get(f, "/gzip?n=1000").error, HttpNetworkManager::Success);
    EXPECT_EQ(posturetest::ReadAll(f.GetFile()), expected.substr(0, 1000));
    fs::remove(f.GetFile());
    // After a redirect the plain follow-up's body is decoded once, in memory and in file mode.
    const Outcome redirected = Get(m, "/to?loc=/gzip%3Fn%3D300000");
    ASSERT_EQ(redirected.error, HttpNetworkManager::Success) << redirected.message.toStdString();
    EXPECT_EQ(Body(m), expected);
    ASSERT_EQ(Get(f, "/to?loc=/gzip%3Fn%3D1000").error, HttpNetworkManager::Success);
    EXPECT_EQ(posturetest::ReadAll(f.GetFile()), expected.substr(0, 1000));
    fs::remove(f.GetFile());
}

TEST(HttpClient, CutGzipBodyIsAnError)
{
    const std::set<std::string> before = TempFiles();
    for (const char* target : {"/gzipcut?n=100019", "/to?loc=/gzipcut%3Fn%3D100019"}) {
        for (const bool toFile : {false, true}) {
            Manager m("", toFile, false);
            const Outcome cut = Get(m, target);
            EXPECT_EQ(cut.error, HttpNetworkManager::NetworkError) << target << " " << toFile;
            EXPECT_TRUE(m.responseData.isEmpty()) << target;
        }
    }
    EXPECT_EQ(TempFiles(), before) << "a cut body leaves no file";
}

// The follow-up of a redirect keeps the request's inactivity limit, or has the client's own.
TEST(HttpClient, StalledRedirectTargetTimesOut)
{
    posturetest::TestLog log;
    Manager m("", false, false);
    const Outcome stalled = Get(m, "/to?loc=/stall", 1000);
    EXPECT_EQ(stalled.error, HttpNetworkManager::NetworkError);
    EXPECT_NE(log.text().find("is being aborted (timeouted)"), std::string::npos) << log.text();
    // A POST has no limit of its own: its follow-up has the client's.
    Manager poster(kSid, false, false);
    poster.followUpTimeoutMs = 1000;
    const size_t before = log.text().size();
    const Outcome post = Wait(poster, [&] { poster.HttpPost(Url("/to?loc=/stall"), "a=b"); });
    EXPECT_EQ(post.error, HttpNetworkManager::NetworkError);
    EXPECT_NE(log.text().find("is being aborted (timeouted)", before), std::string::npos) << log.text();
}

// The network-access report waits in a nested loop: a gateway that never stops sending is cut off
// by the exchange's own limit.
TEST(NetworkAccess, ReportIsBoundedInAll)
{
    posturetest::TestLog log;
    EXPECT_TRUE(q7::qt::reportSuccessfulNARun(Url(""), kSid, "t0k", 1500));
    EXPECT_NE(log.text().find("Network-access exchange takes too long"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("is being aborted (timeouted)"), std::string::npos) << log.text();
}

// The downloader's outcome.
struct Download {
    QString failed;
    std::string file = "<none>";
    int progress = 0;
};

Download Fetch(const QString& a_target)
{
    Download d;
    q7::qt::FileDownloader downloader(Url(a_target), "", false);
    QEventLoop loop;
    QObject::connect(&downloader, &q7::qt::FileDownloader::FileDownloadFailed, [&](QString a_m) {
        d.failed = a_m;
        loop.quit();
    });
    QObject::connect(&downloader, &q7::qt::FileDownloader::FileDownloadSuccess, [&](std::string a_f) {
        d.file = a_f;
        loop.quit();
    });
    QObject::connect(&downloader, &q7::qt::FileDownloader::FileDownloadProgress, [&](qint64, qint64) { ++d.progress; });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    downloader.StartDownload();
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return d;
}

TEST(FileDownloader, FilesLimitsAndLeftovers)
{
    const std::set<std::string> before = TempFiles();
    Download empty = Fetch("/status?code=200");
    EXPECT_TRUE(empty.failed.isEmpty());
    EXPECT_EQ(empty.file, "") << "an empty 200 is a success without a file";
    EXPECT_EQ(Fetch("/notype").failed, "Network error");
    EXPECT_EQ(Fetch("/to?loc=/status%3Fcode%3D404").failed, "Network error");
    EXPECT_EQ(Fetch("/size?n=209715200").failed, "Network error");
    EXPECT_EQ(TempFiles(), before) << "failed and redirect responses leave no file";

    Download below = Fetch("/size?n=209715199");
    ASSERT_TRUE(below.failed.isEmpty()) << below.failed.toStdString();
    EXPECT_EQ(fs::file_size(below.file), 209715199u);
    EXPECT_GT(below.progress, 0);
    EXPECT_EQ(below.file.rfind("/tmp/launcherDownloaded", 0), 0u);
    fs::remove(below.file);
    Download redirected = Fetch("/to?loc=/size%3Fn%3D5");
    ASSERT_TRUE(redirected.failed.isEmpty());
    EXPECT_EQ(fs::file_size(redirected.file), 5u);
    fs::remove(redirected.file);
    EXPECT_EQ(TempFiles(), before);
}

// One profile download: whether it succeeded, and the failure's text.
std::pair<bool, QString> DownloadProfile(q7::qt::ProfileManager& a_manager, const QUrl& a_url)
{
    QEventLoop loop;
    bool ok = false;
    QString error;
    QObject::connect(&a_manager, &q7::qt::ProfileManager::ProfileDownloadSuccess, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(&a_manager, &q7::qt::ProfileManager::ProfileDownloadFailed, [&](QString a_e) {
        error = a_e;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    a_manager.Download(a_url);
    loop.exec();
    return {ok, error};
}

// A loopback port that nothing listens on just now.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound ? ntohs(a.sin_port) : -1;
}

TEST(ProfileManager, DownloadOutcomes)
{
    struct Case {
        QString target;
        bool ok;
        QString error;
        size_t mac;
    } cases[] = {
        {"/gzip?text=" + QUrl::toPercentEncoding("<html><body>portal</body></html>"), true, "", 0},
        {"/status?code=500", false, "Network error", 0},
        {"/gzip?text=" +
             QUrl::toPercentEncoding("<P><SERVERS></SERVERS><SESSION></SESSION><LOCATIONS><CORPORATE></CORPORATE>"
                                     "</LOCATIONS><AUTOUPDATE></AUTOUPDATE><AUTOUPDATE_MAC><PACKAGE><ITEM><ID>Vettor"
                                     "</ID><VERSION>1.2.3.4</VERSION></ITEM></PACKAGE></AUTOUPDATE_MAC></P>"),
         true, "", 1},
        {"/gzip?text=" + QUrl::toPercentEncoding("<P><SERVERS><SITEM><X/></SITEM></SERVERS></P>"), false,
         "pre-config XML parsing failed", 0},
    };
    for (const Case& c : cases) {
        q7::qt::ProfileManager manager(false);
        const auto [ok, error] = DownloadProfile(manager, Url(c.target));
        EXPECT_EQ(ok, c.ok) << c.target.toStdString();
        EXPECT_EQ(error, c.error) << c.target.toStdString();
        EXPECT_EQ(manager.GetProfile().macPackages.size(), c.mac) << c.target.toStdString();
    }
}

// The fake gateway's own profile, as it serves it without a profile file of the test's, is one the
// inspector reads: the two work together out of the box.
TEST(ProfileManager, FakeGatewayDefaultProfile)
{
    posturetest::Pki pki;
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string ready = pki.path("gw-ready");
    posturetest::Child gateway({VPN_PYTHON, std::string(VPN_SOURCE_DIR) + "/tests/gateway/fakegw.py", "--listen",
                                "127.0.0.1", "--port", std::to_string(port), "--cert-dir", pki.path("gw"),
                                "--cert-name", "127.0.0.1", "--ready", ready},
                               {"PATH=/usr/bin:/bin"});
    for (int i = 0; i < 400 && !fs::exists(ready); ++i)
        ::usleep(25000);
    ASSERT_TRUE(fs::exists(ready)) << "the fake gateway did not start";
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration config = before;
    auto cas = config.caCertificates();
    cas += QSslCertificate::fromPath(QString::fromStdString(pki.path("gw") + "/ca.pem"));
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);

    q7::qt::ProfileManager manager(false);
    const QString origin = QString("https://127.0.0.1:%1").arg(port);
    const auto [ok, error] = DownloadProfile(manager, QUrl(origin + "/pre/config.php?version=2.0"));
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_TRUE(ok) << error.toStdString();
    const auto& servers = manager.GetProfile().servers;
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].address, (origin + "/").toStdString());
    EXPECT_EQ(servers[0].alias, "fake gateway");
    EXPECT_EQ(manager.GetProfile().saveOnExit, "YES");
}

} // namespace

namespace {

// The progress dialog: made by the first report, hidden for launches by the desktop client, its
// maximum and label set once.
TEST(Updater, ProgressDialog)
{
    q7::qt::ConnectivityProfileParser parser;
    ASSERT_TRUE(parser.Parse("<P><SERVERS></SERVERS><SESSION></SESSION><LOCATIONS><CORPORATE></CORPORATE></LOCATIONS>"
                             "<AUTOUPDATE></AUTOUPDATE><AUTOUPDATE_MAC><PACKAGE><ITEM><ID>OesisInspector</ID>"
                             "<VERSION>9.9.9.9</VERSION></ITEM></PACKAGE></AUTOUPDATE_MAC></P>"));
    for (const bool appLaunch : {true, false}) {
        // Nothing listens there: the version file's download fails later, the run has its package now.
        q7::qt::UnixAutoUpdater<q7::qt::MacPackage> updater(SessionType::EPC, QUrl("https://127.0.0.1:1"), appLaunch);
        QString failed;
        QObject::connect(&updater, &q7::qt::AutoUpdater::UpdateFail, [&](QString a_m, bool) { failed = a_m; });
        updater.UpdateAll(parser.GetProfile());
        EXPECT_EQ(updater.progress(), nullptr);
        updater.FileDownloadProgress(100, 10);
        QProgressDialog* dialog = updater.progress();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->isVisible(), !appLaunch);
        EXPECT_EQ(dialog->maximum(), 100);
        EXPECT_EQ(dialog->value(), 10);
        EXPECT_EQ(dialog->labelText(),
                  appLaunch ? "Updating EndPoint Inspection Components" : "Downloading OesisInspector update v9.9.9.9");
        updater.FileDownloadProgress(500, 50);
        EXPECT_EQ(updater.progress(), dialog);
        EXPECT_EQ(dialog->maximum(), 100) << "set once";
        for (int i = 0; i < 500 && failed.isEmpty(); ++i)
            QTest::qWait(10);
        EXPECT_EQ(failed, "Network error");
        EXPECT_FALSE(dialog->isVisible()) << "hidden when the download fails";
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
