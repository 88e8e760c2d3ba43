// The NTLM generator (NTLMv2 after MS-NLMP) on OpenSSL.
#include <cfnetwork/CFNTLM.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <sys/time.h>

#include <cstring>
#include <mutex>

struct NtlmGenerator {
    NLTMGeneratorType which;
};

namespace {

constexpr unsigned char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t kNegotiateUnicode = 0x00000001;
constexpr uint32_t kNegotiateOEM = 0x00000002;
constexpr uint32_t kRequestTarget = 0x00000004;
constexpr uint32_t kNegotiateNTLM = 0x00000200;
constexpr uint32_t kNegotiateAlwaysSign = 0x00008000;
constexpr uint32_t kNegotiateExtendedSessionSecurity = 0x00080000;
constexpr uint32_t kNegotiateTargetInfo = 0x00800000;
constexpr uint32_t kNegotiate128 = 0x20000000;
constexpr uint32_t kNegotiate56 = 0x80000000;
constexpr uint32_t kClientFlags = kNegotiateUnicode | kNegotiateOEM | kRequestTarget | kNegotiateNTLM |
                                  kNegotiateAlwaysSign | kNegotiateExtendedSessionSecurity | kNegotiateTargetInfo |
                                  kNegotiate128 | kNegotiate56;
constexpr uint16_t kAvEOL = 0;
constexpr uint16_t kAvTimestamp = 7;
constexpr size_t kChallengeMinimum = 32;   // through the server challenge
constexpr size_t kChallengeWithInfo = 48;  // through the target info fields
constexpr size_t kAuthenticateHeader = 64; // without version and MIC
constexpr size_t kMaxPayload = 16384;      // more target info than any server sends

// The generator's own library context: MD4 lives in the legacy provider only.
struct CryptoContext {
    OSSL_LIB_CTX* ctx = nullptr;
    EVP_MD* md4 = nullptr;
    EVP_MAC* hmac = nullptr;
    CryptoContext()
    {
        ctx = OSSL_LIB_CTX_new();
        if (ctx == nullptr)
            return;
        if (OSSL_PROVIDER_load(ctx, "default") == nullptr || OSSL_PROVIDER_load(ctx, "legacy") == nullptr)
            return;
        md4 = EVP_MD_fetch(ctx, "MD4", nullptr);
        hmac = EVP_MAC_fetch(ctx, "HMAC", nullptr);
    }
};

CryptoContext& crypto()
{
    static CryptoContext* s_pContext = new CryptoContext(); // lives until the process ends
    return *s_pContext;
}

bool md4(const ntlm::Bytes& a_in, ntlm::Bytes& a_out)
{
    CryptoContext& c = crypto();
    if (c.md4 == nullptr)
        return false;
    a_out.assign(16, 0);
    unsigned n = 0;
    return EVP_Digest(a_in.data(), a_in.size(), a_out.data(), &n, c.md4, nullptr) == 1 && n == 16;
}

bool hmacMD5(const ntlm::Bytes& a_key, const ntlm::Bytes& a_data, ntlm::Bytes& a_out)
{
    CryptoContext& c = crypto();
    if (c.hmac == nullptr)
        return false;
    EVP_MAC_CTX* m = EVP_MAC_CTX_new(c.hmac);
    if (m == nullptr)
        return false;
    char digest[] = "MD5";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    a_out.assign(16, 0);
    size_t n = 0;
    const bool ok = EVP_MAC_init(m, a_key.data(), a_key.size(), params) == 1 &&
                    EVP_MAC_update(m, a_data.data(), a_data.size()) == 1 &&
                    EVP_MAC_final(m, a_out.data(), &n, a_out.size()) == 1 && n == 16;
    EVP_MAC_CTX_free(m);
    return ok;
}

void put16(ntlm::Bytes& a_b, size_t a_at, uint32_t a_v)
{
    a_b[a_at] = static_cast<unsigned char>(a_v);
    a_b[a_at + 1] = static_cast<unsigned char>(a_v >> 8);
}
void put32(ntlm::Bytes& a_b, size_t a_at, uint32_t a_v)
{
    for (int i = 0; i < 4; ++i)
        a_b[a_at + i] = static_cast<unsigned char>(a_v >> (8 * i));
}
uint32_t get16(const unsigned char* a_p)
{
    return static_cast<uint32_t>(a_p[0]) | static_cast<uint32_t>(a_p[1]) << 8;
}
uint32_t get32(const unsigned char* a_p)
{
    return get16(a_p) | get16(a_p + 2) << 16;
}

// A payload field (length, room, offset) of a_b at a_at: appends the bytes behind the header.
void addField(ntlm::Bytes& a_b, size_t a_at, const ntlm::Bytes& a_value)
{
    put16(a_b, a_at, static_cast<uint32_t>(a_value.size()));
    put16(a_b, a_at + 2, static_cast<uint32_t>(a_value.size()));
    put32(a_b, a_at + 4, static_cast<uint32_t>(a_b.size()));
    a_b.insert(a_b.end(), a_value.begin(), a_value.end());
}

std::string cfText(CFStringRef a_str)
{
    if (a_str == nullptr)
        return std::string();
    const CFIndex nRoom = CFStringGetMaximumSizeForEncoding(CFStringGetLength(a_str), kCFStringEncodingUTF8) + 1;
    std::string s(static_cast<size_t>(nRoom), '\0');
    if (!CFStringGetCString(a_str, s.data(), nRoom, kCFStringEncodingUTF8))
        return std::string();
    s.resize(strlen(s.c_str()));
    return s;
}

void wipe(std::string& a_s)
{
    OPENSSL_cleanse(a_s.data(), a_s.size());
    a_s.clear();
}
void wipe(ntlm::Bytes& a_b)
{
    OPENSSL_cleanse(a_b.data(), a_b.size());
    a_b.clear();
}

// The current time as a Windows FILETIME (100 ns since 1601), little-endian.
ntlm::Bytes fileTimeNow()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const uint64_t t =
        (static_cast<uint64_t>(tv.tv_sec) + 11644473600ULL) * 10000000ULL + static_cast<uint64_t>(tv.tv_usec) * 10ULL;
    ntlm::Bytes b(8);
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<unsigned char>(t >> (8 * i));
    return b;
}

