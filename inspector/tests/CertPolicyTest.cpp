// The server-certificate policy against TLS peers inside the sandbox (where the flags file
// "/etc/q7/q7_iqo.conf" and the admin trust settings are the test's), with the dialogs on Xvfb:
// the warning with its lines and a screenshot, acceptance remembered for the process, refusals
// with and without a word to the user.
#include <inspector/HttpNetworkManager.h>
#include <inspector/Installer.h>
#include <inspector/TrustDialogs.h>

#include <base/CRFCBase64.h>

#include "GuiSupport.h"
#include "TestLog.h"
#include "TestPki.h"
#include "VettorProcess.h"

#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSslPreSharedKeyAuthenticator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#ifndef TEST_OUTPUT_DIR
#error "TEST_OUTPUT_DIR: where the screenshots go"
#endif

namespace {

namespace fs = std::filesystem;
using guitest::Outcome;
using guitest::Wait;
using q7::qt::HttpNetworkManager;
namespace Err = q7::qt::Err;

// A TLS peer (Python's ssl) with the certificate a_name; its port in *a_port.
std::unique_ptr<posturetest::Child> Serve(const posturetest::Pki& a_pki, const std::string& a_name, int* a_port)
{
    const std::string ready = a_pki.path(a_name + std::to_string(reinterpret_cast<uintptr_t>(a_port)) + ".ready");
    auto c = std::make_unique<posturetest::Child>(
        std::vector<std::string>{VPN_PYTHON, std::string(VPN_SOURCE_DIR) + "/inspector/tests/https_peer.py",
                                 a_pki.path(a_name + ".pem"), a_pki.path(a_name + ".key"), ready},
        std::vector<std::string>{"PATH=/usr/bin:/bin"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline)
        ::usleep(25000);
    std::ifstream(ready) >> *a_port;
    EXPECT_GT(*a_port, 0) << a_name;
    return c;
}

// Counts the certificate warnings the program shows.
class WarningCounter : public QObject {
public:
    explicit WarningCounter(int* a_count) : m_count(a_count) {}
    bool eventFilter(QObject* a_watched, QEvent* a_event) override
    {
        if (a_event->type() == QEvent::Show && !a_event->spontaneous() &&
            qobject_cast<CertificateErrorDialog*>(a_watched))
            ++*m_count;
        return false;
    }

private:
    int* m_count;
};

QUrl Site(int a_port)
{
    return QUrl(QString("https://127.0.0.1:%1/status?code=200").arg(a_port));
}

// Answers the next certificate warning with a_button (and keeps its reasons and a screenshot).
void AnswerWarning(QDialogButtonBox::StandardButton a_button, QString* a_reasons = nullptr,
                   const char* a_shot = nullptr)
{
    guitest::Poll([=] {
        auto* dialog = guitest::Visible<CertificateErrorDialog>("CertificateErrorDialog");
        if (!dialog)
            return false;
        if (a_reasons)
            *a_reasons = dialog->findChild<QLabel*>("labelReasons")->text();
        if (a_shot)
            guitest::Screenshot(dialog, std::string(TEST_OUTPUT_DIR) + "/" + a_shot + ".png");
        dialog->findChild<QDialogButtonBox*>()->button(a_button)->click();
        return true;
    });
}

TEST(CertificatePolicy, WarningsRefusalsAndTheFlag)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    if (!guitest::App())
        GTEST_SKIP() << "needs Xvfb and ImageMagick's import";
    posturetest::Pki pki;
    pki.ca("ca", "/CN=Gateway Test CA");
    pki.issue("good", "/CN=127.0.0.1", "ca", "01", "IP:127.0.0.1");
    pki.issue("bad", "/CN=other.example.test", "ca", "02", "DNS:other.example.test", "20200101000000Z",
              "20210101000000Z");
    pki.issue("future", "/CN=127.0.0.1", "ca", "03", "IP:127.0.0.1", "20980101000000Z", "20990101000000Z");
    // The CA in the admin domain's trust settings, with no entries: trusted for every use.
    fs::create_directories("/Library/Trust Settings");
    const auto der = pki.der("ca");
    std::ofstream("/Library/Trust Settings/Admin.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Certificates</key><array><dict>"
           "<key>Certificate</key><data>"
        << CRFCBase64::Encode(der.data(), int(der.size())).toStdString()
        << "</data><key>TrustSettings</key><array/></dict></array></dict></plist>\n";
    fs::remove("/etc/q7/q7_iqo.conf");
    int pGood = 0, pBad = 0, pFuture = 0, pBadToo = 0;
    auto good = Serve(pki, "good", &pGood);
    auto bad = Serve(pki, "bad", &pBad);
    auto future = Serve(pki, "future", &pFuture);
    auto badToo = Serve(pki, "bad", &pBadToo);
    posturetest::TestLog log;

    // Counted as each warning is shown: a sampling timer could miss one that the answering timer
    // closed first, or take a new warning at a freed one's address for the same.
    int warnings = 0;
    WarningCounter counter(&warnings);
    qApp->installEventFilter(&counter);

    HttpNetworkManager prompting("", false, true);
    Outcome r = Wait(prompting, [&] { prompting.HttpGet(Site(pGood), 30000); });
    EXPECT_EQ(r.error, Err::Success) << "the CA of the trust settings verifies the gateway\n" << log.text();
    EXPECT_EQ(warnings, 0);

    QList<QSslError> reported;
    QObject::connect(&prompting, &QNetworkAccessManager::sslErrors,
                     [&](QNetworkReply*, const QList<QSslError>& a_errors) { reported = a_errors; });
    QString reasons;
    AnswerWarning(QDialogButtonBox::No, &reasons, "certificate_warning_expired_mismatch");
    r = Wait(prompting, [&] { prompting.HttpGet(Site(pBad), 30000); });
    EXPECT_EQ(r.error, Err::NetworkError);
    EXPECT_EQ(r.denied, 1);
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reasons, "- " + q7::qt::toString(reported[0]) + "\n- " + q7::qt::toString(reported[1]) + "\n");
    EXPECT_TRUE(reasons.contains("- Subject certificate is expired\n")) << reasons.toStdString();
    EXPECT_TRUE(reasons.contains("- Host name mismatch\n")) << reasons.toStdString();

    AnswerWarning(QDialogButtonBox::Yes);
    r = Wait(prompting, [&] { prompting.HttpGet(Site(pBad), 30000); });
    EXPECT_EQ(r.error, Err::Success);
    EXPECT_EQ(warnings, 2);
    HttpNetworkManager another("", false, true);
    r = Wait(another, [&] { another.HttpGet(Site(pBad), 30000); });
    EXPECT_EQ(r.error, Err::Success);
    EXPECT_EQ(warnings, 2) << "an accepted site is not asked about again, also by a new client";

    r = Wait(prompting, [&] { prompting.HttpGet(Site(pFuture), 30000); });
    EXPECT_EQ(r.error, Err::NetworkError);
    EXPECT_EQ(r.denied, 0);
    EXPECT_EQ(warnings, 2) << "not yet valid: refused without a word";
    EXPECT_NE(log.text().find("SSL Error:Unhandled ssl error: "), std::string::npos);

    // No prompt: the fixed message and a refusal, unless the flag lets the user be asked.
    HttpNetworkManager silent("", false, false);
    QString boxText;
    guitest::Poll([&] {
        auto* box = guitest::Visible<QMessageBox>();
        if (!box)
            return false;
        boxText = box->text();
        guitest::Screenshot(box, std::string(TEST_OUTPUT_DIR) + "/certificate_untrusted_box.png");
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    r = Wait(silent, [&] { silent.HttpGet(Site(pBadToo), 30000); });
    EXPECT_EQ(r.error, Err::NetworkError);
    EXPECT_EQ(r.denied, 1);
    EXPECT_EQ(boxText, "The certificate for this server is untrusted. Please contact your system administrator.");
    EXPECT_EQ(warnings, 2);

    fs::create_directories("/etc/q7");
    std::ofstream("/etc/q7/q7_iqo.conf") << "ALLOW_UNTRUSTED_SERVERS = YES\n";
    AnswerWarning(QDialogButtonBox::Yes);
    r = Wait(silent, [&] { silent.HttpGet(Site(pBadToo), 30000); });
    EXPECT_EQ(r.error, Err::Success);
    EXPECT_EQ(warnings, 3) << "the flag lets the user be asked; it accepts nothing by itself";
    qApp->removeEventFilter(&counter);
}

// The gateway's CA only in the system store, put there by update-ca-certificates (and no trust
// settings): the gateway is trusted without a word. One that no store vouches for is refused
// with the fixed message, and the log says why.
TEST(CertificatePolicy, SystemStoreTrustedAndTheReasonLogged)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    if (!guitest::App())
        GTEST_SKIP() << "needs Xvfb and ImageMagick's import";
    posturetest::Pki pki;
    pki.ca("ca", "/CN=System Store Test CA");
    pki.issue("good", "/CN=127.0.0.1", "ca", "01", "IP:127.0.0.1");
    pki.ca("other", "/CN=Unknown Test CA");
    pki.issue("stranger", "/CN=127.0.0.1", "other", "02", "IP:127.0.0.1");
    fs::remove_all("/Library/Trust Settings");
    fs::remove("/etc/q7/q7_iqo.conf");
    std::ofstream("/usr/local/share/ca-certificates/gateway-test.crt") << pki.pem("ca");
    posturetest::Child update({"/usr/sbin/update-ca-certificates"}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    update.closeInput();
    update.readAll();
    ASSERT_EQ(update.wait(), 0);
    int pGood = 0, pStranger = 0;
    auto good = Serve(pki, "good", &pGood);
    auto stranger = Serve(pki, "stranger", &pStranger);
    posturetest::TestLog log;

    // Every message box is answered and counted, so that a refusal cannot hold the test.
    int boxes = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = guitest::Visible<QMessageBox>()) {
            ++boxes;
            box->button(QMessageBox::Ok)->click();
        }
    });
    watch.start(5);
    HttpNetworkManager silent("", false, false);
    QList<QSslError> reported;
    QObject::connect(&silent, &QNetworkAccessManager::sslErrors,
                     [&](QNetworkReply*, const QList<QSslError>& a_errors) { reported = a_errors; });
    Outcome r = Wait(silent, [&] { silent.HttpGet(Site(pGood), 30000); });
    EXPECT_EQ(r.error, Err::Success) << "the system store verifies the gateway\n" << log.text();
    EXPECT_EQ(boxes, 0);
    EXPECT_TRUE(reported.isEmpty()) << reported[0].errorString().toStdString();

