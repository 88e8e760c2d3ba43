// The descriptions' element reader, the script literals and hosts of the view, the legacy
// manager over fake libraries built by the tests (codes, loading once, the "8." link, a path
// that would run a shell), and the controller's dispatch: unknown ids, continuous bits, legacy
// callbacks, and a posture check whose controller goes away before its result.
#include <plugin/InspectionHostView.h>
#include <plugin/InspectorController.h>
#include <plugin/InspectorInfo.h>
#include <plugin/InspectorManagerBase.h>
#include <plugin/PackageDownloader.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using lumo::InspectorInfo;

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "plugin_unit_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

[[maybe_unused]] bool RunUntil(const std::function<bool()>& a_done, int a_ms = 10000)
{
    App();
    QElapsedTimer t;
    t.start();
    while (!a_done()) {
        if (t.elapsed() > a_ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

TEST(InspectorInfo, ElementReader)
{
    struct Case {
        const char* text;
        const char* name;
        std::optional<QString> value;
    } cases[] = {
        {"<a>x</a>", "a", QStringLiteral("x")},
        {"<A>x</a>", "a", QStringLiteral("x")},
        {"<last_agent> 1\r\n</LAST_AGENT>", "last_agent", QStringLiteral("1")},
        {"<a></a>", "a", QStringLiteral("")},
        {"<a>open only", "a", std::nullopt},
        {"nothing", "a", std::nullopt},
        {"<a>first</a><a>second</a>", "a", QStringLiteral("first")},
        {"<a x=\"1\">attr</a>", "a", std::nullopt},
        {"<a> b c </a>", "a", QStringLiteral("bc")},
        {"<a>&amp;</a>", "a", QStringLiteral("&amp;")},
    };
    for (const Case& c : cases) {
        const auto got = InspectorInfo::getNode(QString::fromLatin1(c.text), QString::fromLatin1(c.name));
        EXPECT_EQ(got.has_value(), c.value.has_value()) << c.text;
        if (got && c.value) {
            EXPECT_EQ(*got, *c.value) << c.text;
        }
    }
}

TEST(InspectorInfo, Description)
{
    InspectorInfo info(QStringLiteral("<inspector_id>file_checker_inspector</inspector_id>"
                                      "<inspector_name>Disk%20It%27s+check%C3%A9 x</inspector_name>"
                                      "<inspector_package_url></inspector_package_url>"
                                      "<inspector_agent_expression>a%2Fb</inspector_agent_expression>"
                                      "<inspector_nonce>%FF</inspector_nonce>"));
    EXPECT_EQ(lumo::text(info.ID()), QStringLiteral("file_checker_inspector"));
    EXPECT_EQ(lumo::text(info.name()), QString::fromUtf8("Disk It's+checkéx"));
    ASSERT_TRUE(info.packageURL().has_value()) << "present but empty";
    EXPECT_TRUE(info.packageURL()->isEmpty());
    EXPECT_FALSE(info.signature().has_value());
    EXPECT_EQ(lumo::text(info.agentExpression()), QStringLiteral("a/b"));
    EXPECT_EQ(lumo::text(info.nonce()), QStringLiteral("%FF")) << "the nonce is taken as it stands";
    EXPECT_EQ(info.version().stringVersion(), QStringLiteral("0.0.0.0"));
    InspectorInfo bad(
        QStringLiteral("<inspector_name>%FF%FE</inspector_name><inspector_package_url>%C3%A9</inspector_package_url>"
                       "<inspector_version>1.2.3.4</inspector_version>"));
    EXPECT_EQ(lumo::text(bad.name()), QString()) << "not UTF-8: empty";
    EXPECT_EQ(lumo::text(bad.packageURL()), QString()) << "not ASCII: empty";
    EXPECT_EQ(bad.version().stringVersion(), QStringLiteral("1.2.3.4"));
}

TEST(InspectorInfo, PercentEscapes)
{
    const struct {
        const char* in;
        bool utf8;
        std::optional<QString> out;
    } cases[] = {
        {"a%zzb", false, QStringLiteral("a%zzb")},
        {"%4g", false, QStringLiteral("%4g")},
        {"100%", false, QStringLiteral("100%")},
        {"%4", false, QStringLiteral("%4")},
        {"%%41", false, QStringLiteral("%A")},
        {"a%2Fb%2f", false, QStringLiteral("a/b/")},
        {"%C3%A9%zz", true, QString::fromUtf8("\xc3\xa9%zz")},
        {"%C3%A9", false, std::nullopt},
        {"%FF", true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InspectorInfo::decodePercent(QString::fromLatin1(c.in), c.utf8), c.out) << c.in;
}

TEST(InspectionHostView, ScriptLiteralsAndHosts)
{
    EXPECT_EQ(lumo::ScriptStringLiteral(QString::fromUtf8("It's a \\ \"x\"\n\r\u2028\u2029</script>")),
              QStringLiteral("It\\'s a \\\\ \\\"x\\\"\\n\\r\\u2028\\u2029\\x3c/script>"));
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://GW.example.test:8443/my.policy_host", "GW.example.test"},
        {"https://user:pw@gw.example.test/x", "gw.example.test"},
        {"http://[2001:db8::1]:80/", "2001:db8::1"},
        {"https://gw.example.test?x=1", "gw.example.test"},
        {"/relative", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lumo::RawHost(QString::fromLatin1(c.url)), QString::fromLatin1(c.host)) << c.url;
}

} // namespace

namespace {

// A folder of fake legacy libraries under the names the manager looks for.
class Legacy : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("plugin_legacy_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    void Put(const char* a_kind, const char* a_base)
    {
        fs::copy_file(std::string(FAKE_LEGACY_DIR) + "/fake_legacy_" + a_kind + ".so",
                      m_dir / (std::string(a_base) + ".dylib"), fs::copy_options::overwrite_existing);
    }
    std::string Folder() const { return m_dir.string() + "/"; }
    fs::path m_dir;
};

int NoCallback(void*, const char*)
{
    return 0;
}
int NoURL(void*, const char*)
{
    return 1;
}

TEST_F(Legacy, ManagerCodes)
{
    Put("ok", "libProcessChecker");
    Put("noversion", "libFileChecker");
    Put("initfail", "OesisInspector");
    std::ofstream(m_dir / "OesisInspector4.dylib") << "not a library\n";
    ASSERT_EQ(::mkfifo((m_dir / "libOpswat.dylib").c_str(), 0600), 0);
    lumo::InspectorManagerBase manager(Folder(), {NoURL, NoCallback});
    std::string version;
    _inspector_func_list* list = nullptr;
    EXPECT_EQ(manager.LoadInspector("machine_info_checker_inspector"), 12);
    EXPECT_EQ(manager.OpenInspector("machine_info_checker_inspector", &list), 12);
    EXPECT_EQ(manager.GetInspectorVersion("machine_info_checker_inspector", version), 12);
    EXPECT_EQ(manager.CloseInspector("machine_info_checker_inspector"), 0);
    EXPECT_EQ(manager.LoadInspector("opswat_inspector"), 13) << "a named pipe";
    fs::remove(m_dir / "libOpswat.dylib");
    EXPECT_EQ(manager.LoadInspector("opswat_inspector"), 13) << "missing";
    EXPECT_EQ(manager.LoadInspector("oesis_v4_inspector"), 8);
    EXPECT_EQ(manager.LoadInspector("file_checker_inspector"), 9);
    EXPECT_EQ(manager.OpenInspector("oesis_v3_inspector", &list), 10);
    EXPECT_EQ(manager.GetInspectorVersion("process_checker_inspector", version), 0);
    EXPECT_EQ(version, "2.1.0.7");
    EXPECT_EQ(manager.OpenInspector("process_checker_inspector", &list), 0);
    EXPECT_EQ(manager.OpenInspector("process_checker_inspector", &list), 0);
    ASSERT_NE(list, nullptr);
    size_t index = 99;
    EXPECT_EQ(manager.SearchHandleById("process_checker_inspector", index), 0);
    EXPECT_EQ(manager.items().size(), 2u) << "opened twice, loaded once; the failed init stays listed";
    EXPECT_EQ(manager.SearchHandleById("file_checker_inspector", index), 12) << "not listed after 9";
    EXPECT_EQ(manager.CloseInspector("process_checker_inspector"), 0);
    EXPECT_EQ(manager.SearchHandleById("process_checker_inspector", index), 12);
}

// The plain-function interface: nothing before init, then the manager's answers, nothing after close.
TEST_F(Legacy, ProcessWideWrappers)
{
    Put("ok", "libProcessChecker");
    std::string version;
    _inspector_func_list* list = nullptr;
    EXPECT_EQ(lumo::openInspector("process_checker_inspector", &list), lumo::INSPECTOR_NO_MANAGER);
    EXPECT_EQ(lumo::GetInspectorVersion("process_checker_inspector", version), lumo::INSPECTOR_NO_MANAGER);
    EXPECT_EQ(lumo::closeInspector("process_checker_inspector"), lumo::INSPECTOR_NO_MANAGER);
    EXPECT_EQ(lumo::initInspectorManager(Folder(), {NoURL, NoCallback}), 0);
    EXPECT_EQ(lumo::GetInspectorVersion("process_checker_inspector", version), 0);
    EXPECT_EQ(version, "2.1.0.7");
    EXPECT_EQ(lumo::openInspector("process_checker_inspector", &list), 0);
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(lumo::openInspector("file_checker_inspector", &list), 13) << "no library for it";
    EXPECT_EQ(lumo::closeInspector("process_checker_inspector"), 0);
    EXPECT_EQ(lumo::closeInspectorManager(), 0);
    EXPECT_EQ(lumo::openInspector("process_checker_inspector", &list), lumo::INSPECTOR_NO_MANAGER);
}

TEST_F(Legacy, ReleaseEightLoadsThroughALinkAndAPathRunsNoShell)
{
    // A folder whose name would run a command through a shell.
    const fs::path marker = m_dir / "ran";
    const fs::path odd = m_dir / ("x$(touch " + marker.string() + ")");
    fs::create_directories(odd);
    fs::copy_file(std::string(FAKE_LEGACY_DIR) + "/fake_legacy_ok.so", odd / "libOpswat.dylib");
    lumo::InspectorManagerBase manager(odd.string() + "/", {NoURL, NoCallback});
    manager.setReleaseSource([] { return std::optional<std::string>("8.11.1"); });
    EXPECT_EQ(manager.LoadInspector("opswat_inspector"), 0);
    EXPECT_FALSE(fs::exists(marker)) << "no shell ran";
    size_t entries = 0;
    for (const auto& p : fs::directory_iterator(odd)) {
        (void)p;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "the link is gone after the load";
}

// The controller's view of the legacy libraries and its posture-check dispatch.
class Recorder : public lumo::InspectorControllerProtocol {
public:
    void inspectorControllerFailed(const NSError& a_error) override { errors.push_back(a_error.code); }
    void inspectorControllerSuccessfully(const QString& a_result) override { results.push_back(a_result); }
    std::vector<qint64> errors;
    std::vector<QString> results;
};

TEST_F(Legacy, ControllerCallbacks)
{
    struct Case {
        const char* kind;
        std::vector<QString> results;
        std::vector<qint64> errors;
    } cases[] = {
        {"ok", {QStringLiteral("result=1&request=d4ta&inits=1")}, {}},
        {"twocallbacks", {QStringLiteral("result=1&request=d4ta&inits=1"), QStringLiteral("result=2")}, {}},
        {"nocallback", {}, {-10010}},
        {"execfail", {}, {-10010}},
        {"createfail", {}, {-10009}},
        {"initfail", {}, {-10009}},
        {nullptr, {}, {-10009}}, // no library
    };
    for (const Case& c : cases) {
        fs::remove(m_dir / "libProcessChecker.dylib");
        if (c.kind)
            Put(c.kind, "libProcessChecker");
        lumo::InspectorController controller(Folder());
        Recorder recorder;
        controller.setDelegate(&recorder);
        controller.inspInfo().initWithString(QStringLiteral(
            "<inspector_id>process_checker_inspector</inspector_id><inspector_data>d4ta</inspector_data>"));
        controller.executeInspector();
        EXPECT_EQ(recorder.results, c.results) << (c.kind ? c.kind : "none");
        EXPECT_EQ(recorder.errors, c.errors) << (c.kind ? c.kind : "none");
    }
    Put("ok", "libProcessChecker");
    lumo::InspectorController controller(Folder());
    controller.inspInfo().initWithString(QStringLiteral("<inspector_id>process_checker_inspector</inspector_id>"));
    const auto version = controller.inspectorVersion();
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->stringVersion(), QStringLiteral("2.1.0.7"));
    EXPECT_TRUE(controller.manager().items().empty()) << "the version query unloads the library";
}

TEST(Controller, DispatchAndContinuousBits)
{
    struct Case {
        const char* id;
        const char* continuous;
        uint32_t type;
    } cases[] = {
        {"oesis_v4_inspector", "1", 0x10006},
        {"file_checker_inspector", "1", 0x10001},
        {"file_checker_inspector", "true", 1},
        {"file_checker_inspector", "01", 1},
        {"process_checker_inspector", nullptr, 0},
        {"machine_info_checker_inspector", "1", 0x10004},
        {"oesis_v3_inspector", "", 2},
    };
    lumo::InspectorController controller("/nonexistent/");
    controller.setVettorPath("/nonexistent/Vettor");
    Recorder recorder;
    controller.setDelegate(&recorder);
    for (const Case& c : cases) {
        QString reply = QStringLiteral("<inspector_id>%1</inspector_id>").arg(QString::fromLatin1(c.id));
        if (c.continuous)
            reply += QStringLiteral("<inspector_continuous_check>%1</inspector_continuous_check>")
                         .arg(QString::fromLatin1(c.continuous));
        controller.inspInfo().initWithString(reply);
        const size_t before = recorder.results.size();
        controller.executeVettor();
        EXPECT_EQ(controller.checkType(), c.type) << c.id << " " << (c.continuous ? c.continuous : "-");
        ASSERT_TRUE(RunUntil([&] { return recorder.results.size() == before + 1; })) << c.id;
        EXPECT_EQ(recorder.results.back(), QStringLiteral("result=0")) << "vettor cannot start: result=0";
    }
    // Answered at once, without vettor.
    for (const char* reply : {"<inspector_id>Process_checker_inspector</inspector_id>",
                              "<inspector_id>machine_cert_checker_inspector</inspector_id>"}) {
        controller.inspInfo().initWithString(QString::fromLatin1(reply));
        const size_t before = recorder.results.size();
        controller.executeVettor();
        ASSERT_EQ(recorder.results.size(), before + 1) << reply;
        EXPECT_EQ(recorder.results.back(), QStringLiteral("result=0")) << reply;
    }
    EXPECT_TRUE(recorder.errors.empty());
}

// The operations no flow calls: the server's own version (the scripted server's "1.2.3.4": the
// real one serves only its signed callers); the forced stop of a session whose server cannot be
// started; the archiver's place.
TEST(Controller, VettorVersionAndStop)
{
    lumo::InspectorController controller("/nonexistent/");
    controller.setVettorPath(SCRIPTED_VETTOR_PATH);
    controller.inspInfo().setSession(QStringLiteral("%1").arg(::getpid(), 32, 10, QLatin1Char('5')));
    const auto version = controller.getVettorVersion();
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->stringVersion(), QStringLiteral("1.2.3.4"));
    controller.setVettorPath("/nonexistent/Vettor");
    EXPECT_FALSE(controller.getVettorVersion().has_value()) << "no server to ask";
    EXPECT_FALSE(controller.stopVettor()) << "no server to start";
    EXPECT_FALSE(lumo::PackageDownloader::tarLocation({"/nonexistent/tar", "/"}).has_value());
    EXPECT_EQ(lumo::PackageDownloader::tarLocation({"/nonexistent/tar", "/usr/bin/tar"}),
              std::optional<std::string>("/usr/bin/tar"));
    const auto tar = lumo::PackageDownloader::tarLocation();
    ASSERT_TRUE(tar.has_value()) << "the system's tar";
    EXPECT_TRUE(*tar == "/bin/tar" || *tar == "/usr/bin/tar") << *tar;
}

TEST(Controller, ResultForAGoneControllerIsDropped)
{
    const fs::path slow = fs::temp_directory_path() / ("plugin_slow_vettor_" + std::to_string(::getpid()));
    std::ofstream(slow) << "#!/bin/sh\nsleep 0.5\n";
    fs::permissions(slow, fs::perms::owner_all);
    Recorder recorder;
    {
        lumo::InspectorController controller("/nonexistent/");
        controller.setVettorPath(slow.string());
        controller.setDelegate(&recorder);
        controller.inspInfo().initWithString(QStringLiteral("<inspector_id>process_checker_inspector</inspector_id>"));
        controller.executeVettor();
    }
    // Long enough for the worker to finish and post; nothing reaches the recorder.
    EXPECT_FALSE(RunUntil([&] { return !recorder.results.empty(); }, 1500));
    fs::remove(slow);
}

} // namespace

namespace {

class DownloadRecorder : public lumo::PackageDownloaderProtocol {
public:
    void packageDownloaderFailed(const NSError& a_error) override
    {
        errors.push_back(a_error.code);
        descriptions.push_back(a_error.localizedDescription());
    }
    void packageDownloaderSuccessfully() override { ++successes; }
    std::vector<qint64> errors;
    std::vector<QString> descriptions;
    int successes = 0;
};

std::string RunTool(const std::vector<std::string>& a_argv)
{
    QProcess p;
    QStringList args;
    for (size_t i = 1; i < a_argv.size(); ++i)
        args << QString::fromStdString(a_argv[i]);
    p.start(QString::fromStdString(a_argv[0]), args);
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << a_argv[0];
    return p.readAllStandardOutput().toStdString();
}

// The size limit on the running total, with the signature made by openssl over exactly
// 268435456 bytes: that many pass the limit and the check (vettor is absent: -10006); one byte
// more is -10008 and leaves no file.
TEST(PackageDownloader, SizeLimitAndSignature)
{
    App();
    const QString package = QDir::temp().filePath(QStringLiteral("plugin_size_%1").arg(::getpid()));
    {
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(static_cast<qint64>(lumo::kMaxPackageSize)));
    }
    const std::string raw = RunTool({"/usr/bin/openssl", "dgst", "-md5", "-sign",
                                     std::string(VPN_PACKAGE_TEST_PKI) + "/package.key", package.toStdString()});
    QFile::remove(package);
    const QString signature = QString::fromLatin1(QByteArray(raw.data(), static_cast<int>(raw.size())).toBase64());
    const QByteArray chunk(1 << 20, '\0');
    for (bool oneMore : {false, true}) {
        lumo::InspectorController controller("/nonexistent/");
        controller.setVettorPath("/nonexistent/Vettor");
        controller.inspInfo().initWithString(QStringLiteral("<inspector_package_url>x</inspector_package_url>"));
        controller.inspInfo().setPackageURL(QStringLiteral("http://127.0.0.1:9/package.tar"));
        controller.inspInfo().setSignature(signature);
        lumo::PackageDownloader downloader(QStringLiteral("agent"));
        DownloadRecorder recorder;
        downloader.setDelegate(&recorder);
        downloader.downloadAndInstallPackage(&controller);
        const QString file = downloader.fileName();
        ASSERT_TRUE(file.startsWith(QStringLiteral("/tmp/q7pkg"))) << file.toStdString();
        EXPECT_EQ(file.size(), 18);
        // The transfer's callbacks, as the URL loading makes them.
        downloader.didReceiveResponse(nullptr, 200);
        for (quint64 sent = 0; sent < lumo::kMaxPackageSize; sent += static_cast<quint64>(chunk.size()))
            downloader.didReceiveData(nullptr, chunk);
        if (oneMore)
            downloader.didReceiveData(nullptr, QByteArray(1, '\0'));
        downloader.connectionDidFinishLoading(nullptr);
        EXPECT_EQ(recorder.errors, std::vector<qint64>{oneMore ? -10008 : -10006});
        EXPECT_FALSE(QFile::exists(file));
    }
}

TEST(PackageDownloader, ResponsesAndRefusedSignatures)
{
    App();
    struct Case {
        int status;
        const char* signature;
        qint64 error;
        const char* description;
    } cases[] = {
        {0, "x", -10004, "Unknwon response"},
        {404, "x", -10004, "Bad HTTP response code"},
        {200, nullptr, -10007, "Wrong signature of downloaded package"},
        {200, "bm90IGEgc2lnbmF0dXJl", -10007, "Wrong signature of downloaded package"},
    };
    for (const Case& c : cases) {
        lumo::InspectorController controller("/nonexistent/");
        controller.inspInfo().setPackageURL(QStringLiteral("http://127.0.0.1:9/package.tar"));
        if (c.signature)
            controller.inspInfo().setSignature(QString::fromLatin1(c.signature));
        lumo::PackageDownloader downloader{QString()};
        DownloadRecorder recorder;
        downloader.setDelegate(&recorder);
        downloader.downloadAndInstallPackage(&controller);
        const QString file = downloader.fileName();
        downloader.didReceiveResponse(nullptr, c.status);
        downloader.didReceiveData(nullptr, QByteArray("package bytes"));
        downloader.connectionDidFinishLoading(nullptr);
        EXPECT_EQ(recorder.errors, std::vector<qint64>{c.error}) << c.status;
        EXPECT_EQ(recorder.descriptions, std::vector<QString>{QString::fromLatin1(c.description)}) << c.status;
        EXPECT_FALSE(QFile::exists(file));
    }
    lumo::InspectorController controller("/nonexistent/");
    controller.inspInfo().setPackageURL(QStringLiteral("no scheme"));
    lumo::PackageDownloader downloader{QString()};
    DownloadRecorder recorder;
    downloader.setDelegate(&recorder);
    downloader.downloadAndInstallPackage(&controller);
    EXPECT_EQ(recorder.errors, std::vector<qint64>{-10003});
    EXPECT_TRUE(downloader.fileName().isEmpty()) << "no empty file left";
}

int g_asked = 0;
int CountingAsk(const char*, CFStringRef*, CFStringRef*)
{
    ++g_asked;
    return -1;
}

// Proxy credentials: a proposed one is reused while nothing failed, else the window asks; a web
// server's challenge never shows the proxy window.
TEST(PackageDownloader, CredentialsOnlyForTheProxy)
{
    App();
    struct Case {
        bool proxy;
        bool proposed;
        int failures;
        int asked;
    } cases[] = {
        {true, true, 0, 0}, {true, true, 1, 1}, {true, false, 0, 1}, {false, false, 0, 0}, {false, true, 2, 0},
    };
    for (const Case& c : cases) {
        lumo::PackageDownloader downloader{QString()};
        downloader.setAskCredentials(CountingAsk);
        URLConnection connection(URLRequest(QUrl(QStringLiteral("http://127.0.0.1:9/"))), &downloader);
        auto challenge = std::make_shared<URLAuthenticationChallenge>();
        challenge->protectionSpace.isProxy = c.proxy;
        challenge->protectionSpace.host = QStringLiteral("proxy.example.test");
        challenge->protectionSpace.authenticationMethod = QString::fromLatin1(NSURLAuthenticationMethodHTTPBasic);
        challenge->previousFailureCount = c.failures;
        if (c.proposed)
            challenge->proposedCredential = URLCredential::credentialWithUser(QStringLiteral("u"), QStringLiteral("p"),
                                                                              URLCredential::PersistenceForSession);
        g_asked = 0;
        downloader.willSendRequestForAuthenticationChallenge(&connection, challenge);
        EXPECT_EQ(g_asked, c.asked) << c.proxy << c.proposed << c.failures;
    }
}

} // namespace
