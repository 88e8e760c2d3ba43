// Check type 3 in the process: the matching rules on certificates made by openssl, and the whole
// check over keychain files in a home folder of the test's own (HOME; the process is not
// raised, so it is the user's home).
#include "TestLog.h"
#include "TestPki.h"

#include <posture/MachineCertChecker.h>

#include <Security/SecIdentityStore.h>
#include <base/CRFCBase64.h>
#include <base/URLCoding.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using posturetest::Pki;
using posturetest::Run;

std::string Host()
{
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

std::string B64(const std::string& a_text)
{
    return CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(a_text.data()), static_cast<int>(a_text.size()))
        .toStdString();
}
std::string Unb64(const std::string& a_text)
{
    CString out;
    CRFCBase64::Decode(a_text.c_str(), out);
    return out.toStdString();
}
std::string UrlEncoded(const std::string& a_text)
{
    return URLEncode(CString(a_text)).toStdString();
}

std::vector<char> Request(const std::string& a_nonce, const std::string& a_rules)
{
    std::string r = "nonce=" + B64(a_nonce);
    if (!a_rules.empty())
        r += "&cert_info=" + UrlEncoded(a_rules);
    return std::vector<char>(r.begin(), r.end());
}

// One shared PKI for the file: a CA with a many-part issuer and the certificates below it.
class MachineCert : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pki = new Pki;
        s_pki->ca("ca", "/DC=x/DC=y/OU=a/OU=b/CN=Issuing CA/O=Org/L=Town/ST=State/C=DE/emailAddress=ca@example.com");
        s_pki->issue("full", "/CN=" + Host(), "ca", "0A1B2C3D",
                     "email:m@example.com,URI:http://u.example.com,DNS:first.example.com,DNS:" + Host() +
                         ",otherName:1.3.6.1.4.1.311.20.2.3;UTF8:x@y");
        s_pki->issue("expired", "/CN=expired", "ca", "01", "", "20200101000000Z", "20210101000000Z");
        s_pki->issue("valid", "/CN=valid", "ca", "02");
        std::string many;
        for (int i = 1; i <= 101; ++i)
            many += (i > 1 ? "," : "") + std::string("DNS:n") + std::to_string(i) + ".example.com";
        s_pki->issue("many", "/CN=many", "ca", "03", many);
        s_pki->issue("long", "/CN=long", "ca", "04", "DNS:" + std::string(252, 'a') + ".com");
        s_pki->issue("nosan", "/CN=nosan", "ca", "05");
        char tmpl[] = "/tmp/certhomeXXXXXX";
        s_home = ::mkdtemp(tmpl);
        ::setenv("HOME", s_home.c_str(), 1);
        fs::create_directories(s_home + "/Library/Keychains");
    }
    static void TearDownTestSuite()
    {
        delete s_pki;
        fs::remove_all(s_home);
    }
    static keychain::CertificateItem Item(const std::string& a_name, bool a_bKey)
    {
        keychain::CertificateItem item;
        item.certificate = s_pki->der(a_name);
        if (a_bKey)
            item.privateKey = s_pki->keyDer(a_name);
        return item;
    }
    static void Keychain(const std::string& a_file, const std::vector<keychain::CertificateItem>& a_items)
    {
        keychain::KeychainContents contents;
        contents.certificates = a_items;
        ASSERT_EQ(keychain::writeKeychainFile(s_home + "/Library/Keychains/" + a_file, contents), 0);
    }
    static std::string RunCheck(const std::vector<char>& a_request, bool& a_bPassed)
    {
        MachineCertChecker checker(a_request);
        std::vector<char> out;
        a_bPassed = checker.DoRun(a_request, out);
        return std::string(out.begin(), out.end());
    }
    static Pki* s_pki;
    static std::string s_home;
};
Pki* MachineCert::s_pki = nullptr;
std::string MachineCert::s_home;

TEST_F(MachineCert, HostNameComparison)
{
    using machinecert::matchFqdnHostName;
    EXPECT_TRUE(matchFqdnHostName("host", "HOST.example.com"));
    EXPECT_TRUE(matchFqdnHostName("Host.A.com", "host.a.COM"));
    EXPECT_FALSE(matchFqdnHostName("host.a.com", "host.b.com"));
    EXPECT_FALSE(matchFqdnHostName("other", "host.a.com"));
    EXPECT_EQ(machinecert::getLowestDomain("a.b.c"), "a");
    const std::vector<std::string> names = machinecert::getHostNames();
    ASSERT_FALSE(names.empty());
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_GE(names[i - 1].size(), names[i].size());
    for (const std::string& n : names)
        EXPECT_NE(n, "localhost");
}

