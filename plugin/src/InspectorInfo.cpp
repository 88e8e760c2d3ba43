#include <plugin/InspectorInfo.h>

#include <base/URLCoding.h>

#include <QByteArray>

#include <vector>

namespace lumo {

InspectorInfo::InspectorInfo(const InspectorInfo& a_other)
{
    *this = a_other;
}

InspectorInfo& InspectorInfo::operator=(const InspectorInfo& a_other)
{
    if (this == &a_other)
        return *this;
    std::scoped_lock both(m_lock, a_other.m_lock);
    m_ID = a_other.m_ID;
    m_name = a_other.m_name;
    m_data = a_other.m_data;
    m_packageURL = a_other.m_packageURL;
    m_signature = a_other.m_signature;
    m_inspectionMethod = a_other.m_inspectionMethod;
    m_nonce = a_other.m_nonce;
    m_continuousCheck = a_other.m_continuousCheck;
    m_agentExpression = a_other.m_agentExpression;
    m_hostRootURL = a_other.m_hostRootURL;
    m_session = a_other.m_session;
    m_version = a_other.m_version;
    return *this;
}

std::optional<QString> InspectorInfo::getNode(const QString& a_text, const QString& a_name)
{
    const QString open = QLatin1Char('<') + a_name + QLatin1Char('>');
    const QString close = QStringLiteral("</") + a_name + QLatin1Char('>');
    const int start = a_text.indexOf(open, 0, Qt::CaseInsensitive);
    if (start < 0)
        return std::nullopt;
    const int from = start + open.size();
    const int end = a_text.indexOf(close, from, Qt::CaseInsensitive);
    if (end < 0)
        return std::nullopt;
    QString value = a_text.mid(from, end - from);
    value.remove(QLatin1Char('\r'));
    value.remove(QLatin1Char('\n'));
    value.remove(QLatin1Char(' '));
    return value;
}

std::optional<QString> InspectorInfo::decodePercent(const QString& a_text, bool a_utf8)
{
    // The text came from 8-bit bytes: each character is one byte. An escape that is not "%" and
    // two hexadecimal digits stays as it is.
    const QByteArray raw = a_text.toLatin1();
    const std::vector<char> unescaped = URLDecode_impl<char>(raw.constData(), static_cast<size_t>(raw.size()));
    const QByteArray bytes(unescaped.data(), static_cast<int>(unescaped.size()));
    if (a_utf8) {
        const QString decoded = QString::fromUtf8(bytes);
        if (decoded.toUtf8() != bytes)
            return std::nullopt;
        return decoded;
    }
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
    return QString::fromLatin1(bytes);
}

void InspectorInfo::initWithString(const QString& a_reply)
{
    auto decoded = [](const std::optional<QString>& a_v, bool a_utf8) -> std::optional<QString> {
        if (!a_v)
            return std::nullopt;
        return decodePercent(*a_v, a_utf8).value_or(QString(QLatin1String("")));
    };
    std::optional<QString> id = getNode(a_reply, QStringLiteral("inspector_id"));
    std::optional<QString> name = decoded(getNode(a_reply, QStringLiteral("inspector_name")), true);
    std::optional<QString> version = getNode(a_reply, QStringLiteral("inspector_version"));
    std::optional<QString> data = getNode(a_reply, QStringLiteral("inspector_data"));
    std::optional<QString> packageURL = decoded(getNode(a_reply, QStringLiteral("inspector_package_url")), false);
    std::optional<QString> signature = getNode(a_reply, QStringLiteral("inspector_package_signature"));
    std::optional<QString> method = getNode(a_reply, QStringLiteral("inspector_inspection_method"));
    std::optional<QString> nonce = getNode(a_reply, QStringLiteral("inspector_nonce"));
    std::optional<QString> continuous = getNode(a_reply, QStringLiteral("inspector_continuous_check"));
    std::optional<QString> expression = decoded(getNode(a_reply, QStringLiteral("inspector_agent_expression")), false);
    std::lock_guard<std::mutex> l(m_lock);
    m_ID = id;
    m_name = name;
    m_version = InspectorVersion::versionWithString(version.value_or(QString()));
    m_data = data;
    m_packageURL = packageURL;
    m_signature = signature;
    m_inspectionMethod = method;
    m_nonce = nonce;
    m_continuousCheck = continuous;
    m_agentExpression = expression;
    m_hostRootURL.reset();
    m_session.reset();
}

} // namespace lumo
