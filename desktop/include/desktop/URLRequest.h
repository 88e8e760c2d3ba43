// A mutable URL request as the desktop code builds it before it is sent: URL, method, body and
// header fields. Field names compare without regard to case and keep their first spelling.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

class URLRequest {
public:
    URLRequest() = default;
    explicit URLRequest(const QUrl& a_url) : m_url(a_url) {}

    QUrl url() const { return m_url; }
    void setUrl(const QUrl& a_url) { m_url = a_url; }
    // "GET" unless set.
    QString httpMethod() const { return m_method; }
    void setHttpMethod(const QString& a_method) { m_method = a_method; }
    QByteArray httpBody() const { return m_body; }
    void setHttpBody(const QByteArray& a_body) { m_body = a_body; }
    // Seconds without progress before the load fails with -1001 (the platform's default 60);
    // 0 or less: none.
    double timeoutInterval() const { return m_timeoutInterval; }
    void setTimeoutInterval(double a_seconds) { m_timeoutInterval = a_seconds; }

    // A null string when the field is not set.
    QString valueForHTTPHeaderField(const QString& a_field) const;
    // Replaces any earlier value of the field; a null value removes it.
    void setValueForHTTPHeaderField(const QString& a_value, const QString& a_field);
    // Appends to an earlier value, separated by ",".
    void addValueForHTTPHeaderField(const QString& a_value, const QString& a_field);
    // The fields in the order they were first set.
    QList<QPair<QString, QString>> allHTTPHeaderFields() const { return m_headers; }

private:
    int indexOf(const QString& a_field) const;

    QUrl m_url;
    QString m_method = QStringLiteral("GET");
    QByteArray m_body;
    double m_timeoutInterval = 60.0;
    QList<QPair<QString, QString>> m_headers;
};
