// The desktop client's access to the OAuth 2.0 library: OAuth2Flow takes the profile's
// OAuth2Config, runs the authorization on the global dispatch queue, asks its delegate to show
// the authorization page and reports (token, canceled) exactly once per request. Underneath,
// one library handle per run, owned by an AuthorizationCodeFlow.
#pragma once

#include <desktop/OAuth2Config.h>
#include <desktop/URLRequest.h>

#include <oauth2/oauth2.h>

#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Plain copy of an OAuth2Config; null texts become empty strings.
struct OAuth2ImplConfig {
    explicit OAuth2ImplConfig(const OAuth2Config& a_config);

    bool oauth2Configured;
    std::string doneUri;
    std::string openIdUri;
    std::string clientId;
    std::string scopes;
    std::string userinfoEndpoint;
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    int32_t discoveryInterval;
    std::string clientSecret;
};

using OpenUrlCallback = std::function<bool(const std::string& a_url)>;

class IOAuth2FlowImpl {
public:
    virtual ~IOAuth2FlowImpl() = default;
    // Blocks for the whole authorization; empty when it failed. Never throws.
    virtual std::string getAccessToken() = 0;
    // From any thread. Never throws.
    virtual void cancel() = 0;
    virtual void setOpenUrlCallback(OpenUrlCallback a_callback) = 0;
    virtual void setClientSecret(const std::string& a_secret) = 0;
};

// One handle of the plain-function interface; a refused creation leaves a null handle.
class AuthorizationCodeFlow {
public:
    AuthorizationCodeFlow(const std::string& a_clientId, const std::string& a_providerUri, const std::string& a_scopes,
                          const std::string& a_doneUri);
    AuthorizationCodeFlow(const std::string& a_clientId, const std::string& a_scopes,
                          const std::string& a_authorizationEndpoint, const std::string& a_tokenEndpoint,
                          const std::string& a_doneUri);
    virtual ~AuthorizationCodeFlow();
    AuthorizationCodeFlow(const AuthorizationCodeFlow&) = delete;
    AuthorizationCodeFlow& operator=(const AuthorizationCodeFlow&) = delete;

    // The library's open-URL function; throws std::bad_function_call without a callable.
    static bool CallOpenUrlFunc(const char* a_url, uint32_t a_length, void* a_pUserData);

    OAUTH2_HANDLE m_handle = INVALID_OAUTH2_HANDLE;
    OpenUrlCallback m_openUrl;
};

template <class Flow>
class AnOAuth2FlowImpl : public IOAuth2FlowImpl {
public:
    template <class... Args>
    explicit AnOAuth2FlowImpl(Args&&... a_args) : m_flow(std::forward<Args>(a_args)...)
    {
    }

    std::string getAccessToken() override
    {
        try {
            std::string buffer(kTokenBufferSize, '\0');
            OAuth2GetAccessToken(m_flow.m_handle, buffer.data(), kTokenBufferSize);
            return std::string(buffer.c_str());
        } catch (...) {
            return {};
        }
    }
    void cancel() override
    {
        try {
            OAuth2Cancel(m_flow.m_handle);
        } catch (...) {
        }
    }
    void setOpenUrlCallback(OpenUrlCallback a_callback) override
    {
        m_flow.m_openUrl = std::move(a_callback);
        OAuth2SetOpenUrlFunction(m_flow.m_handle, &Flow::CallOpenUrlFunc, &m_flow);
    }
    void setClientSecret(const std::string& a_secret) override
    {
        OAuth2SetClientSecret(m_flow.m_handle, a_secret.c_str());
    }

    static constexpr uint32_t kTokenBufferSize = 16384;

private:
    Flow m_flow;
};

class AbstractOAuth2FlowImplFactory {
public:
    virtual ~AbstractOAuth2FlowImplFactory() = default;
    virtual std::shared_ptr<IOAuth2FlowImpl> createShared(const OAuth2ImplConfig& a_config) = 0;
    virtual std::shared_ptr<AnOAuth2FlowImpl<AuthorizationCodeFlow>>
    createSharedOfType(const OAuth2ImplConfig& a_config) = 0;
};

