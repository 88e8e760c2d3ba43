// Test fixtures of the IPv4 route management: an in-memory route-table helper with the BSD
// answers (-4 for an existing route, -3 for a missing one, the table-size protocol) and a log
// that keeps its lines.
#pragma once

#include <base/UErrorLog.h>
#include <daemon/routing/UIpForwardTable.h>
#include <routing/route_msg.h>

#include <arpa/inet.h>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rmtest {

inline DWORD A(const char* a_psz)
{
    return inet_addr(a_psz);
}

inline MIB_IPFORWARDROW Row(const char* a_dest, const char* a_mask, const char* a_hop, DWORD a_if, DWORD a_metric = 0,
                            DWORD a_flags = BSD_RTF_UP | BSD_RTF_STATIC)
{
    MIB_IPFORWARDROW r{};
    r.dwForwardDest = A(a_dest);
    r.dwForwardMask = A(a_mask);
    r.dwForwardNextHop = A(a_hop);
    r.dwForwardIfIndex = a_if;
    r.dwForwardMetric1 = a_metric;
    r.dwForwardMetric5 = a_flags;
    r.dwForwardType = 2;
    return r;
}

// The machine the in-memory helper answers for. Every helper made while it lives sees it.
struct FakeNet {
    std::vector<MIB_IPFORWARDROW> routes;
    std::vector<MIB_IPADDRROW> addrs;
    std::map<DWORD, unsigned long> metrics; // interface metrics; others answer "not known"
    std::set<DWORD> stickyDests;            // routes to these destinations refuse deletion
    std::set<DWORD> refusedDests;           // routes to these destinations refuse creation
    int growFetches = 0;                    // fetches that find the table grown
    int routeFetches = 0;
    bool initOk = true;

    void addAddr(const char* a_addr, const char* a_mask, DWORD a_if)
    {
        MIB_IPADDRROW r{};
        r.dwAddr = A(a_addr);
        r.dwMask = A(a_mask);
        r.dwIndex = a_if;
        r.wType = 2;
        addrs.push_back(r);
    }
    bool has(DWORD a_dest, DWORD a_mask, DWORD a_if) const
    {
        for (const auto& r : routes)
            if (r.dwForwardDest == a_dest && r.dwForwardMask == a_mask && r.dwForwardIfIndex == a_if)
                return true;
        return false;
    }
    const MIB_IPFORWARDROW* find(const char* a_dest, const char* a_mask) const
    {
        for (const auto& r : routes)
            if (r.dwForwardDest == A(a_dest) && r.dwForwardMask == A(a_mask))
                return &r;
        return nullptr;
    }
    void erase(const char* a_dest, const char* a_mask)
    {
        for (size_t i = 0; i < routes.size(); ++i)
            if (routes[i].dwForwardDest == A(a_dest) && routes[i].dwForwardMask == A(a_mask)) {
                routes.erase(routes.begin() + static_cast<long>(i));
                return;
            }
    }

    static FakeNet*& current()
    {
        static FakeNet* p = nullptr;
        return p;
    }
};

