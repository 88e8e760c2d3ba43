// The certificate accessors against `openssl x509 -text` for RSA, EC and DSA certificates made
// by `openssl req`.
#include <algorithm>
#include <inspector/SslCertificate.h>

#include "VettorProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSslKey>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using q7::qt::SslCertificate;

std::string Tool(const std::vector<std::string>& a_argv)
{
    posturetest::Child c(a_argv, {"PATH=/usr/bin:/bin:/usr/local/bin"});
    c.closeInput();
    const std::string out = c.readAll();
    EXPECT_EQ(c.wait(), 0) << a_argv[1];
    return out;
}

class Certificates : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/sslcertXXXXXX";
        m_dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // A self-signed certificate for the key options; its text dump in a_text.
    SslCertificate Make(const std::string& a_name, std::vector<std::string> a_key, std::string& a_text)
    {
        const std::string pem = m_dir + "/" + a_name + ".pem";
        std::vector<std::string> argv = {"/usr/bin/openssl",
                                         "req",
                                         "-x509",
                                         "-nodes",
                                         "-days",
                                         "2",
                                         "-subj",
                                         "/CN=gw.example.test/O=Test",
                                         "-keyout",
                                         m_dir + "/" + a_name + ".key",
                                         "-out",
                                         pem,
                                         "-addext",
                                         "keyUsage=digitalSignature,keyEncipherment,cRLSign",
                                         "-addext",
                                         "extendedKeyUsage=serverAuth,clientAuth,codeSigning",
                                         "-addext",
                                         "certificatePolicies=1.2.3.4,2.5.29.32.0"};
        argv.insert(argv.end(), a_key.begin(), a_key.end());
        Tool(argv);
        a_text = Tool({"/usr/bin/openssl", "x509", "-in", pem, "-noout", "-text"});
        QFile f(QString::fromStdString(pem));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return SslCertificate(f.readAll(), QSsl::Pem);
    }
    std::string m_dir;
};

std::string After(const std::string& a_text, const std::string& a_marker)
{
    size_t at = a_text.find(a_marker);
    if (at == std::string::npos)
        return "";
    at += a_marker.size();
    while (at < a_text.size() && (a_text[at] == ' ' || a_text[at] == '\n'))
        ++at;
    return a_text.substr(at, a_text.find('\n', at) - at);
}
std::string NoColons(std::string a_s)
{
    std::string out;
    for (char c : a_s)
        if (c != ':' && c != ' ')
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

TEST_F(Certificates, AccessorsMatchOpenssl)
{
    Tool({"/usr/bin/openssl", "dsaparam", "-out", m_dir + "/dsa.param", "2048"});
    struct Case {
        const char* name;
        std::vector<std::string> key;
        std::string keyName;
    };
    const Case cases[] = {
        {"rsa", {"-newkey", "rsa:2048"}, "RSA (2048)"},
        {"ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"}, "prime256v1"},
        {"dsa", {"-newkey", "dsa:" + m_dir + "/dsa.param"}, "DSA (2048)"},
    };
    for (const Case& c : cases) {
        std::string text;
        const SslCertificate cert = Make(c.name, c.key, text);
        ASSERT_FALSE(cert.isNull()) << c.name;
        EXPECT_EQ(cert.keyName().toStdString(), c.keyName) << c.name;
        EXPECT_NE(text.find(c.name == std::string("ec") ? "ASN1 OID: prime256v1" : "(2048 bit)"), std::string::npos)
            << c.name;
        // Serial number: openssl prints it as colon-separated hex (or decimal with hex for short ones).
        std::string serial = After(text, "Serial Number:");
        // The same number: a random serial's first byte may be below 0x10, and leading zeros are
        // no part of its value.
        const auto digits = [](const std::string& a_hex) {
            return a_hex.substr(std::min(a_hex.find_first_not_of('0'), a_hex.size()));
        };
        EXPECT_EQ(digits(cert.serialNumber(true).toStdString()), digits(NoColons(serial))) << c.name << " " << serial;
        EXPECT_EQ(cert.signatureAlgorithm().toStdString(), After(text, "Signature Algorithm:")) << c.name;
        EXPECT_EQ(SslCertificate::toHex(cert.subjectKeyIdentifier(), ':').toStdString(),
                  After(text, "X509v3 Subject Key Identifier:"))
            << c.name;
        EXPECT_NE(text.find(SslCertificate::toHex(cert.authorityKeyIdentifier(), ':').toStdString()),
                  std::string::npos);
        EXPECT_FALSE(cert.authorityKeyIdentifier().isEmpty());
        EXPECT_EQ(cert.isCA(), text.find("CA:TRUE") != std::string::npos) << c.name;
        EXPECT_EQ(cert.policies(), QStringList({"1.2.3.4", "2.5.29.32.0"})) << c.name;
        EXPECT_NE(text.find("Policy: 1.2.3.4"), std::string::npos);
        const auto usage = cert.keyUsage();
        EXPECT_EQ(usage.size(), 3) << c.name;
        EXPECT_EQ(usage.value(SslCertificate::DigitalSignature), "Digital signature");
        EXPECT_EQ(usage.value(SslCertificate::KeyEncipherment), "Key encipherment");
        EXPECT_EQ(usage.value(SslCertificate::CRLSign), "CRL sign");
        EXPECT_NE(text.find("Digital Signature, Key Encipherment, CRL Sign"), std::string::npos);
        const auto eku = cert.enhancedKeyUsage(); // code signing is not in the table
        EXPECT_EQ(eku.size(), 2) << c.name;
        EXPECT_EQ(eku.value(SslCertificate::ServerAuth), "Ensures the identity of a remote computer");
        EXPECT_EQ(eku.value(SslCertificate::ClientAuth), "Proves your identity to a remote computer");
        EXPECT_FALSE(cert.publicKeyHex().isEmpty());
    }
}

