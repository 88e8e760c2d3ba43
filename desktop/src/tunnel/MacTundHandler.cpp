#include <desktop/MacTundHandler.h>

#include <base/UErrorLog.h>

#include <QTextCodec>

MacTundHandler::~MacTundHandler()
{
    // The poll thread calls this object's callbacks: it ends before this part of the object does.
    Shutdown();
}

UPropertyList* MacTundHandler::PropertyListFromDictionary(const QVariantMap& a_configuration)
{
    auto* list = new UPropertyList();
    QTextCodec* codec = QTextCodec::codecForLocale();
    for (auto it = a_configuration.constBegin(); it != a_configuration.constEnd(); ++it) {
        const QString key = it.key();
        if (it.value().userType() != QMetaType::QString) {
            ULOG_ERROR("Tunnel configuration value of %1 is not a string, left out", key.toUtf8().constData());
            continue;
        }
        const QString value = it.value().toString();
        if (!codec->canEncode(key) || !codec->canEncode(value)) {
            ULOG_ERROR("Tunnel configuration entry %1 cannot be converted, left out", key.toUtf8().constData());
            continue;
        }
        list->setVar(codec->fromUnicode(key).constData(), codec->fromUnicode(value).constData());
    }
    return list;
}

int MacTundHandler::OpenTunnel(const QVariantMap& a_configuration)
{
    return TundHandler::OpenTunnel(PropertyListFromDictionary(a_configuration));
}

void MacTundHandler::tunnelConnecting()
{
    if (m_pDelegate)
        m_pDelegate->tunnelConnecting();
}

void MacTundHandler::tunnelConnected()
{
    if (m_pDelegate)
        m_pDelegate->tunnelConnected();
}

void MacTundHandler::tunnelReconnecting()
{
    if (m_pDelegate)
        m_pDelegate->tunnelReconnecting();
}

void MacTundHandler::tunnelDisconnected(int a_nCode)
{
    if (m_pDelegate)
        m_pDelegate->tunnelDisconnected(static_cast<int64_t>(a_nCode));
}

void MacTundHandler::tunnelError(int a_nCode)
{
    if (m_pDelegate)
        m_pDelegate->tunnelError(static_cast<int64_t>(a_nCode));
}

void MacTundHandler::tunnelStatistics(long long a_inTop, long long a_outTop, long long a_inLow, long long a_outLow)
{
    if (m_pDelegate)
        m_pDelegate->tunnelStatistics(a_inTop, a_outTop, a_inLow, a_outLow);
}

void MacTundHandler::tunnelDetails(CString& a_strDetails)
{
    if (m_pDelegate)
        m_pDelegate->tunnelDetails(&a_strDetails);
}

void MacTundHandler::tunnelProxy(CString& a_strProxy)
{
    if (m_pDelegate)
        m_pDelegate->tunnelProxy(&a_strProxy);
}
