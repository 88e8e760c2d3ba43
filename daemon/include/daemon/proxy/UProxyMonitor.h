// The tunnel's proxy settings kept in place: a thread applies them once (after a first
// 2-second slice), then again on every change of the global proxies key, until Stop, which
// ends the thread (stopping its run loop, which also ends a PAC download in progress) and puts
// the saved settings back. Main thread: constructor, Init, Start, isConfigured, Stop,
// destructor. The updates run only on the monitor thread; a restore never overlaps one.
#pragma once

#include <daemon/proxy/UProxy.h>

#include <SystemConfiguration/SystemConfiguration.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class UProxyMonitor;

// The monitor object: its store session with the change handler, and the thread.
class NSProxyMonitor {
public:
    explicit NSProxyMonitor(UProxyMonitor* a_owner);
    ~NSProxyMonitor();
    NSProxyMonitor(const NSProxyMonitor&) = delete;
    NSProxyMonitor& operator=(const NSProxyMonitor&) = delete;

    void start();
    void cancel();
    bool isExecuting() const { return m_executing.load(); }
    bool isItCancelled() const { return m_cancelled.load(); }
    bool isProxyConfigured();
    void setIsProxyConfigured(bool a_value);
    int errorCode();
    // Waits for the thread to end (after cancel); at most a_ms milliseconds.
    bool join(unsigned a_ms);

    // The gateway host; a second Start may change it while the thread runs.
    void setTunnelAddress(const CString& a_strHost);
    CString getTunnelAddress();

private:
    CString tunnelAddress;
    SCDynamicStoreRef refStore = nullptr;
    CFRunLoopRef cfThreadRunLoop = nullptr;
    CFRunLoopSourceRef runLoopSource = nullptr;
    std::thread thread;
    int m_error = 0;
    bool m_isProxyConfigured = false;
    UProxyMonitor* proxyMonitor;

    std::mutex m_lock;
    std::atomic<bool> m_executing{false};
    std::atomic<bool> m_cancelled{false};
    std::mutex m_doneLock;
    std::condition_variable m_doneCV;

    void main();
    static void ContextKeyChanged(SCDynamicStoreRef a_store, CFArrayRef a_changedKeys, void* a_info);
};

class UProxyMonitor : public UProxy {
public:
    explicit UProxyMonitor(const char* a_pszPacFilePath = kProxyPacFilePath);
    ~UProxyMonitor() override;

    int Init(UPropertyList& a_properties) override;
    virtual void Start(CString a_strTunnelHost);
    virtual void Stop();
    // Throws UException with the thread's code and "Proxy monitor has been stopped" when an
    // update ended the thread's work.
    virtual bool isConfigured();

private:
    friend class NSProxyMonitor;
    std::unique_ptr<NSProxyMonitor> m_monitor;
    // This run saved or replaced the settings: Stop restores even after a failed thread.
    std::atomic<bool> m_bTouched{false};
};
