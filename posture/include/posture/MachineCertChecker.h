// Check type 3: a machine identity (certificate with its private key) in the keychains, kept
// only when it lives in the keychain the gateway names, has not expired and passes the gateway's
// matching rules; possession is proven by signing the gateway's nonce as an MD5 digest. Without
// a qualifying identity a qualifying certificate alone is reported. Keychains through
// <Security/SecIdentityStore.h>; the user's keychains are those of the invoking user.
#pragma once

#include <posture/CheckerBase.h>

#include <cstdint>
#include <string>
#include <vector>

namespace keychain {
struct FoundItem;
}

enum IdentityStatus : int32_t {
    IdentityMatched = 0,
    CertificateOnly = 1,
    NotVerified = 2,
    UnknownError = 3,
    CertificateExpired = 4,
};

// The item classes of a keychain search.
enum SecItemClassKind { kSecClassIdentity, kSecClassCertificate, kSecClassOther };

class MachineCertChecker : public CheckerBase {
public:
    explicit MachineCertChecker(const std::vector<char>& a_request);
    uint32_t CheckType() const override { return CHECK_TYPE_MACHINE_CERT; }
    bool DoRun(const std::vector<char>& a_request, std::vector<char>& a_output) override;

    void parseNonce(const std::string& a_value);
    void parseCertInfo(const std::string& a_value);
    static std::string convertSerial(const std::string& a_text);
    static std::string convertSan(const std::string& a_text);

    IdentityStatus GetCertKeyMatchingRules(SecItemClassKind a_class);
    IdentityStatus HandleCertKeyArray(const std::vector<keychain::FoundItem>& a_items, SecItemClassKind a_class);
    static IdentityStatus CheckCertExpiry(const keychain::FoundItem& a_item);
    IdentityStatus CheckIdentity(const keychain::FoundItem& a_identity);
    IdentityStatus CheckCert(const keychain::FoundItem& a_cert);
    int32_t VerifyIdentitySource(const keychain::FoundItem& a_item, bool& a_fromStore);
    static bool certificateToPem(const std::vector<unsigned char>& a_cert, std::string& a_pem);
    std::string CreateResult(IdentityStatus a_status);

    // Matching (the gateway's rules 0 to 5).
    bool matchCertByRule(const std::vector<unsigned char>& a_cert);
    bool matchSubjectAltNameOpenssl(const std::vector<unsigned char>& a_cert, const std::vector<std::string>& a_hosts);
    bool matchSerial(const std::vector<unsigned char>& a_cert);
    bool matchIssuer(const std::vector<unsigned char>& a_cert);

    // Fields from the request.
    std::string m_storeName;
    std::string m_storeLocation;
    std::string m_issuerPattern;
    std::string m_sanPattern;
    std::string m_serial;
    uint32_t m_matchRule = 0;
    uint32_t m_allowElevation = 0;
    std::string m_certificatePem;
    uint32_t m_matchFqdn = 0;
    std::string m_nonce;
    std::string m_signedNonce;
    std::vector<std::string> m_hostNames;

private:
    bool signNonce(const std::vector<unsigned char>& a_privateKey);
};

namespace machinecert {
// The machine's names, longest first (without "localhost", ".local", ".localdomain" names and
// the short name), or the host name itself when nothing else is left.
std::vector<std::string> getHostNames();
bool matchFqdnHostName(const std::string& a_machine, const std::string& a_cert);
bool matchFqdnHostNames(const std::string& a_cert, const std::vector<std::string>& a_hosts);
std::string getLowestDomain(const std::string& a_host);
bool isFQDN(const std::string& a_host);
bool matchCN(const std::vector<unsigned char>& a_cert, const std::vector<std::string>& a_hosts);
// Full, case-insensitive Perl match; a_group: the first marked sub-expression.
bool matchRegex(const std::string& a_pattern, const std::string& a_subject, std::string& a_group);
void transcribeSerial(std::string& a_text);
// "E=…, CN=…, OU=…, DC=…, O=…, L=…, S=…, C=…" (DC reversed); empty when it can't be built.
std::string getIssuer(const std::vector<unsigned char>& a_cert);
// The subject-alternative-name text; false when the names can't be read or one is unusable.
bool subjectAltNameText(const std::vector<unsigned char>& a_cert, std::string& a_text);
// The serial as the platform writes it: two upper-case hexadecimal digits a byte, " " between.
std::string serialText(const std::vector<unsigned char>& a_cert);
// Whether a_user belongs to "admin" (gid 80); false when it can't be told.
bool isAdmin(const std::string& a_user, bool& a_bAdmin);
} // namespace machinecert
