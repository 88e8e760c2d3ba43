// The authorization-code grant with PKCE against an OpenID Connect provider, on the calling
// thread: a stored or refreshed token, discovery, the loopback listener, the browser, the
// redirect and the token exchange. Cancel() is the one call meant for another thread; settings
// and token state must not change, and the flow must not be destroyed, while a run goes on.
#pragma once

#include <oauth2/http_client.h>
#include <oauth2/http_server.h>
#include <oauth2/messages.h>
#include <oauth2/pkce.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace oauth2 {

// How the authorization URL reaches the browser: (characters, length, user data); true when
// the URL was opened. The characters are zero-terminated as well.
using OpenUrlFunction = bool (*)(const char* a_url, uint32_t a_length, void* a_pUserData);

// The default opener: the system's URL opener with the URL as its one argument (no shell), its
// exit awaited. Only http and https URLs are handed on. The user data is not used.
bool open_url(const char* a_url, uint32_t a_length, void* a_pUserData);
bool open_url(const std::string& a_url);

// The program the default opener starts (the platform's "open" command).
extern const char* const kOpenUrlCommand;

class OAuth2AuthorizationCodeFlow {
public:
    static constexpr const char* dafault_http_response_body =
        "<html><body>OK. You can close this page now ...</body></html>";

    // Endpoints found by discovery from the provider URI.
    OAuth2AuthorizationCodeFlow(const std::string& a_clientId, const std::string& a_providerUri,
                                const std::string& a_scopes, const std::string& a_doneUri);
    // Endpoints given: no discovery.
    OAuth2AuthorizationCodeFlow(const std::string& a_clientId, const std::string& a_scopes,
                                const std::string& a_authorizationEndpoint, const std::string& a_tokenEndpoint,
                                const std::string& a_doneUri);
    OAuth2AuthorizationCodeFlow(const OAuth2AuthorizationCodeFlow&) = delete;
    OAuth2AuthorizationCodeFlow& operator=(const OAuth2AuthorizationCodeFlow&) = delete;
    // Virtual: subclasses (tests replace the clock or a step) are destroyed whole.
    virtual ~OAuth2AuthorizationCodeFlow();

    std::string GetAuthorizationToken();
    std::string GetAuthorizationToken(const std::string& a_clientId, const std::string& a_providerUri,
                                      const std::string& a_scopes, const std::string& a_doneUri);
    // From any thread: ends the run in progress (at its next check, or at once where it waits);
    // on an idle flow it does nothing.
    void Cancel();

    bool SetHttpServerPortRange(uint16_t a_begin, uint16_t a_end);
    bool AddHttpServerPortRange(uint16_t a_begin, uint16_t a_end);

    // Token lifetime and refresh.
    uint32_t GetTokenExpiresIn();
    bool accessTokenExpired();
    std::string GetRefreshToken() const { return m_refreshToken; }
    virtual std::string GetRefreshedToken();
    virtual std::string GetRefreshedToken(const std::string& a_refreshToken);
    virtual time_t currentTime() const;

    virtual bool performDiscovery();
    virtual bool discover();
    virtual void performRefreshTokenRequest(TokenRefreshRequest& a_request, TokenResponse& a_response);
    virtual void parseTokenResponse(const std::string& a_text, TokenResponse& a_response);
    virtual bool makeTokenRequest(const TokenRequest& a_request, TokenResponse& a_response);
    virtual bool http_server_bind(const std::vector<std::string>& a_addresses, uint16_t a_port, void* a_pContext,
                                  http_server::callback a_callback);
    virtual bool http_server_bind(const std::vector<std::string>& a_addresses, const std::string& a_path,
                                  std::string& a_redirectUri);
    virtual bool http_server_run();
    virtual void http_server_cancel();
    virtual bool OpenUrl(const std::string& a_url);

    static std::string getDiscoveryURI(const std::string& a_providerUri);
    static std::string getRedirectURI(const std::string& a_address, const std::string& a_port,
                                      const std::string& a_path);
    static std::string replaceLocalhostURI(const std::string& a_uri);
    static std::string join(const std::vector<std::string>& a_list, const std::string& a_separator);
    static std::string getOAuthDoneURI(const std::string& a_doneUri, const std::string& a_error,
                                       const std::string& a_errorDescription, const std::string& a_errorUri);
    static bool static_http_server_callback(void* a_pContext, const http_server::reqest& a_request,
                                            http_server::response& a_response);
    bool http_server_callback(const http_server::reqest& a_request, http_server::response& a_response);

    // Settings (between runs).
    void SetOpenUrlFunction(OpenUrlFunction a_fn, void* a_pUserData)
    {
        m_openUrl = a_fn;
        m_pOpenUrlUserData = a_pUserData;
    }
    void SetResponseHTML(const std::string& a_html) { m_responseHtml = a_html; }
    void SetClientSecret(const std::string& a_secret) { m_clientSecret = a_secret; }
    void SetIgnoreRefreshToken(bool a_bIgnore) { m_bIgnoreRefreshToken = a_bIgnore; }
    bool GetIgnoreRefreshToken() const { return m_bIgnoreRefreshToken; }
    void SetUseLocalhost(bool a_bUse) { m_bUseLocalhost = a_bUse; }

    // The redirect URI of the last bind (empty before).
    const std::string& redirectUri() const { return m_redirectUri; }

private:
    std::string runInteractive();
    std::shared_ptr<http_server> listener();
    bool cancelled(const char* a_step) const;

    bool m_bIgnoreRefreshToken = true;
    std::string m_providerUri;
    std::string m_clientId;
    std::string m_clientSecret;
    std::string m_scopes;
    std::string m_doneUri;
    std::string m_redirectPath = "/";
    std::string m_responseHtml = dafault_http_response_body;
    OpenUrlFunction m_openUrl = &open_url;
    void* m_pOpenUrlUserData = nullptr;
    PKCE m_pkce;
    bool m_bDiscovered = false;
    CHttp m_http;
    bool m_bUseLocalhost = true;
    std::vector<std::pair<uint16_t, uint16_t>> m_portRanges{{8000, 9000}};
    // A new listener for every interactive run (one listener's loop runs once); the mutex
    // guards the pointer against a Cancel() from another thread.
    std::mutex m_serverMutex;
    std::shared_ptr<http_server> m_server = std::make_shared<http_server>();
    OpenIDProviderConfigurationResponse m_providerConfig;
    AuthorizationCodeRequest m_authRequest;
    TokenRequest m_tokenRequest;
    TokenResponse m_tokenResponse;
    std::string m_accessToken;
    std::string m_refreshToken;
    uint32_t m_expiresAt = 0;
    std::string m_redirectUri;
    // Under the run lock. Cancelled: set by a Cancel() during a run, cleared when a run starts
    // and ends, so a cancel between two steps is not lost and an idle one reaches no run.
    mutable std::mutex m_runMutex;
    bool m_bCancelled = false;
    bool m_bInRun = false;
};

} // namespace oauth2