    r = Wait(silent, [&] { silent.HttpGet(Site(pStranger), 30000); });
    watch.stop();
    EXPECT_EQ(r.error, Err::NetworkError);
    EXPECT_EQ(r.denied, 1);
    EXPECT_EQ(boxes, 1);
    ASSERT_FALSE(reported.isEmpty());
    const std::string expected = "Server certificate not verified: https://127.0.0.1:" + std::to_string(pStranger) +
                                 ", " + reported[0].errorString().toStdString();
    EXPECT_NE(log.text().find(expected), std::string::npos) << expected << "\n" << log.text();
}

// True once something accepts TCP connections on 127.0.0.1:a_port (5 s at most).
bool Listening(int a_port)
{
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(a_port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (ok)
            return true;
        ::usleep(25000);
    }
    return false;
}

// A server that sends no certificate at all (a pre-shared-key suite): the TLS layer reports
// errors with a null peer certificate. Even with prompting allowed, the reply is refused without
// a warning, and nothing is remembered for the site.
TEST(CertificatePolicy, PeerWithoutCertificateIsRefused)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    if (!guitest::App())
        GTEST_SKIP() << "needs Xvfb and ImageMagick's import";
    fs::remove("/etc/q7/q7_iqo.conf");
    const int port = 4433;
    posturetest::Child server({"/usr/bin/openssl", "s_server", "-nocert", "-psk", "0123456789abcdef0123456789abcdef",
                               "-psk_identity", "endscope", "-tls1_2", "-cipher", "PSK", "-accept",
                               std::to_string(port), "-www", "-quiet"},
                              {"PATH=/usr/bin:/bin"});
    ASSERT_TRUE(Listening(port)) << "openssl s_server did not start";
    posturetest::TestLog log;
    HttpNetworkManager prompting("", false, true);
    int asked = 0;
    QObject::connect(&prompting, &QNetworkAccessManager::preSharedKeyAuthenticationRequired,
                     [&](QNetworkReply*, QSslPreSharedKeyAuthenticator* a_auth) {
                         ++asked;
                         a_auth->setIdentity("endscope");
                         a_auth->setPreSharedKey(QByteArray::fromHex("0123456789abcdef0123456789abcdef"));
                     });
    QList<QSslError> reported;
    bool nullCert = false;
    QObject::connect(&prompting, &QNetworkAccessManager::sslErrors,
                     [&](QNetworkReply* a_reply, const QList<QSslError>& a_errors) {
                         reported = a_errors;
                         nullCert = a_reply->sslConfiguration().peerCertificate().isNull();
                     });
    bool warned = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* d = guitest::Visible<QDialog>()) {
            warned = true;
            d->done(1); // an accepting answer, should anything ask
        }
    });
    watch.start(5);
    const QUrl site(QString("https://127.0.0.1:%1/").arg(port));
    Outcome r = Wait(prompting, [&] { prompting.HttpGet(site, 30000); });
    watch.stop();
    EXPECT_GT(asked, 0) << "the handshake used the pre-shared key";
    ASSERT_FALSE(reported.isEmpty()) << log.text();
    EXPECT_TRUE(nullCert);
    EXPECT_EQ(reported[0].error(), QSslError::NoPeerCertificate);
    EXPECT_EQ(r.error, Err::NetworkError);
    EXPECT_EQ(r.denied, 0);
    EXPECT_FALSE(warned);
    const std::string refused =
        "SSL Error:Unhandled ssl error: " + QSslError(QSslError::NoPeerCertificate).errorString().toStdString() + "\n";
    EXPECT_NE(log.text().find(refused), std::string::npos) << log.text();
    EXPECT_EQ(q7::qt::GetWhiteListDatabase().count(q7::qt::FormatUrlForWhitelist(site)), 0u);
}

