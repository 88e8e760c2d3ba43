// The WebKit plug-in interface between a host web view and a plug-in bundle, on QtWebKit.
//
// A plug-in bundle "<name>.plugin" in the host bundle's "Contents/PlugIns" holds
// "Contents/Info.plist" (CFBundleExecutable, WebPluginMIMETypes: a dictionary whose keys are the
// embedding types it serves) and its shared library "Contents/MacOS/<CFBundleExecutable>". The
// library exports one C function, kWebPlugInFactorySymbol, of type WebPlugInFactoryFunc; the host
// calls it on its main thread for each <embed> of a served type and owns what it returns: the
// view is destroyed (on the main thread) when the page drops the element, and the container it
// was given stays valid until then. Qt is the host's; the plug-in shares no other symbols.
#pragma once

#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariant>

class QWidget;

namespace webkit {

// The page's window object: script runs in its frame.
class WebScriptObject {
public:
    virtual QVariant evaluateWebScript(const QString& a_script) = 0;

protected:
    ~WebScriptObject() = default;
};

class WebView {
public:
    virtual QString userAgentForURL(const QUrl& a_url) = 0;

protected:
    ~WebView() = default;
};

// A frame gone from the page answers null for both.
class WebFrame {
public:
    virtual WebScriptObject* windowObject() = 0;
    virtual WebView* webView() = 0;

protected:
    ~WebFrame() = default;
};

class WebPlugInContainer {
public:
    // Null once the page's frame is gone.
    virtual WebFrame* webFrame() = 0;

protected:
    ~WebPlugInContainer() = default;
};

// What the host hands to the factory (the platform's WebPlugInContainerKey, WebPlugInBaseURLKey
// and WebPlugInAttributesKey); attribute names are lower case, as the HTML parser gives them.
struct WebPlugInArguments {
    WebPlugInContainer* container = nullptr;
    QUrl baseURL;
    QMap<QString, QString> attributes;
};

class WebPlugInView {
public:
    virtual ~WebPlugInView() = default;
    // The widget placed in the page; owned by the view.
    virtual QWidget* widget() = 0;
    // Once after creation, from the host's event loop.
    virtual void webPlugInStart() = 0;
};

using WebPlugInFactoryFunc = WebPlugInView* (*)(const WebPlugInArguments* a_arguments);
inline constexpr char kWebPlugInFactorySymbol[] = "WebPlugInViewFactory_plugInViewWithArguments";

} // namespace webkit
