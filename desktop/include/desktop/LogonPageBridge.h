// Installs a WindowExternalObject as window.external in every frame of a logon web page, each
// time the frame's window object is cleared (before the page's scripts run). Pages see exactly
// the ten "WebLogon..." properties and five methods and nothing else: the QObject behind them is
// reachable only through these names. Frames whose origin (https, host, port) is not the
// gateway's read "" for the password, the PIN and the token code and cannot set them.
#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

class QWebFrame;
class QWebPage;
class WindowExternalObject;

extern const char* const kLogonPageObjectName; // "external"

class LogonPageBridge : public QObject {
public:
    // Neither is owned; the page must outlive the bridge or the bridge stops with it.
    LogonPageBridge(QWebPage* a_page, WindowExternalObject* a_object);

    // The gateway whose pages may see secrets (its scheme must be https).
    void setGatewayURL(const QUrl& a_url) { m_gateway = a_url; }
    QUrl gatewayURL() const { return m_gateway; }
    bool isGatewayFrame(QWebFrame* a_frame) const;

private:
    void watchFrame(QWebFrame* a_frame);
    void install(QWebFrame* a_frame);

    QPointer<QWebPage> m_page;
    WindowExternalObject* m_object;
    QUrl m_gateway;
};
