#include <plugin/InspectionHostView.h>

#include <plugin/GatewayEndpoints.h>

#include <posture/CSignature.h>

#include <base/CRFCBase64.h>
#include <base/HomeFolder.h>
#include <base/UErrorLog.h>
#include <base/ULogSettings.h>

#include <QWidget>

#include <mutex>

namespace lumo {

namespace {

// The plug-in's own process log (its own copy of the base library).
std::mutex g_logLock;
UErrorLog* g_log = nullptr;
int g_views = 0;

// Made on first use, so that it goes before the base library's own statics at exit.
UErrorLog& PlugInLogObject()
{
    static UErrorLog log;
    return log;
}

} // namespace

void OpenPlugInLog()
{
    std::lock_guard<std::mutex> l(g_logLock);
    if (g_log)
        return;
    g_log = &PlugInLogObject();
    errorLog = g_log;
    const std::string path = q7::system::HomeFolder() + "/Library/Logs/V7Adivirev" + "/varo.log";
    g_log->setParam("module_name", "varo");
    g_log->Open(path.c_str(), "a");
    g_log->SetLogLevel(ULogSettings::getModuleLogLevel("varo"));
}

QString ScriptStringLiteral(const QString& a_text)
{
    QString out;
    out.reserve(a_text.size());
    for (QChar c : a_text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\'':
            out += QLatin1String("\\'");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '<':
            out += QLatin1String("\\x3c");
            break;
        case 0x2028:
            out += QLatin1String("\\u2028");
            break;
        case 0x2029:
            out += QLatin1String("\\u2029");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QString::asprintf("\\x%02x", c.unicode());
            else
                out += c;
        }
    }
    return out;
}

QString RawHost(const QString& a_url)
{
    const int scheme = a_url.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return QString();
    int start = scheme + 3;
    int end = a_url.size();
    for (int i = start; i < a_url.size(); ++i) {
        const QChar c = a_url[i];
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) {
            end = i;
            break;
        }
    }
    QString authority = a_url.mid(start, end - start);
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        authority = authority.mid(at + 1);
    if (authority.startsWith(QLatin1Char('['))) {
        const int close = authority.indexOf(QLatin1Char(']'));
        return close < 0 ? QString() : authority.mid(1, close - 1);
    }
    const int colon = authority.indexOf(QLatin1Char(':'));
    return colon < 0 ? authority : authority.left(colon);
}

InspectionHostView* InspectionHostView::plugInViewWithArguments(const webkit::WebPlugInArguments& a_arguments)
{
    return new InspectionHostView(a_arguments);
}

InspectionHostView::InspectionHostView(const webkit::WebPlugInArguments& a_arguments)
    : m_plgContainer(a_arguments.container), m_widget(std::make_unique<QWidget>())
{
    m_widget->setFixedSize(1, 1);
    OpenPlugInLog();
    {
        std::lock_guard<std::mutex> l(g_logLock);
        ++g_views;
    }
    ULOG_EXT("InspectionHost, Plugin initialized");
    m_userAgent = webViewUserAgent();
    // The host as written (QUrl keeps a host's letters as the page's URL had them normalised).
    m_baseHost = RawHost(a_arguments.baseURL.toString(QUrl::FullyEncoded));
    m_baseScheme = a_arguments.baseURL.scheme().toLower();
    const auto attr = [&](const char* a_key) { return a_arguments.attributes.value(QString::fromLatin1(a_key)); };
    m_agentURL = attr(kAttrAgentURL);
    m_clientData = attr(kAttrClientData);
    const int marker = m_clientData.indexOf(QLatin1String(kClientDataMarker));
    if (marker >= 0)
        m_clientData = m_clientData.mid(marker + static_cast<int>(sizeof(kClientDataMarker)) - 1);
    m_session = attr(kAttrSession);
    m_hostRootURL = attr(kAttrHostRootURL);
    m_inspController = std::make_unique<InspectorController>();
    m_inspController->setDelegate(this);
    m_pkgDownloader = std::make_unique<PackageDownloader>(m_userAgent);
    m_pkgDownloader->setDelegate(this);
    m_signature = std::make_unique<CSignature>();
    m_encounteredWebtop = false;
}

