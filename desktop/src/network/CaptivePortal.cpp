#include <desktop/CaptivePortal.h>

#include <desktop/CFValues.h>
#include <desktop/ConnectivityService.h>

#include <base/UErrorLog.h>
#include <foundation/UBundle.h>
#include <foundation/UXMLDocument.h>

#include <QFile>
#include <QTextCodec>

const char* const kCaptivePortalDefaultProbeURL = "http://captive.apple.com/library/test/success.html";
const char* const kCaptivePortalExceptionProbeURL = "http://www.apple.com/library/test/success.html";
const char* const kCaptiveNetworkSettingsPath =
    "/Library/Preferences/SystemConfiguration/CaptiveNetworkSupport/Settings.plist";
const char* const kCaptiveDefaultUserAgent = "CaptiveNetworkSupport-173 wispr";

namespace {

constexpr double kCaptiveRetestDelay = 20;   // the probe found a portal
constexpr double kSettledRetestDelay = 2;    // the system's state changed, not captive
constexpr double kManyProbesDelay = 120;     // past kManyProbes probes
constexpr double kVeryManyProbesDelay = 240; // past kVeryManyProbes probes
constexpr uint64_t kManyProbes = 20;
constexpr uint64_t kVeryManyProbes = 50;
constexpr const char* kUserAgentPrefix = "CaptiveNetworkSupport-173";

QString& settingsPath()
{
    static QString path = QString::fromLatin1(kCaptiveNetworkSettingsPath);
    return path;
}

CFHolder<CFArrayRef> captivePattern()
{
    CFHolder<CFStringRef> pattern(SCDynamicStoreKeyCreateNetworkInterfaceEntity(
        kCFAllocatorDefault, kSCDynamicStoreDomainState, kSCCompAnyRegex, CFSTR("CaptiveNetwork")));
    if (!pattern)
        return CFHolder<CFArrayRef>();
    const void* values[] = {pattern.get()};
    return CFHolder<CFArrayRef>(CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks));
}

// The default timer: one CFRunLoopTimer on the current run loop.
class RunLoopScheduler : public CaptivePortalMonitor::Scheduler {
public:
    ~RunLoopScheduler() override { cancel(); }
    void schedule(double a_seconds, std::function<void()> a_fire) override
    {
        cancel();
        m_fire = std::move(a_fire);
        CFRunLoopTimerContext ctx{0, this, nullptr, nullptr, nullptr};
        m_timer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + a_seconds, 0, 0, 0,
                                       &RunLoopScheduler::fired, &ctx);
        if (m_timer)
            CFRunLoopAddTimer(CFRunLoopGetCurrent(), m_timer, kCFRunLoopDefaultMode);
    }
    void cancel() override
    {
        if (m_timer) {
            CFRunLoopTimerInvalidate(m_timer);
            CFRelease(m_timer);
            m_timer = nullptr;
        }
    }

private:
    static void fired(CFRunLoopTimerRef, void* a_info)
    {
        auto* self = static_cast<RunLoopScheduler*>(a_info);
        std::function<void()> fire = std::move(self->m_fire);
        self->cancel();
        if (fire)
            fire();
    }
    CFRunLoopTimerRef m_timer = nullptr;
    std::function<void()> m_fire;
};

} // namespace

// --- CaptiveNetworkService ---------------------------------------------------------------------

CaptiveNetworkService::CaptiveNetworkService()
{
    SCDynamicStoreContext ctx{0, this, nullptr, nullptr, nullptr};
    m_refStore = SCDynamicStoreCreate(kCFAllocatorDefault, CFSTR("MacVaroClient"),
                                      &CaptiveNetworkService::captiveKeyChanged, &ctx);
    if (!m_refStore)
        ULOG_FN(LOGLEVEL_ERROR, "CaptiveNetworkService", "init, ERROR! Failed CaptiveNetworkService initialization");
}

CaptiveNetworkService::~CaptiveNetworkService()
{
    unsetNotifications();
    if (m_refStore)
        CFRelease(m_refStore);
}

std::unique_ptr<CaptiveNetworkService> CaptiveNetworkService::captiveNetworkService()
{
    return std::make_unique<CaptiveNetworkService>();
}

