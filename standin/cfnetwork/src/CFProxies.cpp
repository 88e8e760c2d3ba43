#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CFHolder.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef CFNETWORK_PAC_EVALUATOR
#error "CFNETWORK_PAC_EVALUATOR names the PAC evaluator program"
#endif

const CFStringRef kCFProxyTypeKey = CFSTR("kCFProxyTypeKey");
const CFStringRef kCFProxyHostNameKey = CFSTR("kCFProxyHostNameKey");
const CFStringRef kCFProxyPortNumberKey = CFSTR("kCFProxyPortNumberKey");
const CFStringRef kCFProxyAutoConfigurationURLKey = CFSTR("kCFProxyAutoConfigurationURLKey");
const CFStringRef kCFProxyTypeNone = CFSTR("kCFProxyTypeNone");
const CFStringRef kCFProxyTypeHTTP = CFSTR("kCFProxyTypeHTTP");
const CFStringRef kCFProxyTypeHTTPS = CFSTR("kCFProxyTypeHTTPS");
const CFStringRef kCFProxyTypeSOCKS = CFSTR("kCFProxyTypeSOCKS");
const CFStringRef kCFProxyTypeFTP = CFSTR("kCFProxyTypeFTP");
const CFStringRef kCFProxyTypeAutoConfigurationURL = CFSTR("kCFProxyTypeAutoConfigurationURL");
const CFStringRef kCFErrorDomainCFNetwork = CFSTR("kCFErrorDomainCFNetwork");

namespace {

// Limits of one PAC execution: the script's download and the evaluator's run.
constexpr size_t kMaxScript = 4 * 1000 * 1000;
constexpr size_t kMaxAnswer = 64 * 1024;
constexpr int kEvalSeconds = 5;
constexpr rlim_t kEvalMemory = 256 * 1024 * 1024;
constexpr CFIndex kPACFileError = 308; // kCFErrorPACFileError
constexpr uid_t kNobody = 65534;
// The sanitizers reserve terabytes of shadow address space and write files of their own: their
// builds rely on the evaluator's own heap limit and set no address-space or file-size limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kStrictProcessLimits = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kStrictProcessLimits = false;
#else
constexpr bool kStrictProcessLimits = true;
#endif
#else
constexpr bool kStrictProcessLimits = true;
#endif

std::string utf8(CFStringRef a_str)
{
    if (!a_str || CFGetTypeID(a_str) != CFStringGetTypeID())
        return {};
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(a_str), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(a_str, out.data(), size, kCFStringEncodingUTF8))
        return {};
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

CFStringRef cfString(const std::string& a_text)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(a_text.data()),
                                   static_cast<CFIndex>(a_text.size()), kCFStringEncodingUTF8, false);
}

bool flagSet(CFDictionaryRef a_dict, CFStringRef a_key)
{
    CFTypeRef v = CFDictionaryGetValue(a_dict, a_key);
    SInt32 n = 0;
    return v && CFGetTypeID(v) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &n) && n != 0;
}

CFDictionaryRef proxyEntry(CFStringRef a_type, CFStringRef a_host, SInt32 a_port)
{
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, kCFProxyTypeKey, a_type);
    if (a_host) {
        CFHolder<CFNumberRef> port(CFNumberCreate(nullptr, kCFNumberSInt32Type, &a_port));
        CFDictionarySetValue(d, kCFProxyHostNameKey, a_host);
        CFDictionarySetValue(d, kCFProxyPortNumberKey, port.get());
    }
    return d;
}

void appendEntry(CFMutableArrayRef a_list, CFDictionaryRef a_entry)
{
    CFArrayAppendValue(a_list, a_entry);
    CFRelease(a_entry);
}

// A configured proxy of the settings, when enabled with host and port.
bool addConfigured(CFMutableArrayRef a_list, CFDictionaryRef a_settings, CFStringRef a_enable, CFStringRef a_hostKey,
                   CFStringRef a_portKey, CFStringRef a_type)
{
    if (!flagSet(a_settings, a_enable))
        return false;
    CFTypeRef host = CFDictionaryGetValue(a_settings, a_hostKey);
    CFTypeRef port = CFDictionaryGetValue(a_settings, a_portKey);
    SInt32 n = 0;
    if (!host || CFGetTypeID(host) != CFStringGetTypeID() || !port || CFGetTypeID(port) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(port), kCFNumberSInt32Type, &n))
        return false;
    appendEntry(a_list, proxyEntry(a_type, static_cast<CFStringRef>(host), n));
    return true;
}