InspectionHostView::~InspectionHostView()
{
    // The requests still running end here: no callback reaches a view that is gone.
    for (auto& r : m_requests)
        r.second.first->cancel();
    m_requests.clear();
    m_pkgDownloader.reset();
    m_inspController.reset();
    m_signature.reset();
    ULOG_EXT("InspectionHost, Plugin deinitialized");
    std::lock_guard<std::mutex> l(g_logLock);
    if (--g_views == 0 && g_log)
        g_log->Close();
}

QString InspectionHostView::webViewUserAgent()
{
    webkit::WebFrame* frame = m_plgContainer ? m_plgContainer->webFrame() : nullptr;
    if (frame == nullptr) {
        ULOG_ERROR("InspectionHost, Wrong Plugin Container, Cannot get WebFrame");
        return QString();
    }
    webkit::WebView* view = frame->webView();
    if (view == nullptr) {
        ULOG_ERROR("InspectionHost, Wrong Plugin Container, Cannot get WebView");
        return QString();
    }
    return QString::fromLatin1(kUserAgentSuffix).arg(view->userAgentForURL(QUrl(QStringLiteral("about:blank"))));
}

void InspectionHostView::webPlugInStart()
{
    ULOG_EXT("InspectionHost, Plugin Launched");
    m_encounteredWebtop = false;
    if (!m_baseHost.isEmpty()) {
        postPrelogonRequest(true);
    } else {
        ULOG_ERROR("InspectionHost, Information about base host missed");
        prelogonError(-10011);
    }
}

void InspectionHostView::postPrelogonRequest(bool a_first)
{
    if (m_plgContainer == nullptr || m_plgContainer->webFrame() == nullptr) {
        ULOG_ERROR("InspectionHost is inactive");
        return;
    }
    if (m_agentURL.isEmpty()) {
        ULOG_ERROR("InspectionHost, agent_url configuration missed");
        prelogonError(-10011);
        return;
    }
    if (RawHost(m_agentURL) != m_baseHost) {
        ULOG_ERROR(
            "InspectionHost, agent_url host is different than base host. Sending data to another host is denied");
        prelogonError(-10011);
        return;
    }
    const QUrl url(m_agentURL);
    if (m_baseScheme == QLatin1String("https") && url.scheme().toLower() != QLatin1String("https")) {
        // The session and the signed data never leave an https page in the clear.
        ULOG_ERROR("InspectionHost, agent_url drops the page's https. Sending data in the clear is denied");
        prelogonError(-10011);
        return;
    }
    if (!a_first || m_clientData.isEmpty())
        formatClientData();
    if (!url.isValid() || url.scheme().isEmpty()) {
        ULOG_ERROR("InspectionHost, Cannot create connection");
        prelogonError(-10012);
        return;
    }
    URLRequest request(url);
    request.setHttpMethod(QStringLiteral("POST"));
    if (!m_userAgent.isEmpty())
        request.setValueForHTTPHeaderField(m_userAgent, QStringLiteral("User-Agent"));
    request.setValueForHTTPHeaderField(QString::fromLatin1(kFormContentType), QStringLiteral("Content-type"));
    request.setHttpBody(QByteArray(kClientDataForm) + m_clientData.toLatin1());
    auto conn = std::make_unique<URLConnection>(request, this);
    URLConnection* key = conn.get();
    m_requests.emplace(key, std::make_pair(std::move(conn), QByteArray()));
    key->start();
}

void InspectionHostView::formatClientData()
{
    ULOG_EXT("InspectionHost, Preparing client data");
    const CString result =
        m_agentResult.isEmpty() ? CString("") : CRFCBase64::Encode(m_agentResult.toLatin1().constData());
    CString body = cs(QStringLiteral("session=") + m_session + QStringLiteral("&device_info=") + m_deviceInfo +
                      QStringLiteral("&agent_result="));
    body += result;
    body += cs(QStringLiteral("&token=") + m_token);
    m_agentResult.clear();
    const CString signature = m_signature->Sign(body);
    body += "&signature=";
    body += signature;
    m_clientData = QString::fromLatin1(
        CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(body.GetString()), body.GetLength()).GetString());
}

