#include <deskgate/windows/varo_DetailsController.h>
#include <deskgate/windows/WindowSupport.h>

#include <deskgate/StandaloneModel.h>
#include <deskgate/TunnelController.h>
#include <deskgate/shell/AppDelegate.h>
#include <deskgate/shell/ApplicationGlobals.h>
#include <deskgate/shell/DockIconManager.h>
#include <deskgate/shell/HumanReadableTraffic.h>

#include <desktop/Profile.h>
#include <desktop/UserPreference.h>

#include <foundation/UBundle.h>

#include <base/UErrorLog.h>
#include <base/ULogSettings.h>

#include <QButtonGroup>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

const char* const kMiscTabIdentifier = "MISC";

namespace {

const char* const kDetailsFn = "varo_DetailsController";
const char* const kRunnerProperty = "runner";
const char* const kIdentifierProperty = "identifier";
constexpr int kMiscLabelWidth = 32;
constexpr qint64 kSecondsPerDay = 86400;
constexpr int kTimeToLivePollSeconds = 5;
constexpr int kClockIntervalMs = 1000;
constexpr qint64 kMaxInfoPlistBytes = 4 * 1024 * 1024;
// The two other component bundles of the version list: the network-access bundle, and the
// inspection host plug-in inside the client's own bundle, where the logon view loads it from.
const char* const kPlugInBundle = "/Library/Internet Plug-Ins/Z7 IZI DUV Evevav.plugin";

// The outlets of the connection tab, in their order on screen, with their captions.
struct DetailField {
    const char* outlet;
    const char* caption;
};
const DetailField kFields[] = {
    {"out_Con_Status", "Status:"},
    {"out_Con_Server", "Server:"},
    {"out_Session_id", "Session ID:"},
    {"out_Tun_IP", "Client IP address:"},
    {"out_Tun_ProtoPort", "Protocol/Port:"},
    {"out_Tun_ProtoVer", "Security protocol:"},
    {"out_Tun_KeyAlg", "Key exchange:"},
    {"out_Tun_CipherAlg", "Cipher:"},
    {"out_Tun_HashAlg", "Hash:"},
    {"out_Tun_Compress", "Compression:"},
    {"out_Tun_Duration", "Duration:"},
    {"out_Tun_Idle", "Idle time:"},
    {"out_Tun_SessionTimeout", "Idle time-out:"},
    {"out_Prx_Proxy", "Proxy:"},
    {"out_Trf_Recv", "Received:"},
    {"out_Trf_Sent", "Sent:"},
    {"out_Trf_RecvComp", "Received compression:"},
    {"out_Trf_SendComp", "Sent compression:"},
};

QString none()
{
    return varoLocalizedStringForKey(QStringLiteral("None"), QStringLiteral("client details"));
}

QFont monaco()
{
    QFont font(QStringLiteral("Monaco"), 12);
    font.setStyleHint(QFont::Monospace);
    return font;
}

QString labelledLine(const QString& a_label, const QString& a_value)
{
    const int dots = kMiscLabelWidth - a_label.size();
    return QStringLiteral("\t%1%2: %3\n").arg(a_label, QString(dots > 0 ? dots : 0, QLatin1Char('.')), a_value);
}

QString header(const QString& a_title)
{
    return QStringLiteral("\n%1\n\n").arg(a_title);
}

// The bundle's information dictionary; empty when the folder or its list cannot be read.
QVariantMap bundleInfo(const QString& a_folder)
{
    if (a_folder.isEmpty() || !QFileInfo(a_folder).isDir())
        return {};
    QFile file(a_folder + QStringLiteral("/Contents/Info.plist"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxInfoPlistBytes)
        return {};
    return foundation::propertyListFromData(file.read(kMaxInfoPlistBytes)).toMap();
}

} // namespace

const DiagnosticCommands& systemDiagnosticCommands()
{
    // The system's DNS configuration, routing table and interface configuration.
    static const DiagnosticCommands commands{
        {QStringLiteral("/bin/cat"), QStringLiteral("/etc/resolv.conf")},
        {QStringLiteral("/sbin/ip"), QStringLiteral("route")},
        {QStringLiteral("/sbin/ip"), QStringLiteral("addr")},
    };
    return commands;
}

// Opening and closing of the window, however it happens.
class varo_DetailsController::WindowWatch final : public QObject {
public:
    explicit WindowWatch(varo_DetailsController& a_owner) : m_owner(a_owner) {}
    bool eventFilter(QObject* a_watched, QEvent* a_event) override
    {
        if (a_watched == m_owner.m_window.get()) {
            if (a_event->type() == QEvent::Show)
                m_owner.windowDidShow();
            else if (a_event->type() == QEvent::Hide)
                m_owner.windowWillClose();
        }
        return false;
    }

private:
    varo_DetailsController& m_owner;
};

varo_DetailsController::varo_DetailsController(VaroClientAppDelegateInterface* a_controller,
                                               const DiagnosticCommands& a_commands)
    : m_controller(a_controller), m_dnsTask(std::make_unique<varo_CLI_Wrapper>(this, a_commands.dns)),
      m_routeTask(std::make_unique<varo_CLI_Wrapper>(this, a_commands.route)),
      m_ipInfoTask(std::make_unique<varo_CLI_Wrapper>(this, a_commands.ipInfo)),
      m_timeoutTimer(std::make_unique<SessionTimeoutNotifier>()),
      m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    m_timeoutTimer->setDelegate(this);
    loadWindow();
    foundation::UNotificationCenter::defaultCenter().addObserver(this,
                                                                 QString::fromLatin1(STANDALONE_MODEL_NOTIFICATION_V1));
}

