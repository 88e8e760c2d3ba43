// The desktop client's tunnel-daemon handler: takes the tunnel configuration as a dictionary of
// strings and hands every poll-thread callback to its delegate, on the poll thread. The delegate
// is not owned; the owner sets it before the first OpenTunnel and keeps it alive as long as the
// handler.
#pragma once

#include <services/TundHandler.h>

#include <QVariantMap>

#include <cstdint>

class MacTundHandlerDelegate {
public:
    virtual ~MacTundHandlerDelegate() = default;
    virtual void tunnelConnecting() = 0;
    virtual void tunnelReconnecting() = 0;
    virtual void tunnelConnected() = 0;
    virtual void tunnelDisconnected(int64_t a_nCode) = 0;
    virtual void tunnelError(int64_t a_nCode) = 0;
    virtual void tunnelStatistics(int64_t a_inTop, int64_t a_outTop, int64_t a_inLow, int64_t a_outLow) = 0;
    // The texts are valid during the call only.
    virtual void tunnelDetails(CString* a_pDetails) = 0;
    virtual void tunnelProxy(CString* a_pProxy) = 0;
};

class MacTundHandler : public TundHandler {
public:
    MacTundHandler() = default;
    ~MacTundHandler() override;

    void setDelegate(MacTundHandlerDelegate* a_pDelegate) { m_pDelegate = a_pDelegate; }

    void tunnelConnecting() override;
    void tunnelConnected() override;
    void tunnelReconnecting() override;
    void tunnelDisconnected(int a_nCode) override;
    void tunnelError(int a_nCode) override;
    void tunnelStatistics(long long a_inTop, long long a_outTop, long long a_inLow, long long a_outLow) override;
    void tunnelDetails(CString& a_strDetails) override;
    void tunnelProxy(CString& a_strProxy) override;

    using TundHandler::OpenTunnel;
    // Every key and value must be a string; a pair that is not, or that the 8-bit encoding
    // cannot hold, is left out and logged.
    virtual int OpenTunnel(const QVariantMap& a_configuration);

    // The property list the configuration becomes (in the dictionary's key order).
    static UPropertyList* PropertyListFromDictionary(const QVariantMap& a_configuration);

private:
    MacTundHandlerDelegate* m_pDelegate = nullptr;
};
