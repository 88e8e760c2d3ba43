#include <services/RSASoftToken.h>

#include <services/Decimal.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace RSASoftToken {

const char* const kLibraryFolder = "/Library/Frameworks/stauto32.framework/";
const char* const kLibraryFile = "stauto32";
const char* const kCompanionPath = "/Applications/Deskgate.app/Contents/Helpers/RSASoftTokenVaroHelper";

namespace {

constexpr int kMaxTokens = 1024; // a count beyond this is not believed
constexpr int kCodeBufferSize = 17;
constexpr int kAnswerTimeoutSeconds = 10; // a companion that connects and never answers
constexpr int kReapWaitMs = 1000;
constexpr int kReapWaitUnansweredMs = 200; // time to see its socket closed and end

const char* const kStates[][2] = {
    {"SECURID_AUTH_STATE_START", "current"},
    {"SECURID_AUTH_STATE_ACCESS_DENIED", "current"},
    {"SECURID_AUTH_STATE_POST_NEW_PIN_AUTH", "current"},
    {"SECURID_AUTH_STATE_UNKNOWN", "current"},
    {"SECURID_AUTH_STATE_CHALLENGE_NEXT_CODE", "next"},
    {"SECURID_AUTH_STATE_ACCESS_ACCEPTED", ""},
    {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_SYS", ""},
    {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_SELECTABLE", ""},
    {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_USER", ""},
    {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_ALPHA_SAME", ""},
    {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_ALPHA", ""},
    {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_DIGITS_SAME", ""},
    {"SECURID_AUTH_STATE_CHALLENGE_NEW_PIN_DIGITS", ""},
};

std::string errnoText(int a_nErr)
{
    return std::strerror(a_nErr);
}

void wipe(std::string& a_text)
{
    if (!a_text.empty())
        explicit_bzero(a_text.data(), a_text.size());
    a_text.clear();
}

// The private folder, the socket in it and the companion: removed, closed and reaped on every
// way out of the exchange.
struct Exchange {
    std::string dir;
    std::string socketPath;
    int sock = -1;
    pid_t child = -1;
    bool answered = false; // the companion had its request and answered

    ~Exchange()
    {
        if (sock >= 0)
            ::close(sock);
        if (child > 0) {
            // The companion ends after its answer; one that does not, or that never got its
            // request, is ended.
            auto end = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(answered ? kReapWaitMs : kReapWaitUnansweredMs);
            while (::waitpid(child, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= end) {
                    ::kill(child, SIGKILL);
                    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
                    }
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (!socketPath.empty())
            ::unlink(socketPath.c_str());
        if (!dir.empty())
            ::rmdir(dir.c_str());
    }
};

// The answer's pairs, in the system's reading: a name runs to "="; only the three known names
// take a value (to "&"); after any other name the reading goes on with the next name.
void parseAnswer(const std::string& a_answer, std::string& a_code, int64_t& a_expiry, std::string& a_error)
{
    a_expiry = 0;
    size_t pos = 0;
    while (pos < a_answer.size()) {
        size_t eq = a_answer.find('=', pos);
        std::string name = a_answer.substr(pos, eq == std::string::npos ? std::string::npos : eq - pos);
        pos = eq == std::string::npos ? a_answer.size() : eq + 1;
        if (name != "PASSCODE" && name != "ERROR" && name != "EXPIRY")
            continue;
        size_t amp = a_answer.find('&', pos);
        std::string value = a_answer.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        pos = amp == std::string::npos ? a_answer.size() : amp + 1;
        if (name == "PASSCODE")
            a_code = value;
        else if (name == "ERROR")
            a_error += value;
        else if (long long expiry = 0; ReadDecimal(value, INT64_MIN, INT64_MAX, expiry))
            a_expiry = expiry;
    }
}

} // namespace

std::string tagTOKENBASICINFO::serial() const
{
    const char* p = reinterpret_cast<const char*>(bytes + 8);
    return std::string(p, strnlen(p, sizeof bytes - 8));
}

RSASoftTokenException::RSASoftTokenException(const TokenErrorRecord& a_record)
    : std::runtime_error(std::string(a_record.message, strnlen(a_record.message, sizeof a_record.message))),
      m_record(a_record)
{
}

RSASoftTokenException::RSASoftTokenException(const std::string& a_text) : std::runtime_error(a_text), m_record{} {}

void* LoadLib(const char* a_pszFolder, const char* a_pszFile)
{
    std::string path = std::string(a_pszFolder ? a_pszFolder : "") + (a_pszFile ? a_pszFile : "");
    void* lib = ::dlopen(path.c_str(), RTLD_LAZY);
    if (!lib) {
        const char* err = ::dlerror();
        throw std::runtime_error(err ? err : "dlopen failed");
    }
    return lib;
}

void* LoadAddr(void* a_pLib, const char* a_pszName)
{
    ::dlerror();
    void* addr = ::dlsym(a_pLib, a_pszName);
    if (!addr) {
        const char* err = ::dlerror();
        std::string text = err ? err : std::string("no symbol ") + a_pszName;
        UnloadLib(a_pLib);
        throw std::runtime_error(text);
    }
    return addr;
}

void UnloadLib(void* a_pLib)
{
    if (a_pLib)
        ::dlclose(a_pLib);
}

void ZeroMem(void* a_p, size_t a_n)
{
    explicit_bzero(a_p, a_n);
}

RSASoftTokenLib::RSASoftTokenLib()
{
    lib = LoadLib(kLibraryFolder, kLibraryFile);
    openTokenService = reinterpret_cast<OpenFn>(LoadAddr(lib, "OpenTokenService"));
    enumToken = reinterpret_cast<EnumFn>(LoadAddr(lib, "EnumToken"));
    getCurrentCode = reinterpret_cast<CodeFn>(LoadAddr(lib, "GetCurrentCode"));
    getNextCode = reinterpret_cast<CodeFn>(LoadAddr(lib, "GetNextCode"));
    closeTokenService = reinterpret_cast<CloseFn>(LoadAddr(lib, "CloseTokenService"));
    getTokenError = reinterpret_cast<ErrorFn>(LoadAddr(lib, "GetTokenError"));
    if (openTokenService(&service) <= 0) {
        UnloadLib(lib);
        lib = nullptr;
        throw RSASoftTokenException("openTokenService(): failed to open token");
    }
}

RSASoftTokenLib::~RSASoftTokenLib()
{
    if (lib) {
        closeTokenService(service);
        UnloadLib(lib);
    }
}

TokenErrorRecord GetTokenError(RSASoftTokenLib& a_lib)
{
    TokenErrorRecord record{};
    if (a_lib.getTokenError(a_lib.service, &record) == 0) {
        record = TokenErrorRecord{};
        std::strcpy(record.message, "getTokenError() failed");
    }
    record.message[sizeof record.message - 1] = 0;
    return record;
}

std::vector<tagTOKENBASICINFO> _GetTokens(RSASoftTokenLib& a_lib)
{
    int32_t count = 0, defaultIndex = 0;
    uint64_t reserved = 0;
    if (a_lib.enumToken(a_lib.service, &count, &defaultIndex, nullptr, &reserved) <= 0) {
        TokenErrorRecord record = GetTokenError(a_lib);
        if (record.code == kErrorNoTokens)
            return {};
        throw RSASoftTokenException(record);
    }
    if (count <= 0)
        return {};
    if (count > kMaxTokens)
        throw RSASoftTokenException("EnumToken(): too many tokens");
    std::vector<tagTOKENBASICINFO> tokens(static_cast<size_t>(count));
    std::memset(tokens.data(), 0, tokens.size() * sizeof(tagTOKENBASICINFO));
    int32_t again = count;
    reserved = 0;
    if (a_lib.enumToken(a_lib.service, &again, &defaultIndex, tokens.data(), &reserved) <= 0)
        throw RSASoftTokenException(GetTokenError(a_lib));
    if (defaultIndex > 0 && defaultIndex < count)
        std::swap(tokens[0], tokens[static_cast<size_t>(defaultIndex)]);
    return tokens;
}

std::vector<tagTOKENBASICINFO> GetTokens()
{
    RSASoftTokenLib lib;
    return _GetTokens(lib);
}

bool CheckPIN(const std::string& a_pin)
{
    if (a_pin.size() < size_t(kPinMinLength) || a_pin.size() > size_t(kPinMaxLength))
        throw std::runtime_error("PIN length should be between " + std::to_string(kPinMinLength) + " to " +
                                 std::to_string(kPinMaxLength) + " characters");
    for (char ch : a_pin)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')))
            throw std::runtime_error("PIN should contain only alphanumeric characters");
    return std::all_of(a_pin.begin(), a_pin.end(), [](char ch) { return ch == '0'; });
}

void GetCode(RSASoftTokenLib& a_lib, bool a_bNext, const std::string& a_serial, const std::string& a_pin,
             std::string& a_code, int64_t* a_pTimeLeft)
{
    std::string serial = a_serial;
    if (serial.empty()) {
        std::vector<tagTOKENBASICINFO> tokens = _GetTokens(a_lib);
        if (tokens.empty())
            throw RSASoftTokenException("No tokens found!");
        serial = tokens[0].serial();
    }
    const bool zeros = CheckPIN(a_pin);
    char first[kCodeBufferSize], second[kCodeBufferSize];
    ZeroMem(first, sizeof first);
    ZeroMem(second, sizeof second);
    int64_t timeLeft = 0;
    RSASoftTokenLib::CodeFn fn = a_bNext ? a_lib.getNextCode : a_lib.getCurrentCode;
    if (fn(a_lib.service, serial.c_str(), a_pin.c_str(), &timeLeft, first, second) <= 0) {
        ZeroMem(first, sizeof first);
        ZeroMem(second, sizeof second);
        throw RSASoftTokenException(GetTokenError(a_lib));
    }
    const char* chosen = zeros ? second : first;
    a_code.assign(chosen, strnlen(chosen, kCodeBufferSize - 1));
    ZeroMem(first, sizeof first);
    ZeroMem(second, sizeof second);
    if (a_pTimeLeft)
        *a_pTimeLeft = timeLeft;
}

void GetCurrentCode(std::string& a_code, int64_t& a_timeLeft, const std::string& a_serial, const std::string& a_pin)
{
    RSASoftTokenLib lib;
    GetCode(lib, false, a_serial, a_pin, a_code, &a_timeLeft);
}

void GetNextCode(std::string& a_code, int64_t& a_timeLeft, const std::string& a_serial, const std::string& a_pin)
{
    RSASoftTokenLib lib;
    GetCode(lib, true, a_serial, a_pin, a_code, &a_timeLeft);
}

CodeKind KindForState(const std::string& a_state)
{
    for (const auto& row : kStates)
        if (a_state == row[0])
            return std::strcmp(row[1], "current") == 0 ? CodeKind::Current
                   : std::strcmp(row[1], "next") == 0  ? CodeKind::Next
                                                       : CodeKind::None;
    return CodeKind::Unhandled;
}

std::string UnhandledStateText(const std::string& a_state)
{
    return "Unhandled \"session.securid.last.state\" at client= " + (a_state.empty() ? std::string("empty") : a_state);
}

void GetCodeWithState(const std::string& a_state, std::string& a_code, int64_t& a_timeLeft, const std::string& a_pin,
                      const std::string& a_serial)
{
    switch (KindForState(a_state)) {
    case CodeKind::Current:
        GetCurrentCode(a_code, a_timeLeft, a_serial, a_pin);
        break;
    case CodeKind::Next:
        GetNextCode(a_code, a_timeLeft, a_serial, a_pin);
        break;
    case CodeKind::None:
        break;
    case CodeKind::Unhandled:
        throw RSASoftTokenException(UnhandledStateText(a_state));
    }
}

bool GetConnection(int& a_sock, const std::string& a_path)
{
    a_sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (a_sock < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (a_path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, a_path.c_str(), a_path.size() + 1);
    for (int i = 0; i < kConnectAttempts; ++i) {
        if (::connect(a_sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            return true;
        if (i + 1 < kConnectAttempts)
            std::this_thread::sleep_for(std::chrono::milliseconds(kConnectPauseMs));
    }
    return false;
}

void GetCodeWithStateVaro(const std::string& a_state, std::string& a_code, int64_t& a_expiry, const std::string& a_pin,
                          const std::string& a_serial)
{
    std::string error;
    std::string request;
    struct Wipe {
        std::string& text;
        ~Wipe() { wipe(text); }
    } wipeRequest{request};
    {
        Exchange exchange;
        [&] {
            // A private folder of our own: nobody else can put a socket where the PIN goes.
            char dirTemplate[] = "/tmp/tmpXXXXXX";
            if (!::mkdtemp(dirTemplate)) {
                error = "Error creating tmp file. Error=" + errnoText(errno);
                return;
            }
            exchange.dir = dirTemplate;
            exchange.socketPath = exchange.dir + "/socket";

            const CodeKind kind = KindForState(a_state);
            if (kind == CodeKind::Unhandled) {
                error = UnhandledStateText(a_state);
                return;
            }
            // The PIN and serial become pairs of the request: nothing in them may add a pair.
            try {
                if (kind != CodeKind::None || !a_pin.empty())
                    CheckPIN(a_pin);
            } catch (const std::runtime_error& e) {
                error = e.what();
                return;
            }
            for (char ch : a_serial)
                if (ch == '&' || ch == '=') {
                    error = "Serial number should contain neither \"&\" nor \"=\"";
                    return;
                }
            request = "COMMAND=";
            request += kind == CodeKind::Current ? "current" : kind == CodeKind::Next ? "next" : "";
            request += "&PIN=" + a_pin + "&SERIAL=" + a_serial;

            if (::access(kCompanionPath, F_OK) != 0) {
                error = std::string("Cannot find file ") + kCompanionPath + ". Error=" + errnoText(errno);
                return;
            }
            const char* argv[] = {kCompanionPath, exchange.socketPath.c_str(), nullptr};
            pid_t pid = ::fork();
            if (pid < 0) {
                error = "Error creating process. Error=" + errnoText(errno);
                return;
            }
            if (pid == 0) {
                ::execv(kCompanionPath, const_cast<char* const*>(argv));
                ::_exit(127);
            }
            exchange.child = pid;

            if (!GetConnection(exchange.sock, exchange.socketPath)) {
                error = "Communication failed with RSA soft token varo process.";
                return;
            }
            ucred peer{};
            socklen_t len = sizeof peer;
            if (::getsockopt(exchange.sock, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
                error = "Communication failed with RSA soft token varo process.";
                return;
            }
            ssize_t n = ::send(exchange.sock, request.data(), request.size(), MSG_NOSIGNAL);
            if (n != static_cast<ssize_t>(request.size())) {
                error = "Failed to send conf to RSA soft token varo proc. Error=" + errnoText(n < 0 ? errno : EIO);
                return;
            }
            timeval timeout{kAnswerTimeoutSeconds, 0};
            ::setsockopt(exchange.sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            std::string answer(kAnswerMaxBytes, '\0');
            ssize_t got;
            do
                got = ::read(exchange.sock, answer.data(), answer.size());
            while (got < 0 && errno == EINTR);
            if (got < 0) {
                error = "Failed to get Passcode from RSA soft token varo proc. Error =" + errnoText(errno);
                wipe(answer);
                return;
            }
            answer.resize(static_cast<size_t>(got));
            exchange.answered = true;
            parseAnswer(answer, a_code, a_expiry, error);
            wipe(answer);
        }();
    }
    if (!error.empty())
        throw RSASoftTokenException(error);
}

} // namespace RSASoftToken
