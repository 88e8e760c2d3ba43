// The profile and component downloads against the fake gateway over TLS in the sandbox: the
// gateway at 192.0.2.1 (also named gw.example.test and other.example.test in the sandbox's hosts
// file) on ports 443 and 8443, its CA in the sandbox's system store; the gateway's request log
// shows what was asked for.
#include <desktop/ComponentDownloader.h>
#include <desktop/NetworkManager.h>
#include <desktop/StandaloneModelInterface.h>
#include <desktop/ProcessInfo.h>
#include <desktop/ProfileDownloader.h>

#include <netns/Sandbox.h>

#include "UFakeGateway.h"
#include "URecordingLog.h"
#include "qt_test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSslConfiguration>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kWork[] = "/tmp/downloadgw";
const char kComponents[] = "/tmp/downloadgw/components";
const char kProfileFile[] = "/tmp/downloadgw/profile.xml";

netns::SandboxOptions Options()
{
    return fakegw::Options(kWork, {"--extra-port", "8443", "--cert-name", "gw.example.test", "--cert-name",
                                   "other.example.test", "--profile", kProfileFile, "--component-dir", kComponents});
}

QCoreApplication& app()
{
    return TestApplication("desktop_downloads_test");
}

void writeFile(const QString& a_path, const QByteArray& a_bytes)
{
    QDir().mkpath(QFileInfo(a_path).absolutePath());
    QFile f(a_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(a_bytes);
}

// Inside the sandbox: the names, the CA in the system store, an empty request log to start from.
void prepareSandbox()
{
    app();
    QCoreApplication::setOrganizationName("deskgate-test");
    QCoreApplication::setApplicationName("downloads");
    ASSERT_TRUE(fakegw::WaitForReady(kWork));
    TrustFakeGateway(kWork, "gw.example.test other.example.test untrusted.example.test");
    QDir().mkpath(kComponents);
}

// The gateway's requests (JSON lines) for a path, with their Host and User-Agent.
struct Logged {
    QString target, host, agent;
};
std::vector<Logged> requests(const QString& a_path)
{
    std::vector<Logged> out;
    QFile log(QString(kWork) + "/requests.jsonl");
    if (!log.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        if (e.value("path").toString() != a_path)
            continue;
        Logged l;
        l.target = e.value("target").toString();
        for (const QJsonValue& h : e.value("headers").toArray()) {
            const QString name = h.toArray().at(0).toString().toLower();
            if (name == "host")
                l.host = h.toArray().at(1).toString();
            else if (name == "user-agent")
                l.agent = h.toArray().at(1).toString();
        }
        out.push_back(l);
    }
    return out;
}

void scenario(const std::string& a_json)
{
    fakegw::Control("POST", "/scenario", a_json);
}

struct ProfileResult : ProfileDownloaderProtocol {
    bool done = false;
    QUrl server;
    std::unique_ptr<Profile> profile;
    std::optional<NSError> error;
    void ProfileDownloaderSuccessful(const QUrl& a_server, std::unique_ptr<Profile> a_profile) override
    {
        done = true;
        server = a_server;
        profile = std::move(a_profile);
    }
    void ProfileDownloaderFailed(const QUrl& a_server, const NSError& a_error) override
    {
        done = true;
        server = a_server;
        error = a_error;
    }
};

ProfileResult fetchProfile(const QUrl& a_server, bool a_bRedirects = true)
{
    ProfileResult result;
    ProfileDownloader downloader;
    downloader.setDelegate(&result);
    if (a_bRedirects)
        downloader.download(a_server);
    else
        downloader.downloadWithoutRedirect(a_server);
    EXPECT_TRUE(RunEventsUntil([&] { return result.done; })) << a_server.toString().toStdString();
    return result;
}

const char kBehindZero[] = "junk\0<?xml version=\"1.0\"?><PROFILE/>";
const QByteArray kProfile = "<?xml version=\"1.0\"?><PROFILE><SERVERS><SITEM><ADDRESS>gw.example.test</ADDRESS>"
                            "<ALIAS>gw</ALIAS></SITEM></SERVERS></PROFILE>";

} // namespace

