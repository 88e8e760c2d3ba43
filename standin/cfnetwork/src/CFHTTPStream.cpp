#include "NetConnection.h"

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CFHolder.h>
#include <CoreFoundation/CFRuntime.h>
#include <CoreFoundation/CFStreamBackend.h>

#include <cctype>
#include <mutex>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace {

CFTypeID g_messageTypeID = _CFRuntimeRegisterClass("CFHTTPMessage");

std::string utf8(CFStringRef a_str)
{
    if (!a_str)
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

// The largest response head the stream reads.
constexpr size_t kMaxHeadLine = 16 * 1024;
constexpr int kMaxHeadLines = 200;
constexpr int kMaxRedirects = 10;

} // namespace

const CFStringRef kCFHTTPVersion1_0 = CFSTR("HTTP/1.0");
const CFStringRef kCFHTTPVersion1_1 = CFSTR("HTTP/1.1");
const CFStringRef kCFStreamPropertyHTTPShouldAutoredirect = CFSTR("kCFStreamPropertyHTTPShouldAutoredirect");
const CFStringRef kCFStreamPropertyHTTPResponseHeader = CFSTR("kCFStreamPropertyHTTPResponseHeader");
const CFStringRef kCFStreamPropertyHTTPFinalURL = CFSTR("kCFStreamPropertyHTTPFinalURL");
const CFIndex kCFStreamErrorDomainHTTP = 4;
const CFIndex kCFStreamErrorDomainSSL = 3;
const CFIndex kCFStreamErrorDomainFTP = 5;
const CFIndex kCFStreamErrorDomainNetDB = 12;

struct __CFHTTPMessage : __CFRuntimeBase {
    bool m_request = true;
    std::string m_method, m_version;
    CFURLRef m_url = nullptr;
    CFIndex m_status = 0;
    std::string m_description;
    std::vector<std::pair<std::string, std::string>> m_fields;

    ~__CFHTTPMessage() override { CFRelease(m_url); }
    CFTypeID typeID() const override { return g_messageTypeID; }

    const std::string* field(const std::string& a_name) const
    {
        for (const auto& f : m_fields)
            if (strcasecmp(f.first.c_str(), a_name.c_str()) == 0)
                return &f.second;
        return nullptr;
    }
};

namespace {

__CFHTTPMessage* Message(CFHTTPMessageRef a_msg)
{
    if (!a_msg || CFGetTypeID(a_msg) != g_messageTypeID)
        return nullptr;
    return a_msg;
}

// One GET, following redirects when asked; the response head is published as soon as it is read.
class HTTPBackend : public CFReadStreamBackend {
public:
    HTTPBackend(CFURLRef a_url, std::string a_method, std::string a_version,
                std::vector<std::pair<std::string, std::string>> a_fields)
        : m_url(CFHolder<CFURLRef>::retain(a_url)), m_method(std::move(a_method)), m_version(std::move(a_version)),
          m_fields(std::move(a_fields))
    {
    }

    CFStreamError open() override
    {
        CFHolder<CFStringRef> scheme(CFURLCopyScheme(m_url.get()));
        std::string s = utf8(scheme.get());
        if (strcasecmp(s.c_str(), "http") != 0 && strcasecmp(s.c_str(), "https") != 0)
            return CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPBadURL};
        return CFStreamError{0, 0};
    }

    CFStreamError run(CFReadStreamSink& a_sink) override
    {
        CFHolder<CFURLRef> url = CFHolder<CFURLRef>::retain(m_url.get());
        for (int hop = 0;; ++hop) {
            CFHolder<CFStringRef> scheme(CFURLCopyScheme(url.get()));
            const bool tls = strcasecmp(utf8(scheme.get()).c_str(), "https") == 0;
            if (!tls && strcasecmp(utf8(scheme.get()).c_str(), "http") != 0)
                return CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPBadURL};
            CFHolder<CFStringRef> hostRef(CFURLCopyHostName(url.get()));
            const std::string host = utf8(hostRef.get());
            if (host.empty())
                return CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPBadURL};
            int port = CFURLGetPortNumber(url.get());
            if (port < 0)
                port = tls ? 443 : 80;
            CFHolder<CFStringRef> pathRef(CFURLCopyPath(url.get()));
            CFHolder<CFStringRef> queryRef(CFURLCopyQueryString(url.get(), nullptr));
            std::string target = utf8(pathRef.get());
            if (target.empty())
                target = "/";
            if (queryRef)
                target += "?" + utf8(queryRef.get());

            NetConnection conn(a_sink.cancelFD());
            CFStreamError err = conn.connect(host, port, tls);
            if (err.domain != 0)
                return err;
            std::string hostField = host.find(':') != std::string::npos ? "[" + host + "]" : host;
            if (CFURLGetPortNumber(url.get()) >= 0)
                hostField += ":" + std::to_string(port);
            std::string request = m_method + " " + target + " " + m_version + "\r\nHost: " + hostField + "\r\n";
            for (const auto& f : m_fields)
                if (strcasecmp(f.first.c_str(), "Host") != 0)
                    request += f.first + ": " + f.second + "\r\n";
            request += "Connection: close\r\n\r\n";
            err = conn.sendAll(request);
            if (err.domain != 0)
                return err;

