// A certificate in three tabs: a summary, the fields with a details pane, text and PEM.
#pragma once

#include <inspector/SslCertificate.h>

#include <QDialog>
#include <QMap>

class QTabWidget;
class QLabel;
class QTextEdit;
class QPlainTextEdit;
class QTableWidget;

class CertificateViewer : public QDialog {
    Q_OBJECT

public:
    enum CertFieldIds {
        Version = 0,
        SerialNumber,
        SignatureAlgorithm,
        Unnamed,
        Issuer,
        ValidFrom,
        ValidTo,
        Subject,
        PublicKey
    };

    explicit CertificateViewer(QWidget* a_parent = nullptr);
    CertificateViewer(q7::qt::SslCertificate a_certificate, QWidget* a_parent = nullptr);

    void InitializeDefaults();
    void InitializeFieldNames();
    void AddField(CertFieldIds a_id, const QString& a_value);

private slots:
    void on_certFields_itemSelectionChanged();

private:
    void BuildForm();
    void UpdateGeneralTab(q7::qt::SslCertificate& a_cert);
    void UpdateFieldsTab(q7::qt::SslCertificate& a_cert);
    void UpdateBase64Tab(q7::qt::SslCertificate& a_cert);

    q7::qt::SslCertificate m_certificate;
    QString m_dateFormat;
    int m_nRowHeight = 18;
    QMap<int, QString> m_fieldNames;
    QTabWidget* m_tabs = nullptr;
    QLabel* m_subjectName = nullptr;
    QLabel* m_issuerName = nullptr;
    QLabel* m_validity = nullptr;
    QPlainTextEdit* m_certPurpose = nullptr;
    QTableWidget* m_certFields = nullptr;
    QPlainTextEdit* m_fieldDetails = nullptr;
    QPlainTextEdit* m_editBase64 = nullptr;
};
