#include "inspector/TrustDialogs.h"

#include "inspector/CertificateViewer.h"
#include "inspector/LaunchParams.h"

#include <base/UErrorLog.h>

#include <QApplication>
#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace {

constexpr Qt::WindowFlags kTitleOnly = Qt::CustomizeWindowHint | Qt::WindowTitleHint;

QString TrO(const char* a_psz)
{
    return QCoreApplication::translate("QObject", a_psz);
}
QString Title(const char* a_pszKind)
{
    return QString(q7::qt::kApplicationName) + TrO(a_pszKind);
}

QPushButton* WarningIcon(const char* a_name, QWidget* a_parent)
{
    auto* icon = new QPushButton(a_parent);
    icon->setObjectName(a_name);
    icon->setFlat(true);
    icon->setIcon(QIcon(":/cv_warning.png"));
    icon->setIconSize(QSize(51, 51));
    icon->setStyleSheet(":active {background-color: rgba(0,0,0,0);}");
    icon->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return icon;
}

} // namespace

AddTrustedSiteDialog::AddTrustedSiteDialog(QWidget* a_parent, TrustPurpose a_purpose, const QString& a_strSite)
    : QDialog(a_parent, kTitleOnly)
{
    qInitResources_CertViewerLib();
    setObjectName("AddTrustedSiteDialog");
    resize(490, 209);
    setMaximumSize(960, 640);
    setModal(true);
    auto* columns = new QHBoxLayout(this);
    columns->setObjectName("horizontalLayout_2");
    auto* iconColumn = new QVBoxLayout;
    iconColumn->setObjectName("verticalLayout_icon");
    QPushButton* icon = WarningIcon("pushButton", this);
    iconColumn->addWidget(icon);
    iconColumn->addStretch();
    auto* text = new QVBoxLayout;
    text->setObjectName("verticalLayout_text");
    text->setSpacing(0);
    columns->addLayout(iconColumn);
    columns->addLayout(text);
    auto* labelUrl = new QLabel(this);
    labelUrl->setObjectName("labelUrl");
    labelUrl->setWordWrap(true);
    auto* label2 = new QLabel(tr("This site is not on your trusted site list."), this);
    label2->setObjectName("label2");
    label2->setWordWrap(true);
    label2->setTextInteractionFlags(Qt::NoTextInteraction);
    const auto button = [this, text](const char* a_name, const QString& a_text) {
        auto* b = new QCommandLinkButton(a_text, this);
        b->setObjectName(a_name);
        text->addWidget(b);
        return b;
    };
    text->addWidget(labelUrl);
    text->addWidget(label2);
    QCommandLinkButton* always = button("btnAlwaysAllow", tr("Always allow inspection from this site"));
    QCommandLinkButton* session = button("btnAllowForSession", tr("Allow inspection only for this session"));
    QCommandLinkButton* never = button("btnDoNotAllow", tr("Do not allow inspection"));
    QFont f = always->font();
    f.setFamily(".SF NS Text");
    f.setWeight(QFont::Normal);
    f.setKerning(true);
    always->setFont(f);
    icon->raise();

    // The site is inserted as it stands: only the sentence's own %1 is replaced.
    if (a_purpose == TrustPurposeVpn) {
        labelUrl->setText(
            TrO("The site %1 is attempting to start a Virtual Private Network (VPN) connection from your system.")
                .arg(a_strSite));
        always->setText(TrO("Always allow VPN connection from this site"));
        session->setText(TrO("Allow VPN connection only for this session"));
        never->setText(TrO("Do not allow VPN connection"));
    } else {
        labelUrl->setText(TrO("The site %1 is attempting to inspect your system's configuration.").arg(a_strSite));
    }
    setWindowTitle(Title(" - Security Warning"));
    session->setFont(always->font());
    never->setFont(always->font());
    connect(always, &QCommandLinkButton::clicked, this, &AddTrustedSiteDialog::on_btnAlwaysAllow_clicked);
    connect(session, &QCommandLinkButton::clicked, this, &AddTrustedSiteDialog::on_btnAllowForSession_clicked);
    connect(never, &QCommandLinkButton::clicked, this, &AddTrustedSiteDialog::on_btnDoNotAllow_clicked);
}

void AddTrustedSiteDialog::on_btnAlwaysAllow_clicked()
{
    done(AlwaysAllow);
}
void AddTrustedSiteDialog::on_btnAllowForSession_clicked()
{
    done(AllowForSession);
}
void AddTrustedSiteDialog::on_btnDoNotAllow_clicked()
{
    done(DoNotAllow);
}
void AddTrustedSiteDialog::reject()
{
    done(DoNotAllow);
}

