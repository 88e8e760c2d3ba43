// Captive-portal detection: the system's captive-network state in the dynamic store
// (CaptiveNetworkService), an HTTP probe of a known success page over the stream request
// (CaptivePortalProbe), and the monitor that combines them and tests again with growing delays
// while the Mac stays captive. Everything runs on the current thread's CFRunLoop.
#pragma once

#include <desktop/CFRequest.h>
#include <desktop/UserPreference.h>

#include <SystemConfiguration/SystemConfiguration.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The two probe addresses: the vendor's captive-detection success page, and its variant for the
// built-in exception networks.
extern const char* const kCaptivePortalDefaultProbeURL;   // "http://captive.apple.com/library/test/success.html"
extern const char* const kCaptivePortalExceptionProbeURL; // "http://www.apple.com/library/test/success.html"
extern const char* const kCaptiveNetworkSettingsPath;     // the system's Settings.plist
extern const char* const kCaptiveDefaultUserAgent;        // "CaptiveNetworkSupport-173 wispr"

class CaptiveNetworkSettingsProtocol {
public:
    virtual void captiveSettingsChanged(const QVariantMap& a_settings) = 0;

protected:
    ~CaptiveNetworkSettingsProtocol() = default;
};

class CaptiveNetworkService {
public:
    enum { kDetectionNone = 0, kDetectionOnline = 1, kDetectionCaptive = 2 };

    CaptiveNetworkService();
    ~CaptiveNetworkService();
    CaptiveNetworkService(const CaptiveNetworkService&) = delete;
    CaptiveNetworkService& operator=(const CaptiveNetworkService&) = delete;
    static std::unique_ptr<CaptiveNetworkService> captiveNetworkService();

    void setNotifications();
    void unsetNotifications();
    // Every "State:/Network/Interface/<if>/CaptiveNetwork" value under its key; null on failure.
    std::optional<QVariantMap> getSettings();
    // 2 when some interface is in "Probe", "UIRequired" or "Websheet"; else 1 when the last entry
    // is "Online"; else 0. Without settings the current ones.
    int getDetectionState(const std::optional<QVariantMap>& a_settings = std::nullopt);

    CaptiveNetworkSettingsProtocol* delegate() const { return m_delegate; }
    void setDelegate(CaptiveNetworkSettingsProtocol* a_delegate) { m_delegate = a_delegate; }

private:
    static void captiveKeyChanged(SCDynamicStoreRef a_store, CFArrayRef a_changedKeys, void* a_info);

    SCDynamicStoreRef m_refStore = nullptr;
    CFRunLoopSourceRef m_storeChangeSource = nullptr;
    CFRunLoopRef m_runLoop = nullptr;
    CaptiveNetworkSettingsProtocol* m_delegate = nullptr;
};

// The framework protocol of the stream request's outcome.
class CFRequestProtocol {
public:
    virtual void CFRequestSuccessfulWithData(CFRequest* a_request, const QByteArray& a_data) = 0;
    virtual void CFRequestFailedWithError(CFRequest* a_request, const NSError& a_error) = 0;

protected:
    ~CFRequestProtocol() = default;
};

// Forwards the stream request's outcome to a target (not owned).
class CFRequestHandler : public ICFRequestProtocol {
public:
    explicit CFRequestHandler(CFRequestProtocol* a_target = nullptr) : m_target(a_target) {}
    void setTarget(CFRequestProtocol* a_target) { m_target = a_target; }
    void CFRequestSuccessful(CFRequest* a_request, CFDataRef a_data) override;
    void CFRequestFailed(CFRequest* a_request, CFErrorRef a_error) override;

private:
    CFRequestProtocol* m_target;
};

class CaptivePortalProbe;

class CaptivePortalProbeProtocol {
public:
    virtual void CaptivePortalProbeInCaptiveNetwork(CaptivePortalProbe* a_probe) = 0;
    virtual void CaptivePortalProbeNotInCaptiveNetwork(CaptivePortalProbe* a_probe) = 0;

protected:
    ~CaptivePortalProbeProtocol() = default;
};

// The largest page the probe tidies to look for the success title: the success page is a few
// dozen bytes, and tidy's time grows with the square of the blocks a page leaves open, so a
// larger page is taken for a portal's unread.
inline constexpr int kCaptiveProbeMaxTidiedPage = 16384;

class CaptivePortalProbe : public CFRequestProtocol {
public:
    CaptivePortalProbe();
    ~CaptivePortalProbe();
    CaptivePortalProbe(const CaptivePortalProbe&) = delete;
    CaptivePortalProbe& operator=(const CaptivePortalProbe&) = delete;

