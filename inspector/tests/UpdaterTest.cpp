// The updater's decision tree, run by a probe from a bundle-shaped folder as nobody inside the
// sandbox: the profile and the update files from the fake gateway over TLS (its CA in the
// sandbox's trust settings), components installed by the real vettor (command 4, then asked with
// command 3), packages signed with the test package key, the application's package handed to a
// recording "open", the question box on Xvfb with a screenshot.
#include <base/CRFCBase64.h>
#include <inspector/Installer.h>

#include "GuiSupport.h"
#include "TestPki.h"
#include "VettorProcess.h"

#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#ifndef TEST_OUTPUT_DIR
#error "TEST_OUTPUT_DIR: where the screenshots go"
#endif

namespace {

namespace fs = std::filesystem;
using posturetest::Child;

const char kWork[] = "/tmp/inspupd";
const char kBundle[] = "/tmp/updbundle";
const char kGatewayUrl[] = "https://192.0.2.1";

netns::SandboxOptions Options()
{
    const std::string w = kWork;
    netns::SandboxOptions o;
    o.gateway = {VPN_PYTHON,       std::string(VPN_SOURCE_DIR) + "/tests/gateway/fakegw.py",
                 "--listen",       "0.0.0.0",
                 "--port",         "443",
                 "--cert-dir",     w + "/certs",
                 "--cert-name",    "192.0.2.1",
                 "--log",          w + "/requests.jsonl",
                 "--ready",        w + "/ready",
                 "--profile",      w + "/profile.xml",
                 "--download-dir", w + "/dl"};
    return o;
}

std::string Contents()
{
    return std::string(kBundle) + "/Endscope.app/Contents";
}
std::string Home()
{
    return std::string(kBundle) + "/home";
}

void Write(const std::string& a_path, const std::string& a_text)
{
    std::ofstream(a_path, std::ios::binary | std::ios::trunc) << a_text;
    ::chmod(a_path.c_str(), 0644);
}

// Base64 of the package key's MD5 signature of the file.
std::string Sign(const std::string& a_file)
{
    const std::string raw = posturetest::Run(
        {"/usr/bin/openssl", "dgst", "-md5", "-sign", std::string(VPN_PACKAGE_TEST_PKI) + "/package.key", a_file});
    return CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size())).toStdString();
}

struct Item {
    std::string id, version, signature, source;
};

// A compact profile whose Mac list holds a_items.
void Profile(const std::vector<Item>& a_items)
{
    std::string mac;
    for (const Item& i : a_items)
        mac += "<ITEM><ID>" + i.id + "</ID><VERSION>" + i.version + "</VERSION><SIGNATURE>" + i.signature +
               "</SIGNATURE><SOURCE>" + i.source + "</SOURCE></ITEM>";
    Write(std::string(kWork) + "/profile.xml",
          "<?xml version=\"1.0\"?><PROFILE><SERVERS><SITEM><ADDRESS>192.0.2.1</ADDRESS></SITEM></SERVERS><SESSION>"
          "<SAVEONEXIT>NO</SAVEONEXIT></SESSION><LOCATIONS><CORPORATE></CORPORATE></LOCATIONS><AUTOUPDATE></AUTOUPDATE>"
          "<AUTOUPDATE_MAC><PACKAGE>" +
              mac + "</PACKAGE></AUTOUPDATE_MAC></PROFILE>");
}

std::vector<std::string> Downloaded()
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator("/tmp"))
        if (e.path().filename().string().rfind("launcherDownloaded", 0) == 0)
            names.push_back(e.path().string());
    return names;
}

struct ProbeRun {
    std::map<std::string, std::string> out;
    std::string log;
};

ProbeRun Probe(int a_type, const std::string& a_answer = "", const std::string& a_shot = "")
{
    for (const std::string& f : Downloaded())
        fs::remove(f);
    const std::string logPath = Home() + "/probe.log";
    const std::string shot = Home() + "/shot.png";
    fs::remove(logPath);
    std::vector<std::string> env = {
        "HOME=" + Home(),     "PATH=/usr/bin:/bin", "DISPLAY=" + std::string(::getenv("DISPLAY")),
        "ANSWER=" + a_answer, "LOG=" + logPath,     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
        "QT_QPA_PLATFORM=xcb"};
    if (!a_shot.empty())
        env.push_back("SHOT=" + shot);
    Child c({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", Contents() + "/MacOS/Endscope",
             std::to_string(a_type), kGatewayUrl, "0"},
            env);
    c.closeInput();
    const std::string text = c.readAll();
    EXPECT_EQ(c.wait(), 0) << text;
    ProbeRun r;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            r.out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    r.log = posturetest::ReadAll(logPath);
    if (!a_shot.empty() && fs::exists(shot))
        fs::copy_file(shot, std::string(TEST_OUTPUT_DIR) + "/" + a_shot + ".png", fs::copy_options::overwrite_existing);
    return r;
}

