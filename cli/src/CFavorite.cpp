#include <cli/CFavorite.h>

#include <cli/ResultCodes.h>

#include <base/StrFormat.h>

CFavorite::CFavorite(int a_nId, const char* a_pszName, const char* a_pszParams, CSession* a_pSession)
    : m_nId(a_nId), m_strName(a_pszName), m_strParams(a_pszParams), m_pSession(a_pSession) {}

int CFavorite::open() {
  if (isOpened()) return CLI_RESULT_FAVORITE_OPEN;
  return CLI_RESULT_FAVORITE_FAILED;
}

void CFavorite::tunnelStatistics(UINT64 a_n1, UINT64 a_n2, UINT64 a_n3, UINT64 a_n4) {
  m_nCounters[0] = a_n1;
  m_nCounters[1] = a_n2;
  m_nCounters[2] = a_n3;
  m_nCounters[3] = a_n4;
}

CString CFavorite::getFavoriteStateText(int a_nState) {
  switch (a_nState) {
    case STATE_NOT_ACTIVE: return "not active";
    case STATE_RETRIEVING_INFO: return "retrieving info";
    case STATE_AVAILABLE: return "available";
    case STATE_CONNECTING: return "connecting";
    case STATE_ESTABLISHED: return "established";
    case STATE_RECONNECTING: return "reconnecting";
    case STATE_DISCONNECTED: return "disconnected";
    default: return StrFormat("Uknown state = %1").arg(a_nState).str();
  }
}

CString CFavorite::getListLine() const {
  return CString(CString::FORMAT, "%-8d %-10s %-15s %-s", m_nId, "vpn",
                 getFavoriteStateText(m_nState).c_str(), m_strName.c_str());
}

void CFavorite::appendDetail(CString& a_strOut, const char* a_pszLabel, const char* a_pszKey) const {
  a_strOut += a_pszLabel;
  const int nKey = m_strDetails.Find(a_pszKey);
  if (nKey <= 0) return;
  const int nStart = nKey + static_cast<int>(CString(a_pszKey).GetLength()) + 1;
  if (nStart > m_strDetails.GetLength()) return;
  const int nEnd = m_strDetails.Find('\n', nStart);
  a_strOut += nEnd < 0 ? m_strDetails.Mid(nStart) : m_strDetails.Mid(nStart, nEnd - nStart);
  a_strOut += '\n';
}

CString CFavorite::getDetailsText() const {
  CString str;
  if (m_strDetails.IsEmpty()) return str;
  static const char* const kDetails[][2] = {
      {"Tunnel Port:                    ", "TunnelPort"},
      {"Tunnel Protocol:                ", "TunnelTransportProto"},
      {"Tunnel Security Protocol:       ", "TunnelTransportSecurityProto"},
      {"Tunnel Cipher Strength:         ", "TunnelTransportSecurityCipherStrengthInt"},
      {"Tunnel Hash Algorithm:\t        ", "TunnelTransportSecurityHashAlgo"},
      {"Tunnel Cipher Algorithm:        ", "TunnelTransportSecurityCipherAlgo"},
      {"Tunnel PKI Algorithm:           ", "TunnelTransportSecurityExchAlgo"},
      {"Tunnel Client IPv4 Address:     ", "X-VPN-client-IP"},
      {"Tunnel Client IPv6 Address:     ", "X-VPN-client-IPv6"},
      {"Tunnel Server IPv4 Address:     ", "X-VPN-server-IP"},
      {"Tunnel Server IPv6 Address:     ", "X-VPN-server-IPv6"},
      {"Tunnel GZip Compression:        ", "NegotiateGZIPCompression"},
  };
  for (const auto& detail : kDetails) appendDetail(str, detail[0], detail[1]);
  str.AppendFormat("Tunnel Bytes In:                %llu\n", static_cast<unsigned long long>(m_nCounters[2]));
  str.AppendFormat("Tunnel Bytes In (Low):          %llu\n", static_cast<unsigned long long>(m_nCounters[0]));
  str.AppendFormat("Tunnel Bytes Out:               %llu\n", static_cast<unsigned long long>(m_nCounters[3]));
  str.AppendFormat("Tunnel Bytes Out (Low):         %llu\n", static_cast<unsigned long long>(m_nCounters[1]));
  str += m_strProxy;
  return str;
}
