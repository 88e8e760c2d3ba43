// The policy host's reply on any bytes: read into a checker, or refused for an unclosed element;
// a read reply marks the last agent only for exactly "1".
#include <endscope/PolicyReply.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    if (a_nSize > 1000000)
        return 0;
    const std::string reply(reinterpret_cast<const char*>(a_pData), a_nSize);
    q7::qt::EPChecker checker("/nonexistent");
    try {
        q7::qt::ReadPolicyReply(reply, "5e55c0de", "https://gw.test/", checker);
        if (checker.lastAgent != (q7::qt::GetElementContent(std::string(reply.c_str()), "last_agent") == "1"))
            __builtin_trap();
    } catch (const std::runtime_error&) {
        // "Failed to parse server response".
    }
    return 0;
}