void CaptiveNetworkService::setNotifications()
{
    if (!m_refStore || m_storeChangeSource)
        return;
    CFHolder<CFArrayRef> patterns = captivePattern();
    if (!patterns || !SCDynamicStoreSetNotificationKeys(m_refStore, nullptr, patterns.get())) {
        ULOG_FN(LOGLEVEL_STANDARD, "CaptiveNetworkService", "setNotifications, ERROR! Cannot set notification key");
        return;
    }
    m_storeChangeSource = SCDynamicStoreCreateRunLoopSource(kCFAllocatorDefault, m_refStore, 0);
    if (!m_storeChangeSource) {
        ULOG_FN(LOGLEVEL_ERROR, "CaptiveNetworkService",
                "setNotifications, ERROR! Failed to create dynamic store run loop source");
        unsetNotifications();
        return;
    }
    m_runLoop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(m_runLoop, m_storeChangeSource, kCFRunLoopDefaultMode);
}

void CaptiveNetworkService::unsetNotifications()
{
    if (m_storeChangeSource) {
        CFRunLoopSourceInvalidate(m_storeChangeSource);
        CFRelease(m_storeChangeSource);
        m_storeChangeSource = nullptr;
    }
    if (m_refStore && !SCDynamicStoreSetNotificationKeys(m_refStore, nullptr, nullptr))
        ULOG_FN(LOGLEVEL_ERROR, "CaptiveNetworkService",
                "unsetNotifications, SCDynamicStoreSetNotificationKeys to NULL failed");
}

std::optional<QVariantMap> CaptiveNetworkService::getSettings()
{
    if (!m_refStore)
        return std::nullopt;
    CFHolder<CFArrayRef> patterns = captivePattern();
    if (!patterns) {
        ULOG_FN(LOGLEVEL_STANDARD, "CaptiveNetworkService",
                "getSettings, Unable to create CaptiveNetwork pattern array");
        return std::nullopt;
    }
    CFHolder<CFDictionaryRef> values(SCDynamicStoreCopyMultiple(m_refStore, nullptr, patterns.get()));
    if (!values) {
        ULOG_FN(LOGLEVEL_STANDARD, "CaptiveNetworkService", "getSettings, Failed to copy CaptiveNetwork settings");
        return std::nullopt;
    }
    return qtValue(values.get()).toMap();
}

int CaptiveNetworkService::getDetectionState(const std::optional<QVariantMap>& a_settings)
{
    const std::optional<QVariantMap> settings = a_settings ? a_settings : getSettings();
    if (!settings)
        return kDetectionNone;
    int state = kDetectionNone;
    for (const QVariant& entry : *settings) {
        const QString stage = entry.toMap().value(QStringLiteral("Stage")).toString();
        if (stage == QLatin1String("Probe") || stage == QLatin1String("UIRequired") ||
            stage == QLatin1String("Websheet"))
            return kDetectionCaptive;
        state = stage == QLatin1String("Online") ? kDetectionOnline : kDetectionNone;
    }
    return state;
}

void CaptiveNetworkService::captiveKeyChanged(SCDynamicStoreRef, CFArrayRef, void* a_info)
{
    auto* self = static_cast<CaptiveNetworkService*>(a_info);
    if (CaptiveNetworkSettingsProtocol* d = self->delegate())
        d->captiveSettingsChanged(self->getSettings().value_or(QVariantMap()));
}

// --- CFRequestHandler --------------------------------------------------------------------------

void CFRequestHandler::CFRequestSuccessful(CFRequest* a_request, CFDataRef a_data)
{
    if (m_target)
        m_target->CFRequestSuccessfulWithData(a_request, qtValue(a_data).toByteArray());
}

void CFRequestHandler::CFRequestFailed(CFRequest* a_request, CFErrorRef a_error)
{
    if (!m_target)
        return;
    NSError error;
    if (a_error) {
        error.domain = qtString(CFErrorGetDomain(a_error));
        error.code = CFErrorGetCode(a_error);
        CFHolder<CFDictionaryRef> info(CFErrorCopyUserInfo(a_error));
        const QVariantMap map = qtValue(info.get()).toMap();
        error.userInfo.insert(QString::fromLatin1(NSLocalizedDescriptionKey),
                              map.value(qtString(kCFErrorLocalizedDescriptionKey)));
    }
    m_target->CFRequestFailedWithError(a_request, error);
}

