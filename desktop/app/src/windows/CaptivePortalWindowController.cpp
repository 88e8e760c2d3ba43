#include <deskgate/windows/CaptivePortalWindowController.h>

#include <deskgate/WebLoadErrors.h>
#include <deskgate/shell/DockIconManager.h>

#include <desktop/UserPreference.h>

#include <base/UErrorLog.h>

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebFrame>
#include <QWebHistory>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

#include <utility>

namespace {

const char* const kFn = "CaptivePortal";
const char* const kComment = "Captive portal window";
// Set on a frame while its current load has committed: failures after that are committed loads.
const char* const kCommittedProperty = "varoLoadCommitted";
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 680;
constexpr int kToolBarHeight = 36;
constexpr int kLockIconSize = 20;

QString localized(const char* a_key)
{
    return varoLocalizedStringForKey(QString::fromUtf8(a_key), QString::fromLatin1(kComment));
}

// The key's text with its "%@" filled.
QString localizedWith(const char* a_key, const QString& a_value)
{
    QString text = localized(a_key);
    const int at = text.indexOf(QLatin1String("%@"));
    if (at >= 0)
        text.replace(at, 2, a_value);
    return text;
}

QPixmap padlockImage()
{
    QPixmap image(kLockIconSize, kLockIconSize);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(70, 70, 70), 2));
    painter.drawArc(QRectF(5, 2, 10, 12), 0, 180 * 16);
    painter.drawLine(QPointF(5, 8), QPointF(5, 10));
    painter.drawLine(QPointF(15, 8), QPointF(15, 10));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(70, 70, 70));
    painter.drawRoundedRect(QRectF(3, 9, 14, 10), 2, 2);
    return image;
}

// The window's own loads come from the network and give up after the time-out. The engine
// passes neither attribute on from the request it is given, so the manager sets them on the
// request of the address the window loads; the page's other requests keep the defaults.
class CaptivePortalAccessManager final : public QNetworkAccessManager {
public:
    explicit CaptivePortalAccessManager(QObject* a_parent) : QNetworkAccessManager(a_parent) {}
    void setWindowLoad(const QUrl& a_url) { m_windowLoad = a_url; }

protected:
    QNetworkReply* createRequest(Operation a_op, const QNetworkRequest& a_request, QIODevice* a_data) override
    {
        const auto same = [](const QUrl& a_a, const QUrl& a_b) {
            return a_a.adjusted(QUrl::StripTrailingSlash) == a_b.adjusted(QUrl::StripTrailingSlash);
        };
        if (m_windowLoad.isEmpty() || !same(a_request.url(), m_windowLoad))
            return QNetworkAccessManager::createRequest(a_op, a_request, a_data);
        m_windowLoad.clear();
        QNetworkRequest request(a_request);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setTransferTimeout(CaptivePortalWindowController::kRequestTimeoutMs);
        return QNetworkAccessManager::createRequest(a_op, request, a_data);
    }

private:
    QUrl m_windowLoad;
};

} // namespace

// The window's page: no plug-ins, no applets, and every failed frame load reported to the
// controller (the web engine's error-page hook, which it calls for each frame's failed load).
class CaptivePortalWebPage final : public QWebPage {
public:
    CaptivePortalWebPage(QObject* a_parent, CaptivePortalWindowController* a_controller)
        : QWebPage(a_parent), m_controller(a_controller)
    {
        settings()->setAttribute(QWebSettings::PluginsEnabled, false);
        settings()->setAttribute(QWebSettings::JavaEnabled, false);
        setNetworkAccessManager(new CaptivePortalAccessManager(this));
    }
    void detach() { m_controller = nullptr; }
    void setWindowLoad(const QUrl& a_url)
    {
        static_cast<CaptivePortalAccessManager*>(networkAccessManager())->setWindowLoad(a_url);
    }

