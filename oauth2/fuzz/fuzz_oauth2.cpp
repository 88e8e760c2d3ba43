// Fuzz entry of the readers of what a provider or a browser sends: the first byte picks the
// reader (token answer, discovery document, redirect target, URL), the rest is its input.
#include <oauth2/messages.h>
#include <oauth2/url.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    if (a_nSize == 0)
        return 0;
    const std::string input(reinterpret_cast<const char*>(a_pData) + 1, a_nSize - 1);
    switch (a_pData[0] % 4) {
    case 0: {
        oauth2::TokenResponse r;
        r.ignore_refresh_token = r.detect_refresh_token = (a_pData[0] & 4) != 0;
        try {
            r.parse(input);
        } catch (const oauth2::TokenResponseParseError&) {
        }
        (void)r.json_serialize();
        break;
    }
    case 1: {
        oauth2::OpenIDProviderConfigurationResponse c;
        c.parse(input);
        (void)c.json_serialize();
        break;
    }
    case 2: {
        const oauth2::AuthorizationCodeRedirectRequest req(input);
        (void)req.GenerateUrl();
        break;
    }
    default: {
        const oauth2::URL url(input);
        (void)url.to_string();
        (void)oauth2::validate_uri(input);
        break;
    }
    }
    return 0;
}
