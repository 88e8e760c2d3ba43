// Route access over the routing socket: the route-table implementation the daemon, the
// command-line client and the desktop client use (IPv4 rows and the family-neutral entries).
//
// Every operation opens its own routing socket (standin/routing: the kernel through rtnetlink
// unless a test installed the in-memory model), sends one request and reads the reply; nothing
// stays open between calls. Results: 0 success, 1 table too small (size stored), -1 failure,
// -3 delete of a missing route, -4 add of an existing route; the family-neutral add, change and
// delete also return an errno value when the write fails otherwise. No operation throws, except
// the constructor (std::runtime_error when the dynamic store cannot be read). Tables returned by
// GetIpForwardTable2 / GetIpAddrTable2 belong to the caller until passed to the matching Free.
// Each exchange uses a message buffer of its own, so route calls may come from any thread.
// A construction replaces the class-wide interface settings that isIBridgeInterface reads:
// constructions are not made concurrently with each other or with that test.
#pragma once

#include <platform/CRouteTable.h>
#include <routing/route_msg.h>

#include <string>

// The kernel's route for one IPv4 destination (network order) into *a_pRow: 0, or -1 when the
// socket, the request or the answer fails (the row then has next hop 0 and interface
// 0xFFFFFFFF). a_nType is RTM_GET (4); a_bScoped asks for the route as seen from a_dwScopeIf.
int GetRouteForAddr(DWORD a_dwDest, MIB_IPFORWARDROW* a_pRow, int a_nType, signed char a_bScoped, DWORD a_dwScopeIf);

// The first IPv4 address (network order) of an interface; 0 when it has none, 0xFFFFFFFF when
// the interface list cannot be read.
DWORD GetIfaceAddr(DWORD a_dwIfIndex);

// The addresses after a routing-message header into eight slots by RTA_* bit; absent ones null.
// a_pSa points at the first address of a message whose rtm_addrs is a_nAddrs.
void get_rtaddrs(int a_nAddrs, bsd_sockaddr* a_pSa, bsd_sockaddr** a_ppRtiInfo);

// An IPv4 destination 0.0.0.0 whose mask is 0 or has a zero length byte.
bool is_default_route(bsd_sockaddr* a_pDst, bsd_sockaddr* a_pMask);

// Told of every route change (add, change, delete) this process sends through the routing
// socket: before the message goes out, and of its outcome. The tunnel daemon installs one to keep
// its record of what it changed; a crash then leaves the record, not only a changed table.
class IRouteChangeRecord {
public:
    virtual ~IRouteChangeRecord() = default;
    // false: the change is not sent (its record could not be written); the caller sees -1.
    virtual bool RecordChange(const bsd_rt_msghdr* a_pMsg, size_t a_nLength) = 0;
    // a_bMade: the system took the change.
    virtual void ChangeOutcome(bool a_bMade) = 0;
    // The change was sent and its answer lost: by default counted as made.
    virtual void ChangeUnanswered() { ChangeOutcome(true); }
};

// The process's record (null: none). Not owned; set while no route call is in progress.
void SetRouteChangeRecord(IRouteChangeRecord* a_pRecord);

// Sends one whole add, change or delete message as it is (the undo of a recorded change): 0, -4
// the route to add exists, -3 the route to delete is missing, -1 a malformed message or a socket
// that failed, or the errno value of a refused write.
int SendRouteChange(const bsd_rt_msghdr* a_pMsg, size_t a_nLength);

class CMacOSXRouteTable : public CRouteTable {
public:
    CMacOSXRouteTable();
    ~CMacOSXRouteTable() override;

    bool Init() override;
    int CreateIpForwardEntry(MIB_IPFORWARDROW* a_pRoute) override;
    int SetIpForwardEntry(MIB_IPFORWARDROW* a_pRoute) override;
    // Deletes the row only when the kernel's route to its destination uses the row's interface;
    // otherwise 0 and nothing changes.
    int DeleteIpForwardEntry(MIB_IPFORWARDROW* a_pRoute) override;
    // IPv4 routes of the route dump, without cloned and protocol-marked routes. a_pdwSize is the
    // table's byte size (4 + 56 per row); too small: 1 and the size needed.
    int GetIpForwardTable(MIB_IPFORWARDTABLE* a_pTable, DWORD* a_pdwSize, BOOL a_bOrder) override;
    // IPv4 addresses of the interfaces that are up and running (4 + 24 bytes per row).
    int GetIpAddrTable(MIB_IPADDRTABLE* a_pTable, DWORD* a_pdwSize, BOOL a_bOrder) override;
    int GetAdaptersInfo(_IP_ADAPTER_INFO* a_pInfo, DWORD* a_pdwSize) override;
    int GetAdaptersAddresses(unsigned long a_nFamily, unsigned long a_nFlags, void* a_pReserved, void* a_pAddresses,
                             DWORD* a_pdwSize) override;

    int CreateIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pEntry) override;
    int SetIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pEntry) override;
    int DeleteIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pEntry) override;
    // In: the destination; out on success: the kernel's route for it (zone in the scope id).
    int GetBestRoute2(ROUTE_TABLE_ENTRY* a_pEntry) override;
    // a_nFamily 0 (all), 2 or 30; *a_ppTable must be null and receives a new table.
    int GetIpForwardTable2(BYTE a_nFamily, ROUTE_TABLE** a_ppTable) override;
    void FreeIpForwardTable2(ROUTE_TABLE* a_pTable) override;
    int GetIpAddrTable2(BYTE a_nFamily, IPADDR_TABLE** a_ppTable) override;
    void FreeIpAddrTable2(IPADDR_TABLE* a_pTable) override;
    virtual int GetIfaceAddr2(IPADDR_TABLE_ENTRY* a_pEntry);

    // The common body of the three family-neutral changes; a_nType RTM_ADD, RTM_CHANGE, RTM_DELETE.
    static int UpdateIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pEntry, int a_nType);
    // IPv6 zones: scope id → bytes three and four (the kernel form), and back.
    static void ConvertLLScope(bsd_sockaddr* a_pAddr);
    static void ExtractLLScope(bsd_sockaddr* a_pAddr);
    // Whether a BSD interface name is the system's hidden "iBridge" interface, from the interface
    // settings read at the last construction. False whenever it cannot tell.
    static bool isIBridgeInterface(const char* a_pszName);
    static void compareSystemIfaceConfig(const void* a_pKey, const void* a_pValue, void* a_pContext);
};
