#include <deskgate/HangupErrors.h>
#include <deskgate/SessionController.h>
#include <deskgate/StandaloneModel.h>
#include <deskgate/Uri.h>
#include <deskgate/WebLoadErrors.h>

#include <desktop/Crypto.h>
#include <desktop/DoToken.h>
#include <desktop/KeychainWrapper.h>
#include <desktop/LogonCommon.h>
#include <desktop/LogonPageBridge.h>
#include <desktop/NetworkManager.h>
#include <desktop/OAuth2/OAuth2Flow.h>
#include <desktop/ProcessInfo.h>
#include <desktop/URLLoading.h>

#include <base/HostAddress.h>
#include <base/StringHelpers.h>
#include <base/UErrorLog.h>
#include <base/UException.h>

#include <LocalAuthentication/LocalAuthentication.h>

#include <foundation/UNotificationCenter.h>

#include <WebKit/WebPlugInHost.h>

#include <QAuthenticator>
#include <QBuffer>
#include <QDateTime>
#include <QMutex>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cstring>

extern char** environ;

const char* const kFrameLoadFinishNotification = "FRAMELOAD_FINISH_NOTIFICATION";
const char* const kLogoffScriptPath =
    "/Library/Application Support/V7Adivirev/VaroClient/Scripting/onSessionTermination";
const char* const kEndscopeApplicationPath = "/Applications/Endscope.app";
const char* const SessionControllerErrorDomain = "SessionController";

namespace {

const char* const kFn = "Session Controller";
const char* const kDeskgateCookieNames[] = {"ZOROzediru", "ZODUZere", "VHOST"};
const char* const kHangupQuery = "/rovir/hangup.php3?hangup_error=";
const char* const kHangupPath = "/rovir/hangup.php3";
const char* const kTimeoutAgentPath = "/rovir/timeoutagent-i.php";
const char* const kPortalPrefix = "/rovir";
const char* const kPolicyErrorPath = "/policy/show_error.php3";
const char* const kInspectorPackagePath = "/public/download/mac_q7iqo.pkg";
const char* const kInspectorScheme = "q7-iqo";
const char* const kAppLaunchSuffix = "&applaunch=true";
const char* const kMaxTimeoutCookie = "Q7_ST";
constexpr int kPortalTimeoutMs = 300 * 1000;
constexpr int kLogoutTimeoutMs = 2000;

QString pathOf(const QUrl& a_url)
{
    const QString path = a_url.path(QUrl::FullyEncoded);
    return path;
}

// The process environment with the two logoff variables added where not set already.
std::vector<std::string> logoffEnvironment(uint32_t a_code)
{
    std::vector<std::string> env;
    bool haveCode = false, haveResult = false;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        env.emplace_back(*e);
        haveCode = haveCode || std::strncmp(*e, "VC_HANGUP_CODE=", 15) == 0;
        haveResult = haveResult || std::strncmp(*e, "VC_SESSION_CLOSE_RESULT=", 24) == 0;
    }
    if (!haveCode)
        env.push_back("VC_HANGUP_CODE=" + std::to_string(a_code));
    if (!haveResult)
        env.push_back(std::string("VC_SESSION_CLOSE_RESULT=") + (a_code == 0 ? "1" : "0"));
    return env;
}

} // namespace

// The model's view for the page bridge.
class SessionController::BridgeModel final : public WindowExternalModelProtocol {
public:
    explicit BridgeModel(StandaloneModelProtocol* a_model) : m_model(a_model) {}
    bool alwaysConnectedModeEnabled() const override { return m_model->alwaysConnectedModeEnabled(); }
    std::shared_ptr<ProfileServerItem> currentServer() const override { return m_model->currentServer(); }
    std::shared_ptr<Profile> _userProfile() const override { return m_model->_userProfile(); }
    std::shared_ptr<Profile> _serverProfile() const override { return m_model->_serverProfile(); }

private:
    StandaloneModelProtocol* m_model;
};

// The logon view's page: navigation decisions, the user agent and failed frame loads go to the
// controller; plug-ins come only from the bundle's PlugIns folder.
class SessionWebPage final : public webkit::HostWebPage {
public:
    SessionWebPage(QObject* a_parent, SessionController* a_controller)
        : HostWebPage(a_parent), m_controller(a_controller),
          m_plugIns(std::make_unique<webkit::WebPlugInFactory>(a_controller->plugInsFolder(), this))
    {
        settings()->setAttribute(QWebSettings::PluginsEnabled, true);
        settings()->setAttribute(QWebSettings::JavaEnabled, false);
        setPluginFactory(m_plugIns.get());
    }
    ~SessionWebPage() override
    {
        // The page's own teardown finishes loads: nobody hears of them.
        m_controller = nullptr;
        QObject::disconnect(mainFrame(), &QWebFrame::loadFinished, nullptr, nullptr);
        setPluginFactory(nullptr);
    }
    void detach() { m_controller = nullptr; }
    webkit::WebPlugInFactory* plugIns() const { return m_plugIns.get(); }

    bool supportsExtension(Extension a_extension) const override { return a_extension == ErrorPageExtension; }
    // A frame load that failed before it committed; the platform's own error page stays.
    bool extension(Extension a_extension, const ExtensionOption* a_option, ExtensionReturn*) override
    {
        if (a_extension != ErrorPageExtension || a_option == nullptr || m_controller == nullptr)
            return false;
        const auto* failure = static_cast<const ErrorPageExtensionOption*>(a_option);
        int code = failure->error;
        if (failure->domain == QtNetwork)
            code = urlErrorCodeOf(failure->error);
        m_controller->didFailProvisionalLoad(failure->frame, code, failure->errorString, failure->url);
        return false;
    }
    static int urlErrorCodeOf(int a_networkError);

protected:
    bool acceptNavigationRequest(QWebFrame* a_frame, const QNetworkRequest& a_request, NavigationType a_type) override
    {
        if (m_controller == nullptr)
            return QWebPage::acceptNavigationRequest(a_frame, a_request, a_type);
        return m_controller->decidePolicyForNavigation(a_frame, a_request);
    }
    QString userAgentForUrl(const QUrl&) const override { return ProfileDownloader::userAgent(); }

private:
    SessionController* m_controller;
    std::unique_ptr<webkit::WebPlugInFactory> m_plugIns;
};

int SessionWebPage::urlErrorCodeOf(int a_networkError)
{
    return urlErrorCodeForReplyError(static_cast<QNetworkReply::NetworkError>(a_networkError));
}

