#include <desktop/LogonPageBridge.h>

#include <desktop/WindowExternalObject.h>

#include <QRandomGenerator>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSecurityOrigin>

const char* const kLogonPageObjectName = "external";

namespace {

const char* const kProperties[] = {"WebLogonUserName",
                                   "WebLogonPassword",
                                   "WebLogonAutoLogon",
                                   "WebLogonSavePasswordChecked",
                                   "WebLogonSavePasswordAvailable",
                                   "WebLogonSoftTokenPasscode",
                                   "WebLogonSoftTokenPIN",
                                   "WebLogonSoftTokenState",
                                   "WebLogonSoftTokenError",
                                   "WebLogonSoftTokenSupport"};
const char* const kMethods[] = {"WebLogonNotifyUser", "WebLogonClearSession", "WebLogonResetSession",
                                "WebLogonOnAuthFailure", "WebLogonLogonDenied"};

int defaultPort(const QString& a_scheme)
{
    return a_scheme == QLatin1String("https") ? 443 : a_scheme == QLatin1String("http") ? 80 : -1;
}

// Builds window.external from the frame's proxy under a one-time name, then removes that name:
// afterwards only the closures hold the proxy.
QString installScript(const QString& a_proxyName)
{
    QString props, methods;
    for (const char* p : kProperties)
        props += QStringLiteral("\"%1\",").arg(QLatin1String(p));
    for (const char* m : kMethods)
        methods += QStringLiteral("\"%1\",").arg(QLatin1String(m));
    return QStringLiteral(
               "(function (w, n) {"
               "  var b = w[n];"
               "  delete w[n];"
               "  var e = Object.create(null);"
               "  [%2].forEach(function (p) {"
               "    Object.defineProperty(e, p, { enumerable: true,"
               "      get: function () { return b.webLogonGet(p); },"
               "      set: function (v) { b.webLogonSet(p, v === undefined || v === null ? null : v); } });"
               "  });"
               "  [%3].forEach(function (m) {"
               "    Object.defineProperty(e, m, { enumerable: true, value: function (a) {"
               "      b.webLogonCall(m, a === undefined || a === null ? \"\" : String(a)); } });"
               "  });"
               "  Object.freeze(e);"
               "  Object.defineProperty(w, \"%4\", { value: e, writable: false, configurable: false, enumerable: true });"
               "})(window, \"%1\");")
        .arg(a_proxyName, props, methods, QLatin1String(kLogonPageObjectName));
}

} // namespace

// The frame's side of the bridge: three calls by page-visible name, refused for any other name.
class WebLogonFrameProxy : public QObject {
    Q_OBJECT
public:
    WebLogonFrameProxy(QWebFrame* a_frame, LogonPageBridge* a_bridge, WindowExternalObject* a_object)
        : QObject(a_frame), m_frame(a_frame), m_bridge(a_bridge), m_object(a_object)
    {
    }

    Q_INVOKABLE QVariant webLogonGet(const QString& a_name)
    {
        if (!m_bridge || !m_object)
            return QString();
        const bool trusted = m_bridge->isGatewayFrame(m_frame);
        WindowExternalObject& o = *m_object;
        if (a_name == QLatin1String("WebLogonUserName"))
            return o.webLogonUserName();
        if (a_name == QLatin1String("WebLogonPassword"))
            return o.webLogonPassword(trusted);
        if (a_name == QLatin1String("WebLogonAutoLogon"))
            return o.webLogonAutoLogon();
        if (a_name == QLatin1String("WebLogonSavePasswordChecked"))
            return o.webLogonSavePasswordChecked();
        if (a_name == QLatin1String("WebLogonSavePasswordAvailable"))
            return o.webLogonSavePasswordAvailable();
        if (a_name == QLatin1String("WebLogonSoftTokenPasscode"))
            return o.webLogonSoftTokenPasscode(trusted);
        if (a_name == QLatin1String("WebLogonSoftTokenPIN"))
            return o.webLogonSoftTokenPIN(trusted);
        if (a_name == QLatin1String("WebLogonSoftTokenState"))
            return o.webLogonSoftTokenState();
        if (a_name == QLatin1String("WebLogonSoftTokenError"))
            return o.webLogonSoftTokenError();
        if (a_name == QLatin1String("WebLogonSoftTokenSupport"))
            return WindowExternalObject::webLogonSoftTokenSupport();
        return QVariant();
    }