TEST(Updater, DecisionTreeWithTheRealVettor)
{
    SANDBOX_RUN_INSIDE(Options());
    if (!guitest::App())
        GTEST_SKIP() << "needs Xvfb and ImageMagick's import";
    for (int i = 0; i < 300 && !fs::exists(std::string(kWork) + "/ready"); ++i)
        ::usleep(50000);
    ASSERT_TRUE(fs::exists(std::string(kWork) + "/ready")) << "the gateway did not start";
    const std::string dl = std::string(kWork) + "/dl";
    fs::create_directories(dl);
    ::chmod(kWork, 0755);
    // The gateway's CA in the sandbox's trust settings (admin domain, trusted for every use).
    const std::string caDer =
        posturetest::Run({"/usr/bin/openssl", "x509", "-in", std::string(kWork) + "/certs/ca.pem", "-outform", "DER"});
    fs::create_directories("/Library/Trust Settings");
    Write(
        "/Library/Trust Settings/Admin.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Certificates</key><array><dict>"
        "<key>Certificate</key><data>" +
            CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(caDer.data()), int(caDer.size())).toStdString() +
            "</data><key>TrustSettings</key><array/></dict></array></dict></plist>\n");
    // The bundle: the probe as Endscope, the real vettor beside it; the user's home for vettor's folder.
    fs::create_directories(Contents() + "/MacOS");
    fs::create_directories(Contents() + "/Helpers");
    fs::create_directories(Home());
    fs::copy_file(VETTOR_PATH, Contents() + "/Helpers/Vettor", fs::copy_options::overwrite_existing);
    fs::copy_file(UPDATER_PROBE_PATH, Contents() + "/MacOS/Endscope", fs::copy_options::overwrite_existing);
    for (const auto& p : fs::recursive_directory_iterator(kBundle))
        ::chmod(p.path().c_str(), 0755);
    ::chmod(kBundle, 0755);
    EXPECT_EQ(::chown(Home().c_str(), 65534, 65534), 0);
    ::chmod("/tmp", 01777);
    // The recording "open".
    fs::create_directories(fs::path(q7::qt::kOpenProgram).parent_path());
    Write(q7::qt::kOpenProgram, "#!/bin/sh\nprintf '%s\\n' \"$@\" > /tmp/open.args\n");
    ::chmod(q7::qt::kOpenProgram, 0755);

    // The component package (a tar of one file), signed; another file's signature for the bad case.
    const std::string src = std::string(kWork) + "/src";
    fs::create_directories(src);
    Write(src + "/OesisInspector.txt", "inspector files\n");
    posturetest::Run({"/usr/bin/tar", "-C", src, "-cf", dl + "/oesis.tar", "OesisInspector.txt"});
    Write(dl + "/other", "other bytes\n");
    const std::string good = Sign(dl + "/oesis.tar");
    const std::string bad = Sign(dl + "/other");
    Write(dl + "/app.bin", "the application's package\n");
    const std::string appSig = Sign(dl + "/app.bin");
    Write(dl + "/mac_oesisInspector.tar.ver", " 1.2.3.4\n");
    const Item oesis{"OesisInspector", "9.9.9.9", "", "/public/download/oesis.tar"};
    const Item vettor{"Vettor", "1.0.0.0", "", "/public/download/missing.tar"};
    const std::string installedVer = Home() + "/Library/V7Adivirev/Inspectors/OesisInspector.ver";

    // Network access looks only at its own package.
    Profile({oesis});
    ProbeRun r = Probe(2);
    EXPECT_EQ(r.out["result"], "fail");
    EXPECT_EQ(r.out["message"], "Application pkg (NetworkAccessApp) not found in server connectivity profile");
    EXPECT_EQ(r.out["ignore"], "1");
    // An endpoint check needs one of the components.
    Profile({{"EndpointCheckApp", "7245.2023.1007.0", appSig, "/public/download/app.bin"}});
    r = Probe(1);
    EXPECT_EQ(r.out["message"], "Vettor pkg not found in server connectivity profile");
    EXPECT_EQ(r.out["ignore"], "0");

    // A signature that does not match: a warning, nothing installed, the package kept.
    Write(dl + "/mac_oesisInspector.tar.md5", bad);
    Profile({oesis, vettor});
    r = Probe(1);
    EXPECT_EQ(r.out["tray"], "Software update failed to verify signature");
    EXPECT_EQ(r.out["message"], "Integrity check failed for OesisInspector");
    EXPECT_EQ(r.out["ignore"], "0");
    EXPECT_FALSE(fs::exists(installedVer));
    EXPECT_EQ(Downloaded().size(), 1u) << "the package stays; the version and signature files are gone";

    // Both components offered: only the inspector package, installed by vettor and then reported.
    Write(dl + "/mac_oesisInspector.tar.md5", good);
    r = Probe(1);
    EXPECT_EQ(r.out["result"], "success") << r.log;
    EXPECT_EQ(r.out["installed"], "1.2.3.4");
    EXPECT_EQ(posturetest::ReadAll(installedVer), "1.2.3.4");
    EXPECT_TRUE(fs::exists(Home() + "/Library/V7Adivirev/Inspectors/OesisInspector.txt"));
    EXPECT_TRUE(Downloaded().empty()) << "the package is deleted after vettor was asked, the metadata once read";
    EXPECT_NE(r.log.find("Failed to get OesisInspector version, updating it"), std::string::npos)
        << "nothing was installed before";

    // Equal versions: up to date, and the application check follows in the same run.
    Profile({oesis, {"EndpointCheckApp", "7245.2023.1006.1", appSig, "/public/download/app.bin"}});
    r = Probe(1);
    EXPECT_EQ(r.out["result"], "success");
    EXPECT_NE(r.log.find("OesisInspector is up-to-date"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Application is up-to-date"), std::string::npos) << r.log;
    EXPECT_EQ(r.out.count("question"), 0u);
    EXPECT_TRUE(Downloaded().empty()) << "an up-to-date component leaves no version file";

    // An offered version of three elements: updated all the same.
    Write(dl + "/mac_oesisInspector.tar.ver", "1.2.3");
    r = Probe(1);
    EXPECT_EQ(r.out["result"], "success");
    EXPECT_NE(r.log.find("Failed to get OesisInspector version, updating it"), std::string::npos) << r.log;

    // The application's own update: asked, Cancel ignores, Ok hands the renamed package to "open".
    Profile({{"NetworkAccessApp", "7245.2023.1007.0", appSig, "/public/download/app.bin"}});
    r = Probe(2, "cancel", "update_question");
    EXPECT_EQ(r.out["question"], "Software update 7245.2023.1007.0 is available. Do you want to download this update?");
    EXPECT_EQ(r.out["result"], "ignored");
    EXPECT_TRUE(Downloaded().empty());
    EXPECT_TRUE(fs::exists(std::string(TEST_OUTPUT_DIR) + "/update_question.png"));
    r = Probe(2, "ok");
    EXPECT_EQ(r.out.count("result"), 0u) << "the application quits for the installer\n" << r.log;
    EXPECT_EQ(r.out["exit"], "0");
    // "open" runs detached: it may finish after the application.
    for (int i = 0; i < 250 && posturetest::ReadAll("/tmp/open.args").empty(); ++i)
        ::usleep(20000);
    const std::string opened = posturetest::ReadAll("/tmp/open.args");
    EXPECT_TRUE(std::regex_match(opened, std::regex("/tmp/launcherDownloaded_[A-Za-z0-9]{6}\\.pkg\n")))
        << opened << r.log;
    EXPECT_EQ(posturetest::ReadAll(opened.substr(0, opened.size() - 1)), "the application's package\n");
    // An offer below ours, and one that is no version.
    Profile({{"NetworkAccessApp", "7245.2023.1006.0", appSig, "/public/download/app.bin"}});
    EXPECT_EQ(Probe(2).out["result"], "success");
    Profile({{"NetworkAccessApp", "7245.x.1", appSig, "/public/download/app.bin"}});
    r = Probe(2);
    EXPECT_EQ(r.out["message"], "Failed to parse server version '7245.x.1'");
    EXPECT_EQ(r.out["ignore"], "1");
}

} // namespace