TEST(ProfileDownload, AddressesTheProfileOnTheServersRoot)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    writeFile(kProfileFile, kProfile);

    ProfileResult bare = fetchProfile(QUrl("gw.example.test"));
    ASSERT_TRUE(bare.profile) << (bare.error ? bare.error->localizedDescription().toStdString() : "");
    EXPECT_EQ(bare.server.toString(), "https://gw.example.test");
    ASSERT_EQ(bare.profile->servers().size(), 1u);
    EXPECT_EQ(bare.profile->servers()[0]->addressText(), "https://gw.example.test/");

    ProfileResult pathed = fetchProfile(QUrl("https://gw.example.test:8443/some/path?x=1#f"));
    ASSERT_TRUE(pathed.profile);
    EXPECT_EQ(pathed.server.toString(), "https://gw.example.test:8443/some/path?x=1#f");
    const std::vector<Logged> asked = requests("/pre/config.php");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].target, "/pre/config.php?version=2.0");
    EXPECT_EQ(asked[0].host, "gw.example.test");
    EXPECT_EQ(asked[1].target, "/pre/config.php?version=2.0");
    EXPECT_EQ(asked[1].host, "gw.example.test:8443");
    EXPECT_TRUE(asked[0].agent.endsWith(" MacVaroClient/0 Version 13.3 minimumMacOS13.3Supported"))
        << asked[0].agent.toStdString();

    setOperatingSystemVersion({13, 2, 1});
    EXPECT_TRUE(fetchProfile(QUrl("https://gw.example.test")).profile);
    EXPECT_TRUE(requests("/pre/config.php").back().agent.endsWith(" Version 13.2.1 minimumMacOS13.3NotSupported"));
    setOperatingSystemVersion({14, 0, 0});
    EXPECT_EQ(ProfileDownloader::userAgent().section(' ', -2), "14.0 minimumMacOS13.3Supported");
    setOperatingSystemVersion({13, 3, 0});
}

namespace {

struct FakeModel : StandaloneModelInterface {
    std::vector<std::pair<int, QVariantMap>> posts;
    void postNotification(int a_state, const QVariantMap& a_entries) override
    {
        posts.emplace_back(a_state, a_entries);
    }
    URLAuthenticationChallengeRef challenge() const
    {
        return posts.back().second.value(StandaloneModelAuthChallengeKey).value<URLAuthenticationChallengeRef>();
    }
};

struct TrustDelegate : NetworkManagerProtocol {
    std::vector<URLAuthenticationChallengeRef> asked;
    void couldNotEstablishServerTrust(const URLAuthenticationChallengeRef& a_challenge) override
    {
        asked.push_back(a_challenge);
    }
};

struct ModelRegistration {
    explicit ModelRegistration(StandaloneModelInterface* a_model) { registerStandaloneModel(a_model); }
    ~ModelRegistration() { registerStandaloneModel(nullptr); }
};

} // namespace

