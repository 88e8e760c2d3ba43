#include "inspector/SslCertificate.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace q7::qt {

namespace {

struct X509Free {
    void operator()(X509* a_p) const { X509_free(a_p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr Decode(const QSslCertificate& a_cert)
{
    if (a_cert.isNull())
        return {};
    const QByteArray der = a_cert.toDer();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &p, der.size()));
}

QString Tr(const char* a_psz)
{
    return QCoreApplication::translate("QObject", a_psz);
}

} // namespace

SslCertificate::SslCertificate() : QSslCertificate(QByteArray(), QSsl::Pem) {}
SslCertificate::SslCertificate(const QByteArray& a_data, QSsl::EncodingFormat a_format)
    : QSslCertificate(a_data, a_format)
{
}
SslCertificate::SslCertificate(const QSslCertificate& a_other) : QSslCertificate(a_other) {}

void* SslCertificate::extension(int a_nNid) const
{
    X509Ptr x = Decode(*this);
    if (!x)
        return nullptr;
    return X509_get_ext_d2i(x.get(), a_nNid, nullptr, nullptr);
}

QByteArray SslCertificate::authorityKeyIdentifier() const
{
    auto* akid = static_cast<AUTHORITY_KEYID*>(extension(NID_authority_key_identifier));
    QByteArray out;
    if (akid != nullptr && akid->keyid != nullptr)
        out = QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(akid->keyid)),
                         ASN1_STRING_length(akid->keyid));
    AUTHORITY_KEYID_free(akid);
    return out;
}

QByteArray SslCertificate::subjectKeyIdentifier() const
{
    auto* skid = static_cast<ASN1_OCTET_STRING*>(extension(NID_subject_key_identifier));
    QByteArray out;
    if (skid != nullptr)
        out = QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(skid)), ASN1_STRING_length(skid));
    ASN1_OCTET_STRING_free(skid);
    return out;
}

bool SslCertificate::isCA() const
{
    auto* bc = static_cast<BASIC_CONSTRAINTS*>(extension(NID_basic_constraints));
    const bool ca = bc != nullptr && bc->ca != 0;
    BASIC_CONSTRAINTS_free(bc);
    return ca;
}

QHash<SslCertificate::KeyUsage, QString> SslCertificate::keyUsage() const
{
    static const char* const kNames[] = {
        QT_TRANSLATE_NOOP("QObject", "Digital signature"), QT_TRANSLATE_NOOP("QObject", "Non repudiation"),
        QT_TRANSLATE_NOOP("QObject", "Key encipherment"),  QT_TRANSLATE_NOOP("QObject", "Data encipherment"),
        QT_TRANSLATE_NOOP("QObject", "Key agreement"),     QT_TRANSLATE_NOOP("QObject", "Key certificate sign"),
        QT_TRANSLATE_NOOP("QObject", "CRL sign"),          QT_TRANSLATE_NOOP("QObject", "Encipher only"),
        QT_TRANSLATE_NOOP("QObject", "Decipher only"),
    };
    QHash<KeyUsage, QString> out;
    auto* bits = static_cast<ASN1_BIT_STRING*>(extension(NID_key_usage));
    if (bits == nullptr)
        return out;
    for (int i = 0; i <= 8; ++i)
        if (ASN1_BIT_STRING_get_bit(bits, i))
            out.insert(static_cast<KeyUsage>(i), Tr(kNames[i]));
    ASN1_BIT_STRING_free(bits);
    return out;
}

QHash<SslCertificate::EnhancedKeyUsage, QString> SslCertificate::enhancedKeyUsage() const
{
    QHash<EnhancedKeyUsage, QString> out;
    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(extension(NID_ext_key_usage));
    if (eku == nullptr) {
        out.insert(AllPolicies, Tr("All application policies"));
        return out;
    }
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
        switch (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i))) {
        case NID_client_auth:
            out.insert(ClientAuth, Tr("Proves your identity to a remote computer"));
            break;
        case NID_server_auth:
            out.insert(ServerAuth, Tr("Ensures the identity of a remote computer"));
            break;
        case NID_email_protect:
            out.insert(EmailProtection, Tr("Protects e-mail messages"));
            break;
        case NID_OCSP_sign:
            out.insert(OCSPSigning, Tr("OCSP signing"));
            break;
        case NID_time_stamp:
            out.insert(TimeStamping, Tr("Time Stamping"));
            break;
        default:
            break;
        }
    }
    EXTENDED_KEY_USAGE_free(eku);
    return out;
}

QStringList SslCertificate::policies() const
{
    QStringList out;
    auto* pols = static_cast<CERTIFICATEPOLICIES*>(extension(NID_certificate_policies));
    if (pols == nullptr)
        return out;
    for (int i = 0; i < sk_POLICYINFO_num(pols); ++i) {
        char buf[50];
        OBJ_obj2txt(buf, sizeof(buf), sk_POLICYINFO_value(pols, i)->policyid, 1);
        out << QString::fromLatin1(buf);
    }
    CERTIFICATEPOLICIES_free(pols);
    return out;
}

