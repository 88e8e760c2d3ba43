// A stand-in for the RSA SecurID token library with its six entry points, scripted through the
// environment of the test: FAKE_TOKEN_SERIALS (comma list; none: error 17), FAKE_TOKEN_DEFAULT
// (index of the default token), FAKE_TOKEN_OPEN=fail, FAKE_TOKEN_ENUM_ERROR and
// FAKE_TOKEN_CODE_ERROR (error codes). Codes: first buffer "1" + C|N + serial, second "2" + ...;
// time left 42 (current) or 60 (next).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ErrorRecord {
    int32_t code;
    unsigned char reserved[24];
    char message[60];
    int32_t last;
};

ErrorRecord g_error{};

std::vector<std::string> serials()
{
    std::vector<std::string> out;
    const char* env = std::getenv("FAKE_TOKEN_SERIALS");
    std::string all = env ? env : "";
    size_t pos = 0;
    while (!all.empty() && pos <= all.size()) {
        size_t comma = all.find(',', pos);
        out.push_back(all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return out;
}

int envInt(const char* a_name)
{
    const char* v = std::getenv(a_name);
    return v ? std::atoi(v) : 0;
}

int32_t fail(int32_t a_code, const char* a_message)
{
    g_error = ErrorRecord{};
    g_error.code = a_code;
    std::strncpy(g_error.message, a_message, sizeof g_error.message - 1);
    g_error.last = 7;
    return 0;
}

int32_t code(bool a_next, const char* a_serial, char* a_first, char* a_second, int64_t* a_timeLeft)
{
    if (int e = envInt("FAKE_TOKEN_CODE_ERROR"))
        return fail(e, "code failed");
    std::string s = a_serial ? a_serial : "";
    std::string one = std::string("1") + (a_next ? "N" : "C") + s, two = std::string("2") + (a_next ? "N" : "C") + s;
    std::strncpy(a_first, one.c_str(), 16);
    std::strncpy(a_second, two.c_str(), 16);
    *a_timeLeft = a_next ? 60 : 42;
    return 1;
}

} // namespace

extern "C" {

#define FAKE_EXPORT __attribute__((visibility("default")))
FAKE_EXPORT int32_t OpenTokenService(uint64_t* a_service);
FAKE_EXPORT int32_t CloseTokenService(uint64_t);
FAKE_EXPORT int32_t EnumToken(uint64_t, int32_t* a_count, int32_t* a_default, unsigned char* a_tokens, uint64_t*);
FAKE_EXPORT int32_t GetCurrentCode(uint64_t, const char* a_serial, const char*, int64_t* a_timeLeft, char* a_first,
                                   char* a_second);
FAKE_EXPORT int32_t GetNextCode(uint64_t, const char* a_serial, const char*, int64_t* a_timeLeft, char* a_first,
                                char* a_second);
FAKE_EXPORT int32_t GetTokenError(uint64_t, void* a_out);

int32_t OpenTokenService(uint64_t* a_service)
{
    const char* open = std::getenv("FAKE_TOKEN_OPEN");
    if (open && std::strcmp(open, "fail") == 0)
        return 0;
    *a_service = 0x5e55;
    return 1;
}

int32_t CloseTokenService(uint64_t)
{
    return 1;
}

int32_t EnumToken(uint64_t, int32_t* a_count, int32_t* a_default, unsigned char* a_tokens, uint64_t*)
{
    if (int e = envInt("FAKE_TOKEN_ENUM_ERROR"))
        return fail(e, "enum failed");
    std::vector<std::string> list = serials();
    if (list.empty())
        return fail(17, "no tokens");
    *a_count = static_cast<int32_t>(list.size());
    *a_default = envInt("FAKE_TOKEN_DEFAULT");
    if (a_tokens)
        for (size_t i = 0; i < list.size(); ++i) {
            unsigned char* t = a_tokens + 128 * i;
            std::memset(t, 0xee, 8);
            std::strncpy(reinterpret_cast<char*>(t + 8), list[i].c_str(), 100);
        }
    return 1;
}

int32_t GetCurrentCode(uint64_t, const char* a_serial, const char*, int64_t* a_timeLeft, char* a_first, char* a_second)
{
    return code(false, a_serial, a_first, a_second, a_timeLeft);
}

int32_t GetNextCode(uint64_t, const char* a_serial, const char*, int64_t* a_timeLeft, char* a_first, char* a_second)
{
    return code(true, a_serial, a_first, a_second, a_timeLeft);
}

int32_t GetTokenError(uint64_t, void* a_out)
{
    *static_cast<ErrorRecord*>(a_out) = g_error;
    return 1;
}
}