// A CHALLENGE message, checked: flags, server challenge, target info. false for anything that is
// not a well-formed message of type 2.
bool parseChallenge(const unsigned char* a_p, size_t a_n, uint32_t& a_flags, ntlm::Bytes& a_serverChallenge,
                    ntlm::Bytes& a_targetInfo, ntlm::Bytes& a_timestamp)
{
    if (a_p == nullptr || a_n < kChallengeMinimum || memcmp(a_p, kSignature, 8) != 0 || get32(a_p + 8) != 2)
        return false;
    a_flags = get32(a_p + 20);
    a_serverChallenge.assign(a_p + 24, a_p + 32);
    a_targetInfo.clear();
    a_timestamp.clear();
    if (a_n < kChallengeWithInfo || (a_flags & kNegotiateTargetInfo) == 0)
        return true;
    const size_t nLength = get16(a_p + 40);
    const size_t nOffset = get32(a_p + 44);
    // A field that lies outside the message counts as absent (squid's fake helper sends an
    // old-style header with the flag set); nothing outside the message is ever read.
    if (nLength == 0 || nOffset > a_n || nLength > a_n - nOffset || nLength > kMaxPayload)
        return true;
    a_targetInfo.assign(a_p + nOffset, a_p + nOffset + nLength);
    // The pairs must end in MsvAvEOL inside the field; a timestamp is taken when there is one.
    for (size_t at = 0;;) {
        if (nLength - at < 4)
            return false;
        const uint32_t nId = get16(&a_targetInfo[at]);
        const size_t nLen = get16(&a_targetInfo[at + 2]);
        at += 4;
        if (nLen > nLength - at)
            return false;
        if (nId == kAvEOL)
            return true;
        if (nId == kAvTimestamp && nLen == 8)
            a_timestamp.assign(a_targetInfo.begin() + at, a_targetInfo.begin() + at + 8);
        at += nLen;
    }
}