// --- CaptivePortalProbe ------------------------------------------------------------------------

CaptivePortalProbe::CaptivePortalProbe() = default;

CaptivePortalProbe::~CaptivePortalProbe()
{
    cancel();
}

void CaptivePortalProbe::probe(const QUrl& a_url, const QString& a_userAgent)
{
    m_probeURL = a_url;
    CFHolder<CFStringRef> text = cfString(a_url.toString(QUrl::FullyEncoded));
    CFHolder<CFURLRef> url(text ? CFURLCreateWithString(kCFAllocatorDefault, text.get(), nullptr) : nullptr);
    CFHolder<CFHTTPMessageRef> message(
        url ? CFHTTPMessageCreateRequest(kCFAllocatorDefault, CFSTR("GET"), url.get(), kCFHTTPVersion1_0) : nullptr);
    if (!message) {
        ULOG_FN(LOGLEVEL_ERROR, "CaptivePortalProbe", "Creating Probe, ERROR! ProbeURL cannot be checked",
                a_url.toString().toStdString());
        report(false);
        return;
    }
    m_connRequestHandler.setTarget(this);
    m_connRequest.setDelegate(&m_connRequestHandler);
    CFHolder<CFStringRef> agent = cfString(a_userAgent);
    m_connRequest.setUserAgent(agent.get());
    m_connRequest.sendRequest(message.get());
}

void CaptivePortalProbe::cancel()
{
    m_connRequest.setDelegate(nullptr);
    m_connRequest.cancelRequest();
}

void CaptivePortalProbe::report(bool a_captive)
{
    if (!m_delegate)
        return;
    if (a_captive)
        m_delegate->CaptivePortalProbeInCaptiveNetwork(this);
    else
        m_delegate->CaptivePortalProbeNotInCaptiveNetwork(this);
}

