// The captive-portal window: a small browser in which the user signs in to the network that holds
// the connection back (a hotel or guest network). A web view without page bridge or plug-ins, a
// read-only address field, a padlock for https pages in the window's tool bar, back and forward,
// a busy indicator, "Join Network" titles, and alerts for pages that fail to load or whose
// certificate is untrusted. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QToolButton;
class QWebFrame;
class QWebView;
class QWidget;
class StandaloneModel;
class CaptivePortalWindowController;
class CaptivePortalWebPage;

// What the window tells its delegate (the application delegate) of the page's navigation.
class CaptivePortalWindowControllerDelegate {
public:
    virtual ~CaptivePortalWindowControllerDelegate() = default;
    // The main frame starts loading a page.
    virtual void frameBeforeNavigate(CaptivePortalWindowController* a_sender) = 0;
    // The main frame committed or finished a page.
    virtual void frameDidFinishLoad(CaptivePortalWindowController* a_sender) = 0;
};

class CaptivePortalWindowController final : public QObject {
public:
    // Navigation segments (their tags).
    enum { NavBack = 0, NavForward = 1 };
    // Where the padlock sits in the tool bar.
    static constexpr int kLockIconX = 880;
    // The time-out of a page request.
    static constexpr int kRequestTimeoutMs = 10 * 1000;

    CaptivePortalWindowController();
    ~CaptivePortalWindowController() override;
    CaptivePortalWindowController(const CaptivePortalWindowController&) = delete;
    CaptivePortalWindowController& operator=(const CaptivePortalWindowController&) = delete;

    QWidget* window() const;
    QWebView* webView() const { return m_webView; }
    QProgressBar* progress() const { return m_progress; }
    QLineEdit* txtFieldURL() const { return m_txtFieldURL; }
    QLabel* lockIcon() const { return m_lockIcon; }
    QToolButton* navSegment(int a_tag) const;
    QWidget* toolBar() const { return m_toolBar; }
    QMessageBox* alertView() const { return m_alertView; }
    const QString& appName() const { return m_appName; }

    StandaloneModel* model() const { return m_model; }
    void setModel(StandaloneModel* a_model) { m_model = a_model; }
    CaptivePortalWindowControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(CaptivePortalWindowControllerDelegate* a_delegate) { m_delegate = a_delegate; }

    // Opens the window on a_startUrl titled a_title; a visible window is only brought to the front.
    void showWindowShowingDockIcon(QObject* a_sender, const QString& a_title, const QUrl& a_startUrl);
    // Loads a_url into the main frame, from the network, with the request time-out.
    void openURL(const QUrl& a_url);
    void navControlClicked(int a_tag);
    // Resets the web view and closes the window.
    void close();
    // The address field and padlock for a_url (an empty URL clears both).
    void updateURL(const QUrl& a_url);
    void updateNav();
    void showErrorAlert();
    void resetWebview();

    // Puts a_view into the tool bar at a_x, kept at the right side when a_x lies beyond half the
    // window's width and at the left side otherwise.
    void addViewToToolBar(QWidget* a_view, int a_x);

private:
    friend class CaptivePortalWebPage;
    struct CertificateErrorInfo {
        QPointer<QWebFrame> frame;
        QUrl url;
        QString title;
    };

    bool eventFilter(QObject* a_watched, QEvent* a_event) override;
    void watchFrame(QWebFrame* a_frame);
    void provisionalLoadStarted();
    void loadCommitted();
    void loadFinished(bool a_ok);
    void titleReceived(const QString& a_title);
    void loadFailed(QWebFrame* a_frame, int a_code, const QUrl& a_url, const QString& a_description);
    void showCertificateAlert(QWebFrame* a_frame, const QUrl& a_url);
    void certificateAlertEnded(bool a_continue);
    void loadInFrame(QWebFrame* a_frame, const QUrl& a_url);
    void placeToolBarViews();
    void dismissAlert();

    std::unique_ptr<QWidget> m_window;
    QWidget* m_toolBar = nullptr;
    QWebView* m_webView = nullptr;
    CaptivePortalWebPage* m_page = nullptr;
    QProgressBar* m_progress = nullptr;
    QLineEdit* m_txtFieldURL = nullptr;
    QLabel* m_lockIcon = nullptr;
    QButtonGroup* m_navControl = nullptr;
    QPointer<QMessageBox> m_alertView;
    CertificateErrorInfo m_errorInfo;
    QString m_appName;
    StandaloneModel* m_model = nullptr;
    CaptivePortalWindowControllerDelegate* m_delegate = nullptr;
    // The frame-load events reach the controller only while set (the platform's frame-load delegate).
    bool m_frameLoadDelegate = false;
    bool m_clearHistoryOnCommit = false;
    struct ToolBarView {
        QPointer<QWidget> view;
        int offset; // from the left edge, or from the right edge when right
        bool right;
    };
    std::vector<ToolBarView> m_toolBarViews;
};
