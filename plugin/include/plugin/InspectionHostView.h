// InspectionHostView: the plug-in's view in a gateway logon page. It drives the gateway's
// inspection loop from the page: posts the client data to the agent URL, runs the inspector each
// reply names (after a package download when the installed one is older), posts the signed
// result, and at the last agent (or after a webtop redirect) hands the agent URL and the signed
// client data to the page's fGoToURL; any failure sends the page to the gateway's error page.
//
// Main thread only. Owned by the host's element widget; it owns its controller, downloader,
// signer and requests. Texts from the gateway go into page script as escaped string literals.
// An agent URL must name the page's own host (exactly) and keep the page's https.
#pragma once

#include <plugin/InspectorController.h>
#include <plugin/PackageDownloader.h>

#include <WebKit/WebPlugIn.h>
#include <desktop/URLLoading.h>

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>

class CSignature;

namespace lumo {

class InspectionHostView final : public webkit::WebPlugInView,
                                 public InspectorControllerProtocol,
                                 public PackageDownloaderProtocol,
                                 public URLConnectionDelegate {
public:
    explicit InspectionHostView(const webkit::WebPlugInArguments& a_arguments);
    ~InspectionHostView() override;
    InspectionHostView(const InspectionHostView&) = delete;
    InspectionHostView& operator=(const InspectionHostView&) = delete;

    static InspectionHostView* plugInViewWithArguments(const webkit::WebPlugInArguments& a_arguments);

    QWidget* widget() override { return m_widget.get(); }
    void webPlugInStart() override;

    void inspectorControllerFailed(const NSError& a_error) override;
    void inspectorControllerSuccessfully(const QString& a_result) override;
    void packageDownloaderFailed(const NSError& a_error) override;
    void packageDownloaderSuccessfully() override;

    QUrl willSendRequest(URLConnection* a_connection, const QUrl& a_newUrl, int a_status) override;
    void didReceiveResponse(URLConnection* a_connection, int a_status) override;
    void didReceiveData(URLConnection* a_connection, const QByteArray& a_data) override;
    void connectionDidFinishLoading(URLConnection* a_connection) override;
    void didFailWithError(URLConnection* a_connection, const NSError& a_error) override;

    // The state (tests read it).
    const QString& baseHost() const { return m_baseHost; }
    const QString& agentURL() const { return m_agentURL; }
    const QString& hostRootURL() const { return m_hostRootURL; }
    const QString& clientData() const { return m_clientData; }
    const QString& session() const { return m_session; }
    const QString& userAgent() const { return m_userAgent; }
    bool isLastAgent() const { return m_isLastAgent; }
    bool encounteredWebtop() const { return m_encounteredWebtop; }
    InspectorController& inspController() { return *m_inspController; }
    PackageDownloader& pkgDownloader() { return *m_pkgDownloader; }

    void postPrelogonRequest(bool a_first);
    void formatClientData();
    void prelogonError(qint64 a_code);
    void exitPrelogonRequest();
    void setTextInFrame(const QString& a_text);
    void executeJS(const QString& a_script);

private:
    QString webViewUserAgent();
    void launchInspectionMethod(const QString& a_reply);
    void vettorInspectionMethod();
    void legacyInspectionMethod(const QString& a_reply);
    void finishConnection(URLConnection* a_connection);

    webkit::WebPlugInContainer* m_plgContainer;
    std::unique_ptr<QWidget> m_widget;
    QString m_baseHost;
    QString m_baseScheme;
    QString m_agentURL;
    QString m_hostRootURL;
    QString m_clientData;
    QString m_session;
    QString m_deviceInfo;
    QString m_token;
    QString m_agentResult;
    bool m_isLastAgent = false;
    bool m_encounteredWebtop = false;
    QString m_userAgent;
    // Each running agent request with the reply body it is receiving.
    std::map<URLConnection*, std::pair<std::unique_ptr<URLConnection>, QByteArray>> m_requests;
    std::unique_ptr<InspectorController> m_inspController;
    std::unique_ptr<PackageDownloader> m_pkgDownloader;
    std::unique_ptr<CSignature> m_signature;
};

// Text as the contents of a single-quoted script string: backslash, quote, line ends, U+2028/9
// and "<" escaped (the page's script sees the text itself).
QString ScriptStringLiteral(const QString& a_text);
// The host part of a URL as written (no case change), without user and port.
QString RawHost(const QString& a_url);

// Opens "~/Library/Logs/V7Adivirev/varo.log" (module "varo") once for the process.
void OpenPlugInLog();

} // namespace lumo