// The logon view's access manager: the shared cookie store, the controller's request rules, its
// view of failed loads and the view's authentication challenges.
class SessionAccessManager final : public QNetworkAccessManager {
public:
    SessionAccessManager(QObject* a_parent, SessionController* a_controller)
        : QNetworkAccessManager(a_parent), m_controller(a_controller)
    {
        HTTPCookieStorage::attachTo(*this);
        connect(this, &QNetworkAccessManager::finished, this, [this](QNetworkReply* a_reply) {
            if (m_controller != nullptr)
                m_controller->resourceFinished(a_reply);
        });
        connect(this, &QNetworkAccessManager::authenticationRequired, this,
                [this](QNetworkReply* a_reply, QAuthenticator* a_auth) {
                    if (m_controller != nullptr)
                        m_controller->viewAuthenticationChallenge(a_reply, a_auth, nullptr);
                });
        connect(this, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                [this](const QNetworkProxy& a_proxy, QAuthenticator* a_auth) {
                    if (m_controller != nullptr)
                        m_controller->viewAuthenticationChallenge(nullptr, a_auth, &a_proxy);
                });
    }
    void detach() { m_controller = nullptr; }
    // The request as it goes out, past the controller.
    QNetworkReply* send(Operation a_op, const QNetworkRequest& a_request, QIODevice* a_data)
    {
        return QNetworkAccessManager::createRequest(a_op, a_request, a_data);
    }

protected:
    QNetworkReply* createRequest(Operation a_op, const QNetworkRequest& a_request, QIODevice* a_data) override
    {
        if (m_controller == nullptr)
            return QNetworkAccessManager::createRequest(a_op, a_request, a_data);
        return m_controller->createViewRequest(*this, a_op, a_request, a_data);
    }

private:
    SessionController* m_controller;
};

// A load of the logon view held while the redirect test decides: then either cancelled (-999)
// or sent as it was (method, headers, body), the answer passed through as it comes.
class HeldReply final : public QNetworkReply {
public:
    HeldReply(QObject* a_parent, QNetworkAccessManager::Operation a_op, const QNetworkRequest& a_request,
              QByteArray a_body)
        : QNetworkReply(a_parent), m_body(std::move(a_body))
    {
        setOperation(a_op);
        setRequest(a_request);
        setUrl(a_request.url());
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    const QByteArray& body() const { return m_body; }

    // "ignore": the load ends as cancelled.
    void cancel()
    {
        if (m_ended || m_real)
            return;
        m_ended = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                setError(OperationCanceledError, QStringLiteral("Operation canceled"));
                setFinished(true);
                emit errorOccurred(OperationCanceledError);
                emit finished();
            },
            Qt::QueuedConnection);
    }
    // "use": the original request goes out now.
    void use(SessionAccessManager& a_manager)
    {
        if (m_ended || m_real)
            return;
        auto* upload = new QBuffer(this);
        upload->setData(m_body);
        upload->open(QIODevice::ReadOnly);
        m_real = a_manager.send(operation(), request(), m_body.isEmpty() ? nullptr : upload);
        m_real->setParent(this);
        connect(m_real, &QNetworkReply::metaDataChanged, this, &HeldReply::takeMetaData);
        connect(m_real, &QNetworkReply::readyRead, this, [this] {
            m_data += m_real->readAll();
            emit readyRead();
        });
        connect(m_real, &QNetworkReply::downloadProgress, this, &QNetworkReply::downloadProgress);
        connect(m_real, &QNetworkReply::uploadProgress, this, &QNetworkReply::uploadProgress);
        connect(m_real, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& a_errors) {
            setSslConfiguration(m_real->sslConfiguration());
            emit sslErrors(a_errors);
        });
        connect(m_real, &QNetworkReply::finished, this, [this] {
            m_ended = true;
            takeMetaData();
            m_data += m_real->readAll();
            if (m_real->error() != NoError) {
                setError(m_real->error(), m_real->errorString());
                emit errorOccurred(m_real->error());
            }
            setFinished(true);
            emit finished();
        });
    }

    void abort() override
    {
        if (m_real)
            m_real->abort();
        else
            cancel();
    }
    void ignoreSslErrors() override
    {
        if (m_real)
            m_real->ignoreSslErrors();
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* a_data, qint64 a_max) override
    {
        const qint64 n = std::min<qint64>(a_max, m_data.size());
        std::memcpy(a_data, m_data.constData(), static_cast<size_t>(n));
        m_data.remove(0, static_cast<int>(n));
        return n;
    }

private:
    void takeMetaData()
    {
        if (m_real == nullptr)
            return;
        setUrl(m_real->url());
        for (const auto& header : m_real->rawHeaderPairs())
            setRawHeader(header.first, header.second);
        for (const auto attribute :
             {QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute,
              QNetworkRequest::RedirectionTargetAttribute, QNetworkRequest::ConnectionEncryptedAttribute,
              QNetworkRequest::SourceIsFromCacheAttribute})
            setAttribute(attribute, m_real->attribute(attribute));
        if (m_real->attribute(QNetworkRequest::ConnectionEncryptedAttribute).toBool())
            setSslConfiguration(m_real->sslConfiguration());
        emit metaDataChanged();
    }

    QByteArray m_body;
    QByteArray m_data;
    QNetworkReply* m_real = nullptr; // its child
    bool m_ended = false;
};

// The view's answer to a challenge the services' NetworkManager resolves: set on the page's
// authenticator while the question is asked.
class ViewChallengeSender final : public QObject, public URLAuthenticationChallengeSender {
public:
    enum class Answer { None, Use, Continue, Cancel, Default };
    void useCredential(const URLCredential& a_credential, const URLAuthenticationChallengeRef&) override
    {
        answer = Answer::Use;
        credential = a_credential;
    }
    void continueWithoutCredentialForAuthenticationChallenge(const URLAuthenticationChallengeRef&) override
    {
        answer = Answer::Continue;
    }
    void cancelAuthenticationChallenge(const URLAuthenticationChallengeRef&) override { answer = Answer::Cancel; }
    void performDefaultHandlingForAuthenticationChallenge(const URLAuthenticationChallengeRef&) override
    {
        answer = Answer::Default;
    }
    Answer answer = Answer::None;
    URLCredential credential;
};

// The one retry of a failed load outside the view; its answer is shown in the view.
class RetryConnection final : private URLConnectionDelegate {
public:
    RetryConnection(SessionController& a_owner, const QUrl& a_url, QWebView* a_view)
        : m_owner(a_owner), m_view(a_view), m_url(a_url), m_connection(URLRequest(a_url), this)
    {
        m_connection.start();
    }

private:
    QUrl willSendRequest(URLConnection*, const QUrl& a_newUrl, int) override
    {
        m_url = a_newUrl;
        return a_newUrl;
    }
    bool canAuthenticateAgainstProtectionSpace(URLConnection*, const URLProtectionSpace& a_space) override
    {
        return NetworkManager::sharedInstance().canAuthenticateAgainstProtectionSpace(a_space);
    }
    void willSendRequestForAuthenticationChallenge(URLConnection*,
                                                   const URLAuthenticationChallengeRef& a_challenge) override
    {
        if (!NetworkManager::sharedInstance().resolveAuthenticationChallenge(a_challenge)) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "Authentication challenged couldn't be handled performing default handling");
            NetworkManager::sharedInstance().performDefaultHandler(a_challenge);
        }
    }
    void didReceiveResponse(URLConnection*, int a_status) override
    {
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Retry connection, status %1", a_status);
    }
    void didReceiveData(URLConnection*, const QByteArray& a_data) override { m_data += a_data; }
    void connectionDidFinishLoading(URLConnection*) override
    {
        if (m_view)
            m_view->page()->mainFrame()->setContent(m_data, QStringLiteral("text/html"), m_url);
        m_data.clear();
        (void)m_owner;
    }
    void didFailWithError(URLConnection*, const NSError& a_error) override
    {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Retry connection failed, code %1", a_error.code);
    }

    SessionController& m_owner;
    QPointer<QWebView> m_view;
    QUrl m_url;
    QByteArray m_data;
    URLConnection m_connection;
};

