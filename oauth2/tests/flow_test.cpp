// The authorization-code flow through the plain-function interface (and a subclass where the
// clock or a step is replaced), against oidc-provider and Chromium in the sandbox.
#include <oauth2/authorization_code_flow.h>
#include <oauth2/http_client.h>
#include <oauth2/http_server.h>
#include <oauth2/logger.h>
#include <oauth2/oauth2.h>

#include <netns/Sandbox.h>

#include "flow_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <future>

using namespace flowtest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kBufferSize = 16384;

struct Handle {
    OAUTH2_HANDLE h;
    explicit Handle(OAUTH2_HANDLE a_h) : h(a_h) {}
    ~Handle() { OAuth2Close(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

std::string GetToken(OAUTH2_HANDLE a_h, int* a_pResult = nullptr)
{
    std::vector<char> buffer(kBufferSize, 0);
    const int rc = OAuth2GetAccessToken(a_h, buffer.data(), kBufferSize);
    if (a_pResult)
        *a_pResult = rc;
    return buffer.data();
}

// The userinfo endpoint's status for a bearer token.
int32_t Userinfo(const std::string& a_token)
{
    oauth2::CHttp http;
    oauth2::HttpResponse answer;
    if (!http.MakeRequest(kIssuer + "/me", "", {{"Authorization", "Bearer " + a_token}}, answer))
        return -1;
    return answer.status_code;
}

// No code, verifier, secret or token in what the host's log received.
void ExpectNoSecretsIn(const std::string& a_log, const std::vector<std::string>& a_secrets)
{
    for (const auto& s : a_secrets) {
        if (!s.empty()) {
            EXPECT_EQ(a_log.find(s), std::string::npos) << "the host's log holds \"" << s << "\"";
        }
    }
}

struct ScopedHook {
    explicit ScopedHook(uint16_t a_level = 5) { HostLog::get().install(a_level); }
    ~ScopedHook() { OAuth2SetLogFunction(nullptr, 0); }
};

// A flow whose clock the test moves, and that records what it sends.
class TestFlow : public oauth2::OAuth2AuthorizationCodeFlow {
public:
    using OAuth2AuthorizationCodeFlow::OAuth2AuthorizationCodeFlow;
    time_t currentTime() const override { return (frozenAt != 0 ? frozenAt : time(nullptr)) + offset; }
    bool makeTokenRequest(const oauth2::TokenRequest& a_request, oauth2::TokenResponse& a_response) override
    {
        verifier = a_request.code_verifier;
        code = a_request.code;
        return OAuth2AuthorizationCodeFlow::makeTokenRequest(a_request, a_response);
    }
    bool performDiscovery() override
    {
        ++discoveries;
        if (onDiscovery)
            onDiscovery();
        return OAuth2AuthorizationCodeFlow::performDiscovery();
    }
    time_t offset = 0;
    time_t frozenAt = 0; // when set, the clock stands still there
    std::string verifier, code;
    int discoveries = 0;
    std::function<void()> onDiscovery;
};

} // namespace

// ---- the interface without peers ----

TEST(OAuth2Api, NoRecordBeforeAHook)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: nothing logged before the first hook exists anywhere, nor arrives later.
    EXPECT_EXIT(
        {
            OAuth2Close(INVALID_OAUTH2_HANDLE);
            OAuth2SetPortRange(INVALID_OAUTH2_HANDLE, 1, 2);
            const bool existedBefore = logger::log_manager::exists_();
            HostLog::get().install(7);
            const bool nothingLate = HostLog::get().lines().empty();
            OAuth2Cancel(INVALID_OAUTH2_HANDLE);
            const bool hookWorks = HostLog::get().has("4 OAuth2Cancel: Invalid OAuth2 handle");
            _exit(!existedBefore && nothingLate && hookWorks ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(OAuth2Api, RefusalsAndNullHandles)
{
    ScopedHook hook;
    EXPECT_EQ(OAuth2CreateAuthorizationCodeFlowHandle("", "https://idp", "", ""), INVALID_OAUTH2_HANDLE);
    EXPECT_EQ(OAuth2CreateAuthorizationCodeFlowHandle("c", "", "", ""), INVALID_OAUTH2_HANDLE);
    EXPECT_EQ(OAuth2CreateAuthorizationCodeFlowHandle("c", "https://idp", "", nullptr), INVALID_OAUTH2_HANDLE);
    EXPECT_EQ(OAuth2CreateAuthorizationCodeFlowHandle2("c", "", "https://a", "", ""), INVALID_OAUTH2_HANDLE);
    EXPECT_EQ(OAuth2CreateAuthorizationCodeFlowHandle2("c", "", "", "https://t", ""), INVALID_OAUTH2_HANDLE);
    EXPECT_TRUE(HostLog::get().lines().empty()) << "creation refuses silently";
    Handle withEmptyDone(OAuth2CreateAuthorizationCodeFlowHandle("c", "https://idp", "", ""));
    EXPECT_NE(withEmptyDone.h, INVALID_OAUTH2_HANDLE);
    EXPECT_TRUE(OAuth2GetIgnoreRefreshToken(withEmptyDone.h));

    char buffer[8] = "keep";
    int32_t seconds = 7;
    EXPECT_EQ(OAuth2GetAccessToken(nullptr, buffer, sizeof buffer), 0);
    EXPECT_FALSE(OAuth2GetAccessTokenExpiresIn(nullptr, &seconds));
    EXPECT_FALSE(OAuth2GetRefreshToken(nullptr, buffer, sizeof buffer));
    EXPECT_FALSE(OAuth2GetRefreshedToken(nullptr, nullptr, buffer, sizeof buffer));
    OAuth2SetOpenUrlFunction(nullptr, nullptr, nullptr);
    OAuth2SetClientSecret(nullptr, "s");
    OAuth2SetResponseHTML(nullptr, "x");
    OAuth2SetResponseHTML(withEmptyDone.h, nullptr);
    OAuth2SetClientSecret(withEmptyDone.h, nullptr);
    OAuth2Cancel(nullptr);
    OAuth2Close(nullptr);
    EXPECT_FALSE(OAuth2SetPortRange(nullptr, 1, 2));
    EXPECT_FALSE(OAuth2GetIgnoreRefreshToken(nullptr));
    OAuth2SetIgnoreRefreshToken(nullptr, false);
    OAuth2UseLocalhostInRedirectURI(nullptr, false);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(seconds, 7);
    EXPECT_TRUE(OAuth2GetAccessTokenExpiresIn(withEmptyDone.h, &seconds));
    EXPECT_EQ(seconds, 0) << "a new flow counts as expired";

    const std::vector<std::string> expected{
        "2 OAuth2GetAccessToken: Invalid OAuth2 handle",
        "2 Invalid argument: OAUTH2_HANDLE is INVALID_OAUTH2_HANDLE",
        "2 HTTP response body is empty",
        "2 Failed to obtain client secret",
        "4 OAuth2Cancel: Invalid OAuth2 handle",
        "4 OAuth2Close: Invalid OAuth2 handle",
        "2 Invalid argument: 'h' is INVALID_OAUTH2_HANDLE",
        "2 Invalid argument: 'h' is INVALID_OAUTH2_HANDLE",
        "2 Invalid argument: 'h' is INVALID_OAUTH2_HANDLE",
        "2 Invalid argument: 'h' is INVALID_OAUTH2_HANDLE",
    };
    EXPECT_EQ(HostLog::get().lines(), expected);
}

TEST(OAuth2Api, PortRangesAndLogThresholds)
{
    ScopedHook hook;
    Handle h(OAuth2CreateAuthorizationCodeFlowHandle("c", "https://idp", "", ""));
    EXPECT_FALSE(OAuth2SetPortRange(h.h, 0, 9000));
    EXPECT_TRUE(HostLog::get().has("2 Invalid argument: 'begin' is 0"));
    EXPECT_FALSE(OAuth2AddPortRange(h.h, 9001, 9000));
    EXPECT_TRUE(HostLog::get().has("2 Invalid arguments port range is invalid: [9001,9000]"));
    EXPECT_TRUE(OAuth2SetPortRange(h.h, 100, 100));

    // 99 counts as 7: a level-7 record arrives, one of level 8 does not.
    OAuth2SetLogFunction(&HostLog::hook, 99);
    HostLog::get().clear();
    OAUTH2_LOG(static_cast<logger::log_level>(7)) << "seven";
    OAUTH2_LOG(static_cast<logger::log_level>(8)) << "eight";
    EXPECT_EQ(HostLog::get().lines(), std::vector<std::string>{"7 seven"});
    for (auto [fn, level] :
         {std::pair{&HostLog::hook, uint16_t(0)}, std::pair{(decltype(&HostLog::hook))nullptr, uint16_t(4)}}) {
        OAuth2SetLogFunction(&HostLog::hook, 5);
        OAuth2SetLogFunction(fn, level);
        HostLog::get().clear();
        OAUTH2_LOG(logger::error) << "after removal";
        EXPECT_TRUE(HostLog::get().lines().empty()) << "level " << level;
    }
}

// The n + 1 rule, with a token endpoint on the loopback that hands out 20-byte tokens.
TEST(OAuth2Api, TokenBuffersTakeTheZeroByteOrNothing)
{
    oauth2::http_server endpoint;
    const uint16_t port = uFreeLoopbackPort();
    auto answer = [](void*, const oauth2::http_server::reqest&, oauth2::http_server::response& a_response) {
        a_response.content_type = "application/json";
        a_response.body =
            R"({"access_token":"A1234567890123456789","refresh_token":"R1234567890123456789","expires_in":60})";
        return true;
    };
    ASSERT_TRUE(endpoint.bind("127.0.0.1", port, nullptr, answer));
    std::thread loop([&] { endpoint.run(); });
    const std::string token = "http://127.0.0.1:" + std::to_string(port) + "/token";
    Handle h(OAuth2CreateAuthorizationCodeFlowHandle2("c", "", "http://127.0.0.1:1/auth", token.c_str(), ""));

    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(OAuth2GetRefreshedToken(h.h, "old", buffer, 20));
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_TRUE(OAuth2GetRefreshedToken(h.h, "old", buffer, 21));
    EXPECT_STREQ(buffer, "A1234567890123456789");
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(OAuth2GetRefreshToken(h.h, buffer, 20));
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_TRUE(OAuth2GetRefreshToken(h.h, buffer, 21));
    EXPECT_STREQ(buffer, "R1234567890123456789");
    EXPECT_FALSE(OAuth2GetRefreshToken(h.h, nullptr, 21));
    int32_t seconds = 0;
    EXPECT_TRUE(OAuth2GetAccessTokenExpiresIn(h.h, &seconds));
    EXPECT_GT(seconds, 50);
    EXPECT_LE(seconds, 60);
    // The stored token is served as it is; a buffer one byte short gets nothing and 0.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(OAuth2GetAccessToken(h.h, buffer, 20), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(OAuth2GetAccessToken(h.h, buffer, 21), 1);
    EXPECT_STREQ(buffer, "A1234567890123456789");

    endpoint.cancel();
    loop.join();
}

TEST(OAuth2Api, DiscoveryUriAndRedirectUriForms)
{
    using F = oauth2::OAuth2AuthorizationCodeFlow;
    EXPECT_EQ(F::getDiscoveryURI(""), "");
    EXPECT_EQ(F::getDiscoveryURI("https://idp/"), "https://idp/.well-known/openid-configuration");
    EXPECT_EQ(F::getDiscoveryURI("https://idp/realm"), "https://idp/realm/.well-known/openid-configuration");
    EXPECT_EQ(F::getDiscoveryURI("https://idp/.well-known/openid-configuration"),
              "https://idp/.well-known/openid-configuration");
    EXPECT_EQ(F::getRedirectURI("::1", "8000", "/"), "http://[::1]:8000/");
    EXPECT_EQ(F::getRedirectURI("127.0.0.1", "8000", "cb"), "http://127.0.0.1:8000/cb");
    EXPECT_EQ(F::replaceLocalhostURI("HTTP://127.0.0.1:8000/"), "http://localhost:8000/");
    EXPECT_EQ(F::replaceLocalhostURI("http://[::1]:8000/"), "http://localhost:8000/");
    EXPECT_EQ(F::replaceLocalhostURI("http://10.0.0.1:8000/"), "http://10.0.0.1:8000/");
    EXPECT_EQ(F::getOAuthDoneURI("https://gw/done?a=1", "access_denied", "", "u"),
              "https://gw/done?a=1&error=access_denied&error_uri=u");
    EXPECT_EQ(F::getOAuthDoneURI(std::string(4096, 'a'), "", "", ""), "");
}

// ---- against the provider and Chromium ----

TEST(AuthorizationCodeFlow, TokenFromTheBrowserWorksAndIsServedAgainWithoutTraffic)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Provider provider;
    ASSERT_EQ(provider.error(), "");
    ScopedHook hook;
    Opener opener;
    Handle h(OAuth2CreateAuthorizationCodeFlowHandle(kNativeClient.c_str(), kIssuer.c_str(), kScopes.c_str(),
                                                     kDoneUri.c_str()));
    OAuth2SetOpenUrlFunction(h.h, &Opener::open, &opener);
    int rc = -1;
    const std::string token = GetToken(h.h, &rc);
    ASSERT_NE(token, "") << HostLog::get().text() << provider.log() << opener.browserResult();
    EXPECT_EQ(rc, 1);
    EXPECT_NE(opener.lastUrl().find("redirect_uri=http%3A%2F%2Flocalhost%3A8000%2F&"), std::string::npos)
        << opener.lastUrl();
    EXPECT_NE(opener.browserResult().find("BROWSER-DONE " + kDoneUri), std::string::npos);
    EXPECT_EQ(provider.count("DONE /done\n"), 1u) << provider.log();
    EXPECT_EQ(Userinfo(token), 200);
    EXPECT_EQ(Userinfo(token + "x"), 401);

    int32_t seconds = 0;
    EXPECT_TRUE(OAuth2GetAccessTokenExpiresIn(h.h, &seconds));
    EXPECT_GT(seconds, 590);
    EXPECT_LE(seconds, 600);
    // Refresh tokens are ignored by default: the warning, and none kept.
    EXPECT_TRUE(HostLog::get().has("3 OIDC refresh tokens are not supported."));
    char refresh[64];
    EXPECT_FALSE(OAuth2GetRefreshToken(h.h, refresh, sizeof refresh));

    ASSERT_EQ(provider.waitCount("GRANT authorization_code", 1), 1u);
    const std::string before = provider.log();
    EXPECT_EQ(GetToken(h.h), token);
    EXPECT_EQ(opener.calls(), 1u);
    EXPECT_EQ(provider.log(), before) << "a valid stored token needs no traffic";
    ExpectNoSecretsIn(HostLog::get().text(), {token, PercentDecode(QueryValue(opener.browserResult(), "code"))});
}

TEST(AuthorizationCodeFlow, ListenerPortsAndAddresses)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Provider provider;
    ASSERT_EQ(provider.error(), "");
    ScopedHook hook;
    struct Row {
        const char* name;
        bool useLocalhost;
        std::vector<std::pair<std::string, uint16_t>> held;
        std::vector<std::pair<uint16_t, uint16_t>> ranges; // empty: the default 8000-9000
        const char* redirect;                              // null: no port binds
    };
    const std::vector<Row> rows{
        {"defaults", true, {}, {}, "http://localhost:8000/"},
        {"::1 taken", true, {{"::1", 8000}}, {}, "http://localhost:8001/"},
        {"numeric", false, {}, {}, "http://127.0.0.1:8000/"},
        {"IPv4 taken", false, {{"127.0.0.1", 8000}, {"127.0.0.1", 8001}}, {{8000, 8001}}, "http://[::1]:8000/"},
        {"all taken", true, {{"127.0.0.1", 8000}, {"::1", 8001}}, {{8000, 8001}}, nullptr},
        {"ranges in order",
         true,
         {{"127.0.0.1", 9000}, {"::1", 7000}},
         {{9000, 9000}, {7000, 7001}},
         "http://localhost:7001/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<HeldPort>> held;
        for (const auto& [address, port] : row.held) {
            held.push_back(std::make_unique<HeldPort>(address, port));
            ASSERT_TRUE(held.back()->ok());
        }
        HostLog::get().clear();
        Opener opener;
        Handle h(OAuth2CreateAuthorizationCodeFlowHandle(kNativeClient.c_str(), kIssuer.c_str(), kScopes.c_str(),
                                                         kDoneUri.c_str()));
        OAuth2SetOpenUrlFunction(h.h, &Opener::open, &opener);
        OAuth2UseLocalhostInRedirectURI(h.h, row.useLocalhost);
        for (size_t i = 0; i < row.ranges.size(); ++i)
            ASSERT_TRUE(i ? OAuth2AddPortRange(h.h, row.ranges[i].first, row.ranges[i].second)
                          : OAuth2SetPortRange(h.h, row.ranges[i].first, row.ranges[i].second));
        const std::string token = GetToken(h.h);
        if (!row.redirect) {
            EXPECT_EQ(token, "");
            EXPECT_EQ(opener.calls(), 0u);
            EXPECT_TRUE(HostLog::get().has("2 All attempts to find free local port failed."));
            continue;
        }
        EXPECT_NE(token, "") << HostLog::get().text() << opener.browserResult();
        EXPECT_EQ(PercentDecode(QueryValue(opener.lastUrl(), "redirect_uri")), row.redirect);
        EXPECT_EQ(Userinfo(token), 200);
    }
    // The ranges were tried as 9000, 7000, 7001.
    const std::string log = HostLog::get().text();
    const size_t p9000 = log.find("Opening HTTP listeners at: 127.0.0.1,::1 on port: 9000");
    const size_t p7000 = log.find("Opening HTTP listeners at: 127.0.0.1,::1 on port: 7000");
    const size_t p7001 = log.find("Opening HTTP listeners at: 127.0.0.1,::1 on port: 7001");
    EXPECT_LT(p9000, p7000);
    EXPECT_LT(p7000, p7001);
    EXPECT_NE(p7001, std::string::npos);
}

TEST(AuthorizationCodeFlow, SecretClientAndEndpointsWithoutDiscovery)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Provider provider;
    ASSERT_EQ(provider.error(), "");
    ScopedHook hook;
    {
        Opener opener;
        Handle h(OAuth2CreateAuthorizationCodeFlowHandle(kSecretClient.c_str(), kIssuer.c_str(), kScopes.c_str(),
                                                         kDoneUri.c_str()));
        OAuth2SetOpenUrlFunction(h.h, &Opener::open, &opener);
        OAuth2SetClientSecret(h.h, kSecret.c_str());
        const std::string token = GetToken(h.h);
        ASSERT_NE(token, "") << HostLog::get().text() << provider.log();
        EXPECT_EQ(Userinfo(token), 200);
        ExpectNoSecretsIn(HostLog::get().text(), {token, kSecret});
    }
    {
        HostLog::get().clear();
        Opener opener;
        Handle h(OAuth2CreateAuthorizationCodeFlowHandle(kSecretClient.c_str(), kIssuer.c_str(), kScopes.c_str(),
                                                         kDoneUri.c_str()));
        OAuth2SetOpenUrlFunction(h.h, &Opener::open, &opener);
        EXPECT_EQ(GetToken(h.h), "");
        opener.browserResult();
        EXPECT_EQ(provider.waitCount("GRANT-ERROR authorization_code invalid_client", 1), 1u) << provider.log();
        const std::string log = HostLog::get().text();
        EXPECT_LT(log.find("2 Access Token is missing"), log.find("2 makeTokenRequest failed")) << log;
        EXPECT_NE(log.find("2 makeTokenRequest failed"), std::string::npos);
    }
    {
        const size_t discoveries = provider.count("REQ GET /.well-known/openid-configuration");
        Opener opener;
        Handle h(OAuth2CreateAuthorizationCodeFlowHandle2(kNativeClient.c_str(), kScopes.c_str(),
                                                          (kIssuer + "/auth").c_str(), (kIssuer + "/token").c_str(),
                                                          kDoneUri.c_str()));
        OAuth2SetOpenUrlFunction(h.h, &Opener::open, &opener);
        const std::string token = GetToken(h.h);
        EXPECT_NE(token, "") << HostLog::get().text();
        EXPECT_EQ(Userinfo(token), 200);
        EXPECT_EQ(provider.count("REQ GET /.well-known/openid-configuration"), discoveries);
    }
}

TEST(AuthorizationCodeFlow, RefusedConsentForeignStateAndProviderDown)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Provider provider;
    ASSERT_EQ(provider.error(), "");
    ScopedHook hook;
    {
        Opener opener;
        opener.mode = Opener::Cancel;
        Handle h(OAuth2CreateAuthorizationCodeFlowHandle(kNativeClient.c_str(), kIssuer.c_str(), kScopes.c_str(),
                                                         (kDoneUri + "?from=vpn").c_str()));
        OAuth2SetOpenUrlFunction(h.h, &Opener::open, &opener);
        int rc = -1;
        EXPECT_EQ(GetToken(h.h, &rc), "");
        EXPECT_EQ(rc, 0);
        EXPECT_NE(opener.browserResult().find("BROWSER-DONE " + kDoneUri + "?from=vpn&error=access_denied"),
                  std::string::npos)
            << opener.browserResult();
        EXPECT_EQ(provider.count("DONE /done?from=vpn&error=access_denied"), 1u);
        EXPECT_TRUE(HostLog::get().has("2 Failed to obtain code - missing"));
        EXPECT_TRUE(HostLog::get().has("2 Failed to obtain access code"));
        EXPECT_TRUE(HostLog::get().has("2 Failed to obtain authorization token"));
    }
    {
        // A hand-made redirect with a foreign state first: logged, and the listener waits on.
        HostLog::get().clear();
        struct CurlFirst : Opener {
            std::unique_ptr<UChildProcess> curl;
            static bool open(const char* a_url, uint32_t a_length, void* a_pUserData)
            {
                auto* self = static_cast<CurlFirst*>(a_pUserData);
                const std::string redirect = PercentDecode(QueryValue(std::string(a_url, a_length), "redirect_uri"));
                self->curl = std::make_unique<UChildProcess>(std::vector<std::string>{
                    "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", redirect + "?state=forged&code=stolen"});
                self->curl->waitForOutputEnd();
                return Opener::open(a_url, a_length, a_pUserData);
            }
        } opener;
        Handle h(OAuth2CreateAuthorizationCodeFlowHandle(kNativeClient.c_str(), kIssuer.c_str(), kScopes.c_str(),
                                                         kDoneUri.c_str()));
        OAuth2SetOpenUrlFunction(h.h, &CurlFirst::open, &opener);
        std::future<std::string> token = std::async(std::launch::async, [&] { return GetToken(h.h); });
        const std::string got = token.get();
        EXPECT_NE(got, "") << HostLog::get().text();
        EXPECT_EQ(opener.curl->output(), "302");
        EXPECT_TRUE(HostLog::get().has("2 \nrequest state mismatch (forged)"));
        ExpectNoSecretsIn(HostLog::get().text(), {QueryValue(opener.lastUrl(), "state") + ")", got});
        EXPECT_EQ(Userinfo(got), 200);
    }
    {
        HostLog::get().clear();
        Opener opener;
        Handle h(OAuth2CreateAuthorizationCodeFlowHandle(kNativeClient.c_str(), "https://idp.test:9444",
                                                         kScopes.c_str(), kDoneUri.c_str()));
        OAuth2SetOpenUrlFunction(h.h, &Opener::open, &opener);
        EXPECT_EQ(GetToken(h.h), "");
        EXPECT_EQ(opener.calls(), 0u);
        EXPECT_TRUE(HostLog::get().has("2 Error: ")) << HostLog::get().text();
    }
}

TEST(AuthorizationCodeFlow, OpenersThatFailAndTheSystemOpener)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    ScopedHook hook;
    const std::string endpoints[] = {"https://idp.test:9443/auth", "https://idp.test:9443/token"};
    {
        Opener opener;
        opener.mode = Opener::Refuse;
        Handle h(
            OAuth2CreateAuthorizationCodeFlowHandle2("c", "openid", endpoints[0].c_str(), endpoints[1].c_str(), ""));
        OAuth2SetOpenUrlFunction(h.h, &Opener::open, &opener);
        EXPECT_EQ(GetToken(h.h), "");
        EXPECT_EQ(opener.calls(), 1u);
        // The authorization URL is logged without its query: no state, no challenge.
        EXPECT_TRUE(HostLog::get().has("2 OpenUrl failed. URL: https://idp.test:9443/auth\n")) << HostLog::get().text();
        ExpectNoSecretsIn(HostLog::get().text(),
                          {QueryValue(opener.lastUrl(), "state"), QueryValue(opener.lastUrl(), "code_challenge")});
        EXPECT_FALSE(HostLog::get().has("Failed to run HTTP server")) << "ended before the listener ran";
    }
    {
        HostLog::get().clear();
        Handle h(
            OAuth2CreateAuthorizationCodeFlowHandle2("c", "openid", endpoints[0].c_str(), endpoints[1].c_str(), ""));
        OAuth2SetOpenUrlFunction(h.h, nullptr, nullptr);
        EXPECT_EQ(GetToken(h.h), "");
        const std::string log = HostLog::get().text();
        EXPECT_LT(log.find("2 Failed to obtain Open URL"), log.find("2 OpenUrl failed. URL: ")) << log;
    }
    // The system's opener, replaced inside the sandbox by one that records its arguments.
    const std::string record = "/tmp/xdg-open.record";
    {
        std::ofstream script(oauth2::kOpenUrlCommand);
        script << "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$1\"; } > " << record << "\nexit 3\n";
    }
    ASSERT_EQ(chmod(oauth2::kOpenUrlCommand, 0755), 0);
    {
        HostLog::get().clear();
        const std::string odd = "https://idp.test:9443/a\"b'c$HOME`id`";
        Handle h(OAuth2CreateAuthorizationCodeFlowHandle2("c", "openid", odd.c_str(), endpoints[1].c_str(), ""));
        EXPECT_EQ(GetToken(h.h), "");
        std::ifstream in(record);
        std::string count, url;
        std::getline(in, count);
        std::getline(in, url);
        EXPECT_EQ(count, "1");
        EXPECT_EQ(url.rfind(odd + "?client_id=c&response_type=code&", 0), 0u) << url;
        EXPECT_TRUE(HostLog::get().has("2 Command failed. err=3")) << HostLog::get().text();
    }
    {
        HostLog::get().clear();
        std::remove(record.c_str());
        Handle h(
            OAuth2CreateAuthorizationCodeFlowHandle2("c", "openid", "file:///etc/passwd", endpoints[1].c_str(), ""));
        EXPECT_EQ(GetToken(h.h), "");
        EXPECT_FALSE(std::ifstream(record).good()) << "a file: URL reached the system's opener";
        EXPECT_TRUE(HostLog::get().has("2 OpenUrl failed. URL: file:///etc/passwd"));
    }
}

TEST(AuthorizationCodeFlow, RefreshAfterExpiryAndTheClockOfASubclass)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Provider provider(30);
    ASSERT_EQ(provider.error(), "");
    ScopedHook hook;
    Opener opener;
    TestFlow flow(kNativeClient, kIssuer, kScopes, kDoneUri);
    flow.SetOpenUrlFunction(&Opener::open, &opener);
    flow.SetIgnoreRefreshToken(false);
    const std::string first = flow.GetAuthorizationToken();
    ASSERT_NE(first, "") << HostLog::get().text();
    const std::string firstRefresh = flow.GetRefreshToken();
    ASSERT_NE(firstRefresh, "");
    EXPECT_LE(flow.GetTokenExpiresIn(), 30u);
    EXPECT_GT(flow.GetTokenExpiresIn(), 20u);
    flow.offset = 10;
    const uint32_t later = flow.GetTokenExpiresIn();
    EXPECT_LE(later, 20u);
    EXPECT_GT(later, 10u);
    EXPECT_FALSE(flow.accessTokenExpired());

