// "trusted_sites.xml" on any bytes: the list loads (or starts fresh), answers, records a session
// and a permanent answer, writes itself, and the written file read again holds both answers.
#include <inspector/TrustedSiteList.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    if (a_nSize > 1000000)
        return 0;
    char tmpl[] = "/tmp/trustfuzzXXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        return 0;
    const std::string dir = tmpl;
    const std::string path = dir + "/trusted_sites.xml";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(a_pData), static_cast<std::streamsize>(a_nSize));
    }
    const auto clock = [] { return int64_t{1700000000}; };
    {
        q7::sl::TrustedSiteList list(path.c_str(), clock);
        (void)list.IsSiteTrusted("https://gw.example.test", "0123456789abcdef0123456789abcdef");
        (void)list.IsSiteTrustedPermanently("https://GW.example.test");
        list.TrustSiteForSession("https://fuzz.example.test", "fuzzsession");
        list.TrustSitePermenantly("https://always.example.test");
        if (list.Write()) {
            q7::sl::TrustedSiteList again(path.c_str(), clock);
            if (!again.IsSiteTrusted("https://FUZZ.example.test", "fuzzsession") ||
                !again.IsSiteTrustedPermanently("https://always.example.test"))
                __builtin_trap();
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