struct SessionController::LocalAuthGuard {
    std::mutex lock;
    SessionController* controller = nullptr;
    unsigned generation = 0; // replies of an ended request are dropped
};

SessionController::SessionController()
    : m_logoffScriptPath(QString::fromUtf8(kLogoffScriptPath)),
      m_endscopePath(QString::fromUtf8(kEndscopeApplicationPath)), m_plugInsFolder(webkit::hostPlugInsFolder())
{
    m_localAuthGuard = std::make_shared<LocalAuthGuard>();
    m_localAuthGuard->controller = this;
    m_token.setDelegate(this);
    m_vpnProfileParser.setDelegate(this);
    m_sessionInfoParser.setDelegate(this);
    m_doRequest.setDelegate(this);
    m_askDownload = [](const QString& a_title, const QString& a_text) {
        QMessageBox box(QMessageBox::Warning, a_title, a_text);
        QPushButton* download = box.addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Skip"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == download;
    };
}

SessionController::~SessionController()
{
    delete m_pageBridge.data(); // it must not outlive the page bridge object
    m_externalObject.setDelegate(nullptr);
    invalidateLAContext();
    {
        std::lock_guard<std::mutex> guard(m_localAuthGuard->lock);
        m_localAuthGuard->controller = nullptr;
    }
    m_isWebLogonInProgress = false;
    if (m_page) {
        m_page->detach();
        if (auto* nam = dynamic_cast<SessionAccessManager*>(m_page->networkAccessManager()))
            nam->detach();
    }
    m_retry.reset();
    m_redirectDownloader.reset();
}

QWebView* SessionController::webView() const
{
    return m_model != nullptr ? qobject_cast<QWebView*>(m_model->webViewObject()) : nullptr;
}

void SessionController::attachView()
{
    QWebView* view = webView();
    if (view == nullptr) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "No logon view");
        return;
    }
    if (view->page() != m_page || !m_page) {
        auto* page = new SessionWebPage(view, this); // the view's child: it goes with the view
        page->setNetworkAccessManager(new SessionAccessManager(page, this));
        view->setPage(page);
        m_page = page;
        QObject::connect(page->mainFrame(), &QWebFrame::loadFinished, &m_context, [this](bool) {
            // The application delegate watches the token logon's pages.
            if (m_page && m_isWebLogonInProgress && m_page->mainFrame()->url() != QUrl(QStringLiteral("about:blank")))
                foundation::UNotificationCenter::defaultCenter().postNotificationName(
                    QString::fromLatin1(kFrameLoadFinishNotification),
                    static_cast<const SessionControllerInterface*>(this));
        });
        m_pageBridge = new LogonPageBridge(page, &m_externalObject); // the page owns it
    }
    if (m_pageBridge)
        m_pageBridge->setGatewayURL(QUrl(buildServerUrl(m_model->urlForCurrentHost())));
}

void SessionController::loadInMainFrame(const QUrl& a_url)
{
    QSettings().setValue(QString::fromLatin1(kDoRequestUserAgentKey), ProfileDownloader::userAgent());
    if (m_page && m_pageBridge) {
        m_pageBridge->setGatewayURL(QUrl(buildServerUrl(m_model->urlForCurrentHost())));
        m_page->mainFrame()->load(a_url);
    }
}

void SessionController::postNotification(int a_state, bool a_bNow)
{
    foundation::UNotificationQueue::defaultQueue().enqueueNotification(
        foundation::makeNotification(QString::fromLatin1(SESSION_CONTROLLER_NOTIFICATION_V1),
                                     static_cast<const SessionControllerInterface*>(this),
                                     {{QString::fromLatin1(ControllerStateKey), a_state}}),
        a_bNow ? foundation::UNotificationQueue::PostNow : foundation::UNotificationQueue::PostWhenIdle);
}

void SessionController::postNotificationWithError(int a_state, const NSError& a_error)
{
    foundation::UNotificationQueue::defaultQueue().enqueueNotification(
        foundation::makeNotification(QString::fromLatin1(SESSION_CONTROLLER_NOTIFICATION_V1),
                                     static_cast<const SessionControllerInterface*>(this),
                                     {{QString::fromLatin1(ControllerStateKey), a_state},
                                      {QString::fromLatin1(ControllerErrorKey), QVariant::fromValue(a_error)}}),
        foundation::UNotificationQueue::PostWhenIdle);
}

QString SessionController::buildServerUrl(const QUrl& a_url)
{
    return gatewayOrigin(a_url);
}

QString SessionController::sessionCookie(const QUrl& a_url)
{
    auto& store = HTTPCookieStorage::sharedHTTPCookieStorage();
    const QList<QNetworkCookie> cookies = a_url.isEmpty() ? store.cookies() : store.cookiesForURL(a_url);
    for (const QNetworkCookie& c : cookies)
        if (c.name() == kSessionCookieName)
            return QString::fromLatin1(c.value());
    return QString();
}

QString SessionController::maxTimeoutFromCookie(const QUrl& a_url)
{
    auto& store = HTTPCookieStorage::sharedHTTPCookieStorage();
    const QList<QNetworkCookie> cookies = a_url.isEmpty() ? store.cookies() : store.cookiesForURL(a_url);
    for (const QNetworkCookie& c : cookies) {
        if (c.name() != kMaxTimeoutCookie)
            continue;
        const QList<QByteArray> fields = c.value().split('z');
        return fields.size() >= 5 ? QString::fromLatin1(fields.at(4)) : QString();
    }
    return QString();
}

QUrl SessionController::createLogoutURI(uint32_t a_code) const
{
    const QUrl current = m_model != nullptr ? m_model->urlForCurrentHost() : QUrl();
    return QUrl(buildServerUrl(current) + QString::fromLatin1(kHangupQuery) +
                QString::number(static_cast<int32_t>(a_code)));
}

// --- activation --------------------------------------------------------------------------------

