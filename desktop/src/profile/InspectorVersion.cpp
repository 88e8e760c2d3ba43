#include <desktop/InspectorVersion.h>

#include <cctype>
#include <climits>
#include <cstdint>

namespace {

// One "%d" conversion: white space, an optional sign, decimal digits; a value beyond the 32-bit
// range saturates. False when no digit follows.
bool scanInt(const char*& a_p, qint64& a_out)
{
    const char* p = a_p;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-')
        bNegative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    std::int64_t n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (n <= std::int64_t(INT_MAX) + 1)
            n = n * 10 + (*p - '0');
        ++p;
    }
    if (bNegative)
        n = n > std::int64_t(INT_MAX) + 1 ? INT_MIN : -n;
    else if (n > INT_MAX)
        n = INT_MAX;
    a_out = n;
    a_p = p;
    return true;
}

} // namespace

InspectorVersion::InspectorVersion(const QString& a_text)
{
    if (!a_text.isEmpty()) {
        const QByteArray bytes = a_text.toLocal8Bit();
        const char* p = bytes.constData();
        qint64* const fields[] = {&m_release, &m_year, &m_date, &m_build};
        for (int i = 0; i < 4; ++i) {
            if (i > 0) {
                if (*p != '.')
                    break;
                ++p;
            }
            if (!scanInt(p, *fields[i]))
                break;
        }
    }
    m_stringVersion = QString::asprintf("%d.%d.%d.%d", int(m_release), int(m_year), int(m_date), int(m_build));
}

int InspectorVersion::compare(const InspectorVersion& a_first, const InspectorVersion& a_second)
{
    const qint64 a[] = {a_first.m_release, a_first.m_year, a_first.m_date, a_first.m_build};
    const qint64 b[] = {a_second.m_release, a_second.m_year, a_second.m_date, a_second.m_build};
    for (int i = 0; i < 4; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}