QString SslCertificate::keyName() const
{
    X509Ptr x = Decode(*this);
    EVP_PKEY* key = x ? X509_get0_pubkey(x.get()) : nullptr;
    if (key == nullptr)
        return Tr("Unknown");
    switch (EVP_PKEY_base_id(key)) {
    case EVP_PKEY_RSA:
        return Tr("RSA (%1)").arg(EVP_PKEY_bits(key));
    case EVP_PKEY_DSA:
        return Tr("DSA (%1)").arg(EVP_PKEY_bits(key));
    case EVP_PKEY_EC: {
        const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
        const EC_GROUP* group = ec != nullptr ? EC_KEY_get0_group(ec) : nullptr;
        if (group == nullptr)
            break;
        return Tr(OBJ_nid2ln(EC_GROUP_get_curve_name(group)));
    }
    default:
        break;
    }
    return Tr("Unknown");
}

QString SslCertificate::publicKeyHex() const
{
    X509Ptr x = Decode(*this);
    EVP_PKEY* key = x ? X509_get0_pubkey(x.get()) : nullptr;
    if (key == nullptr)
        return QString();
    if (EVP_PKEY_base_id(key) == EVP_PKEY_EC) {
        unsigned char* der = nullptr;
        const int n = i2d_PUBKEY(key, &der);
        QByteArray bytes = n > 0 ? QByteArray(reinterpret_cast<const char*>(der), n) : QByteArray();
        OPENSSL_free(der);
        return toHex(bytes, ' ');
    }
    return toHex(publicKey().toDer(), ' ');
}

QByteArray SslCertificate::serialNumber(bool a_bHex) const
{
    X509Ptr x = Decode(*this);
    if (!x)
        return QByteArray();
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr);
    if (bn == nullptr)
        return QByteArray();
    char* text = a_bHex ? BN_bn2hex(bn) : BN_bn2dec(bn);
    QByteArray out(text != nullptr ? text : "");
    OPENSSL_free(text);
    BN_free(bn);
    return out;
}

QString SslCertificate::signatureAlgorithm() const
{
    X509Ptr x = Decode(*this);
    if (!x)
        return QString();
    char buf[80];
    OBJ_obj2txt(buf, sizeof(buf), OBJ_nid2obj(X509_get_signature_nid(x.get())), 0);
    return QString::fromLatin1(buf);
}

QString SslCertificate::formatName(const QString& a_str)
{
    QString out = a_str.toLower();
    bool start = true;
    for (QChar& c : out) {
        if (c.isLetter()) {
            if (start)
                c = c.toUpper();
            start = false;
        } else {
            start = true;
        }
    }
    return out;
}

QSslCertificate SslCertificate::fromX509(void* a_x509)
{
    unsigned char* der = nullptr;
    const int n = a_x509 != nullptr ? i2d_X509(static_cast<X509*>(a_x509), &der) : -1;
    if (n <= 0)
        return QSslCertificate();
    QSslCertificate cert(QByteArray(reinterpret_cast<const char*>(der), n), QSsl::Der);
    OPENSSL_free(der);
    return cert;
}

QSslKey SslCertificate::keyFromEVP(void* a_key)
{
    EVP_PKEY* key = static_cast<EVP_PKEY*>(a_key);
    if (key == nullptr)
        return QSslKey();
    const int type = EVP_PKEY_base_id(key);
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_DSA)
        return QSslKey();
    const QSsl::KeyAlgorithm algorithm = type == EVP_PKEY_RSA ? QSsl::Rsa : QSsl::Dsa;
    unsigned char* der = nullptr;
    // A private part present: the private key's DER, else the public key's.
    int n = i2d_PrivateKey(key, &der);
    QSsl::KeyType kind = QSsl::PrivateKey;
    if (n <= 0) {
        n = i2d_PUBKEY(key, &der);
        kind = QSsl::PublicKey;
    }
    if (n <= 0)
        return QSslKey();
    QSslKey out(QByteArray(reinterpret_cast<const char*>(der), n), algorithm, QSsl::Der, kind);
    OPENSSL_free(der);
    return out;
}

QString SslCertificate::toHex(const QByteArray& a_bytes, QChar a_separator)
{
    static const char kDigits[] = "0123456789ABCDEF";
    QString out;
    for (int i = 0; i < a_bytes.size(); ++i) {
        if (i != 0)
            out += a_separator;
        const auto b = static_cast<unsigned char>(a_bytes[i]);
        out += QChar(kDigits[b >> 4]);
        out += QChar(kDigits[b & 15]);
    }
    return out;
}

uint qHash(const SslCertificate& a_cert)
{
    return ::qHash(a_cert.digest(QCryptographicHash::Md5), 0);
}

} // namespace q7::qt
