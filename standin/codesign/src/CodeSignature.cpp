#include <codesign/CodeSignature.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace codesign {

namespace {

template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* a_p) const { F(a_p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
void FreeCerts(STACK_OF(X509) * a_p)
{
    sk_X509_pop_free(a_p, X509_free);
}
void FreeCertRefs(STACK_OF(X509) * a_p)
{
    sk_X509_free(a_p);
}
using CertsPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCerts>>;
using CertRefsPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCertRefs>>;

std::string OpenSSLError()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return "no detail";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof(buf));
    return buf;
}

std::string Describe(int a_nCode, const std::string& a_strDetail)
{
    return std::string(ErrorDescription(a_nCode)) + ": " + a_strDetail;
}

// The signature file's bytes; errSecCSUnsigned when there is none to read.
int ReadSignature(const std::string& a_strPath, std::vector<unsigned char>& a_out, std::string& a_strError)
{
    const int fd = ::open(a_strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        a_strError = Describe(errSecCSUnsigned, a_strPath + ": " + std::strerror(errno));
        return errSecCSUnsigned;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<unsigned long long>(st.st_size) > kMaxSignatureSize) {
        ::close(fd);
        a_strError = Describe(errSecCSUnsigned, a_strPath + ": not a signature file");
        return errSecCSUnsigned;
    }
    a_out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < a_out.size()) {
        const ssize_t n = ::read(fd, a_out.data() + done, a_out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    a_out.resize(done);
    return errSecSuccess;
}

// The leaf's subject holds exactly one organisational unit, equal to the team identifier.
bool TeamMatches(X509* a_pLeaf, const std::string& a_strTeamId)
{
    X509_NAME* name = X509_get_subject_name(a_pLeaf);
    int at = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, -1);
    if (at < 0 || X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, at) >= 0)
        return false;
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0)
        return false;
    const bool same = std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) == a_strTeamId;
    OPENSSL_free(utf8);
    return same;
}

} // namespace

struct Requirement::Impl {
    StorePtr store;
    std::string teamId;
};

Requirement::Requirement(std::unique_ptr<Impl> a_pImpl) : m_pImpl(std::move(a_pImpl)) {}
Requirement::~Requirement() = default;

int Requirement::Compile(const std::string& a_strAnchorsPem, const std::string& a_strTeamId,
                         std::unique_ptr<Requirement>& a_out, std::string& a_strError)
{
    auto impl = std::make_unique<Impl>();
    impl->store.reset(X509_STORE_new());
    impl->teamId = a_strTeamId;
    if (a_strTeamId.empty()) {
        a_strError = Describe(errSecCSReqInvalid, "no team identifier");
        return errSecCSReqInvalid;
    }
    BioPtr bio(BIO_new_mem_buf(a_strAnchorsPem.data(), static_cast<int>(a_strAnchorsPem.size())));
    int nAnchors = 0;
    while (impl->store && bio) {
        X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (cert == nullptr)
            break;
        if (X509_STORE_add_cert(impl->store.get(), cert) == 1)
            ++nAnchors;
        X509_free(cert);
    }
    ERR_clear_error();
    if (nAnchors == 0) {
        a_strError = Describe(errSecCSReqInvalid, "no anchor certificate");
        return errSecCSReqInvalid;
    }
    a_out.reset(new Requirement(std::move(impl)));
    return errSecSuccess;
}

int StaticCode::Create(int a_nImageFd, const std::string& a_strPath, std::unique_ptr<StaticCode>& a_out)
{
    if (a_nImageFd < 0 || a_strPath.empty()) {
        if (a_nImageFd >= 0)
            ::close(a_nImageFd);
        return errSecCSStaticCodeNotFound;
    }
    a_out.reset(new StaticCode(a_nImageFd, a_strPath));
    return errSecSuccess;
}

StaticCode::~StaticCode()
{
    ::close(m_nFd);
}

int StaticCode::CheckValidity(const Requirement& a_req, std::string& a_strError) const
{
    std::vector<unsigned char> sig;
    if (int rc = ReadSignature(m_strPath + kSignatureSuffix, sig, a_strError); rc != errSecSuccess)
        return rc;
    const unsigned char* p = sig.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(sig.size())));
    if (!cms || p != sig.data() + sig.size()) {
        a_strError = Describe(errSecCSSignatureFailed, "unreadable signature: " + OpenSSLError());
        return errSecCSSignatureFailed;
    }
    // The image from its start, through its own descriptor.
    if (::lseek(m_nFd, 0, SEEK_SET) != 0) {
        a_strError = Describe(errSecCSSignatureFailed, std::string("image: ") + std::strerror(errno));
        return errSecCSSignatureFailed;
    }
    BioPtr image(BIO_new_fd(m_nFd, BIO_NOCLOSE));
    // First the signature over the image, then the signer against the requirement.
    if (!image ||
        CMS_verify(cms.get(), nullptr, nullptr, image.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        a_strError = Describe(errSecCSSignatureFailed, OpenSSLError());
        return errSecCSSignatureFailed;
    }
    CertRefsPtr signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1) {
        a_strError = Describe(errSecCSReqFailed, "not exactly one signer");
        return errSecCSReqFailed;
    }
    X509* leaf = sk_X509_value(signers.get(), 0);
    CertsPtr chain(CMS_get1_certs(cms.get()));
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), a_req.impl().store.get(), leaf, chain.get()) != 1) {
        a_strError = Describe(errSecCSReqFailed, OpenSSLError());
        return errSecCSReqFailed;
    }
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
    if (X509_verify_cert(ctx.get()) != 1) {
        a_strError =
            Describe(errSecCSReqFailed,
                     std::string("anchor: ") + X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
        ERR_clear_error();
        return errSecCSReqFailed;
    }
    if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0) {
        a_strError = Describe(errSecCSReqFailed, "the certificate is not for code signing");
        return errSecCSReqFailed;
    }
    if (!TeamMatches(leaf, a_req.impl().teamId)) {
        a_strError = Describe(errSecCSReqFailed, "certificate leaf[subject.OU] is not the team identifier");
        return errSecCSReqFailed;
    }
    return errSecSuccess;
}

const char* ErrorDescription(int a_nCode)
{
    switch (a_nCode) {
    case errSecSuccess:
        return "No error.";
    case errSecCSUnsigned:
        return "code object is not signed at all";
    case errSecCSSignatureFailed:
        return "invalid signature (code or signature have been modified)";
    case errSecCSReqFailed:
        return "code failed to satisfy specified code requirement(s)";
    case errSecCSReqInvalid:
        return "invalid or corrupted code requirement(s)";
    case errSecCSStaticCodeNotFound:
        return "cannot find code object on disk";
    default:
        return "unknown code signing error";
    }
}

} // namespace codesign