varo_DetailsController::~varo_DetailsController()
{
    stopObserving();
    m_window->removeEventFilter(m_watch.get());
    // The tab view's last signals while it goes must not reach the runners.
    QObject::disconnect(m_tabView, nullptr, this, nullptr);
    stopTimer();
    m_timeoutTimer->StopTimeToLiveRequests();
    m_timeoutTimer->setDelegate(nullptr);
    // The runners report to this controller until they are gone.
    m_dnsTask.reset();
    m_routeTask.reset();
    m_ipInfoTask.reset();
}

QWidget* varo_DetailsController::window() const
{
    return m_window.get();
}

QLabel* varo_DetailsController::field(const char* a_outlet) const
{
    return m_window->findChild<QLabel*>(QString::fromLatin1(a_outlet));
}

void varo_DetailsController::loadWindow()
{
    m_window = std::make_unique<QWidget>();
    QWidget* window = m_window.get();
    window->setObjectName(QStringLiteral("Details"));
    window->setWindowTitle(varoLocalizedStringForKey(QStringLiteral("Details"), QStringLiteral("details window")));
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->resize(640, 560);
    auto* layout = new QVBoxLayout(window);

    m_tabView = new QTabWidget(window);
    m_tabView->setObjectName(QStringLiteral("out_ContentTabView"));
    layout->addWidget(m_tabView, 1);

    auto* connection = new QWidget();
    auto* form = new QFormLayout(connection);
    for (const DetailField& field : kFields) {
        auto* value = new QLabel(none(), connection);
        value->setObjectName(QString::fromLatin1(field.outlet));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(varoLocalizedStringForKey(QString::fromLatin1(field.caption), QStringLiteral("details view")),
                     value);
    }
    m_tabView->addTab(connection,
                      varoLocalizedStringForKey(QStringLiteral("Connection"), QStringLiteral("details view")));

    const auto addTextTab = [this](const char* a_name, const char* a_title) {
        auto* view = new QPlainTextEdit();
        view->setObjectName(QString::fromLatin1(a_name));
        view->setReadOnly(true);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->setFont(monaco());
        m_tabView->addTab(view,
                          varoLocalizedStringForKey(QString::fromLatin1(a_title), QStringLiteral("details view")));
        return view;
    };
    m_dnsView = addTextTab("out_DNSConfigTextView", "DNS");
    m_routeView = addTextTab("out_RouteTableTextView", "Routes");
    m_ipConfigView = addTextTab("out_IPConfigTextView", "Interfaces");
    m_miscView = addTextTab("out_MiscellaneousTextView", "Miscellaneous");
    // Tabs 1 to 3 belong to the runners; the last one is the miscellaneous text.
    varo_CLI_Wrapper* runners[] = {m_dnsTask.get(), m_routeTask.get(), m_ipInfoTask.get()};
    for (int index = 1; index <= 3; ++index)
        m_tabView->widget(index)->setProperty(kRunnerProperty,
                                              QVariant::fromValue(static_cast<QObject*>(runners[index - 1])));
    m_tabView->widget(4)->setProperty(kIdentifierProperty, QString::fromLatin1(kMiscTabIdentifier));
    QObject::connect(m_tabView, &QTabWidget::currentChanged, this,
                     [this](int a_index) { tabViewWillSelectTabViewItem(a_index); });

    auto* bottom = new QHBoxLayout();
    auto* standard =
        new QRadioButton(varoLocalizedStringForKey(QStringLiteral("Standard logging"), QStringLiteral("details view")));
    standard->setObjectName(QStringLiteral("out_Logging_Standard"));
    auto* extended =
        new QRadioButton(varoLocalizedStringForKey(QStringLiteral("Extended logging"), QStringLiteral("details view")));
    extended->setObjectName(QStringLiteral("out_Logging_Extended"));
    m_loggingCell = new QButtonGroup(window);
    m_loggingCell->setObjectName(QStringLiteral("out_Logging_Cell"));
    m_loggingCell->addButton(standard, 0);
    m_loggingCell->addButton(extended, 1);
    QObject::connect(standard, &QRadioButton::clicked, this,
                     [this, standard] { act_setStandardLoggingLevel(standard); });
    QObject::connect(extended, &QRadioButton::clicked, this,
                     [this, extended] { act_setExtendedLoggingLevel(extended); });
    bottom->addWidget(standard);
    bottom->addWidget(extended);
    bottom->addStretch(1);
    auto* logs =
        new QPushButton(varoLocalizedStringForKey(QStringLiteral("View Logs..."), QStringLiteral("details view")));
    logs->setObjectName(QStringLiteral("viewLogsButton"));
    QObject::connect(logs, &QPushButton::clicked, this, [this, logs] { act_ViewLogs(logs); });
    bottom->addWidget(logs);
    m_networkDiagButton = new QPushButton(
        varoLocalizedStringForKey(QStringLiteral("Network Utility..."), QStringLiteral("details view")));
    m_networkDiagButton->setObjectName(QStringLiteral("networkDiagButton"));
    m_networkDiagButton->setEnabled(false);
    bottom->addWidget(m_networkDiagButton);
    layout->addLayout(bottom);

    m_watch = std::make_unique<WindowWatch>(*this);
    window->installEventFilter(m_watch.get());
}

