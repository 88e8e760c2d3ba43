#include <CFNetwork/CFHost.h>

#include <CoreFoundation/CFHolder.h>
#include <CoreFoundation/CFRuntime.h>

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

CFTypeID HostTypeID()
{
    static const CFTypeID id = _CFRuntimeRegisterClass("CFHost");
    return id;
}

// What the worker hands over; shared with it so that a released host never waits for it.
struct Answer {
    std::mutex mutex;
    bool cancelled = false;
    bool done = false;
    std::vector<std::vector<UInt8>> addresses;
    CFStreamError error{0, 0};
    CFRunLoopSourceRef source = nullptr; // retained while the worker may signal it
    ~Answer()
    {
        if (source)
            CFRelease(source);
    }
};

} // namespace

struct __CFHost : __CFRuntimeBase {
    std::string m_name;
    CFHostClientCallBack m_callback = nullptr;
    void* m_info = nullptr;
    CFRunLoopSourceRef m_source = nullptr;
    std::vector<std::pair<CFRunLoopRef, CFHolder<CFStringRef>>> m_schedules;
    std::shared_ptr<Answer> m_answer;
    CFHolder<CFArrayRef> m_addresses;
    bool m_resolved = false;

    ~__CFHost() override
    {
        drop();
        if (m_source) {
            CFRunLoopSourceInvalidate(m_source);
            CFRelease(m_source);
        }
    }
    CFTypeID typeID() const override { return HostTypeID(); }

    void drop()
    {
        if (m_answer) {
            std::lock_guard<std::mutex> lock(m_answer->mutex);
            m_answer->cancelled = true;
        }
        m_answer.reset();
    }

    // On a loop's thread: takes the finished answer and tells the client.
    void deliver()
    {
        std::shared_ptr<Answer> answer = m_answer;
        if (!answer)
            return;
        CFStreamError error{0, 0};
        {
            std::lock_guard<std::mutex> lock(answer->mutex);
            if (!answer->done)
                return;
            error = answer->error;
            CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            for (const auto& a : answer->addresses) {
                CFHolder<CFDataRef> data(CFDataCreate(nullptr, a.data(), static_cast<CFIndex>(a.size())));
                CFArrayAppendValue(list, data.get());
            }
            m_addresses.reset(list);
        }
        m_resolved = error.error == 0;
        m_answer.reset();
        if (m_callback)
            m_callback(this, kCFHostAddresses, &error, m_info);
    }
};

namespace {

__CFHost* Host(CFHostRef a_host)
{
    return a_host && CFGetTypeID(a_host) == HostTypeID() ? a_host : nullptr;
}

void Perform(void* a_info)
{
    static_cast<__CFHost*>(a_info)->deliver();
}

void Resolve(const std::string& a_name, Answer& a_answer)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM; // one entry per address
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(a_name.c_str(), nullptr, &hints, &list);
    const int saved = errno;
    std::lock_guard<std::mutex> lock(a_answer.mutex);
    if (rc != 0) {
        a_answer.error = rc == EAI_SYSTEM ? CFStreamError{kCFStreamErrorDomainPOSIX, saved}
                                          : CFStreamError{kCFStreamErrorDomainNetDB, rc};
    } else {
        for (addrinfo* a = list; a; a = a->ai_next) {
            const auto* bytes = reinterpret_cast<const UInt8*>(a->ai_addr);
            a_answer.addresses.emplace_back(bytes, bytes + a->ai_addrlen);
        }
        freeaddrinfo(list);
    }
    a_answer.done = true;
}

} // namespace

CFTypeID CFHostGetTypeID()
{
    return HostTypeID();
}

CFHostRef CFHostCreateWithName(CFAllocatorRef, CFStringRef a_hostname)
{
    if (!a_hostname || CFGetTypeID(a_hostname) != CFStringGetTypeID())
        return nullptr;
    auto* host = new __CFHost;
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(a_hostname), kCFStringEncodingUTF8) + 1;
    std::vector<char> buf(static_cast<size_t>(size));
    if (CFStringGetCString(a_hostname, buf.data(), size, kCFStringEncodingUTF8))
        host->m_name = buf.data();
    CFRunLoopSourceContext ctx{};
    ctx.info = host;
    ctx.perform = Perform;
    host->m_source = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    return host;
}

Boolean CFHostSetClient(CFHostRef a_host, CFHostClientCallBack a_callback, CFHostClientContext* a_context)
{
    __CFHost* host = Host(a_host);
    if (!host)
        return false;
    if (!a_callback) {
        host->drop();
        host->m_callback = nullptr;
        host->m_info = nullptr;
        return true;
    }
    host->m_callback = a_callback;
    host->m_info = a_context ? a_context->info : nullptr;
    return true;
}

void CFHostScheduleWithRunLoop(CFHostRef a_host, CFRunLoopRef a_rl, CFStringRef a_mode)
{
    __CFHost* host = Host(a_host);
    if (!host || !a_rl || !a_mode)
        return;
    CFRunLoopAddSource(a_rl, host->m_source, a_mode);
    host->m_schedules.emplace_back(a_rl, CFHolder<CFStringRef>::retain(a_mode));
}

void CFHostUnscheduleFromRunLoop(CFHostRef a_host, CFRunLoopRef a_rl, CFStringRef a_mode)
{
    __CFHost* host = Host(a_host);
    if (!host || !a_rl || !a_mode)
        return;
    CFRunLoopRemoveSource(a_rl, host->m_source, a_mode);
    for (auto it = host->m_schedules.begin(); it != host->m_schedules.end(); ++it)
        if (it->first == a_rl && CFEqual(it->second.get(), a_mode)) {
            host->m_schedules.erase(it);
            break;
        }
}

Boolean CFHostStartInfoResolution(CFHostRef a_host, CFHostInfoType a_info, CFStreamError* a_error)
{
    __CFHost* host = Host(a_host);
    if (!host || a_info != kCFHostAddresses || host->m_name.empty()) {
        if (a_error)
            *a_error = CFStreamError{kCFStreamErrorDomainNetDB, EAI_NONAME};
        return false;
    }
    host->drop();
    auto answer = std::make_shared<Answer>();
    if (!host->m_callback) {
        // Without a client the call waits for the answer.
        Resolve(host->m_name, *answer);
        host->m_answer = answer;
        const CFStreamError error = answer->error;
        host->deliver();
        if (a_error)
            *a_error = error;
        return error.error == 0;
    }
    CFRetain(host->m_source);
    answer->source = host->m_source;
    host->m_answer = answer;
    std::thread([name = host->m_name, answer] {
        Resolve(name, *answer);
        std::lock_guard<std::mutex> lock(answer->mutex);
        if (!answer->cancelled)
            _CFRunLoopSourceSignalAndWake(answer->source);
    }).detach();
    return true;
}

void CFHostCancelInfoResolution(CFHostRef a_host, CFHostInfoType)
{
    if (__CFHost* host = Host(a_host))
        host->drop();
}

CFArrayRef CFHostGetAddressing(CFHostRef a_host, Boolean* a_hasBeenResolved)
{
    __CFHost* host = Host(a_host);
    if (a_hasBeenResolved)
        *a_hasBeenResolved = host && host->m_resolved;
    return host && host->m_resolved ? host->m_addresses.get() : nullptr;
}
