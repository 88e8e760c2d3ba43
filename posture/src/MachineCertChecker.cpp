#include <posture/MachineCertChecker.h>

#include <posture/InvokingUser.h>

#include <Security/SecIdentityStore.h>
#include <base/CRFCBase64.h>
#include <base/UErrorLog.h>
#include <base/URLCoding.h>

#include <boost/regex.hpp>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <grp.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>

namespace {

const int kMaxSanNames = 100;
const size_t kMaxSanLength = 255;

#define LOG_ERROR_AT(operation)                                                                              \
    do {                                                                                                     \
        const std::string where = std::string(",Error at: ") + (operation) + "," + std::to_string(__LINE__); \
        ULOG_FN(LOGLEVEL_ERROR, where.c_str(), "");                                                          \
    } while (0)

void LogKeychainErrorForUser(OSStatus a_status)
{
    ULOG_ERROR("Error code=%1", static_cast<int>(a_status));
    ULOG_ERROR("Error string=%1", keychain::statusMessage(a_status));
}

struct X509Free {
    void operator()(X509* a_p) const { X509_free(a_p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse(const std::vector<unsigned char>& a_der)
{
    const unsigned char* p = a_der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(a_der.size())));
    ERR_clear_error();
    return cert;
}

std::string upper(std::string a_text)
{
    for (char& c : a_text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return a_text;
}

bool equalNoCase(const std::string& a_a, const std::string& a_b)
{
    return a_a.size() == a_b.size() && std::equal(a_a.begin(), a_a.end(), a_b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool endsWithNoCase(const std::string& a_text, const std::string& a_end)
{
    return a_text.size() >= a_end.size() && equalNoCase(a_text.substr(a_text.size() - a_end.size()), a_end);
}

bool validUtf8(const std::string& a_s)
{
    size_t i = 0;
    while (i < a_s.size()) {
        const unsigned char c = static_cast<unsigned char>(a_s[i]);
        size_t n = 0;
        if (c < 0x80) {
            n = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if ((c >> 4) == 0xE) {
            n = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
        } else {
            return false;
        }
        if (i + n >= a_s.size() && n > 0)
            return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(a_s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

// Base64 to text: the bytes must be UTF-8; the text ends at a zero byte.
bool b64String(const std::string& a_text, std::string& a_out)
{
    a_out.clear();
    CString decoded;
    if (CRFCBase64::DecodeStrict(a_text.c_str(), decoded) < 0 || a_text.find('\0') != std::string::npos) {
        ULOG_ERROR("base64 failed");
        return false;
    }
    std::string bytes = decoded.toStdString();
    const size_t zero = bytes.find('\0');
    if (zero != std::string::npos)
        bytes.resize(zero);
    if (!validUtf8(bytes)) {
        LOG_ERROR_AT("b64");
        ULOG_ERROR("base64 failed");
        return false;
    }
    a_out = bytes;
    return true;
}

std::string b64Encode(const std::string& a_bytes)
{
    return CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(a_bytes.data()), static_cast<int>(a_bytes.size()))
        .toStdString();
}

uint32_t number(const std::string& a_text)
{
    size_t i = 0;
    while (i < a_text.size() && std::isspace(static_cast<unsigned char>(a_text[i])))
        ++i;
    uint64_t n = 0;
    for (; i < a_text.size() && std::isdigit(static_cast<unsigned char>(a_text[i])); ++i) {
        n = n * 10 + static_cast<uint64_t>(a_text[i] - '0');
        if (n > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(n);
}

std::string asn1Text(const ASN1_STRING* a_s)
{
    unsigned char* out = nullptr;
    const int n = ASN1_STRING_to_UTF8(&out, a_s);
    if (n < 0)
        return {};
    std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return text;
}

std::string oidText(const ASN1_OBJECT* a_o, bool a_bNames)
{
    char buf[128];
    const int n = OBJ_obj2txt(buf, sizeof buf, a_o, a_bNames ? 0 : 1);
    return n > 0 ? std::string(buf) : std::string();
}

} // namespace

MachineCertChecker::MachineCertChecker(const std::vector<char>& a_request) : CheckerBase(a_request)
{
    const std::string text(a_request.begin(), a_request.end());
    std::istringstream in(text);
    std::string name, value;
    while (std::getline(in, name, '=')) {
        std::getline(in, value, '&');
        if (name == "cert_info")
            parseCertInfo(value);
        else if (name == "nonce")
            parseNonce(value);
    }
}

void MachineCertChecker::parseNonce(const std::string& a_value)
{
    if (!b64String(a_value, m_nonce))
        ULOG_ERROR("Error in parsing nonce", a_value);
}

void MachineCertChecker::parseCertInfo(const std::string& a_value)
{
    std::istringstream in(URLDecode(CString(a_value)).toStdString());
    std::string key, value;
    while (std::getline(in, key, ':')) {
        std::getline(in, value, '&');
        if (key == "STORE_NAME") {
            m_storeName = value;
        } else if (key == "STORE_LOCATION") {
            m_storeLocation = value;
        } else if (key == "MATCH_RULE") {
            m_matchRule = number(value);
        } else if (key == "MATCH_FQDN") {
            m_matchFqdn = number(value);
        } else if (key == "ALLOW_ELEVATION") {
            m_allowElevation = number(value);
        } else if (key == "SN") {
            m_serial = convertSerial(value);
        } else if (key == "ISSUER") {
            if (!b64String(value, m_issuerPattern))
                ULOG_ERROR("b64 parsing error", value);
        } else if (key == "SAN") {
            m_sanPattern = convertSan(value);
        }
    }
}

std::string MachineCertChecker::convertSerial(const std::string& a_text)
{
    return upper(a_text);
}

std::string MachineCertChecker::convertSan(const std::string& a_text)
{
    std::string decoded;
    if (!b64String(a_text, decoded))
        return a_text;
    return upper(decoded);
}

bool MachineCertChecker::DoRun(const std::vector<char>&, std::vector<char>& a_output)
{
    ULOG_EXT("Running machine certificate check....");
    const IdentityStatus first = GetCertKeyMatchingRules(kSecClassIdentity);
    IdentityStatus status = first;
    if (status == NotVerified) {
        ULOG_EXT("Identity not found. Checking for certs only..");
        status = GetCertKeyMatchingRules(kSecClassCertificate);
    }
    if (a_output.empty()) {
        const std::string result = CreateResult(status);
        a_output.assign(result.begin(), result.end());
    }
    return first == IdentityMatched;
}

IdentityStatus MachineCertChecker::GetCertKeyMatchingRules(SecItemClassKind a_class)
{
    if (a_class != kSecClassIdentity && a_class != kSecClassCertificate) {
        ULOG_ERROR("Uknown type requested");
        return NotVerified;
    }
    const q7::system::InvokingUser& user = q7::system::GetInvokingUser();
    std::vector<keychain::FoundItem> items;
    const OSStatus status = keychain::copyMatchingItems(
        keychain::identitySearchList(user.uid, q7::system::UserHomeFolder()), a_class == kSecClassIdentity, items);
    if (status != errSecSuccess) {
        LOG_ERROR_AT("GetCertKeyMatchingRules");
        LogKeychainErrorForUser(status);
        return status == errSecItemNotFound ? NotVerified : UnknownError;
    }
    return HandleCertKeyArray(items, a_class);
}

IdentityStatus MachineCertChecker::HandleCertKeyArray(const std::vector<keychain::FoundItem>& a_items,
                                                      SecItemClassKind a_class)
{
    for (const keychain::FoundItem& item : a_items) {
        const IdentityStatus expiry = CheckCertExpiry(item);
        if (expiry == UnknownError)
            return NotVerified;
        if (expiry == CertificateExpired) {
            ULOG_EXT("Certificate is no more valid, continue with next Certificate");
            continue;
        }
        IdentityStatus result = NotVerified;
        if (a_class == kSecClassIdentity) {
            result = CheckIdentity(item);
        } else if (a_class == kSecClassCertificate) {
            result = CheckCert(item);
        } else {
            ULOG_ERROR("Uknown type requested");
            return NotVerified;
        }
        if (result == IdentityMatched || result == CertificateOnly)
            return result;
    }
    return NotVerified;
}

IdentityStatus MachineCertChecker::CheckCertExpiry(const keychain::FoundItem& a_item)
{
    X509Ptr cert = parse(a_item.certificate);
    if (!cert) {
        ULOG_ERROR("Error while copying certificate with error code :%1 ", static_cast<int>(keychain::errSecDecode));
        return UnknownError;
    }
    struct tm notAfter {};
    // A notAfter that can't be read counts as ended.
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &notAfter) != 1)
        return CertificateExpired;
    return std::time(nullptr) > timegm(&notAfter) ? CertificateExpired : NotVerified;
}

int32_t MachineCertChecker::VerifyIdentitySource(const keychain::FoundItem& a_item, bool& a_fromStore)
{
    a_fromStore = false;
    const bool machine = m_storeLocation == "LocalMachine";
    std::string configured;
    if (m_storeName == "MY") {
        const std::string home = machine ? std::string() : q7::system::UserHomeFolder();
        const OSStatus status = keychain::domainDefaultKeychain(
            machine ? keychain::kDomainSystem : keychain::kDomainUser, home, configured);
        if (status != errSecSuccess)
            return status;
    } else {
        // The name comes from outside: it names a file in the keychain folder, nothing else.
        if (m_storeName.find('/') != std::string::npos || m_storeName.find("..") != std::string::npos) {
            ULOG_ERROR("failed to open keychain", m_storeName);
            return keychain::errSecInvalidKeychainPath;
        }
        std::string folder = "/Library/Keychains";
        if (!machine) {
            const std::string home = q7::system::UserHomeFolder();
            if (home.empty()) {
                ULOG_ERROR("home dir for UID=\"%1\" cant be retrieved",
                           static_cast<unsigned>(q7::system::GetInvokingUser().uid));
                return keychain::errSecInvalidKeychainPath;
            }
            folder = home + "/Library/Keychains";
        }
        configured = keychain::canonicalKeychainPath(folder + "/" + m_storeName);
    }
    a_fromStore = configured == a_item.keychain;
    return errSecSuccess;
}

bool MachineCertChecker::certificateToPem(const std::vector<unsigned char>& a_cert, std::string& a_pem)
{
    const OSStatus status = keychain::exportPem(a_cert, a_pem);
    if (status != errSecSuccess) {
        ULOG_ERROR("SecItemExport() fails", keychain::statusMessage(status));
        return false;
    }
    return true;
}

IdentityStatus MachineCertChecker::CheckIdentity(const keychain::FoundItem& a_identity)
{
    bool fromStore = false;
    const int32_t source = VerifyIdentitySource(a_identity, fromStore);
    if (source != errSecSuccess) {
        LOG_ERROR_AT("CheckIdentity");
        LogKeychainErrorForUser(source);
        return NotVerified;
    }
    if (!fromStore || !matchCertByRule(a_identity.certificate))
        return NotVerified;
    if (!certificateToPem(a_identity.certificate, m_certificatePem)) {
        ULOG_ERROR("certificate format conversion failed");
        return NotVerified;
    }
    if (a_identity.privateKey.empty()) {
        LOG_ERROR_AT("CheckIdentity");
        LogKeychainErrorForUser(errSecItemNotFound);
        return CertificateOnly;
    }
    const bool interaction = keychain::userInteractionAllowed();
    bool restore = false;
    if (m_allowElevation == 0 && interaction) {
        bool admin = false;
        // The invoking user, not the real uid (0 once the server has raised itself).
        if (!machinecert::isAdmin(q7::system::GetInvokingUser().name, admin)) {
            ULOG_ERROR("error determining privilege,configuring elevation regardless with value", m_allowElevation);
            admin = false;
        }
        if (!admin) {
            keychain::setUserInteractionAllowed(false);
            restore = true;
        }
    }
    IdentityStatus result = CertificateOnly;
    if (signNonce(a_identity.privateKey)) {
        result = IdentityMatched;
    } else {
        ULOG_ERROR("Signed nonce failed for", m_nonce);
    }
    if (restore) {
        ULOG_ERROR("restoring interaction flag");
        keychain::setUserInteractionAllowed(interaction);
    }
    return result;
}

bool MachineCertChecker::signNonce(const std::vector<unsigned char>& a_privateKey)
{
    std::vector<UInt8> signature;
    std::string error;
    const OSStatus status = keychain::signMD5Digest(a_privateKey, m_nonce, signature, error);
    if (status != errSecSuccess) {
        ULOG_FN(LOGLEVEL_ERROR, "signNonce()", "SecTransformExecute() fails");
        ULOG_FN(LOGLEVEL_ERROR, "signNonce()", "Error, %1, %2", error, static_cast<int>(status));
        return false;
    }
    m_signedNonce = b64Encode(std::string(signature.begin(), signature.end()));
    return true;
}

IdentityStatus MachineCertChecker::CheckCert(const keychain::FoundItem& a_cert)
{
    bool fromStore = false;
    const int32_t source = VerifyIdentitySource(a_cert, fromStore);
    if (source != errSecSuccess) {
        LOG_ERROR_AT("CheckCert");
        LogKeychainErrorForUser(source);
        return NotVerified;
    }
    if (!fromStore || !matchCertByRule(a_cert.certificate))
        return NotVerified;
    ULOG_EXT("certificate found");
    if (!certificateToPem(a_cert.certificate, m_certificatePem)) {
        ULOG_ERROR("certificate format conversion failed");
        return NotVerified;
    }
    return CertificateOnly;
}

std::string MachineCertChecker::CreateResult(IdentityStatus a_status)
{
    std::string extended;
    switch (a_status) {
    case NotVerified:
    case UnknownError:
        ULOG_EXT("Machine identity couldn't be verified....");
        return "result=0";
    case CertificateOnly:
        ULOG_EXT("Machine private key not found but only cert.");
        extended = m_certificatePem + "&Message:The private key of the certificate is not present";
        break;
    case IdentityMatched:
        ULOG_EXT("Matching identity found...");
        extended = "&SignedNonce:" + m_signedNonce + "&" + m_certificatePem + "&";
        break;
    default:
        ULOG_ERROR("Uknown error occurred...");
        return "result=0";
    }
    return "result=1&extended_result=" + b64Encode(extended);
}

bool MachineCertChecker::matchCertByRule(const std::vector<unsigned char>& a_cert)
{
    if (m_hostNames.empty())
        m_hostNames = machinecert::getHostNames();
    switch (m_matchRule) {
    case 0:
        if (m_matchFqdn == 1 && !machinecert::matchCN(a_cert, m_hostNames))
            return false;
        if (!m_sanPattern.empty() && !matchSubjectAltNameOpenssl(a_cert, m_hostNames))
            return false;
        if (!m_serial.empty() && !matchSerial(a_cert))
            return false;
        if (!m_issuerPattern.empty() && !matchIssuer(a_cert))
            return false;
        return true;
    case 1:
        return machinecert::matchCN(a_cert, m_hostNames);
    case 2:
        return matchSubjectAltNameOpenssl(a_cert, m_hostNames);
    case 3:
        return true;
    case 4:
        return matchIssuer(a_cert);
    case 5:
        return matchSerial(a_cert) && matchIssuer(a_cert);
    default:
        return false;
    }
}

bool MachineCertChecker::matchSubjectAltNameOpenssl(const std::vector<unsigned char>& a_cert,
                                                    const std::vector<std::string>& a_hosts)
{
    std::string text;
    if (!machinecert::subjectAltNameText(a_cert, text))
        return false;
    ULOG_ERROR("pattern=%1,oneName=%2", m_sanPattern, text);
    std::string host;
    if (!machinecert::matchRegex(m_sanPattern, text, host))
        return false;
    if (!machinecert::matchFqdnHostNames(host, a_hosts)) {
        ULOG_FN(LOGLEVEL_ERROR, "matchSubjectAltName",
                "hostname didnt match pattern=%1, subject alternative one name=%2", m_sanPattern, text);
        return false;
    }
    return true;
}

bool MachineCertChecker::matchSerial(const std::vector<unsigned char>& a_cert)
{
    std::string serial = machinecert::serialText(a_cert);
    if (serial.empty()) {
        LOG_ERROR_AT("matchSerial");
        return false;
    }
    if (serial.size() >= 128) {
        ULOG_ERROR("getting string failed");
        return false;
    }
    machinecert::transcribeSerial(serial);
    if (serial == m_serial) {
        ULOG_EXT("serials matched");
        return true;
    }
    ULOG_ERROR("Matching failed for serial='%1' & cert serial ='%2'", m_serial, serial);
    return false;
}

bool MachineCertChecker::matchIssuer(const std::vector<unsigned char>& a_cert)
{
    const std::string issuer = machinecert::getIssuer(a_cert);
    if (issuer.empty()) {
        ULOG_ERROR("Couldnt extract issuer");
        return false;
    }
    std::string group;
    if (machinecert::matchRegex(m_issuerPattern, issuer, group)) {
        ULOG_EXT("'Issuer' found");
        return true;
    }
    ULOG_ERROR("'Issuer' pattern didnt match");
    return false;
}

namespace machinecert {

std::vector<std::string> getHostNames()
{
    char buf[512] = {};
    (void)::gethostname(buf, sizeof buf - 1);
    const std::string host = buf;
    const std::string shortName = endsWithNoCase(host, ".local") ? host.substr(0, host.size() - 6) : host;
    // The names of this host: its name, the resolver's canonical name and the reverse names of
    // its addresses.
    std::vector<std::string> names;
    auto add = [&names](const std::string& a_name) {
        if (!a_name.empty() && std::find(names.begin(), names.end(), a_name) == names.end())
            names.push_back(a_name);
    };
    add(host);
    struct addrinfo hints {};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (!host.empty() && ::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
        if (res->ai_canonname != nullptr)
            add(res->ai_canonname);
        for (struct addrinfo* a = res; a != nullptr; a = a->ai_next) {
            char name[NI_MAXHOST];
            if (::getnameinfo(a->ai_addr, a->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0)
                add(name);
        }
        ::freeaddrinfo(res);
    }
    std::vector<std::string> copy = names;
    std::stable_sort(copy.begin(), copy.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& n : names) {
        if (n == "localhost" || endsWithNoCase(n, ".local") || endsWithNoCase(n, ".localdomain") || n == shortName) {
            copy.erase(std::remove(copy.begin(), copy.end(), n), copy.end());
        } else {
            ULOG_EXT("FQDN hostname = %1", n);
        }
    }
    if (copy.empty())
        copy.push_back(host);
    return copy;
}

std::string getLowestDomain(const std::string& a_host)
{
    return a_host.substr(0, a_host.find('.'));
}
bool isFQDN(const std::string& a_host)
{
    return a_host.find('.') != std::string::npos;
}

bool matchFqdnHostName(const std::string& a_machine, const std::string& a_cert)
{
    if (!isFQDN(a_machine) || !isFQDN(a_cert))
        return equalNoCase(getLowestDomain(a_machine), getLowestDomain(a_cert));
    return equalNoCase(a_machine, a_cert);
}

bool matchFqdnHostNames(const std::string& a_cert, const std::vector<std::string>& a_hosts)
{
    if (!validUtf8(a_cert)) {
        ULOG_FN(LOGLEVEL_ERROR, "matchFqdnHostNames()", "Failed to create CFString");
        return false;
    }
    return std::any_of(a_hosts.begin(), a_hosts.end(),
                       [&a_cert](const std::string& h) { return matchFqdnHostName(h, a_cert); });
}

bool matchCN(const std::vector<unsigned char>& a_cert, const std::vector<std::string>& a_hosts)
{
    X509Ptr cert = parse(a_cert);
    std::string cn;
    if (cert) {
        const X509_NAME* subject = X509_get_subject_name(cert.get());
        for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;)
            cn = asn1Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
    }
    if (cn.empty()) {
        ULOG_ERROR("certificate common name is empty");
        return false;
    }
    if (matchFqdnHostNames(cn, a_hosts)) {
        ULOG_EXT("match found!");
        return true;
    }
    ULOG_STD("subjects CN='%1' didnt match with any hostnames", cn);
    return false;
}

bool matchRegex(const std::string& a_pattern, const std::string& a_subject, std::string& a_group)
{
    a_group.clear();
    try {
        const boost::regex re(a_pattern, boost::regex::perl | boost::regex::icase);
        boost::smatch m;
        if (boost::regex_match(a_subject, m, re)) {
            if (m.size() > 1 && m[1].matched)
                a_group = m[1].str();
            ULOG_EXT("matched!extracted first subgroup=%1", a_group);
            return true;
        }
        ULOG_ERROR("Didnt Match: Pattern='%1' with string='%2'", a_pattern, a_subject);
    } catch (...) {
        ULOG_ERROR("Exception occurred");
    }
    return false;
}

void transcribeSerial(std::string& a_text)
{
    a_text.erase(std::remove_if(a_text.begin(), a_text.end(), [](char c) { return c == ':' || c == ' '; }),
                 a_text.end());
    a_text = upper(a_text);
}

std::string serialText(const std::vector<unsigned char>& a_cert)
{
    X509Ptr cert = parse(a_cert);
    if (!cert)
        return {};
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    const unsigned char* p = ASN1_STRING_get0_data(serial);
    for (int i = 0; i < ASN1_STRING_length(serial); ++i) {
        if (i != 0)
            out += ' ';
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

bool subjectAltNameText(const std::vector<unsigned char>& a_cert, std::string& a_text)
{
    a_text.clear();
    X509Ptr cert = parse(a_cert);
    if (!cert) {
        ULOG_ERROR("failed in DER conversion");
        return false;
    }
    GENERAL_NAMES* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr) {
        LOG_ERROR_AT("matchSubjectAltNameOpenssl");
        return false;
    }
    std::string email, uri, dns;
    bool ok = true;
    const int count = std::min(sk_GENERAL_NAME_num(names), kMaxSanNames);
    for (int i = 0; i < count && ok; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_OTHERNAME) {
            ULOG_STD("no support for other OID", oidText(name->d.otherName->type_id, true));
        } else if (name->type == GEN_EMAIL || name->type == GEN_DNS || name->type == GEN_URI) {
            const ASN1_IA5STRING* s = name->d.ia5;
            const std::string value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                    static_cast<size_t>(ASN1_STRING_length(s)));
            if (value.size() > kMaxSanLength || value.find('\0') != std::string::npos) {
                ok = false;
                break;
            }
            (name->type == GEN_EMAIL ? email : name->type == GEN_URI ? uri : dns) = value;
        } else {
            ULOG_STD("no support for type", name->type);
        }
    }
    GENERAL_NAMES_free(names);
    if (!ok)
        return false;
    auto join = [&a_text](const char* a_key, const std::string& a_value) {
        if (a_value.empty())
            return;
        if (!a_text.empty())
            a_text += ", ";
        a_text += a_key + a_value;
    };
    join("RFC822 Name=", email);
    join("URL=", uri);
    join("DNS Name=", dns);
    return true;
}

std::string getIssuer(const std::vector<unsigned char>& a_cert)
{
    X509Ptr cert = parse(a_cert);
    if (!cert) {
        ULOG_ERROR("SecCertificateCopyValues() fails");
        return {};
    }
    std::string e, cn, ou, dc, o, l, s, c;
    const X509_NAME* issuer = X509_get_issuer_name(cert.get());
    for (int i = 0; i < X509_NAME_entry_count(issuer); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(issuer, i);
        const std::string label = oidText(X509_NAME_ENTRY_get_object(entry), false);
        const std::string value = asn1Text(X509_NAME_ENTRY_get_data(entry));
        if (label == "1.2.840.113549.1.9.1") {
            e = value;
        } else if (label == "2.5.4.3") {
            cn = value;
        } else if (label == "2.5.4.11") {
            ou = ou.empty() ? "OU=" + value : ou + ", OU=" + value;
        } else if (label == "0.9.2342.19200300.100.1.25") {
            dc = dc.empty() ? "DC=" + value : "DC=" + value + ", " + dc;
        } else if (label == "2.5.4.10") {
            o = value;
        } else if (label == "2.5.4.7") {
            l = value;
        } else if (label == "2.5.4.8") {
            s = value;
        } else if (label == "2.5.4.6") {
            c = value;
        } else {
            ULOG_ERROR("unrecognized component in issuer, %1, %2", label, value);
        }
    }
    std::string out;
    auto join = [&out](const std::string& a_part) {
        if (a_part.empty())
            return;
        if (!out.empty())
            out += ", ";
        out += a_part;
    };
    join(e.empty() ? "" : "E=" + e);
    join(cn.empty() ? "" : "CN=" + cn);
    join(ou);
    join(dc);
    join(o.empty() ? "" : "O=" + o);
    join(l.empty() ? "" : "L=" + l);
    join(s.empty() ? "" : "S=" + s);
    join(c.empty() ? "" : "C=" + c);
    return out;
}

bool isAdmin(const std::string& a_user, bool& a_bAdmin)
{
    a_bAdmin = false;
    if (a_user.empty()) {
        ULOG_ERROR("getpwuid() failed");
        return false;
    }
    struct group gr {};
    struct group* found = nullptr;
    std::vector<char> buf(1 << 16);
    const int rc = ::getgrnam_r("admin", &gr, buf.data(), buf.size(), &found);
    if (rc != 0) {
        ULOG_ERROR("failed to run query");
        return false;
    }
    if (found == nullptr || found->gr_gid != 80)
        return true;
    for (char** m = found->gr_mem; m != nullptr && *m != nullptr; ++m)
        if (a_user == *m)
            a_bAdmin = true;
    return true;
}

} // namespace machinecert