    // A GET (HTTP/1.0) of a_url; the outcome reaches the delegate, possibly before this returns.
    void probe(const QUrl& a_url, const QString& a_userAgent);
    // No outcome arrives afterwards.
    void cancel();
    // The page test: true means captive (so is a page of more than kCaptiveProbeMaxTidiedPage
    // bytes when no probe content is set).
    bool checkData(const QByteArray& a_data) const;
    static bool checkDefaultData(const QByteArray& a_data);

    void CFRequestSuccessfulWithData(CFRequest* a_request, const QByteArray& a_data) override;
    void CFRequestFailedWithError(CFRequest* a_request, const NSError& a_error) override;

    CaptivePortalProbeProtocol* delegate() const { return m_delegate; }
    void setDelegate(CaptivePortalProbeProtocol* a_delegate) { m_delegate = a_delegate; }
    QUrl probeURL() const { return m_probeURL; }
    QString probeContent() const { return m_probeContent; }
    void setProbeContent(const QString& a_content) { m_probeContent = a_content; }

private:
    void report(bool a_captive);

    CaptivePortalProbeProtocol* m_delegate = nullptr;
    CFRequest m_connRequest;
    CFRequestHandler m_connRequestHandler;
    QUrl m_probeURL;
    QString m_probeContent;
};

class CaptivePortalMonitor;

class CaptivePortalMonitorProtocol {
public:
    virtual void CaptivePortalDetected(CaptivePortalMonitor* a_monitor) = 0;
    virtual void CaptivePortalNotDetected(CaptivePortalMonitor* a_monitor) = 0;

protected:
    ~CaptivePortalMonitorProtocol() = default;
};

enum CaptivePortalDetectResult { kCaptivePortalDetected = 0, kCaptivePortalNotDetected = 1 };

class CaptivePortalMonitor : public CaptivePortalProbeProtocol, public CaptiveNetworkSettingsProtocol {
public:
    // The delayed re-test: by default a one-shot timer on the current run loop (default mode).
    class Scheduler {
    public:
        virtual ~Scheduler() = default;
        // Replaces any pending call.
        virtual void schedule(double a_seconds, std::function<void()> a_fire) = 0;
        virtual void cancel() = 0;
    };

    CaptivePortalMonitor();
    ~CaptivePortalMonitor();
    CaptivePortalMonitor(const CaptivePortalMonitor&) = delete;
    CaptivePortalMonitor& operator=(const CaptivePortalMonitor&) = delete;

    void setScheduler(std::unique_ptr<Scheduler> a_scheduler);

    void activate();
    void deactivate();
    void testForCaptivity();
    void doHttpProbe(const QUrl& a_url, const QString& a_userAgent);
    void cancelHttpProbe();
    void scheduleNextTestWithDelay(double a_seconds);
    void cancelPendingTests();
    void startCaptiveServiceMonitoring();
    void stopCaptiveServiceMonitoring();
    void ReportCaptivityResult(int a_result, int a_source = 0);

    void CaptivePortalProbeInCaptiveNetwork(CaptivePortalProbe* a_probe) override;
    void CaptivePortalProbeNotInCaptiveNetwork(CaptivePortalProbe* a_probe) override;
    void captiveSettingsChanged(const QVariantMap& a_settings) override;

    static const QStringList& defaultSSIDExceptions();
    static QStringList getConnectedSSIDs();
    static std::optional<QVariantMap> getProbeParams();
    static QString defaultProbeUrl();
    // Points the settings file elsewhere (tests only; an empty text: the system's file again).
    static void setSystemSettingsPath(const QString& a_path);

    CaptivePortalMonitorProtocol* delegate() const { return m_delegate; }
    void setDelegate(CaptivePortalMonitorProtocol* a_delegate) { m_delegate = a_delegate; }
    uint64_t probeCount() const { return m_probeCount; }
    bool isActive() const { return m_isActive; }
    QUrl probeUrl() const { return m_probeUrl; }
    QString userAgent() const { return m_userAgent; }
    CaptiveNetworkService& captiveService() { return m_captiveService; }

private:
    uint64_t m_probeCount = 0;
    CaptivePortalProbe m_captiveProbe;
    CaptiveNetworkService m_captiveService;
    CaptivePortalMonitorProtocol* m_delegate = nullptr;
    QUrl m_probeUrl;
    QString m_userAgent;
    bool m_isActive = false;
    std::unique_ptr<Scheduler> m_scheduler;
};
