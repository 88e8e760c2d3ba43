// The gateway's client profile on any bytes, logged at the full level: the parse must not depend
// on anything after the first NUL, the same bytes must give the same answer, a document that fails
// leaves the profile as it was, and a second parse replaces the first (nothing is appended).
#include <inspector/ConnectivityProfile.h>

#include <base/UErrorLog.h>
#include <fuzz/DiscardLog.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct Sizes {
    size_t servers, locations, win, mac, linux;
    bool operator==(const Sizes&) const = default;
};

Sizes SizesOf(const q7::qt::ConnectivityProfile& a_profile)
{
    return {a_profile.servers.size(), a_profile.locations.size(), a_profile.winPackages.size(),
            a_profile.macPackages.size(), a_profile.linuxPackages.size()};
}

void OpenLog()
{
    static fuzz::DiscardLog s_log;
    errorLog = &s_log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    if (a_nSize > 200000)
        return 0;
    OpenLog();
    const std::string document(reinterpret_cast<const char*>(a_pData), a_nSize);
    q7::qt::ConnectivityProfileParser parser;
    const bool ok = parser.Parse(document);
    const Sizes once = SizesOf(parser.GetProfile());
    if (!ok && !(once == Sizes{0, 0, 0, 0, 0}))
        __builtin_trap();

    // What follows a NUL is never read: a well-formed full profile there changes nothing.
    const std::string cut = document.substr(0, document.find('\0'));
    q7::qt::ConnectivityProfileParser other;
    if (other.Parse(cut + std::string(1, '\0') +
                    "<P><SERVERS><SITEM><ADDRESS>a</ADDRESS></SITEM></SERVERS><SESSION></SESSION></P>") != ok ||
        !(SizesOf(other.GetProfile()) == once))
        __builtin_trap();

    if (parser.Parse(document) != ok)
        __builtin_trap();
    const Sizes twice = SizesOf(parser.GetProfile());
    if (!(twice == once))
        __builtin_trap();
    if (const q7::qt::MacPackage* p = parser.GetProfile().GetPackageForId<q7::qt::MacPackage>("Vettor");
        p != nullptr && p->id != "Vettor")
        __builtin_trap();
    return 0;
}