void InspectionHostView::finishConnection(URLConnection* a_connection)
{
    auto it = m_requests.find(a_connection);
    if (it == m_requests.end())
        return;
    a_connection->cancel();
    // Not deleted inside its own callback.
    URLConnection* conn = it->second.first.release();
    m_requests.erase(it);
    conn->deleteLater();
}

QUrl InspectionHostView::willSendRequest(URLConnection* a_connection, const QUrl& a_newUrl, int)
{
    const QString next = a_newUrl.toString(QUrl::FullyEncoded);
    ULOG_EXT("DoRequest, Redirecting, %1, %2", cs(a_connection->currentURL().toString(QUrl::FullyEncoded)), cs(next));
    if (next.contains(QLatin1String(kWebtopPath), Qt::CaseInsensitive)) {
        m_encounteredWebtop = true;
    } else if (next.contains(QLatin1String(kHangupPath), Qt::CaseInsensitive)) {
        ULOG_ERROR("InspectionHost, hit logout page");
        return QUrl();
    }
    return a_newUrl;
}

void InspectionHostView::didReceiveResponse(URLConnection* a_connection, int a_status)
{
    if (a_status <= 0) {
        ULOG_ERROR("InspectionHost, Unknown response");
        finishConnection(a_connection);
        prelogonError(-10012);
        return;
    }
    if (a_status != 200) {
        ULOG_ERROR("InspectionHost, Bad HTTP response code, %1", a_status);
        finishConnection(a_connection);
        prelogonError(-10012);
        return;
    }
    ULOG_EXT("InspectionHost, Received response, code 200");
    if (auto it = m_requests.find(a_connection); it != m_requests.end())
        it->second.second.clear();
}

void InspectionHostView::didReceiveData(URLConnection* a_connection, const QByteArray& a_data)
{
    if (auto it = m_requests.find(a_connection); it != m_requests.end())
        it->second.second.append(a_data);
}

void InspectionHostView::didFailWithError(URLConnection* a_connection, const NSError& a_error)
{
    ULOG_ERROR("InspectionHost, Connection failed, %1", cs(a_error.localizedDescription()));
    finishConnection(a_connection);
    prelogonError(-10012);
}

void InspectionHostView::connectionDidFinishLoading(URLConnection* a_connection)
{
    auto it = m_requests.find(a_connection);
    if (it == m_requests.end())
        return;
    const QString reply = QString::fromLatin1(it->second.second);
    finishConnection(a_connection);
    m_session = InspectorInfo::getNode(reply, QString::fromLatin1(kSessionElement)).value_or(QString());
    m_deviceInfo = InspectorInfo::getNode(reply, QString::fromLatin1(kDeviceInfoElement)).value_or(QString());
    m_token = InspectorInfo::getNode(reply, QString::fromLatin1(kSecurityTokenElement)).value_or(QString());
    InspectorInfo info(reply);
    if (const std::optional<QString> package = info.packageURL()) {
        info.setPackageURL(m_hostRootURL + *package);
        info.setHostRootURL(m_hostRootURL);
    }
    info.setSession(m_session);
    m_inspController->setInspInfo(info);
    m_isLastAgent =
        InspectorInfo::getNode(reply, QString::fromLatin1(kLastAgentElement)).value_or(QString()) == QLatin1String("1");
    const QString next = InspectorInfo::getNode(reply, QString::fromLatin1(kUrlElement)).value_or(QString());
    if (!next.isEmpty())
        m_agentURL = next;
    if (m_isLastAgent || m_encounteredWebtop) {
        ULOG_EXT("InspectionHost, Last agent detected");
        exitPrelogonRequest();
        return;
    }
    if (!text(info.ID()).isEmpty()) {
        launchInspectionMethod(reply);
        return;
    }
    ULOG_ERROR("Skip unknown agent, %1", cs(reply));
    inspectorControllerSuccessfully(QString());
}

void InspectionHostView::launchInspectionMethod(const QString& a_reply)
{
    InspectorInfo& info = m_inspController->inspInfo();
    setTextInFrame(text(info.name()));
    if (text(info.inspectionMethod()) == QLatin1String("policy_server")) {
        ULOG_EXT("vettor inspection method");
        vettorInspectionMethod();
    } else {
        ULOG_EXT("legacy inspection method");
        legacyInspectionMethod(a_reply);
    }
}

