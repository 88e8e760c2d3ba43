// CHMAC and CSignature against RFC 2202's vectors and the openssl tool: HMAC-MD5 values,
// package signatures made with `openssl dgst -md5 -sign` by the key whose certificate is built
// in (and by a foreign key), and the recovered signature block of `openssl pkeyutl -verifyrecover`.
#include <posture/CHMAC.h>
#include <posture/CSignature.h>

#include <base/ClientDataKey.h>

#include <netns/Sandbox.h>

#include "URecordingLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kPki = VPN_PACKAGE_TEST_PKI;

std::string HexOf(const unsigned char* a_p, size_t a_n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < a_n; ++i) {
        s += digits[a_p[i] >> 4];
        s += digits[a_p[i] & 15];
    }
    return s;
}

std::vector<unsigned char> Bytes(const std::string& a_s)
{
    return {a_s.begin(), a_s.end()};
}

std::string Trim(std::string a_s)
{
    while (!a_s.empty() && (a_s.back() == '\n' || a_s.back() == ' '))
        a_s.pop_back();
    return a_s;
}

// Output of a command (no shell), which must succeed.
std::string Tool(const std::vector<std::string>& a_argv)
{
    std::string out;
    EXPECT_EQ(netns::Run(a_argv, &out), 0) << a_argv[0] << " " << a_argv[1];
    return out;
}

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/signature-test-XXXXXX";
        m_path = ::mkdtemp(tmpl);
    }
    ~TempDir() { netns::Run({"rm", "-rf", m_path}); }
    std::string File(const std::string& a_name, const std::string& a_content) const
    {
        std::string p = m_path + "/" + a_name;
        std::ofstream(p, std::ios::binary) << a_content;
        return p;
    }
    std::string m_path;
};

// The Base64 signature that `openssl dgst -md5 -sign KEY` makes of a file, as `openssl base64`
// writes it (line breaks every 64 characters).
std::string OpensslSign(const TempDir& a_dir, const std::string& a_file, const std::string& a_key)
{
    const std::string sig = a_dir.m_path + "/sig.bin";
    Tool({"openssl", "dgst", "-md5", "-sign", a_key, "-out", sig, a_file});
    return Tool({"openssl", "base64", "-in", sig});
}

std::string NoBreaks(std::string a_s)
{
    std::erase_if(a_s, [](char c) { return c == '\n' || c == ' '; });
    return a_s;
}

std::vector<unsigned char> ShippedKey()
{
    unsigned char key[CLIENT_DATA_KEY_LENGTH];
    EXPECT_EQ(LoadClientDataKey((std::string(VPN_SOURCE_DIR) + "/etc/client_data.key").c_str(), key), 0);
    return {key, key + sizeof(key)};
}

} // namespace

