#include <Security/SecIdentityStore.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <mutex>

namespace keychain {

namespace {

std::atomic<bool> g_interaction{true};

template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* a_p) const { F(a_p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using P12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
void freeCerts(STACK_OF(X509) * a_p)
{
    sk_X509_pop_free(a_p, X509_free);
}
using CertsPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCerts>>;

// The keychain files of a folder: a_first first, the others by name.
void addFolder(const std::string& a_folder, const char* a_first, uid_t a_owner, std::vector<SearchEntry>& a_list)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(a_folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != a_first && n.find(".tmp.") == std::string::npos)
                names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    names.insert(names.begin(), a_first);
    for (const std::string& n : names)
        a_list.push_back({a_folder + "/" + n, a_owner});
}

std::vector<UInt8> der(X509* a_cert)
{
    unsigned char* p = nullptr;
    int n = i2d_X509(a_cert, &p);
    if (n <= 0)
        return {};
    std::vector<UInt8> out(p, p + n);
    OPENSSL_free(p);
    return out;
}

std::vector<UInt8> der(EVP_PKEY* a_key)
{
    unsigned char* p = nullptr;
    int n = i2d_PrivateKey(a_key, &p);
    if (n <= 0)
        return {};
    std::vector<UInt8> out(p, p + n);
    OPENSSL_cleanse(p, static_cast<size_t>(n));
    OPENSSL_free(p);
    return out;
}

void addPair(std::vector<CertificateItem>& a_items, X509* a_cert, const std::vector<KeyPtr>& a_keys)
{
    CertificateItem item;
    item.certificate = der(a_cert);
    for (const KeyPtr& k : a_keys)
        if (X509_check_private_key(a_cert, k.get()) == 1)
            item.privateKey = der(k.get());
    ERR_clear_error();
    if (!item.certificate.empty())
        a_items.push_back(std::move(item));
}

OSStatus importPem(const std::vector<UInt8>& a_data, std::vector<CertificateItem>& a_items)
{
    std::vector<X509Ptr> certs;
    std::vector<KeyPtr> keys;
    BioPtr bio(BIO_new_mem_buf(a_data.data(), static_cast<int>(a_data.size())));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* body = nullptr;
    long len = 0;
    while (bio && PEM_read_bio(bio.get(), &name, &header, &body, &len) == 1) {
        const std::string label = name;
        const unsigned char* p = body;
        if (label == "CERTIFICATE") {
            if (X509* c = d2i_X509(nullptr, &p, len))
                certs.emplace_back(c);
        } else if (label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY") {
            if (EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, len))
                keys.emplace_back(k);
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_cleanse(body, static_cast<size_t>(len));
        OPENSSL_free(body);
    }
    ERR_clear_error();
    for (const X509Ptr& c : certs)
        addPair(a_items, c.get(), keys);
    return certs.empty() ? errSecDecode : OSStatus(errSecSuccess);
}

// Old PKCS #12 files (RC2, 3DES) need the legacy provider, loaded once beside the default one.
void loadLegacyProvider()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
        std::atexit([] {
            if (legacy)
                OSSL_PROVIDER_unload(legacy);
            if (standard)
                OSSL_PROVIDER_unload(standard);
        });
    });
}

OSStatus importPkcs12(const std::vector<UInt8>& a_data, const std::string& a_passphrase,
                      std::vector<CertificateItem>& a_items)
{
    const unsigned char* p = a_data.data();
    P12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(a_data.size())));
    if (!p12)
        return errSecDecode;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* ca = nullptr;
        if (PKCS12_parse(p12.get(), a_passphrase.c_str(), &key, &cert, &ca) == 1) {
            std::vector<KeyPtr> keys;
            if (key)
                keys.emplace_back(key);
            X509Ptr c(cert);
            CertsPtr chain(ca);
            if (c)
                addPair(a_items, c.get(), keys);
            for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i)
                addPair(a_items, sk_X509_value(chain.get(), i), {});
            return c ? OSStatus(errSecSuccess) : errSecDecode;
        }
        ERR_clear_error();
        if (attempt == 0)
            loadLegacyProvider();
    }
    return PKCS12_verify_mac(p12.get(), a_passphrase.c_str(), -1) == 1 ? errSecDecode : errSecAuthFailed;
}

} // namespace

std::vector<SearchEntry> identitySearchList(uid_t a_user, const std::string& a_home)
{
    std::vector<SearchEntry> list;
    if (!a_home.empty())
        addFolder(a_home + "/Library/Keychains", "login.keychain", a_user, list);
    addFolder("/Library/Keychains", "System.keychain", 0, list);
    return list;
}