class FakeRouteTable : public CRouteTable {
public:
    FakeRouteTable() { ++live(); }
    ~FakeRouteTable() override { --live(); }
    // Helpers in existence: each owner must release the one it made.
    static int& live()
    {
        static int n = 0;
        return n;
    }
    bool Init() override { return net().initOk; }
    int CreateIpForwardEntry(MIB_IPFORWARDROW* a_p) override
    {
        if (net().refusedDests.count(a_p->dwForwardDest))
            return -1;
        for (const auto& r : net().routes)
            if (SameKey(r, *a_p))
                return -4;
        MIB_IPFORWARDROW r = *a_p;
        if (r.dwForwardMetric5 == 0)
            r.dwForwardMetric5 = BSD_RTF_UP | BSD_RTF_STATIC;
        net().routes.push_back(r);
        return 0;
    }
    int SetIpForwardEntry(MIB_IPFORWARDROW* a_p) override
    {
        for (auto& r : net().routes)
            if (SameKey(r, *a_p)) {
                r = *a_p;
                return 0;
            }
        return -1;
    }
    int DeleteIpForwardEntry(MIB_IPFORWARDROW* a_p) override
    {
        if (net().stickyDests.count(a_p->dwForwardDest))
            return -1;
        auto& v = net().routes;
        for (size_t i = 0; i < v.size(); ++i)
            if (SameKey(v[i], *a_p) && v[i].dwForwardIfIndex == a_p->dwForwardIfIndex) {
                v.erase(v.begin() + static_cast<long>(i));
                return 0;
            }
        return -3;
    }
    int GetIpForwardTable(MIB_IPFORWARDTABLE* a_pTable, DWORD* a_pdwSize, BOOL) override
    {
        const auto& v = net().routes;
        const DWORD need = MIB_IPFORWARDTABLE_SIZE(static_cast<DWORD>(v.size()));
        if (a_pTable) {
            ++net().routeFetches;
            if (net().growFetches > 0) {
                --net().growFetches;
                *a_pdwSize = need + 56;
                return 1;
            }
        }
        if (!a_pTable || *a_pdwSize < need) {
            *a_pdwSize = need;
            return 1;
        }
        a_pTable->dwNumEntries = static_cast<DWORD>(v.size());
        if (!v.empty())
            std::memcpy(a_pTable->table, v.data(), v.size() * sizeof v[0]);
        return 0;
    }
    int GetIpAddrTable(MIB_IPADDRTABLE* a_pTable, DWORD* a_pdwSize, BOOL) override
    {
        const auto& v = net().addrs;
        const DWORD need = MIB_IPADDRTABLE_SIZE(static_cast<DWORD>(v.size()));
        if (!a_pTable || *a_pdwSize < need) {
            *a_pdwSize = need;
            return 1;
        }
        a_pTable->dwNumEntries = static_cast<DWORD>(v.size());
        if (!v.empty())
            std::memcpy(a_pTable->table, v.data(), v.size() * sizeof v[0]);
        return 0;
    }
    int GetAdaptersInfo(_IP_ADAPTER_INFO*, DWORD*) override { return 0; }
    int GetAdaptersAddresses(unsigned long, unsigned long, void*, void*, DWORD* a_pdwSize) override
    {
        if (a_pdwSize)
            *a_pdwSize = 0;
        return 0;
    }
    int GetInterfaceMetric(BYTE, DWORD a_if, unsigned long& a_rMetric) override
    {
        auto it = net().metrics.find(a_if);
        if (it == net().metrics.end())
            return 1;
        a_rMetric = it->second;
        return 0;
    }

    static CRouteTable* Make() { return new FakeRouteTable(); }
    static DWORD IfaceAddr(DWORD a_if)
    {
        for (const auto& a : FakeNet::current()->addrs)
            if (a.dwIndex == a_if)
                return a.dwAddr;
        return 0;
    }

private:
    static FakeNet& net() { return *FakeNet::current(); }
    static bool SameKey(const MIB_IPFORWARDROW& a, const MIB_IPFORWARDROW& b)
    {
        if (a.dwForwardDest != b.dwForwardDest || a.dwForwardMask != b.dwForwardMask)
            return false;
        const bool sa = a.dwForwardMetric5 & BSD_RTF_IFSCOPE, sb = b.dwForwardMetric5 & BSD_RTF_IFSCOPE;
        return sa == sb && (!sa || a.dwForwardIfIndex == b.dwForwardIfIndex);
    }
};

// Keeps every composed log item ("level, file, line, function, message").
class KeptLog : public IUErrorLog {
public:
    int setParam(const char*, const char*) override { return 0; }
    int Open(const char*, const char*) override { return 0; }
    int Close() override { return 0; }
    void SetLogLevel(int a_n) override { m_level = a_n; }
    int GetLogLevel() override { return m_level; }
    int WriteLogItem(const char* a_psz) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.emplace_back(a_psz);
        return static_cast<int>(std::strlen(a_psz));
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    int count(const std::string& a_text)
    {
        int n = 0;
        for (const auto& l : lines())
            n += l.find(a_text) != std::string::npos;
        return n;
    }
    bool has(const std::string& a_text) { return count(a_text) > 0; }
    void clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    int m_level = 63;
};

} // namespace rmtest
