#include <desktop/SessionInfoParser.h>

#include "TidyXml.h"

#include <base/UErrorLog.h>

#include <libxml/xpath.h>

const char* const SessionInfoParserErrorDomain = "SessionInfoParser";
const char* const kSessionInfoPath = "/rovir/sessioninfo?outform=xml";

namespace {

NSError infoError(qint64 a_code, const QString& a_description)
{
    return NSError{QString::fromLatin1(SessionInfoParserErrorDomain),
                   a_code,
                   {{QString::fromLatin1(NSLocalizedDescriptionKey), a_description}}};
}

QString configurationError()
{
    return varoLocalizedStringForKey(QStringLiteral("Configuration Error"));
}

struct XPathContextFree {
    void operator()(xmlXPathContext* a_ctx) const { xmlXPathFreeContext(a_ctx); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject* a_obj) const { xmlXPathFreeObject(a_obj); }
};

} // namespace

QString queryXPathAsText(xmlNode* a_element, const QString& a_xpath)
{
    if (!a_element || a_xpath.isEmpty()) {
        ULOG_FN(LOGLEVEL_ERROR, "queryXPathAsText", "Invalid params");
        return QString();
    }
    std::unique_ptr<xmlXPathContext, XPathContextFree> ctx(xmlXPathNewContext(a_element->doc));
    if (!ctx) {
        ULOG_FN(2, "queryXPathAsText", "Failed to get '%1', error: '%2'", createString(a_xpath), "no context");
        return QString();
    }
    ctx->node = a_element;
    const QByteArray expr = a_xpath.toUtf8();
    std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.constData()), ctx.get()));
    if (!result || result->type != XPATH_NODESET) {
        ULOG_FN(2, "queryXPathAsText", "Failed to get '%1', error: '%2'", createString(a_xpath), "invalid expression");
        return QString();
    }
    const int count = result->nodesetval ? result->nodesetval->nodeNr : 0;
    if (count == 0) {
        ULOG_FN(2, "queryXPathAsText", "Failed to get '%1', error: not found", createString(a_xpath));
        return QString();
    }
    if (count > 1) {
        ULOG_FN(2, "queryXPathAsText", "Failed to get '%1', error: multiple nodes are quered, we expect only one",
                createString(a_xpath));
        return QString();
    }
    QString text = xmlNodeText(result->nodesetval->nodeTab[0]);
    if (text.isNull())
        text = QStringLiteral("");
    return text.size() > kSessionInfoMaxValue ? text.left(kSessionInfoMaxValue) : text;
}

void queryXPathAndSet(xmlNode* a_element, QMap<QString, QString>& a_dict, const QString& a_xpath, const QString& a_key)
{
    const QString value = queryXPathAsText(a_element, a_xpath);
    if (value.isNull()) {
        ULOG_FN(2, "queryXPathAndSet", "Required value '%1' is missing", createString(a_xpath));
        return;
    }
    QString key = a_key;
    if (key.isNull())
        key = a_xpath.startsWith(QLatin1String("./")) ? a_xpath.mid(2) : a_xpath;
    a_dict.insert(key, value);
}

SessionInfoParser::SessionInfoParser()
{
    m_request.setDelegate(this);
}

void SessionInfoParser::getSessionInfo(const QString& a_server)
{
    if (a_server.isEmpty()) {
        ULOG_FN(LOGLEVEL_ERROR, "-[SessionInfoParser getSessionInfo:]", "Wrong Configuration - server is NULL");
        if (m_delegate)
            m_delegate->SessionInfoParserFailed(infoError(kErrSystem, configurationError()));
        return;
    }
    const QUrl url(a_server + QString::fromLatin1(kSessionInfoPath), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        if (m_delegate)
            m_delegate->SessionInfoParserFailed(infoError(kErrSystemLibraryError, configurationError()));
        return;
    }
    m_request.doRequest(URLRequest(url));
}

std::optional<QMap<QString, QString>> SessionInfoParser::parseSessionInfo(const QByteArray& a_data)
{
    if (a_data.size() > kSessionInfoMaxXml) {
        ULOG_FN(
            2, "+[SessionInfoParser parseSessionInfo:]",
            "Response is too big (%1), dropping. Max XML size is %2. Some features including logoff app launch will not work",
            a_data.size(), kSessionInfoMaxXml);
        return std::nullopt;
    }
    XmlDocPtr doc = tidyXmlDocument(a_data);
    if (!doc) {
        ULOG_FN(LOGLEVEL_ERROR, "+[SessionInfoParser parseSessionInfo:]",
                "Session info xml can't be be parsed. Some features including logoff app launch will not work");
        return std::nullopt;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    QMap<QString, QString> info;
    queryXPathAndSet(root, info, QStringLiteral("./version"));
    queryXPathAndSet(root, info, QStringLiteral("./inactivity_timeout"));
    queryXPathAndSet(root, info, QStringLiteral("./max_session_timeout"));
    queryXPathAndSet(root, info, QStringLiteral("./vc_scripting/logoff/params"),
                     QStringLiteral("vc_scripting.logoff.params"));
    ULOG_FN(48, "+[SessionInfoParser parseSessionInfo:]", "SessionInfo XML version: %1",
            createString(info.value("version")));
    ULOG_FN(48, "+[SessionInfoParser parseSessionInfo:]", "Inactivity timeout for the session is '%1' seconds",
            info.value("inactivity_timeout").toInt());
    ULOG_FN(48, "+[SessionInfoParser parseSessionInfo:]", "Maximum setssion timeout for the session is '%1' seconds",
            createString(info.value("max_session_timeout")));
    return info;
}

void SessionInfoParser::DoRequestSuccessful(DoRequest*, const QByteArray& a_data)
{
    std::optional<QMap<QString, QString>> info = parseSessionInfo(a_data);
    if (!m_delegate)
        return;
    if (info)
        m_delegate->SessionInfoParserSuccessful(*info);
    else
        m_delegate->SessionInfoParserFailed(infoError(kSessionInfoParseError, configurationError()));
}

void SessionInfoParser::DoRequestFailed(DoRequest*, const NSError& a_error)
{
    ULOG_FN(LOGLEVEL_ERROR, "-[SessionInfoParser DoRequestFailed:error:]", "DoRequest failed with error: %1",
            createString(&a_error));
    if (m_delegate)
        m_delegate->SessionInfoParserFailed(infoError(kErrHTTPConnectionError, a_error.localizedDescription()));
}
