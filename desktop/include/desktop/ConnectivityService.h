// The Mac's global IPv4 and IPv6 state from the dynamic store: a change of either reaches the
// delegate on the run loop (CFRunLoop) of the thread that made the service; the primary
// interface, service and router of each family and the interfaces whose link is active are read
// on demand.
#pragma once

#include <desktop/DynamicStoreWatch.h>

#include <SystemConfiguration/SystemConfiguration.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

// The store handles of the connectivity and captive-network code are opened under this name.
extern const char* const kConnectivityServiceStoreName; // "MacVaroClientConnectivityService"

struct ConnectivityInfo {
    QString PrimaryInterface; // null when absent
    QString PrimaryService;
    QString Router;
};

class ConnectivityServiceProtocol {
public:
    virtual void ConnectivityChanged() = 0;

protected:
    ~ConnectivityServiceProtocol() = default;
};

class ConnectivityService {
public:
    ConnectivityService();
    ConnectivityService(const ConnectivityService&) = delete;
    ConnectivityService& operator=(const ConnectivityService&) = delete;

    // Watches "State:/Network/Global/IPv4" and "State:/Network/Global/IPv6" on the current run loop.
    void setNotifications();
    // Tells the delegate of a change now.
    void checkConnectivity();
    std::optional<ConnectivityInfo> getIPv4();
    std::optional<ConnectivityInfo> getIPv6();
    // The interfaces whose link is "Active", in the store's order; "fw0" and "lo0" never.
    static QStringList activeServices();

    ConnectivityServiceProtocol* delegate() const { return m_delegate.load(); }
    void setDelegate(ConnectivityServiceProtocol* a_delegate) { m_delegate.store(a_delegate); }

private:
    static void contextConnectivityChanged(SCDynamicStoreRef a_store, CFArrayRef a_changedKeys, void* a_info);
    std::optional<ConnectivityInfo> getGlobal(CFStringRef a_entity);

    std::atomic<ConnectivityServiceProtocol*> m_delegate{nullptr};
    DynamicStoreWatch m_watch;
};
