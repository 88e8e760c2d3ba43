#include <desktop/OAuth2/OAuth2Flow.h>

#include <foundation/Dispatch.h>

#include <desktop/UserPreference.h>

#include <base/UErrorLog.h>

#include <functional>

namespace {

std::string utf8(const QString& a_text)
{
    return a_text.toUtf8().toStdString();
}

} // namespace

OAuth2ImplConfig::OAuth2ImplConfig(const OAuth2Config& a_config)
    : oauth2Configured(a_config.oauth2Configured()), doneUri(utf8(a_config.doneUri())),
      openIdUri(utf8(a_config.openIdUri())), clientId(utf8(a_config.clientId())), scopes(utf8(a_config.scopes())),
      userinfoEndpoint(utf8(a_config.userinfoEndpoint())),
      authorizationEndpoint(utf8(a_config.authorizationEndpoint())), tokenEndpoint(utf8(a_config.tokenEndpoint())),
      discoveryInterval(static_cast<int32_t>(a_config.discoveryInterval())), clientSecret(utf8(a_config.clientSecret()))
{
}

// ---- the plain classes ----

AuthorizationCodeFlow::AuthorizationCodeFlow(const std::string& a_clientId, const std::string& a_providerUri,
                                             const std::string& a_scopes, const std::string& a_doneUri)
    : m_handle(OAuth2CreateAuthorizationCodeFlowHandle(a_clientId.c_str(), a_providerUri.c_str(), a_scopes.c_str(),
                                                       a_doneUri.c_str()))
{
}

AuthorizationCodeFlow::AuthorizationCodeFlow(const std::string& a_clientId, const std::string& a_scopes,
                                             const std::string& a_authorizationEndpoint,
                                             const std::string& a_tokenEndpoint, const std::string& a_doneUri)
    : m_handle(OAuth2CreateAuthorizationCodeFlowHandle2(a_clientId.c_str(), a_scopes.c_str(),
                                                        a_authorizationEndpoint.c_str(), a_tokenEndpoint.c_str(),
                                                        a_doneUri.c_str()))
{
}

AuthorizationCodeFlow::~AuthorizationCodeFlow()
{
    if (m_handle)
        OAuth2Close(m_handle);
    m_handle = INVALID_OAUTH2_HANDLE;
}

bool AuthorizationCodeFlow::CallOpenUrlFunc(const char* a_url, uint32_t a_length, void* a_pUserData)
{
    auto* self = static_cast<AuthorizationCodeFlow*>(a_pUserData);
    if (!self || !self->m_openUrl)
        throw std::bad_function_call();
    return self->m_openUrl(std::string(a_url, a_length));
}

std::shared_ptr<IOAuth2FlowImpl> AnOAuth2FlowImplFactory::createShared(const OAuth2ImplConfig& a_config)
{
    return createSharedOfType(a_config);
}

std::shared_ptr<AnOAuth2FlowImpl<AuthorizationCodeFlow>>
AnOAuth2FlowImplFactory::createSharedOfType(const OAuth2ImplConfig& a_config)
{
    if (!a_config.authorizationEndpoint.empty() && !a_config.tokenEndpoint.empty())
        return std::make_shared<AnOAuth2FlowImpl<AuthorizationCodeFlow>>(a_config.clientId, a_config.scopes,
                                                                         a_config.authorizationEndpoint,
                                                                         a_config.tokenEndpoint, a_config.doneUri);
    return std::make_shared<AnOAuth2FlowImpl<AuthorizationCodeFlow>>(a_config.clientId, a_config.openIdUri,
                                                                     a_config.scopes, a_config.doneUri);
}

bool OpenUrlCallbackFunc::operator()(const std::string& a_url) const
{
    OAuth2FlowDelegate* delegate = m_pFlow->delegate();
    const QString text = QString::fromUtf8(a_url.c_str(), int(a_url.size()));
    // The authorization endpoint comes from the gateway or the discovery document: only a web
    // page may reach the browser, never a file, a share or a desktop entry.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        ULOG_FN(LOGLEVEL_ERROR, "OpenUrlCallbackFunc", "Authorization page refused: scheme %1", createString(scheme));
        return false;
    }
    return delegate && delegate->oauth2FlowOpenBrowserWindowWithUrl(m_pFlow, text);
}

// ---- OAuth2Flow ----

OAuth2Flow::~OAuth2Flow() = default;

bool OAuth2Flow::inProgress() const
{
    std::lock_guard<std::recursive_mutex> lock(m_monitor);
    return m_bInProgress;
}

bool OAuth2Flow::cancelling() const
{
    std::lock_guard<std::recursive_mutex> lock(m_monitor);
    return m_bCancelling;
}

std::shared_ptr<OAuth2Config> OAuth2Flow::config() const
{
    std::lock_guard<std::recursive_mutex> lock(m_monitor);
    return m_config;
}

void OAuth2Flow::setConfig(std::shared_ptr<OAuth2Config> a_config)
{
    std::lock_guard<std::recursive_mutex> lock(m_monitor);
    m_config = std::move(a_config);
}