void SessionController::activate(StandaloneModelProtocol* a_model)
{
    if (m_isActive) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Controller already activated");
        return;
    }
    m_localAuthCurrentState = -1;
    m_sid.clear();
    m_lastZTGRedirectProfile.reset();
    m_model = a_model;
    m_model->setTunnelConfiguration(std::nullopt);

    if (m_externalObject.model() == nullptr) {
        m_bridgeModel = std::make_unique<BridgeModel>(m_model);
        m_externalObject.setModel(m_bridgeModel.get());
    }
    m_externalObject.setCurrentHost(m_model->urlForCurrentHost().host());
    m_externalObject.setDelegate(this);
    m_sessionEstablished = false;
    m_isTokenSupported = false;
    setPasswordPolicy();

    auto& store = HTTPCookieStorage::sharedHTTPCookieStorage();
    for (const QNetworkCookie& c : store.cookies())
        for (const char* name : kDeskgateCookieNames)
            if (c.name() == name)
                store.deleteCookie(c);
    loadSavedPassword();

    attachView();
    loadInMainFrame(QUrl(QStringLiteral("about:blank")));

    m_isTokenSupported = false;
    postNotification(kSessionLogonStarted);
    doTokenWithOAuth(m_model->urlForCurrentHost(), m_model->_serverProfile());
}

void SessionController::performOAuth2FlowIfConfigured(std::function<void(const QString&, bool)> a_completion,
                                                      const std::shared_ptr<Profile>& a_profile)
{
    if (!m_oauth2Flow) {
        a_completion(QString(), false);
        return;
    }
    m_oauth2Flow->setConfig(a_profile ? a_profile->oauth2Config.load() : nullptr);
    m_oauth2Flow->setUrlForCurrentHost(m_model->urlForCurrentHost());
    const auto config = m_oauth2Flow->config();
    if (!config || !config->oauth2Configured()) {
        a_completion(QString(), false);
        return;
    }
    if (m_oauth2Flow->inProgress() && !m_model->lockedModeEnabled())
        return;
    postNotification(kSessionOAuth2Started);
    QPointer<QObject> context(&m_context); // the completion may come after the controller went
    m_oauth2Flow->requestAccessTokenCompletion([this, context, a_completion](const QString& a_token, bool a_bCanceled) {
        if (!context)
            return;
        QMetaObject::invokeMethod(
            context,
            [this, a_completion, a_token, a_bCanceled] {
                postNotification(kSessionOAuth2Finished);
                a_completion(a_bCanceled ? QString() : a_token, a_bCanceled);
            },
            Qt::QueuedConnection);
    });
}

void SessionController::doTokenWithOAuth(const QUrl& a_server, const std::shared_ptr<Profile>& a_profile)
{
    performOAuth2FlowIfConfigured(
        [this, a_server](const QString& a_token, bool a_bCanceled) {
            if (a_bCanceled)
                return;
            m_token.doToken(a_server, a_token);
            m_isActive = true;
        },
        a_profile);
}

void SessionController::DoTokenSuccessful(DoToken* a_token, const QMap<QString, QString>& a_info)
{
    if (m_model == nullptr)
        return;
    if (a_info.contains(QStringLiteral("redirect_url")) &&
        a_info.value(QStringLiteral("version")) == QLatin1String("2.0")) {
        const QString token = a_info.value(QStringLiteral("token"));
        m_sid = token.size() > 8 ? token.right(8) : token;
        const QString devInfo = LogonCommon::formatDevInfo(QStringLiteral("2.0"), QStringLiteral("standalone"), true,
                                                           isOperatingSystemAtLeastVersion({13, 3, 0}),
                                                           m_model->urlForCurrentHost().path());
        const QString clientData = LogonCommon::formatClientData(QString(), devInfo, QString(), token);
        const QByteArray body = "client_data=" + clientData.toLatin1();
        m_model->updateCurrentHost(a_token->request().url());
        QString redirect = a_info.value(QStringLiteral("redirect_url"));
        if (redirect.startsWith(QLatin1Char('/')))
            redirect.remove(0, 1);
        const QUrl target(buildServerUrl(m_model->urlForCurrentHost()) + QLatin1Char('/') + redirect);
        const QString agent = ProfileDownloader::userAgent();
        QSettings().setValue(QString::fromLatin1(kDoRequestUserAgentKey), agent);
        QNetworkRequest request(target);
        request.setRawHeader("User-Agent", agent.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        m_isValidSession = true;
        m_isTokenSupported = true;
        m_isWebLogonInProgress = true;
        if (m_page && m_pageBridge) {
            m_pageBridge->setGatewayURL(QUrl(buildServerUrl(m_model->urlForCurrentHost())));
            m_page->mainFrame()->load(request, QNetworkAccessManager::PostOperation, body);
        }
        return;
    }
    m_isTokenSupported = false;
    loadInMainFrame(m_model->urlForCurrentHost());
}

void SessionController::DoTokenFailed(DoToken*, const NSError& a_error)
{
    ULOG_FN(LOGLEVEL_ERROR, kFn, "Taking security token failed, %1", createString(&a_error));
    m_isTokenSupported = false;
    m_isValidSession = false;
    m_sid.clear();
    m_isActive = false;
    m_isWebLogonInProgress = false;
    if (m_model != nullptr)
        loadInMainFrame(m_model->urlForCurrentHost());
}

void SessionController::DoRequestSuccessful(DoRequest*, const QByteArray& a_data)
{
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "DoRequest succeeded, %1 bytes", a_data.size());
}

void SessionController::DoRequestFailed(DoRequest*, const NSError& a_error)
{
    ULOG_FN(LOGLEVEL_ERROR, kFn, "DoRequest failed, %1", createString(&a_error));
}

void SessionController::VpnProfileParserSuccessful(QVariantMap& a_settings)
{
    const QUrl current = m_model->urlForCurrentHost();
    const QString maxTimeout = maxTimeoutFromCookie(current);
    if (!maxTimeout.isNull())
        a_settings.insert(QStringLiteral("max_session_timeout"), maxTimeout);
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    a_settings.insert(QStringLiteral("session_start"), now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + zone);
    a_settings.insert(QStringLiteral("server_scheme"), current.scheme());
    m_model->setTunnelConfiguration(a_settings);
    postNotification(kSessionEstablished);
}

void SessionController::VpnProfileParserFailed(const NSError& a_error)
{
    ULOG_FN(LOGLEVEL_ERROR, kFn, "Network access settings failed, %1", createString(&a_error));
    postNotificationWithError(kSessionFailed, a_error);
}

void SessionController::SessionInfoParserSuccessful(const QMap<QString, QString>& a_info)
{
    m_logoffScriptParams = QString(QLatin1String(""));
    const auto it = a_info.find(QStringLiteral("vc_scripting.logoff.params"));
    if (it != a_info.end())
        m_logoffScriptParams = it.value();
}

void SessionController::SessionInfoParserFailed(const NSError&)
{
    m_logoffScriptParams = QString(QLatin1String(""));
    ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to retrieve session info - may be old NEX-GW server is used");
}

// --- the page bridge's calls -------------------------------------------------------------------

void SessionController::WebLogonNotifyUser()
{
    postNotification(kSessionLogonPageNeedsUser);
}

