// The desktop front end of the OAuth 2.0 flow: with a flow implementation the test controls
// (from the factory), and once with the library against the provider and Chromium behind the
// delegate.
#include <desktop/OAuth2/OAuth2Flow.h>

#include <oauth2/http_client.h>

#include <netns/Sandbox.h>

#include "flow_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Every completion, in order.
class Completions {
public:
    struct Result {
        QString token;
        bool canceled;
        std::thread::id thread;
    };
    OAuth2Flow::AccessTokenCompletion handler()
    {
        return [this](const QString& a_token, bool a_bCanceled) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_results.push_back({a_token, a_bCanceled, std::this_thread::get_id()});
            m_cond.notify_all();
        };
    }
    bool waitFor(size_t a_count, std::chrono::seconds a_limit = 10s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, a_limit, [&] { return m_results.size() >= a_count; });
    }
    std::vector<Result> results()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Result> m_results;
};

// A flow implementation that blocks in getAccessToken until it is cancelled or released.
class FakeImpl : public IOAuth2FlowImpl {
public:
    std::string getAccessToken() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bRunning = true;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return m_bCancelled || m_bReleased; });
        return m_bCancelled ? std::string() : m_token;
    }
    void cancel() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bCancelled = true;
        m_cond.notify_all();
    }
    void setOpenUrlCallback(OpenUrlCallback a_callback) override
    {
        m_callback = std::move(a_callback);
        if (onOpenUrlCallback)
            onOpenUrlCallback();
    }
    void setClientSecret(const std::string& a_secret) override { secret = a_secret; }

    bool waitRunning()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, 10s, [this] { return m_bRunning; });
    }
    void release(const std::string& a_token)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_token = a_token;
        m_bReleased = true;
        m_cond.notify_all();
    }
    bool running()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bRunning;
    }

    std::function<void()> onOpenUrlCallback;
    std::string secret;

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bRunning = false, m_bCancelled = false, m_bReleased = false;
    std::string m_token;
    OpenUrlCallback m_callback;
};

class FakeFactory : public AbstractOAuth2FlowImplFactory {
public:
    std::shared_ptr<IOAuth2FlowImpl> createShared(const OAuth2ImplConfig& a_config) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        configs.push_back(a_config);
        impls.push_back(std::make_shared<FakeImpl>());
        if (onCreate)
            onCreate(*impls.back());
        m_cond.notify_all();
        return impls.back();
    }
    std::shared_ptr<AnOAuth2FlowImpl<AuthorizationCodeFlow>> createSharedOfType(const OAuth2ImplConfig&) override
    {
        return nullptr;
    }
    std::shared_ptr<FakeImpl> impl(size_t a_index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return a_index < impls.size() ? impls[a_index] : nullptr;
    }
    std::shared_ptr<FakeImpl> waitImpl(size_t a_index)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, 10s, [&] { return a_index < impls.size(); });
        return a_index < impls.size() ? impls[a_index] : nullptr;
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<OAuth2ImplConfig> configs;
    std::vector<std::shared_ptr<FakeImpl>> impls;
    std::function<void(FakeImpl&)> onCreate;
};

class TestFlow : public OAuth2Flow {
public:
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();

protected:
    std::shared_ptr<AbstractOAuth2FlowImplFactory> createOAuth2FlowImplFactory() override { return factory; }
};

class NullDelegate : public OAuth2FlowDelegate {
public:
    bool oauth2FlowOpenBrowserWindowWithUrl(OAuth2Flow*, const QString&) override { return false; }
    void oauth2FlowCloseBrowserWindow(OAuth2Flow*) override {}
};

std::shared_ptr<OAuth2Config> Configured()
{
    auto config = std::make_shared<OAuth2Config>();
    config->setOauth2Configured(true);
    config->setOpenIdUri("https://idp.test:9443");
    config->setClientId("native-app");
    config->setScopes("openid");
    config->setDoneUri("/done");
    return config;
}

} // namespace

