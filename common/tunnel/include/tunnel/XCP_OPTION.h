// One negotiable PPP option of the PPP emulation channel, and the control block of one
// control protocol (LCP, IPCP, IPV6CP). The channel owns both; values are kept as the wire
// bytes (big-endian). Lengths count the whole option with its type and length bytes.
#pragma once

#include <base/CArray.h>
#include <base/CString.h>
#include <base/types.h>

#include <ctime>

class XCP_OPTION {
public:
    enum { MAX_VALUE = 253 };

    XCP_OPTION(const char* a_pszName, WORD a_wType, bool a_bAlwaysRequest, WORD a_wMinLength, WORD a_wMaxLength,
               const BYTE* a_pDefault);
    XCP_OPTION(const XCP_OPTION&) = delete;
    XCP_OPTION& operator=(const XCP_OPTION&) = delete;

    // The peer's Configure-Request carries this option: true when acceptable; otherwise the
    // suggested whole-option length and value are set (for the Nak).
    virtual bool ValidateReq(BYTE a_nType, BYTE a_nLength, const BYTE* a_pValue, BYTE* a_pnSuggestedLength,
                             BYTE* a_pSuggestedValue);
    // The peer Nak'ed our value: adopt its suggestion as the local value; false when we cannot.
    virtual bool ValidateNak(BYTE a_nType, BYTE a_nLength, const BYTE* a_pValue);
    // The peer Ack'ed: true when the option has no local value or the bytes equal ours.
    virtual bool ValidateAck(BYTE a_nType, BYTE a_nLength, const BYTE* a_pValue);
    virtual ~XCP_OPTION();
    virtual CString toString() const;

    void setLocal(const BYTE* a_p, int a_n);
    void setRemote(const BYTE* a_p, int a_n);
    int getValueLength() const { return m_wMaxLength - 2; }
    DWORD localAsDWORD() const { return valueAsDWORD(m_local, m_nLocalLength); }
    DWORD remoteAsDWORD() const { return valueAsDWORD(m_remote, m_nRemoteLength); }
    // Requested in our Configure-Request: not rejected, and always requested or differing
    // from the default.
    bool isRequested() const;

    CString m_strName;
    WORD m_wType;
    bool m_bAlwaysRequest;
    WORD m_wMinLength;
    WORD m_wMaxLength;
    BYTE m_default[MAX_VALUE];
    BYTE m_local[MAX_VALUE];
    BYTE m_remote[MAX_VALUE];
    int m_nLocalLength;
    int m_nRemoteLength; // -1 until the peer asked for the option
    bool m_bRejected;

protected:
    static DWORD valueAsDWORD(const BYTE* a_p, int a_n);
};

// LCP Maximum-Receive-Unit: the peer's MRU is accepted from the smallest MRU on; a Nak below
// it is not followed.
class LCPMRUOption : public XCP_OPTION {
public:
    explicit LCPMRUOption(WORD a_wDefaultMru);
    bool ValidateReq(BYTE a_nType, BYTE a_nLength, const BYTE* a_pValue, BYTE* a_pnSuggestedLength,
                     BYTE* a_pSuggestedValue) override;
    bool ValidateNak(BYTE a_nType, BYTE a_nLength, const BYTE* a_pValue) override;
    ~LCPMRUOption() override;
    CString toString() const override;
    WORD m_wMinMru;
};

// IPCP IP-Address: any peer address of the right length is acknowledged.
class IPCPIPAddressOption : public XCP_OPTION {
public:
    IPCPIPAddressOption();
    ~IPCPIPAddressOption() override;
    CString toString() const override;
};

// IPV6CP Interface-Identifier: a zero identifier or our own is Nak'ed with another one.
class IPV6CPInterfaceIDOption : public XCP_OPTION {
public:
    IPV6CPInterfaceIDOption();
    bool ValidateReq(BYTE a_nType, BYTE a_nLength, const BYTE* a_pValue, BYTE* a_pnSuggestedLength,
                     BYTE* a_pSuggestedValue) override;
    ~IPV6CPInterfaceIDOption() override;
    CString toString() const override;
    BYTE m_suggestion[8]; // offered to a peer whose identifier collides
};

// Per-protocol control block.
struct PPP_XCP {
    CString strName;                          // "LCP", "IPCP", "IPV6CP"
    WORD wProtocol;                           // 0xC021, 0x8021, 0x8057
    BYTE bIdentifier;                         // of our last Configure-, Echo-Request, Protocol-Reject
    BYTE bState;                              // XCP_STATE
    CArray<XCP_OPTION*, XCP_OPTION*> options; // owned by the channel
    DWORD dwRestartCounter;
    time_t tRestartDeadline; // seconds since the epoch, 0 when the timer is off
    DWORD dwNakCounter;      // Nak or Reject replies sent since the initialisation
    bool bDisabled;          // set by a Protocol-Reject of this protocol
};
