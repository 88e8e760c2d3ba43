#include <posture/CheckerBase.h>

#include <posture/FileChecker.h>
#include <posture/MachineCertChecker.h>
#include <posture/MachineInfoChecker.h>
#include <posture/OesisChecker.h>
#include <posture/ProcessChecker.h>

#include <stdexcept>

uint32_t LogoutReasonForCheckType(uint32_t a_nType)
{
    switch (a_nType) {
    case CHECK_TYPE_PROCESS:
        return 0x6004;
    case CHECK_TYPE_FILE:
        return 0x6003;
    case CHECK_TYPE_OESIS3:
    case CHECK_TYPE_OESIS4:
        return 0x6005;
    case CHECK_TYPE_MACHINE_CERT:
        return 0x6006;
    case CHECK_TYPE_MACHINE_INFO:
        return 0x6007;
    default:
        return 6;
    }
}

std::shared_ptr<CheckerBase> MakeChecker(uint32_t a_nType, const std::vector<char>& a_request)
{
    switch (a_nType) {
    case CHECK_TYPE_PROCESS:
        return std::make_shared<ProcessChecker>(a_request);
    case CHECK_TYPE_FILE:
        return std::make_shared<FileChecker>(a_request);
    case CHECK_TYPE_OESIS3:
        return std::make_shared<OesisChecker>(a_request, OesisChecker::SharedLib(OesisChecker::API3),
                                              OesisChecker::API3);
    case CHECK_TYPE_OESIS4:
        return std::make_shared<OesisChecker>(a_request, OesisChecker::SharedLib(OesisChecker::API4),
                                              OesisChecker::API4);
    case CHECK_TYPE_MACHINE_CERT:
        return std::make_shared<MachineCertChecker>(a_request);
    case CHECK_TYPE_MACHINE_INFO:
        return std::make_shared<MachineInfoChecker>(a_request);
    default:
        throw std::runtime_error("Unknown checker type.");
    }
}
