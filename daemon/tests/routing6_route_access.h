// Family-neutral route access for the patcher's tests, over the routing stand-in (the BSD
// routing socket and route dump, served by the kernel through rtnetlink or by the in-memory
// model): add, change, delete, best route, route dump and address list with the result codes of
// the route-table interface (0; -1; -3 delete of a missing route; -4 add of an existing route;
// an errno value for another failed write). A private stand-in for the platform's
// CMacOSXRouteTable until that lands; the IPv4 table operations answer 1.
#pragma once

#include <platform/CRouteTable.h>

class CTestRouteTable6 : public CRouteTable {
public:
    bool Init() override { return true; }
    int CreateIpForwardEntry(MIB_IPFORWARDROW*) override { return 1; }
    int SetIpForwardEntry(MIB_IPFORWARDROW*) override { return 1; }
    int DeleteIpForwardEntry(MIB_IPFORWARDROW*) override { return 1; }
    int GetIpForwardTable(MIB_IPFORWARDTABLE*, DWORD*, BOOL) override { return 1; }
    int GetIpAddrTable(MIB_IPADDRTABLE*, DWORD*, BOOL) override { return 1; }
    int GetAdaptersInfo(_IP_ADAPTER_INFO*, DWORD*) override { return 1; }
    int GetAdaptersAddresses(unsigned long, unsigned long, void*, void*, DWORD*) override { return 1; }

    int CreateIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pRoute) override;
    int SetIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pRoute) override;
    int DeleteIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pRoute) override;
    int GetIpForwardTable2(BYTE a_nFamily, ROUTE_TABLE** a_ppTable) override;
    void FreeIpForwardTable2(ROUTE_TABLE* a_pTable) override;
    int GetBestRoute2(ROUTE_TABLE_ENTRY* a_pRoute) override;
    int GetIpAddrTable2(BYTE a_nFamily, IPADDR_TABLE** a_ppTable) override;
    void FreeIpAddrTable2(IPADDR_TABLE* a_pTable) override;

    // Counters for tests that check how often a table was fetched.
    int forwardTableFetches = 0;
    int addrTableFetches = 0;
    // The next CreateIpForwardEntry2 answers this code without asking the system (0: off).
    int failNextCreate = 0;

private:
    int Update(ROUTE_TABLE_ENTRY* a_pRoute, uint8_t a_type);
};
