// Fuzz entry of the readers of gateway heads and header values: the tunnel reply head (the
// tunnel request channel over an in-memory channel), the prelogon page's logon form, the
// "Set-Cookie" lines of a portal reply and a redirect's "Location".
// Input: byte 0 selects the reader (mod 4: tunnel reply, logon form, Set-Cookie, Location);
// byte 1 gives the tunnel reply's read size (1 + value * 8) and, for "Location", bit 0 an https
// origin. The rest is the gateway's text (for "Set-Cookie" a whole reply head).
#include <tunnel/Protocol.h>
#include <tunnel/UHTTPChannel.h>

#include <base/UCryptedString.h>
#include <base/UHTTPHeader.h>
#include <base/UPropertyList.h>

#include "common/tunnel_private.h"
#include "tarn/UTarnStack.h"
#include "UTestChannel.h"

#include <cstdint>
#include <string>

namespace {

void ReadTunnelReply(const std::string& a_text, int a_nReadCap)
{
    UTestChannel channel(U_CHANNEL_SSL);
    channel.input(a_text).readCap(a_nReadCap).endResult(-2);
    UHTTPChannel http(&channel);
    UPropertyList p;
    CString sid;
    UCryptedString::EncryptString("0123456789abcdef0123456789abcdef", sid);
    p.setVar("SessionID", sid);
    p.setVar("TunnelHost", "gw.example.test");
    p.setVarAsInt("TunnelPort", 443);
    p.setVar("WorkstationHostname", "fuzz");
    http.setProperties(p);
    const int r = http.Open();
    if (r != 0 && r != -1)
        __builtin_trap();
    // A failed open always says why; an open one has read a whole head.
    if (r == -1 && http.getLastChannelError() == 0)
        __builtin_trap();
    if (r == 0 && !http.isOpened())
        __builtin_trap();
}

void ReadForm(const std::string& a_text)
{
    tarn::LogonForm form{"/default", "user", "password"};
    if (!tarn::ReadLogonForm(CString(a_text.data(), static_cast<int>(a_text.size())), form) &&
        (form.action != "/default" || form.userField != "user" || form.passwordField != "password"))
        __builtin_trap(); // a page that is not read changes nothing
}

void ReadCookies(const std::string& a_text)
{
    UHTTPHeader header;
    if (!header.Parse(CString(a_text.data(), static_cast<int>(a_text.size()))))
        return;
    CString session, vhost;
    if (tarn::TakeCookies(header, session, vhost)) {
        // What may go back out in a Cookie line.
        if (session.IsEmpty() || session.GetLength() > tunnel_protocol::kSessionIdMaxLength)
            __builtin_trap();
        if (!uIsTokenSafe(session, true))
            __builtin_trap();
    }
    if (!uIsTokenSafe(vhost, true))
        __builtin_trap();
}

void ReadLocation(const std::string& a_text, bool a_bTLS)
{
    tarn::Target target;
    target.host = "gw.example.test";
    target.port = 443;
    target.tls = a_bTLS;
    CString path = "/before";
    if (!tarn::ResolveLocation(CString(a_text.data(), static_cast<int>(a_text.size())), target, path)) {
        if (target.host != "gw.example.test" || path != "/before")
            __builtin_trap(); // unchanged
        return;
    }
    // A target that is followed goes on the wire as a request line and a Host line.
    if (path.IsEmpty() || path[0] != '/' || !uIsTokenSafe(path))
        __builtin_trap();
    if (target.host.IsEmpty() || !uIsTokenSafe(target.host) || target.port == 0)
        __builtin_trap();
    if (a_bTLS && !target.tls)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    if (a_nSize < 2)
        return 0;
    const std::string text(reinterpret_cast<const char*>(a_pData + 2), a_nSize - 2);
    switch (a_pData[0] % 4) {
    case 0:
        ReadTunnelReply(text, 1 + a_pData[1] * 8);
        break;
    case 1:
        ReadForm(text);
        break;
    case 2:
        ReadCookies(text);
        break;
    default:
        ReadLocation(text, (a_pData[1] & 1) != 0);
        break;
    }
    return 0;
}
