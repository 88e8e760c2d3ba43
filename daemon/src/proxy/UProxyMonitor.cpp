#include <daemon/proxy/UProxyMonitor.h>
#include <daemon/proxy/CMacUrlLoader.h>

#include <base/UErrorLog.h>
#include <base/UException.h>

#include <chrono>
#include <condition_variable>

namespace {

constexpr double kSliceSeconds = 2.0;
constexpr int kStopWaits = 3;

} // namespace

NSProxyMonitor::NSProxyMonitor(UProxyMonitor* a_owner) : proxyMonitor(a_owner)
{
    ULOG_EXT("Initialization");
    SCDynamicStoreContext ctx{0, a_owner, nullptr, nullptr, nullptr};
    refStore = SCDynamicStoreCreate(nullptr, CFSTR("NSProxyMonitorTund"), &NSProxyMonitor::ContextKeyChanged, &ctx);
    CFStringRef key =
        refStore ? SCDynamicStoreKeyCreateNetworkGlobalEntity(nullptr, kSCDynamicStoreDomainState, kSCEntNetProxies)
                 : nullptr;
    if (!key) {
        ULOG_ERROR("ERROR! Cannot get primary service key");
        return;
    }
    const void* values[] = {key};
    CFArrayRef keys = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
    CFRelease(key);
    if (!SCDynamicStoreSetNotificationKeys(refStore, keys, nullptr))
        ULOG_ERROR("ERROR! Cannot set notification key");
    else
        runLoopSource = SCDynamicStoreCreateRunLoopSource(nullptr, refStore, 0);
    CFRelease(keys);
}

NSProxyMonitor::~NSProxyMonitor()
{
    ULOG_EXT("Destroying");
    cancel();
    if (thread.joinable())
        thread.join();
    if (runLoopSource) {
        CFRunLoopSourceInvalidate(runLoopSource);
        CFRelease(runLoopSource);
    }
    if (refStore)
        CFRelease(refStore);
}

void NSProxyMonitor::setTunnelAddress(const CString& a_strHost)
{
    std::lock_guard<std::mutex> l(m_lock);
    tunnelAddress = CString(a_strHost.toStdString());
}

CString NSProxyMonitor::getTunnelAddress()
{
    std::lock_guard<std::mutex> l(m_lock);
    return CString(tunnelAddress.toStdString());
}

bool NSProxyMonitor::isProxyConfigured()
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_isProxyConfigured;
}

void NSProxyMonitor::setIsProxyConfigured(bool a_value)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_isProxyConfigured = a_value;
}

int NSProxyMonitor::errorCode()
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_error;
}

void NSProxyMonitor::start()
{
    ULOG_EXT("Running RunLoop");
    if (m_executing.load()) {
        ULOG_EXT("Thread is still executed");
        return;
    }
    if (thread.joinable())
        thread.join();
    setIsProxyConfigured(false);
    m_cancelled = false;
    m_executing = true;
    thread = std::thread([this] { main(); });
}

void NSProxyMonitor::cancel()
{
    ULOG_EXT("Stopping RunLoop");
    if (!m_executing.load()) {
        ULOG_EXT("Thread is already stopped");
        return;
    }
    m_cancelled = true;
    std::lock_guard<std::mutex> l(m_lock);
    if (cfThreadRunLoop)
        CFRunLoopStop(cfThreadRunLoop);
}

bool NSProxyMonitor::join(unsigned a_ms)
{
    std::unique_lock<std::mutex> l(m_doneLock);
    return m_doneCV.wait_for(l, std::chrono::milliseconds(a_ms), [&] { return !m_executing.load(); });
}

