#include <desktop/URLRequest.h>

int URLRequest::indexOf(const QString& a_field) const
{
    for (int i = 0; i < m_headers.size(); ++i)
        if (m_headers[i].first.compare(a_field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString URLRequest::valueForHTTPHeaderField(const QString& a_field) const
{
    const int i = indexOf(a_field);
    return i < 0 ? QString() : m_headers[i].second;
}

void URLRequest::setValueForHTTPHeaderField(const QString& a_value, const QString& a_field)
{
    const int i = indexOf(a_field);
    if (a_value.isNull()) {
        if (i >= 0)
            m_headers.removeAt(i);
    } else if (i < 0) {
        m_headers.append({a_field, a_value});
    } else {
        m_headers[i].second = a_value;
    }
}

void URLRequest::addValueForHTTPHeaderField(const QString& a_value, const QString& a_field)
{
    const int i = indexOf(a_field);
    if (i < 0)
        m_headers.append({a_field, a_value});
    else
        m_headers[i].second += QStringLiteral(",") + a_value;
}