            auto* response = new __CFHTTPMessage;
            CFHolder<CFHTTPMessageRef> holder(response);
            response->m_request = false;
            std::string line;
            if (!conn.readLine(line, kMaxHeadLine, &err))
                return err;
            // "HTTP/1.x NNN text"
            if (line.compare(0, 5, "HTTP/") != 0 || line.size() < 12 || line[8] != ' ' ||
                !std::isdigit(static_cast<unsigned char>(line[9])) ||
                !std::isdigit(static_cast<unsigned char>(line[10])) ||
                !std::isdigit(static_cast<unsigned char>(line[11])))
                return CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure};
            response->m_version = line.substr(0, 8);
            response->m_status = std::stoi(line.substr(9, 3));
            response->m_description = line.size() > 13 ? line.substr(13) : std::string();
            for (int n = 0;; ++n) {
                if (n > kMaxHeadLines)
                    return CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure};
                if (!conn.readLine(line, kMaxHeadLine, &err))
                    return err;
                if (line.empty())
                    break;
                size_t colon = line.find(':');
                if (colon == std::string::npos || colon == 0)
                    return CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure};
                std::string value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.erase(0, 1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                    value.pop_back();
                response->m_fields.emplace_back(line.substr(0, colon), value);
            }
            const std::string* location = response->field("Location");
            const CFIndex status = response->m_status;
            const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                                  location && autoredirect();
            if (redirect) {
                if (hop >= kMaxRedirects)
                    return CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPRedirectionLoop};
                CFHolder<CFURLRef> next(resolve(url.get(), *location, tls, host, port));
                if (!next)
                    return CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPBadURL};
                url = std::move(next);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                response->m_url = static_cast<CFURLRef>(CFRetain(url.get()));
                m_response = std::move(holder);
            }
            const std::string* encoding = response->field("Transfer-Encoding");
            if (encoding && strcasecmp(encoding->c_str(), "identity") != 0)
                return readChunked(conn, a_sink);
            const std::string* lengthField = response->field("Content-Length");
            long long length = -1;
            if (lengthField) {
                if (lengthField->empty() || lengthField->size() > 18 ||
                    lengthField->find_first_not_of("0123456789") != std::string::npos)
                    return CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure};
                length = std::stoll(*lengthField);
            }
            return readBody(conn, a_sink, length);
        }
    }

    CFTypeRef copyProperty(CFStringRef a_name) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (CFEqual(a_name, kCFStreamPropertyHTTPResponseHeader) && m_response)
            return CFRetain(m_response.get());
        if (CFEqual(a_name, kCFStreamPropertyHTTPFinalURL) && m_response)
            return CFRetain(m_response.get()->m_url);
        if (CFEqual(a_name, kCFStreamPropertyHTTPShouldAutoredirect))
            return CFRetain(m_autoredirect ? kCFBooleanTrue : kCFBooleanFalse);
        return nullptr;
    }

    bool setProperty(CFStringRef a_name, CFTypeRef a_value) override
    {
        if (!CFEqual(a_name, kCFStreamPropertyHTTPShouldAutoredirect) || !a_value ||
            CFGetTypeID(a_value) != CFBooleanGetTypeID())
            return false;
        std::lock_guard<std::mutex> lock(m_lock);
        m_autoredirect = CFBooleanGetValue(static_cast<CFBooleanRef>(a_value));
        return true;
    }

