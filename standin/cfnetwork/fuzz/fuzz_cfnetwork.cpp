// Fuzz entry for the stand-ins' readers of outside input: URL texts (PAC and target URLs),
// FindProxyForURL answers of downloaded scripts, and keychain files. The same entry runs the
// seed files as an ordinary test.
#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CFHolder.h>
#include <Security/SecKeychainFile.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    CFHolder<CFStringRef> text(
        CFStringCreateWithBytes(nullptr, a_pData, static_cast<CFIndex>(a_nSize), kCFStringEncodingISOLatin1, false));
    if (text) {
        CFHolder<CFURLRef> url(CFURLCreateWithString(nullptr, text.get(), nullptr));
        if (url) {
            CFHolder<CFStringRef> parts[] = {
                CFHolder<CFStringRef>(CFURLCopyScheme(url.get())),
                CFHolder<CFStringRef>(CFURLCopyHostName(url.get())),
                CFHolder<CFStringRef>(CFURLCopyPath(url.get())),
                CFHolder<CFStringRef>(CFURLCopyUserName(url.get())),
                CFHolder<CFStringRef>(CFURLCopyPassword(url.get())),
                CFHolder<CFStringRef>(CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle)),
                CFHolder<CFStringRef>(CFURLCopyQueryString(url.get(), nullptr))};
            (void)parts;
            CFURLGetPortNumber(url.get());
        }
        CFHolder<CFURLRef> target(CFURLCreateWithString(nullptr, CFSTR("https://gw.example.test/myvpn"), nullptr));
        CFHolder<CFArrayRef> list(_CFNetworkCopyProxiesFromPACAnswer(text.get(), target.get()));
    }
    std::vector<keychain::InternetPassword> items;
    keychain::parseKeychainData(a_pData, a_nSize, items);
    return 0;
}