// A name the certificate does not carry is a recoverable failure: the model's prompt (state 4),
// or the download's own server-trust delegate, asks the user; cancelling reports nothing,
// accepting loads the profile and the certificate is accepted silently from then on.
TEST(ProfileDownload, UntrustedServerPrompts)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    writeFile(kProfileFile, kProfile);
    FakeModel model;
    ModelRegistration registration(&model);
    const QUrl untrusted("https://untrusted.example.test");

    {
        ProfileResult result;
        ProfileDownloader downloader;
        downloader.setDelegate(&result);
        downloader.download(untrusted);
        ASSERT_TRUE(RunEventsUntil([&] { return !model.posts.empty(); }));
        EXPECT_EQ(model.posts.back().first, kStandaloneModelStateUntrustedServer);
        const NSError error = model.posts.back().second.value(StandaloneModelErrorKey).value<NSError>();
        EXPECT_EQ(error.domain, "NetworkManager");
        EXPECT_EQ(error.code, -1202);
        EXPECT_TRUE(error.localizedDescription().contains("\"untrusted.example.test\""))
            << error.localizedDescription().toStdString();
        ASSERT_TRUE(model.challenge());
        EXPECT_EQ(model.challenge()->protectionSpace.host, "untrusted.example.test");
        NetworkManager::sharedInstance().cancelAuthenticationChallenge(model.challenge());
        EXPECT_FALSE(RunEventsUntil([&] { return result.done; }, 1000)) << "a cancelled trust prompt reports nothing";
        EXPECT_TRUE(NetworkManager::sharedInstance().didCertTrustFailedForURL(untrusted));
    }
    EXPECT_TRUE(requests("/pre/config.php").empty());

    {
        // The download's own delegate instead of the model.
        TrustDelegate trust;
        ProfileResult result;
        ProfileDownloader downloader;
        downloader.setDelegate(&result);
        downloader.setServerAuthDelegate(&trust);
        downloader.download(untrusted);
        ASSERT_TRUE(RunEventsUntil([&] { return !trust.asked.empty(); }));
        EXPECT_EQ(model.posts.size(), 1u);
        NetworkManager::sharedInstance().trustServer(trust.asked.back());
        ASSERT_TRUE(RunEventsUntil([&] { return result.done; }));
        ASSERT_TRUE(result.profile) << (result.error ? result.error->localizedDescription().toStdString() : "");
        EXPECT_EQ(result.server, untrusted);
    }
    const std::vector<Logged> asked = requests("/pre/config.php");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].host, "untrusted.example.test");

    // Accepted for the rest of the process: no prompt, for the profile and a component alike.
    ProfileResult again = fetchProfile(untrusted);
    EXPECT_TRUE(again.profile);
    writeFile(QString(kComponents) + "/vpn.zip", "PK component bytes");
    ComponentDownloader component;
    bool done = false, ok = false;
    struct : ComponentDownloaderProtocol {
        bool* done;
        bool* ok;
        void ComponentDownloaderSuccesfully(const QString&, const QString&) override { *done = *ok = true; }
        void ComponentDownloaderFailed(const NSError&) override { *done = true; }
    } sink;
    sink.done = &done;
    sink.ok = &ok;
    component.setDelegate(&sink);
    component.download(QUrl("https://untrusted.example.test/rovir/components/vpn.zip"));
    ASSERT_TRUE(RunEventsUntil([&] { return done; }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(model.posts.size(), 1u);
    component.cancelConnection();
}

// The component download hands its trust problems to the model, never to a delegate of its own;
// a cancelled prompt is the transport's failure (-1012), reported, and the file goes.
TEST(ComponentDownload, UntrustedServerPromptsTheModel)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    writeFile(QString(kComponents) + "/vpn.zip", "PK component bytes");
    FakeModel model;
    ModelRegistration registration(&model);
    ComponentDownloader downloader;
    struct : ComponentDownloaderProtocol {
        int calls = 0;
        qint64 code = 0;
        void ComponentDownloaderSuccesfully(const QString&, const QString&) override { ++calls; }
        void ComponentDownloaderFailed(const NSError& a_error) override
        {
            ++calls;
            code = a_error.code;
        }
    } sink;
    downloader.setDelegate(&sink);
    downloader.download(QUrl("https://untrusted.example.test/rovir/components/vpn.zip"));
    const QString file = downloader.filename();
    ASSERT_TRUE(RunEventsUntil([&] { return !model.posts.empty(); }));
    EXPECT_EQ(model.challenge()->protectionSpace.host, "untrusted.example.test");
    NetworkManager::sharedInstance().cancelAuthenticationChallenge(model.challenge());
    ASSERT_TRUE(RunEventsUntil([&] { return sink.calls > 0; }));
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.code, NSURLErrorUserCancelledAuthentication);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(requests("/rovir/components/vpn.zip").empty());
}

