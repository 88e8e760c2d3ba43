#include <desktop/DoDNSResolution.h>

#include <desktop/CFValues.h>

#include <netdb.h>
#include <sys/socket.h>

DoDNSResolution::~DoDNSResolution()
{
    stopResolution();
}

bool DoDNSResolution::startResolution(const QString& a_host, int)
{
    if (m_host)
        stopResolution();
    m_isInProgress = false;
    CFHolder<CFStringRef> name = cfString(a_host);
    m_host = name ? CFHostCreateWithName(kCFAllocatorDefault, name.get()) : nullptr;
    if (!m_host)
        return false;
    CFHostClientContext ctx{0, this, nullptr, nullptr, nullptr};
    if (!CFHostSetClient(m_host, &DoDNSResolution::dnsCB, &ctx))
        return false;
    m_runLoop = CFRunLoopGetCurrent();
    CFHostScheduleWithRunLoop(m_host, m_runLoop, kCFRunLoopDefaultMode);
    CFStreamError error{0, 0};
    if (CFHostStartInfoResolution(m_host, kCFHostAddresses, &error))
        m_isInProgress = true;
    return m_isInProgress;
}

void DoDNSResolution::stopResolution()
{
    if (m_host) {
        CFHostSetClient(m_host, nullptr, nullptr);
        CFHostUnscheduleFromRunLoop(m_host, m_runLoop, kCFRunLoopDefaultMode);
        CFRelease(m_host);
        m_host = nullptr;
    }
    m_isInProgress = false;
}

NSError DoDNSResolution::errorForStreamError(const CFStreamError& a_error)
{
    NSError error;
    switch (a_error.domain) {
    case kCFStreamErrorDomainCustom:
        error.domain = QStringLiteral("kCFStreamErrorDomainCustom");
        break;
    case kCFStreamErrorDomainPOSIX:
        error.domain = QStringLiteral("kCFStreamErrorDomainPOSIX");
        break;
    case kCFStreamErrorDomainMacOSStatus:
        error.domain = QStringLiteral("kCFStreamErrorDomainMacOSStatus");
        break;
    default:
        error.domain = QStringLiteral("Unknown");
        break;
    }
    error.code = a_error.error;
    return error;
}

void DoDNSResolution::dnsCB(CFHostRef a_host, CFHostInfoType, const CFStreamError* a_error, void* a_info)
{
    auto* self = static_cast<DoDNSResolution*>(a_info);
    QStringList list;
    Boolean resolved = false;
    CFArrayRef addresses = CFHostGetAddressing(a_host, &resolved);
    if (addresses && resolved && CFArrayGetCount(addresses) > 0) {
        for (CFIndex i = 0, n = CFArrayGetCount(addresses); i < n; ++i) {
            auto data = static_cast<CFDataRef>(CFArrayGetValueAtIndex(addresses, i));
            const CFIndex len = CFDataGetLength(data);
            sockaddr_storage sa{};
            if (len <= 0 || static_cast<size_t>(len) > sizeof(sa))
                continue;
            CFDataGetBytes(data, CFRangeMake(0, len), reinterpret_cast<UInt8*>(&sa));
            char host[1025] = "";
            char service[32] = "";
            if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), static_cast<socklen_t>(len), host, sizeof(host), service,
                            sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) == 0)
                list.append(QString::fromLatin1(host));
        }
    }
    // Set before the delegate hears, so that it may start anew from inside the call.
    self->m_isInProgress = false;
    if (!list.isEmpty()) {
        if (self->m_delegate)
            self->m_delegate->DoDNSResolutionSuccess(list);
    } else if (self->m_delegate) {
        self->m_delegate->DoDNSResolutionFailed(errorForStreamError(a_error ? *a_error : CFStreamError{0, 0}));
    }
}
