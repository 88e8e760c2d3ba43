// The host side of the plug-in interface (<WebKit/WebPlugIn.h>): a web view whose page loads
// plug-in bundles only from the host bundle's "Contents/PlugIns" (never from the user's or the
// system's plug-in folders), with plug-ins and script enabled. A bundle's library is loaded on the
// first element that needs it and stays loaded for the process. Main thread only.
#pragma once

#include <WebKit/WebPlugIn.h>

#include <QWebPage>
#include <QWebPluginFactory>
#include <QWebView>

#include <map>
#include <memory>

namespace webkit {

// The page with its user agent readable from outside.
class HostWebPage : public QWebPage {
public:
    explicit HostWebPage(QObject* a_parent = nullptr) : QWebPage(a_parent) {}
    QString userAgentFor(const QUrl& a_url) const { return userAgentForUrl(a_url); }
};

class WebPlugInFactory : public QWebPluginFactory {
public:
    // a_plugInsFolder: the host bundle's "Contents/PlugIns".
    WebPlugInFactory(const QString& a_plugInsFolder, HostWebPage* a_page);
    ~WebPlugInFactory() override;

    QList<Plugin> plugins() const override;
    QObject* create(const QString& a_mimeType, const QUrl& a_url, const QStringList& a_argumentNames,
                    const QStringList& a_argumentValues) const override;

    // The bundles found: embedding type → library path.
    const std::map<QString, QString>& types() const { return m_types; }

private:
    void scan();
    WebPlugInFactoryFunc factoryFor(const QString& a_library) const;

    QString m_folder;
    HostWebPage* m_page;
    std::map<QString, QString> m_types;
    QList<Plugin> m_plugins;
    mutable std::map<QString, void*> m_libraries; // loaded, never unloaded (live vtables)
};

// The host bundle's "Contents/PlugIns" for the running program ("<bundle>/Contents/MacOS/<prog>").
QString hostPlugInsFolder();

class HostWebView : public QWebView {
public:
    explicit HostWebView(const QString& a_plugInsFolder = hostPlugInsFolder(), QWidget* a_parent = nullptr);
    ~HostWebView() override;
    HostWebPage* hostPage() const { return m_page; }
    WebPlugInFactory* plugInFactory() const { return m_factory.get(); }

private:
    HostWebPage* m_page; // owned by the view (Qt parent)
    std::unique_ptr<WebPlugInFactory> m_factory;
};

} // namespace webkit