TEST(OAuth2Flow, SecondRequestCancelsTheFirstThenGetsItsOwnResult)
{
    auto flow = std::make_shared<TestFlow>();
    flow->setConfig(Configured());
    flow->setUrlForCurrentHost(QUrl("https://gw.example/"));
    Completions first, second;
    flow->requestAccessTokenCompletion(first.handler());
    EXPECT_TRUE(flow->inProgress());
    ASSERT_TRUE(flow->factory->waitImpl(0)->waitRunning());
    flow->requestAccessTokenCompletion(second.handler());
    ASSERT_TRUE(first.waitFor(1));
    auto impl2 = flow->factory->waitImpl(1);
    ASSERT_TRUE(impl2 && impl2->waitRunning());
    EXPECT_TRUE(flow->inProgress());
    impl2->release("token-two");
    ASSERT_TRUE(second.waitFor(1));

    ASSERT_EQ(first.results().size(), 1u);
    EXPECT_TRUE(first.results()[0].token.isNull());
    EXPECT_TRUE(first.results()[0].canceled);
    ASSERT_EQ(second.results().size(), 1u);
    EXPECT_EQ(second.results()[0].token, "token-two");
    EXPECT_FALSE(second.results()[0].canceled);
    EXPECT_NE(second.results()[0].thread, std::this_thread::get_id());
    EXPECT_FALSE(flow->inProgress());
    // The relative done URI was made absolute once, in the profile's own object.
    EXPECT_EQ(flow->config()->doneUri(), "https://gw.example/done");
    EXPECT_EQ(flow->factory->configs[1].doneUri, "https://gw.example/done");
}

TEST(OAuth2Flow, FailedRunCancelAndCompletionsWhileIdle)
{
    auto flow = std::make_shared<TestFlow>();
    int idleCalls = 0;
    flow->cancel();
    flow->cancelCompletion([&] { ++idleCalls; });
    EXPECT_EQ(idleCalls, 1) << "at once while idle";

    // Unconfigured, and no configuration at all: (nil, NO) on the caller's thread, no flow.
    for (auto config : {std::make_shared<OAuth2Config>(), std::shared_ptr<OAuth2Config>()}) {
        flow->setConfig(config);
        Completions c;
        flow->requestAccessTokenCompletion(c.handler());
        ASSERT_EQ(c.results().size(), 1u);
        EXPECT_TRUE(c.results()[0].token.isNull());
        EXPECT_FALSE(c.results()[0].canceled);
        EXPECT_EQ(c.results()[0].thread, std::this_thread::get_id());
        EXPECT_FALSE(flow->inProgress());
    }
    EXPECT_TRUE(flow->factory->configs.empty());

    // A failed run: an empty token (not nil), not cancelled; the secret is handed on.
    auto config = Configured();
    config->setClientSecret("s3cret");
    flow->setConfig(config);
    Completions failed;
    flow->requestAccessTokenCompletion(failed.handler());
    auto impl = flow->factory->waitImpl(0);
    ASSERT_TRUE(impl && impl->waitRunning());
    EXPECT_EQ(impl->secret, "s3cret");
    impl->release("");
    ASSERT_TRUE(failed.waitFor(1));
    EXPECT_FALSE(failed.results()[0].token.isNull());
    EXPECT_TRUE(failed.results()[0].token.isEmpty());
    EXPECT_FALSE(failed.results()[0].canceled);

    // cancelCompletion during a run: cancels it, then its handler.
    Completions cancelled;
    flow->requestAccessTokenCompletion(cancelled.handler());
    ASSERT_TRUE(flow->factory->waitImpl(1)->waitRunning());
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    flow->cancelCompletion([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return done; }));
    ASSERT_EQ(cancelled.results().size(), 1u);
    EXPECT_TRUE(cancelled.results()[0].canceled);
}

TEST(OAuth2Flow, CancelBeforeTheRunBlockEndsTheRun)
{
    auto flow = std::make_shared<TestFlow>();
    flow->setConfig(Configured());
    NullDelegate delegate;
    flow->setDelegate(&delegate);
    // The cancel lands in the start block, after the flow was made and before the run.
    flow->factory->onCreate = [&](FakeImpl& a_impl) { a_impl.onOpenUrlCallback = [&] { flow->cancel(); }; };
    Completions c;
    flow->requestAccessTokenCompletion(c.handler());
    ASSERT_TRUE(c.waitFor(1));
    EXPECT_TRUE(c.results()[0].token.isNull());
    EXPECT_TRUE(c.results()[0].canceled);
    EXPECT_FALSE(flow->factory->impl(0)->running()) << "the run never started";
    EXPECT_FALSE(flow->cancelling());
}

