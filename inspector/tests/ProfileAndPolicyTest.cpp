// The client profile's parser (one table, with its log lines), the installer's file names, the
// inspector flags file, the trust-settings store behind the default CA list, the whitelist keys
// and the texts of TLS errors.
#include <inspector/ConnectivityProfile.h>
#include <inspector/HttpNetworkManager.h>
#include <inspector/Installer.h>

#include <Security/SecTrustSettings.h>
#include <hardware/sysctl_hw.h>
#include <base/CRFCBase64.h>

#include "TestLog.h"
#include "TestPki.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSslConfiguration>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using q7::qt::ConnectivityProfileParser;
using q7::qt::MacPackage;

const std::string kSections =
    "<SERVERS><SITEM><ADDRESS>a1</ADDRESS><ALIAS>n1</ALIAS></SITEM><SITEM><ADDRESS>x</ADDRESS><ADDRESS>a2</ADDRESS></SITEM>"
    "</SERVERS><SESSION><SAVEONEXIT>YES</SAVEONEXIT><SAVEPASSWORDS>NO</SAVEPASSWORDS><REUSEWINLOGONCREDS>c</REUSEWINLOGONCREDS>"
    "<REUSEWINLOGONSESSION>s</REUSEWINLOGONSESSION><PASSWORD_POLICY><MODE>m</MODE><TIMEOUT>t</TIMEOUT></PASSWORD_POLICY>"
    "<UPDATE><MODE>u</MODE></UPDATE></SESSION><LOCATIONS><CORPORATE><DNSSUFFIX>corp.example.test</DNSSUFFIX>"
    "<DNSSUFFIX>b.example.test</DNSSUFFIX></CORPORATE></LOCATIONS><AUTOUPDATE><PACKAGE><ITEM><FILE>f1</FILE><CLSID>c1</CLSID>"
    "</ITEM><SOURCE>s1</SOURCE><NEEDINSTALL>n1</NEEDINSTALL><ITEM><FILE>f2</FILE><VERSION>v2</VERSION></ITEM><SOURCE>s2</SOURCE>"
    "<NEEDINSTALL>n2</NEEDINSTALL></PACKAGE></AUTOUPDATE>";
const std::string kMac =
    "<AUTOUPDATE_MAC><PACKAGE><ITEM><ID>Vettor</ID><VERSION>1.0.0.1</VERSION><SIGNATURE>c2ln</SIGNATURE>"
    "<SOURCE>/public/download/mac_vettor.tar</SOURCE></ITEM><ITEM><VERSION>9</VERSION></ITEM></PACKAGE><PACKAGE><ITEM>"
    "<ID>Vettor</ID><VERSION>2.0.0.0</VERSION></ITEM></PACKAGE></AUTOUPDATE_MAC>";
const std::string kLinux = "<AUTOUPDATE_LINUX><PACKAGE><ITEM><ID>Linux</ID></ITEM></PACKAGE></AUTOUPDATE_LINUX>";

size_t Count(const std::string& a_text, const std::string& a_what)
{
    size_t n = 0;
    for (size_t at = a_text.find(a_what); at != std::string::npos; at = a_text.find(a_what, at + 1))
        ++n;
    return n;
}