// An exceptions entry: address/prefix for IPv4 literals, else a shell pattern (case ignored).
bool excluded(const std::string& a_host, const std::string& a_entry)
{
    size_t slash = a_entry.find('/');
    if (slash != std::string::npos) {
        std::string net = a_entry.substr(0, slash);
        int dots = 0;
        for (char c : net)
            dots += c == '.';
        for (; dots < 3; ++dots)
            net += ".0";
        in_addr a{}, n{};
        const int plen = std::atoi(a_entry.c_str() + slash + 1);
        if (::inet_pton(AF_INET, a_host.c_str(), &a) != 1 || ::inet_pton(AF_INET, net.c_str(), &n) != 1 || plen < 0 ||
            plen > 32)
            return false;
        const uint32_t mask = plen == 0 ? 0 : htonl(~uint32_t(0) << (32 - plen));
        return (a.s_addr & mask) == (n.s_addr & mask);
    }
    return ::fnmatch(a_entry.c_str(), a_host.c_str(), FNM_CASEFOLD) == 0;
}

} // namespace

CFArrayRef CFNetworkCopyProxiesForURL(CFURLRef a_url, CFDictionaryRef a_settings)
{
    if (!a_url || !a_settings)
        return nullptr;
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (flagSet(a_settings, kSCPropNetProxiesProxyAutoConfigEnable)) {
        CFTypeRef text = CFDictionaryGetValue(a_settings, kSCPropNetProxiesProxyAutoConfigURLString);
        CFHolder<CFURLRef> pac(text && CFGetTypeID(text) == CFStringGetTypeID()
                                   ? CFURLCreateWithString(nullptr, static_cast<CFStringRef>(text), nullptr)
                                   : nullptr);
        if (pac) {
            CFMutableDictionaryRef d =
                CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            CFDictionarySetValue(d, kCFProxyTypeKey, kCFProxyTypeAutoConfigurationURL);
            CFDictionarySetValue(d, kCFProxyAutoConfigurationURLKey, pac.get());
            appendEntry(list, d);
            return list;
        }
    }
    CFHolder<CFStringRef> schemeRef(CFURLCopyScheme(a_url));
    CFHolder<CFStringRef> hostRef(CFURLCopyHostName(a_url));
    const std::string scheme = utf8(schemeRef.get());
    const std::string host = utf8(hostRef.get());
    bool skip = flagSet(a_settings, kSCPropNetProxiesExcludeSimpleHostnames) && host.find('.') == std::string::npos &&
                host.find(':') == std::string::npos;
    CFTypeRef exceptions = CFDictionaryGetValue(a_settings, kSCPropNetProxiesExceptionsList);
    if (!skip && exceptions && CFGetTypeID(exceptions) == CFArrayGetTypeID()) {
        CFArrayRef arr = static_cast<CFArrayRef>(exceptions);
        for (CFIndex i = 0; i < CFArrayGetCount(arr) && !skip; ++i)
            skip = excluded(host, utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(arr, i))));
    }
    bool any = false;
    if (!skip) {
        if (strcasecmp(scheme.c_str(), "https") == 0)
            any |= addConfigured(list, a_settings, kSCPropNetProxiesHTTPSEnable, kSCPropNetProxiesHTTPSProxy,
                                 kSCPropNetProxiesHTTPSPort, kCFProxyTypeHTTPS);
        else if (strcasecmp(scheme.c_str(), "http") == 0)
            any |= addConfigured(list, a_settings, kSCPropNetProxiesHTTPEnable, kSCPropNetProxiesHTTPProxy,
                                 kSCPropNetProxiesHTTPPort, kCFProxyTypeHTTP);
        else if (strcasecmp(scheme.c_str(), "ftp") == 0)
            any |= addConfigured(list, a_settings, kSCPropNetProxiesFTPEnable, kSCPropNetProxiesFTPProxy,
                                 kSCPropNetProxiesFTPPort, kCFProxyTypeFTP);
        any |= addConfigured(list, a_settings, kSCPropNetProxiesSOCKSEnable, kSCPropNetProxiesSOCKSProxy,
                             kSCPropNetProxiesSOCKSPort, kCFProxyTypeSOCKS);
    }
    if (!any)
        appendEntry(list, proxyEntry(kCFProxyTypeNone, nullptr, 0));
    return list;
}

namespace {

// One PAC execution. The run-loop source holds one reference and the worker thread another;
// the source's end (its last release) abandons the work: the child is killed, a download closed.
struct PacJob {
    std::atomic<int> refs{1};
    std::mutex lock;
    bool cancelled = false;
    pid_t child = -1;
    CFReadStreamRef stream = nullptr; // the download in progress

