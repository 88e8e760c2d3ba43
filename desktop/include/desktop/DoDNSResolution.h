// Resolves one host name without blocking on the current thread's CFRunLoop: the numeric
// address texts in the resolver's order, or an error whose domain names the stream-error
// domain ("kCFStreamErrorDomainCustom", "kCFStreamErrorDomainPOSIX",
// "kCFStreamErrorDomainMacOSStatus", else "Unknown") and whose code is the stream error's.
// A new start silences the one under way.
#pragma once

#include <desktop/UserPreference.h>

#include <CFNetwork/CFHost.h>

#include <QStringList>

class DoDNSResolutionProtocol {
public:
    // Both optional: a delegate that does not override one receives nothing for it.
    virtual void DoDNSResolutionSuccess(const QStringList& /*a_addresses*/) {}
    virtual void DoDNSResolutionFailed(const NSError& /*a_error*/) {}

protected:
    ~DoDNSResolutionProtocol() = default;
};

class DoDNSResolution {
public:
    DoDNSResolution() = default;
    ~DoDNSResolution();
    DoDNSResolution(const DoDNSResolution&) = delete;
    DoDNSResolution& operator=(const DoDNSResolution&) = delete;

    // a_operation is accepted and ignored. True when the resolution is under way.
    bool startResolution(const QString& a_host, int a_operation);
    void stopResolution();

    bool isInProgress() const { return m_isInProgress; }
    void setIsInProgress(bool a_value) { m_isInProgress = a_value; }
    DoDNSResolutionProtocol* delegate() const { return m_delegate; }
    void setDelegate(DoDNSResolutionProtocol* a_delegate) { m_delegate = a_delegate; }

    // The error reported for a failed resolution's stream error.
    static NSError errorForStreamError(const CFStreamError& a_error);

private:
    static void dnsCB(CFHostRef a_host, CFHostInfoType a_type, const CFStreamError* a_error, void* a_info);

    CFHostRef m_host = nullptr;
    CFRunLoopRef m_runLoop = nullptr;
    bool m_isInProgress = false;
    DoDNSResolutionProtocol* m_delegate = nullptr;
};