TEST(ConnectivityProfile, ParserTable)
{
    struct Case {
        const char* name;
        std::string document;
        bool ok;
        size_t servers, locations, win, mac, linux;
        std::vector<std::string> logged; // message texts, each followed by the line's end
    };
    const std::string full = "<PROFILE>" + kSections + kMac + kLinux + "</PROFILE>";
    std::string indented = full;
    indented.insert(indented.find("<SITEM>") + 7, "\n    ");
    const Case cases[] = {
        {"compact, all six", full, true, 2, 2, 1, 3, 1, {}},
        {"line breaks inside SERVERS",
         indented,
         false,
         0,
         0,
         0,
         0,
         0,
         {"Unexpected XML tag, ", "Failed to parse servers"}},
        {"empty body",
         "",
         true,
         0,
         0,
         0,
         0,
         0,
         {"Element not found, SERVERS", "Element not found, SESSION", "Element not found, LOCATIONS",
          "Element not found, AUTOUPDATE", "Element not found, AUTOUPDATE_MAC", "Element not found, AUTOUPDATE_LINUX"}},
        {"HTML page", "<html><body><p>Logon</p></body></html>", true, 0, 0, 0, 0, 0, {"Element not found, SERVERS"}},
        {"no LOCATIONS before the Mac list",
         "<P><SERVERS></SERVERS><SESSION></SESSION>" + kMac + "</P>",
         true,
         0,
         0,
         0,
         0,
         0,
         {"Element not found, LOCATIONS", "Element not found, AUTOUPDATE_MAC"}},
        {"sections out of order",
         "<P><SESSION></SESSION><SERVERS><SITEM></SITEM></SERVERS></P>",
         true,
         1,
         0,
         0,
         0,
         0,
         {"Element not found, SESSION"}},
        {"unknown element in SESSION",
         "<P><SERVERS></SERVERS><SESSION><FOO>1</FOO></SESSION></P>",
         false,
         0,
         0,
         0,
         0,
         0,
         {"Unexpected XML tag, FOO", "Failed to session policy"}},
        {"PASSWORD_POLICY without TIMEOUT",
         "<P><SERVERS></SERVERS><SESSION><PASSWORD_POLICY><MODE>m</MODE></PASSWORD_POLICY></SESSION></P>",
         false,
         0,
         0,
         0,
         0,
         0,
         {"End tag </PASSWORD_POLICY> not found", "Failed to session policy"}},
        {"TIMEOUT before MODE",
         "<P><SERVERS></SERVERS><SESSION><PASSWORD_POLICY><TIMEOUT>t</TIMEOUT><MODE>m</MODE></PASSWORD_POLICY></SESSION></P>",
         false,
         0,
         0,
         0,
         0,
         0,
         {"End tag </PASSWORD_POLICY> not found"}},
        {"two CORPORATE",
         "<P><SERVERS></SERVERS><SESSION></SESSION><LOCATIONS><CORPORATE></CORPORATE><CORPORATE></CORPORATE></LOCATIONS></P>",
         false,
         0,
         0,
         0,
         0,
         0,
         {"Next one isn't end element (current,requested), CORPORATE, LOCATIONS",
          "Malformed XML. </LOCATIONS> not found", "Location parsing failed"}},
        {"LOCATIONS without CORPORATE",
         "<P><SERVERS></SERVERS><SESSION></SESSION><LOCATIONS></LOCATIONS></P>",
         false,
         0,
         0,
         0,
         0,
         0,
         {"Element not found, CORPORATE", "Malformed XML. </LOCATIONS> not found"}},
        {"unclosed Mac item",
         "<P>" + kSections + "<AUTOUPDATE_MAC><PACKAGE><ITEM><ID>x</ID><X/></ITEM></PACKAGE></AUTOUPDATE_MAC></P>",
         false,
         0,
         0,
         0,
         0,
         0,
         {"Unexpected XML tag, X", "MAC auto update package parsing failed"}},
        {"Windows item without NEEDINSTALL",
         "<P><SERVERS></SERVERS><SESSION></SESSION><LOCATIONS><CORPORATE></CORPORATE></LOCATIONS><AUTOUPDATE><PACKAGE><ITEM>"
         "</ITEM><SOURCE>s</SOURCE></PACKAGE></AUTOUPDATE></P>",
         false,
         0,
         0,
         0,
         0,
         0,
         {"Unexpected XML tag, PACKAGE", "Windows auto update package parsing failed"}},
        {"bytes after a NUL",
         std::string("<P><SERVERS><SITEM></SITEM></SERVERS>") + '\0' + "<SESSION><X/></SESSION></P>",
         true,
         1,
         0,
         0,
         0,
         0,
         {"Element not found, SESSION"}},
    };
    for (const Case& c : cases) {
        posturetest::TestLog log;
        ConnectivityProfileParser parser;
        EXPECT_EQ(parser.Parse(c.document), c.ok) << c.name;
        const auto& p = parser.GetProfile();
        EXPECT_EQ(p.servers.size(), c.servers) << c.name;
        EXPECT_EQ(p.locations.size(), c.locations) << c.name;
        EXPECT_EQ(p.winPackages.size(), c.win) << c.name;
        EXPECT_EQ(p.macPackages.size(), c.mac) << c.name;
        EXPECT_EQ(p.linuxPackages.size(), c.linux) << c.name;
        const std::string text = log.text();
        for (const std::string& line : c.logged)
            EXPECT_NE(text.find(", " + line + "\n"), std::string::npos) << c.name << ": " << line << "\n" << text;
        if (std::string(c.name) == "empty body") {
            EXPECT_EQ(Count(text, "Element not found"), 6u) << text;
        }
        if (c.logged.empty()) {
            EXPECT_EQ(text.find("Element not found"), std::string::npos) << c.name << "\n" << text;
        }
    }
}