    bool supportsExtension(Extension a_extension) const override { return a_extension == ErrorPageExtension; }
    bool extension(Extension a_extension, const ExtensionOption* a_option, ExtensionReturn*) override
    {
        if (a_extension != ErrorPageExtension || a_option == nullptr || m_controller == nullptr)
            return false;
        const auto* option = static_cast<const ErrorPageExtensionOption*>(a_option);
        int code = option->error;
        if (option->domain == QtNetwork)
            code = urlErrorCodeForReplyError(static_cast<QNetworkReply::NetworkError>(option->error));
        // Http: the status; WebKit: the engine's own codes (100 and up), as the platform reports them.
        m_controller->loadFailed(option->frame, code, option->url, option->errorString);
        return false; // no error page: the window's alerts tell the user
    }

private:
    CaptivePortalWindowController* m_controller;
};

CaptivePortalWindowController::CaptivePortalWindowController()
{
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName(QStringLiteral("CaptivePortalWebView"));
    m_window->resize(kWindowWidth, kWindowHeight);

    m_toolBar = new QWidget(m_window.get());
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setFixedHeight(kToolBarHeight);

    auto* back = new QToolButton(m_toolBar);
    back->setArrowType(Qt::LeftArrow);
    back->setAccessibleName(QStringLiteral("Back"));
    auto* forward = new QToolButton(m_toolBar);
    forward->setArrowType(Qt::RightArrow);
    forward->setAccessibleName(QStringLiteral("Forward"));
    m_navControl = new QButtonGroup(this);
    m_navControl->addButton(back, NavBack);
    m_navControl->addButton(forward, NavForward);
    connect(m_navControl, &QButtonGroup::idClicked, this, &CaptivePortalWindowController::navControlClicked);

    m_progress = new QProgressBar(m_toolBar);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 12);
    QSizePolicy keepPlace = m_progress->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(keepPlace);
    m_progress->hide();

    m_txtFieldURL = new QLineEdit(m_toolBar);
    m_txtFieldURL->setReadOnly(true);
    m_txtFieldURL->setAccessibleName(QStringLiteral("Address"));

    auto* bar = new QHBoxLayout(m_toolBar);
    bar->setSpacing(4);
    bar->addWidget(back);
    bar->addWidget(forward);
    bar->addSpacing(4);
    bar->addWidget(m_progress);
    bar->addWidget(m_txtFieldURL, 1);

    m_lockIcon = new QLabel;
    m_lockIcon->setPixmap(padlockImage());
    m_lockIcon->setFixedSize(kLockIconSize, kLockIconSize);
    m_lockIcon->setAccessibleName(QStringLiteral("Secure page"));
    m_lockIcon->hide();
    addViewToToolBar(m_lockIcon, kLockIconX);
    // The address field ends before the padlock.
    bar->setContentsMargins(8, 0, kWindowWidth - kLockIconX + 8, 0);

    m_webView = new QWebView(m_window.get());
    m_page = new CaptivePortalWebPage(m_webView, this);
    m_webView->setPage(m_page);
    m_webView->setAcceptDrops(false);
    watchFrame(m_page->mainFrame());
    connect(m_page, &QWebPage::frameCreated, this, &CaptivePortalWindowController::watchFrame);
    QWebFrame* main = m_page->mainFrame();
    connect(main, &QWebFrame::loadStarted, this, &CaptivePortalWindowController::provisionalLoadStarted);
    connect(main, &QWebFrame::urlChanged, this, &CaptivePortalWindowController::loadCommitted);
    connect(main, &QWebFrame::loadFinished, this, &CaptivePortalWindowController::loadFinished);
    connect(main, &QWebFrame::titleChanged, this, &CaptivePortalWindowController::titleReceived);

    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_webView, 1);

    m_window->installEventFilter(this);
    m_toolBar->installEventFilter(this);
    updateNav();
}

CaptivePortalWindowController::~CaptivePortalWindowController()
{
    m_frameLoadDelegate = false;
    dismissAlert();
    m_page->detach();
    m_window->removeEventFilter(this);
    m_toolBar->removeEventFilter(this);
    disconnect(m_page, nullptr, this, nullptr);
    disconnect(m_page->mainFrame(), nullptr, this, nullptr);
}

QWidget* CaptivePortalWindowController::window() const
{
    return m_window.get();
}

QToolButton* CaptivePortalWindowController::navSegment(int a_tag) const
{
    return qobject_cast<QToolButton*>(m_navControl->button(a_tag));
}

