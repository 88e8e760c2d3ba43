// The desktop client's readers of pages from the network: the captive probe's page test (UTF-8,
// HTML tidied into XML, the XPath title query).
#include <desktop/CaptivePortal.h>

#include <foundation/UXMLDocument.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    const QByteArray data(reinterpret_cast<const char*>(a_pData), static_cast<int>(a_nSize));
    CaptivePortalProbe probe;
    (void)probe.checkData(data);
    if (auto doc = foundation::UXMLDocument::fromData(data, foundation::UXMLDocument::XMLInput))
        (void)doc->stringValuesForXPath(QStringLiteral("//title"));
    return 0;
}