TEST(ConnectivityProfile, FieldsLookupsAndReplacing)
{
    ConnectivityProfileParser parser;
    ASSERT_TRUE(parser.Parse("<PROFILE>" + kSections + kMac + kLinux + "</PROFILE>"));
    const auto& p = parser.GetProfile();
    EXPECT_EQ(p.servers[0].address, "a1");
    EXPECT_EQ(p.servers[0].alias, "n1");
    EXPECT_EQ(p.servers[1].address, "a2") << "the last ADDRESS wins";
    EXPECT_EQ(p.servers[1].alias, "");
    EXPECT_EQ(p.saveOnExit + p.savePasswords + p.reuseWinLogonCreds + p.reuseWinLogonSession, "YESNOcs");
    EXPECT_EQ(p.passwordPolicyMode + p.passwordPolicyTimeout + p.updateMode, "mtu");
    EXPECT_EQ(p.locations[1].dnsSuffix, "b.example.test");
    const auto& w = p.winPackages[0];
    EXPECT_EQ(w.file + w.clsid + w.version + w.source + w.needInstall, "f2c1v2s2n2")
        << "the second group overwrites what it names";
    const MacPackage* vettor = p.GetPackageForId<MacPackage>("Vettor");
    ASSERT_NE(vettor, nullptr);
    EXPECT_EQ(vettor->version, "1.0.0.1") << "the first of two with the id";
    EXPECT_EQ(vettor->signature, "c2ln");
    EXPECT_EQ(vettor->source, "/public/download/mac_vettor.tar");
    EXPECT_EQ(p.GetPackageForId<MacPackage>(""), &p.macPackages[1]) << "an item without ID";
    EXPECT_EQ(p.GetPackageForId<MacPackage>("Linux"), nullptr) << "the Linux list is not searched";
    EXPECT_EQ(p.GetPackageForId<MacPackage>("vettor"), nullptr);
    for (const MacPackage& m : p.macPackages)
        EXPECT_EQ(m.minVersion, "");
    // A second document (the update box's Retry) replaces the first; one that fails keeps it.
    std::string newer = kMac;
    newer.replace(newer.find("1.0.0.1"), 7, "3.0.0.3");
    ASSERT_TRUE(parser.Parse("<PROFILE>" + kSections + newer + kLinux + "</PROFILE>"));
    EXPECT_EQ(parser.GetProfile().macPackages.size(), 3u) << "not appended";
    ASSERT_NE(parser.GetProfile().GetPackageForId<MacPackage>("Vettor"), nullptr);
    EXPECT_EQ(parser.GetProfile().GetPackageForId<MacPackage>("Vettor")->version, "3.0.0.3")
        << "answered from the newer";
    EXPECT_FALSE(parser.Parse("<P><SERVERS><SITEM><X/></SITEM></SERVERS></P>"));
    EXPECT_EQ(parser.GetProfile().servers.size(), 2u) << "a broken document replaces nothing";
    EXPECT_EQ(parser.GetProfile().GetPackageForId<MacPackage>("Vettor")->version, "3.0.0.3");
    q7::qt::ConnectivityProfile copy;
    copy = parser.GetProfile();
    EXPECT_EQ(copy.servers.size(), 2u);
}