void SessionController::WebLogonClearSession()
{
    if (!m_sid.isEmpty()) {
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "WebLogonClearSession Session %1 closed", createString(m_sid));
        m_sid.clear();
    }
    invalidateLAContext();
    m_localAuthCurrentState = -1;
    m_isValidSession = false;
}

void SessionController::WebLogonResetSession()
{
    if (!m_sid.isEmpty()) {
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "WebLogonResetSession Session %1 closed", createString(m_sid));
        m_sid.clear();
    }
    m_isTokenSupported = false;
    doTokenWithOAuth(m_model->urlForCurrentHost(), m_lastZTGRedirectProfile);
}

void SessionController::WebLogonAuthFailure()
{
    if (!m_sid.isEmpty() && !m_sessionEstablished) {
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "WebLogonAuthFailure : Deleting invalid credentials");
        deleteKeychainDataForAccount(m_externalObject.currentHost());
    }
    WebLogonClearSession();
    postNotification(kSessionAuthFailed);
}

void SessionController::WebLogonLocalAuthRequired()
{
    if (m_localAuthCurrentState.exchange(0) != 0)
        postNotification(kSessionLocalAuthRequired, true);
}

// --- saved password ----------------------------------------------------------------------------

namespace {

QString keychainService(const QString& a_host)
{
    return QStringLiteral("VaroClient:%1").arg(a_host);
}

} // namespace

QString escapedJavaScriptString(const QString& a_text)
{
    QString out;
    out.reserve(a_text.size() + 8);
    for (const QChar c : a_text) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029) {
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

void SessionController::setPasswordPolicy()
{
    const auto server = m_model->_serverProfile();
    std::shared_ptr<ProfileSessionItem> session = server ? server->profileSession.load() : nullptr;
    if (!session || !session->limited) {
        const auto user = m_model->_userProfile();
        session = user ? user->profileSession.load() : nullptr;
    }
    const bool save = session && session->savePassword;
    m_saveToKeyChain = save && session->passwordPolicyMode == ProfileSessionStatePolicyModeDisk;
    m_saveToMemory = save && session->passwordPolicyMode == ProfileSessionStatePolicyModeMemory;
}

void SessionController::loadSavedPassword()
{
    const QString host = m_externalObject.currentHost();
    if (!m_saveToKeyChain || m_externalObject.webLogonUserName().isEmpty()) {
        deleteKeychainDataForAccount(host);
        return;
    }
    m_externalObject.setWebLogonEncryptedPassword(QStringLiteral(""));
    std::optional<NSError> error;
    QByteArray plain = KeychainWrapper::getPasswordForAccount(host, keychainService(host), &error);
    if (!plain.isNull()) {
        m_externalObject.setWebLogonEncryptedPassword(Crypto::EncryptData(plain));
        SecureZeroMemory(plain);
    } else if (error && error->code != -25300) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to retrieve data from keychain %1, %2", createString(host),
                createString(&*error));
    }
}

void SessionController::keepPasswordAfterLogon()
{
    const QString host = m_externalObject.currentHost();
    const QString user = m_externalObject.webLogonUserName();
    const QString encrypted = m_externalObject.webLogonEncryptedPassword();
    if (m_saveToKeyChain && m_externalObject.webLogonSavePasswordChecked() != 0 && !user.isEmpty() &&
        !encrypted.isEmpty()) {
        QByteArray plain = Crypto::DecryptDataString(encrypted);
        std::optional<NSError> error;
        if (!KeychainWrapper::addPassword(QString::fromUtf8(plain), host, keychainService(host), &error))
            ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to add username/password to keychain %1, %2", createString(user),
                    createString(error ? &*error : nullptr));
        SecureZeroMemory(plain);
        m_externalObject.setWebLogonEncryptedPassword(QStringLiteral(""));
    } else {
        deleteKeychainDataForAccount(host);
    }
    if (!m_saveToMemory)
        m_externalObject.setWebLogonEncryptedPassword(QStringLiteral(""));
}

void SessionController::deleteKeychainDataForAccount(const QString& a_host)
{
    if (a_host.isEmpty())
        return;
    std::optional<NSError> error;
    if (!KeychainWrapper::deletePasswordForAccount(a_host, keychainService(a_host), &error) && error &&
        error->code != -25300)
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to delete username/password from keychain %1, %2", createString(a_host),
                createString(&*error));
}

void SessionController::invalidateLAContext()
{
    {
        std::lock_guard<std::mutex> guard(m_localAuthGuard->lock);
        ++m_localAuthGuard->generation;
    }
    if (m_laContext) {
        m_laContext->invalidate();
        m_laContext.reset();
    }
}

void SessionController::performLocalAuthentication()
{
    invalidateLAContext();
    m_laContext = std::make_unique<LAContext>();
    unsigned generation = 0;
    {
        std::lock_guard<std::mutex> guard(m_localAuthGuard->lock);
        generation = m_localAuthGuard->generation;
    }
    const std::string reason = varoLocalizedStringForKey(QStringLiteral("autofill saved password")).toStdString();
    // The reply comes on another thread; state 6 is posted from there, as the platform does.
    m_laContext->evaluatePolicy(LAPolicyDeviceOwnerAuthentication, reason,
                                [guard = m_localAuthGuard, generation](bool a_success, int a_error) {
                                    std::lock_guard<std::mutex> lock(guard->lock);
                                    SessionController* self = guard->controller;
                                    if (self == nullptr || guard->generation != generation)
                                        return;
                                    if (a_success || a_error == LAErrorBiometryNotEnrolled) {
                                        self->m_localAuthCurrentState = 1;
                                        self->postNotification(kSessionLocalAuthFinished, true);
                                    } else {
                                        self->m_localAuthCurrentState = 2;
                                    }
                                });
}

void SessionController::fillPassword()
{
    invalidateLAContext();
    const QString encrypted = m_externalObject.webLogonEncryptedPassword();
    if (encrypted.isEmpty() || !m_page)
        return;
    QString password = Crypto::DecryptString(encrypted);
    QString script = QStringLiteral("var authForm = document.querySelector('#auth_form');var passInput = "
                                    "authForm.querySelector('input[name=\"password\"]');var passwordSetter = "
                                    "Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype,'value').set;"
                                    "passwordSetter.call(passInput, '") +
                     escapedJavaScriptString(password) +
                     QStringLiteral("');var inputEvent = new Event('input', { bubbles: true });"
                                    "passInput.dispatchEvent(inputEvent);");
    const QString result = m_page->mainFrame()->evaluateJavaScript(script).toString();
    password.fill(QLatin1Char('\0'));
    script.fill(QLatin1Char('\0'));
    if (!result.isEmpty() && m_externalObject.webLogonAutoLogon() != 0)
        m_page->mainFrame()->evaluateJavaScript(QStringLiteral("document.getElementById('auth_form').submit();"));
}

// --- navigation --------------------------------------------------------------------------------

