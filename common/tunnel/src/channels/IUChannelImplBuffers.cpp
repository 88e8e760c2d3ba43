// Placeholders for the two buffer-chain operations, compiled only until the buffer chains
// (<tunnel/UXBuf.h>) exist; their unit then defines the real ones and this one is empty.
#include <tunnel/IUChannelImpl.h>

#if !defined(TUNNEL_POSTURE_BUILD) && !__has_include(<tunnel/UXBuf.h>)
int IUChannelImpl::Read(UAutoRefPtr<UXBuf>& /*a_buffer*/, unsigned int /*a_nSize*/) { return -1; }
int IUChannelImpl::Write(UAutoRefPtr<UXBuf>& /*a_buffer*/) { return -1; }
#endif
