// The profile reader on any bytes, and what it read written again and read back.
#include <desktop/Profile.h>

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    if (a_nSize > 2000000)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(a_pData), static_cast<int>(a_nSize));
    NSError error;
    std::unique_ptr<Profile> profile = Profile::parseData(data, &error);
    if (!profile)
        return 0;
    profile->mergeServerItemsFromProfile(*profile, QStringLiteral("https://gw.example/"));
    const QByteArray written = profile->documentData();
    if (!Profile::parseData(written, &error))
        __builtin_trap();
    return 0;
}