TEST_F(Certificates, WithoutExtensionsAndNull)
{
    const std::string pem = m_dir + "/plain.pem";
    Tool({"/usr/bin/openssl", "req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=plain", "-newkey", "rsa:2048",
          "-keyout", m_dir + "/plain.key", "-out", pem, "-config", "/dev/null"});
    QFile f(QString::fromStdString(pem));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const SslCertificate cert(f.readAll(), QSsl::Pem);
    ASSERT_FALSE(cert.isNull());
    const auto eku = cert.enhancedKeyUsage();
    ASSERT_EQ(eku.size(), 1);
    EXPECT_EQ(eku.value(SslCertificate::AllPolicies), "All application policies");
    EXPECT_TRUE(cert.keyUsage().isEmpty());
    EXPECT_TRUE(cert.policies().isEmpty());

    const SslCertificate null;
    EXPECT_TRUE(null.isNull());
    EXPECT_EQ(null.keyName(), "Unknown");
    EXPECT_EQ(null.enhancedKeyUsage().size(), 1);
    EXPECT_TRUE(null.serialNumber(true).isEmpty());
    EXPECT_TRUE(null.subjectKeyIdentifier().isEmpty());

    EXPECT_EQ(SslCertificate::toHex(QByteArray("\x0a\xbc\x01", 3), ' '), "0A BC 01");
    EXPECT_EQ(SslCertificate::formatName("hELLO wORLD-x"), "Hello World-X");
}

// A key with its private part becomes the private key, one read from a public key file the public
// key; each equals what openssl writes for it. Other algorithms give no key.
TEST_F(Certificates, KeysFromEvpArePrivateOrPublic)
{
    Tool({"/usr/bin/openssl", "dsaparam", "-out", m_dir + "/dsa.param", "2048"});
    struct Case {
        const char* name;
        std::vector<std::string> gen;
        const char* tool;
        bool valid;
        QSsl::KeyAlgorithm algorithm;
    };
    const Case cases[] = {
        {"rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}, "rsa", true, QSsl::Rsa},
        {"dsa", {"-paramfile", m_dir + "/dsa.param"}, "dsa", true, QSsl::Dsa},
        {"ec", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1"}, "ec", false, QSsl::Ec},
    };
    const auto load = [](const std::string& a_path, bool a_private) {
        FILE* f = std::fopen(a_path.c_str(), "r");
        EVP_PKEY* key = nullptr;
        if (f != nullptr) {
            key = a_private ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr)
                            : PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
            std::fclose(f);
        }
        return std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>(key, EVP_PKEY_free);
    };
    const auto der = [&](const std::string& a_path) {
        QFile f(QString::fromStdString(a_path));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << a_path;
        return f.readAll();
    };
    for (const Case& c : cases) {
        const std::string priv = m_dir + "/" + c.name + ".key", pub = m_dir + "/" + c.name + ".pub";
        std::vector<std::string> gen = {"/usr/bin/openssl", "genpkey", "-out", priv};
        gen.insert(gen.end(), c.gen.begin(), c.gen.end());
        Tool(gen);
        Tool({"/usr/bin/openssl", "pkey", "-in", priv, "-pubout", "-out", pub});
        auto privateKey = load(priv, true);
        auto publicKey = load(pub, false);
        ASSERT_TRUE(privateKey && publicKey) << c.name;
        const QSslKey fromPrivate = SslCertificate::keyFromEVP(privateKey.get());
        const QSslKey fromPublic = SslCertificate::keyFromEVP(publicKey.get());
        EXPECT_EQ(fromPrivate.isNull(), !c.valid) << c.name;
        EXPECT_EQ(fromPublic.isNull(), !c.valid) << c.name;
        if (!c.valid)
            continue;
        EXPECT_EQ(fromPrivate.type(), QSsl::PrivateKey) << c.name;
        EXPECT_EQ(fromPublic.type(), QSsl::PublicKey) << c.name;
        EXPECT_EQ(fromPrivate.algorithm(), c.algorithm) << c.name;
        EXPECT_EQ(fromPublic.algorithm(), c.algorithm) << c.name;
        EXPECT_EQ(fromPrivate.length(), 2048) << c.name;
        // The algorithm's own private key structure (PKCS#1 for RSA), as i2d_PrivateKey writes it.
        std::vector<std::string> own = {"/usr/bin/openssl", c.tool, "-in",  priv,
                                        "-outform",         "DER",  "-out", priv + ".der"};
        if (std::string(c.tool) == "rsa")
            own.push_back("-traditional");
        Tool(own);
        Tool({"/usr/bin/openssl", "pkey", "-pubin", "-in", pub, "-outform", "DER", "-out", pub + ".der"});
        EXPECT_EQ(fromPrivate.toDer(), der(priv + ".der")) << c.name;
        EXPECT_EQ(fromPublic.toDer(), der(pub + ".der")) << c.name;
    }
    EXPECT_TRUE(SslCertificate::keyFromEVP(nullptr).isNull());
}

} // namespace
