// Token codes from the RSA SecurID software token, for the logon page bridge: through the token
// library "stauto32" (loaded at run time from its framework folder) or through the desktop
// client's companion program, started once per request and asked over a local socket. Which
// code is fetched follows the state of the gateway's SecurID authentication (the current code,
// the next one, or none).
//
// Each call loads its own library or starts its own companion and keeps nothing between calls.
// Failures are exceptions: RSASoftTokenException with the library's error record or a text,
// std::runtime_error for loading failures and invalid PINs. Nothing here logs; PINs and codes
// never leave the calls but through their results.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace RSASoftToken {

extern const char* const kLibraryFolder; // "/Library/Frameworks/stauto32.framework/"
extern const char* const kLibraryFile;   // "stauto32"
extern const char* const kCompanionPath; // "/Applications/Deskgate.app/Contents/Helpers/RSASoftTokenVaroHelper"

constexpr int kErrorNoTokens = 17;
constexpr int kPinMinLength = 4;
constexpr int kPinMaxLength = 8;
constexpr int kConnectAttempts = 100;
constexpr int kConnectPauseMs = 10;
constexpr int kAnswerMaxBytes = 2048;

// One token as "EnumToken" describes it; the serial number is a NUL-terminated text at byte 8.
struct tagTOKENBASICINFO {
    unsigned char bytes[128];
    std::string serial() const;
};
static_assert(sizeof(tagTOKENBASICINFO) == 128);

// The library's error record.
struct TokenErrorRecord {
    int32_t code;
    unsigned char reserved[24];
    char message[60];
    int32_t last;
};
static_assert(sizeof(TokenErrorRecord) == 92);

class RSASoftTokenException : public std::runtime_error {
public:
    explicit RSASoftTokenException(const TokenErrorRecord& a_record);
    explicit RSASoftTokenException(const std::string& a_text); // code 0, empty record texts
    const TokenErrorRecord& record() const { return m_record; }
    int code() const { return m_record.code; }

private:
    TokenErrorRecord m_record;
};

void* LoadLib(const char* a_pszFolder, const char* a_pszFile);
void* LoadAddr(void* a_pLib, const char* a_pszName); // unloads the library when it throws
void UnloadLib(void* a_pLib);
void ZeroMem(void* a_p, size_t a_n);

// A loaded library with an open token service; closes and unloads on destruction.
struct RSASoftTokenLib {
    using OpenFn = int32_t (*)(uint64_t*);
    using EnumFn = int32_t (*)(uint64_t, int32_t*, int32_t*, tagTOKENBASICINFO*, uint64_t*);
    using CodeFn = int32_t (*)(uint64_t, const char*, const char*, int64_t*, char*, char*);
    using CloseFn = int32_t (*)(uint64_t);
    using ErrorFn = int32_t (*)(uint64_t, TokenErrorRecord*);

    void* lib = nullptr;
    uint64_t service = 0;
    CloseFn closeTokenService = nullptr;
    OpenFn openTokenService = nullptr;
    EnumFn enumToken = nullptr;
    CodeFn getCurrentCode = nullptr;
    ErrorFn getTokenError = nullptr;
    CodeFn getNextCode = nullptr;

    RSASoftTokenLib();
    ~RSASoftTokenLib();
    RSASoftTokenLib(const RSASoftTokenLib&) = delete;
    RSASoftTokenLib& operator=(const RSASoftTokenLib&) = delete;
};

TokenErrorRecord GetTokenError(RSASoftTokenLib& a_lib);
std::vector<tagTOKENBASICINFO> _GetTokens(RSASoftTokenLib& a_lib); // default token first
std::vector<tagTOKENBASICINFO> GetTokens();

// True for a PIN of zeros only; throws std::runtime_error for a length outside 4 to 8 or a
// character that is no letter or digit.
bool CheckPIN(const std::string& a_pin);

void GetCode(RSASoftTokenLib& a_lib, bool a_bNext, const std::string& a_serial, const std::string& a_pin,
             std::string& a_code, int64_t* a_pTimeLeft);
void GetCurrentCode(std::string& a_code, int64_t& a_timeLeft, const std::string& a_serial, const std::string& a_pin);
void GetNextCode(std::string& a_code, int64_t& a_timeLeft, const std::string& a_serial, const std::string& a_pin);

// What a state asks for.
enum class CodeKind { Current, Next, None, Unhandled };
CodeKind KindForState(const std::string& a_state);
std::string UnhandledStateText(const std::string& a_state);

// Library back end; a state asking for no code leaves a_code as it is.
void GetCodeWithState(const std::string& a_state, std::string& a_code, int64_t& a_timeLeft, const std::string& a_pin,
                      const std::string& a_serial);

// Connects a new local stream socket (into a_sock, also on failure) to the path, trying 100
// times 10 ms apart.
bool GetConnection(int& a_sock, const std::string& a_path);

// Companion back end. The companion gets a socket path inside a new private folder, listens
// there, and answers the request "COMMAND=current|next&PIN=...&SERIAL=..." with pairs
// PASSCODE, EXPIRY and ERROR. The PIN is sent only to a peer of the caller's own uid; socket
// and folder are removed and the companion reaped before the call returns.
void GetCodeWithStateVaro(const std::string& a_state, std::string& a_code, int64_t& a_expiry, const std::string& a_pin,
                          const std::string& a_serial);

} // namespace RSASoftToken
