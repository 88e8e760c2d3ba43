// The NTLM generator: MS-NLMP's NTLMv2 example values, the messages' layout, and CHALLENGE
// messages that lie about their fields.
#include <gtest/gtest.h>

#include <cfnetwork/CFNTLM.h>

#include <cstring>
#include <string>

namespace {

ntlm::Bytes hex(const char* a_psz)
{
    ntlm::Bytes b;
    for (size_t i = 0; a_psz[i] != 0 && a_psz[i + 1] != 0; i += 2)
        b.push_back(static_cast<unsigned char>(std::stoi(std::string(a_psz + i, 2), nullptr, 16)));
    return b;
}

std::string toHex(const ntlm::Bytes& a_b)
{
    std::string s;
    char t[3];
    for (unsigned char c : a_b) {
        snprintf(t, sizeof t, "%02x", c);
        s += t;
    }
    return s;
}

// MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL.
const char* const kTargetInfo = "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000";

ntlm::Bytes challenge(uint32_t a_flags, const ntlm::Bytes& a_info, uint32_t a_infoOffset = 48,
                      uint32_t a_infoLength = 0xFFFFFFFF)
{
    ntlm::Bytes m(48, 0);
    memcpy(m.data(), "NTLMSSP", 8);
    m[8] = 2;
    for (int i = 0; i < 4; ++i)
        m[20 + i] = static_cast<unsigned char>(a_flags >> (8 * i));
    const ntlm::Bytes server = hex("0123456789abcdef");
    std::copy(server.begin(), server.end(), m.begin() + 24);
    const uint32_t len = a_infoLength == 0xFFFFFFFF ? static_cast<uint32_t>(a_info.size()) : a_infoLength;
    m[40] = static_cast<unsigned char>(len);
    m[41] = static_cast<unsigned char>(len >> 8);
    m[42] = m[40];
    m[43] = m[41];
    for (int i = 0; i < 4; ++i)
        m[44 + i] = static_cast<unsigned char>(a_infoOffset >> (8 * i));
    m.insert(m.end(), a_info.begin(), a_info.end());
    return m;
}

OSStatus respond(const ntlm::Bytes& a_challenge, ntlm::Bytes* a_pOut = nullptr)
{
    NtlmGeneratorRef gen = nullptr;
    EXPECT_EQ(NtlmGeneratorCreate(7, &gen), 0);
    CFDataRef data = CFDataCreate(nullptr, a_challenge.data(), static_cast<CFIndex>(a_challenge.size()));
    CFStringRef user = CFStringCreateWithCString(nullptr, "User", kCFStringEncodingUTF8);
    CFStringRef domain = CFStringCreateWithCString(nullptr, "Domain", kCFStringEncodingUTF8);
    CFStringRef password = CFStringCreateWithCString(nullptr, "Password", kCFStringEncodingUTF8);
    CFDataRef out = nullptr;
    const OSStatus st = NtlmCreateClientResponse(gen, data, domain, user, password, &out);
    if (out != nullptr && a_pOut != nullptr)
        a_pOut->assign(CFDataGetBytePtr(out), CFDataGetBytePtr(out) + CFDataGetLength(out));
    CFRelease(out);
    CFRelease(data);
    CFRelease(user);
    CFRelease(domain);
    CFRelease(password);
    NtlmGeneratorRelease(gen);
    return st;
}

} // namespace

// MS-NLMP 4.2.4: user "User", domain "Domain", password "Password", time 0.
TEST(NtlmV2, SpecificationExampleValues)
{
    const ntlm::Bytes key = ntlm::ntowfv2("User", "Domain", "Password");
    EXPECT_EQ(toHex(key), "0c868a403bfd7a93a3001ef22ef02e3f");
    ntlm::Bytes lm;
    ASSERT_TRUE(ntlm::lmResponse(key, hex("0123456789abcdef"), hex("aaaaaaaaaaaaaaaa"), lm));
    EXPECT_EQ(toHex(lm), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    ntlm::Bytes proof, nt;
    ASSERT_TRUE(ntlm::ntResponse(key, hex("0123456789abcdef"), hex("aaaaaaaaaaaaaaaa"), ntlm::Bytes(8, 0),
                                 hex(kTargetInfo), proof, nt));
    EXPECT_EQ(toHex(proof), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(nt.size(), 16u + 28u + hex(kTargetInfo).size() + 4u);
}

TEST(NtlmV2, NegotiateAndAuthenticateLayout)
{
    NtlmGeneratorRef gen = nullptr;
    ASSERT_EQ(NtlmGeneratorCreate(7, &gen), 0);
    CFDataRef req = nullptr;
    ASSERT_EQ(NtlmCreateClientRequest(gen, &req), 0);
    ASSERT_EQ(CFDataGetLength(req), 32);
    EXPECT_EQ(memcmp(CFDataGetBytePtr(req), "NTLMSSP\0\x01\0\0\0", 12), 0);
    CFRelease(req);
    NtlmGeneratorRelease(gen);

    ntlm::Bytes out;
    ASSERT_EQ(respond(challenge(0x00800001, hex(kTargetInfo)), &out), 0);
    ASSERT_GE(out.size(), 64u);
    EXPECT_EQ(out[8], 3);
    // The user name field: "User" in UTF-16LE.
    const size_t len = out[36] | out[37] << 8, off = out[40] | out[41] << 8;
    ASSERT_LE(off + len, out.size());
    EXPECT_EQ(ntlm::Bytes(out.begin() + off, out.begin() + off + len), ntlm::utf16le("User"));
}

// A CHALLENGE is the proxy's input: lying fields are refused, never read past.
TEST(NtlmV2, MalformedChallengesAreRefused)
{
    const ntlm::Bytes info = hex(kTargetInfo);
    struct Case {
        const char* what;
        ntlm::Bytes message;
    } cases[] = {
        {"short", ntlm::Bytes(20, 0)},
        {"wrong type",
         [&] {
             auto m = challenge(0x00800001, info);
             m[8] = 3;
             return m;
         }()},
        {"no end pair", challenge(0x00800001, hex("02000c0044006f006d00610069006e00"))},
        {"pair longer than the field", challenge(0x00800001, hex("0200ff00440000000000"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(respond(c.message), kNtlmProtocolErr);
    }
}

// Target info fields outside the message count as absent and are never read: squid's
// ntlm_fake_auth sends the old 40-byte header with the flag set and text where they would be.
TEST(NtlmV2, TargetInfoOutsideTheMessageIsAbsent)
{
    const ntlm::Bytes info = hex(kTargetInfo);
    for (const ntlm::Bytes& m :
         {hex("4e544c4d535350000200000009000900aeaaaaaa078288a2990e5ef232ee1ba40000000000003a00574f524b47524f5550"),
          challenge(0x00800001, info, 48, 200), challenge(0x00800001, info, 0xFFFFFF00u)}) {
        ntlm::Bytes out;
        ASSERT_EQ(respond(m, &out), 0);
        const size_t ntLen = out[20] | out[21] << 8;
        EXPECT_EQ(ntLen, 16u + 28u + 4u); // NTProofStr, temp without pairs
    }
}