TEST(PKGInstaller, FileNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/x.pkg", "/tmp/x.pkg"},   {"/tmp/x.PKG", "/tmp/x_PKG.pkg"}, {"/tmp/dl.a1B2c3", "/tmp/dl_a1B2c3.pkg"},
        {"/tmp/a.b.c", "/tmp/a_c.pkg"}, {"/tmp/file", "/tmp/file_.pkg"},  {"/tmp/a.b.pkg", "/tmp/a.b.pkg"},
    };
    for (const auto& [from, to] : cases)
        EXPECT_EQ(q7::qt::PackageFileName(from).toStdString(), to) << from;
}

TEST(CheckFlag, FlagsFileTable)
{
    char tmpl[] = "/tmp/iqoflagsXXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string path = dir + "/q7_iqo.conf";
    const std::pair<const char*, bool> cases[] = {
        {"ALLOW_UNTRUSTED_SERVERS=Yes\n", true},
        {"  ALLOW_UNTRUSTED_SERVERS  =  yes  \n", true},
        {"ALLOW_UNTRUSTED_SERVERS=YES\r\n", true},
        {"ALLOW_UNTRUSTED_SERVERS=yes", true},
        {"allow_untrusted_servers=yes\n", false},
        {"ALLOW_UNTRUSTED_SERVERS=no\nALLOW_UNTRUSTED_SERVERS=yes\n", false},
        {"OTHER=yes\n=yes\nALLOW_UNTRUSTED_SERVERS\nALLOW_UNTRUSTED_SERVERS=yes\n", true},
        {"ALLOW_UNTRUSTED_SERVERS=yess\n", false},
        {"ALLOW_UNTRUSTED_SERVERS=\n", false},
    };
    for (const auto& [text, on] : cases) {
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_EQ(checkFlag(path.c_str(), "ALLOW_UNTRUSTED_SERVERS"), on) << text;
    }
    EXPECT_FALSE(checkFlag((dir + "/missing").c_str(), "ALLOW_UNTRUSTED_SERVERS"));
    fs::remove_all(dir);
}

TEST(CertificatePolicy, WhitelistKeysAndErrorTexts)
{
    EXPECT_EQ(q7::qt::FormatUrlForWhitelist(QUrl("https://gw.example.test")), "https://gw.example.test:443");
    EXPECT_EQ(q7::qt::FormatUrlForWhitelist(QUrl("https://gw.example.test:443/my.policy?x=1")),
              "https://gw.example.test:443");
    EXPECT_EQ(q7::qt::FormatUrlForWhitelist(QUrl("https://gw.example.test:8443/a")), "https://gw.example.test:8443");
    EXPECT_EQ(q7::qt::FormatUrlForWhitelist(QUrl("http://gw.example.test/")), "http://gw.example.test:80");
    EXPECT_EQ(q7::qt::FormatUrlForWhitelist(QUrl("ftp://gw.example.test/")), "ftp://gw.example.test");

    const QList<QSslError> two = {QSslError(QSslError::CertificateExpired), QSslError(QSslError::HostNameMismatch),
                                  QSslError(QSslError::NoError)};
    EXPECT_EQ(q7::qt::formatSSLErrors(two).toStdString(), "- Subject certificate is expired\n- Host name mismatch\n");
    EXPECT_EQ(q7::qt::formatSSLErrors({QSslError(QSslError::NoError)}), "");
    try {
        q7::qt::formatSSLErrors(
            {QSslError(QSslError::SelfSignedCertificate), QSslError(QSslError::CertificateNotYetValid)});
        ADD_FAILURE() << "a certificate not yet valid cannot be overridden";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unhandled ssl error: The certificate is not yet valid");
    }
    EXPECT_EQ(q7::qt::toString(QSslError(QSslError::UnableToGetLocalIssuerCertificate)),
              "Unable to get local issuer certificate");
}