// While the warning or the refusal box waits for the user, the request's inactivity timer stands
// still; once answered, the request has its whole timeout again from that moment.
TEST(CertificatePolicy, InactivityTimerPausedWhileTheUserIsAsked)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    if (!guitest::App())
        GTEST_SKIP() << "needs Xvfb and ImageMagick's import";
    posturetest::Pki pki;
    pki.ca("ca", "/CN=Unknown Test CA");
    pki.issue("bad", "/CN=127.0.0.1", "ca", "01", "IP:127.0.0.1");
    fs::remove("/Library/Trust Settings/Admin.plist");
    fs::remove("/etc/q7/q7_iqo.conf");
    constexpr int kTimeoutMs = 600;
    constexpr int kHeldMs = 4 * kTimeoutMs;
    struct Case {
        const char* name;
        bool prompt;
        Err::HttpNetworkManager result;
        int denied;
    };
    const Case cases[] = {{"warning, accepted", true, Err::Success, 0}, {"refusal box", false, Err::NetworkError, 1}};
    int ports[std::size(cases)] = {};
    std::vector<std::unique_ptr<posturetest::Child>> peers;
    for (int& port : ports)
        peers.push_back(Serve(pki, "bad", &port));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const int port = ports[i];
        posturetest::TestLog log;
        HttpNetworkManager manager("", false, c.prompt);
        bool runningAfter = false;
        int idleAfter = -1;
        // Connected after the policy's own slot: runs once the user has answered.
        QObject::connect(&manager, &QNetworkAccessManager::sslErrors,
                         [&](QNetworkReply* a_reply, const QList<QSslError>&) {
                             if (QTimer* t = q7::qt::getTimer(a_reply))
                                 runningAfter = t->isActive();
                             idleAfter = q7::qt::getMSecSinceLastActivity(a_reply);
                         });
        int checks = 0, stopped = 0;
        QElapsedTimer held;
        guitest::Poll([&] {
            QDialog* d = c.prompt
                             ? static_cast<QDialog*>(guitest::Visible<CertificateErrorDialog>("CertificateErrorDialog"))
                             : static_cast<QDialog*>(guitest::Visible<QMessageBox>());
            if (!d)
                return false;
            if (!held.isValid())
                held.start();
            ++checks;
            // The reply is the manager's child; the policy's slot holds it while the window is open.
            const auto replies = manager.findChildren<QNetworkReply*>();
            if (replies.size() == 1)
                if (QTimer* t = q7::qt::getTimer(replies[0]); t && !t->isActive())
                    ++stopped;
            if (held.elapsed() < kHeldMs)
                return false;
            if (c.prompt)
                d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes)->click();
            else
                static_cast<QMessageBox*>(d)->button(QMessageBox::Ok)->click();
            return true;
        });
        const Outcome r = Wait(manager, [&] { manager.HttpGet(Site(port), kTimeoutMs); });
        EXPECT_EQ(r.error, c.result) << c.name << ": " << r.message.toStdString() << "\n" << log.text();
        EXPECT_EQ(r.denied, c.denied) << c.name << "\n" << log.text();
        EXPECT_GT(checks, 10) << c.name;
        EXPECT_EQ(stopped, checks) << c.name << ": the timer ran while the user was asked";
        EXPECT_TRUE(runningAfter) << c.name << ": the timer is started again";
        EXPECT_GE(idleAfter, 0) << c.name;
        EXPECT_LT(idleAfter, kTimeoutMs / 2) << c.name << ": the last activity is the answer";
        EXPECT_EQ(log.text().find("(timeouted)"), std::string::npos) << c.name << "\n" << log.text();
    }
}

} // namespace