StandaloneModel* varo_DetailsController::model() const
{
    return m_controller != nullptr ? m_controller->model() : nullptr;
}

std::optional<qint64> varo_DetailsController::idleSessionTimeout() const
{
    const StandaloneModel* current = model();
    if (current == nullptr || !current->tunnelConfiguration())
        return std::nullopt;
    const QString key = QStringLiteral("idle_session_timeout");
    if (!current->tunnelConfiguration()->contains(key))
        return std::nullopt;
    return current->tunnelConfiguration()->value(key).toLongLong();
}

void varo_DetailsController::showWindow()
{
    showWindowShowingDockIcon(m_window.get());
}

void varo_DetailsController::windowDidShow()
{
    m_windowExists = true;
    if (m_tunnelConnected) {
        StartSessionTimeoutNotifier();
        startTimer();
    }
    if (QAbstractButton* cell = m_loggingCell->button(ULogSettings::getLogLevel() > 62 ? 1 : 0))
        cell->setChecked(true);
    centreWindow(m_window.get());
}

void varo_DetailsController::windowWillClose()
{
    m_windowExists = false;
    StopSessionTimeoutNotifier();
    stopTimer();
}

void varo_DetailsController::setField(QLabel* a_field, const QString& a_text) const
{
    if (a_field != nullptr)
        a_field->setText(a_text);
}