    flow.offset = 31;
    EXPECT_TRUE(flow.accessTokenExpired());
    EXPECT_TRUE(HostLog::get().has("5 Access token has expired"));
    const std::string second = flow.GetAuthorizationToken();
    EXPECT_NE(second, "");
    EXPECT_NE(second, first);
    EXPECT_EQ(opener.calls(), 1u) << "refreshed without the browser";
    EXPECT_EQ(provider.waitCount("GRANT refresh_token", 1), 1u);
    EXPECT_NE(flow.GetRefreshToken(), firstRefresh) << "the rotated refresh token is kept";
    EXPECT_EQ(Userinfo(second), 200);

    // A refused refresh returns nothing and changes nothing (on a clock that stands still, so
    // that no second passes between the two readings of the time left).
    flow.frozenAt = time(nullptr);
    const std::string keptRefresh = flow.GetRefreshToken();
    const uint32_t keptExpiry = flow.GetTokenExpiresIn();
    EXPECT_EQ(flow.GetRefreshedToken("not-a-refresh-token"), "");
    EXPECT_EQ(flow.GetRefreshToken(), keptRefresh);
    EXPECT_EQ(flow.GetTokenExpiresIn(), keptExpiry);
    EXPECT_EQ(flow.GetAuthorizationToken(), second);
    ExpectNoSecretsIn(HostLog::get().text(), {first, second, firstRefresh, keptRefresh, flow.verifier, flow.code});
}

