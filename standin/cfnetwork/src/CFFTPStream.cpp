#include "NetConnection.h"

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CFHolder.h>
#include <CoreFoundation/CFStreamBackend.h>

#include <cstdio>
#include <string>

namespace {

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

constexpr size_t kMaxReplyLine = 4096;

// One file by passive-mode RETR.
class FTPBackend : public CFReadStreamBackend {
public:
    explicit FTPBackend(CFURLRef a_url) : m_url(CFHolder<CFURLRef>::retain(a_url)) {}

    CFStreamError open() override
    {
        CFHolder<CFStringRef> host(CFURLCopyHostName(m_url.get()));
        if (utf8(host.get()).empty())
            return CFStreamError{kCFStreamErrorDomainFTP, 0};
        return CFStreamError{0, 0};
    }

    CFStreamError run(CFReadStreamSink& a_sink) override
    {
        CFHolder<CFStringRef> hostRef(CFURLCopyHostName(m_url.get()));
        CFHolder<CFStringRef> userRef(CFURLCopyUserName(m_url.get()));
        CFHolder<CFStringRef> passRef(CFURLCopyPassword(m_url.get()));
        CFHolder<CFStringRef> pathRef(CFURLCopyFileSystemPath(m_url.get(), kCFURLPOSIXPathStyle));
        const std::string host = utf8(hostRef.get());
        int port = CFURLGetPortNumber(m_url.get());
        if (port < 0)
            port = 21;
        const std::string user = userRef ? utf8(userRef.get()) : "anonymous";
        const std::string pass = passRef ? utf8(passRef.get()) : "anonymous@";
        const std::string path = utf8(pathRef.get());
        if (path.find_first_of("\r\n") != std::string::npos || user.find_first_of("\r\n") != std::string::npos ||
            pass.find_first_of("\r\n") != std::string::npos)
            return CFStreamError{kCFStreamErrorDomainFTP, 501};

        NetConnection control(a_sink.cancelFD());
        CFStreamError err = control.connect(host, port, false);
        if (err.domain != 0)
            return err;
        int code = 0;
        if (!reply(control, code, &err))
            return err;
        if (code != 220)
            return CFStreamError{kCFStreamErrorDomainFTP, code};
        if (!command(control, "USER " + user, code, &err))
            return err;
        if (code == 331 && !command(control, "PASS " + pass, code, &err))
            return err;
        if (code != 230)
            return CFStreamError{kCFStreamErrorDomainFTP, code};
        if (!command(control, "TYPE I", code, &err))
            return err;
        std::string line;
        if (!command(control, "PASV", code, &err, &line))
            return err;
        unsigned h[4], p[2];
        size_t open = line.find('(');
        if (code != 227 || open == std::string::npos ||
            std::sscanf(line.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6 ||
            p[0] > 255 || p[1] > 255)
            return CFStreamError{kCFStreamErrorDomainFTP, code ? code : 425};
        // The data connection goes to the control connection's host: a PASV answer naming
        // another host is not followed.
        NetConnection data(a_sink.cancelFD());
        err = data.connect(host, static_cast<int>(p[0] * 256 + p[1]), false);
        if (err.domain != 0)
            return err;
        if (!command(control, "RETR " + (path.empty() ? std::string("/") : path), code, &err))
            return err;
        if (code != 150 && code != 125)
            return CFStreamError{kCFStreamErrorDomainFTP, code};
        char buf[8192];
        for (;;) {
            long n = data.receive(buf, sizeof buf, &err);
            if (n < 0)
                return err;
            if (n == 0)
                break;
            if (!a_sink.write(buf, static_cast<size_t>(n)))
                return CFStreamError{0, 0};
        }
        if (!reply(control, code, &err))
            return err;
        return code == 226 || code == 250 ? CFStreamError{0, 0} : CFStreamError{kCFStreamErrorDomainFTP, code};
    }

private:
    CFHolder<CFURLRef> m_url;

    // A reply, multi-line ones ("NNN-" ... "NNN ") read to their last line.
    static bool reply(NetConnection& a_conn, int& a_code, CFStreamError* a_err, std::string* a_last = nullptr)
    {
        std::string line;
        for (int n = 0; n < 100; ++n) {
            if (!a_conn.readLine(line, kMaxReplyLine, a_err))
                return false;
            if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ') {
                a_code = std::atoi(line.substr(0, 3).c_str());
                if (a_last)
                    *a_last = line;
                return true;
            }
        }
        *a_err = CFStreamError{kCFStreamErrorDomainFTP, 0};
        return false;
    }
    static bool command(NetConnection& a_conn, const std::string& a_cmd, int& a_code, CFStreamError* a_err,
                        std::string* a_last = nullptr)
    {
        *a_err = a_conn.sendAll(a_cmd + "\r\n");
        return a_err->domain == 0 && reply(a_conn, a_code, a_err, a_last);
    }
};

} // namespace

CFReadStreamRef CFReadStreamCreateWithFTPURL(CFAllocatorRef, CFURLRef a_ftpURL)
{
    if (!a_ftpURL)
        return nullptr;
    return _CFReadStreamCreateWithBackend(std::make_unique<FTPBackend>(a_ftpURL));
}
