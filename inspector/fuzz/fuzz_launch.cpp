// The launch URL's parameters on any text, both kinds: a text that passes must hold what the
// rules promise (a valid server, a port, a 32-character sid, at most the update records allowed).
#include <inspector/LaunchParams.h>

#include <base/UException.h>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    if (a_nSize > 20000)
        return 0;
    const CString text(reinterpret_cast<const char*>(a_pData), static_cast<int>(a_nSize));
    const auto check = [](const q7::InputParamsBase& a_params) {
        if (a_params.port == 0 || a_params.sid.GetLength() != 32 || a_params.server.IsEmpty() ||
            a_params.updates.size() > static_cast<size_t>(q7::kMaxUpdates))
            __builtin_trap();
    };
    try {
        q7::InputParamsBase params;
        q7::InputParamsBase::fill(params, text);
        check(params);
        const q7::qt::SessionInfo info = q7::qt::buildSessionInfo(params);
        (void)q7::qt::getEPSUri(info.url);
        (void)q7::qt::getProfileUri(info.url);
    } catch (const UException&) {
        // A refused text: what the program reports and ends the session with.
    } catch (const std::exception&) {
    }
    try {
        const q7::NAContainer::InputParams na = q7::NAContainer::InputParams::parse(text);
        check(na);
        if (na.resourceName.IsEmpty() || na.resourceType.IsEmpty())
            __builtin_trap();
        const q7::qt::SessionInfo info = q7::qt::buildSessionInfo(na);
        (void)q7::qt::getNAResourceConfigUri(info.url, info.resourceName);
    } catch (const UException&) {
    } catch (const std::exception&) {
    }
    return 0;
}
