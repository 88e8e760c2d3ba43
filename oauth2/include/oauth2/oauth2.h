// The library's plain-function interface: a handle per authorization-code flow, strings in as
// zero-terminated bytes, tokens out into the caller's buffer. A token of n bytes is copied with
// its zero byte only into a buffer of at least n + 1 bytes; otherwise nothing is written.
// OAuth2GetAccessToken and OAuth2GetRefreshedToken block for the whole run; OAuth2Cancel may
// be called from another thread meanwhile, and nothing else on the same handle.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#define OAUTH2_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AuthorizationCodeFlowHandle* OAUTH2_HANDLE;
#define INVALID_OAUTH2_HANDLE ((OAUTH2_HANDLE)0)

typedef bool (*OAuth2OpenUrlFunction)(const char* url, uint32_t length, void* userData);
typedef void (*OAuth2LogFunctionType)(uint16_t level, const char* message, uint32_t line, const char* function,
                                      const char* file);

OAUTH2_EXPORT OAUTH2_HANDLE OAuth2CreateAuthorizationCodeFlowHandle(const char* clientId, const char* providerUri,
                                                                    const char* scopes, const char* doneUri);
OAUTH2_EXPORT OAUTH2_HANDLE OAuth2CreateAuthorizationCodeFlowHandle2(const char* clientId, const char* scopes,
                                                                     const char* authorizationEndpoint,
                                                                     const char* tokenEndpoint, const char* doneUri);
OAUTH2_EXPORT void OAuth2Close(OAUTH2_HANDLE h);
OAUTH2_EXPORT void OAuth2Cancel(OAUTH2_HANDLE h);
// 1 when a token was copied, else 0.
OAUTH2_EXPORT int OAuth2GetAccessToken(OAUTH2_HANDLE h, char* buffer, uint32_t size);
OAUTH2_EXPORT bool OAuth2GetAccessTokenExpiresIn(OAUTH2_HANDLE h, int32_t* seconds);
OAUTH2_EXPORT bool OAuth2GetRefreshToken(OAUTH2_HANDLE h, char* buffer, uint32_t size);
OAUTH2_EXPORT bool OAuth2GetRefreshedToken(OAUTH2_HANDLE h, const char* refreshToken, char* buffer, uint32_t size);
OAUTH2_EXPORT void OAuth2SetOpenUrlFunction(OAUTH2_HANDLE h, OAuth2OpenUrlFunction fn, void* userData);
OAUTH2_EXPORT void OAuth2SetResponseHTML(OAUTH2_HANDLE h, const char* html);
OAUTH2_EXPORT void OAuth2SetClientSecret(OAUTH2_HANDLE h, const char* secret);
// Levels: 2 errors, 3 warnings, 4 information, 5 details; above 7 counts as 7. A null function
// or level 0 removes the hook; before the first hook the library logs nothing.
OAUTH2_EXPORT void OAuth2SetLogFunction(OAuth2LogFunctionType fn, uint16_t level);
OAUTH2_EXPORT bool OAuth2SetPortRange(OAUTH2_HANDLE h, uint16_t begin, uint16_t end);
OAUTH2_EXPORT bool OAuth2AddPortRange(OAUTH2_HANDLE h, uint16_t begin, uint16_t end);
OAUTH2_EXPORT void OAuth2SetIgnoreRefreshToken(OAUTH2_HANDLE h, bool ignore);
OAUTH2_EXPORT bool OAuth2GetIgnoreRefreshToken(OAUTH2_HANDLE h);
OAUTH2_EXPORT void OAuth2UseLocalhostInRedirectURI(OAUTH2_HANDLE h, bool use);

#ifdef __cplusplus
}
#endif
