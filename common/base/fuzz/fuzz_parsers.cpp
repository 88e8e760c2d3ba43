// Fuzz entry for the base library's parsers of outside input: response heads (gateway, proxy),
// Base64 (both decoders), URL decoding, URLs and host texts, and the protected-string decoder.
// The same entry runs the seed files as an ordinary test.
#include <base/CRFCBase64.h>
#include <base/HostAddress.h>
#include <base/UCryptedString.h>
#include <base/UHTTPHeader.h>
#include <base/URLCoding.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    std::string text(reinterpret_cast<const char*>(a_pData), a_nSize); // NUL-terminated copy
    UHTTPHeader h;
    if (h.Parse(text.c_str())) {
        CString v, n;
        for (int i = 0; i < h.GetCount(); ++i)
            h.GetField(i, n, v);
        h.GetValue("content-length", 1, v);
    }
    CArray<unsigned char, unsigned char> bytes;
    CRFCBase64::Decode(text.c_str(), bytes);
    CRFCBase64::DecodeStrict(text.c_str(), bytes);
    URLDecode_impl<char>(text.data(), text.size());
    unsigned scheme = 0, port = 0;
    CString host, path;
    ParseURL_BASIC(text.c_str(), scheme, host, path, port, true);
    HostAddressType::Parse(text.c_str());
    CString clear;
    UCryptedString::DecryptString(text.c_str(), clear);
    return 0;
}
