// Route access of the patcher's tests: the platform's route table (the kernel through rtnetlink,
// or the in-memory model a test installed), with fetch counters and one injectable add failure,
// built on a private dynamic-store folder so that no test reads the system's interface settings.
#pragma once

#include <platform/CMacOSXRouteTable.h>

#include <SystemConfiguration/SystemConfiguration.h>

#include <filesystem>
#include <stdlib.h>
#include <string>
#include <system_error>

// A private dynamic-store folder for the life of the object (before any route table is made).
class StoreRoot6 {
public:
    StoreRoot6()
    {
        char dir[] = "/tmp/routing6-store-XXXXXX";
        m_dir = mkdtemp(dir) ? dir : "";
        SCDynamicStoreSetTestRoot(m_dir.c_str());
    }
    ~StoreRoot6()
    {
        SCDynamicStoreSetTestRoot(nullptr);
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }
    StoreRoot6(const StoreRoot6&) = delete;
    StoreRoot6& operator=(const StoreRoot6&) = delete;

private:
    std::string m_dir;
};

class CTestRouteTable6 : public CMacOSXRouteTable {
public:
    int CreateIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pRoute) override
    {
        if (failNextCreate != 0) {
            const int code = failNextCreate;
            failNextCreate = 0;
            return code;
        }
        return CMacOSXRouteTable::CreateIpForwardEntry2(a_pRoute);
    }
    int GetIpForwardTable2(BYTE a_nFamily, ROUTE_TABLE** a_ppTable) override
    {
        ++forwardTableFetches;
        return CMacOSXRouteTable::GetIpForwardTable2(a_nFamily, a_ppTable);
    }
    int GetIpAddrTable2(BYTE a_nFamily, IPADDR_TABLE** a_ppTable) override
    {
        ++addrTableFetches;
        return CMacOSXRouteTable::GetIpAddrTable2(a_nFamily, a_ppTable);
    }

    // Counters for tests that check how often a table was fetched.
    int forwardTableFetches = 0;
    int addrTableFetches = 0;
    // The next CreateIpForwardEntry2 answers this code without asking the system (0: off).
    int failNextCreate = 0;
};
