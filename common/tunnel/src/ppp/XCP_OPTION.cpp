#include <tunnel/XCP_OPTION.h>

#include <tunnel/Protocol.h>

#include <base/strings.h>

#include <cstdio>
#include <cstring>

XCP_OPTION::XCP_OPTION(const char* a_pszName, WORD a_wType, bool a_bAlwaysRequest, WORD a_wMinLength, WORD a_wMaxLength,
                       const BYTE* a_pDefault)
    : m_strName(a_pszName), m_wType(a_wType), m_bAlwaysRequest(a_bAlwaysRequest), m_wMinLength(a_wMinLength),
      m_wMaxLength(a_wMaxLength), m_nLocalLength(a_wMaxLength - 2), m_nRemoteLength(-1), m_bRejected(false)
{
    std::memset(m_default, 0, sizeof(m_default));
    std::memset(m_remote, 0, sizeof(m_remote));
    if (a_pDefault != nullptr && getValueLength() > 0)
        std::memcpy(m_default, a_pDefault, static_cast<size_t>(getValueLength()));
    std::memcpy(m_local, m_default, sizeof(m_local));
}

XCP_OPTION::~XCP_OPTION() = default;

DWORD XCP_OPTION::valueAsDWORD(const BYTE* a_p, int a_n)
{
    DWORD v = 0;
    for (int i = 0; i < a_n && i < 4; ++i)
        v = (v << 8) | a_p[i];
    return v;
}

void XCP_OPTION::setLocal(const BYTE* a_p, int a_n)
{
    if (a_n < 0 || a_n > getValueLength())
        return;
    if (a_n > 0)
        std::memcpy(m_local, a_p, static_cast<size_t>(a_n));
    m_nLocalLength = a_n;
}

void XCP_OPTION::setRemote(const BYTE* a_p, int a_n)
{
    if (a_n < 0 || a_n > MAX_VALUE)
        return;
    if (a_n > 0)
        std::memcpy(m_remote, a_p, static_cast<size_t>(a_n));
    m_nRemoteLength = a_n;
}

bool XCP_OPTION::isRequested() const
{
    if (m_bRejected)
        return false;
    if (m_bAlwaysRequest)
        return true;
    return m_nLocalLength != getValueLength() ||
           std::memcmp(m_local, m_default, static_cast<size_t>(m_nLocalLength)) != 0;
}

bool XCP_OPTION::ValidateReq(BYTE /*a_nType*/, BYTE a_nLength, const BYTE* /*a_pValue*/, BYTE* a_pnSuggestedLength,
                             BYTE* a_pSuggestedValue)
{
    if (a_nLength >= m_wMinLength && a_nLength <= m_wMaxLength)
        return true;
    // Wrong size: suggest our default in the right size.
    *a_pnSuggestedLength = static_cast<BYTE>(m_wMinLength);
    if (m_wMinLength > 2)
        std::memcpy(a_pSuggestedValue, m_default, static_cast<size_t>(m_wMinLength - 2));
    return false;
}

bool XCP_OPTION::ValidateNak(BYTE /*a_nType*/, BYTE a_nLength, const BYTE* a_pValue)
{
    if (a_nLength < m_wMinLength || a_nLength > m_wMaxLength)
        return false;
    setLocal(a_pValue, a_nLength - 2);
    return true;
}

bool XCP_OPTION::ValidateAck(BYTE /*a_nType*/, BYTE a_nLength, const BYTE* a_pValue)
{
    if (m_nLocalLength == 0)
        return true;
    if (a_nLength != m_nLocalLength + 2)
        return false;
    return std::memcmp(a_pValue, m_local, static_cast<size_t>(m_nLocalLength)) == 0;
}

CString XCP_OPTION::toString() const
{
    CString s;
    s.Format("%s(%u) len %d", static_cast<const char*>(m_strName), m_wType, m_nLocalLength + 2);
    return s;
}

// ---- LCP MRU ----

namespace {
void putWord(BYTE* a_p, WORD a_w)
{
    a_p[0] = static_cast<BYTE>(a_w >> 8);
    a_p[1] = static_cast<BYTE>(a_w & 0xFF);
}
} // namespace