void CaptivePortalWindowController::addViewToToolBar(QWidget* a_view, int a_x)
{
    const int width = m_window->width();
    const bool right = a_x > width / 2;
    a_view->setParent(m_toolBar);
    m_toolBarViews.push_back({a_view, right ? width - a_x : a_x, right});
    placeToolBarViews();
}

void CaptivePortalWindowController::placeToolBarViews()
{
    const int width = m_window->width();
    for (const ToolBarView& v : m_toolBarViews) {
        if (!v.view)
            continue;
        const int x = v.right ? width - v.offset : v.offset;
        v.view->move(x, (kToolBarHeight - v.view->height()) / 2);
    }
}

bool CaptivePortalWindowController::eventFilter(QObject* a_watched, QEvent* a_event)
{
    if (a_watched == m_toolBar && a_event->type() == QEvent::Resize)
        placeToolBarViews();
    else if (a_watched == m_window.get() && a_event->type() == QEvent::Close)
        resetWebview(); // the window will close
    return false;
}

void CaptivePortalWindowController::watchFrame(QWebFrame* a_frame)
{
    connect(a_frame, &QWebFrame::loadStarted, a_frame, [a_frame] { a_frame->setProperty(kCommittedProperty, false); });
    connect(a_frame, &QWebFrame::urlChanged, a_frame, [a_frame] { a_frame->setProperty(kCommittedProperty, true); });
}

void CaptivePortalWindowController::showWindowShowingDockIcon(QObject*, const QString& a_title, const QUrl& a_startUrl)
{
    if (m_window->isVisible()) {
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    m_frameLoadDelegate = true;
    m_appName = a_title;
    m_window->setWindowTitle(a_title);
    const auto centre = [this] {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = m_window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    };
    centre();
    m_webView->history()->clear();
    m_clearHistoryOnCommit = true;
    updateURL(QUrl());
    updateNav();
    openURL(a_startUrl);
    centre();
    ::showWindowShowingDockIcon(m_window.get());
}

void CaptivePortalWindowController::openURL(const QUrl& a_url)
{
    loadInFrame(m_page->mainFrame(), a_url);
}

void CaptivePortalWindowController::loadInFrame(QWebFrame* a_frame, const QUrl& a_url)
{
    QNetworkRequest request(a_url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kRequestTimeoutMs);
    m_page->setWindowLoad(a_url);
    a_frame->load(request);
}

void CaptivePortalWindowController::navControlClicked(int a_tag)
{
    if (a_tag == NavBack)
        m_webView->back();
    else if (a_tag == NavForward)
        m_webView->forward();
}

void CaptivePortalWindowController::close()
{
    resetWebview();
    m_window->close();
}

void CaptivePortalWindowController::updateURL(const QUrl& a_url)
{
    m_txtFieldURL->setText(a_url.isEmpty() ? QString() : a_url.toString(QUrl::FullyEncoded));
    m_lockIcon->setVisible(a_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
}

void CaptivePortalWindowController::updateNav()
{
    navSegment(NavBack)->setEnabled(m_webView->history()->canGoBack());
    navSegment(NavForward)->setEnabled(m_webView->history()->canGoForward());
}

void CaptivePortalWindowController::provisionalLoadStarted()
{
    if (!m_frameLoadDelegate)
        return;
    m_progress->show();
    if (m_delegate != nullptr)
        m_delegate->frameBeforeNavigate(this);
}

void CaptivePortalWindowController::loadCommitted()
{
    if (!m_frameLoadDelegate)
        return;
    // The engine's clear keeps the current entry (the blank page of the last close): the list is
    // emptied again once the start page is the current one, so that Back cannot reach the blank page.
    if (m_clearHistoryOnCommit && m_page->mainFrame()->url() != QUrl(QStringLiteral("about:blank"))) {
        m_clearHistoryOnCommit = false;
        m_webView->history()->clear();
    }
    if (m_delegate != nullptr)
        m_delegate->frameDidFinishLoad(this);
}

void CaptivePortalWindowController::loadFinished(bool a_ok)
{
    if (!m_frameLoadDelegate || !a_ok)
        return; // failures come through loadFailed
    m_progress->hide();
    updateURL(m_page->mainFrame()->url());
    updateNav();
    if (m_delegate != nullptr)
        m_delegate->frameDidFinishLoad(this);
}

void CaptivePortalWindowController::titleReceived(const QString& a_title)
{
    if (!m_frameLoadDelegate)
        return;
    QString title = localized("Join Network");
    if (!a_title.isEmpty())
        title += QStringLiteral(" - %1").arg(a_title);
    if (!m_appName.isEmpty())
        title += QStringLiteral(" - %1").arg(m_appName);
    m_window->setWindowTitle(title);
}

void CaptivePortalWindowController::loadFailed(QWebFrame* a_frame, int a_code, const QUrl& a_url,
                                               const QString& a_description)
{
    if (!m_frameLoadDelegate || a_frame == nullptr)
        return;
    const bool committed = a_frame->property(kCommittedProperty).toBool();
    if (committed && a_code == -999)
        return;
    ULOG_FN(LOGLEVEL_ERROR, kFn, "%1, %2", "Failed to load request", createString(a_description));
    m_progress->hide();
    if (!committed && isCertificateErrorCode(a_code))
        showCertificateAlert(a_frame, a_url);
    if (!m_alertView)
        showErrorAlert();
}

void CaptivePortalWindowController::showErrorAlert()
{
    dismissAlert();
    auto* alert = new QMessageBox(QMessageBox::Critical, localized("Webpage could not be loaded"),
                                  localized("Webpage could not be loaded"), QMessageBox::NoButton, m_window.get());
    alert->setInformativeText(localized("A problem occurred while loading the webpage. If problem persists, please try "
                                        "using a web browser to logon instead."));
    alert->addButton(localized("OK"), QMessageBox::AcceptRole);
    alert->setWindowModality(Qt::WindowModal);
    m_alertView = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        if (m_alertView != alert)
            return;
        m_alertView = nullptr;
        alert->deleteLater();
        close();
    });
    alert->open();
}