TEST(ProfileDownload, RedirectsAreFollowedToTheProfileOrRefused)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    writeFile(kProfileFile, kProfile);
    URecordingLog log(48);

    scenario(
        R"({"redirect": {"/pre/config.php": "https://other.example.test:8443/landing/PRE/CONFIG.PHP?version=2.0/pre/config.php?version=2.0"}})");
    ProfileResult followed = fetchProfile(QUrl("https://gw.example.test/"));
    ASSERT_TRUE(followed.profile) << (followed.error ? followed.error->localizedDescription().toStdString() : "");
    EXPECT_EQ(followed.server.toString(), "https://other.example.test:8443/landing");
    std::vector<Logged> asked = requests("/pre/config.php");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].host, "other.example.test:8443");
    EXPECT_EQ(asked[1].target, "/pre/config.php?version=2.0");
    EXPECT_EQ(log.count("ProfileDownloader, Redirecting, "), 1);
    EXPECT_EQ(log.count("New request for profile, current host URL, https://other.example.test:8443/landing, "
                        "https://other.example.test:8443/pre/config.php?version=2.0"),
              1);

    scenario(R"({"redirect": {"/pre/config.php": "https://other.example.test:8443/pre/config.php?version=2.0"}})");
    ProfileResult refused = fetchProfile(QUrl("https://gw.example.test/"), false);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, "CheckingServer");
    EXPECT_EQ(refused.error->code, -104);
    EXPECT_EQ(refused.error->localizedDescription(), "Encountered redirect while downloading profile");
    asked = requests("/pre/config.php");
    ASSERT_EQ(asked.size(), 3u) << "no request goes to the redirect target";
    EXPECT_EQ(asked[2].host, "gw.example.test");

    // Never from https to plain http.
    scenario(R"({"redirect": {"/pre/config.php": "http://other.example.test:8443/"}})");
    ProfileResult plain = fetchProfile(QUrl("https://gw.example.test/"));
    ASSERT_TRUE(plain.error);
    EXPECT_EQ(plain.error->code, -1022);
    EXPECT_EQ(requests("/pre/config.php").size(), 4u);
}

TEST(ProfileDownload, RefusesWhatIsNoProfile)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    const QByteArray head = "<?xml version=\"1.0\"?><PROFILE>";
    const QByteArray tail = "</PROFILE>";
    QByteArray exact = head + QByteArray(kMaxProfileSize - head.size() - tail.size(), ' ') + tail;
    ASSERT_EQ(exact.size(), kMaxProfileSize);
    struct Case {
        const char* name;
        QByteArray body;
        const char* error; // null: a profile
    };
    const Case cases[] = {
        {"1,000,000 bytes", exact, nullptr},
        {"one byte more", exact + " ", "Size of external profile bigger than expected"},
        {"no XML declaration", "<PROFILE></PROFILE>", "Incorrect external profile"},
        {"markers behind a zero byte", QByteArray::fromRawData(kBehindZero, sizeof(kBehindZero) - 1),
         "Incorrect external profile"},
        {"marker at the very end", "<?xml version=\"1.0\"?><PROFILE", "Incorrect external profile"},
        {"an error page is read like a profile", "<?xml version=\"1.0\"?><PROFILE><TIMESTAMP>7</TIMESTAMP></PROFILE>",
         nullptr},
        {"unreadable document", "<?xml version=\"1.0\"?><!DOCTYPE PROFILE [<!ENTITY x \"y\">]><PROFILE>&x;</PROFILE>",
         "The document has a document type"},
    };
    URecordingLog log(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(kProfileFile, c.body);
        ProfileResult r = fetchProfile(QUrl("https://gw.example.test"));
        if (c.error == nullptr) {
            EXPECT_TRUE(r.profile) << (r.error ? r.error->localizedDescription().toStdString() : "");
        } else {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->localizedDescription(), c.error);
        }
    }
    EXPECT_EQ(log.count("Checking Server Module, ERROR! Profile size is bigger than possible"), 1);

    // A server that cannot be reached is reported; an address without host cannot be checked.
    ProfileResult closed = fetchProfile(QUrl("https://gw.example.test:4444"));
    ASSERT_TRUE(closed.error);
    EXPECT_EQ(closed.error->code, -1004);
    ProfileResult empty = fetchProfile(QUrl("https://"));
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->code, -103);
    EXPECT_EQ(empty.error->localizedDescription(), "Server cannot be checked");
}

