// The machine-information check (type 4): the active network adapters with a six-byte hardware
// address (not loopback, up, not point-to-point), reported as
// "netadaptercount=N&netadapternames=NAME\;...&netadaptermacaddresses=00%3A1C%3A...\;..."
// (names and upper-case addresses URL-encoded); empty when there is none. Always true.
#pragma once

#include <posture/CheckerBase.h>

#include <string>

struct ifaddrs;

class MachineInfoChecker : public CheckerBase {
public:
    using CheckerBase::CheckerBase;
    uint32_t CheckType() const override { return CHECK_TYPE_MACHINE_INFO; }
    bool DoRun(const std::vector<char>& a_request, std::vector<char>& a_output) override;

    // Whether an entry of the interface enumeration is an adapter to report (logs why not).
    bool ValidateIface(const struct ifaddrs* a_pEntry) const;

private:
    // Builds m_report anew from the interfaces of the moment.
    void GetNetInfo();

    std::string m_report;
};