private:
    // The body up to a_length bytes (-1: to the end of the connection); a body cut short by the
    // peer's close is an error, not a shorter script.
    static CFStreamError readBody(NetConnection& a_conn, CFReadStreamSink& a_sink, long long a_length)
    {
        char buf[8192];
        CFStreamError err{0, 0};
        while (a_length != 0) {
            size_t want = sizeof buf;
            if (a_length > 0 && static_cast<unsigned long long>(a_length) < want)
                want = static_cast<size_t>(a_length);
            long n = a_conn.receive(buf, want, &err);
            if (n < 0)
                return err;
            if (n == 0)
                return a_length < 0 ? CFStreamError{0, 0}
                                    : CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure};
            if (!a_sink.write(buf, static_cast<size_t>(n)))
                return CFStreamError{0, 0};
            if (a_length > 0)
                a_length -= n;
        }
        return CFStreamError{0, 0};
    }

    // "chunked": hexadecimal sizes (extensions ignored), the last one 0, then trailer lines.
    static CFStreamError readChunked(NetConnection& a_conn, CFReadStreamSink& a_sink)
    {
        const CFStreamError bad{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure};
        CFStreamError err{0, 0};
        std::string line;
        for (;;) {
            if (!a_conn.readLine(line, kMaxHeadLine, &err))
                return err;
            const std::string size = line.substr(0, line.find(';'));
            if (size.empty() || size.size() > 15 ||
                size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return bad;
            const long long n = std::stoll(size, nullptr, 16);
            if (n == 0)
                break;
            err = readBody(a_conn, a_sink, n);
            if (err.domain != 0 || a_sink.cancelled())
                return err;
            if (!a_conn.readLine(line, kMaxHeadLine, &err))
                return err;
            if (!line.empty())
                return bad;
        }
        for (int i = 0; i < kMaxHeadLines; ++i) {
            if (!a_conn.readLine(line, kMaxHeadLine, &err))
                return CFStreamError{0, 0}; // a missing trailer end after the last chunk is tolerated
            if (line.empty())
                return CFStreamError{0, 0};
        }
        return bad;
    }

    CFHolder<CFURLRef> m_url;
    std::string m_method, m_version;
    std::vector<std::pair<std::string, std::string>> m_fields;
    std::mutex m_lock;
    bool m_autoredirect = false;
    CFHolder<CFHTTPMessageRef> m_response;

    bool autoredirect()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_autoredirect;
    }

    // A Location value against the URL it answered: absolute, "//authority/...", "/path" or
    // relative to the current folder.
    static CFURLRef resolve(CFURLRef a_base, const std::string& a_location, bool a_tls, const std::string& a_host,
                            int a_port)
    {
        std::string text;
        size_t colon = a_location.find(':');
        size_t slash = a_location.find('/');
        const std::string scheme = a_tls ? "https:" : "http:";
        const std::string authority =
            "//" + (a_host.find(':') != std::string::npos ? "[" + a_host + "]" : a_host) + ":" + std::to_string(a_port);
        if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
            text = a_location;
        } else if (a_location.compare(0, 2, "//") == 0) {
            text = scheme + a_location;
        } else if (!a_location.empty() && a_location[0] == '/') {
            text = scheme + authority + a_location;
        } else {
            CFHolder<CFStringRef> pathRef(CFURLCopyPath(a_base));
            std::string path = utf8(pathRef.get());
            path = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
            if (path.empty())
                path = "/";
            text = scheme + authority + path + a_location;
        }
        CFHolder<CFStringRef> str(cfString(text));
        return str ? CFURLCreateWithString(nullptr, str.get(), nullptr) : nullptr;
    }
};

} // namespace

CFTypeID CFHTTPMessageGetTypeID()
{
    return g_messageTypeID;
}

CFHTTPMessageRef CFHTTPMessageCreateRequest(CFAllocatorRef, CFStringRef a_method, CFURLRef a_url, CFStringRef a_version)
{
    if (!a_method || !a_url)
        return nullptr;
    auto* m = new __CFHTTPMessage;
    m->m_method = utf8(a_method);
    m->m_version = a_version ? utf8(a_version) : "HTTP/1.1";
    m->m_url = static_cast<CFURLRef>(CFRetain(a_url));
    return m;
}

CFHTTPMessageRef CFHTTPMessageCreateResponse(CFAllocatorRef, CFIndex a_status, CFStringRef a_description,
                                             CFStringRef a_version)
{
    auto* m = new __CFHTTPMessage;
    m->m_request = false;
    m->m_status = a_status;
    m->m_description = utf8(a_description);
    m->m_version = a_version ? utf8(a_version) : "HTTP/1.1";
    return m;
}

void CFHTTPMessageSetHeaderFieldValue(CFHTTPMessageRef a_message, CFStringRef a_field, CFStringRef a_value)
{
    __CFHTTPMessage* m = Message(a_message);
    if (!m || !a_field)
        return;
    const std::string name = utf8(a_field);
    for (auto it = m->m_fields.begin(); it != m->m_fields.end(); ++it)
        if (strcasecmp(it->first.c_str(), name.c_str()) == 0) {
            m->m_fields.erase(it);
            break;
        }
    if (a_value)
        m->m_fields.emplace_back(name, utf8(a_value));
}

CFStringRef CFHTTPMessageCopyHeaderFieldValue(CFHTTPMessageRef a_message, CFStringRef a_field)
{
    __CFHTTPMessage* m = Message(a_message);
    if (!m || !a_field)
        return nullptr;
    const std::string* v = m->field(utf8(a_field));
    return v ? cfString(*v) : nullptr;
}

CFIndex CFHTTPMessageGetResponseStatusCode(CFHTTPMessageRef a_response)
{
    __CFHTTPMessage* m = Message(a_response);
    return m && !m->m_request ? m->m_status : 0;
}

CFURLRef CFHTTPMessageCopyRequestURL(CFHTTPMessageRef a_request)
{
    __CFHTTPMessage* m = Message(a_request);
    return m && m->m_url ? static_cast<CFURLRef>(CFRetain(m->m_url)) : nullptr;
}

CFReadStreamRef CFReadStreamCreateForHTTPRequest(CFAllocatorRef, CFHTTPMessageRef a_request)
{
    __CFHTTPMessage* m = Message(a_request);
    if (!m || !m->m_request)
        return nullptr;
    return _CFReadStreamCreateWithBackend(
        std::make_unique<HTTPBackend>(m->m_url, m->m_method, m->m_version, m->m_fields));
}