namespace {

struct ComponentResult : ComponentDownloaderProtocol {
    bool done = false;
    QString path, digest;
    std::optional<NSError> error;
    void ComponentDownloaderSuccesfully(const QString& a_path, const QString& a_digest) override
    {
        done = true;
        path = a_path;
        digest = a_digest;
    }
    void ComponentDownloaderFailed(const NSError& a_error) override
    {
        done = true;
        error = a_error;
    }
};

// One download to its end with a fresh result.
ComponentResult fetchComponent(ComponentDownloader& a_downloader, const QString& a_url, int a_limitMs = 30000)
{
    ComponentResult r;
    a_downloader.setDelegate(&r);
    a_downloader.download(QUrl(a_url));
    EXPECT_TRUE(RunEventsUntil([&] { return r.done; }, a_limitMs)) << a_url.toStdString();
    a_downloader.setDelegate(nullptr);
    return r;
}

QString opensslDigest(const QString& a_path)
{
    QProcess p;
    p.setStandardInputFile(a_path);
    p.start("sh", {"-c", "openssl dgst -md5 -binary | base64"});
    EXPECT_TRUE(p.waitForFinished(60000));
    return QString::fromLatin1(p.readAllStandardOutput().trimmed());
}

} // namespace

TEST(ComponentDownload, SizeDigestModeAndFailures)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    QByteArray big(int(kMaxComponentSize), '\0');
    for (int i = 0; i < big.size(); i += 4096)
        big[i] = char(i / 4096);
    writeFile(QString(kComponents) + "/exact.zip", big);
    writeFile(QString(kComponents) + "/over.zip", big + "x");
    writeFile(QString(kComponents) + "/empty.zip", "");

    ComponentDownloader downloader;
    auto fetch = [&](const QString& a_url) { return fetchComponent(downloader, a_url, 120000); };

    ComponentResult exact = fetch("https://gw.example.test/rovir/components/exact.zip");
    ASSERT_FALSE(exact.error) << exact.error->localizedDescription().toStdString();
    EXPECT_TRUE(exact.path.startsWith("/tmp/q7pkg"));
    EXPECT_EQ(exact.path.size(), int(sizeof("/tmp/q7pkgXXXXXX") - 1));
    EXPECT_EQ(QFileInfo(exact.path).size(), qint64(kMaxComponentSize));
    EXPECT_EQ(exact.digest, opensslDigest(exact.path));
    EXPECT_EQ(exact.digest.size(), 24);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(exact.path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(downloader.fd(), -1);
    const QString kept = exact.path;

    ComponentResult over = fetch("https://gw.example.test/rovir/components/over.zip");
    ASSERT_TRUE(over.error);
    EXPECT_EQ(over.error->domain, "ComponentDownloader");
    EXPECT_EQ(over.error->localizedDescription(), "Wrong component size");
    EXPECT_TRUE(QFileInfo::exists(kept)) << "a finished download's file belongs to the delegate";
    EXPECT_TRUE(downloader.filename().isEmpty());
    EXPECT_EQ(QDir("/tmp").entryList({"q7pkg*"}, QDir::Files).size(), 1) << "the partial file is gone";

    ComponentResult missing = fetch("https://gw.example.test/rovir/components/missing.zip");
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->localizedDescription(), "Bad HTTP response code");
    EXPECT_EQ(QDir("/tmp").entryList({"q7pkg*"}, QDir::Files).size(), 1);

    ComponentResult empty = fetch("https://gw.example.test/rovir/components/empty.zip");
    ASSERT_FALSE(empty.error);
    EXPECT_EQ(empty.digest, QCryptographicHash::hash("", QCryptographicHash::Md5).toBase64());
    // Cancelling while idle deletes the last downloaded file.
    EXPECT_TRUE(QFileInfo::exists(empty.path));
    downloader.cancelConnection();
    EXPECT_FALSE(QFileInfo::exists(empty.path));
    QFile::remove(kept);
}

