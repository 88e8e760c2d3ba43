#include <posture/OesisChecker.h>

#include <posture/OesisInstaller.h>

#include <base/UErrorLog.h>
#include <base/UException.h>

#include <unistd.h>

namespace {

// Fills the output with the library's answer; a later answer replaces an earlier one.
class ResultHandler : public OesisResultHandler {
public:
    explicit ResultHandler(std::vector<char>& a_output) : m_output(a_output) {}
    void Handle(const char* a_pData, uint32_t a_nLength) override
    {
        if (a_pData == nullptr)
            a_nLength = 0;
        m_output.assign(a_pData, a_pData + a_nLength);
    }

private:
    std::vector<char>& m_output;
};

} // namespace

std::string OesisChecker::GetInspectorFileName(int a_nApi)
{
    const std::string folder = OesisInstaller::getInspectorsFolder();
    if (folder.empty()) {
        ULOG_FN(LOGLEVEL_ERROR, __func__, "cannot get home dir of user");
        return std::string();
    }
    return folder + "/" + (a_nApi == API4 ? "OesisInspector4.dylib" : "OesisInspector.dylib");
}

std::shared_ptr<DynamicLib> OesisChecker::GetDynamicOesisLib(int a_nApi)
{
    return std::make_shared<DynamicLib>(GetInspectorFileName(a_nApi).c_str(), ::geteuid() == 0);
}

std::shared_ptr<DynamicLib> OesisChecker::SharedLib(int a_nApi)
{
    static std::shared_ptr<DynamicLib> s_oesisLib;
    static std::shared_ptr<DynamicLib> s_oesisLib4;
    std::shared_ptr<DynamicLib>& lib = a_nApi == API4 ? s_oesisLib4 : s_oesisLib;
    if (!lib)
        lib = GetDynamicOesisLib(a_nApi);
    return lib;
}

OesisChecker::OesisChecker(const std::vector<char>& a_request, std::shared_ptr<DynamicLib> a_lib, int a_nApi)
    : CheckerBase(a_request), m_lib(std::move(a_lib)), m_nApi(a_nApi)
{
    ULOG_RAW("%1", "Checking for security software...");
    if (!m_lib)
        UTHROW(-1, "EXCEPTION - %s", "Failed to create Oesis inspector");
    m_pCreate = reinterpret_cast<OesisCreateInspectorFn>(m_lib->Get(kOesisCreateInspector));
    m_pDelete = reinterpret_cast<OesisDeleteInspectorFn>(m_lib->Get(kOesisDeleteInspector));
    m_pInspector = m_pCreate();
    if (m_pInspector == nullptr)
        UTHROW(-1, "EXCEPTION - %s", "Failed to create Oesis inspector");
}

OesisChecker::~OesisChecker()
{
    if (m_pInspector != nullptr)
        m_pDelete(m_pInspector);
}

bool OesisChecker::DoRun(const std::vector<char>& a_request, std::vector<char>& a_output)
{
    ResultHandler handler(a_output);
    return m_pInspector->Check(a_request.data(), static_cast<uint32_t>(a_request.size()), &handler) == 0;
}