LCPMRUOption::LCPMRUOption(WORD a_wDefaultMru)
    : XCP_OPTION("Maximum-Receive-Unit", 1, false, 4, 4, nullptr), m_wMinMru(tunnel_protocol::kPppMinMruIPv4)
{
    putWord(m_default, a_wDefaultMru);
    putWord(m_local, a_wDefaultMru);
}

LCPMRUOption::~LCPMRUOption() = default;

bool LCPMRUOption::ValidateReq(BYTE a_nType, BYTE a_nLength, const BYTE* a_pValue, BYTE* a_pnSuggestedLength,
                               BYTE* a_pSuggestedValue)
{
    if (!XCP_OPTION::ValidateReq(a_nType, a_nLength, a_pValue, a_pnSuggestedLength, a_pSuggestedValue))
        return false;
    WORD wMru = static_cast<WORD>((a_pValue[0] << 8) | a_pValue[1]);
    if (wMru >= m_wMinMru)
        return true;
    *a_pnSuggestedLength = 4;
    putWord(a_pSuggestedValue, m_wMinMru);
    return false;
}

bool LCPMRUOption::ValidateNak(BYTE a_nType, BYTE a_nLength, const BYTE* a_pValue)
{
    if (a_nLength != 4)
        return false;
    WORD wMru = static_cast<WORD>((a_pValue[0] << 8) | a_pValue[1]);
    if (wMru < m_wMinMru || wMru > tunnel_protocol::kFastFrameMaxLength)
        return false;
    return XCP_OPTION::ValidateNak(a_nType, a_nLength, a_pValue);
}

CString LCPMRUOption::toString() const
{
    CString s;
    s.Format("MRU %u", static_cast<unsigned>(localAsDWORD()));
    return s;
}

// ---- IPCP IP-Address ----

IPCPIPAddressOption::IPCPIPAddressOption() : XCP_OPTION("IP-Address", 3, true, 6, 6, nullptr) {}

IPCPIPAddressOption::~IPCPIPAddressOption() = default;

CString IPCPIPAddressOption::toString() const
{
    CString s;
    s.Format("IP-Address %u.%u.%u.%u", m_local[0], m_local[1], m_local[2], m_local[3]);
    return s;
}

// ---- IPV6CP Interface-Identifier ----

IPV6CPInterfaceIDOption::IPV6CPInterfaceIDOption() : XCP_OPTION("Interface-Identifier", 1, true, 10, 10, nullptr)
{
    std::memset(m_suggestion, 0, sizeof(m_suggestion));
}

IPV6CPInterfaceIDOption::~IPV6CPInterfaceIDOption() = default;

bool IPV6CPInterfaceIDOption::ValidateReq(BYTE a_nType, BYTE a_nLength, const BYTE* a_pValue, BYTE* a_pnSuggestedLength,
                                          BYTE* a_pSuggestedValue)
{
    if (!XCP_OPTION::ValidateReq(a_nType, a_nLength, a_pValue, a_pnSuggestedLength, a_pSuggestedValue))
        return false;
    static const BYTE kZero[8] = {};
    bool bZero = std::memcmp(a_pValue, kZero, 8) == 0;
    bool bOurs = m_nLocalLength == 8 && std::memcmp(a_pValue, m_local, 8) == 0;
    if (!bZero && !bOurs)
        return true;
    BYTE suggestion[8];
    std::memcpy(suggestion, m_suggestion, 8);
    if (std::memcmp(suggestion, kZero, 8) == 0 || std::memcmp(suggestion, m_local, 8) == 0) {
        std::memcpy(suggestion, m_local, 8);
        suggestion[7] ^= 0x01;
        if (std::memcmp(suggestion, kZero, 8) == 0)
            suggestion[7] = 0x02;
    }
    *a_pnSuggestedLength = 10;
    std::memcpy(a_pSuggestedValue, suggestion, 8);
    return false;
}

CString IPV6CPInterfaceIDOption::toString() const
{
    CString s;
    s.Format("Interface-Identifier %02x%02x:%02x%02x:%02x%02x:%02x%02x", m_local[0], m_local[1], m_local[2], m_local[3],
             m_local[4], m_local[5], m_local[6], m_local[7]);
    return s;
}