    CFURLRef pacURL = nullptr;
    std::string script;
    std::string targetURL, host;
    bool httpsTarget = false;

    bool done = false;
    bool delivered = false;
    CFArrayRef result = nullptr;
    CFErrorRef error = nullptr;

    CFRunLoopSourceRef source = nullptr; // not retained; valid while the source lives
    CFProxyAutoConfigurationResultCallback callback = nullptr;
    CFStreamClientContext client{};

    ~PacJob()
    {
        CFRelease(pacURL);
        CFRelease(result);
        CFRelease(error);
        if (client.release && client.info)
            client.release(client.info);
    }
    void ref() { refs.fetch_add(1); }
    void unref()
    {
        if (refs.fetch_sub(1) == 1)
            delete this;
    }
    void cancel()
    {
        std::lock_guard<std::mutex> l(lock);
        cancelled = true;
        source = nullptr;
        if (child > 0)
            ::kill(child, SIGKILL);
        if (stream)
            CFReadStreamClose(stream);
    }
    bool isCancelled()
    {
        std::lock_guard<std::mutex> l(lock);
        return cancelled;
    }
};

void fail(PacJob* a_job, const std::string& a_text)
{
    CFHolder<CFStringRef> text(cfString(a_text));
    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {text.get()};
    CFHolder<CFDictionaryRef> info(
        CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    a_job->error = CFErrorCreate(nullptr, kCFErrorDomainCFNetwork, kPACFileError, info.get());
}

CFReadStreamRef createStream(CFURLRef a_url)
{
    CFHolder<CFStringRef> schemeRef(CFURLCopyScheme(a_url));
    const std::string scheme = utf8(schemeRef.get());
    if (scheme.empty() || strcasecmp(scheme.c_str(), "file") == 0)
        return CFReadStreamCreateWithFile(nullptr, a_url);
    if (strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0) {
        CFHolder<CFHTTPMessageRef> req(CFHTTPMessageCreateRequest(nullptr, CFSTR("GET"), a_url, kCFHTTPVersion1_0));
        CFReadStreamRef s = CFReadStreamCreateForHTTPRequest(nullptr, req.get());
        CFReadStreamSetProperty(s, kCFStreamPropertyHTTPShouldAutoredirect, kCFBooleanTrue);
        return s;
    }
    if (strcasecmp(scheme.c_str(), "ftp") == 0)
        return CFReadStreamCreateWithFTPURL(nullptr, a_url);
    return nullptr;
}

// The script's bytes; false (with the reason) when it cannot be had.
bool download(PacJob* a_job, std::string& a_script, std::string& a_why)
{
    CFReadStreamRef stream = createStream(a_job->pacURL);
    if (!stream) {
        a_why = "unsupported PAC URL";
        return false;
    }
    {
        std::lock_guard<std::mutex> l(a_job->lock);
        if (a_job->cancelled) {
            CFRelease(stream);
            return false;
        }
        a_job->stream = stream;
    }
    bool ok = CFReadStreamOpen(stream);
    UInt8 buf[8192];
    while (ok) {
        CFIndex n = CFReadStreamRead(stream, buf, sizeof buf);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        a_script.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        if (a_script.size() > kMaxScript) {
            a_why = "PAC file too large";
            ok = false;
        }
    }
    if (ok && CFReadStreamGetStatus(stream) != kCFStreamStatusAtEnd)
        ok = false;
    CFTypeRef head = CFReadStreamCopyProperty(stream, kCFStreamPropertyHTTPResponseHeader);
    if (head) {
        CFIndex status = CFHTTPMessageGetResponseStatusCode(static_cast<CFHTTPMessageRef>(const_cast<void*>(head)));
        if (status > 299) {
            a_why = "HTTP status " + std::to_string(status);
            ok = false;
        }
        CFRelease(head);
    }
    {
        std::lock_guard<std::mutex> l(a_job->lock);
        a_job->stream = nullptr;
    }
    CFReadStreamClose(stream);
    CFRelease(stream);
    if (!ok && a_why.empty())
        a_why = "PAC file download failed";
    return ok;
}

std::string myAddress()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "127.0.0.1";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    ::inet_pton(AF_INET, "198.51.100.1", &to.sin_addr);
    std::string out = "127.0.0.1";
    sockaddr_in me{};
    socklen_t len = sizeof me;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) == 0) {
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &me.sin_addr, text, sizeof text))
            out = text;
    }
    ::close(fd);
    return out;
}

