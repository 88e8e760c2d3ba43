// The trust prompt (always / this session / not at all) and the certificate warning with its
// "View Certificate..." button, which shows the certificate's details modally over the warning
// (the Linux form of the platform's certificate sheet), never taller than 400 pixels.
#pragma once

#include <inspector/SslCertificate.h>
#include <inspector/TrustedSiteList.h>

#include <QDialog>
#include <QUrl>

class QLabel;
class QCommandLinkButton;

namespace q7::qt {
inline constexpr char kApplicationName[] = "Endscope";
// The certificate details are never shown taller than this.
inline constexpr int kCertPanelMaxHeight = 400;
} // namespace q7::qt

int qInitResources_CertViewerLib();
int qCleanupResources_CertViewerLib();

class AddTrustedSiteDialog : public QDialog {
    Q_OBJECT

public:
    enum Result { AlwaysAllow = 0, AllowForSession = 1, DoNotAllow = 2 };
    AddTrustedSiteDialog(QWidget* a_parent, TrustPurpose a_purpose, const QString& a_strSite);

public slots:
    void on_btnAlwaysAllow_clicked();
    void on_btnAllowForSession_clicked();
    void on_btnDoNotAllow_clicked();
    void reject() override;
};

class CertificateErrorDialog : public QDialog {
    Q_OBJECT

public:
    CertificateErrorDialog(const QString& a_strErrors, const QSslCertificate& a_certificate, const QUrl& a_url,
                           QWidget* a_parent);

private slots:
    void on_pushButton_clicked();

private:
    q7::qt::SslCertificate m_certificate;
    QUrl m_url;
};

// Prepares the certificate for the host (PEM → DER → X.509) and shows its details modally over
// the window of a_view; throws std::runtime_error naming the step that failed.
void showNativeDialog(unsigned long long a_view, QSslCertificate& a_certificate, const QString& a_strHost);
