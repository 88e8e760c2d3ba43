#include <WebKit/WebPlugInHost.h>

#include <foundation/UBundle.h>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebFrame>
#include <QWidget>

#include <dlfcn.h>

#include <utility>

namespace webkit {

namespace {

class FrameAdapter final : public WebFrame, public WebScriptObject, public WebView {
public:
    FrameAdapter(QWebFrame* a_frame, HostWebPage* a_page) : m_frame(a_frame), m_page(a_page) {}
    WebScriptObject* windowObject() override { return m_frame ? this : nullptr; }
    WebView* webView() override { return m_page ? this : nullptr; }
    QVariant evaluateWebScript(const QString& a_script) override
    {
        return m_frame ? m_frame->evaluateJavaScript(a_script) : QVariant();
    }
    QString userAgentForURL(const QUrl& a_url) override { return m_page ? m_page->userAgentFor(a_url) : QString(); }
    bool alive() const { return m_frame && m_page; }

private:
    QPointer<QWebFrame> m_frame;
    QPointer<HostWebPage> m_page;
};

class Container final : public WebPlugInContainer {
public:
    Container(QWebFrame* a_frame, HostWebPage* a_page) : m_frame(a_frame, a_page) {}
    WebFrame* webFrame() override { return m_frame.alive() ? &m_frame : nullptr; }

private:
    FrameAdapter m_frame;
};

// The element's widget: owns the container and the plug-in's view, in that order of lifetime.
class PlugInWidget final : public QWidget {
public:
    PlugInWidget(std::unique_ptr<Container> a_container, WebPlugInFactoryFunc a_factory, WebPlugInArguments a_args)
        : m_container(std::move(a_container))
    {
        a_args.container = m_container.get();
        m_view.reset(a_factory(&a_args));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (m_view && m_view->widget())
            layout->addWidget(m_view->widget());
        if (m_view) {
            QPointer<PlugInWidget> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self && self->m_view)
                    self->m_view->webPlugInStart();
            });
        }
    }
    ~PlugInWidget() override
    {
        // The plug-in's widget belongs to its view: take it out of Qt's hands first.
        if (m_view && m_view->widget())
            m_view->widget()->setParent(nullptr);
        m_view.reset();
    }
    bool valid() const { return m_view != nullptr; }

private:
    std::unique_ptr<Container> m_container;
    std::unique_ptr<WebPlugInView> m_view;
};

} // namespace

QString hostPlugInsFolder()
{
    return QDir(foundation::UBundle::mainBundle().bundlePath()).filePath(QStringLiteral("Contents/PlugIns"));
}

WebPlugInFactory::WebPlugInFactory(const QString& a_plugInsFolder, HostWebPage* a_page)
    : m_folder(a_plugInsFolder), m_page(a_page)
{
    scan();
}

WebPlugInFactory::~WebPlugInFactory() = default;

void WebPlugInFactory::scan()
{
    const QDir folder(m_folder);
    for (const QString& name :
         folder.entryList({QStringLiteral("*.plugin")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString bundle = folder.filePath(name);
        const QVariantMap info = foundation::UBundle(bundle).infoDictionary();
        const QString executable = info.value(QStringLiteral("CFBundleExecutable")).toString();
        if (executable.isEmpty() || executable.contains(QLatin1Char('/')))
            continue;
        const QString library = bundle + QStringLiteral("/Contents/MacOS/") + executable;
        if (!QFileInfo(library).isFile())
            continue;
        Plugin plugin;
        plugin.name = info.value(QStringLiteral("WebPluginName"), name).toString();
        const QVariantMap types = info.value(QStringLiteral("WebPluginMIMETypes")).toMap();
        for (auto it = types.begin(); it != types.end(); ++it) {
            const QString type = it.key().toLower();
            if (type.isEmpty() || m_types.count(type))
                continue;
            m_types.emplace(type, library);
            MimeType mime;
            mime.name = type;
            mime.description = it.value().toMap().value(QStringLiteral("WebPluginTypeDescription")).toString();
            plugin.mimeTypes.append(mime);
        }
        if (!plugin.mimeTypes.isEmpty())
            m_plugins.append(plugin);
    }
}

QList<QWebPluginFactory::Plugin> WebPlugInFactory::plugins() const
{
    return m_plugins;
}

WebPlugInFactoryFunc WebPlugInFactory::factoryFor(const QString& a_library) const
{
    auto it = m_libraries.find(a_library);
    if (it == m_libraries.end()) {
        void* handle = ::dlopen(QFile::encodeName(a_library).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            qWarning("plug-in %s: %s", qPrintable(a_library), ::dlerror());
            return nullptr;
        }
        it = m_libraries.emplace(a_library, handle).first;
    }
    return reinterpret_cast<WebPlugInFactoryFunc>(::dlsym(it->second, kWebPlugInFactorySymbol));
}

QObject* WebPlugInFactory::create(const QString& a_mimeType, const QUrl& a_url, const QStringList& a_argumentNames,
                                  const QStringList& a_argumentValues) const
{
    const auto type = m_types.find(a_mimeType.toLower());
    if (type == m_types.end() || m_page == nullptr)
        return nullptr;
    const WebPlugInFactoryFunc factory = factoryFor(type->second);
    if (factory == nullptr)
        return nullptr;
    QWebFrame* frame = m_page->currentFrame() ? m_page->currentFrame() : m_page->mainFrame();
    WebPlugInArguments args;
    args.baseURL = frame->baseUrl().isEmpty() ? frame->url() : frame->baseUrl();
    if (args.baseURL.isEmpty())
        args.baseURL = frame->requestedUrl();
    for (int i = 0; i < a_argumentNames.size() && i < a_argumentValues.size(); ++i)
        args.attributes.insert(a_argumentNames[i].toLower(), a_argumentValues[i]);
    (void)a_url;
    auto widget = std::make_unique<PlugInWidget>(std::make_unique<Container>(frame, m_page), factory, std::move(args));
    if (!widget->valid())
        return nullptr;
    return widget.release(); // the page owns the element's widget
}

HostWebView::HostWebView(const QString& a_plugInsFolder, QWidget* a_parent) : QWebView(a_parent)
{
    m_page = new HostWebPage(this);
    m_factory = std::make_unique<WebPlugInFactory>(a_plugInsFolder, m_page);
    m_page->settings()->setAttribute(QWebSettings::PluginsEnabled, true);
    m_page->settings()->setAttribute(QWebSettings::JavascriptEnabled, true);
    m_page->setPluginFactory(m_factory.get());
    setPage(m_page);
}

HostWebView::~HostWebView()
{
    // The page and the elements' widgets go before the factory they were made by.
    delete m_page;
}

} // namespace webkit