// A trust-settings file of the stand-in: each certificate with its entries (XML snippets).
void WriteTrustSettings(const std::string& a_path,
                        const std::vector<std::pair<std::vector<unsigned char>, std::string>>& a_certs)
{
    std::ofstream out(a_path, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>TrustVersion</key><integer>1</integer>"
           "<key>Certificates</key><array>";
    for (const auto& [der, entries] : a_certs)
        out << "<dict><key>Certificate</key><data>" << CRFCBase64::Encode(der.data(), int(der.size())).toStdString()
            << "</data><key>TrustSettings</key><array>" << entries << "</array></dict>";
    out << "</array></dict></plist>\n";
}

std::string Entry(const std::string& a_policy, int a_result)
{
    std::string e = "<dict>";
    if (!a_policy.empty())
        e += "<key>kSecTrustSettingsPolicy</key><dict>" + a_policy + "</dict>";
    if (a_result >= 0)
        e += "<key>kSecTrustSettingsResult</key><integer>" + std::to_string(a_result) + "</integer>";
    return e + "</dict>";
}

struct Recorder : q7::system::CertCallBack {
    std::vector<std::vector<unsigned char>> seen;
    void operator()(const unsigned char* a_der, int a_n) override { seen.emplace_back(a_der, a_der + a_n); }
};

TEST(TrustSettings, StoreDecidesTheExtraRoots)
{
    posturetest::Pki pki;
    const char* names[] = {"empty", "deny", "sslDeny", "clientOnly", "ssl", "unspecifiedThenTrust", "otherPolicy"};
    for (const char* n : names)
        pki.ca(n, std::string("/CN=") + n);
    const std::string ssl = "<key>SecPolicyOid</key><string>1.2.840.113635.100.1.3</string>";
    const std::string admin = pki.path("Admin.plist");
    const std::string user = pki.path("User.plist");
    WriteTrustSettings(admin, {{pki.der("empty"), ""},
                               {pki.der("deny"), Entry("", 3)},
                               {pki.der("sslDeny"), Entry(ssl, 3)},
                               {pki.der("clientOnly"), Entry(ssl + "<key>SecPolicyClient</key><true/>", -1)},
                               {pki.der("ssl"), Entry(ssl, -1)},
                               {pki.der("unspecifiedThenTrust"), Entry("", 4) + Entry("", 1)},
                               {pki.der("otherPolicy"), Entry("<key>SecPolicyOid</key><string>1.2.3</string>", 1)}});
    trustsettings::setTestDomainPath(kSecTrustSettingsDomainAdmin, admin);
    trustsettings::setTestDomainPath(kSecTrustSettingsDomainUser, user); // no such file
    Recorder adminRoots;
    q7::system::TrustedCertsIterator(kSecTrustSettingsDomainAdmin, kSecPolicyAppleSSL, false, adminRoots);
    EXPECT_EQ(adminRoots.seen, (std::vector<std::vector<unsigned char>>{pki.der("empty"), pki.der("ssl"),
                                                                        pki.der("unspecifiedThenTrust")}));
    Recorder none;
    EXPECT_NO_THROW(q7::system::TrustedCertsIterator(kSecTrustSettingsDomainUser, kSecPolicyAppleSSL, false, none));
    EXPECT_TRUE(none.seen.empty());
    std::ofstream(user) << "not a property list";
    try {
        q7::system::TrustedCertsIterator(kSecTrustSettingsDomainUser, kSecPolicyAppleSSL, false, none);
        ADD_FAILURE() << "a broken file is an error of its domain";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "The trust settings record was corrupted.");
    }
    EXPECT_EQ(q7::system::OSStatusToString(-1234), "OSStatus=-1234");

    // Once per process: the system's roots and the admin domain's join the default list, the broken
    // user domain costs only itself.
    posturetest::TestLog log;
    const int before = QSslConfiguration::defaultConfiguration().caCertificates().size();
    const auto system = QSslConfiguration::systemCaCertificates();
    q7::qt::updateDefaultSSLConfiguration();
    const auto cas = QSslConfiguration::defaultConfiguration().caCertificates();
    EXPECT_EQ(cas.size(), before + system.size() + 3);
    for (const QSslCertificate& root : system)
        EXPECT_TRUE(cas.contains(root)) << root.subjectDisplayName().toStdString();
    EXPECT_TRUE(cas.contains(QSslCertificate(QByteArray::fromStdString(pki.pem("ssl")))));
    EXPECT_FALSE(cas.contains(QSslCertificate(QByteArray::fromStdString(pki.pem("deny")))));
    EXPECT_NE(log.text().find(
                  "Failed to load trusted CA certificates from User domain - The trust settings record was corrupted."),
              std::string::npos)
        << log.text();
    q7::qt::updateDefaultSSLConfiguration();
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates().size(), cas.size());
    trustsettings::setTestDomainPath(kSecTrustSettingsDomainAdmin, "");
    trustsettings::setTestDomainPath(kSecTrustSettingsDomainUser, "");
}

} // namespace

