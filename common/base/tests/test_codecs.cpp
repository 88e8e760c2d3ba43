// MD5 (RFC 1321 test suite), Base64 (RFC 4648 section 10 vectors and both decoders), URL
// coding, hex forms and the protected in-memory strings.
#include <base/CMD5.h>
#include <base/ClientDataKey.h>
#include <base/CRFCBase64.h>
#include <base/StringHelpers.h>
#include <base/UCryptedString.h>
#include <base/URLCoding.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include <unistd.h>
#include <string>

namespace {

std::string md5Hex(const std::string& a_s)
{
    CMD5 md5;
    unsigned char d[16];
    md5.HashBuffer(d, reinterpret_cast<const unsigned char*>(a_s.data()), static_cast<int>(a_s.size()));
    return std::string(BinToHex(d, 16, 0));
}

std::string str(const CString& a_s)
{
    return std::string(static_cast<const char*>(a_s), size_t(a_s.GetLength()));
}

} // namespace

TEST(CMD5Test, Rfc1321Suite)
{
    const struct {
        const char* in;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.digest, md5Hex(c.in)) << '"' << c.in << '"';
}

TEST(CMD5Test, PiecewiseUpdatesEqualOneBuffer)
{
    // Lengths around the 56- and 64-byte padding boundaries, fed in uneven pieces.
    for (int len : {55, 56, 57, 63, 64, 65, 119, 120, 1000}) {
        std::string data(size_t(len), '\0');
        for (int i = 0; i < len; ++i)
            data[size_t(i)] = static_cast<char>(i * 7 + 3);
        CMD5 md5;
        md5.Init();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
        for (int off = 0, step = 1; off < len; off += step, step = step % 13 + 1)
            md5.Update(p + off, std::min(step, len - off));
        unsigned char d[16];
        md5.Final(d);
        EXPECT_EQ(md5Hex(data), std::string(BinToHex(d, 16))) << len;
    }
    CMD5 md5;
    EXPECT_EQ(128, md5.HashLengthBits());
    unsigned char d[16];
    md5.Update(reinterpret_cast<const unsigned char*>("x"), 1);
    md5.Final(d);
    md5.Final(d); // Final leaves the object freshly initialised
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", std::string(BinToHex(d, 16)));
}

TEST(CRFCBase64Test, Rfc4648VectorsBothWays)
{
    const struct {
        const char* plain;
        const char* coded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.coded, str(CRFCBase64::Encode(c.plain)));
        CString strict, lenient;
        EXPECT_EQ(int(std::strlen(c.plain)), CRFCBase64::DecodeStrict(c.coded, strict)) << c.coded;
        EXPECT_EQ(c.plain, str(strict));
        EXPECT_EQ(int(std::strlen(c.plain)), CRFCBase64::Decode(c.coded, lenient)) << c.coded;
        EXPECT_EQ(c.plain, str(lenient));
    }
    EXPECT_EQ("", str(CRFCBase64::Encode(static_cast<const char*>(nullptr))));
}

TEST(CRFCBase64Test, EncodeAppendsAndCounts)
{
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(0xF0 + i);
    CString out("prefix:");
    EXPECT_EQ(24, CRFCBase64::Encode(bytes, 16, out));
    EXPECT_EQ("prefix:8PHy8/T19vf4+fr7/P3+/w==", str(out)) << "'+' and '/' of the standard alphabet";
    CArray<unsigned char, unsigned char> back;
    back.Add(0x55);
    EXPECT_EQ(16, CRFCBase64::DecodeStrict(out.Mid(7), back));
    ASSERT_EQ(17, back.GetSize());
    EXPECT_EQ(0x55, back[0]) << "decoding appends";
    EXPECT_EQ(0, std::memcmp(back.GetData() + 1, bytes, 16));
}