QUrl OAuth2Flow::urlForCurrentHost() const
{
    std::lock_guard<std::recursive_mutex> lock(m_monitor);
    return m_urlForCurrentHost;
}

void OAuth2Flow::setUrlForCurrentHost(const QUrl& a_url)
{
    std::lock_guard<std::recursive_mutex> lock(m_monitor);
    m_urlForCurrentHost = a_url;
}

void OAuth2Flow::requestAccessTokenCompletion(AccessTokenCompletion a_handler)
{
    std::shared_ptr<OAuth2Flow> self = shared_from_this();
    cancelCompletion([self, handler = std::move(a_handler)]() mutable { self->start(std::move(handler)); });
}

void OAuth2Flow::start(AccessTokenCompletion a_handler)
{
    std::shared_ptr<OAuth2Config> config;
    {
        std::lock_guard<std::recursive_mutex> lock(m_monitor);
        m_bInProgress = true;
        m_getAccessTokenCompletionHandler = std::move(a_handler);
        // A cancel meant for an earlier run does not reach this one.
        m_bCancelling = false;
        config = m_config;
    }
    if (!config || !config->oauth2Configured()) {
        reportCompletionToken(QString(), false);
        return;
    }
    config->setDoneUri(makeDoneUri(config->doneUri()));
    const OAuth2ImplConfig implConfig(*config);
    std::shared_ptr<IOAuth2FlowImpl> flow = createOAuth2FlowImplFactory()->createShared(implConfig);
    {
        std::lock_guard<std::recursive_mutex> lock(m_monitor);
        m_flow = flow;
    }
    if (delegate())
        flow->setOpenUrlCallback(OpenUrlCallbackFunc(this));
    if (!implConfig.clientSecret.empty())
        flow->setClientSecret(implConfig.clientSecret);
    std::shared_ptr<OAuth2Flow> self = shared_from_this();
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [self] { self->run(); });
}

void OAuth2Flow::run()
{
    std::shared_ptr<IOAuth2FlowImpl> flow;
    bool bCancelled;
    {
        std::lock_guard<std::recursive_mutex> lock(m_monitor);
        // A cancel that landed before this block ends the run at once.
        bCancelled = m_bCancelling;
        if (bCancelled) {
            m_flow.reset();
            m_bCancelling = false;
        } else {
            flow = m_flow;
        }
    }
    if (bCancelled) {
        reportCompletionToken(QString(), true);
        return;
    }
    const std::string token = flow ? flow->getAccessToken() : std::string();
    {
        std::lock_guard<std::recursive_mutex> lock(m_monitor);
        m_flow.reset();
        bCancelled = m_bCancelling;
        m_bCancelling = false;
    }
    // The handle closes here, when the last owner lets go.
    flow.reset();
    if (bCancelled)
        reportCompletionToken(QString(), true);
    else
        reportCompletionToken(QString::fromUtf8(token.c_str(), int(token.size())), false);
}

void OAuth2Flow::reportCompletionToken(const QString& a_token, bool a_bCanceled)
{
    AccessTokenCompletion completion;
    CancelCompletion cancelled;
    {
        std::lock_guard<std::recursive_mutex> lock(m_monitor);
        if (m_getAccessTokenCompletionHandler) {
            m_bInProgress = false;
            completion = std::move(m_getAccessTokenCompletionHandler);
            m_getAccessTokenCompletionHandler = nullptr;
        }
        // A cancel that came while the run was already reporting still gets its handler: it
        // may be the start of the next request.
        cancelled = std::move(m_cancelCompletionHandler);
        m_cancelCompletionHandler = nullptr;
    }
    // The handlers run outside the lock: they may start the next run.
    if (completion)
        completion(a_token, a_bCanceled);
    if (cancelled)
        cancelled();
}

void OAuth2Flow::cancel()
{
    std::lock_guard<std::recursive_mutex> lock(m_monitor);
    if (m_flow) {
        m_bCancelling = true;
        m_flow->cancel();
    }
}

void OAuth2Flow::cancelCompletion(CancelCompletion a_handler)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_monitor);
        if (m_bInProgress) {
            m_cancelCompletionHandler = std::move(a_handler);
            cancel();
            return;
        }
    }
    if (a_handler)
        a_handler();
}

URLRequest& OAuth2Flow::applyAccessToken(const QString& a_token, URLRequest& a_request)
{
    a_request.setValueForHTTPHeaderField(QStringLiteral("Bearer ") + a_token, QStringLiteral("Authorization"));
    return a_request;
}

QString OAuth2Flow::makeDoneUri(const QString& a_uri) const
{
    if (!a_uri.startsWith(QLatin1Char('/')))
        return a_uri;
    QString base = urlForCurrentHost().toString(QUrl::FullyEncoded);
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + a_uri;
}

std::shared_ptr<AbstractOAuth2FlowImplFactory> OAuth2Flow::createOAuth2FlowImplFactory()
{
    return std::make_shared<AnOAuth2FlowImplFactory>();
}