// The authorization URL comes from the gateway or the discovery document: only web pages reach
// the delegate's browser.
TEST(OAuth2Flow, OnlyWebPagesReachTheBrowser)
{
    struct Recording : OAuth2FlowDelegate {
        std::vector<QString> opened;
        bool oauth2FlowOpenBrowserWindowWithUrl(OAuth2Flow*, const QString& a_url) override
        {
            opened.push_back(a_url);
            return true;
        }
        void oauth2FlowCloseBrowserWindow(OAuth2Flow*) override {}
    } delegate;
    OAuth2Flow flow;
    flow.setDelegate(&delegate);
    const OpenUrlCallbackFunc open(&flow);
    const struct {
        const char* url;
        bool opened;
    } rows[] = {
        {"https://idp.example/auth?client_id=a%20b&state=s", true},
        {"HTTP://idp.example:8080/auth", true},
        {"file:///etc/passwd", false},
        {"smb://share.example/x", false},
        {"/usr/share/applications/evil.desktop", false},
        {"javascript:alert(1)", false},
        {"ftp://idp.example/auth", false},
        {"https:///no-host", false},
        {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(open(row.url), row.opened) << row.url;
    EXPECT_EQ(delegate.opened, (std::vector<QString>{"https://idp.example/auth?client_id=a%20b&state=s",
                                                     "HTTP://idp.example:8080/auth"}));
}

TEST(OAuth2Flow, DoneUriAndBearerHeader)
{
    OAuth2Flow flow;
    struct Row {
        const char* host;
        QString done;
        QString expected;
    };
    const Row rows[] = {
        {"https://gw.example/", "/done?x=1", "https://gw.example/done?x=1"},
        {"https://gw.example:4443", "/done", "https://gw.example:4443/done"},
        {"https://gw.example/", "https://idp/done", "https://idp/done"},
        {"https://gw.example/", QString(), QString()},
    };
    for (const auto& row : rows) {
        flow.setUrlForCurrentHost(QUrl(row.host));
        EXPECT_EQ(flow.makeDoneUri(row.done), row.expected);
    }
    EXPECT_TRUE(flow.makeDoneUri(QString()).isNull());

    URLRequest request(QUrl("https://gw.example/my.logon.php3"));
    request.setValueForHTTPHeaderField("Basic old", "authorization");
    request.setValueForHTTPHeaderField("x", "X-Other");
    URLRequest& same = OAuth2Flow::applyAccessToken("tok", request);
    EXPECT_EQ(&same, &request);
    EXPECT_EQ(request.valueForHTTPHeaderField("Authorization"), "Bearer tok");
    EXPECT_EQ(request.allHTTPHeaderFields().size(), 2);
}

namespace {

// The delegate shows the page in Chromium (signing in and consenting), from the run's thread.
class BrowserDelegate : public OAuth2FlowDelegate {
public:
    flowtest::Opener opener;
    bool oauth2FlowOpenBrowserWindowWithUrl(OAuth2Flow*, const QString& a_url) override
    {
        const QByteArray url = a_url.toUtf8();
        return flowtest::Opener::open(url.constData(), uint32_t(url.size()), &opener);
    }
    void oauth2FlowCloseBrowserWindow(OAuth2Flow*) override {}
};

} // namespace

TEST(OAuth2Flow, RunWithTheProviderAndChromiumBehindTheDelegate)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    flowtest::Provider provider;
    ASSERT_EQ(provider.error(), "");
    auto flow = std::make_shared<OAuth2Flow>();
    BrowserDelegate delegate;
    flow->setDelegate(&delegate);
    auto config = Configured();
    config->setScopes("openid offline_access");
    flow->setConfig(config);
    flow->setUrlForCurrentHost(QUrl("https://idp.test:9443/"));
    Completions c;
    flow->requestAccessTokenCompletion(c.handler());
    ASSERT_TRUE(c.waitFor(1, 60s));
    const auto result = c.results()[0];
    EXPECT_FALSE(result.canceled);
    ASSERT_FALSE(result.token.isEmpty()) << provider.log() << delegate.opener.browserResult();
    EXPECT_NE(delegate.opener.browserResult().find("BROWSER-DONE https://idp.test:9443/done"), std::string::npos);

    URLRequest request(QUrl("https://idp.test:9443/me"));
    OAuth2Flow::applyAccessToken(result.token, request);
    oauth2::CHttp http;
    oauth2::HttpResponse answer;
    ASSERT_TRUE(http.MakeRequest(request.url().toString().toStdString(), "",
                                 {{"Authorization", request.valueForHTTPHeaderField("Authorization").toStdString()}},
                                 answer));
    EXPECT_EQ(answer.status_code, 200);
}