bool CaptivePortalProbe::checkData(const QByteArray& a_data) const
{
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(a_data.constData(), a_data.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return false;
    if (!m_probeContent.isEmpty())
        return text != m_probeContent;
    return checkDefaultData(a_data);
}

bool CaptivePortalProbe::checkDefaultData(const QByteArray& a_data)
{
    if (a_data.size() > kCaptiveProbeMaxTidiedPage)
        return true;
    auto doc = foundation::UXMLDocument::fromData(a_data, foundation::UXMLDocument::TidyHTML);
    if (!doc)
        return true;
    const QStringList titles = doc->stringValuesForXPath(QStringLiteral("//title"));
    return titles.isEmpty() || titles.first() != QLatin1String("Success");
}

// The request is stopped before the delegate hears, so that a new probe started from inside
// the report is not cancelled afterwards.
void CaptivePortalProbe::CFRequestSuccessfulWithData(CFRequest*, const QByteArray& a_data)
{
    cancel();
    report(checkData(a_data));
}

void CaptivePortalProbe::CFRequestFailedWithError(CFRequest*, const NSError& a_error)
{
    ULOG_FN(LOGLEVEL_STANDARD, "CaptivePortalProbe", "Probing, Connection Failed",
            a_error.localizedDescription().toStdString());
    cancel();
    report(a_error.code == kCFRequestErrorRedirect || a_error.code == kCFRequestErrorSSL);
}

// --- CaptivePortalMonitor ----------------------------------------------------------------------

CaptivePortalMonitor::CaptivePortalMonitor() : m_scheduler(std::make_unique<RunLoopScheduler>()) {}

CaptivePortalMonitor::~CaptivePortalMonitor()
{
    cancelPendingTests();
    m_captiveProbe.cancel();
    m_captiveProbe.setDelegate(nullptr);
    m_captiveService.setDelegate(nullptr);
}

void CaptivePortalMonitor::setScheduler(std::unique_ptr<Scheduler> a_scheduler)
{
    if (m_scheduler)
        m_scheduler->cancel();
    m_scheduler = std::move(a_scheduler);
}

void CaptivePortalMonitor::activate()
{
    if (m_isActive)
        return;
    m_isActive = true;
    startCaptiveServiceMonitoring();
}

void CaptivePortalMonitor::deactivate()
{
    if (!m_isActive)
        return;
    cancelPendingTests();
    stopCaptiveServiceMonitoring();
    cancelHttpProbe();
    m_isActive = false;
    m_probeCount = 0;
}

void CaptivePortalMonitor::testForCaptivity()
{
    const QStringList active = ConnectivityService::activeServices();
    if (active.size() == 1 && m_captiveService.getDetectionState() == CaptiveNetworkService::kDetectionCaptive) {
        ReportCaptivityResult(kCaptivePortalDetected);
        return;
    }
    const QVariantMap params = getProbeParams().value_or(QVariantMap());
    const QString url = params.contains(QStringLiteral("ProbeURL"))
                            ? params.value(QStringLiteral("ProbeURL")).toString()
                            : QString::fromLatin1(kCaptivePortalDefaultProbeURL);
    const QString agent = params.contains(QStringLiteral("UserAgent"))
                              ? QString::fromLatin1(kUserAgentPrefix) + QLatin1Char(' ') +
                                    params.value(QStringLiteral("UserAgent")).toString()
                              : QString::fromLatin1(kCaptiveDefaultUserAgent);
    doHttpProbe(QUrl(url), agent);
}

void CaptivePortalMonitor::doHttpProbe(const QUrl& a_url, const QString& a_userAgent)
{
    cancelHttpProbe();
    m_probeUrl = a_url.isValid() && !a_url.isEmpty() ? a_url : QUrl(QString::fromLatin1(kCaptivePortalDefaultProbeURL));
    m_userAgent = a_userAgent.isNull() ? QString::fromLatin1(kCaptiveDefaultUserAgent) : a_userAgent;
    ++m_probeCount;
    m_captiveProbe.setDelegate(this);
    m_captiveProbe.probe(m_probeUrl, m_userAgent);
}

void CaptivePortalMonitor::cancelHttpProbe()
{
    m_captiveProbe.cancel();
    m_captiveProbe.setDelegate(nullptr);
}

void CaptivePortalMonitor::scheduleNextTestWithDelay(double a_seconds)
{
    cancelPendingTests();
    double delay = a_seconds;
    if (m_probeCount > kVeryManyProbes)
        delay = kVeryManyProbesDelay;
    else if (m_probeCount > kManyProbes)
        delay = kManyProbesDelay;
    if (m_scheduler)
        m_scheduler->schedule(delay, [this] { testForCaptivity(); });
}

void CaptivePortalMonitor::cancelPendingTests()
{
    if (m_scheduler)
        m_scheduler->cancel();
}

void CaptivePortalMonitor::startCaptiveServiceMonitoring()
{
    m_captiveService.setDelegate(this);
    m_captiveService.setNotifications();
}

void CaptivePortalMonitor::stopCaptiveServiceMonitoring()
{
    m_captiveService.setDelegate(nullptr);
    m_captiveService.unsetNotifications();
}

void CaptivePortalMonitor::ReportCaptivityResult(int a_result, int)
{
    if (a_result == kCaptivePortalDetected) {
        if (!m_captiveService.delegate())
            startCaptiveServiceMonitoring();
        if (m_delegate)
            m_delegate->CaptivePortalDetected(this);
    } else if (a_result == kCaptivePortalNotDetected) {
        if (m_delegate)
            m_delegate->CaptivePortalNotDetected(this);
    } else {
        ULOG_FN(LOGLEVEL_STANDARD, "CaptivePortalMonitor", "ReportCaptivityResult, Unknown ReportCaptivityResult",
                a_result);
    }
}

void CaptivePortalMonitor::CaptivePortalProbeInCaptiveNetwork(CaptivePortalProbe*)
{
    scheduleNextTestWithDelay(kCaptiveRetestDelay);
    ReportCaptivityResult(kCaptivePortalDetected);
}

void CaptivePortalMonitor::CaptivePortalProbeNotInCaptiveNetwork(CaptivePortalProbe*)
{
    ReportCaptivityResult(kCaptivePortalNotDetected);
}

void CaptivePortalMonitor::captiveSettingsChanged(const QVariantMap& a_settings)
{
    const int state = m_captiveService.getDetectionState(a_settings);
    cancelHttpProbe();
    if (state == CaptiveNetworkService::kDetectionCaptive)
        ReportCaptivityResult(kCaptivePortalDetected);
    else
        scheduleNextTestWithDelay(kSettledRetestDelay);
}

const QStringList& CaptivePortalMonitor::defaultSSIDExceptions()
{
    static const QStringList list{"swisscom", "attwifi", "Wayport_Access", "ATTMetroWiFi", "MOBILE", "ATTMETROWIFI"};
    return list;
}

QStringList CaptivePortalMonitor::getConnectedSSIDs()
{
    QStringList out;
    CFHolder<CFStringRef> name(
        CFStringCreateWithCString(kCFAllocatorDefault, kConnectivityServiceStoreName, kCFStringEncodingUTF8));
    CFHolder<SCDynamicStoreRef> store(SCDynamicStoreCreate(kCFAllocatorDefault, name.get(), nullptr, nullptr));
    if (!store)
        return out;
    CFHolder<CFStringRef> pattern(SCDynamicStoreKeyCreateNetworkInterfaceEntity(
        kCFAllocatorDefault, kSCDynamicStoreDomainState, kSCCompAnyRegex, kSCEntNetAirPort));
    if (!pattern) {
        ULOG_FN(LOGLEVEL_STANDARD, "CaptiveNetworkMonitor",
                "getConnectedSSIDs, Unable to create AirPort pattern array");
        return out;
    }
    const void* values[] = {pattern.get()};
    CFHolder<CFArrayRef> patterns(CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks));
    CFHolder<CFDictionaryRef> airports(SCDynamicStoreCopyMultiple(store.get(), nullptr, patterns.get()));
    if (!airports) {
        ULOG_FN(LOGLEVEL_STANDARD, "CaptiveNetworkService", "getConnectedSSIDs, Failed to copy AirPort settings");
        return out;
    }
    for (const QVariant& v : qtValue(airports.get()).toMap()) {
        const QVariant ssid = v.toMap().value(QStringLiteral("SSID_STR"));
        if (ssid.type() == QVariant::String)
            out.append(ssid.toString());
    }
    return out;
}

