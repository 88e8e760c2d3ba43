#include <plugin/InspectorController.h>

#include <vettorclient/VettorControl.h>
#include <posture/MachineCertChecker.h>

#include <foundation/UBundle.h>

#include <base/HomeFolder.h>
#include <base/UErrorLog.h>

#include <QDir>
#include <QMetaObject>
#include <QObject>

#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace lumo {

const char* const kInspectorControllerDomain = "InspectorController";

namespace {

NSError controllerError(qint64 a_code, const QString& a_description)
{
    NSError e;
    e.domain = QString::fromLatin1(kInspectorControllerDomain);
    e.code = a_code;
    e.userInfo.insert(QString::fromLatin1(NSLocalizedDescriptionKey), a_description);
    return e;
}

} // namespace

std::optional<uint32_t> CheckTypeForInspector(const QString& a_id)
{
    static const struct {
        const char* id;
        uint32_t type;
    } table[] = {
        {"process_checker_inspector", 0},      {"file_checker_inspector", 1}, {"oesis_v3_inspector", 2},
        {"machine_info_checker_inspector", 4}, {"oesis_v4_inspector", 6},
    };
    for (const auto& e : table)
        if (a_id == QLatin1String(e.id))
            return e.type;
    return std::nullopt;
}

// One worker's hand-over: the main thread takes the result, or the controller is gone.
struct InspectorController::Handover {
    std::mutex lock;
    std::condition_variable cv;
    bool abandoned = false;
    unsigned pending = 0; // results posted and not yet taken
};

InspectorController::InspectorController(const std::string& a_inspectorsFolder)
    : m_receiver(std::make_unique<QObject>()), m_handover(std::make_shared<Handover>())
{
    const std::string folder =
        a_inspectorsFolder.empty() ? q7::system::HomeFolder() + "/Library/V7Adivirev/Inspectors/" : a_inspectorsFolder;
    m_manager = std::make_unique<InspectorManagerBase>(folder, manager_functions{managerGetURL, managerSendResults});
    ULOG_EXT("InspectorController, Initialized");
}

InspectorController::~InspectorController()
{
    {
        std::lock_guard<std::mutex> l(m_handover->lock);
        m_handover->abandoned = true;
    }
    m_handover->cv.notify_all();
    m_receiver.reset(); // its queued results go with it
    m_manager.reset();
    ULOG_EXT("InspectorController, Deinitialized");
}

std::string InspectorController::GetVettorPath() const
{
    if (!m_vettorPath.empty())
        return m_vettorPath;
    const QString bundle = foundation::UBundle::mainBundle().bundlePath();
    return QFile::encodeName(QDir(bundle).filePath(QStringLiteral("Contents/Helpers/Vettor"))).toStdString();
}

std::string InspectorController::GetUrl() const
{
    return ascii(m_info.hostRootURL());
}
std::string InspectorController::GetSid() const
{
    return ascii(m_info.session());
}
std::string InspectorController::GetNonce() const
{
    return ascii(m_info.nonce());
}

void InspectorController::deliver(const QString& a_result)
{
    if (m_executing)
        ++m_callbacks;
    if (m_delegate)
        m_delegate->inspectorControllerSuccessfully(a_result);
}