void InspectionHostView::vettorInspectionMethod()
{
    InspectorInfo& info = m_inspController->inspInfo();
    setTextInFrame(text(info.name()));
    const std::optional<InspectorVersion> installed = m_inspController->getOesisVersion();
    if (installed && installed->compare(info.version()) >= 0)
        m_inspController->executeVettor();
    else
        m_pkgDownloader->downloadAndInstallPackage(m_inspController.get());
}

void InspectionHostView::legacyInspectionMethod(const QString& a_reply)
{
    InspectorInfo& info = m_inspController->inspInfo();
    const std::optional<InspectorVersion> installed = m_inspController->inspectorVersion();
    setTextInFrame(text(info.name()));
    if (installed && installed->compare(info.version()) >= 0) {
        m_inspController->executeInspector();
    } else if (!text(info.packageURL()).isEmpty()) {
        m_pkgDownloader->downloadAndInstallPackage(m_inspController.get());
    } else {
        ULOG_ERROR("InspectionHost, Inspector Information (inspector package url or signature) missed, installing new "
                   "package impossible, %1",
                   cs(a_reply));
        if (installed)
            m_inspController->executeInspector();
        else
            prelogonError(-10011);
    }
}

void InspectionHostView::inspectorControllerSuccessfully(const QString& a_result)
{
    ULOG_EXT("InspectionHost, Inspector Controller successfully finished");
    m_agentResult = a_result;
    postPrelogonRequest(false);
}

void InspectionHostView::inspectorControllerFailed(const NSError& a_error)
{
    ULOG_ERROR("InspectionHost, InspectorController failed, %1", cs(a_error.localizedDescription()));
    prelogonError(a_error.code);
}

void InspectionHostView::packageDownloaderSuccessfully()
{
    ULOG_EXT("InspectionHost, packageDownloaderSuccessfully");
    if (text(m_inspController->inspInfo().inspectionMethod()) == QLatin1String("policy_server")) {
        ULOG_EXT("executing vettor method");
        m_inspController->executeVettor();
    } else {
        ULOG_EXT("executing legacy method");
        m_inspController->executeInspector();
    }
}

void InspectionHostView::packageDownloaderFailed(const NSError& a_error)
{
    ULOG_ERROR("InspectionHost, Package Downloader failed, %1", cs(a_error.localizedDescription()));
    prelogonError(a_error.code);
}

void InspectionHostView::exitPrelogonRequest()
{
    formatClientData();
    executeJS(
        QString::fromLatin1(kGoToURLScript).arg(ScriptStringLiteral(m_agentURL), ScriptStringLiteral(m_clientData)));
}

void InspectionHostView::prelogonError(qint64 a_code)
{
    const QString id = text(m_inspController ? m_inspController->inspInfo().ID() : std::nullopt);
    const CString encoded = id.isEmpty() ? CString("") : CRFCBase64::Encode(id.toLatin1().constData());
    m_agentURL = m_hostRootURL + QLatin1String(kShowErrorPath) + QLatin1Char('?') + QLatin1String(kErrorNumberParam) +
                 QLatin1Char('=') + QString::number(static_cast<long>(a_code)) + QLatin1Char('&') +
                 QLatin1String(kLastAgentParam) + QLatin1Char('=') + QString::fromLatin1(encoded.GetString());
    executeJS(QString::fromLatin1(kGoToURLScript).arg(ScriptStringLiteral(m_agentURL), QString()));
}

void InspectionHostView::setTextInFrame(const QString& a_text)
{
    QString shown = a_text;
    shown.replace(QLatin1Char('+'), QLatin1Char(' '));
    executeJS(QString::fromLatin1(kSetTextScript).arg(ScriptStringLiteral(shown)));
}

void InspectionHostView::executeJS(const QString& a_script)
{
    webkit::WebFrame* frame = m_plgContainer ? m_plgContainer->webFrame() : nullptr;
    if (frame == nullptr) {
        ULOG_ERROR("InspectionHost, Wrong Plugin Container, Cannot get WebFrame");
        return;
    }
    webkit::WebScriptObject* window = frame->windowObject();
    if (window == nullptr) {
        ULOG_ERROR("InspectionHost, Wrong Plugin Container, Cannot get WebScriptObject");
        return;
    }
    window->evaluateWebScript(a_script);
}

} // namespace lumo