void NSProxyMonitor::main()
{
    ULOG_EXT("Running RunLoop");
    int error = 0;
    // Stop also ends a PAC download of this thread between its runs and attempts.
    CMacUrlLoader::SetThreadCancelFlag(&m_cancelled);
    try {
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        {
            std::lock_guard<std::mutex> l(m_lock);
            cfThreadRunLoop = rl;
        }
        // A slice of the loop first: the settings are not in place for the first 2 s.
        CFRunLoopSourceContext idle{};
        CFRunLoopSourceRef keepAlive = CFRunLoopSourceCreate(nullptr, 0, &idle);
        CFRunLoopAddSource(rl, keepAlive, kCFRunLoopDefaultMode);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, kSliceSeconds, false);
        try {
            if (!isItCancelled()) {
                proxyMonitor->m_bTouched = true;
                proxyMonitor->UpdateRemoteProxySettings(getTunnelAddress());
            }
            if (!isItCancelled())
                proxyMonitor->UpdateSystemProxySettings();
            setIsProxyConfigured(true);
            if (!isItCancelled()) {
                if (runLoopSource)
                    CFRunLoopAddSource(rl, runLoopSource, kCFRunLoopDefaultMode);
                while (!isItCancelled()) {
                    CFRunLoopRunInMode(kCFRunLoopDefaultMode, kSliceSeconds, false);
                    // A change handler that threw left its code here.
                    if (errorCode() != 0)
                        break;
                }
                if (runLoopSource)
                    CFRunLoopRemoveSource(rl, runLoopSource, kCFRunLoopDefaultMode);
            }
        } catch (...) {
            CFRunLoopSourceInvalidate(keepAlive);
            CFRelease(keepAlive);
            throw;
        }
        CFRunLoopSourceInvalidate(keepAlive);
        CFRelease(keepAlive);
        std::lock_guard<std::mutex> l(m_lock);
        cfThreadRunLoop = nullptr;
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        error = e.GetErrorCode();
        ULOG_ERROR("EXCEPTION caught: EXCEPTION");
    } catch (...) {
        error = -1;
        ULOG_ERROR("EXCEPTION caught: EXCEPTION");
    }
    {
        std::lock_guard<std::mutex> l(m_lock);
        cfThreadRunLoop = nullptr;
        if (error != 0 || m_error == 0)
            m_error = error != 0 ? error : m_error;
    }
    ULOG_EXT("RunLoop has been stopped");
    {
        std::lock_guard<std::mutex> l(m_doneLock);
        m_executing = false;
    }
    m_doneCV.notify_all();
}

void NSProxyMonitor::ContextKeyChanged(SCDynamicStoreRef, CFArrayRef, void* a_info)
{
    auto* owner = static_cast<UProxyMonitor*>(a_info);
    ULOG_EXT("Proxy configuration changed");
    NSProxyMonitor* self = owner->m_monitor.get();
    if (!self || !self->isExecuting() || self->isItCancelled()) {
        ULOG_EXT("Monitor stopped, take no action for proxy settings");
        return;
    }
    // An exception here ends the thread's work with its code, as in the first updates.
    try {
        owner->UpdateSystemProxySettings();
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        std::lock_guard<std::mutex> l(self->m_lock);
        self->m_error = e.GetErrorCode();
        ULOG_ERROR("EXCEPTION caught: EXCEPTION");
    } catch (...) {
        std::lock_guard<std::mutex> l(self->m_lock);
        self->m_error = -1;
        ULOG_ERROR("EXCEPTION caught: EXCEPTION");
    }
}

UProxyMonitor::UProxyMonitor(const char* a_pszPacFilePath) : UProxy(a_pszPacFilePath)
{
    ULOG_EXT("Creating proxy changes monitor");
    m_monitor = std::make_unique<NSProxyMonitor>(this);
}

UProxyMonitor::~UProxyMonitor()
{
    ULOG_EXT("Destroying proxy changes monitor");
    Stop();
    m_monitor.reset();
}

int UProxyMonitor::Init(UPropertyList& a_properties)
{
    ULOG_EXT("Initialization monitor");
    return UProxy::Init(a_properties);
}

void UProxyMonitor::Start(CString a_strTunnelHost)
{
    ULOG_EXT("Launching proxy monitor");
    m_monitor->setTunnelAddress(a_strTunnelHost);
    if (m_monitor->isExecuting()) {
        ULOG_ERROR("Monitor is already started");
        return;
    }
    ULOG_EXT("Starting monitor");
    m_monitor->start();
}

void UProxyMonitor::Stop()
{
    if (m_monitor->isExecuting()) {
        ULOG_EXT("Stopping proxy changes monitor");
        m_monitor->cancel();
        ULOG_EXT("Going to wait for thread to finish");
        for (int i = 0; i < kStopWaits && !m_monitor->join(1000); ++i)
            ULOG_EXT("waiting..., ", i);
        // The restore must not overlap an update still running: wait for the thread's end.
        while (!m_monitor->join(1000))
            ULOG_EXT("waiting...");
    } else if (!m_bTouched.load()) {
        ULOG_ERROR("Monitor is already stopped");
        return;
    }
    if (!m_bTouched.exchange(false))
        return;
    ULOG_EXT("Restoring original system proxy settings");
    if (m_systemProxyHelper.RestoreSystemProxySettings() != 0)
        ULOG_ERROR("Failed to restore system proxy settings");
    else
        ULOG_EXT("System proxy successfully restored");
}

bool UProxyMonitor::isConfigured()
{
    bool configured = m_monitor->isProxyConfigured();
    int error = m_monitor->errorCode();
    if (error == 0)
        return configured;
    UTHROW(error, "EXCEPTION - %s", "Proxy monitor has been stopped");
}
