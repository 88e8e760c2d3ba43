// UCompressionChannel: the compression stage of a stack, directly above the HTTP tunnel-request
// channel (its transport, not owned). Open opens the transport and, when the transport reports
// "NegotiateGZIPCompression" exactly "Enabled", puts a fresh deflate stage (owned) between
// itself and the transport; otherwise bytes pass unchanged. Close closes the transport and
// makes the base transport current again; compression state never survives Close/Open.
// The posture server's build never compresses.
#pragma once

#include <tunnel/IUChannelImpl.h>

#include <memory>

class UGZIPCompressionChannel;

class UCompressionChannel : public IUChannelImpl {
public:
    explicit UCompressionChannel(IUChannel* a_pTransport);
    ~UCompressionChannel() override;

    UGZIPCompressionChannel* getDeflateStage() const { return m_pDeflate.get(); }
    IUChannel* getBaseTransport() const { return m_pBaseTransport; }

    DWORD getType() override { return U_CHANNEL_COMPRESSION; }
    // 0 success (also when already opened); the transport's non-zero result; -1 on exception.
    int Open() override;
    int Close() override;

private:
    IUChannel* m_pBaseTransport;
    std::unique_ptr<UGZIPCompressionChannel> m_pDeflate;
};
