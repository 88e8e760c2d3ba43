// The plug-in's readers of gateway replies: the element reader, the inspector description with its
// percent decoding, and the script literal the texts go into.
#include <plugin/InspectionHostView.h>
#include <plugin/InspectorInfo.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    const QString reply = QString::fromLatin1(reinterpret_cast<const char*>(a_pData), static_cast<int>(a_nSize));
    lumo::InspectorInfo info(reply);
    (void)lumo::ScriptStringLiteral(lumo::text(info.name()));
    (void)lumo::RawHost(lumo::text(info.packageURL()));
    for (const char* name : {"session", "last_agent", "URL"})
        (void)lumo::InspectorInfo::getNode(reply, QString::fromLatin1(name));
    return 0;
}