void InspectorController::executeVettor()
{
    const QString id = text(m_info.ID());
    if (const std::optional<uint32_t> type = CheckTypeForInspector(id)) {
        m_checkType = *type & ~q7::kVettorContinuousBit;
        if (text(m_info.continuousCheck()) == QLatin1String("1"))
            m_checkType |= q7::kVettorContinuousBit;
        // Everything the worker needs, taken here: the worker touches nothing of the controller.
        const std::string path = GetVettorPath(), url = GetUrl(), sid = GetSid(), nonce = GetNonce();
        const bool oesis = id == QLatin1String("oesis_v4_inspector") || id == QLatin1String("oesis_v3_inspector");
        const QByteArray request = (oesis ? text(m_info.agentExpression()) : text(m_info.data())).toLatin1();
        const uint32_t checkType = m_checkType;
        std::shared_ptr<Handover> handover = m_handover;
        QObject* receiver = m_receiver.get();
        InspectorController* self = this;
        std::thread([=] {
            QString result = QString::fromLatin1(kNoResult);
            ULOG_EXT("Executing specific check\n");
            try {
                q7::VettorControlPosix vettor(path, url, sid, nonce);
                q7::Bytes reply;
                vettor.PerformCheckPosix(checkType, q7::Bytes(request.begin(), request.end()), reply);
                // The text ends at a zero byte.
                result = QString::fromLatin1(QByteArray(reply.data(), static_cast<int>(reply.size())).constData());
            } catch (const std::exception& e) {
                ULOG_ERROR("Failed because:, %1", e.what());
            } catch (...) {
                ULOG_ERROR("Failed because: Internal error");
            }
            std::unique_lock<std::mutex> l(handover->lock);
            if (handover->abandoned)
                return;
            ++handover->pending;
            QMetaObject::invokeMethod(
                receiver,
                [self, handover, result] {
                    {
                        std::lock_guard<std::mutex> g(handover->lock);
                        if (handover->abandoned)
                            return;
                    }
                    ULOG_EXT("InspectorController, Threaded Inspector Agent finished successfully");
                    // The controller lives: its receiver ran this. The delegate may destroy it.
                    InspectorControllerProtocol* delegate = self->m_delegate;
                    {
                        std::lock_guard<std::mutex> g(handover->lock);
                        --handover->pending;
                    }
                    handover->cv.notify_all();
                    if (delegate)
                        delegate->inspectorControllerSuccessfully(result);
                },
                Qt::QueuedConnection);
            // Until the main thread has taken it, or the controller has gone.
            handover->cv.wait(l, [&] { return handover->abandoned || handover->pending == 0; });
        }).detach();
        return;
    }
    if (id == QLatin1String(kMachineCertInspector)) {
        if (executeMachineCertInspector())
            return;
    } else {
        ULOG_ERROR("ERROR! Uknown inspector ID");
    }
    ULOG_ERROR("failed, sending 0 results");
    _instance_handle handle{nullptr, nullptr, this};
    managerSendResults(&handle, kNoResult);
}

bool InspectorController::executeMachineCertInspector()
{
    const QByteArray data = text(m_info.data()).toLatin1();
    if (data.isEmpty()) {
        ULOG_ERROR("Inspector doesnt have data to process");
        return false;
    }
    try {
        const std::vector<char> request(data.begin(), data.end());
        MachineCertChecker checker(request);
        std::vector<char> output;
        if (!checker.DoRun(checker.m_request, output))
            ULOG_ERROR("check failed");
        _instance_handle handle{nullptr, nullptr, this};
        const std::string result(output.begin(), output.end());
        managerSendResults(&handle, result.c_str());
        return true;
    } catch (...) {
        ULOG_ERROR("Exception in machine cert checker");
        return false;
    }
}

void InspectorController::executeInspector()
{
    const std::string id = text(m_info.ID()).toStdString();
    ULOG_EXT("InspectorController, Execute Inspector, ID, %1", id);
    _instance_handle handle{nullptr, nullptr, nullptr};
    _inspector_func_list* list = nullptr;
    std::optional<NSError> error;
    const int rc = m_manager->OpenInspector(id, &list);
    if (rc != 0 || list == nullptr) {
        ULOG_ERROR("InspectorController, Cannot open inspector, reason, %1", rc);
        error = controllerError(-10009, QStringLiteral("Cannot open inspector"));
    } else if (const int created = list->create ? list->create(&handle) : -1; created != 0) {
        ULOG_ERROR("InspectorController, Cannot create inspector instance, reason, %1", created);
        error = controllerError(-10009, QStringLiteral("Cannot create inspector instance"));
    } else {
        handle.owner = this;
        const QByteArray data = text(m_info.data()).toLatin1();
        m_executing = true;
        m_callbacks = 0;
        const int executed = list->execute ? list->execute(&handle, data.constData(), nullptr) : -1;
        m_executing = false;
        if (executed != 0) {
            ULOG_ERROR("InspectorController, Cannot execute inspector, reason, %1", executed);
            error = controllerError(-10010, QStringLiteral("Cannot execute inspector"));
        } else if (m_callbacks == 0) {
            // The library's contract is a result during execute: without one the exchange would stall.
            ULOG_ERROR("InspectorController, Inspector returned without a result");
            error = controllerError(-10010, QStringLiteral("Inspector returned without a result"));
        }
    }
    if (list && list->destroy && handle.instance)
        list->destroy(&handle);
    if (error && m_delegate)
        m_delegate->inspectorControllerFailed(*error);
}