namespace {

// A name that a shell would split and run stays one argument.
TEST(TarArchiveInstaller, UnpacksNamesAsTheyAre)
{
    char tmpl[] = "/tmp/tarinstXXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    fs::create_directories(dir + "/src");
    std::ofstream(dir + "/src/lib.txt") << "payload\n";
    const std::string archive = dir + "/a b;echo x>pwned.tar";
    posturetest::Run({"/usr/bin/tar", "-C", dir + "/src", "-cf", archive, "lib.txt"});
    q7::qt::TarArchiveInstaller installer(QString::fromStdString(dir + "/into \"x\" $(y)"));
    int ok = 0;
    QString failure;
    QObject::connect(&installer, &q7::qt::Installer::Success, [&] { ++ok; });
    QObject::connect(&installer, &q7::qt::Installer::Failure, [&](QString a_e) { failure = a_e; });
    installer.Install(archive);
    EXPECT_EQ(ok, 1) << failure.toStdString();
    EXPECT_EQ(posturetest::ReadAll(dir + "/into \"x\" $(y)/lib.txt"), "payload\n");
    EXPECT_FALSE(fs::exists("pwned.tar"));
    installer.Install(dir + "/missing.tar");
    EXPECT_EQ(failure, "Failed to unpack package");
    fs::remove_all(dir);
}

} // namespace

namespace {

// After the trust-settings test: a client's construction extends the default CA list once.
TEST(HttpNetworkManager, HardwareDetailsInTheirOrder)
{
    char tmpl[] = "/tmp/hwrootXXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
             {"sys/class/dmi/id/product_name", "  Fake Model 1,2\n"},
             {"etc/machine-id", "0123456789abcdef0123456789abcdef\n"},
             {"proc/sys/kernel/random/boot_id", "aaaabbbb-cccc-dddd-eeee-ffff00001111\n"}}) {
        fs::create_directories(fs::path(root + "/" + file).parent_path());
        std::ofstream(root + "/" + file) << text;
    }
    bsd_sysctl_set_root(root);
    q7::qt::HttpNetworkManager manager("", false, false);
    manager.GetHardwareDetailsMac();
    // Model, kernel uuid, boot session uuid; Linux has no kernel cache uuid.
    const std::string once = "Fake Model 1,2"
                             "01234567-89AB-CDEF-0123-456789ABCDEF"
                             "AAAABBBB-CCCC-DDDD-EEEE-FFFF00001111";
    EXPECT_EQ(manager.hardwareDetails, once);
    manager.GetHardwareDetailsMac();
    EXPECT_EQ(manager.hardwareDetails, once + once) << "a second call appends";
    bsd_sysctl_set_root("");
    fs::remove_all(root);
}

} // namespace
