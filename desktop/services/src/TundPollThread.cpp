// The poll thread: one short connection to the daemon's control interface a second, one status
// verb acted on per reply.
#include <services/TundHandler.h>

#include <base/AutoMemory.h>
#include <base/StrFormat.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/USocket.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

namespace {

constexpr int kStartDelayMs = 2000;
constexpr int kTurnPauseMs = 1000;
constexpr int kConnectSeconds = 5;
constexpr int kFinalConnectSeconds = 1;
// The front end closes after each reply; one that keeps the connection open must not stop the
// polling, so a reply is what came within this time.
constexpr int kReplyWaitMs = 5000;
constexpr int kReplyStep = 256;
constexpr int kMaxReplyBytes = 1024 * 1024;

// Reads the reply until the peer closes, an error, the time limit or the size limit; the buffer
// stays NUL-terminated.
void readReply(USocketEx& a_sock, AutoMemory& a_buf)
{
    int used = 0;
    std::memset(a_buf.data(), 0, static_cast<size_t>(a_buf.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    while (used < kMaxReplyBytes) {
        if (a_buf.size() - used <= kReplyStep)
            a_buf.expand(kReplyStep);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || a_sock.isAvailable(static_cast<unsigned>(left.count())) != 1)
            break;
        const int n = a_sock.receive(a_buf.data() + used, a_buf.size() - used - 1);
        if (n < 0)
            break;
        used += n;
    }
    a_buf.data()[used] = 0;
}

// Up to a_nCount comma-separated decimals at a_psz; → how many were read.
int readNumbers(const char* a_psz, long long* a_pValues, int a_nCount)
{
    int got = 0;
    while (got < a_nCount) {
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(a_psz, &end, 10);
        if (end == a_psz || errno == ERANGE)
            break;
        a_pValues[got++] = v;
        if (*end != ',')
            break;
        a_psz = end + 1;
    }
    return got;
}

} // namespace

CString GetTundHttpRequest(const CString& a_strSuffix)
{
    return sfmt("GET /vpn.php?INFO&JS%1 HTTP/1.1\r\nHOST: 127.0.0.1:44444\r\nAccept: */*\r\n\r\n", a_strSuffix);
}

void TundHandler::PollLoop()
{
    signal(SIGPIPE, SIG_IGN);
    bool connected = false;
    int lastLevel = 0;
    int code = 0;
    CString details;
    AutoMemory reply(kReplyStep);

    if (SleepUnlessClosing(kStartDelayMs)) {
        SetIsOpened(true);
        tunnelConnecting();
    }

    try {
        while (isOpened()) {
            USocketEx sock;
            sock.setHost(tund_paths::kControlHost);
            sock.setPort(tund_paths::kControlPort);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_bClosing)
                    break;
                m_pPollSocket = &sock;
            }
            struct Unregister {
                TundHandler* self;
                ~Unregister()
                {
                    std::lock_guard<std::mutex> lock(self->m_lock);
                    self->m_pPollSocket = nullptr;
                }
            } unregister{this};

            if (sock.connect(kConnectSeconds) != 0) {
                if (IsClosing())
                    break;
                code = -102;
                ULOG_ERROR("ERROR! Cannot connect to tund");
                break;
            }
            CString suffix;
            const int level = GetLogLevel();
            if (level != 0 && level != lastLevel) {
                suffix = level >= 63 ? "&LOGGING_ENABLE" : "&LOGGING_DISABLE";
                lastLevel = level;
            }
            const CString request = GetTundHttpRequest(suffix);
            if (sock.write(request) < request.GetLength()) {
                if (IsClosing())
                    break;
                code = 26;
                ULOG_ERROR("ERROR! Cannot send data");
                break;
            }
            readReply(sock, reply);
            const char* text = reply.get();

            long long numbers[4];
            const char* p;
            if ((p = std::strstr(text, "&settraffic"))) {
                const char* args = std::strstr(p, "settraffic,");
                if (args && readNumbers(args + std::strlen("settraffic,"), numbers, 4) == 4)
                    tunnelStatistics(numbers[1], numbers[0], numbers[3], numbers[2]);
            } else if ((p = std::strstr(text, "tunneldetails"))) {
                const char* args = std::strstr(p, "tunneldetails,");
                if (args) {
                    args += std::strlen("tunneldetails,");
                    char* end = nullptr;
                    const long long length = std::strtoll(args, &end, 10);
                    if (end != args && *end == ',') {
                        const char* body = end + 1;
                        const long long rest = static_cast<long long>(std::strlen(body));
                        const long long take = (length <= 0 || length > rest) ? rest : length;
                        details = CString(body, static_cast<int>(take));
                        tunnelDetails(details);
                    }
                }
            } else if (std::strstr(text, "&sslreconnecting")) {
                tunnelReconnecting();
            } else if (std::strstr(text, "&sslsetstatus,v1,connected")) {
                connected = true;
                tunnelConnected();
            } else if (std::strstr(text, "&setloaded")) {
                tunnelConnecting();
            } else if ((p = std::strstr(text, ",disconnectedwitherror,"))) {
                code = std::atoi(p + std::strlen(",disconnectedwitherror,"));
                break;
            } else if (std::strstr(text, "&session_expired")) {
                code = 27;
                break;
            } else if ((p = std::strstr(text, "&setproxy,2,"))) {
                const char* host = p + std::strlen("&setproxy,2,");
                const char* comma = std::strchr(host, ',');
                if (!comma) {
                    ULOG_ERROR("Wrong tundProxy response, %1", text);
                } else {
                    CString proxy(host, static_cast<int>(comma - host));
                    proxy += CString(sfmt(":%1", std::atoi(comma + 1)));
                    tunnelProxy(proxy);
                }
            }
            sock.close();
            if (!SleepUnlessClosing(kTurnPauseMs))
                break;
        }
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        ULOG_ERROR("EXCEPTION caught: TunnelService, EXCEPTION!!!");
        code = e.GetErrorCode();
    } catch (...) {
        ULOG_ERROR("EXCEPTION caught: TunnelService, EXCEPTION!!!");
        code = -1;
    }

    if (isOpened() && !IsClosing()) {
        CloseTunnelInternal(code, !connected && code != -102);
    } else if (code == 0) {
        // The client closed the tunnel: one plain request more, no reply read.
        USocketEx sock;
        sock.setHost(tund_paths::kControlHost);
        sock.setPort(tund_paths::kControlPort);
        if (sock.connect(kFinalConnectSeconds) == 0)
            sock.write(GetTundHttpRequest(CString()));
        sock.close();
    }
}