int InspectorController::managerSendResults(void* a_handle, const char* a_text)
{
    auto* handle = static_cast<_instance_handle*>(a_handle);
    auto* owner = handle ? static_cast<InspectorController*>(handle->owner) : nullptr;
    if (owner == nullptr) {
        ULOG_ERROR("InspectorController, Wrong response from inspector, Internal pointer corrupted");
        return 0;
    }
    ULOG_EXT("InspectorController, Inspector Agent finished successfully");
    owner->deliver(QString::fromLatin1(a_text ? a_text : ""));
    return 0;
}

int InspectorController::managerGetURL(void*, const char*)
{
    ULOG_STD(
        "InspectorController, Unsupported function was called from inspector agent, managerGetURL is not implemented");
    return 0;
}

std::optional<InspectorVersion> InspectorController::inspectorVersion()
{
    const std::string id = text(m_info.ID()).toStdString();
    std::string version;
    if (m_manager->GetInspectorVersion(id, version) != 0)
        return std::nullopt;
    m_manager->CloseInspector(id);
    return InspectorVersion::versionWithString(QString::fromLatin1(version.c_str()));
}

std::optional<InspectorVersion> InspectorController::getOesisVersion()
{
    ULOG_EXT("retrieving oesis version");
    try {
        q7::VettorControlPosix vettor(GetVettorPath(), GetUrl(), GetSid(), GetNonce());
        q7::Bytes reply;
        if (!vettor.PerformVersion(reply, q7::kVettorCmdOesisVersion))
            return std::nullopt;
        const QString version =
            QString::fromLatin1(QByteArray(reply.data(), static_cast<int>(reply.size())).constData());
        ULOG_EXT("version=%1\n", cs(version));
        return InspectorVersion::versionWithString(version);
    } catch (const std::exception& e) {
        ULOG_ERROR("Failed, error:, %1", e.what());
        return std::nullopt;
    }
}

bool InspectorController::installOesisLibs(const std::string& a_path, const std::string& a_signature,
                                           const std::string& a_version)
{
    ULOG_EXT("installing Oesis libs");
    try {
        q7::VettorControlPosix vettor(GetVettorPath(), GetUrl(), GetSid(), GetNonce());
        q7::Bytes reply;
        return vettor.PerformInstall(a_path, a_signature, a_version, reply, q7::kVettorCmdInstall);
    } catch (const std::exception& e) {
        ULOG_ERROR("Failed, error:, %1", e.what());
        return false;
    }
}

std::optional<InspectorVersion> InspectorController::getVettorVersion()
{
    try {
        q7::VettorControlPosix vettor(GetVettorPath(), GetUrl(), GetSid(), GetNonce());
        q7::Bytes reply;
        // Whatever text came back is read as the version: "0.0.0.0" when none did.
        vettor.PerformVersion(reply, q7::kVettorCmdVersion);
        return InspectorVersion::versionWithString(
            QString::fromLatin1(QByteArray(reply.data(), static_cast<int>(reply.size())).constData()));
    } catch (const std::exception& e) {
        ULOG_ERROR("Failed, error:, %1", e.what());
    } catch (...) {
        ULOG_ERROR("Internal error");
    }
    return std::nullopt;
}

bool InspectorController::stopVettor()
{
    try {
        return q7::PerformForceStop(GetVettorPath(), GetSid());
    } catch (const std::exception& e) {
        ULOG_ERROR("Failed, error:, %1", e.what());
    } catch (...) {
        ULOG_ERROR("Internal error");
    }
    return false;
}

} // namespace lumo