namespace {

// The Linux installer's log and the system's "open", with a recording xdg-open in the sandbox.
TEST(Installers, LinuxLogIsOurOwnAndOpenHandsOver)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions());
    std::ofstream("/usr/bin/xdg-open", std::ios::trunc)
        << "#!/bin/sh\necho \"opened $*\"\necho \"$@\" >> /tmp/xdg.args\n";
    ::chmod("/usr/bin/xdg-open", 0755);
    std::ofstream("/tmp/victim") << "keep\n";
    fs::remove("/tmp/q7install.log");
    fs::create_symlink("/tmp/victim", "/tmp/q7install.log");
    std::ofstream("/tmp/pkg file.deb") << "package\n";
    q7::qt::LinuxInstaller installer;
    int reported = 0;
    QObject::connect(&installer, &q7::qt::Installer::Success, [&] { ++reported; });
    QObject::connect(&installer, &q7::qt::Installer::Failure, [&](QString) { ++reported; });
    installer.Install("/tmp/pkg file.deb");
    EXPECT_EQ(reported, 0) << "the Linux installer reports only a missing file";
    EXPECT_EQ(posturetest::ReadAll("/tmp/victim"), "keep\n") << "a link in the log's place is not followed";
    struct stat st {};
    ASSERT_EQ(::lstat("/tmp/q7install.log", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(posturetest::ReadAll("/tmp/q7install.log"), "opened /tmp/pkg file.deb\n");
    QString failure;
    QObject::connect(&installer, &q7::qt::Installer::Failure, [&](QString a_e) { failure = a_e; });
    installer.Install("/tmp/none.deb");
    EXPECT_EQ(failure, "Installation file (/tmp/none.deb) doesn't exist");

    fs::remove("/tmp/xdg.args");
    posturetest::Child open({OPEN_PATH, "/tmp/a b.pkg", "/tmp/c.pkg"}, {"PATH=/usr/bin:/bin"});
    open.closeInput();
    EXPECT_EQ(open.wait(), 0);
    for (int i = 0; i < 250 && posturetest::ReadAll("/tmp/xdg.args").size() < 22; ++i)
        ::usleep(20000);
    const std::string args = posturetest::ReadAll("/tmp/xdg.args");
    EXPECT_TRUE(args == "/tmp/a b.pkg\n/tmp/c.pkg\n" || args == "/tmp/c.pkg\n/tmp/a b.pkg\n") << args;
}

} // namespace
