// Fuzz entry of the portal client's readers of gateway answers: the favourites XML, the
// connection-parameter XML, the older page block, and the blocking HTTP client reading a reply
// from an in-memory channel.
// Input: byte 0 selects the reader (mod 4: favourites, connection parameters, older page, HTTP
// reply); for the HTTP reply byte 1 gives the read size (1 + value * 8), bit 4 of byte 0 a
// silent peer after the input instead of a closed one (the time limits then run on a stepping
// clock), and bits 5..7 (mod 3) the reader its body goes on to. For the three readers byte 1
// reaches deep inputs within a short one: when it is not 0 and the answer holds a NUL byte, the
// part before the NUL is repeated byte 1 times 400 (up to about 1 MiB) and the part after it
// follows. The rest is
// the gateway's answer.
#include <tunnel/UHTTP.h>
#include <tunnel/UTarn.h>

#include <base/AutoMemory.h>
#include <base/UHTTPHeader.h>
#include <base/UPropertyList.h>

#include "UTestChannel.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

namespace {

const char kSentinel[] = "fuzz_sentinel";

// A failed reader leaves the list as it was; a favourites list that was read names each entry.
void ReadAnswer(int a_nReader, const std::string& a_text)
{
    UPropertyList out;
    out.setVar(kSentinel, "1");
    int r = 0;
    switch (a_nReader) {
    case 0:
        r = ParseFavorites(a_text.c_str(), static_cast<unsigned>(a_text.size()), out);
        if (r == 0) {
            const int n = out.getVarAsInt("favCount", -1);
            if (n < 0 || out.getCount() != 2 + 2 * n)
                __builtin_trap();
        }
        break;
    case 1:
        r = ParseFavoriteSettings(CString(a_text.data(), static_cast<int>(a_text.size())), out);
        break;
    default:
        r = ParseParamsFromTarn(a_text.c_str(), out);
        break;
    }
    if (r != 0 && (out.getCount() != 1 || !out.isVarSet(kSentinel)))
        __builtin_trap();
}

void ReadReply(const uint8_t* a_pData, size_t a_nSize, bool a_bSilentPeer, int a_nReadCap, int a_nReader)
{
    UTestChannel channel;
    channel.input(a_pData, a_nSize).readCap(a_nReadCap).endResult(a_bSilentPeer ? 0 : -2);
    UHTTP http(&channel);
    ULONGLONG tNow = 0;
    http.setClock([&tNow] { return tNow += 1000; });
    AutoMemory body(1000);
    UHTTPHeader header;
    const int r = http.makeRequest("GET / HTTP/1.0\r\n\r\n", body, header);
    if (r != 0)
        return;
    const size_t nBody = std::strlen(reinterpret_cast<const char*>(body.get()));
    if (nBody > static_cast<size_t>(UHTTP::BODY_MAX_BYTES))
        __builtin_trap();
    ReadAnswer(a_nReader, std::string(reinterpret_cast<const char*>(body.get()), nBody));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    if (a_nSize < 2)
        return 0;
    const int nSelect = a_pData[0] % 4;
    if (nSelect == 3) {
        ReadReply(a_pData + 2, a_nSize - 2, (a_pData[0] & 0x10) != 0, 1 + a_pData[1] * 8, (a_pData[0] >> 5) % 3);
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(a_pData + 2), a_nSize - 2);
    const size_t nNul = text.find('\0');
    if (a_pData[1] != 0 && nNul != std::string::npos) {
        const std::string unit = text.substr(0, nNul);
        std::string expanded;
        // At most about 1 MiB: twice the largest body the HTTP client takes.
        const size_t nTimes = std::min<size_t>(static_cast<size_t>(a_pData[1]) * 400, (1u << 20) / (unit.size() + 1));
        expanded.reserve(unit.size() * nTimes + text.size());
        for (size_t i = 0; i < nTimes; ++i)
            expanded += unit;
        text = expanded + text.substr(nNul + 1);
    }
    ReadAnswer(nSelect, text);
    return 0;
}