CFDataRef toCFData(const ntlm::Bytes& a_b)
{
    return CFDataCreate(kCFAllocatorDefault, a_b.data(), static_cast<CFIndex>(a_b.size()));
}

} // namespace

namespace ntlm {

Bytes utf16le(const std::string& a_utf8)
{
    Bytes out;
    out.reserve(a_utf8.size() * 2);
    for (size_t i = 0; i < a_utf8.size();) {
        const auto c = static_cast<unsigned char>(a_utf8[i]);
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
        }
        if (n > 1) {
            if (i + n > a_utf8.size()) {
                n = a_utf8.size() - i;
            } else {
                cp = c & (0x7F >> n);
                for (size_t k = 1; k < n; ++k)
                    cp = cp << 6 | (static_cast<unsigned char>(a_utf8[i + k]) & 0x3F);
            }
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            const uint32_t hi = 0xD800 | (cp >> 10), lo = 0xDC00 | (cp & 0x3FF);
            out.push_back(static_cast<unsigned char>(hi));
            out.push_back(static_cast<unsigned char>(hi >> 8));
            out.push_back(static_cast<unsigned char>(lo));
            out.push_back(static_cast<unsigned char>(lo >> 8));
        } else {
            out.push_back(static_cast<unsigned char>(cp));
            out.push_back(static_cast<unsigned char>(cp >> 8));
        }
    }
    return out;
}

Bytes ntowfv2(const std::string& a_user, const std::string& a_domain, const std::string& a_password)
{
    Bytes password = utf16le(a_password);
    Bytes hash;
    const bool ok = md4(password, hash);
    wipe(password);
    if (!ok)
        return Bytes();
    std::string who = a_user;
    for (char& ch : who)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    Bytes key;
    if (!hmacMD5(hash, utf16le(who + a_domain), key))
        key.clear();
    wipe(hash);
    return key;
}

bool ntResponse(const Bytes& a_key, const Bytes& a_serverChallenge, const Bytes& a_clientChallenge,
                const Bytes& a_timestamp, const Bytes& a_targetInfo, Bytes& a_proof, Bytes& a_response)
{
    Bytes temp = {1, 1, 0, 0, 0, 0, 0, 0};
    temp.insert(temp.end(), a_timestamp.begin(), a_timestamp.end());
    temp.insert(temp.end(), a_clientChallenge.begin(), a_clientChallenge.end());
    temp.insert(temp.end(), 4, 0);
    temp.insert(temp.end(), a_targetInfo.begin(), a_targetInfo.end());
    temp.insert(temp.end(), 4, 0);
    Bytes data = a_serverChallenge;
    data.insert(data.end(), temp.begin(), temp.end());
    if (!hmacMD5(a_key, data, a_proof))
        return false;
    a_response = a_proof;
    a_response.insert(a_response.end(), temp.begin(), temp.end());
    return true;
}

bool lmResponse(const Bytes& a_key, const Bytes& a_serverChallenge, const Bytes& a_clientChallenge, Bytes& a_response)
{
    Bytes data = a_serverChallenge;
    data.insert(data.end(), a_clientChallenge.begin(), a_clientChallenge.end());
    if (!hmacMD5(a_key, data, a_response))
        return false;
    a_response.insert(a_response.end(), a_clientChallenge.begin(), a_clientChallenge.end());
    return true;
}

} // namespace ntlm

