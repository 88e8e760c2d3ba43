#include <oauth2/oauth2.h>

#include <oauth2/authorization_code_flow.h>
#include <oauth2/logger.h>

#include <algorithm>
#include <cstring>
#include <string>

using oauth2::OAuth2AuthorizationCodeFlow;

struct AuthorizationCodeFlowHandle {
    OAuth2AuthorizationCodeFlow flow;
};

namespace {

constexpr uint16_t kMaxLogLevel = 7;

// The n + 1 rule: the whole token with its zero byte, or nothing.
bool copyOut(const std::string& a_text, char* a_buffer, uint32_t a_size)
{
    if (!a_buffer || a_text.size() >= a_size)
        return false;
    std::memcpy(a_buffer, a_text.c_str(), a_text.size() + 1);
    return true;
}

} // namespace

OAUTH2_HANDLE OAuth2CreateAuthorizationCodeFlowHandle(const char* clientId, const char* providerUri, const char* scopes,
                                                      const char* doneUri)
{
    if (!clientId || !providerUri || !scopes || !doneUri || !*clientId || !*providerUri)
        return INVALID_OAUTH2_HANDLE;
    return new AuthorizationCodeFlowHandle{OAuth2AuthorizationCodeFlow(clientId, providerUri, scopes, doneUri)};
}

OAUTH2_HANDLE OAuth2CreateAuthorizationCodeFlowHandle2(const char* clientId, const char* scopes,
                                                       const char* authorizationEndpoint, const char* tokenEndpoint,
                                                       const char* doneUri)
{
    if (!clientId || !scopes || !authorizationEndpoint || !tokenEndpoint || !doneUri || !*clientId ||
        !*authorizationEndpoint || !*tokenEndpoint)
        return INVALID_OAUTH2_HANDLE;
    return new AuthorizationCodeFlowHandle{
        OAuth2AuthorizationCodeFlow(clientId, scopes, authorizationEndpoint, tokenEndpoint, doneUri)};
}

void OAuth2Close(OAUTH2_HANDLE h)
{
    if (!h) {
        OAUTH2_LOG(logger::info) << "OAuth2Close: Invalid OAuth2 handle";
        return;
    }
    delete h;
}

void OAuth2Cancel(OAUTH2_HANDLE h)
{
    if (!h) {
        OAUTH2_LOG(logger::info) << "OAuth2Cancel: Invalid OAuth2 handle";
        return;
    }
    h->flow.Cancel();
}

int OAuth2GetAccessToken(OAUTH2_HANDLE h, char* buffer, uint32_t size)
{
    if (!h) {
        OAUTH2_LOG(logger::error) << "OAuth2GetAccessToken: Invalid OAuth2 handle";
        return 0;
    }
    const std::string token = h->flow.GetAuthorizationToken();
    if (token.empty()) {
        OAUTH2_LOG(logger::error) << "Failed to obtain authorization token";
        return 0;
    }
    return copyOut(token, buffer, size) ? 1 : 0;
}

bool OAuth2GetAccessTokenExpiresIn(OAUTH2_HANDLE h, int32_t* seconds)
{
    if (!h || !seconds)
        return false;
    *seconds = static_cast<int32_t>(h->flow.GetTokenExpiresIn());
    return true;
}

bool OAuth2GetRefreshToken(OAUTH2_HANDLE h, char* buffer, uint32_t size)
{
    if (!h || !buffer)
        return false;
    const std::string token = h->flow.GetRefreshToken();
    if (token.empty()) {
        OAUTH2_LOG(logger::error) << "Failed to obtain refresh token";
        return false;
    }
    return copyOut(token, buffer, size);
}

bool OAuth2GetRefreshedToken(OAUTH2_HANDLE h, const char* refreshToken, char* buffer, uint32_t size)
{
    if (!h || !buffer)
        return false;
    const std::string token = refreshToken ? h->flow.GetRefreshedToken(refreshToken) : h->flow.GetRefreshedToken();
    return !token.empty() && copyOut(token, buffer, size);
}

void OAuth2SetOpenUrlFunction(OAUTH2_HANDLE h, OAuth2OpenUrlFunction fn, void* userData)
{
    if (h)
        h->flow.SetOpenUrlFunction(fn, userData);
}

void OAuth2SetResponseHTML(OAUTH2_HANDLE h, const char* html)
{
    if (!h) {
        OAUTH2_LOG(logger::error) << "Invalid argument: OAUTH2_HANDLE is INVALID_OAUTH2_HANDLE";
        return;
    }
    if (!html) {
        OAUTH2_LOG(logger::error) << "HTTP response body is empty";
        return;
    }
    h->flow.SetResponseHTML(html);
}

void OAuth2SetClientSecret(OAUTH2_HANDLE h, const char* secret)
{
    if (!h)
        return;
    if (!secret) {
        OAUTH2_LOG(logger::error) << "Failed to obtain client secret";
        return;
    }
    h->flow.SetClientSecret(secret);
}

void OAuth2SetLogFunction(OAuth2LogFunctionType fn, uint16_t level)
{
    if (!GlobalLogHandlerHolder::exists_)
        return;
    GlobalLogHandlerHolder::instance_.SetLogFunction(fn, std::min(level, kMaxLogLevel));
}

namespace {

bool checkedRange(OAUTH2_HANDLE h, uint16_t begin, uint16_t end, bool a_bAdd)
{
    if (!h) {
        OAUTH2_LOG(logger::error) << "Invalid argument: 'h' is INVALID_OAUTH2_HANDLE";
        return false;
    }
    if (begin == 0) {
        OAUTH2_LOG(logger::error) << "Invalid argument: 'begin' is 0";
        return false;
    }
    return a_bAdd ? h->flow.AddHttpServerPortRange(begin, end) : h->flow.SetHttpServerPortRange(begin, end);
}

} // namespace

bool OAuth2SetPortRange(OAUTH2_HANDLE h, uint16_t begin, uint16_t end)
{
    return checkedRange(h, begin, end, false);
}

bool OAuth2AddPortRange(OAUTH2_HANDLE h, uint16_t begin, uint16_t end)
{
    return checkedRange(h, begin, end, true);
}

void OAuth2SetIgnoreRefreshToken(OAUTH2_HANDLE h, bool ignore)
{
    if (!h) {
        OAUTH2_LOG(logger::error) << "Invalid argument: 'h' is INVALID_OAUTH2_HANDLE";
        return;
    }
    h->flow.SetIgnoreRefreshToken(ignore);
}

bool OAuth2GetIgnoreRefreshToken(OAUTH2_HANDLE h)
{
    if (!h) {
        OAUTH2_LOG(logger::error) << "Invalid argument: 'h' is INVALID_OAUTH2_HANDLE";
        return false;
    }
    return h->flow.GetIgnoreRefreshToken();
}

void OAuth2UseLocalhostInRedirectURI(OAUTH2_HANDLE h, bool use)
{
    if (!h) {
        OAUTH2_LOG(logger::error) << "Invalid argument: 'h' is INVALID_OAUTH2_HANDLE";
        return;
    }
    h->flow.SetUseLocalhost(use);
}