TEST_F(MachineCert, CertificateTexts)
{
    EXPECT_EQ(machinecert::getIssuer(s_pki->der("full")),
              "E=ca@example.com, CN=Issuing CA, OU=a, OU=b, DC=y, DC=x, O=Org, L=Town, S=State, C=DE");
    EXPECT_EQ(machinecert::serialText(s_pki->der("full")), "0A 1B 2C 3D");
    std::string text;
    ASSERT_TRUE(machinecert::subjectAltNameText(s_pki->der("full"), text));
    EXPECT_EQ(text, "RFC822 Name=m@example.com, URL=http://u.example.com, DNS Name=" + Host());
    ASSERT_TRUE(machinecert::subjectAltNameText(s_pki->der("many"), text));
    EXPECT_EQ(text, "DNS Name=n100.example.com"); // the 101st is not seen
    EXPECT_FALSE(machinecert::subjectAltNameText(s_pki->der("long"), text));
    EXPECT_FALSE(machinecert::subjectAltNameText(s_pki->der("nosan"), text));
}

TEST_F(MachineCert, Patterns)
{
    posturetest::TestLog log;
    std::string group;
    EXPECT_TRUE(machinecert::matchRegex("dns name=(.*)", "DNS Name=Host.Example.com", group));
    EXPECT_EQ(group, "Host.Example.com");
    EXPECT_FALSE(machinecert::matchRegex("name", "DNS Name=x", group)); // a full match, not a search
    EXPECT_FALSE(machinecert::matchRegex("(", "x", group));
    EXPECT_FALSE(machinecert::matchRegex("(a*)*(a*)*(a*)*b", std::string(40, 'a'), group));
    size_t exceptions = 0;
    for (size_t at = 0; (at = log.text().find("Exception occurred\n", at)) != std::string::npos; ++at)
        ++exceptions;
    EXPECT_EQ(exceptions, 2u) << log.text();
    // Upper-cased after decoding: \d means \D.
    EXPECT_EQ(MachineCertChecker::convertSan(B64("(\\d+)")), "(\\D+)");
    EXPECT_EQ(MachineCertChecker::convertSan("not base64!"), "not base64!");
    EXPECT_TRUE(machinecert::matchRegex(MachineCertChecker::convertSan(B64("(\\d+)")), "abc", group));
}

TEST_F(MachineCert, Rules)
{
    struct Case {
        std::string rules;
        bool matches;
    };
    const std::string issuerRe = "SSUER:" + B64(".*OU=a, OU=b, DC=y, DC=x.*");
    const std::vector<Case> cases = {
        {"MATCH_RULE:3", true},
        {"MATCH_RULE:0", true},
        {"MATCH_RULE:6", false},
        {"MATCH_RULE:1", true},
        {"MATCH_RULE:0&MATCH_FQDN:1", true},
        {"MATCH_RULE:2&SAN:" + B64(".*DNS NAME=(.*)"), true},
        {"MATCH_RULE:2&SAN:" + B64(".*DNS NAME=.*"), false}, // no group: no host name
        {"MATCH_RULE:4&I" + issuerRe, true},
        {"MATCH_RULE:4&ISSUER:" + B64("CN=Other.*"), false},
        {"MATCH_RULE:5&SN:0a1b2c3d&I" + issuerRe, true},
        {"MATCH_RULE:5&SN:0A:1B:2C:3D&I" + issuerRe, false},
        {"MATCH_RULE:5&I" + issuerRe, false},
        {"MATCH_RULE:0&SN:0A1B2C3E", false},
        {"MATCH_RULE:x", true}, // no number: 0
    };
    for (const Case& c : cases) {
        MachineCertChecker checker(Request("n", c.rules));
        EXPECT_EQ(checker.matchCertByRule(s_pki->der("full")), c.matches) << c.rules;
    }
}