// Runs the evaluator on the script; its answer, or false with the reason.
bool evaluate(PacJob* a_job, const std::string& a_script, std::string& a_answer, std::string& a_why)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        a_why = "socketpair failed";
        return false;
    }
    const char* program = CFNETWORK_PAC_EVALUATOR;
    char* const argv[] = {const_cast<char*>(program), nullptr};
    char* const envp[] = {nullptr};
    const bool root = ::geteuid() == 0 || ::getuid() == 0;
    pid_t pid;
    {
        std::lock_guard<std::mutex> l(a_job->lock);
        if (a_job->cancelled) {
            ::close(sv[0]);
            ::close(sv[1]);
            return false;
        }
        pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls until exec.
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0)
                ::dup2(devnull, 2);
            ::syscall(SYS_close_range, 3U, ~0U, 0U);
            rlimit cpu{kEvalSeconds, kEvalSeconds};
            rlimit mem{kEvalMemory, kEvalMemory};
            rlimit none{0, 0};
            ::setrlimit(RLIMIT_CPU, &cpu);
            if (kStrictProcessLimits)
                ::setrlimit(RLIMIT_AS, &mem);
            if (kStrictProcessLimits)
                ::setrlimit(RLIMIT_FSIZE, &none);
            ::setrlimit(RLIMIT_CORE, &none);
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(4);
            ::execve(program, argv, envp);
            ::_exit(5);
        }
        a_job->child = pid;
    }
    ::close(sv[1]);
    if (pid < 0) {
        ::close(sv[0]);
        a_why = "fork failed";
        return false;
    }
    const int fd = sv[0];
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string input = a_job->targetURL + "\n" + a_job->host + "\n" + myAddress() + "\n" + a_script;
    size_t sent = 0;
    bool shutWrite = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEvalSeconds);
    bool timedOut = false;
    for (;;) {
        if (!shutWrite && sent == input.size()) {
            ::shutdown(fd, SHUT_WR);
            shutWrite = true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (shutWrite ? 0 : POLLOUT)), 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            continue;
        if (p.revents & POLLOUT) {
            ssize_t w = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (w > 0)
                sent += static_cast<size_t>(w);
            else if (w < 0 && errno != EAGAIN) {
                sent = input.size();
                shutWrite = true;
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r > 0) {
                a_answer.append(buf, static_cast<size_t>(r));
                if (a_answer.size() > kMaxAnswer)
                    break;
            } else if (r == 0 || errno != EAGAIN) {
                break;
            }
        }
    }
    ::close(fd);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> l(a_job->lock);
        a_job->child = -1;
    }
    if (timedOut) {
        a_why = "PAC script did not answer in time";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        a_why = "PAC script failed";
        return false;
    }
    return true;
}

// "PROXY h:p; DIRECT; SOCKS h:p" → proxy dictionaries; unusable entries are left out.
CFArrayRef parseAnswer(const std::string& a_answer, bool a_https)
{
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    size_t pos = 0;
    while (pos <= a_answer.size()) {
        size_t end = a_answer.find(';', pos);
        std::string item = a_answer.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? a_answer.size() + 1 : end + 1;
        size_t b = item.find_first_not_of(" \t\r\n");
        if (b == std::string::npos)
            continue;
        item = item.substr(b, item.find_last_not_of(" \t\r\n") - b + 1);
        size_t sp = item.find_first_of(" \t");
        std::string kind = item.substr(0, sp);
        std::string where = sp == std::string::npos ? std::string() : item.substr(item.find_first_not_of(" \t", sp));
        if (strcasecmp(kind.c_str(), "DIRECT") == 0) {
            appendEntry(list, proxyEntry(kCFProxyTypeNone, nullptr, 0));
            continue;
        }
        CFStringRef type = nullptr;
        if (strcasecmp(kind.c_str(), "PROXY") == 0 || strcasecmp(kind.c_str(), "HTTP") == 0)
            type = a_https ? kCFProxyTypeHTTPS : kCFProxyTypeHTTP;
        else if (strcasecmp(kind.c_str(), "HTTPS") == 0)
            type = kCFProxyTypeHTTPS;
        else if (strncasecmp(kind.c_str(), "SOCKS", 5) == 0)
            type = kCFProxyTypeSOCKS;
        size_t colon = where.rfind(':');
        if (!type || colon == std::string::npos || colon == 0 || where.find_first_of(" \t") != std::string::npos)
            continue;
        std::string host = where.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        const std::string port = where.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) > 65535)
            continue;
        CFHolder<CFStringRef> h(cfString(host));
        if (h)
            appendEntry(list, proxyEntry(type, h.get(), std::stoi(port)));
    }
    return list;
}