bool SessionController::isPotentialZTGRedirect(const QUrl& a_url, const QByteArray& a_body)
{
    if (m_lastURL.isEmpty()) {
        // The view's own blank page is no reference.
        const QString scheme = a_url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            m_lastURL = a_url;
        return false;
    }
    if (!redirectCandidate(a_url, a_body))
        return false;
    m_lastURL = a_url;
    return true;
}

bool SessionController::redirectCandidate(const QUrl& a_url, const QByteArray& a_body) const
{
    if (m_lastURL.isEmpty())
        return false;
    const QString next = a_url.toString(QUrl::FullyEncoded);
    const QString last = m_lastURL.toString(QUrl::FullyEncoded);
    if (next.isEmpty() || last.isEmpty() ||
        next.left(11).compare(QLatin1String("javascript:"), Qt::CaseInsensitive) == 0)
        return false;
    try {
        const q7::Uri nextUri = q7::CreateUri(createString(next));
        if (nextUri.service != URL_SCHEME_HTTP && nextUri.service != URL_SCHEME_HTTPS) {
            ULOG_FN(LOGLEVEL_ERROR, kFn, "%1, Unexpected service", nextUri.service);
            return false;
        }
        const q7::Uri lastUri = q7::CreateUri(createString(last));
        if (lastUri.service == URL_SCHEME_HTTPS && nextUri.service == URL_SCHEME_HTTP)
            return false;
        if (strcmpi(nextUri.host, lastUri.host) == 0)
            return false;
        // The tokens of the path and query: the first up to any of "?&=", the others at "&" or "=".
        static const char* const kSaml[] = {"SAMLRequest", "SAMLResponse", "SAMLart"};
        bool saml = false;
        const QString rest = QString::fromUtf8(nextUri.path.GetString());
        for (const QString& token : rest.split(QRegularExpression(QStringLiteral("[?&=]"))))
            for (const char* name : kSaml)
                saml = saml || token.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
        if (!saml && !a_body.isEmpty()) {
            const QByteArray lower = a_body.toLower();
            saml = lower.contains("samlrequest") || lower.contains("samlresponse") || lower.contains("samlart");
        }
        if (saml) {
            ULOG_FN(LOGLEVEL_STANDARD, kFn, "%1 is a SAML Url", createString(urlForLog(a_url)));
            return false;
        }
        return true;
    } catch (const UException&) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "EXCEPTION caught: Exception thrown detecting redirect");
        return false;
    }
}

bool SessionController::decidePolicyForNavigation(QWebFrame* a_frame, const QNetworkRequest& a_request)
{
    (void)a_frame; // every frame follows the same rules
    const QUrl url = a_request.url();
    const QString path = pathOf(url);

    if (url.scheme() == QLatin1String("https") && path == QLatin1String(kInspectorPackagePath)) {
        if (QFileInfo::exists(m_endscopePath)) {
            if (m_askDownload(QStringLiteral("End Point Inspection Helper package download Alert"),
                              QStringLiteral("Currently the End Point Inspection Helper App is installed. \n Still, do "
                                             "you want to download the installer ? \n Note: This will download the End "
                                             "Point Inspection Helper package in external web browser")))
                openInBrowser(url);
        } else {
            openInBrowser(url);
        }
    } else if (url.scheme() == QLatin1String(kInspectorScheme)) {
        handOverToInspector(url);
        return false;
    }

    if (path != QLatin1String(kHangupPath) && path != QLatin1String(kTimeoutAgentPath)) {
        if (path.startsWith(QLatin1String(kPortalPrefix))) {
            sessionEstablishedAt(url);
            return false;
        }
        if (m_lastURL.isEmpty()) {
            isPotentialZTGRedirect(url, QByteArray()); // the first navigation is the reference
        } else if (redirectCandidate(url, QByteArray()) && sessionCookie(url).isNull()) {
            // Only the load sees the body (a SAML post is no redirect): the test ends there.
            m_pendingNavigation = url;
            return true;
        }
    }
    bool decided = false;
    return rulesAfterRedirectTest(url, decided);
}

bool SessionController::rulesAfterRedirectTest(const QUrl& a_url, bool& a_bDecided)
{
    const QString path = pathOf(a_url);
    bool decision = true;
    a_bDecided = false;
    if (m_isTokenSupported && !m_isValidSession && path == QLatin1String("/")) {
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "WebPolicyDelegate: Creating new session %1", createString(path));
        m_isTokenSupported = false;
        doTokenWithOAuth(m_model->urlForCurrentHost(), m_lastZTGRedirectProfile);
        decision = false;
        a_bDecided = true;
    } else if (path.startsWith(QLatin1String(kPolicyErrorPath))) {
        WebLogonNotifyUser();
    }

    if (isPotentialZTGRedirect(a_url, QByteArray()))
        return decision;
    if (a_url.scheme().toLower() == QLatin1String("http")) {
        const auto client = m_model->_clientProfile();
        if (client && client->allowHTTPRequestEnabled) {
            ULOG_FN(LOGLEVEL_STANDARD, kFn,
                    "webView: Allow Redirect for HTTPS->HTTP case since allowHTTPRequestEnabled flag is TRUE");
            WebLogonNotifyUser();
            return a_bDecided ? decision : true;
        }
        ULOG_FN(LOGLEVEL_STANDARD, kFn,
                "webView: Don't Allow Redirect for HTTPS->HTTP case since allowHTTPRequestEnabled flag is FALSE");
        return false;
    }
    return decision;
}

QNetworkReply* SessionController::createViewRequest(SessionAccessManager& a_manager, int a_op,
                                                    const QNetworkRequest& a_request, QIODevice* a_data)
{
    const auto op = static_cast<QNetworkAccessManager::Operation>(a_op);
    const QNetworkRequest request = willSendRequest(a_request, QByteArray());
    if (m_pendingNavigation.isEmpty() || a_request.url() != m_pendingNavigation)
        return a_manager.send(op, request, a_data);
    m_pendingNavigation.clear();
    QByteArray body = a_data != nullptr ? a_data->readAll() : QByteArray();
    auto* held = new HeldReply(&a_manager, op, request, std::move(body)); // the page deletes it
    const QUrl url = request.url();
    if (isPotentialZTGRedirect(url, held->body())) {
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "check if its ZTG %1", createString(urlForLog(url)));
        if (m_heldReply)
            m_heldReply->cancel(); // a newer navigation replaces the older one
        m_heldReply = held;
        m_redirectRequest = url;
        m_redirectDownloader = std::make_unique<ProfileDownloader>();
        m_redirectDownloader->setDelegate(this);
        m_redirectDownloader->downloadWithoutRedirect(url);
        return held;
    }
    // No redirect after all (a SAML post): the remaining rules decide.
    bool decided = false;
    if (rulesAfterRedirectTest(url, decided))
        held->use(a_manager);
    else
        held->cancel();
    return held;
}