TEST(CRFCBase64Test, LenientDecoderSkipsAndStops)
{
    const struct {
        const char* coded;
        std::string plain;
    } cases[] = {
        {"Zm9v\r\nYmFy", "foobar"}, // line breaks skipped
        {" Z m 9 v ", "foo"},       // blanks skipped
        {"Zg==Zm8=", "f\x06"
                     "f"},  // "=" is skipped like any foreign character
        {"Zm9vYg", "foob"}, // final incomplete group: its whole bytes
        {"Zm9vY", "foo"},
        {"Z", ""},
        {"Zm9v\x80YmFy", "foo"}, // a byte of 0x80 or above ends decoding
        {"Zm9v!YmFy", "foobar"},
    };
    for (const auto& c : cases) {
        CString out;
        EXPECT_EQ(int(c.plain.size()), CRFCBase64::Decode(c.coded, out)) << c.coded;
        EXPECT_EQ(c.plain, str(out)) << c.coded;
    }
}

TEST(CRFCBase64Test, StrictDecoderRejectsMalformedText)
{
    for (const char* bad :
         {"Zm9v!mFy", "Zm9", "Zm9vY", "Zm=v", "Z===", "====", "Zg==Zm8=", "Zh==", "Zm9=", "Zm9vYmFy\n", " Zm9v"}) {
        CString out("kept");
        EXPECT_EQ(-1, CRFCBase64::DecodeStrict(bad, out)) << bad;
        EXPECT_EQ("kept", str(out)) << "output untouched on failure";
    }
    unsigned char small[2];
    EXPECT_EQ(-1, CRFCBase64::DecodeStrict("Zm9v", small, 2)) << "buffer too small";
    EXPECT_EQ(2, CRFCBase64::DecodeStrict("Zm8=", small, 2));
}

TEST(URLCodingTest, EncodeTable)
{
    const struct {
        std::string in, out;
        const char* keep;
    } cases[] = {
        {"abcXYZ019", "abcXYZ019", ""},
        {"a b+c", "a%20b%2Bc", ""},
        {"-._~/?&=%", "%2D%2E%5F%7E%2F%3F%26%3D%25", ""},
        {std::string("\x00\xff\x7f", 3), "%00%FF%7F", ""},
        {"", "", ""},
        {"-._~/?&=% a", "-._~%2F%3F%26%3D%25%20a", URL_UNRESERVED},
        {std::string("a\0"
                     "b",
                     3),
         "a%00b", URL_UNRESERVED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, str(URLEncode(CString(c.in.data(), int(c.in.size())), c.keep))) << c.in;
}

TEST(URLCodingTest, DecodeTable)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"%2f%2F", "//"}, // either hex case
        {"a+b", "a+b"},   // "+" untouched
        {"%41%62%4a%4B", "AbJK"},
        {"100%", "100%"}, // broken sequences are copied
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
        {"%00x", std::string("\0x", 2)},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, str(URLDecode(CString(c.in.c_str())))) << c.in;
        std::vector<char> v = URLDecode_impl<char>(c.in.data(), c.in.size());
        EXPECT_EQ(c.out, std::string(v.begin(), v.end())) << c.in;
    }
    // The template takes a length: bytes after a NUL are decoded too.
    const char raw[] = "a\0%41";
    std::vector<char> v = URLDecode_impl<char>(raw, 5);
    EXPECT_EQ(std::string("a\0A", 3), std::string(v.begin(), v.end()));
    EXPECT_TRUE(URLDecode_impl<char>(nullptr, 0).empty());
}

TEST(HexTest, Forms)
{
    const unsigned char bytes[] = {0x00, 0x01, 0xab, 0xff};
    EXPECT_EQ("0001abff", str(BinToHex(bytes, 4, 0)));
    EXPECT_EQ("", str(BinToHex(bytes, 0, 0)));
    EXPECT_EQ("612F5A", str(encodeToHexWithoutPercent("a/Z")));
    EXPECT_EQ("C3A9", str(encodeToHexWithoutPercent("\xc3\xa9")));
    EXPECT_EQ("0x0", str(toHex(0)));
    EXPECT_EQ("0xfffffffc", str(toHex(0xfffffffcull)));
    EXPECT_EQ("0xffffffffffffffff", str(toHex(~0ull)));
}

