// Fuzz entry for the answers of proxies and FTP servers (posture build): the first byte picks
//   0  a CHALLENGE message for the NTLM generator,
//   1  a proxy's answer to CONNECT (head and what follows; no event handler, so a 407 ends),
//   2  an FTP reply after PASV, 3  after EPSV (the tunnel server is unreachable: port 0).
#include <base/UErrorLog.h>
#include <base/UPropertyList.h>
#include <cfnetwork/CFNTLM.h>
#include <tunnel/UPassiveFTPChannel.h>
#include <tunnel/UProxyChannel.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "UTestChannel.h"

namespace {

void challenge(const uint8_t* a_p, size_t a_n)
{
    NtlmGeneratorRef gen = nullptr;
    if (NtlmGeneratorCreate(7, &gen) != 0)
        return;
    CFDataRef data = CFDataCreate(nullptr, a_p, static_cast<CFIndex>(a_n));
    CFStringRef user = CFStringCreateWithCString(nullptr, "user", kCFStringEncodingUTF8);
    CFDataRef out = nullptr;
    NtlmCreateClientResponse(gen, data, user, user, user, &out);
    CFRelease(out);
    CFRelease(data);
    CFRelease(user);
    NtlmGeneratorRelease(gen);
}

void proxyAnswer(const uint8_t* a_p, size_t a_n)
{
    UTestChannel transport;
    transport.input(a_p, a_n).endResult(-2);
    UProxyChannel proxy(&transport);
    proxy.setEventHandler(nullptr);
    UPropertyList p;
    p.setVar("TunnelHost", "target.example.test");
    p.setVarAsInt("TunnelPort", 443);
    proxy.setProperties(p);
    unsigned long long now = 0;
    proxy.setClock([&] { return now += 100000; });
    proxy.Open();
}

void ftpReply(const uint8_t* a_p, size_t a_n, bool a_bEPSV)
{
    UTestChannel transport;
    transport.input(a_p, a_n);
    UPassiveFTPChannel ftp(&transport);
    UPropertyList p;
    p.setVar("TunnelServerHost", "127.0.0.1");
    p.setVarAsInt("TunnelServerPort", 0);
    p.setVar("LocalHost", "127.0.0.1");
    p.setVar("RemoteHost", "ftp.example.test");
    ftp.setProperties(p);
    transport.Open();
    unsigned char cmd[] = "PASV\r\n";
    if (a_bEPSV)
        memcpy(cmd, "EPSV\r\n", 6);
    ftp.Write(cmd, 0, 6);
    std::vector<unsigned char> buf(a_n + 64);
    ftp.Read(buf.data(), static_cast<int>(buf.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    if (a_nSize < 1 || a_nSize > 65536)
        return 0;
    switch (a_pData[0] % 4) {
    case 0:
        challenge(a_pData + 1, a_nSize - 1);
        break;
    case 1:
        proxyAnswer(a_pData + 1, a_nSize - 1);
        break;
    case 2:
        ftpReply(a_pData + 1, a_nSize - 1, false);
        break;
    default:
        ftpReply(a_pData + 1, a_nSize - 1, true);
        break;
    }
    return 0;
}
