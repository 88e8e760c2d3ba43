#include "tarn/UTarnStack.h"

#include <tunnel/IUChannel.h>
#include <tunnel/UChannelChain.h>
#include <tunnel/UHTTP.h>
#include <tunnel/UTarn.h>
#include <tunnel/USocketChannel.h>

#include <base/AutoMemory.h>
#include <base/USocket.h>
#include <base/UThread.h>
#include <base/UErrorLog.h>
#include <base/UPropertyList.h>

#include <optional>
#include <sys/socket.h>

namespace tarn {

CString Target::hostText() const
{
    if (vhost.IsEmpty())
        return host;
    return host + "/" + vhost;
}

unsigned Target::flags() const
{
    unsigned n = 0;
    if (!tls)
        n |= UTarn::FLAG_NO_TLS;
    if (!proxyLookup)
        n |= UTarn::FLAG_NO_PROXY;
    if (!sessionCookie)
        n |= UTarn::FLAG_NO_SESSION_COOKIE;
    return n;
}

Target Target::from(const CString& a_strHostText, unsigned short a_nPort, unsigned a_nFlags)
{
    Target t;
    t.host = stripVHOST(a_strHostText, t.vhost);
    t.port = a_nPort;
    t.tls = (a_nFlags & UTarn::FLAG_NO_TLS) == 0;
    t.proxyLookup = (a_nFlags & UTarn::FLAG_NO_PROXY) == 0;
    t.sessionCookie = (a_nFlags & UTarn::FLAG_NO_SESSION_COOKIE) == 0;
    return t;
}

void Exchange(const Target& a_target, const CString& a_strPath, const CString& a_strRequest, IUEventHandler* a_pHandler,
              Reply& a_reply)
{
    // The head only: a logon body holds the password.
    const int nHeadEnd = a_strRequest.Find("\r\n\r\n");
    const CString strHead = nHeadEnd < 0 ? a_strRequest : a_strRequest.Left(nHeadEnd + 4);
    ULOG(LOGLEVEL_TRACE, "%1, %2", "request", UHTTP::MaskCookies(strHead));
    if (nHeadEnd >= 0 && a_strRequest.GetLength() > nHeadEnd + 4)
        ULOG(LOGLEVEL_TRACE, "%1, %2", "request body bytes", a_strRequest.GetLength() - nHeadEnd - 4);

    UPropertyList props;
    props.setVar("TunnelHost", a_target.host);
    props.setVarAsUInt("TunnelPort", a_target.port);
    props.setVar("Location", a_strPath);
    unsigned nChain = U_ENABLE_SOCKET_CHANNEL;
    if (a_target.proxyLookup)
        nChain |= U_ENABLE_PROXY_CHANNEL;
    if (a_target.tls)
        nChain |= U_ENABLE_SSL_CHANNEL;
    UChannelChain chain;
    chain.BuildChannels(nChain, props);
    for (int i = 0; i < chain.getChannelCount(); ++i)
        chain.getChannel(i)->setEventHandler(a_pHandler);

    a_reply = Reply();
    // On a UThread the stop request ends the exchange: the connect is cancelled and the socket
    // shut down, so that no wait for the gateway outlasts the stop.
    auto* pSocketChannel = dynamic_cast<USocketChannel*>(chain.getLowLevelChannel());
    USocketBlocking* pSocket = pSocketChannel != nullptr ? pSocketChannel->getSocket() : nullptr;
    std::optional<UThread::Wake> wake;
    if (UThread* pThread = UThread::current(); pThread != nullptr && pSocket != nullptr) {
        wake.emplace(*pThread, [pSocket] {
            if (auto* pSocketEx = dynamic_cast<USocketEx*>(pSocket))
                pSocketEx->cancel();
            pSocket->shutdown(SHUT_RDWR);
        });
        if (pThread->isStopRequested()) {
            a_reply.result = -1;
            ULOG(LOGLEVEL_STANDARD, "%1", "request not sent: the thread is stopping");
            return;
        }
    }

    UHTTP http(chain.asIUChannel());
    AutoMemory body(1000);
    a_reply.result = http.makeRequest(a_strRequest, body, a_reply.header);
    a_reply.status = a_reply.header.GetStatusCode();
    a_reply.channelError = chain.getLastChannelError();
    a_reply.errorText = chain.getLastChannelErrorString();
    IUChannel* pBottom = chain.getLowLevelChannel();
    a_reply.socketError = pBottom != nullptr ? pBottom->getLastChannelError() : 0;
    if (body.get() != nullptr)
        a_reply.body = body.get();
    chain.asIUChannel()->Close();
    ULOG(LOGLEVEL_EXTENDED, "%1, %2", "HTTP return code", a_reply.status);
}

} // namespace tarn