void work(PacJob* a_job)
{
    std::string script = a_job->script, why, answer;
    bool ok = !script.empty() || download(a_job, script, why);
    if (ok)
        ok = evaluate(a_job, script, answer, why);
    std::lock_guard<std::mutex> l(a_job->lock);
    if (!a_job->cancelled) {
        if (ok)
            a_job->result = parseAnswer(answer, a_job->httpsTarget);
        else
            fail(a_job, why);
        a_job->done = true;
        if (a_job->source)
            _CFRunLoopSourceSignalAndWake(a_job->source);
    }
}

void jobPerform(void* a_info)
{
    auto* job = static_cast<PacJob*>(a_info);
    CFArrayRef result;
    CFErrorRef error;
    {
        std::lock_guard<std::mutex> l(job->lock);
        if (!job->done || job->delivered || job->cancelled)
            return;
        job->delivered = true;
        result = job->result;
        error = job->error;
    }
    if (job->callback)
        job->callback(job->client.info, result, error);
}

const void* jobRetain(const void* a_info)
{
    static_cast<PacJob*>(const_cast<void*>(a_info))->ref();
    return a_info;
}

void jobRelease(const void* a_info)
{
    auto* job = static_cast<PacJob*>(const_cast<void*>(a_info));
    // The source's own reference ends with the source: nothing may answer any more.
    job->cancel();
    job->unref();
}

CFRunLoopSourceRef start(PacJob* a_job, CFURLRef a_target, CFProxyAutoConfigurationResultCallback a_cb,
                         CFStreamClientContext* a_client)
{
    a_job->targetURL = utf8(CFURLGetString(a_target));
    CFHolder<CFStringRef> host(CFURLCopyHostName(a_target));
    CFHolder<CFStringRef> scheme(CFURLCopyScheme(a_target));
    a_job->host = utf8(host.get());
    a_job->httpsTarget = strcasecmp(utf8(scheme.get()).c_str(), "https") == 0;
    if (a_job->targetURL.find('\n') != std::string::npos || a_job->host.find('\n') != std::string::npos) {
        delete a_job;
        return nullptr;
    }
    a_job->callback = a_cb;
    if (a_client) {
        a_job->client = *a_client;
        if (a_job->client.retain && a_job->client.info)
            a_job->client.info = a_job->client.retain(a_job->client.info);
    }
    CFRunLoopSourceContext ctx{};
    ctx.info = a_job;
    ctx.perform = jobPerform;
    ctx.release = jobRelease;
    // The source takes over the first reference: no retain callback runs at creation.
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    a_job->source = source;
    ctx.retain = jobRetain;
    a_job->ref();
    std::thread([a_job] {
        work(a_job);
        a_job->unref();
    }).detach();
    return source;
}

} // namespace

CFArrayRef _CFNetworkCopyProxiesFromPACAnswer(CFStringRef a_answer, CFURLRef a_targetURL)
{
    if (!a_answer || CFGetTypeID(a_answer) != CFStringGetTypeID())
        return nullptr;
    CFHolder<CFStringRef> scheme(a_targetURL ? CFURLCopyScheme(a_targetURL) : nullptr);
    return parseAnswer(utf8(a_answer), strcasecmp(utf8(scheme.get()).c_str(), "https") == 0);
}

CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationURL(CFURLRef a_pacURL, CFURLRef a_targetURL,
                                                             CFProxyAutoConfigurationResultCallback a_cb,
                                                             CFStreamClientContext* a_client)
{
    if (!a_pacURL || !a_targetURL || !a_cb)
        return nullptr;
    auto* job = new PacJob;
    job->pacURL = static_cast<CFURLRef>(CFRetain(a_pacURL));
    return start(job, a_targetURL, a_cb, a_client);
}

CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationScript(CFStringRef a_script, CFURLRef a_targetURL,
                                                                CFProxyAutoConfigurationResultCallback a_cb,
                                                                CFStreamClientContext* a_client)
{
    if (!a_script || !a_targetURL || !a_cb)
        return nullptr;
    auto* job = new PacJob;
    job->script = utf8(a_script);
    if (job->script.empty()) {
        delete job;
        return nullptr;
    }
    return start(job, a_targetURL, a_cb, a_client);
}