class AnOAuth2FlowImplFactory : public AbstractOAuth2FlowImplFactory {
public:
    // Both endpoints given: no discovery; otherwise discovery from the provider URI.
    std::shared_ptr<IOAuth2FlowImpl> createShared(const OAuth2ImplConfig& a_config) override;
    std::shared_ptr<AnOAuth2FlowImpl<AuthorizationCodeFlow>>
    createSharedOfType(const OAuth2ImplConfig& a_config) override;
};

class OAuth2Flow;

// Shows the authorization page; called on the run's background thread.
class OAuth2FlowDelegate {
public:
    virtual ~OAuth2FlowDelegate() = default;
    // True when the page is shown.
    virtual bool oauth2FlowOpenBrowserWindowWithUrl(OAuth2Flow* a_pFlow, const QString& a_url) = 0;
    virtual void oauth2FlowCloseBrowserWindow(OAuth2Flow* a_pFlow) = 0;
};

// Asks the flow's delegate to open a URL; holds the flow without owning it.
class OpenUrlCallbackFunc {
public:
    explicit OpenUrlCallbackFunc(OAuth2Flow* a_pFlow) : m_pFlow(a_pFlow) {}
    bool operator()(const std::string& a_url) const;

private:
    OAuth2Flow* m_pFlow;
};

// Held by a shared pointer: a run keeps its flow alive until it has reported. The requests,
// cancel and the setters come from the main thread; completions arrive on the run's thread
// (on the caller's for an unconfigured profile). A token is a null string for "nil".
class OAuth2Flow : public std::enable_shared_from_this<OAuth2Flow> {
public:
    using AccessTokenCompletion = std::function<void(const QString& a_token, bool a_bCanceled)>;
    using CancelCompletion = std::function<void()>;

    OAuth2Flow() = default;
    virtual ~OAuth2Flow();
    OAuth2Flow(const OAuth2Flow&) = delete;
    OAuth2Flow& operator=(const OAuth2Flow&) = delete;

    bool inProgress() const;
    bool cancelling() const;
    OAuth2FlowDelegate* delegate() const { return m_pDelegate; }
    void setDelegate(OAuth2FlowDelegate* a_pDelegate) { m_pDelegate = a_pDelegate; }
    std::shared_ptr<OAuth2Config> config() const;
    void setConfig(std::shared_ptr<OAuth2Config> a_config);
    QUrl urlForCurrentHost() const;
    void setUrlForCurrentHost(const QUrl& a_url);

    // Starts a run once any run in progress has reported its cancellation.
    void requestAccessTokenCompletion(AccessTokenCompletion a_handler);
    void cancel();
    // At once when idle; otherwise after the cancelled run has reported.
    void cancelCompletion(CancelCompletion a_handler);

    // Sets "Authorization: Bearer <token>", replacing an earlier value.
    static URLRequest& applyAccessToken(const QString& a_token, URLRequest& a_request);

    QString makeDoneUri(const QString& a_uri) const;

protected:
    virtual void reportCompletionToken(const QString& a_token, bool a_bCanceled);
    virtual std::shared_ptr<AbstractOAuth2FlowImplFactory> createOAuth2FlowImplFactory();

private:
    void start(AccessTokenCompletion a_handler);
    void run();

    // The object's monitor: flow, inProgress, cancelling, config, URL and both handlers.
    mutable std::recursive_mutex m_monitor;
    std::shared_ptr<IOAuth2FlowImpl> m_flow;
    bool m_bInProgress = false;
    bool m_bCancelling = false;
    std::atomic<OAuth2FlowDelegate*> m_pDelegate{nullptr};
    std::shared_ptr<OAuth2Config> m_config;
    QUrl m_urlForCurrentHost;
    AccessTokenCompletion m_getAccessTokenCompletionHandler;
    CancelCompletion m_cancelCompletionHandler;
};