TEST(AuthorizationCodeFlow, ByDefaultExpiryOpensTheBrowserAgain)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Provider provider;
    ASSERT_EQ(provider.error(), "");
    ScopedHook hook;
    Opener opener;
    TestFlow flow(kNativeClient, kIssuer, kScopes, kDoneUri);
    flow.SetOpenUrlFunction(&Opener::open, &opener);
    const std::string first = flow.GetAuthorizationToken();
    ASSERT_NE(first, "");
    EXPECT_TRUE(HostLog::get().has("3 OIDC refresh tokens are not supported."));
    EXPECT_EQ(flow.GetRefreshToken(), "");
    opener.browserResult();
    flow.offset = 601;
    const std::string second = flow.GetAuthorizationToken();
    EXPECT_NE(second, "") << HostLog::get().text();
    EXPECT_NE(second, first);
    EXPECT_EQ(opener.calls(), 2u);
    EXPECT_EQ(provider.waitCount("GRANT authorization_code", 2), 2u);
    EXPECT_EQ(provider.count("GRANT refresh_token"), 0u);
    EXPECT_EQ(flow.discoveries, 1) << "the endpoints are discovered once";
}

TEST(AuthorizationCodeFlow, CancelFromAnotherThreadEndsEachStepWithinASecond)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    Provider provider;
    ASSERT_EQ(provider.error(), "");
    ScopedHook hook;
    auto timed = [](const std::function<std::string()>& a_run, const std::function<void()>& a_cancelWhen) {
        auto result = std::async(std::launch::async, a_run);
        a_cancelWhen();
        const auto cancelled = std::chrono::steady_clock::now();
        EXPECT_EQ(result.wait_for(5s), std::future_status::ready);
        const std::string token = result.get();
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
        return token;
    };
    {
        // The page is open and nobody signs in.
        struct Waiting : Opener {
            std::promise<void> opened;
            static bool open(const char*, uint32_t, void* a_pUserData)
            {
                static_cast<Waiting*>(a_pUserData)->opened.set_value();
                return true;
            }
        } opener;
        Handle h(OAuth2CreateAuthorizationCodeFlowHandle(kNativeClient.c_str(), kIssuer.c_str(), kScopes.c_str(),
                                                         kDoneUri.c_str()));
        OAuth2SetOpenUrlFunction(h.h, &Waiting::open, &opener);
        auto opened = opener.opened.get_future();
        EXPECT_EQ(timed([&] { return GetToken(h.h); },
                        [&] {
                            opened.wait();
                            OAuth2Cancel(h.h);
                        }),
                  "");
        // The cancel lands while the listener waits, or just before it starts to.
        EXPECT_TRUE(HostLog::get().has("2 Failed to obtain access code") ||
                    HostLog::get().has("2 Authorization cancelled before waiting for the redirect"))
            << HostLog::get().text();
    }
    {
        // Cancelled while discovery is under way: the bind and the browser never come.
        HostLog::get().clear();
        Opener opener;
        TestFlow flow(kNativeClient, kIssuer, kScopes, kDoneUri);
        flow.SetOpenUrlFunction(&Opener::open, &opener);
        std::promise<void> inDiscovery, cancelled;
        auto cancelledFuture = cancelled.get_future();
        flow.onDiscovery = [&] {
            inDiscovery.set_value();
            cancelledFuture.wait();
        };
        auto discovering = inDiscovery.get_future();
        EXPECT_EQ(timed([&] { return flow.GetAuthorizationToken(); },
                        [&] {
                            discovering.wait();
                            flow.Cancel();
                            cancelled.set_value();
                        }),
                  "");
        EXPECT_EQ(opener.calls(), 0u);
        EXPECT_TRUE(HostLog::get().has("2 Authorization cancelled before binding the redirect listener"));
        // The cancel does not outlive its run.
        flow.onDiscovery = nullptr;
        opener.mode = Opener::Refuse;
        EXPECT_EQ(flow.GetAuthorizationToken(), "");
        EXPECT_EQ(opener.calls(), 1u);
    }
    {
        // A token endpoint that never answers.
        HostLog::get().clear();
        StallingEndpoint stall(7999);
        ASSERT_TRUE(stall.ok());
        struct Redirecting : Opener {
            std::unique_ptr<UChildProcess> curl;
            static bool open(const char* a_url, uint32_t a_length, void* a_pUserData)
            {
                auto* self = static_cast<Redirecting*>(a_pUserData);
                const std::string url(a_url, a_length);
                const std::string redirect = PercentDecode(QueryValue(url, "redirect_uri"));
                self->curl = std::make_unique<UChildProcess>(std::vector<std::string>{
                    "curl", "-s", "-o", "/dev/null", redirect + "?state=" + QueryValue(url, "state") + "&code=c0de"});
                return true;
            }
        } opener;
        Handle h(OAuth2CreateAuthorizationCodeFlowHandle2(
            kNativeClient.c_str(), kScopes.c_str(), (kIssuer + "/auth").c_str(), "http://127.0.0.1:7999/token", ""));
        OAuth2SetOpenUrlFunction(h.h, &Redirecting::open, &opener);
        EXPECT_EQ(timed([&] { return GetToken(h.h); },
                        [&] {
                            EXPECT_TRUE(stall.waitAccepted(10s));
                            OAuth2Cancel(h.h);
                        }),
                  "");
        EXPECT_TRUE(HostLog::get().has("2 Reqest to exchange an access code for an access token falied. URI:"
                                       "http://127.0.0.1:7999/token HTTP code:0"))
            << HostLog::get().text();
    }
    {
        // A cancel while no run goes on reaches no later run.
        HostLog::get().clear();
        Opener opener;
        Handle h(OAuth2CreateAuthorizationCodeFlowHandle(kNativeClient.c_str(), kIssuer.c_str(), kScopes.c_str(),
                                                         kDoneUri.c_str()));
        OAuth2SetOpenUrlFunction(h.h, &Opener::open, &opener);
        OAuth2Cancel(h.h);
        EXPECT_NE(GetToken(h.h), "") << HostLog::get().text() << opener.browserResult();
        EXPECT_FALSE(HostLog::get().has("Authorization cancelled before")) << HostLog::get().text();
    }
}