TEST(UCryptedStringTest, RoundTripIsExactForEveryLength)
{
    std::vector<std::string> texts = {"a",
                                      "password",
                                      std::string(15, 'x'),
                                      std::string(16, 'y'),
                                      std::string(17, 'z'),
                                      std::string(32, 'q'),
                                      "ends in pad-like bytes\x01",
                                      "tail\x10\x10",
                                      std::string("x\x0f\x0f\x0f", 4)};
    std::string big;
    for (int i = 0; i < 1000; ++i)
        big += static_cast<char>(1 + i % 255);
    texts.push_back(big);
    for (const std::string& t : texts) {
        CString prot;
        ASSERT_EQ(0, UCryptedString::EncryptString(t.c_str(), prot));
        EXPECT_NE(t, str(prot));
        CString raw;
        int n = CRFCBase64::DecodeStrict(prot, raw);
        EXPECT_GT(n, int(t.size())) << "at least one byte of padding";
        EXPECT_EQ(0, n % 16) << "whole 16-byte blocks";
        CString back;
        ASSERT_EQ(0, UCryptedString::DecryptString(prot, back));
        EXPECT_EQ(t, str(back));

        CString inPlace(t.c_str());
        ASSERT_EQ(0, UCryptedString::EncryptString(inPlace));
        EXPECT_EQ(str(prot), str(inPlace));
        ASSERT_EQ(0, UCryptedString::DecryptString(inPlace));
        EXPECT_EQ(t, str(inPlace));

        CString same(t.c_str()); // input and output one string
        ASSERT_EQ(0, UCryptedString::EncryptString(same, same));
        EXPECT_EQ(str(prot), str(same));
        ASSERT_EQ(0, UCryptedString::DecryptString(same, same));
        EXPECT_EQ(t, str(same));
    }
}

TEST(UCryptedStringTest, EmptyAndMalformed)
{
    CString out("x");
    EXPECT_EQ(0, UCryptedString::EncryptString("", out));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(0, UCryptedString::DecryptString("", out));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_TRUE(UEncryptedString("").GetString().IsEmpty());

    unsigned char block[16];
    std::memset(block, 'a', 16);
    CString badPadZero = CRFCBase64::Encode(block, 16); // last byte 'a' = 97: no valid pad
    block[15] = 0;
    CString padZero = CRFCBase64::Encode(block, 16);
    block[15] = 3;
    block[14] = 3;
    block[13] = 2; // claims 3 bytes of padding, one of them wrong
    CString padMismatch = CRFCBase64::Encode(block, 16);
    CString shortBlock = CRFCBase64::Encode(block, 15);
    for (const CString& bad : {CString("not base64!"), badPadZero, padZero, padMismatch, shortBlock}) {
        CString r("kept");
        EXPECT_EQ(-1, UCryptedString::DecryptString(bad, r)) << str(bad);
        EXPECT_TRUE(r.IsEmpty());
    }
}

namespace {
int xorHook(unsigned char* a_p, unsigned a_n)
{
    for (unsigned i = 0; i < a_n; ++i)
        a_p[i] ^= 0x5A;
    return 0;
}
int failingHook(unsigned char*, unsigned)
{
    return 1;
}
} // namespace

