#include "inspector/CertificateViewer.h"

#include <QDateTime>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString FirstCommonName(const QStringList& a_names)
{
    return a_names.isEmpty() ? QString() : a_names.first();
}

QLabel* Bold(const QString& a_text, const char* a_name, QWidget* a_parent)
{
    auto* label = new QLabel(a_text, a_parent);
    label->setObjectName(a_name);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

QFrame* Line(const char* a_name, QWidget* a_parent)
{
    auto* line = new QFrame(a_parent);
    line->setObjectName(a_name);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

CertificateViewer::CertificateViewer(QWidget* a_parent) : QDialog(a_parent)
{
    InitializeDefaults();
    BuildForm();
}

CertificateViewer::CertificateViewer(q7::qt::SslCertificate a_certificate, QWidget* a_parent)
    : QDialog(a_parent), m_certificate(std::move(a_certificate))
{
    InitializeDefaults();
    BuildForm();
    UpdateGeneralTab(m_certificate);
    UpdateFieldsTab(m_certificate);
    UpdateBase64Tab(m_certificate);
}

void CertificateViewer::InitializeDefaults()
{
    m_dateFormat = "MM/dd/yyyy";
    m_nRowHeight = 18;
    InitializeFieldNames();
}

void CertificateViewer::InitializeFieldNames()
{
    m_fieldNames = {{Version, "Version"}, {SerialNumber, "Serial Number"}, {SignatureAlgorithm, "Signature Algorithm"},
                    {Issuer, "Issuer"},   {ValidFrom, "Valid From"},       {ValidTo, "Valid To"},
                    {Subject, "Subject"}, {PublicKey, "Public Key"}};
}

void CertificateViewer::BuildForm()
{
    setObjectName("CertificateViewer");
    setWindowTitle(tr("Certificate"));
    resize(446, 458);
    auto* grid = new QGridLayout(this);
    grid->setObjectName("gridLayout");
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("tabWidget");
    grid->addWidget(m_tabs, 0, 0);

    auto* general = new QWidget;
    general->setObjectName("general");
    auto* g = new QVBoxLayout(general);
    g->addWidget(Bold(tr("Certificate Information"), "lblCertInfo", general));
    g->addWidget(Line("line", general));
    QLabel* purpose = Bold(tr("This certificate is intended for the following purpose(s):"), "lblPurpose", general);
    purpose->setWordWrap(true);
    g->addWidget(purpose);
    m_certPurpose = new QPlainTextEdit(general);
    m_certPurpose->setObjectName("certPurpose");
    m_certPurpose->setReadOnly(true);
    g->addWidget(m_certPurpose);
    g->addWidget(Line("lineSep2", general));
    const auto pair = [&](const QString& a_label, const char* a_labelName, const char* a_valueName) {
        g->addWidget(Bold(a_label, a_labelName, general));
        auto* value = new QLabel("-", general);
        value->setObjectName(a_valueName);
        value->setWordWrap(true);
        g->addWidget(value);
        return value;
    };
    m_subjectName = pair(tr("Issued to:"), "lblSubjectName", "subjectName");
    m_issuerName = pair(tr("Issued By:"), "lblIssuerName", "issuerName");
    auto* validityLabel = new QLabel(tr("Valid from:"), general);
    validityLabel->setObjectName("lblValidity");
    g->addWidget(validityLabel);
    m_validity = new QLabel("-", general);
    m_validity->setObjectName("validity");
    g->addWidget(m_validity);
    m_tabs->addTab(general, tr("General"));

    auto* details = new QWidget;
    details->setObjectName("extensions");
    auto* d = new QVBoxLayout(details);
    m_certFields = new QTableWidget(0, 3, details);
    m_certFields->setObjectName("certFields");
    m_certFields->horizontalHeader()->setStretchLastSection(true);
    m_certFields->horizontalHeader()->setHighlightSections(false);
    d->addWidget(m_certFields);
    auto* label2 = new QLabel(tr("Details:"), details);
    label2->setObjectName("label_2");
    d->addWidget(label2);
    m_fieldDetails = new QPlainTextEdit(details);
    m_fieldDetails->setObjectName("fieldDetails");
    d->addWidget(m_fieldDetails);
    m_tabs->addTab(details, tr("Details"));

    auto* base64 = new QWidget;
    base64->setObjectName("base64");
    auto* b = new QVBoxLayout(base64);
    m_editBase64 = new QPlainTextEdit(base64);
    m_editBase64->setObjectName("editBase64");
    m_editBase64->setReadOnly(true);
    m_editBase64->setLineWrapMode(QPlainTextEdit::NoWrap);
    b->addWidget(m_editBase64);
    m_tabs->addTab(base64, tr("Base64"));
    m_tabs->setCurrentIndex(1);

    connect(m_certFields, &QTableWidget::itemSelectionChanged, this,
            &CertificateViewer::on_certFields_itemSelectionChanged);
}

void CertificateViewer::UpdateGeneralTab(q7::qt::SslCertificate& a_cert)
{
    m_subjectName->setText(FirstCommonName(a_cert.subjectInfo(QSslCertificate::CommonName)));
    m_issuerName->setText(FirstCommonName(a_cert.issuerInfo(QSslCertificate::CommonName)));
    m_validity->setText(a_cert.effectiveDate().toString(m_dateFormat) + "  to  " +
                        a_cert.expiryDate().toString(m_dateFormat));
    QString lines;
    for (const QString& t : a_cert.keyUsage())
        lines += "-" + t + "\n";
    for (const QString& t : a_cert.enhancedKeyUsage())
        lines += "-" + t + "\n";
    m_certPurpose->setPlainText(lines);
}

void CertificateViewer::UpdateFieldsTab(q7::qt::SslCertificate& a_cert)
{
    m_certFields->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_certFields->setSelectionMode(QAbstractItemView::SingleSelection);
    m_certFields->setHorizontalHeaderLabels({tr("Id"), tr("Field"), tr("value")});
    m_certFields->horizontalHeader()->show();
    for (int r = 0; r < m_certFields->rowCount(); ++r)
        m_certFields->setRowHeight(r, m_nRowHeight);
    m_certFields->setColumnHidden(0, true);
    AddField(Version, "V" + QString::fromLatin1(a_cert.version()));
    AddField(SerialNumber, QString::fromLatin1(a_cert.serialNumber(true)));
    AddField(SignatureAlgorithm, a_cert.signatureAlgorithm());
    AddField(Issuer, FirstCommonName(a_cert.issuerInfo(QSslCertificate::CommonName)));
    AddField(Subject, FirstCommonName(a_cert.subjectInfo(QSslCertificate::CommonName)));
    AddField(ValidFrom, a_cert.effectiveDate().toString(Qt::TextDate));
    AddField(ValidTo, a_cert.expiryDate().toString(Qt::TextDate));
}

void CertificateViewer::AddField(CertFieldIds a_id, const QString& a_value)
{
    const int row = m_certFields->rowCount();
    m_certFields->insertRow(row);
    auto* id = new QTableWidgetItem(QString::number(a_id));
    auto* name = new QTableWidgetItem(m_fieldNames.value(a_id));
    id->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    name->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    m_certFields->setItem(row, 0, id);
    m_certFields->setItem(row, 1, name);
    m_certFields->setItem(row, 2, new QTableWidgetItem(a_value));
    m_certFields->setRowHeight(row, m_nRowHeight);
}

void CertificateViewer::on_certFields_itemSelectionChanged()
{
    const int row = m_certFields->currentRow();
    QTableWidgetItem* item = row >= 0 ? m_certFields->item(row, 0) : nullptr;
    const int id = item != nullptr ? item->text().toInt() : -1;
    QString text;
    switch (id) {
    case Version:
        text = "V" + QString::fromLatin1(m_certificate.version());
        break;
    case SerialNumber:
        text = QString::fromLatin1(m_certificate.serialNumber(true));
        break;
    case SignatureAlgorithm:
        text = m_certificate.signatureAlgorithm();
        break;
    case Issuer:
        text = FirstCommonName(m_certificate.issuerInfo(QSslCertificate::CommonName));
        break;
    case ValidFrom:
        text = m_certificate.effectiveDate().toString(Qt::TextDate);
        break;
    case ValidTo:
        text = m_certificate.expiryDate().toString(Qt::TextDate);
        break;
    case Subject:
        text = FirstCommonName(m_certificate.subjectInfo(QSslCertificate::CommonName));
        break;
    case PublicKey:
        text = m_certificate.publicKeyHex();
        break;
    default:
        break;
    }
    m_fieldDetails->setPlainText(text);
}

void CertificateViewer::UpdateBase64Tab(q7::qt::SslCertificate& a_cert)
{
    m_editBase64->setPlainText(a_cert.toText() + "\n" + QString::fromLatin1(a_cert.toPem()));
}