void varo_DetailsController::setStatus(const char* a_key)
{
    setField(field("out_Con_Status"),
             varoLocalizedStringForKey(QString::fromLatin1(a_key), QStringLiteral("client state")));
}

void varo_DetailsController::restartRunners()
{
    m_dnsTask->startProcess();
    m_routeTask->startProcess();
    m_ipInfoTask->startProcess();
}

void varo_DetailsController::processNotification(const foundation::UNotificationRef& a_notification)
{
    if (forwardNotification(a_notification))
        return;
    const QVariantMap& info = a_notification->userInfo;
    const QString stateKey = QString::fromLatin1(StandaloneModelStateKey);
    if (!info.contains(stateKey))
        return;
    const int state = info.value(stateKey).toInt();
    switch (state) {
    case 5:
    case 6:
    case 7:
    case 8:
    case 14:
    case 15:
    case 16:
    case 17:
    case 21:
        restartRunners();
        break;
    default:
        break;
    }
    const auto* sender = static_cast<const StandaloneModel*>(a_notification->object);
    switch (state) {
    case kModelStartupFinished:
        setStatus("VPN Off");
        break;
    case kModelCreated:
        setStatus("Initializing...");
        break;
    case kModelInsideEnterprise:
        resetTunnelDetails();
        setStatus("LAN Detected");
        break;
    case kModelLogonInProgress:
    case kModelLoggedOn:
    case kModelLogonNeedsUser:
    case kModelTunnelConnecting:
        setField(field("out_Prx_Proxy"), none());
        setStatus("Connecting");
        break;
    case kModelLoggedOut:
        resetTunnelDetails();
        setStatus("VPN Off");
        setField(field("out_Session_id"), QString());
        break;
    case kModelSystemSleeps:
    case kModelSessionFailed:
    case kModelTunnelFailed:
    case kModelCaptivePortal:
        resetTunnelDetails();
        setStatus("VPN Off");
        break;
    case kModelTunnelConnected: {
        m_tunnelConnected = true;
        StartSessionTimeoutNotifier();
        startTimer();
        setStatus("VPN On");
        const StandaloneModel* current = sender != nullptr ? sender : model();
        setField(field("out_Session_id"), current != nullptr ? current->sid() : QString());
        break;
    }
    case kModelTunnelReconnecting:
        m_tunnelConnected = false;
        StopSessionTimeoutNotifier();
        stopTimer();
        setField(field("out_Tun_Idle"), none());
        setField(field("out_Tun_Duration"), none());
        setField(field("out_Prx_Proxy"), none());
        setStatus("Connecting");
        break;
    case kModelTunnelOff:
        resetTunnelDetails();
        setStatus("VPN Off, User Logged In");
        break;
    case kModelTunnelStatistics: {
        setField(field("out_Trf_Recv"),
                 humanReadableTraffic(info.value(QString::fromLatin1(TunnelControllerStatInTotalKey)).toLongLong()));
        setField(field("out_Trf_Sent"),
                 humanReadableTraffic(info.value(QString::fromLatin1(TunnelControllerStatOutTotalKey)).toLongLong()));
        const QString compression =
            varoLocalizedStringForKey(QStringLiteral("Compression:"), QStringLiteral("details view"));
        setField(field("out_Trf_RecvComp"),
                 QStringLiteral("%1 %2%").arg(
                     compression, info.value(QString::fromLatin1(TunnelControllerStatInCompKey)).toString()));
        setField(field("out_Trf_SendComp"),
                 QStringLiteral("%1 %2%").arg(
                     compression, info.value(QString::fromLatin1(TunnelControllerStatOutCompKey)).toString()));
        break;
    }
    case kModelTunnelDetails: {
        const QByteArray text = info.value(QString::fromLatin1(TunnelControllerDetailsKey)).toByteArray();
        m_tunnelDetails.removeAll();
        m_tunnelDetails.fromString(text.constData());
        const std::optional<qint64> timeout = idleSessionTimeout();
        if (!timeout)
            setField(field("out_Tun_SessionTimeout"),
                     varoLocalizedStringForKey(QStringLiteral("Unknown"), QStringLiteral("client details")));
        else if (*timeout == 0)
            setField(field("out_Tun_SessionTimeout"),
                     varoLocalizedStringForKey(QStringLiteral("Unlimited"), QStringLiteral("client details")));
        else
            setField(field("out_Tun_SessionTimeout"), durationString(*timeout));
        refreshTunnelFields();
        break;
    }
    case kModelTunnelProxy: {
        const QString key = QString::fromLatin1(TunnelControllerProxyInfoKey);
        if (info.contains(key))
            setField(field("out_Prx_Proxy"), info.value(key).toString());
        break;
    }
    case kModelCurrentServerChanged: {
        const StandaloneModel* current = sender != nullptr ? sender : model();
        const std::shared_ptr<ProfileServerItem> server = current != nullptr ? current->currentServer() : nullptr;
        const QString text =
            server ? server->address().toString()
                   : varoLocalizedStringForKey(QStringLiteral("Not configured."), QStringLiteral("client details"));
        setField(field("out_Con_Server"), text);
        if (QLabel* label = field("out_Con_Server"))
            label->setToolTip(text);
        break;
    }
    case kModelNoConnectivity:
        setStatus("No Connectivity");
        break;
    default:
        break;
    }
}

