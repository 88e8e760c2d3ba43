// InspectorController: runs the inspector the current description names and reports one result
// text to its delegate (the view): posture checks by vettor (the host bundle's
// "Contents/Helpers/Vettor") on a worker thread whose result the main thread takes, the
// machine-certificate check in process, and older inspector libraries through the manager. It
// also reads the installed OESIS version and installs packages through vettor (blocking).
//
// Main thread only, except the worker. No process-wide signal handler is installed: the
// posture-check client reaps exactly the processes it started. A worker's result for a
// controller that is gone (the page was left mid-check) is dropped.
#pragma once

#include <plugin/InspectorInfo.h>
#include <plugin/InspectorManagerBase.h>

#include <desktop/UserPreference.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QObject;

namespace lumo {

extern const char* const kInspectorControllerDomain; // "InspectorController"

class InspectorControllerProtocol {
public:
    virtual void inspectorControllerFailed(const NSError& a_error) = 0;
    virtual void inspectorControllerSuccessfully(const QString& a_result) = 0;

protected:
    ~InspectorControllerProtocol() = default;
};

// Check types sent to vettor for the server inspectors; none for the others.
std::optional<uint32_t> CheckTypeForInspector(const QString& a_id);
inline constexpr char kMachineCertInspector[] = "machine_cert_checker_inspector";
inline constexpr char kNoResult[] = "result=0";

class InspectorController {
public:
    // a_inspectorsFolder: the legacy libraries' folder; empty means the user's
    // home + "/Library/V7Adivirev/Inspectors/".
    explicit InspectorController(const std::string& a_inspectorsFolder = std::string());
    ~InspectorController();
    InspectorController(const InspectorController&) = delete;
    InspectorController& operator=(const InspectorController&) = delete;

    InspectorInfo& inspInfo() { return m_info; }
    void setInspInfo(const InspectorInfo& a_info) { m_info = a_info; }
    InspectorControllerProtocol* delegate() const { return m_delegate; }
    void setDelegate(InspectorControllerProtocol* a_delegate) { m_delegate = a_delegate; }

    void executeVettor();
    void executeInspector();
    std::optional<InspectorVersion> inspectorVersion();
    std::optional<InspectorVersion> getOesisVersion();
    bool installOesisLibs(const std::string& a_path, const std::string& a_signature, const std::string& a_version);
    // The server's own version (command 2), none when it cannot be asked; no flow asks it.
    std::optional<InspectorVersion> getVettorVersion();
    // The session's socket-transport server told to stop; false (logged) when none could be reached.
    bool stopVettor();

    // The host bundle's "Contents/Helpers/Vettor"; tests point it elsewhere.
    std::string GetVettorPath() const;
    void setVettorPath(const std::string& a_path) { m_vettorPath = a_path; }
    std::string GetUrl() const;
    std::string GetSid() const;
    std::string GetNonce() const;
    uint32_t checkType() const { return m_checkType; }

    // The callbacks given to the legacy libraries.
    static int managerSendResults(void* a_handle, const char* a_text);
    static int managerGetURL(void* a_handle, const char* a_text);

    InspectorManagerBase& manager() { return *m_manager; }

private:
    struct Handover;
    bool executeMachineCertInspector();
    void deliver(const QString& a_result);

    std::unique_ptr<InspectorManagerBase> m_manager;
    InspectorInfo m_info;
    uint32_t m_checkType = 0;
    InspectorControllerProtocol* m_delegate = nullptr;
    std::string m_vettorPath;
    std::unique_ptr<QObject> m_receiver; // the main thread's end of the workers' hand-over
    std::shared_ptr<Handover> m_handover;
    bool m_executing = false; // inside a legacy library's execute
    int m_callbacks = 0;      // results it reported during that call
};

} // namespace lumo