OSStatus NtlmGeneratorCreate(NLTMGeneratorType a_nWhich, NtlmGeneratorRef* a_pGenerator)
{
    if (a_pGenerator == nullptr)
        return kNtlmParamErr;
    *a_pGenerator = new NtlmGenerator{a_nWhich};
    return kNtlmNoErr;
}

void NtlmGeneratorRelease(NtlmGeneratorRef a_generator)
{
    delete a_generator;
}

OSStatus NtlmCreateClientRequest(NtlmGeneratorRef a_generator, CFDataRef* a_pRequest)
{
    if (a_generator == nullptr || a_pRequest == nullptr)
        return kNtlmParamErr;
    ntlm::Bytes m(32, 0);
    memcpy(m.data(), kSignature, 8);
    put32(m, 8, 1);
    put32(m, 12, kClientFlags);
    put32(m, 20, 32); // empty domain and workstation fields, offsets at the end
    put32(m, 28, 32);
    *a_pRequest = toCFData(m);
    return *a_pRequest != nullptr ? kNtlmNoErr : kNtlmInternalErr;
}

OSStatus NtlmCreateClientResponse(NtlmGeneratorRef a_generator, CFDataRef a_challenge, CFStringRef a_domain,
                                  CFStringRef a_user, CFStringRef a_password, CFDataRef* a_pResponse)
{
    if (a_generator == nullptr || a_challenge == nullptr || a_pResponse == nullptr)
        return kNtlmParamErr;
    *a_pResponse = nullptr;
    uint32_t nFlags = 0;
    ntlm::Bytes serverChallenge, targetInfo, timestamp;
    if (!parseChallenge(CFDataGetBytePtr(a_challenge), static_cast<size_t>(CFDataGetLength(a_challenge)), nFlags,
                        serverChallenge, targetInfo, timestamp))
        return kNtlmProtocolErr;
    const bool bTimestampFromServer = !timestamp.empty();
    if (!bTimestampFromServer)
        timestamp = fileTimeNow();
    ntlm::Bytes clientChallenge(8);
    if (RAND_bytes(clientChallenge.data(), 8) != 1)
        return kNtlmInternalErr;
    const std::string strUser = cfText(a_user);
    const std::string strDomain = cfText(a_domain);
    std::string strPassword = cfText(a_password);
    ntlm::Bytes key = ntlm::ntowfv2(strUser, strDomain, strPassword);
    wipe(strPassword);
    if (key.empty())
        return kNtlmInternalErr;
    ntlm::Bytes proof, nt, lm;
    bool ok = ntlm::ntResponse(key, serverChallenge, clientChallenge, timestamp, targetInfo, proof, nt);
    // With a server timestamp the LMv2 response is all zeros (MS-NLMP 3.1.5.1.2).
    if (ok)
        ok = bTimestampFromServer ? (lm.assign(24, 0), true)
                                  : ntlm::lmResponse(key, serverChallenge, clientChallenge, lm);
    wipe(key);
    if (!ok)
        return kNtlmInternalErr;
    const bool bUnicode = (nFlags & kNegotiateUnicode) != 0;
    auto text = [&](const std::string& s) { return bUnicode ? ntlm::utf16le(s) : ntlm::Bytes(s.begin(), s.end()); };
    ntlm::Bytes m(kAuthenticateHeader, 0);
    memcpy(m.data(), kSignature, 8);
    put32(m, 8, 3);
    addField(m, 12, lm);
    addField(m, 20, nt);
    addField(m, 28, text(strDomain));
    addField(m, 36, text(strUser));
    addField(m, 44, ntlm::Bytes());
    addField(m, 52, ntlm::Bytes());
    put32(m, 60, (kClientFlags & nFlags) | (bUnicode ? kNegotiateUnicode : kNegotiateOEM));
    *a_pResponse = toCFData(m);
    return *a_pResponse != nullptr ? kNtlmNoErr : kNtlmInternalErr;
}