void varo_DetailsController::resetTunnelDetails()
{
    setField(field("out_Prx_Proxy"), none());
    m_tunnelConnected = false;
    StopSessionTimeoutNotifier();
    stopTimer();
    setField(field("out_Tun_Idle"), none());
    setField(field("out_Tun_SessionTimeout"), none());
    setField(field("out_Tun_Duration"), none());
    m_tunnelDetails.removeAll();
    refreshTunnelFields();
}

void varo_DetailsController::refreshTunnelFields()
{
    const auto value = [this](const char* a_name) {
        return m_tunnelDetails.isVarSet(a_name) ? QString::fromUtf8(m_tunnelDetails.getVar(a_name).c_str()) : none();
    };
    const QString ip = value("X-VPN-client-IP");
    setField(field("out_Tun_IP"), ip);
    field("out_Tun_IP")->setToolTip(ip);
    setField(field("out_Tun_ProtoPort"),
             QStringLiteral("%1/%2").arg(value("TunnelTransportProto"), value("TunnelPort")));
    setField(field("out_Tun_ProtoVer"), value("TunnelTransportSecurityProto"));
    setField(field("out_Tun_KeyAlg"), value("TunnelTransportSecurityExchAlgo"));
    setField(field("out_Tun_CipherAlg"), value("TunnelTransportSecurityCipherAlgo"));
    setField(field("out_Tun_HashAlg"), value("TunnelTransportSecurityHashAlgo"));
    const bool gzip = m_tunnelDetails.isVarSet("NegotiateGZIPCompression") &&
                      m_tunnelDetails.getVar("NegotiateGZIPCompression") == "Enabled";
    setField(field("out_Tun_Compress"), gzip ? QStringLiteral("GZIP") : none());
}

QString varo_DetailsController::durationString(qint64 a_seconds)
{
    const qint64 s = a_seconds < 0 ? 0 : a_seconds;
    const qint64 rest = s % kSecondsPerDay;
    const QString clock = QStringLiteral("%1:%2:%3")
                              .arg(rest / 3600, 2, 10, QLatin1Char('0'))
                              .arg(rest % 3600 / 60, 2, 10, QLatin1Char('0'))
                              .arg(rest % 60, 2, 10, QLatin1Char('0'));
    if (s < kSecondsPerDay)
        return clock;
    return QStringLiteral("%1 day(s) %2").arg(s / kSecondsPerDay).arg(clock);
}