OSStatus copyMatchingItems(const std::vector<SearchEntry>& a_list, bool a_bIdentities, std::vector<FoundItem>& a_items)
{
    a_items.clear();
    for (const SearchEntry& e : a_list) {
        KeychainContents contents;
        if (readKeychainFile(e.path, e.owner, contents) != 0)
            continue;
        const std::string keychain = canonicalKeychainPath(e.path);
        for (CertificateItem& c : contents.certificates) {
            if (a_bIdentities && c.privateKey.empty())
                continue;
            a_items.push_back(
                {keychain, std::move(c.certificate), a_bIdentities ? std::move(c.privateKey) : std::vector<UInt8>()});
        }
        for (CertificateItem& c : contents.certificates)
            OPENSSL_cleanse(c.privateKey.data(), c.privateKey.size());
    }
    return a_items.empty() ? OSStatus(errSecItemNotFound) : OSStatus(errSecSuccess);
}

std::string canonicalKeychainPath(const std::string& a_path)
{
    if (char* real = ::realpath(a_path.c_str(), nullptr)) {
        std::string out = real;
        std::free(real);
        return out;
    }
    return a_path;
}

OSStatus domainDefaultKeychain(KeychainDomain a_domain, const std::string& a_home, std::string& a_path)
{
    if (a_domain == kDomainSystem) {
        a_path = canonicalKeychainPath(kSystemKeychainPath);
        return errSecSuccess;
    }
    if (a_home.empty())
        return errSecNoDefaultKeychain;
    a_path = canonicalKeychainPath(a_home + "/Library/Keychains/login.keychain");
    return errSecSuccess;
}

OSStatus importItems(const std::vector<UInt8>& a_data, const std::string& a_passphrase,
                     std::vector<CertificateItem>& a_items)
{
    a_items.clear();
    if (a_data.empty() || a_data.size() > INT_MAX)
        return errSecParam;
    static const char kPem[] = "-----BEGIN ";
    const bool pem = std::search(a_data.begin(), a_data.end(), kPem, kPem + sizeof kPem - 1) != a_data.end();
    return pem ? importPem(a_data, a_items) : importPkcs12(a_data, a_passphrase, a_items);
}

OSStatus exportPem(const std::vector<UInt8>& a_certificate, std::string& a_pem)
{
    a_pem.clear();
    const unsigned char* p = a_certificate.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(a_certificate.size())));
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!cert || !bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
        ERR_clear_error();
        return errSecDecode;
    }
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    a_pem.assign(data, static_cast<size_t>(n));
    return errSecSuccess;
}

OSStatus signMD5Digest(const std::vector<UInt8>& a_privateKey, const std::string& a_digest,
                       std::vector<UInt8>& a_signature, std::string& a_error)
{
    a_signature.clear();
    const unsigned char* p = a_privateKey.data();
    KeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(a_privateKey.size())));
    std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> ctx(
        key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    size_t len = 0;
    const auto* digest = reinterpret_cast<const unsigned char*>(a_digest.data());
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_md5()) != 1 ||
        (EVP_PKEY_id(key.get()) == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) ||
        EVP_PKEY_sign(ctx.get(), nullptr, &len, digest, a_digest.size()) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        ERR_clear_error();
        a_error = key ? text : "the private key cannot be read";
        return errSecParam;
    }
    a_signature.resize(len);
    if (EVP_PKEY_sign(ctx.get(), a_signature.data(), &len, digest, a_digest.size()) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        ERR_clear_error();
        a_error = text;
        a_signature.clear();
        return errSecParam;
    }
    a_signature.resize(len);
    return errSecSuccess;
}

bool userInteractionAllowed()
{
    return g_interaction.load();
}
void setUserInteractionAllowed(bool a_bAllowed)
{
    g_interaction.store(a_bAllowed);
}

std::string statusMessage(OSStatus a_status)
{
    switch (a_status) {
    case errSecSuccess:
        return "No error.";
    case errSecParam:
        return "One or more parameters passed to a function were not valid.";
    case errSecItemNotFound:
        return "The specified item could not be found in the keychain.";
    case errSecNoSuchKeychain:
        return "The specified keychain could not be found.";
    case errSecInvalidKeychain:
        return "The specified keychain is not a valid keychain file.";
    case errSecInteractionNotAllowed:
        return "User interaction is not allowed.";
    case errSecDecode:
        return "Unable to decode the provided data.";
    case errSecUnsupportedFormat:
        return "The item you are trying to import has an unsupported format.";
    case errSecAuthFailed:
        return "The user name or passphrase you entered is not correct.";
    case errSecNoDefaultKeychain:
        return "A default keychain could not be found.";
    case errSecInvalidKeychainPath:
        return "The keychain path is not valid.";
    default:
        return "OSStatus " + std::to_string(a_status);
    }
}

} // namespace keychain