TEST(UCryptedStringTest, ProtectionHookTakesPart)
{
    CString plainForm;
    UCryptedString::EncryptString("secret", plainForm);
    UCryptedString::setProtectionHook(&xorHook, &xorHook);
    CString hooked, back;
    EXPECT_EQ(0, UCryptedString::EncryptString("secret", hooked));
    EXPECT_NE(str(plainForm), str(hooked));
    EXPECT_EQ(0, UCryptedString::DecryptString(hooked, back));
    EXPECT_EQ("secret", str(back));
    EXPECT_EQ(str(hooked), str(UEncryptedString("secret").GetString()));
    UCryptedString::setProtectionHook(&failingHook, &failingHook);
    EXPECT_EQ(-1, UCryptedString::EncryptString("secret", hooked));
    EXPECT_TRUE(hooked.IsEmpty());
    EXPECT_EQ(-1, UCryptedString::DecryptString(plainForm, back));
    UCryptedString::setProtectionHook(nullptr, nullptr);
    EXPECT_EQ(0, UCryptedString::DecryptString(plainForm, back));
    EXPECT_EQ("secret", str(back));
}

TEST(UCryptedStringTest, CleanStringWipesOnlyItsOwnBytes)
{
    CString a("top secret");
    CString shared = a; // shares a's buffer
    const char* sharedBytes = shared;
    CleanString(a);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ("top secret", str(shared)) << "a copy sharing the buffer keeps its text";
    EXPECT_EQ(sharedBytes, static_cast<const char*>(shared));

    CString own("wipe me");
    own.GetBuffer(0); // make sure it is unshared
    own.ReleaseBuffer();
    CleanString(own);
    EXPECT_TRUE(own.IsEmpty());

    unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CleanMemory(buf, 8);
    for (unsigned char b : buf)
        EXPECT_EQ(0, b);
}

namespace {

struct KeyFileCase {
    const char* name;
    std::string text;
    int result;
};

std::string keyDigits(int a_nBytes)
{
    std::string s;
    for (int i = 0; i < a_nBytes; ++i) {
        char b[3];
        std::snprintf(b, sizeof(b), "%02x", (i * 37 + 5) & 0xFF);
        s += b;
    }
    return s;
}

} // namespace

TEST(ClientDataKeyTest, KeyFileForms)
{
    const std::string k = keyDigits(64);
    std::string upper = k.substr(0, 64);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const KeyFileCase cases[] = {
        {"one line", k + "\n", 0},
        {"two lines, upper case, blanks", "  " + upper + "\r\n\t" + std::string(k.substr(64)) + "\n", 0},
        {"one digit short", k.substr(0, 127), -1},
        {"one byte long", k + "00", -1},
        {"foreign character", k.substr(0, 126) + "zz", -1},
        {"empty", "", -1},
        {"long padding", k + std::string(300, ' '), -1},
    };
    char dir[] = "/tmp/clientkeyXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/key";
    for (const KeyFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.text.data(), 1, c.text.size(), f);
        std::fclose(f);
        unsigned char key[CLIENT_DATA_KEY_LENGTH];
        std::memset(key, 0xAA, sizeof(key));
        ASSERT_EQ(LoadClientDataKey(path.c_str(), key), c.result);
        if (c.result == 0)
            EXPECT_EQ(std::string(BinToHex(key, sizeof(key), 0)), k);
        else
            EXPECT_EQ(key[0], 0xAA) << "a refused file leaves the key untouched";
    }
    unsigned char key[CLIENT_DATA_KEY_LENGTH];
    const std::string link = std::string(dir) + "/link";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(LoadClientDataKey(link.c_str(), key), -1) << "a link is not followed";
    EXPECT_EQ(LoadClientDataKey((std::string(dir) + "/missing").c_str(), key), -1);
    EXPECT_EQ(LoadClientDataKey(nullptr, key), -1);
    std::remove(link.c_str());
    std::remove(path.c_str());
    ::rmdir(dir);
}

TEST(ClientDataKeyTest, ShippedKeyFileHoldsAKey)
{
    // From the source tree's root: ccache's base_dir may make __FILE__ relative to the build.
    const std::string shipped = std::string(VPN_SOURCE_DIR) + "/etc/client_data.key";
    unsigned char key[CLIENT_DATA_KEY_LENGTH];
    EXPECT_EQ(LoadClientDataKey(shipped.c_str(), key), 0);
}