void varo_DetailsController::updateIdleTime(int32_t a_ttl)
{
    const std::optional<qint64> timeout = idleSessionTimeout();
    if (!timeout)
        setField(field("out_Tun_Idle"),
                 varoLocalizedStringForKey(QStringLiteral("Unknown"), QStringLiteral("client details")));
    else if (*timeout == 0)
        setField(field("out_Tun_Idle"), QStringLiteral("0"));
    else
        setField(field("out_Tun_Idle"), durationString(*timeout - a_ttl));
}

void varo_DetailsController::startTimer()
{
    if (!m_windowExists || m_durationTimer)
        return;
    const StandaloneModel* current = model();
    const QDateTime start =
        current != nullptr ? StandaloneModel::sessionStartDate(current->tunnelConfiguration().value_or(QVariantMap()))
                           : QDateTime();
    if (!start.isValid()) {
        ULOG_FN(LOGLEVEL_ERROR, kDetailsFn, "session start date not found");
        return;
    }
    m_sessionStart = start;
    m_durationTimer = std::make_unique<QTimer>();
    m_durationTimer->setInterval(kClockIntervalMs);
    QObject::connect(m_durationTimer.get(), &QTimer::timeout, this, [this] { timerShow(); });
    m_durationTimer->start();
}

void varo_DetailsController::stopTimer()
{
    m_durationTimer.reset();
}

void varo_DetailsController::timerShow()
{
    setField(field("out_Tun_Duration"), durationString(m_sessionStart.secsTo(m_clock())));
    if (m_ttlLast == 0) {
        const std::optional<qint64> timeout = idleSessionTimeout();
        if (!timeout || *timeout == 0)
            return;
        m_ttlLast = static_cast<int32_t>(*timeout);
    }
    --m_ttlLast;
    updateIdleTime(m_ttlLast);
}

void varo_DetailsController::StartSessionTimeoutNotifier()
{
    if (!m_windowExists || m_timeoutTimer->hasTimer())
        return;
    const std::optional<qint64> timeout = idleSessionTimeout();
    const StandaloneModel* current = model();
    if (timeout && *timeout != 0 && current != nullptr)
        m_timeoutTimer->GetTimeToLive(current->urlForCurrentHost(), kTimeToLivePollSeconds);
    else
        setField(field("out_Tun_Idle"), none());
}

void varo_DetailsController::StopSessionTimeoutNotifier()
{
    m_timeoutTimer->StopTimeToLiveRequests();
}

void varo_DetailsController::sessionTimeoutNotifierTimeoutNotification(SessionTimeoutNotifierInterface* /*a_notifier*/,
                                                                       int /*a_type*/, qint64 /*a_time*/)
{
}

void varo_DetailsController::sessionTimeoutNotifierTimeToLiveSuccess(SessionTimeoutNotifierInterface* /*a_notifier*/,
                                                                     int32_t a_value)
{
    m_ttlLast = a_value;
    updateIdleTime(a_value);
}

void varo_DetailsController::sessionTimeoutNotifierTimeToLiveFailed(SessionTimeoutNotifierInterface* /*a_notifier*/,
                                                                    const NSError& /*a_error*/)
{
}

void varo_DetailsController::act_setStandardLoggingLevel(QObject* /*a_sender*/)
{
    if (errorLog != nullptr)
        errorLog->SetLogLevel(LOGSETTING_STANDARD);
    ULogSettings::setLogLevel(LOGSETTING_STANDARD);
}

void varo_DetailsController::act_setExtendedLoggingLevel(QObject* /*a_sender*/)
{
    if (errorLog != nullptr)
        errorLog->SetLogLevel(LOGSETTING_EXTENDED);
    ULogSettings::setLogLevel(LOGSETTING_EXTENDED);
}