void SessionController::endHeldNavigation(bool a_bUse)
{
    HeldReply* held = m_heldReply;
    m_heldReply.clear();
    m_redirectRequest.clear();
    if (held == nullptr)
        return;
    auto* manager = m_page ? dynamic_cast<SessionAccessManager*>(m_page->networkAccessManager()) : nullptr;
    if (a_bUse && manager != nullptr)
        held->use(*manager);
    else
        held->cancel();
}

void SessionController::didFailProvisionalLoad(QWebFrame*, int a_code, const QString& a_description, const QUrl& a_url)
{
    ULOG_FN(LOGLEVEL_ERROR, kFn, "WebFrameLoadDelegate: provisional load failed, %1, %2, %3", a_code,
            createString(a_description), createString(urlForLog(a_url)));
    if (a_code == 102 || a_code == -1202)
        return;
    ULOG_FN(LOGLEVEL_ERROR, kFn, "WebFrameLoadDelegate: Unhandled error");
}

void SessionController::viewAuthenticationChallenge(QNetworkReply* a_reply, QAuthenticator* a_auth,
                                                    const QNetworkProxy* a_proxy)
{
    URLProtectionSpace space;
    const QUrl url = a_reply != nullptr ? a_reply->url() : QUrl();
    space.isProxy = a_proxy != nullptr;
    space.host = a_proxy ? a_proxy->hostName() : url.host();
    space.port = a_proxy ? a_proxy->port() : url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    space.protocol = a_proxy ? QStringLiteral("http") : url.scheme();
    space.realm = a_auth->realm();
    QString method = QString::fromLatin1(NSURLAuthenticationMethodHTTPBasic);
    if (a_reply != nullptr) {
        const QByteArray scheme = a_reply->rawHeader("WWW-Authenticate").trimmed().split(' ').value(0).toLower();
        if (scheme == "digest")
            method = QString::fromLatin1(NSURLAuthenticationMethodHTTPDigest);
        else if (scheme == "ntlm" || scheme == "negotiate")
            method = QString::fromLatin1(NSURLAuthenticationMethodNTLM);
    }
    space.authenticationMethod = method;
    auto& network = NetworkManager::sharedInstance();
    if (!network.canAuthenticateAgainstProtectionSpace(space))
        return;
    // Qt asks again for the same reply when the answer failed.
    QObject* counter = a_reply != nullptr ? static_cast<QObject*>(a_reply) : m_page.data();
    const char* const kFailures = a_proxy ? "deskgateProxyAuthFailures" : "deskgateAuthFailures";
    ViewChallengeSender sender;
    auto challenge = std::make_shared<URLAuthenticationChallenge>();
    challenge->protectionSpace = space;
    challenge->previousFailureCount = counter != nullptr ? counter->property(kFailures).toInt() : 0;
    if (counter != nullptr)
        counter->setProperty(kFailures, challenge->previousFailureCount + 1);
    challenge->senderObject = &sender;
    if (!network.resolveAuthenticationChallenge(challenge)) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "cert declined");
        network.performDefaultHandler(challenge);
    }
    if (sender.answer == ViewChallengeSender::Answer::Use) {
        a_auth->setUser(sender.credential.user);
        a_auth->setPassword(sender.credential.password);
    }
}

void SessionController::sessionEstablishedAt(const QUrl& a_url)
{
    ULOG_FN(LOGLEVEL_STANDARD, kFn, "Session %1 established", createString(m_sid));
    invalidateLAContext();
    m_isWebLogonInProgress = false;
    QTimer::singleShot(0, m_page, [page = m_page] {
        if (page)
            page->mainFrame()->load(QUrl(QStringLiteral("about:blank")));
    });
    m_model->updateCurrentHost(a_url);
    const QUrl current = m_model->urlForCurrentHost();
    const QString server = buildServerUrl(current);
    m_vpnProfileParser.getNASettings(server, sessionCookie(current));
    m_sessionInfoParser.getSessionInfo(server);
    m_sessionEstablished = true;
    m_externalObject.setWebLogonAutoLogon(1);
    if (auto item = m_model->currentServer()) {
        item->setShowSavePasswordCheckbox(m_externalObject.webLogonSavePasswordChecked() != 0);
        item->setUsername(m_externalObject.webLogonUserName());
    }
    keepPasswordAfterLogon();
}

void SessionController::ProfileDownloaderSuccessful(const QUrl&, std::unique_ptr<Profile> a_profile)
{
    ULOG_FN(LOGLEVEL_STANDARD, kFn, "Profile downloader, its ZTG");
    const QUrl held = m_redirectRequest;
    endHeldNavigation(false);
    m_lastZTGRedirectProfile = std::shared_ptr<Profile>(std::move(a_profile));
    m_model->updateCurrentHostWithPath(held);
    m_externalObject.setCurrentHost(m_model->urlForCurrentHost().host());
    doTokenWithOAuth(held, m_lastZTGRedirectProfile);
    m_isTokenSupported = true;
    QTimer::singleShot(0, &m_context, [this] { m_redirectDownloader.reset(); });
}

void SessionController::ProfileDownloaderFailed(const QUrl&, const NSError& a_error)
{
    ULOG_FN(LOGLEVEL_STANDARD, kFn, "its not ZTG %1", createString(a_error.localizedDescription()));
    m_isTokenSupported = false;
    endHeldNavigation(true);
    QTimer::singleShot(0, &m_context, [this] { m_redirectDownloader.reset(); });
}

void SessionController::handOverToInspector(const QUrl& a_url)
{
    if (QFileInfo::exists(m_endscopePath)) {
        const QString executable = m_endscopePath + QStringLiteral("/Contents/MacOS/Endscope");
        const QString argument = a_url.toString(QUrl::FullyEncoded) + QLatin1String(kAppLaunchSuffix);
        if (!QProcess::startDetached(executable, {argument}))
            ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to launch %1", createString(executable));
        return;
    }
    if (m_askDownload(QStringLiteral("End Point Inspection Helper App Alert"),
                      QStringLiteral("End Point Inspection Helper App is not installed. \n Do you proceed to download "
                                     "the installer ? \n Note: This will download the End Point Inspection Helper "
                                     "package in external web browser"))) {
        QUrl site;
        site.setScheme(QStringLiteral("https"));
        site.setHost(a_url.host(QUrl::FullyDecoded));
        openInBrowser(gatewayURLWithPath(site, QLatin1String(kInspectorPackagePath)));
    }
}

void SessionController::openInBrowser(const QUrl& a_url)
{
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {a_url.toString(QUrl::FullyEncoded)}))
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to open the browser");
}

QNetworkRequest SessionController::willSendRequest(const QNetworkRequest& a_request, const QByteArray&)
{
    m_cReq = a_request;
    if (!a_request.url().path().startsWith(QLatin1String(kPortalPrefix)))
        return a_request;
    QNetworkRequest longer(a_request); // method, headers and body stay
    longer.setTransferTimeout(kPortalTimeoutMs);
    return longer;
}

