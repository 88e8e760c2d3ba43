// CheckerBase: one posture check of command 0. The dispatch (VettorActions::DoCheck) builds a
// checker for the check type with a copy of the request, runs DoRun once and, for a continuous
// check, keeps it (shared) to run again on the stored request every cycle. A checker may throw;
// the event loop's caller turns that into the end of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CheckerBase {
public:
    explicit CheckerBase(const std::vector<char>& a_request) : m_request(a_request) {}
    virtual ~CheckerBase() = default;
    CheckerBase(const CheckerBase&) = delete;
    CheckerBase& operator=(const CheckerBase&) = delete;

    virtual uint32_t CheckType() const = 0;
    // Runs the check on a_request, replaces a_output with its output text. → the verdict.
    virtual bool DoRun(const std::vector<char>& a_request, std::vector<char>& a_output) = 0;

    bool m_lastResult = false; // the first run's verdict, set when the check became continuous
    std::vector<char> m_request;
    std::vector<char> m_output;
};

// Check types (low 16 bits of the type word) and the logout reasons of a changed verdict.
enum : uint32_t {
    CHECK_TYPE_PROCESS = 0,
    CHECK_TYPE_FILE = 1,
    CHECK_TYPE_OESIS3 = 2,
    CHECK_TYPE_MACHINE_CERT = 3,
    CHECK_TYPE_MACHINE_INFO = 4,
    CHECK_TYPE_INVALID = 5,
    CHECK_TYPE_OESIS4 = 6,
    CHECK_TYPE_MASK = 0xFFFF,
    CHECK_CONTINUOUS_BIT = 0x10000,
};
// 0 → 0x6004, 1 → 0x6003, 2 and 6 → 0x6005, 3 → 0x6006, 4 → 0x6007, anything else 6.
uint32_t LogoutReasonForCheckType(uint32_t a_nType);

// The checker of a check type with a copy of a_request; throws std::runtime_error
// "Unknown checker type." for a type no checker serves.
std::shared_ptr<CheckerBase> MakeChecker(uint32_t a_nType, const std::vector<char>& a_request);