TEST(ComponentDownload, UserAgentAndRedirects)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    writeFile(QString(kComponents) + "/vpn.zip", "PK component bytes");
    ComponentDownloader downloader;
    auto fetch = [&](const QString& a_url) { return fetchComponent(downloader, a_url); };
    QSettings().remove("userAgent");
    EXPECT_FALSE(fetch("https://gw.example.test/rovir/components/vpn.zip").error);
    QSettings().setValue("userAgent", "LogonView/1.0 (test)");
    EXPECT_FALSE(fetch("https://gw.example.test/rovir/components/vpn.zip").error);
    std::vector<Logged> asked = requests("/rovir/components/vpn.zip");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].agent, "LogonView/1.0 (test)");
    EXPECT_EQ(asked[1].agent, "LogonView/1.0 (test)");
    QSettings().remove("userAgent");

    scenario(R"({"redirect": {"/rovir/components/vpn.zip": "https://other.example.test:8443/elsewhere.zip?x=1"}})");
    ComponentResult redirected = fetch("https://gw.example.test/rovir/components/vpn.zip?q=2");
    ASSERT_FALSE(redirected.error) << redirected.error->localizedDescription().toStdString();
    EXPECT_EQ(downloader.url().toString(), "https://other.example.test:8443/rovir/components/vpn.zip");
    asked = requests("/rovir/components/vpn.zip");
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[3].host, "other.example.test:8443");
    EXPECT_EQ(asked[3].target, "/rovir/components/vpn.zip");
    EXPECT_TRUE(requests("/elsewhere.zip").empty());
    QFile file(redirected.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "PK component bytes");
    downloader.cancelConnection();
}

// The temporary file may get any descriptor, 0 included (standard input closed), and an address
// that cannot be loaded leaves no file behind.
TEST(ComponentDownload, AnyDescriptorAndNoFileLeft)
{
    SANDBOX_RUN_INSIDE(Options());
    prepareSandbox();
    writeFile(QString(kComponents) + "/vpn.zip", "PK component bytes");
    ComponentDownloader downloader;
    const auto leftInTmp = [] { return QDir("/tmp").entryList({"q7pkg*"}, QDir::Files).size(); };
    for (const char* url : {"https:///no-host", "not a url at all"}) {
        SCOPED_TRACE(url);
        ComponentResult r = fetchComponent(downloader, url);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->localizedDescription(), "Connection cannot be created");
        EXPECT_EQ(leftInTmp(), 0);
        EXPECT_EQ(downloader.fd(), -1);
    }

    ASSERT_EQ(::close(STDIN_FILENO), 0);
    ComponentResult r;
    downloader.setDelegate(&r);
    downloader.download(QUrl("https://gw.example.test/rovir/components/vpn.zip"));
    EXPECT_EQ(downloader.fd(), 0);
    ASSERT_TRUE(RunEventsUntil([&] { return r.done; }));
    downloader.setDelegate(nullptr);
    ASSERT_FALSE(r.error) << r.error->localizedDescription().toStdString();
    QFile file(r.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "PK component bytes");
    EXPECT_EQ(downloader.fd(), -1);
    downloader.cancelConnection();
    EXPECT_EQ(leftInTmp(), 0);
}