void SessionController::resourceFinished(QNetworkReply* a_reply)
{
    if (a_reply->error() == QNetworkReply::NoError)
        return;
    const int code = urlErrorCodeForReplyError(a_reply->error());
    const QUrl url = a_reply->request().url();
    ULOG_FN(LOGLEVEL_ERROR, kFn, "Resource failed, %1 %2 %3", createString(a_reply->errorString()), code,
            createString(urlForLog(url)));
    switch (code) {
    case 203:
    case -999:
    case 102:
    case -1200:
    case -1004:
        return;
    case -1202:
        retryConnection(url);
        return;
    case -1005:
        if (url.path().startsWith(QLatin1String(kHangupPath), Qt::CaseInsensitive) &&
            url.query().startsWith(QLatin1String("hangup_error"), Qt::CaseInsensitive)) {
            retryConnection(QUrl(buildServerUrl(url) + QLatin1String(kHangupPath)));
            return;
        }
        break;
    default:
        break;
    }
    ULOG_FN(LOGLEVEL_ERROR, kFn, "Session Controller, unhandled error");
    NSError error;
    error.domain = QString::fromLatin1(SessionControllerErrorDomain);
    error.code = HangupErrors::ErrHTTPConnectionError;
    error.userInfo.insert(QString::fromLatin1(NSLocalizedDescriptionKey), a_reply->errorString());
    postNotificationWithError(kSessionFailed, error);
}

void SessionController::retryConnection(const QUrl& a_url)
{
    m_retry = std::make_unique<RetryConnection>(*this, a_url, webView());
}

// --- the end -----------------------------------------------------------------------------------

void SessionController::deactivate(uint32_t a_hangupCode)
{
    if (m_oauth2Flow)
        m_oauth2Flow->cancel();
    m_lastZTGRedirectProfile.reset();
    if (!m_isActive)
        return;
    // Readers of the ended logon must not report into the next one.
    m_token.request().cancel();
    m_vpnProfileParser.doRequest().cancel();
    m_sessionInfoParser.doRequest().cancel();
    m_redirectDownloader.reset();
    m_pendingNavigation.clear();
    endHeldNavigation(false);
    m_isWebLogonInProgress = false;
    m_localAuthCurrentState = -1;
    m_isActive = false;
    invalidateLAContext();
    if (!m_sid.isEmpty()) {
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "Session %1 closed", createString(m_sid));
        m_sid.clear();
    }
    const auto server = m_model != nullptr ? m_model->currentServer() : nullptr;
    const bool tell = (server && !server->address().isEmpty() && !sessionCookie(QUrl()).isNull()) ||
                      m_sessionEstablished ||
                      (m_model != nullptr && !sessionCookie(m_model->urlForCurrentHost()).isNull());
    if (tell) {
        const QUrl logout = createLogoutURI(a_hangupCode);
        QNetworkRequest request(logout);
        if (m_page) {
            const QString agent = ProfileDownloader::userAgent();
            if (!agent.isEmpty())
                request.setRawHeader("User-Agent", agent.toUtf8());
            m_page->mainFrame()->load(request);
        }
        m_sessionEstablished = false;
        onSessionDisconnect(a_hangupCode);
    }
    m_externalObject.setDelegate(nullptr);
    ULOG_FN(LOGLEVEL_STANDARD, kFn, "Session Controller,Controller deactivated, err=%1",
            HangupErrors::HangUpErrorCodeString(a_hangupCode));
}

void SessionController::preserveSession()
{
    if (m_sessionEstablished) {
        m_isActive = true;
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "Session %1 still active", createString(m_sid));
    }
}

namespace {

// The synchronous hang-up: the reply is not read.
class LogoutRequest final : public URLConnectionDelegate {
public:
    explicit LogoutRequest(QEventLoop& a_loop) : m_loop(a_loop) {}
    void connectionDidFinishLoading(URLConnection*) override { m_loop.quit(); }
    void didFailWithError(URLConnection*, const NSError&) override { m_loop.quit(); }

private:
    QEventLoop& m_loop;
};

} // namespace

void SessionController::logout(bool a_bTerminating)
{
    (void)a_bTerminating; // the hang-up of a quit, whatever the reason
    const uint32_t code = HangupErrors::ErrUserInitiated;
    if (!m_sessionEstablished || m_model == nullptr || sessionCookie(m_model->urlForCurrentHost()).isNull())
        return;
    ULOG_FN(LOGLEVEL_STANDARD, kFn, "logging out");
    m_sessionEstablished = false;
    {
        QEventLoop loop;
        LogoutRequest delegate(loop);
        URLRequest request(createLogoutURI(code));
        request.setTimeoutInterval(kLogoutTimeoutMs / 1000.0);
        URLConnection connection(request, &delegate);
        QTimer::singleShot(kLogoutTimeoutMs, &loop, &QEventLoop::quit);
        connection.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        connection.cancel();
    }
    onSessionDisconnect(code);
}

void SessionController::onSessionDisconnect(uint32_t a_code)
{
    mayBeExecuteLogoffApplication(a_code);
}

void SessionController::mayBeExecuteLogoffApplication(uint32_t a_code)
{
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "LogoffScriptLaunchEnabled: %1", m_logoffScriptLaunchEnabled ? 1 : 0);
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "DoNotWarnAboutLogoffScriptLaunch: %1", m_doNotWarnAboutLogoffScriptLaunch ? 1 : 0);
    if (!m_logoffScriptLaunchEnabled)
        return;
    const QByteArray path = m_logoffScriptPath.toUtf8();
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || st.st_mode <= 0x1FFF) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "LogoffScriptLaunch is enabled, however script file '%1' is missing. Skipping",
                createString(m_logoffScriptPath));
        return;
    }
    ULOG_FN(LOGLEVEL_STANDARD, kFn, "Launching '%1'...", createString(m_logoffScriptPath));
    // The script itself, the gateway's parameters split at blanks: no shell reads them.
    std::vector<std::string> args{path.toStdString()};
    if (!m_logoffScriptParams.isNull())
        for (const QString& p : m_logoffScriptParams.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            args.push_back(p.toStdString());
    QStringList arguments;
    for (std::size_t i = 1; i < args.size(); ++i)
        arguments << QString::fromStdString(args[i]);
    QProcessEnvironment environment;
    for (const std::string& e : logoffEnvironment(a_code)) {
        const std::size_t eq = e.find('=');
        if (eq != std::string::npos)
            environment.insert(QString::fromStdString(e.substr(0, eq)), QString::fromStdString(e.substr(eq + 1)));
    }
    // Started detached (reaped by the system, never waited for), with its own environment.
    QProcess script;
    script.setProgram(m_logoffScriptPath);
    script.setArguments(arguments);
    script.setProcessEnvironment(environment);
    if (!script.startDetached()) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Failed to launch app: %1", createString(script.errorString()));
        return;
    }
    ULOG_FN(LOGLEVEL_STANDARD, kFn, "Successfully launched");
}