void varo_DetailsController::act_ViewLogs(QObject* a_sender)
{
    if (m_controller != nullptr)
        m_controller->act_ShowLogs(a_sender);
}

void varo_DetailsController::act_NetworkDiag(QObject* /*a_sender*/)
{
    ULOG_FN(LOGLEVEL_STANDARD, kDetailsFn, "No network utility on this system");
}

void varo_DetailsController::tabViewWillSelectTabViewItem(int a_index)
{
    QWidget* page = m_tabView->widget(a_index);
    if (page == nullptr)
        return;
    if (auto* runner = qobject_cast<QObject*>(page->property(kRunnerProperty).value<QObject*>())) {
        for (varo_CLI_Wrapper* task : {m_dnsTask.get(), m_routeTask.get(), m_ipInfoTask.get()})
            if (task == runner)
                task->startProcess();
        return;
    }
    if (page->property(kIdentifierProperty).toString() == QLatin1String(kMiscTabIdentifier)) {
        m_miscView->setFont(monaco());
        m_miscView->setPlainText(getMiscDetails());
    }
}

QPlainTextEdit* varo_DetailsController::viewForRunner(const varo_CLI_Wrapper* a_runner) const
{
    if (a_runner == nullptr)
        return nullptr;
    if (a_runner == m_routeTask.get())
        return m_routeView;
    if (a_runner == m_ipInfoTask.get())
        return m_ipConfigView;
    if (a_runner == m_dnsTask.get())
        return m_dnsView;
    return nullptr;
}

void varo_DetailsController::processStarted(varo_CLI_Wrapper* a_sender)
{
    if (QPlainTextEdit* view = viewForRunner(a_sender))
        view->clear();
}

void varo_DetailsController::appendOutputWithString(const QString& a_text, varo_CLI_Wrapper* a_sender)
{
    QPlainTextEdit* view = viewForRunner(a_sender);
    if (view == nullptr)
        return;
    view->setFont(monaco());
    view->moveCursor(QTextCursor::End);
    view->insertPlainText(a_text);
}

void varo_DetailsController::processFinished(varo_CLI_Wrapper* /*a_sender*/) {}

QString varo_DetailsController::getMiscDetails() const
{
    QString text = header(varoLocalizedStringForKey(QStringLiteral("Version Information")));
    const QString bundle = foundation::UBundle::mainBundle().bundlePath();
    for (const QString& folder : {bundle, QString::fromLatin1(kPlugInBundle),
                                  bundle + QLatin1Char('/') + QString::fromLatin1(kInspectionHostPlugIn)}) {
        const QVariantMap info = bundleInfo(folder);
        if (!info.isEmpty())
            text += labelledLine(info.value(QStringLiteral("CFBundleExecutable")).toString(),
                                 info.value(QStringLiteral("CFBundleVersion")).toString());
    }
    const StandaloneModel* current = model();
    const std::shared_ptr<Profile> profile = current != nullptr ? current->_userProfile() : nullptr;
    if (!profile)
        return text;
    text += header(varoLocalizedStringForKey(QStringLiteral("Server List")));
    for (const std::shared_ptr<ProfileServerItem>& server : profile->servers()) {
        if (!server)
            continue;
        text += labelledLine(
            varoLocalizedStringForKey(QStringLiteral("Address"), QStringLiteral("Address in monospace font.")),
            server->address().toString());
        text +=
            labelledLine(varoLocalizedStringForKey(QStringLiteral("Alias"), QStringLiteral("Alias in monospace font.")),
                         server->alias());
    }
    text += header(varoLocalizedStringForKey(QStringLiteral("DNS Suffix List for Internal Network Identification"),
                                             QStringLiteral("DNS Suffix List")));
    if (const std::shared_ptr<ProfileLocationItem> location = profile->locations.load())
        for (const QString& suffix : location->dnsSuffixes.load())
            text += QStringLiteral("\t%1\n").arg(suffix);
    return text;
}