void CaptivePortalWindowController::showCertificateAlert(QWebFrame* a_frame, const QUrl& a_url)
{
    dismissAlert();
    const QString host = a_url.host();
    const QString title = localizedWith("Cannot verify the identity of the website \"%@\"", host);
    m_errorInfo = {a_frame, a_url, title};
    auto* alert = new QMessageBox(QMessageBox::Critical, title, title, QMessageBox::NoButton, m_window.get());
    alert->setInformativeText(localizedWith(
        "The certificate for this website is untrusted. You might be connecting to a website that is pretending to be "
        "\"%@\", which could put your confidential information at risk. Would you like to connect to the website anyway?",
        host));
    QPushButton* proceed = alert->addButton(localized("Continue"), QMessageBox::AcceptRole);
    alert->addButton(localized("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(proceed);
    alert->setWindowModality(Qt::WindowModal);
    m_alertView = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert, proceed] {
        if (m_alertView != alert)
            return;
        m_alertView = nullptr; // a later failure may show its alert
        alert->deleteLater();
        certificateAlertEnded(alert->clickedButton() == proceed);
    });
    alert->open();
}

void CaptivePortalWindowController::certificateAlertEnded(bool a_continue)
{
    const CertificateErrorInfo info = std::exchange(m_errorInfo, {});
    if (!info.frame || !info.url.isValid())
        return;
    if (!a_continue) {
        close();
        return;
    }
    loadInFrame(info.frame, info.url);
    provisionalLoadStarted();
}

void CaptivePortalWindowController::dismissAlert()
{
    if (!m_alertView)
        return;
    QMessageBox* alert = m_alertView;
    m_alertView = nullptr;
    disconnect(alert, &QMessageBox::finished, this, nullptr);
    alert->hide();
    alert->deleteLater();
}

void CaptivePortalWindowController::resetWebview()
{
    dismissAlert();
    m_errorInfo = {};
    m_frameLoadDelegate = false; // before the stop, whose cancellations nobody must hear
    m_webView->stop();
    m_page->mainFrame()->load(QUrl(QStringLiteral("about:blank")));
}
