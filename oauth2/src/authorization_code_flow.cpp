#include <oauth2/authorization_code_flow.h>

#include <oauth2/encoding.h>
#include <oauth2/logger.h>
#include <oauth2/url.h>

#include <strings.h>

#include <exception>

namespace oauth2 {

namespace {

constexpr const char* kWellKnown = "/.well-known/openid-configuration";

bool endsWith(const std::string& a_text, const std::string& a_tail)
{
    return a_text.size() >= a_tail.size() && a_text.compare(a_text.size() - a_tail.size(), a_tail.size(), a_tail) == 0;
}

const HttpHeaders& formHeaders()
{
    static const HttpHeaders headers{{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "*/*"}};
    return headers;
}

// Marks a run (an authorization, or a refresh called on its own) and clears the cancelled flag
// when it starts and on every exit of it; a refresh inside an authorization leaves both to the
// authorization. The state is the flow's, under its run lock, which a Cancel() takes too.
class RunScope {
public:
    RunScope(std::mutex& a_lock, bool& a_cancelled, bool& a_bInRun)
        : m_lock(a_lock), m_cancelled(a_cancelled), m_bInRun(a_bInRun)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bOuter = !m_bInRun;
        if (m_bOuter) {
            m_bInRun = true;
            m_cancelled = false;
        }
    }
    ~RunScope()
    {
        if (!m_bOuter)
            return;
        std::lock_guard<std::mutex> hold(m_lock);
        m_bInRun = false;
        m_cancelled = false;
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    std::mutex& m_lock;
    bool& m_cancelled;
    bool& m_bInRun;
    bool m_bOuter = false;
};

} // namespace

OAuth2AuthorizationCodeFlow::OAuth2AuthorizationCodeFlow(const std::string& a_clientId,
                                                         const std::string& a_providerUri, const std::string& a_scopes,
                                                         const std::string& a_doneUri)
    : m_providerUri(a_providerUri), m_clientId(a_clientId), m_scopes(a_scopes), m_doneUri(a_doneUri)
{
}

OAuth2AuthorizationCodeFlow::OAuth2AuthorizationCodeFlow(const std::string& a_clientId, const std::string& a_scopes,
                                                         const std::string& a_authorizationEndpoint,
                                                         const std::string& a_tokenEndpoint,
                                                         const std::string& a_doneUri)
    : m_clientId(a_clientId), m_scopes(a_scopes), m_doneUri(a_doneUri), m_bDiscovered(true)
{
    m_providerConfig.authorization_endpoint = a_authorizationEndpoint;
    m_providerConfig.token_endpoint = a_tokenEndpoint;
}

OAuth2AuthorizationCodeFlow::~OAuth2AuthorizationCodeFlow() = default;

std::string OAuth2AuthorizationCodeFlow::GetAuthorizationToken(const std::string& a_clientId,
                                                               const std::string& a_providerUri,
                                                               const std::string& a_scopes,
                                                               const std::string& a_doneUri)
{
    m_clientId = a_clientId;
    m_providerUri = a_providerUri;
    m_scopes = a_scopes;
    m_doneUri = a_doneUri;
    return GetAuthorizationToken();
}

std::string OAuth2AuthorizationCodeFlow::GetAuthorizationToken()
{
    RunScope scope(m_runMutex, m_bCancelled, m_bInRun);
    if (!m_accessToken.empty()) {
        if (!accessTokenExpired())
            return m_accessToken;
        if (!m_refreshToken.empty()) {
            try {
                std::string refreshed = GetRefreshedToken();
                if (!refreshed.empty())
                    return refreshed;
            } catch (const std::exception& e) {
                OAUTH2_LOG(logger::error) << "Failed to get token GetRefreshedToken"
                                          << " exception: " << e.what();
            }
        }
    }
    return runInteractive();
}

bool OAuth2AuthorizationCodeFlow::cancelled(const char* a_step) const
{
    {
        std::lock_guard<std::mutex> hold(m_runMutex);
        if (!m_bCancelled)
            return false;
    }
    OAUTH2_LOG(logger::error) << "Authorization cancelled before " << a_step;
    return true;
}

std::string OAuth2AuthorizationCodeFlow::runInteractive()
{
    m_pkce.generate_key();
    if (cancelled("discovery") || !discover())
        return {};

    if (cancelled("binding the redirect listener"))
        return {};
    {
        std::lock_guard<std::mutex> lock(m_serverMutex);
        m_server = std::make_shared<http_server>();
    }
    m_redirectUri.clear();
    if (m_bUseLocalhost) {
        if (!http_server_bind({"127.0.0.1", "::1"}, m_redirectPath, m_redirectUri)) {
            OAUTH2_LOG(logger::error) << "All attempts to find free local port failed.";
            return {};
        }
        m_redirectUri = replaceLocalhostURI(m_redirectUri);
    } else if (!http_server_bind({"127.0.0.1"}, m_redirectPath, m_redirectUri) &&
               !http_server_bind({"::1"}, m_redirectPath, m_redirectUri)) {
        OAUTH2_LOG(logger::error) << "All attempts to find free local port failed.";
        return {};
    }

    m_authRequest.authorization_endpoint = m_providerConfig.authorization_endpoint;
    m_authRequest.client_id = URLEncode(m_clientId);
    m_authRequest.scope = URLEncode(m_scopes);
    m_authRequest.redirect_uri = URLEncode(m_redirectUri);
    m_authRequest.state = m_pkce.state;
    m_authRequest.code_challenge = m_pkce.code_challenge;
    m_authRequest.code_challenge_method = m_pkce.code_challenge_method;
    m_tokenRequest.token_endpoint = m_providerConfig.token_endpoint;
    m_tokenRequest.client_id = m_authRequest.client_id;
    m_tokenRequest.redirect_uri = m_authRequest.redirect_uri;
    m_tokenRequest.client_secret = URLEncode(m_clientSecret);
    m_tokenRequest.code_verifier = m_pkce.code_verifier;
    m_tokenRequest.code.clear();

    const std::string url = m_authRequest.GenerateUrl();
    if (cancelled("opening the browser"))
        return {};
    if (!OpenUrl(url)) {
        OAUTH2_LOG(logger::error) << "OpenUrl failed. URL: " << url_for_log(url);
        return {};
    }
    if (cancelled("waiting for the redirect"))
        return {};
    if (!http_server_run()) {
        OAUTH2_LOG(logger::error) << "Failed to run HTTP server at: " << m_redirectUri;
        return {};
    }
    if (m_tokenRequest.code.empty()) {
        OAUTH2_LOG(logger::error) << "Failed to obtain access code";
        return {};
    }
    if (cancelled("the token request"))
        return {};

    m_tokenResponse = TokenResponse();
    m_tokenResponse.ignore_refresh_token = m_bIgnoreRefreshToken;
    m_tokenResponse.detect_refresh_token = m_bIgnoreRefreshToken;
    if (!makeTokenRequest(m_tokenRequest, m_tokenResponse)) {
        OAUTH2_LOG(logger::error) << "makeTokenRequest failed";
        return {};
    }
    if (m_bIgnoreRefreshToken && m_tokenResponse.has_refresh_token) {
        OAUTH2_LOG(logger::warning) << "OIDC refresh tokens are not supported. Consider changing authorization server "
                                       "configuration to not use refresh tokens.";
    }
    m_expiresAt = static_cast<uint32_t>(currentTime()) + m_tokenResponse.expires_in;
    m_accessToken = m_tokenResponse.access_token;
    m_refreshToken = m_bIgnoreRefreshToken ? std::string() : m_tokenResponse.refresh_token;
    return m_accessToken;
}

void OAuth2AuthorizationCodeFlow::Cancel()
{
    // Held throughout, so that the run cannot end (and the next begin) halfway through.
    std::lock_guard<std::mutex> hold(m_runMutex);
    if (!m_bInRun) {
        OAUTH2_LOG(logger::info) << "Cancel: no authorization in progress";
        return;
    }
    m_bCancelled = true;
    http_server_cancel();
    m_http.CancelRequest();
}

bool OAuth2AuthorizationCodeFlow::SetHttpServerPortRange(uint16_t a_begin, uint16_t a_end)
{
    if (a_begin < 1 || a_begin > a_end) {
        OAUTH2_LOG(logger::error) << "Invalid arguments port range is invalid: [" << a_begin << "," << a_end << "]";
        return false;
    }
    m_portRanges.assign(1, {a_begin, a_end});
    return true;
}

bool OAuth2AuthorizationCodeFlow::AddHttpServerPortRange(uint16_t a_begin, uint16_t a_end)
{
    if (a_begin < 1 || a_begin > a_end) {
        OAUTH2_LOG(logger::error) << "Invalid arguments port range is invalid: [" << a_begin << "," << a_end << "]";
        return false;
    }
    m_portRanges.emplace_back(a_begin, a_end);
    return true;
}

// ---- token lifetime and refresh ----

time_t OAuth2AuthorizationCodeFlow::currentTime() const
{
    return time(nullptr);
}

uint32_t OAuth2AuthorizationCodeFlow::GetTokenExpiresIn()
{
    const uint32_t now = static_cast<uint32_t>(currentTime());
    if (m_expiresAt <= now)
        return 0;
    OAUTH2_LOG(logger::debug) << "Token expires in" << (m_expiresAt - now);
    return m_expiresAt - now;
}

bool OAuth2AuthorizationCodeFlow::accessTokenExpired()
{
    if (GetTokenExpiresIn() == 0) {
        OAUTH2_LOG(logger::debug) << "Access token has expired";
    }
    return GetTokenExpiresIn() == 0;
}

std::string OAuth2AuthorizationCodeFlow::GetRefreshedToken()
{
    return GetRefreshedToken(m_refreshToken);
}

std::string OAuth2AuthorizationCodeFlow::GetRefreshedToken(const std::string& a_refreshToken)
{
    RunScope scope(m_runMutex, m_bCancelled, m_bInRun);
    if (!discover())
        return {};
    TokenRefreshRequest request;
    request.token_endpoint = m_providerConfig.token_endpoint;
    request.refresh_token = URLEncode(a_refreshToken);
    request.client_id = URLEncode(m_clientId);
    request.client_secret = URLEncode(m_clientSecret);
    TokenResponse response;
    response.ignore_refresh_token = false;
    response.detect_refresh_token = false;
    performRefreshTokenRequest(request, response);
    const uint32_t now = static_cast<uint32_t>(currentTime());
    // An answer without an access token changes nothing: the expired token is never handed out
    // as a fresh one.
    if (response.access_token.empty())
        return {};
    m_accessToken = response.access_token;
    m_expiresAt = now + response.expires_in;
    if (!response.refresh_token.empty())
        m_refreshToken = response.refresh_token;
    return m_accessToken;
}

void OAuth2AuthorizationCodeFlow::performRefreshTokenRequest(TokenRefreshRequest& a_request, TokenResponse& a_response)
{
    HttpResponse answer;
    if (m_http.MakeRequest(a_request.token_endpoint, a_request.GenerateBody(), formHeaders(), answer))
        parseTokenResponse(answer.body, a_response);
}

// ---- discovery ----

bool OAuth2AuthorizationCodeFlow::discover()
{
    if (m_bDiscovered)
        return true;
    if (!performDiscovery())
        return false;
    m_bDiscovered = true;
    return true;
}

std::string OAuth2AuthorizationCodeFlow::getDiscoveryURI(const std::string& a_providerUri)
{
    if (a_providerUri.empty())
        return {};
    if (a_providerUri.back() == '/')
        return a_providerUri + (kWellKnown + 1);
    if (endsWith(a_providerUri, kWellKnown))
        return a_providerUri;
    return a_providerUri + kWellKnown;
}

bool OAuth2AuthorizationCodeFlow::performDiscovery()
{
    const std::string uri = getDiscoveryURI(m_providerUri);
    if (uri.empty()) {
        OAUTH2_LOG(logger::error) << "Failed to obtain Discovery URI";
        return false;
    }
    OAUTH2_LOG(logger::info) << "Discovery URI: " << uri;
    HttpResponse answer;
    if (!m_http.MakeRequest(uri, "", answer))
        return false;
    m_providerConfig.parse(answer.body);
    OAUTH2_LOG(logger::debug) << "Open ID Provider Configuration (parsed): " << m_providerConfig.json_serialize();
    if (m_providerConfig.authorization_endpoint.empty()) {
        OAUTH2_LOG(logger::error) << "Failed to obtain authorizarion endpoint URI";
        return false;
    }
    if (m_providerConfig.token_endpoint.empty()) {
        OAUTH2_LOG(logger::error) << "Failed to obtain token endpoint URI";
        return false;
    }
    return true;
}

// ---- the listener ----

bool OAuth2AuthorizationCodeFlow::http_server_bind(const std::vector<std::string>& a_addresses, uint16_t a_port,
                                                   void* a_pContext, http_server::callback a_callback)
{
    std::vector<http_server::address_port> list;
    for (const auto& address : a_addresses)
        list.push_back({address, a_port});
    return listener()->bind(list, a_pContext, a_callback);
}

bool OAuth2AuthorizationCodeFlow::http_server_bind(const std::vector<std::string>& a_addresses,
                                                   const std::string& a_path, std::string& a_redirectUri)
{
    if (a_addresses.empty()) {
        OAUTH2_LOG(logger::error) << "Invalid arguments: addresses is empty";
        return false;
    }
    a_redirectUri.clear();
    const std::string joined = join(a_addresses, ",");
    for (const auto& [begin, end] : m_portRanges) {
        OAUTH2_LOG(logger::debug) << "Selecting HTTP server port from the range [" << begin << "," << end << "]";
        for (uint32_t port = begin; port <= end; ++port) {
            OAUTH2_LOG(logger::debug) << "Opening HTTP listeners at: " << joined << " on port: " << port;
            if (http_server_bind(a_addresses, static_cast<uint16_t>(port), this, &static_http_server_callback)) {
                a_redirectUri = getRedirectURI(a_addresses.front(), std::to_string(port), a_path);
                OAUTH2_LOG(logger::debug) << "HTTP bind at: " << a_redirectUri;
                return true;
            }
            OAUTH2_LOG(logger::warning) << "Failed to bind HTTP listener to: " << joined << " on port: " << port;
        }
    }
    return false;
}

std::shared_ptr<http_server> OAuth2AuthorizationCodeFlow::listener()
{
    std::lock_guard<std::mutex> lock(m_serverMutex);
    return m_server;
}

bool OAuth2AuthorizationCodeFlow::http_server_run()
{
    return listener()->run();
}

void OAuth2AuthorizationCodeFlow::http_server_cancel()
{
    listener()->cancel();
}

std::string OAuth2AuthorizationCodeFlow::getRedirectURI(const std::string& a_address, const std::string& a_port,
                                                        const std::string& a_path)
{
    const std::string host = a_address.find(':') != std::string::npos ? "[" + a_address + "]" : a_address;
    std::string uri = "http://" + host + ":" + a_port;
    if (a_path.empty() || a_path.front() != '/')
        uri += "/";
    return uri + a_path;
}

std::string OAuth2AuthorizationCodeFlow::replaceLocalhostURI(const std::string& a_uri)
{
    for (const char* prefix : {"http://localhost", "http://127.0.0.1", "http://[::1]"}) {
        const size_t n = std::char_traits<char>::length(prefix);
        if (a_uri.size() >= n && strncasecmp(a_uri.c_str(), prefix, n) == 0)
            return "http://localhost" + a_uri.substr(n);
    }
    return a_uri;
}

std::string OAuth2AuthorizationCodeFlow::join(const std::vector<std::string>& a_list, const std::string& a_separator)
{
    std::string out;
    for (size_t i = 0; i < a_list.size(); ++i) {
        if (i)
            out += a_separator;
        out += a_list[i];
    }
    return out;
}

// ---- the token exchange ----

bool OAuth2AuthorizationCodeFlow::makeTokenRequest(const TokenRequest& a_request, TokenResponse& a_response)
{
    if (a_request.code.empty()) {
        OAUTH2_LOG(logger::error) << "Invalid argunet: tokenRequest.code is empty";
    }
    HttpResponse answer;
    if (!m_http.MakeRequest(a_request.token_endpoint, a_request.GenerateBody(), formHeaders(), answer)) {
        OAUTH2_LOG(logger::error) << "Reqest to exchange an access code for an access token falied. URI:"
                                  << a_request.token_endpoint << " HTTP code:" << answer.status_code;
        return false;
    }
    if (answer.body.empty()) {
        OAUTH2_LOG(logger::error) << "No response from token URI: "
                                  << "\"" << a_request.token_endpoint << "\"";
        return false;
    }
    parseTokenResponse(answer.body, a_response);
    if (a_response.access_token.empty()) {
        OAUTH2_LOG(logger::error) << "Access Token is missing";
        return false;
    }
    return true;
}

void OAuth2AuthorizationCodeFlow::parseTokenResponse(const std::string& a_text, TokenResponse& a_response)
{
    try {
        a_response.parse(a_text);
    } catch (const TokenResponseParseError& e) {
        OAUTH2_LOG(logger::error) << "Cannot parse token response: " << e.what();
    }
}

} // namespace oauth2
