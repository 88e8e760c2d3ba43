#include <desktop/DoToken.h>

#include <desktop/OAuth2/OAuth2Flow.h>

#include <base/UErrorLog.h>

#include <QXmlStreamReader>

const char* const DoTokenErrorDomain = "DoToken";
const char* const kTokenQuery = "/my.logon.php3?outform=xml&client_version=2.0&get_token=1";

namespace {

NSError tokenError(qint64 a_code, const char* a_key)
{
    return NSError{
        QString::fromLatin1(DoTokenErrorDomain),
        a_code,
        {{QString::fromLatin1(NSLocalizedDescriptionKey), varoLocalizedStringForKey(QString::fromLatin1(a_key))}}};
}

} // namespace

QString gatewayOrigin(const QUrl& a_gateway)
{
    // Built by QUrl, not joined as text: an IPv6 address keeps its brackets.
    QUrl origin;
    origin.setScheme(a_gateway.scheme());
    origin.setHost(a_gateway.host(QUrl::FullyDecoded));
    origin.setPort(a_gateway.port());
    return origin.isValid() && !origin.host().isEmpty() ? origin.toString(QUrl::FullyEncoded) : QString();
}

QUrl gatewayURLWithPath(const QUrl& a_gateway, const QString& a_pathAndQuery)
{
    const QString origin = gatewayOrigin(a_gateway);
    return origin.isEmpty() ? QUrl() : QUrl(origin + a_pathAndQuery, QUrl::StrictMode);
}

DoToken::DoToken()
{
    m_request.setDelegate(this);
}

void DoToken::doToken(const QUrl& a_gateway, const QString& a_oauth2Token)
{
    m_info.clear();
    URLRequest request(gatewayURLWithPath(a_gateway, QString::fromLatin1(kTokenQuery)));
    if (!a_oauth2Token.isEmpty())
        OAuth2Flow::applyAccessToken(a_oauth2Token, request);
    m_request.doRequest(request);
}

bool DoToken::parseReply(const QByteArray& a_data, QMap<QString, QString>& a_info, NSError* a_error)
{
    static const QString kNames[] = {QStringLiteral("token"), QStringLiteral("version"),
                                     QStringLiteral("redirect_url")};
    // No external entity is ever read; internal ones are bounded by the reader's expansion limit.
    QXmlStreamReader reader(a_data);
    reader.setNamespaceProcessing(false);
    int inside = -1; // the index of the named element whose text is being read
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            inside = -1;
            for (int i = 0; i < 3; ++i)
                if (reader.name() == kNames[i])
                    inside = i;
            break;
        case QXmlStreamReader::EndElement:
            for (int i = 0; i < 3; ++i)
                if (reader.name() == kNames[i] && inside == i)
                    inside = -1;
            break;
        case QXmlStreamReader::Characters:
            if (inside >= 0)
                a_info.insert(kNames[inside], reader.text().toString());
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        if (a_error)
            *a_error = tokenError(kDoTokenBadXML, "Cannot parse XML response");
        return false;
    }
    if (!a_info.contains(kNames[0])) {
        if (a_error)
            *a_error = tokenError(kDoTokenNotFound, "Bad response. Token not found");
        return false;
    }
    return true;
}

void DoToken::DoRequestSuccessful(DoRequest*, const QByteArray& a_data)
{
    NSError error;
    const bool ok = parseReply(a_data, m_info, &error);
    if (!m_delegate)
        return;
    if (ok)
        m_delegate->DoTokenSuccessful(this, m_info);
    else
        m_delegate->DoTokenFailed(this, error);
}

void DoToken::DoRequestFailed(DoRequest*, const NSError& a_error)
{
    ULOG_FN(LOGLEVEL_ERROR, "-[DoToken DoRequestFailed:error:]", "DoToken, DoRequest Failed, %1",
            createString(a_error.localizedDescription()));
    if (m_delegate)
        m_delegate->DoTokenFailed(this, a_error);
}
