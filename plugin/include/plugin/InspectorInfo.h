// InspectorInfo: one inspector as an agent reply of the gateway describes it, and the element
// reader the plug-in reads every reply value with (case-insensitive tags, CR, LF and blanks
// removed from the value; no nesting, attributes or entities). Texts are null when their element
// is absent. Every accessor takes the description's lock: the worker of a posture check may read
// while the main thread holds the description.
#pragma once

#include <desktop/InspectorVersion.h>

#include <base/CString.h>

#include <QString>

#include <mutex>
#include <optional>
#include <string>

namespace lumo {

class InspectorInfo {
public:
    InspectorInfo() = default;
    explicit InspectorInfo(const QString& a_reply) { initWithString(a_reply); }
    InspectorInfo(const InspectorInfo& a_other);
    InspectorInfo& operator=(const InspectorInfo& a_other);

    // The value between the first "<name>" and the next "</name>"; none when either is missing.
    static std::optional<QString> getNode(const QString& a_text, const QString& a_name);
    // "%XX" → byte (any other "%" stays); the bytes as UTF-8 (a_utf8) or ASCII; none when they
    // are not valid there.
    static std::optional<QString> decodePercent(const QString& a_text, bool a_utf8);

    void initWithString(const QString& a_reply);

#define LUMO_FIELD(getter, setter)                 \
    std::optional<QString> getter() const          \
    {                                              \
        std::lock_guard<std::mutex> l(m_lock);     \
        return m_##getter;                         \
    }                                              \
    void setter(const std::optional<QString>& a_v) \
    {                                              \
        std::lock_guard<std::mutex> l(m_lock);     \
        m_##getter = a_v;                          \
    }
    LUMO_FIELD(ID, setID)
    LUMO_FIELD(name, setName)
    LUMO_FIELD(data, setData)
    LUMO_FIELD(packageURL, setPackageURL)
    LUMO_FIELD(signature, setSignature)
    LUMO_FIELD(inspectionMethod, setInspectionMethod)
    LUMO_FIELD(nonce, setNonce)
    LUMO_FIELD(continuousCheck, setContinuousCheck)
    LUMO_FIELD(agentExpression, setAgentExpression)
    LUMO_FIELD(hostRootURL, setHostRootURL)
    LUMO_FIELD(session, setSession)
#undef LUMO_FIELD
    InspectorVersion version() const
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_version;
    }
    void setVersion(const InspectorVersion& a_v)
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_version = a_v;
    }

private:
    mutable std::mutex m_lock;
    std::optional<QString> m_ID, m_name, m_data, m_packageURL, m_signature, m_inspectionMethod, m_nonce,
        m_continuousCheck, m_agentExpression, m_hostRootURL, m_session;
    InspectorVersion m_version;
};

// The text of an optional value, empty when none.
inline QString text(const std::optional<QString>& a_v)
{
    return a_v ? *a_v : QString();
}

// The text as the base library's string, one byte per character (Latin-1).
inline CString cs(const QString& a_text)
{
    return CString(a_text.toLatin1().constData());
}

// The text's bytes when it is all ASCII; empty otherwise (a value that goes into a request or a
// command line is never guessed at).
inline std::string ascii(const QString& a_text)
{
    for (QChar c : a_text)
        if (c.unicode() >= 0x80)
            return std::string();
    return a_text.toLatin1().toStdString();
}
inline std::string ascii(const std::optional<QString>& a_v)
{
    return ascii(text(a_v));
}

} // namespace lumo