CertificateErrorDialog::CertificateErrorDialog(const QString& a_strErrors, const QSslCertificate& a_certificate,
                                               const QUrl& a_url, QWidget* a_parent)
    : QDialog(a_parent, kTitleOnly), m_certificate(a_certificate), m_url(a_url)
{
    qInitResources_CertViewerLib();
    setObjectName("CertificateErrorDialog");
    resize(506, 187);
    setMaximumSize(960, 640);
    setSizeGripEnabled(false);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout_2");
    auto* top = new QHBoxLayout;
    top->setObjectName("horizontalLayout_3");
    auto* bottom = new QHBoxLayout;
    bottom->setObjectName("horizontalLayout");
    bottom->setSizeConstraint(QLayout::SetMinimumSize);
    outer->addLayout(top);
    outer->addLayout(bottom);
    auto* iconColumn = new QVBoxLayout;
    iconColumn->setObjectName("verticalLayout_3");
    QPushButton* icon = WarningIcon("pushButton_2", this);
    icon->setFocusPolicy(Qt::NoFocus);
    iconColumn->addWidget(icon);
    iconColumn->addStretch();
    auto* text = new QVBoxLayout;
    text->setObjectName("verticalLayout");
    top->addLayout(iconColumn);
    top->addLayout(text);
    auto* header = new QLabel(this);
    header->setObjectName("labelHdr");
    header->setWordWrap(true);
    auto* reasonsRow = new QHBoxLayout;
    reasonsRow->setObjectName("horizontalLayout_2");
    reasonsRow->addSpacing(40);
    auto* reasons = new QLabel(this);
    reasons->setObjectName("labelReasons");
    reasons->setWordWrap(true);
    reasons->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    reasons->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    reasonsRow->addWidget(reasons);
    auto* question = new QLabel(tr("Do you want to continue?"), this);
    question->setObjectName("labelQuestion");
    text->addWidget(header);
    text->addLayout(reasonsRow);
    text->addWidget(question);
    auto* view = new QPushButton(tr("View Certificate..."), this);
    view->setObjectName("pushButton");
    view->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this);
    box->setObjectName("buttonBox");
    bottom->addWidget(view);
    bottom->addStretch();
    bottom->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(view, &QPushButton::clicked, this, &CertificateErrorDialog::on_pushButton_clicked);

    setWindowTitle(Title(" - Certificate Warning"));
    header->setText(
        TrO("Identity of site %1 cannot be verified due to following reason(s):").arg(m_url.host(QUrl::EncodeUnicode)));
    reasons->setText(a_strErrors);
}

void CertificateErrorDialog::on_pushButton_clicked()
{
    // An error must not leave a Qt slot: it is logged and told, and the warning stays open.
    try {
        showNativeDialog(winId(), m_certificate, m_url.host(QUrl::FullyDecoded));
    } catch (const std::exception& e) {
        ULOGF(1, "View Certificate failed: %s", e.what());
        QMessageBox::critical(this, Title(" - Error"), TrO("The certificate cannot be shown."));
    }
}

void showNativeDialog(unsigned long long a_view, QSslCertificate& a_certificate, const QString& a_strHost)
{
    QByteArray body = a_certificate.toPem();
    body.replace("-----BEGIN CERTIFICATE-----", "");
    body.replace("-----END CERTIFICATE-----", "");
    body.replace("\n", "");
    if (body.isEmpty())
        throw std::runtime_error("showNativeDialog:: failed to create certBase64Data");
    const QByteArray der = QByteArray::fromBase64(body);
    if (der.isEmpty())
        throw std::runtime_error("showNativeDialog:: failed to create certData");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<X509, decltype(&X509_free)> certPtr(d2i_X509(nullptr, &p, der.size()), &X509_free);
    if (!certPtr)
        throw std::runtime_error("showNativeDialog:: failed to create certPtr.get()");
    const QByteArray hostPtr = a_strHost.toUtf8();
    if (hostPtr.isEmpty())
        throw std::runtime_error("showNativeDialog:: failed to create hostPtr.get()");

    QWidget* owner = QWidget::find(static_cast<WId>(a_view));
    CertificateViewer viewer(q7::qt::SslCertificate(q7::qt::SslCertificate::fromX509(certPtr.get())), owner);
    viewer.setWindowModality(Qt::WindowModal);
    viewer.setMaximumHeight(q7::qt::kCertPanelMaxHeight);
    if (viewer.height() > q7::qt::kCertPanelMaxHeight)
        viewer.resize(viewer.width(), q7::qt::kCertPanelMaxHeight);
    viewer.exec();
}

bool IsSiteTrustedShowDialog(const QString& a_strSite, TrustPurpose a_purpose, const std::string& a_strSessionId)
{
    q7::sl::TrustedSiteList* list = q7::sl::TrustedSiteList::getTrustedSites(nullptr, q7::sl::kTrustedSitesFile);
    const std::string site = createString(a_strSite).toStdString();
    if (list->IsSiteTrusted(site, a_strSessionId))
        return true;
    AddTrustedSiteDialog dialog(nullptr, a_purpose, a_strSite);
    switch (dialog.exec()) {
    case AddTrustedSiteDialog::AlwaysAllow:
        list->TrustSitePermenantly(site);
        return true;
    case AddTrustedSiteDialog::AllowForSession:
        list->TrustSiteForSession(site, a_strSessionId);
        return true;
    default:
        return false;
    }
}

bool IsSiteTrusted(const QString& a_strSite, TrustPurpose, const std::string& a_strSessionId)
{
    return q7::sl::TrustedSiteList::getTrustedSites(nullptr, q7::sl::kTrustedSitesFile)
        ->IsSiteTrusted(createString(a_strSite).toStdString(), a_strSessionId);
}

bool IsSiteTrustedPermanently(const QString& a_strSite, TrustPurpose)
{
    return q7::sl::TrustedSiteList::getTrustedSites(nullptr, q7::sl::kTrustedSitesFile)
        ->IsSiteTrustedPermanently(createString(a_strSite).toStdString());
}
