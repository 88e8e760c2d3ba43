// The inspector's certificate value: a QSslCertificate whose X.509 details are read by our own
// libcrypto from its DER form (never through Qt's native handle).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

namespace q7::qt {

class SslCertificate : public QSslCertificate {
public:
    enum KeyUsage {
        DigitalSignature = 0,
        NonRepudiation,
        KeyEncipherment,
        DataEncipherment,
        KeyAgreement,
        KeyCertificateSign,
        CRLSign,
        EncipherOnly,
        DecipherOnly
    };
    enum EnhancedKeyUsage { AllPolicies = 0, ClientAuth, ServerAuth, EmailProtection, OCSPSigning, TimeStamping };

    SslCertificate();
    SslCertificate(const QByteArray& a_data, QSsl::EncodingFormat a_format);
    SslCertificate(const QSslCertificate& a_other); // NOLINT: a copy wherever a QSslCertificate goes

    QByteArray authorityKeyIdentifier() const;
    QByteArray subjectKeyIdentifier() const;
    // OpenSSL's decoded extension (the caller frees it with the extension's own free function).
    void* extension(int a_nNid) const;
    bool isCA() const;
    QHash<KeyUsage, QString> keyUsage() const;
    QHash<EnhancedKeyUsage, QString> enhancedKeyUsage() const;
    QStringList policies() const;
    QString policyInfo(const QString&) const { return QString(); }
    QString keyName() const;
    QString publicKeyHex() const;
    QByteArray serialNumber(bool a_bHex) const;
    QString signatureAlgorithm() const;

    static QString formatName(const QString& a_str);
    static QSslCertificate fromX509(void* a_x509);
    static QSslKey keyFromEVP(void* a_key);
    static QString toHex(const QByteArray& a_bytes, QChar a_separator);
};

uint qHash(const SslCertificate& a_cert);

} // namespace q7::qt
