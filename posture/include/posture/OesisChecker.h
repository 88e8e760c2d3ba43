// The OESIS check (types 2 and 6): the request goes, unread, to the OPSWAT inspector library of
// the inspector API (3: "OesisInspector.dylib", 4: "OesisInspector4.dylib" in the inspectors
// folder), whose answer becomes the output and whose status 0 passes. A privileged process loads
// only a library that root alone can have written. Loading failures throw UException.
#pragma once

#include <posture/CheckerBase.h>
#include <posture/DynamicLib.h>
#include <posture/OesisInspector.h>

#include <memory>
#include <string>

class OesisChecker : public CheckerBase {
public:
    // Inspector APIs.
    enum API { API3 = 3, API4 = 4 };

    // The library file of the API; "" (logged) when a user's home folder is unknown.
    static std::string GetInspectorFileName(int a_nApi);
    // Loads that file; as root only one owned and writable by root alone, in such folders.
    static std::shared_ptr<DynamicLib> GetDynamicOesisLib(int a_nApi);
    // The process-wide library of the API, loaded on first use and kept until the process ends.
    static std::shared_ptr<DynamicLib> SharedLib(int a_nApi);

    // Creates the inspector object (throws when the library lacks an entry point or gives none).
    OesisChecker(const std::vector<char>& a_request, std::shared_ptr<DynamicLib> a_lib, int a_nApi);
    ~OesisChecker() override;
    uint32_t CheckType() const override { return m_nApi == API4 ? CHECK_TYPE_OESIS4 : CHECK_TYPE_OESIS3; }
    bool DoRun(const std::vector<char>& a_request, std::vector<char>& a_output) override;

private:
    std::shared_ptr<DynamicLib> m_lib;
    OesisCreateInspectorFn m_pCreate = nullptr;
    OesisDeleteInspectorFn m_pDelete = nullptr;
    OesisInspectorObject* m_pInspector = nullptr;
    int m_nApi;
};