TEST_F(MachineCert, IdentitiesInTheKeychain)
{
    const std::string nonce = "0123456789abcdef";
    Keychain("login.keychain", {Item("expired", true), Item("valid", true)});
    Keychain("named.keychain", {Item("full", false)});
    bool passed = false;
    // The expired identity is skipped; the valid one signs.
    std::string out = RunCheck(Request(nonce, "STORE_NAME:MY&MATCH_RULE:3&ALLOW_ELEVATION:0"), passed);
    EXPECT_TRUE(passed);
    ASSERT_EQ(out.rfind("result=1&extended_result=", 0), 0u) << out;
    const std::string extended = Unb64(out.substr(25));
    ASSERT_EQ(extended.rfind("&SignedNonce:", 0), 0u) << extended;
    const size_t end = extended.find('&', 13);
    const std::string signature = Unb64(extended.substr(13, end - 13));
    EXPECT_EQ(extended.substr(end + 1), s_pki->pem("valid") + "&");
    std::ofstream(s_pki->path("nonce"), std::ios::binary) << nonce;
    std::ofstream(s_pki->path("sig"), std::ios::binary) << signature;
    EXPECT_NE(posturetest::Run({"/usr/bin/openssl", "pkeyutl", "-verify", "-certin", "-inkey", s_pki->path("valid.pem"),
                                "-pkeyopt", "digest:md5", "-in", s_pki->path("nonce"), "-sigfile", s_pki->path("sig")})
                  .find("Signature Verified Successfully"),
              std::string::npos);
    EXPECT_TRUE(keychain::userInteractionAllowed()); // restored after signing

    // A certificate alone (named keychain of the user): status 1, the check fails.
    out = RunCheck(Request(nonce, "STORE_NAME:named.keychain&MATCH_RULE:3"), passed);
    EXPECT_FALSE(passed);
    EXPECT_EQ(out, "result=1&extended_result=" +
                       B64(s_pki->pem("full") + "&Message:The private key of the certificate is not present"));
    // Nothing in another keychain, a name that leaves the folder, no rules at all.
    for (const std::string& rules :
         {std::string("STORE_NAME:MY&STORE_LOCATION:LocalMachine&MATCH_RULE:3"),
          std::string("STORE_NAME:../Keychains/named.keychain&MATCH_RULE:3"), std::string()}) {
        EXPECT_EQ(RunCheck(Request(nonce, rules), passed), "result=0") << rules;
        EXPECT_FALSE(passed);
    }
    // A nonce that is no Base64: the empty nonce can't be signed as a digest, status 1.
    const std::string bad = "nonce=***&cert_info=" + UrlEncoded("STORE_NAME:MY&MATCH_RULE:3");
    out = RunCheck(std::vector<char>(bad.begin(), bad.end()), passed);
    EXPECT_FALSE(passed);
    EXPECT_EQ(out, "result=1&extended_result=" +
                       B64(s_pki->pem("valid") + "&Message:The private key of the certificate is not present"));
    fs::remove(s_home + "/Library/Keychains/named.keychain");
}

TEST_F(MachineCert, UnknownClassAndRepeatedRuns)
{
    posturetest::TestLog log;
    Keychain("login.keychain", {Item("valid", true)});
    MachineCertChecker checker(Request("0123456789abcdef", "STORE_NAME:MY&MATCH_RULE:3"));
    EXPECT_EQ(checker.GetCertKeyMatchingRules(kSecClassOther), NotVerified);
    EXPECT_NE(log.text().find("Uknown type requested"), std::string::npos);
    // A later run keeps the first output, only its verdict counts.
    std::vector<char> out;
    EXPECT_TRUE(checker.DoRun(checker.m_request, out));
    const std::vector<char> first = out;
    Keychain("login.keychain", {});
    EXPECT_FALSE(checker.DoRun(checker.m_request, out));
    EXPECT_EQ(out, first);
    EXPECT_NE(log.text().find("GetCertKeyMatchingRules,"), std::string::npos) << "the error-location entry";
}

TEST_F(MachineCert, ImportPemAndPkcs12)
{
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"-legacy"}}) {
        std::vector<std::string> argv = {
            "/usr/bin/openssl",       "pkcs12",   "-export",     "-in",  s_pki->path("valid.pem"), "-inkey",
            s_pki->path("valid.key"), "-passout", "pass:secret", "-out", s_pki->path("v.p12")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        posturetest::Run(argv);
        const std::string p12 = posturetest::ReadAll(s_pki->path("v.p12"));
        std::vector<keychain::CertificateItem> items;
        ASSERT_EQ(keychain::importItems(std::vector<UInt8>(p12.begin(), p12.end()), "secret", items), 0)
            << extra.size();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].certificate, s_pki->der("valid"));
        EXPECT_FALSE(items[0].privateKey.empty());
        EXPECT_EQ(keychain::importItems(std::vector<UInt8>(p12.begin(), p12.end()), "wrong", items),
                  keychain::errSecAuthFailed);
    }
    const std::string pem = posturetest::ReadAll(s_pki->path("full.pem")) +
                            posturetest::ReadAll(s_pki->path("full.key")) + posturetest::ReadAll(s_pki->path("ca.pem"));
    std::vector<keychain::CertificateItem> items;
    ASSERT_EQ(keychain::importItems(std::vector<UInt8>(pem.begin(), pem.end()), "", items), 0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].privateKey.empty());
    EXPECT_TRUE(items[1].privateKey.empty());
    std::string exported;
    ASSERT_EQ(keychain::exportPem(items[0].certificate, exported), 0);
    EXPECT_EQ(exported, s_pki->pem("full"));
}

} // namespace