TEST(HmacTest, Rfc2202Md5Vectors)
{
    struct Case {
        std::vector<unsigned char> key, data;
        const char* mac;
    };
    const std::vector<Case> cases = {
        {std::vector<unsigned char>(16, 0x0b), Bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {Bytes("Jefe"), Bytes("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {std::vector<unsigned char>(16, 0xaa), std::vector<unsigned char>(50, 0xdd),
         "56be34521d144c88dbb8c733f0e8b3f6"},
        {Bytes(std::string(
             "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
             25)),
         std::vector<unsigned char>(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::vector<unsigned char>(16, 0x0c), Bytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
    };
    CMD5 md5;
    for (const Case& c : cases) {
        CHMAC hmac(&md5, c.key.data(), static_cast<int>(c.key.size()));
        ASSERT_EQ(hmac.GetLengthBytes(), 16);
        unsigned char out[16];
        // Twice on one object: the hash is reset before each pass.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(hmac.Sign(c.data.data(), static_cast<int>(c.data.size()), out, sizeof(out)), 0);
            EXPECT_EQ(HexOf(out, sizeof(out)), c.mac);
        }
    }
}

TEST(HmacTest, KeyLengthAndOutputRoomAreChecked)
{
    CMD5 md5;
    const std::vector<unsigned char> data = Bytes("message");
    unsigned char out[17];
    const std::string kUntouched = [] {
        std::string s;
        for (int i = 0; i < 17; ++i)
            s += "5a";
        return s;
    }();
    for (int nKey : {0, 65, 80, -1}) {
        std::vector<unsigned char> key(80, 0xaa);
        CHMAC hmac(&md5, key.data(), nKey);
        EXPECT_FALSE(hmac.HasKey()) << nKey;
        std::memset(out, 0x5a, sizeof(out));
        EXPECT_EQ(hmac.Sign(data.data(), static_cast<int>(data.size()), out, 16), -1) << nKey;
        EXPECT_EQ(HexOf(out, sizeof(out)), kUntouched) << "nothing written";
    }
    std::vector<unsigned char> key(64, 0x0b);
    CHMAC hmac(&md5, key.data(), 64);
    EXPECT_TRUE(hmac.HasKey());
    std::memset(out, 0x5a, sizeof(out));
    EXPECT_EQ(hmac.Sign(data.data(), static_cast<int>(data.size()), out, 15), -1);
    EXPECT_EQ(HexOf(out, sizeof(out)), kUntouched) << "nothing written";
    EXPECT_EQ(hmac.Sign(data.data(), static_cast<int>(data.size()), out, 17), 0);
    EXPECT_EQ(out[16], 0x5a) << "only the digest's 16 bytes are written";
}

TEST(HmacTest, SignAgreesWithOpensslMac)
{
    TempDir dir;
    const std::vector<unsigned char> key = ShippedKey();
    CSignature signature(key.data());
    for (const std::string& text :
         {std::string("client data"), std::string(""), std::string(300, 'x'), std::string("a\0b", 3)}) {
        const std::string file = dir.File("msg", text);
        const std::string raw = dir.m_path + "/mac.bin";
        Tool({"openssl", "dgst", "-md5", "-mac", "HMAC", "-macopt", "hexkey:" + HexOf(key.data(), key.size()),
              "-binary", "-out", raw, file});
        const std::string expected = Trim(Tool({"openssl", "base64", "-in", raw}));
        const CString signed1 = signature.Sign(CString(text.data(), static_cast<int>(text.size())));
        EXPECT_EQ(std::string(signed1.c_str()), expected) << text.size();
        EXPECT_EQ(signed1.GetLength(), 24);
        EXPECT_EQ(std::string(signature.Sign(CString(text.data(), static_cast<int>(text.size()))).c_str()), expected)
            << "the same text twice";
    }
    const CString empty = signature.Sign(CString(""));
    EXPECT_EQ(std::string(empty.c_str()).substr(22), "==");
}

TEST(HmacTest, SignWithoutKeyGivesEmptyAndLogsNoKey)
{
    URecordingLog log;
    CSignature signature(nullptr);
    EXPECT_EQ(signature.Sign(CString("client data")).GetLength(), 0);
    EXPECT_EQ(log.count("no client-data key"), 1);

    // The key itself never reaches the log.
    const std::vector<unsigned char> key = ShippedKey();
    CSignature keyed(key.data());
    keyed.Sign(CString("x"));
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find(HexOf(key.data(), 8)), std::string::npos) << line;
}

TEST(PackageSignatureTest, FilesSignedByTheBuiltInKeyVerify)
{
    TempDir dir;
    CSignature signature(nullptr);
    const std::string key = kPki + "/package.key";
    for (size_t n : {0u, 1u, 2047u, 2048u, 2049u, 4096u, 4097u, 70000u}) {
        std::string content;
        for (size_t i = 0; i < n; ++i)
            content += static_cast<char>(i * 7 + n);
        const std::string file = dir.File("pkg", content);
        const std::string sig = OpensslSign(dir, file, key);
        EXPECT_TRUE(signature.VerifyFileSignature(file, NoBreaks(sig))) << n;
        EXPECT_TRUE(signature.VerifyFileSignature(file, sig)) << n << " with line breaks";
        if (n == 0)
            continue;
        // The last byte is covered, whatever the chunk it falls in.
        content.back() ^= 1;
        dir.File("pkg", content);
        EXPECT_FALSE(signature.VerifyFileSignature(file, sig)) << n << " changed last byte";
        content.back() ^= 1;
        content.front() ^= 1;
        dir.File("pkg", content);
        EXPECT_FALSE(signature.VerifyFileSignature(file, sig)) << n << " changed first byte";
    }
}

TEST(PackageSignatureTest, OtherKeysFilesAndTextsFail)
{
    TempDir dir;
    CSignature signature(nullptr);
    const std::string file = dir.File("pkg", std::string(5000, 'p'));
    const std::string other = dir.File("other", std::string(5000, 'q'));
    const std::string sig = NoBreaks(OpensslSign(dir, file, kPki + "/package.key"));

    std::string blanks = sig;
    for (size_t i = 10; i < blanks.size(); i += 40)
        blanks.insert(i, " \r\n\t");
    EXPECT_TRUE(signature.VerifyFileSignature(file, blanks));

    EXPECT_FALSE(signature.VerifyFileSignature(file, NoBreaks(OpensslSign(dir, file, kPki + "/other.key"))));
    EXPECT_FALSE(signature.VerifyFileSignature(other, sig)) << "another file";
    EXPECT_FALSE(signature.VerifyFileSignature(dir.m_path + "/missing", sig));
    EXPECT_FALSE(signature.VerifyFileSignature(dir.m_path, sig)) << "a folder";
    EXPECT_FALSE(signature.VerifyFileSignature(file, sig.substr(0, 100))) << "truncated";
    EXPECT_FALSE(signature.VerifyFileSignature(file, "")) << "empty";
    std::string flipped = sig;
    flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(signature.VerifyFileSignature(file, flipped)) << "a changed signature byte";

    // VerifySignature over digests: the file's own digest passes, another file's fails.
    auto digest64 = [&](const std::string& a_file) {
        const std::string raw = dir.m_path + "/digest.bin";
        Tool({"openssl", "dgst", "-md5", "-binary", "-out", raw, a_file});
        return Trim(Tool({"openssl", "base64", "-in", raw}));
    };
    EXPECT_TRUE(signature.VerifySignature(CString(sig), CString(digest64(file))));
    EXPECT_FALSE(signature.VerifySignature(CString(sig), CString(digest64(other))));
    EXPECT_FALSE(signature.VerifySignature(CString(sig), CString("AAAA")));

    // A FIFO in place of a package fails at once rather than waiting for a writer.
    const std::string fifo = dir.m_path + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(signature.VerifyFileSignature(fifo, sig));
}

TEST(PackageSignatureTest, DecryptSignatureEqualsOpensslVerifyRecover)
{
    TempDir dir;
    CSignature signature(nullptr);
    const std::string file = dir.File("pkg", "package contents\n");
    const std::string sig64 = OpensslSign(dir, file, kPki + "/package.key");
    const std::string recovered = dir.m_path + "/recovered.bin";
    Tool({"openssl", "pkeyutl", "-verifyrecover", "-certin", "-inkey", kPki + "/package.pem", "-in",
          dir.m_path + "/sig.bin", "-out", recovered});
    std::ifstream in(recovered, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string hex = HexOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    ASSERT_EQ(hex.size(), 68u) << "the MD5 DigestInfo";
    EXPECT_EQ(hex.substr(0, 36), "3020300c06082a864886f70d020505000410");
    EXPECT_EQ(std::string(signature.DecryptSignature(CString(sig64)).c_str()), hex);
    EXPECT_EQ(signature.DecryptSignature(CString("bm90IGEgc2lnbmF0dXJl")).GetLength(), 0);
    EXPECT_EQ(signature.DecryptSignature(CString("")).GetLength(), 0);
    EXPECT_EQ(signature.DecryptSignature(CString(OpensslSign(dir, file, kPki + "/other.key"))).GetLength(), 0);
}

TEST(PackageSignatureTest, AnotherOrUnreadableCertificateFailsEveryCheck)
{
    TempDir dir;
    const std::string file = dir.File("pkg", std::string(3000, 'c'));
    const std::string sig = OpensslSign(dir, file, kPki + "/package.key");
    const std::string otherSig = OpensslSign(dir, file, kPki + "/other.key");
    std::ifstream in(kPki + "/other.pem");
    const std::string otherPem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    CSignature other(nullptr, otherPem.c_str());
    EXPECT_TRUE(other.VerifyFileSignature(file, otherSig));
    EXPECT_FALSE(other.VerifyFileSignature(file, sig));

    std::string broken = otherPem;
    broken[broken.size() / 2] = '!';
    for (const char* pem : {broken.c_str(), "", static_cast<const char*>(nullptr)}) {
        CSignature unreadable(nullptr, pem);
        EXPECT_FALSE(unreadable.VerifyFileSignature(file, sig));
        EXPECT_FALSE(unreadable.VerifyFileSignature(file, otherSig));
        EXPECT_EQ(unreadable.DecryptSignature(CString(sig)).GetLength(), 0);
    }
}
