// The poll thread: one short connection to the daemon's control interface a second, one status
// verb acted on per reply.
#include <services/TundHandler.h>

#include <services/Decimal.h>

#include <base/AutoMemory.h>
#include <base/StrFormat.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/USocket.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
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
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
    std::string_view rest(a_psz);
    int got = 0;
    while (got < a_nCount) {
        size_t used = 0;
        if (!ReadDecimal(rest, LLONG_MIN, LLONG_MAX, a_pValues[got], &used))
            break;
        ++got;
        if (used >= rest.size() || rest[used] != ',')
            break;
        rest.remove_prefix(used + 1);
    }
    return got;
}

// The text after a_pszVerb in the reply, or null when the verb is not there.
const char* after(const char* a_pszText, const char* a_pszVerb)
{
    const char* p = std::strstr(a_pszText, a_pszVerb);
    return p ? p + std::strlen(a_pszVerb) : nullptr;
}

// The log-level suffix of the next request: once for each change of a nonzero level.
CString logLevelSuffix(int a_nLevel, int& a_nLastLevel)
{
    if (a_nLevel == 0 || a_nLevel == a_nLastLevel)
        return CString();
    a_nLastLevel = a_nLevel;
    return a_nLevel >= 63 ? "&LOGGING_ENABLE" : "&LOGGING_DISABLE";
}

} // namespace

// What the thread carries from turn to turn.
struct TundHandler::PollState {
    bool connected = false;
    int lastLevel = 0;
    int code = 0;
    CString details;
    AutoMemory reply{kReplyStep};
};

CString GetTundHttpRequest(const CString& a_strSuffix)
{
    return sfmt("GET /vpn.php?INFO&JS%1 HTTP/1.1\r\nHOST: 127.0.0.1:44444\r\nAccept: */*\r\n\r\n", a_strSuffix);
}

void TundHandler::PollLoop()
{
    signal(SIGPIPE, SIG_IGN);
    PollState state;
    if (SleepUnlessClosing(kStartDelayMs)) {
        SetIsOpened(true);
        tunnelConnecting();
    }
    try {
        while (isOpened() && PollTurn(state)) {
        }
    } catch (const UBreakException&) {
    } catch (const UException& e) {
        ULOG_ERROR("EXCEPTION caught: TunnelService, EXCEPTION!!!");
        state.code = e.GetErrorCode();
    } catch (...) {
        ULOG_ERROR("EXCEPTION caught: TunnelService, EXCEPTION!!!");
        state.code = -1;
    }
    EndPolling(state);
}

bool TundHandler::PollTurn(PollState& a_state)
{
    USocketEx sock;
    sock.setHost(tund_paths::kControlHost);
    sock.setPort(TUND_CONTROL_PORT);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bClosing)
            return false;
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
        if (!IsClosing()) {
            a_state.code = -102;
            ULOG_ERROR("ERROR! Cannot connect to tund");
        }
        return false;
    }
    const CString request = GetTundHttpRequest(logLevelSuffix(GetLogLevel(), a_state.lastLevel));
    if (sock.write(request) < request.GetLength()) {
        if (!IsClosing()) {
            a_state.code = 26;
            ULOG_ERROR("ERROR! Cannot send data");
        }
        return false;
    }
    readReply(sock, a_state.reply);
    if (!ActOnReply(a_state.reply.get(), a_state))
        return false;
    sock.close();
    return SleepUnlessClosing(kTurnPauseMs);
}

bool TundHandler::ActOnReply(const char* a_pszText, PollState& a_state)
{
    const char* args;
    if (std::strstr(a_pszText, "&settraffic")) {
        long long numbers[4];
        if ((args = after(a_pszText, "settraffic,")) && readNumbers(args, numbers, 4) == 4)
            tunnelStatistics(numbers[1], numbers[0], numbers[3], numbers[2]);
    } else if (std::strstr(a_pszText, "tunneldetails")) {
        if ((args = after(a_pszText, "tunneldetails,")))
            ReportDetails(args, a_state);
    } else if (std::strstr(a_pszText, "&sslreconnecting")) {
        tunnelReconnecting();
    } else if (std::strstr(a_pszText, "&sslsetstatus,v1,connected")) {
        a_state.connected = true;
        tunnelConnected();
    } else if (std::strstr(a_pszText, "&setloaded")) {
        tunnelConnecting();
    } else if ((args = after(a_pszText, ",disconnectedwitherror,"))) {
        // A code that is no int is no report of the daemon's: polling goes on, and a daemon that
        // really ended shows at the next connection.
        long long code = 0;
        size_t used = 0;
        if (ReadDecimal(args, INT_MIN, INT_MAX, code, &used)) {
            a_state.code = static_cast<int>(code);
            return false;
        }
        ULOG_ERROR("Wrong tund disconnect response, %1", a_pszText);
    } else if (std::strstr(a_pszText, "&session_expired")) {
        a_state.code = 27;
        return false;
    } else if ((args = after(a_pszText, "&setproxy,2,"))) {
        ReportProxy(args, a_pszText);
    }
    return true;
}

void TundHandler::ReportDetails(const char* a_pszArgs, PollState& a_state)
{
    // The length only bounds the text (saturated when too large), so any number will do.
    char* end = nullptr;
    const long long length = std::strtoll(a_pszArgs, &end, 10);
    if (end == a_pszArgs || *end != ',')
        return;
    const char* body = end + 1;
    const long long rest = static_cast<long long>(std::strlen(body));
    const long long take = (length <= 0 || length > rest) ? rest : length;
    a_state.details = CString(body, static_cast<int>(take));
    tunnelDetails(a_state.details);
}

void TundHandler::ReportProxy(const char* a_pszArgs, const char* a_pszText)
{
    const char* comma = std::strchr(a_pszArgs, ',');
    long long port = 0;
    size_t used = 0;
    if (!comma || !ReadDecimal(comma + 1, 1, 65535, port, &used)) {
        ULOG_ERROR("Wrong tundProxy response, %1", a_pszText);
        return;
    }
    CString proxy(a_pszArgs, static_cast<int>(comma - a_pszArgs));
    proxy += CString(sfmt(":%1", static_cast<int>(port)));
    tunnelProxy(proxy);
}

void TundHandler::EndPolling(const PollState& a_state)
{
    // A start of a new daemon under way decides: once it has succeeded, that daemon's thread
    // reports, not this one.
    bool superseded = false;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [this] { return !m_bLaunching; });
        superseded = m_bSuperseded;
    }
    if (superseded)
        return;
    if (isOpened() && !IsClosing()) {
        CloseTunnelInternal(a_state.code, !a_state.connected && a_state.code != -102);
    } else if (a_state.code == 0) {
        // The client closed the tunnel: one plain request more, no reply read.
        USocketEx sock;
        sock.setHost(tund_paths::kControlHost);
        sock.setPort(TUND_CONTROL_PORT);
        if (sock.connect(kFinalConnectSeconds) == 0)
            sock.write(GetTundHttpRequest(CString()));
        sock.close();
    }
}
