// The compression stage: a deflate stage in the stack when the gateway agreed to it.
#include <tunnel/UCompressionChannel.h>

#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/UPropertyList.h>
#include <tunnel/UGZIPCompressionChannel.h>

#include "common/tunnel_private.h"

UCompressionChannel::UCompressionChannel(IUChannel* a_pTransport)
    : IUChannelImpl(a_pTransport), m_pBaseTransport(a_pTransport)
{
    ULOG_FN(LOGLEVEL_TRACE, "UCompressionChannel::UCompressionChannel()", "%1", "enter");
    ULOG_FN(LOGLEVEL_TRACE, "UCompressionChannel::UCompressionChannel()", "%1", "exit");
}

UCompressionChannel::~UCompressionChannel()
{
    m_pDeflate.reset();
    ULOG_FN(LOGLEVEL_TRACE, "UCompressionChannel::~UCompressionChannel()", "%1", "exit");
}

int UCompressionChannel::Open()
{
    ULOG_FN(LOGLEVEL_TRACE, "UCompressionChannel::Open()", "%1", "enter");
    const int nResult = uGuarded("UCompressionChannel::Open() - EXCEPTION", [&]() -> int {
        if (m_pTransport == nullptr)
            UTHROW(-1, "EXCEPTION - %s", "m_iTransport is NULL");
        if (m_bOpened)
            return 0;
        int nOpen = m_pTransport->Open();
        m_bOpened = nOpen == 0;
        if (nOpen != 0)
            return nOpen;

        UPropertyList properties;
        nOpen = m_pTransport->getProperties(properties);
        if (uLogEnabled(LOGLEVEL_TRACE2))
            ULOG_FN(LOGLEVEL_TRACE2, "UCompressionChannel::Open()", "%1, %2, %3", "GetProps() result", nOpen,
                    uPropertiesForTrace(properties, "\n", "="));
        if (nOpen != 0)
            return nOpen;
#ifndef TUNNEL_POSTURE_BUILD
        if (properties.getVar("NegotiateGZIPCompression", "") == "Enabled") {
            m_pDeflate = std::make_unique<UGZIPCompressionChannel>(m_pBaseTransport);
            m_pDeflate->setEventHandler(m_pEventHandler);
            m_pTransport = m_pDeflate->Open() == 0 ? static_cast<IUChannel*>(m_pDeflate.get()) : m_pBaseTransport;
        }
#endif
        return 0;
    });
    ULOG_FN(LOGLEVEL_TRACE, "UCompressionChannel::Open()", "%1, %2", "exit", nResult);
    return nResult;
}

int UCompressionChannel::Close()
{
    ULOG_FN(LOGLEVEL_TRACE, "UCompressionChannel::Close()", "%1", "enter");
    const int nResult = uGuarded("UCompressionChannel::Close() - EXCEPTION", [&]() -> int {
        m_bOpened = false;
        if (m_pTransport != nullptr)
            m_pTransport->Close();
        m_pTransport = m_pBaseTransport;
        return 0;
    });
    ULOG_FN(LOGLEVEL_TRACE, "UCompressionChannel::Close()", "%1, %2", "exit", nResult);
    return nResult;
}
