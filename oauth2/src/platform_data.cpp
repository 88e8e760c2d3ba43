#include <oauth2/encoding.h>

namespace oauth2 {

CFDataRef b64(bool a_bEncode, CFDataRef a_data)
{
    if (a_data == nullptr)
        return nullptr;
    const std::string in(reinterpret_cast<const char*>(CFDataGetBytePtr(a_data)),
                         static_cast<size_t>(CFDataGetLength(a_data)));
    const std::string out = a_bEncode ? base64_encode(in) : base64_decode(in);
    // Only empty input decodes to nothing: an empty result of anything else is a text that is no Base64.
    if (!a_bEncode && out.empty() && !in.empty())
        return nullptr;
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(out.data()), static_cast<CFIndex>(out.size()));
}

CFDataRef b64encode(CFDataRef a_data)
{
    return b64(true, a_data);
}

CFDataRef b64decode(CFDataRef a_data)
{
    return b64(false, a_data);
}

} // namespace oauth2