    Q_INVOKABLE void webLogonSet(const QString& a_name, const QVariant& a_value)
    {
        if (!m_bridge || !m_object)
            return;
        const bool trusted = m_bridge->isGatewayFrame(m_frame);
        WindowExternalObject& o = *m_object;
        const QString text = a_value.isNull() ? QString() : a_value.toString();
        if (a_name == QLatin1String("WebLogonUserName"))
            o.setWebLogonUserName(text);
        else if (a_name == QLatin1String("WebLogonPassword"))
            o.setWebLogonPassword(text, trusted);
        else if (a_name == QLatin1String("WebLogonAutoLogon"))
            o.setWebLogonAutoLogon(a_value.toInt());
        else if (a_name == QLatin1String("WebLogonSavePasswordChecked"))
            o.setWebLogonSavePasswordChecked(a_value.toInt());
        else if (a_name == QLatin1String("WebLogonSavePasswordAvailable"))
            o.setWebLogonSavePasswordAvailable(a_value.toInt());
        else if (a_name == QLatin1String("WebLogonSoftTokenPIN"))
            o.setWebLogonSoftTokenPIN(text, trusted);
        else if (a_name == QLatin1String("WebLogonSoftTokenState"))
            o.setWebLogonSoftTokenState(text);
        else if (a_name == QLatin1String("WebLogonSoftTokenError"))
            o.setWebLogonSoftTokenError(text);
        // The passcode and the support flag are read-only.
    }

    Q_INVOKABLE void webLogonCall(const QString& a_name, const QString& a_argument)
    {
        if (!m_object)
            return;
        WindowExternalObject& o = *m_object;
        if (a_name == QLatin1String("WebLogonNotifyUser"))
            o.webLogonNotifyUser();
        else if (a_name == QLatin1String("WebLogonClearSession"))
            o.webLogonClearSession();
        else if (a_name == QLatin1String("WebLogonResetSession"))
            o.webLogonResetSession();
        else if (a_name == QLatin1String("WebLogonOnAuthFailure"))
            o.webLogonOnAuthFailure();
        else if (a_name == QLatin1String("WebLogonLogonDenied"))
            o.webLogonLogonDenied(a_argument);
    }

private:
    QPointer<QWebFrame> m_frame;
    QPointer<LogonPageBridge> m_bridge;
    WindowExternalObject* m_object;
};

LogonPageBridge::LogonPageBridge(QWebPage* a_page, WindowExternalObject* a_object)
    : QObject(a_page), m_page(a_page), m_object(a_object)
{
    watchFrame(a_page->mainFrame());
    QObject::connect(a_page, &QWebPage::frameCreated, this, [this](QWebFrame* a_frame) { watchFrame(a_frame); });
}

void LogonPageBridge::watchFrame(QWebFrame* a_frame)
{
    QObject::connect(a_frame, &QWebFrame::javaScriptWindowObjectCleared, this, [this, a_frame] { install(a_frame); });
}

void LogonPageBridge::install(QWebFrame* a_frame)
{
    WebLogonFrameProxy* proxy = a_frame->findChild<WebLogonFrameProxy*>(QString(), Qt::FindDirectChildrenOnly);
    if (!proxy)
        proxy = new WebLogonFrameProxy(a_frame, this, m_object); // owned by the frame
    const QString name =
        QStringLiteral("__webLogon%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    a_frame->addToJavaScriptWindowObject(name, proxy, QWebFrame::QtOwnership);
    a_frame->evaluateJavaScript(installScript(name));
}

bool LogonPageBridge::isGatewayFrame(QWebFrame* a_frame) const
{
    if (!a_frame || m_gateway.scheme() != QLatin1String("https") || m_gateway.host().isEmpty())
        return false;
    const QWebSecurityOrigin origin = a_frame->securityOrigin();
    const int port = origin.port() > 0 ? origin.port() : defaultPort(origin.scheme());
    return origin.scheme() == QLatin1String("https") &&
           origin.host().compare(m_gateway.host(), Qt::CaseInsensitive) == 0 && port == m_gateway.port(443);
}

#include "LogonPageBridge.moc"