std::optional<QVariantMap> CaptivePortalMonitor::getProbeParams()
{
    const QStringList ssids = getConnectedSSIDs();
    QFile file(settingsPath());
    if (file.exists()) {
        // The settings file holds a small dictionary; a huge one is no settings file.
        if (file.size() > 4 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QVariant root = foundation::propertyListFromData(file.readAll());
        if (root.type() != QVariant::Map)
            return std::nullopt;
        const QVariantMap exceptions = root.toMap()
                                           .value(QStringLiteral("ProbeParameters"))
                                           .toMap()
                                           .value(QStringLiteral("SSIDExceptions"))
                                           .toMap();
        for (const QString& ssid : ssids) {
            const QVariant entry = exceptions.value(ssid);
            if (entry.type() == QVariant::Map)
                return entry.toMap();
        }
        return std::nullopt;
    }
    for (const QString& ssid : ssids)
        if (defaultSSIDExceptions().contains(ssid))
            return QVariantMap{{QStringLiteral("ProbeURL"), QString::fromLatin1(kCaptivePortalExceptionProbeURL)}};
    return std::nullopt;
}

QString CaptivePortalMonitor::defaultProbeUrl()
{
    const QVariantMap params = getProbeParams().value_or(QVariantMap());
    return params.contains(QStringLiteral("ProbeURL")) ? params.value(QStringLiteral("ProbeURL")).toString()
                                                       : QString::fromLatin1(kCaptivePortalDefaultProbeURL);
}

void CaptivePortalMonitor::setSystemSettingsPath(const QString& a_path)
{
    settingsPath() = a_path.isEmpty() ? QString::fromLatin1(kCaptiveNetworkSettingsPath) : a_path;
}
