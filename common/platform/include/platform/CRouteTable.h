// Route-table records and the route-table interface of the route management.
//
// The records follow the Windows IP Helper types of the same names; the route management, the
// daemon's diagnostic pages and the route code of all three programs use them as plain data,
// copied by value. IPv4 addresses and masks are 32-bit values in network byte order
// (0xFFFFFFFF: host mask, or "no address" where one may be unknown). Route flags are the BSD
// RTF_* values, stored as the kernel reports them (BSD_RTF_* of <routing/route_msg.h>: Linux's
// <net/route.h> owns the RTF_ names). Socket addresses of the family-neutral records are in
// the BSD layout (<base/bsd_sockaddr.h>): length byte, family BSD_AF_INET / BSD_AF_INET6 / BSD_AF_LINK, a
// family byte of 0 meaning "no address"; IPv6 zones are in sin6_scope_id, never in the address.
//
// CRouteTable is the abstract interface; CMacOSXRouteTable implements it over the routing socket.
// Result codes: 0 success; 1 buffer too small (IPv4 table queries, the size needed is stored)
// and the result of every default body; -1 failure; -2 ConvertEntry failure; -3 route to delete
// not found; -4 route to add exists; an errno value for a failed routing-socket write of the
// family-neutral add, change and delete. Nothing here throws.
#pragma once

#include <base/CString.h>
#include <base/bsd_sockaddr.h>
#include <base/types.h>

#include <cstddef>
#include <ctime>

// IPv4 route row: fourteen 32-bit fields, 56 bytes.
struct MIB_IPFORWARDROW {
    DWORD dwForwardDest;    // destination network or host
    DWORD dwForwardMask;    // 0xFFFFFFFF host route, 0 default route
    DWORD dwForwardPolicy;  // 0
    DWORD dwForwardNextHop; // gateway; 0 without an IP gateway
    DWORD dwForwardIfIndex;
    DWORD dwForwardType;      // readers: family of the gateway (2 IPv4, 18 link), 0 none
    DWORD dwForwardProto;     // readers: 0; carried into ROUTE_TABLE_ENTRY::Protocol
    DWORD dwForwardAge;       // expiry time as the kernel reports it
    DWORD dwForwardNextHopAS; // 0
    DWORD dwForwardMetric1;   // hop count
    DWORD dwForwardMetric2;   // 0
    DWORD dwForwardMetric3;   // 0
    DWORD dwForwardMetric4;   // 0
    DWORD dwForwardMetric5;   // RTF_* flags; 0 on add or change means RTF_UP | RTF_STATIC
};
typedef MIB_IPFORWARDROW* PMIB_IPFORWARDROW;

// dwNumEntries rows directly after the count: 4 + 56 * n bytes (MIB_IPFORWARDTABLE_SIZE).
struct MIB_IPFORWARDTABLE {
    DWORD dwNumEntries;
    MIB_IPFORWARDROW table[1];
};
typedef MIB_IPFORWARDTABLE* PMIB_IPFORWARDTABLE;

struct MIB_IPADDRROW {
    DWORD dwAddr;      // IPv4 address
    DWORD dwIndex;     // interface index
    DWORD dwMask;      // netmask
    DWORD dwBCastAddr; // broadcast address, or the peer of a point-to-point interface
    DWORD dwReasmSize; // the interface's IFF_* flags here
    USHORT unused1;    // 0
    USHORT wType;      // address family, 2
};
typedef MIB_IPADDRROW* PMIB_IPADDRROW;

// 4 + 24 * n bytes (MIB_IPADDRTABLE_SIZE).
struct MIB_IPADDRTABLE {
    DWORD dwNumEntries;
    MIB_IPADDRROW table[1];
};
typedef MIB_IPADDRTABLE* PMIB_IPADDRTABLE;

static_assert(sizeof(MIB_IPFORWARDROW) == 56);
static_assert(sizeof(MIB_IPADDRROW) == 24);
static_assert(offsetof(MIB_IPFORWARDTABLE, table) == 4);
static_assert(offsetof(MIB_IPADDRTABLE, table) == 4);

// Byte sizes of tables of n rows: the currency of the size arguments of the table queries.
constexpr DWORD MIB_IPFORWARDTABLE_SIZE(DWORD a_n)
{
    return 4 + 56 * a_n;
}
constexpr DWORD MIB_IPADDRTABLE_SIZE(DWORD a_n)
{
    return 4 + 24 * a_n;
}

// Family-neutral route.
struct ROUTE_TABLE_ENTRY {
    bsd_sockaddr_storage Destination; // BSD_AF_INET or BSD_AF_INET6
    bsd_sockaddr_storage Gateway;     // family 0: a route to the link of InterfaceIndex
    ULONGLONG InterfaceIndex;
    BYTE PrefixLength;  // 0-32 or 0-128
    ULONGLONG Metric;   // hop count
    ULONGLONG Expire;   // the kernel's signed 32-bit value, sign-extended
    DWORD Flags;        // RTF_*
    ULONGLONG Protocol; // from dwForwardProto; 0 when read from the system
};
typedef ROUTE_TABLE_ENTRY* PROUTE_TABLE_ENTRY;

// One allocation made by GetIpForwardTable2, released only by FreeIpForwardTable2.
struct ROUTE_TABLE {
    DWORD NumEntries;
    ROUTE_TABLE_ENTRY Table[1];
};
typedef ROUTE_TABLE* PROUTE_TABLE;

// Interface address.
struct IPADDR_TABLE_ENTRY {
    bsd_sockaddr_storage Address; // BSD_AF_INET or BSD_AF_INET6, as the system reports it
    BYTE PrefixLength;            // of the netmask; 0 when the system reports none
    DWORD InterfaceIndex;
    DWORD Unused; // set and read by nothing; always 0
    DWORD Flags;  // the interface's IFF_* flags
};
typedef IPADDR_TABLE_ENTRY* PIPADDR_TABLE_ENTRY;

// One allocation made by GetIpAddrTable2, released only by FreeIpAddrTable2.
struct IPADDR_TABLE {
    DWORD NumEntries;
    IPADDR_TABLE_ENTRY Table[1];
};
typedef IPADDR_TABLE* PIPADDR_TABLE;

// Interface parameters: named by the interface, filled by no operation of the system. The route
// management reads the count, the family, the index and the default-routes flag.
struct _MIB_IPINTERFACE_ROW {
    BYTE Family; // BSD family value
    DWORD InterfaceIndex;
    DWORD Metric;
    BYTE DisableDefaultRoutes; // the interface's default routes are disabled
};
typedef _MIB_IPINTERFACE_ROW MIB_IPINTERFACE_ROW;

struct _MIB_IPINTERFACE_TABLE {
    ULONGLONG NumEntries;
    _MIB_IPINTERFACE_ROW Table[1];
};
typedef _MIB_IPINTERFACE_TABLE MIB_IPINTERFACE_TABLE;

// Adapter list records, in the layout of the Windows IP Helper types (filled by no operation of
// the system; the route management reads Next, AdapterName, DhcpEnabled and DhcpServer).
enum {
    MAX_ADAPTER_NAME_LENGTH = 256,
    MAX_ADAPTER_DESCRIPTION_LENGTH = 128,
    MAX_ADAPTER_ADDRESS_LENGTH = 8,
};
struct IP_ADDRESS_STRING {
    char String[4 * 4];
};
typedef IP_ADDRESS_STRING IP_MASK_STRING;
struct _IP_ADDR_STRING {
    _IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
    DWORD Context;
};
typedef _IP_ADDR_STRING IP_ADDR_STRING;
struct _IP_ADAPTER_INFO {
    _IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    IP_ADDR_STRING* CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
    IP_ADDR_STRING DhcpServer;
    BOOL HaveWins;
    IP_ADDR_STRING PrimaryWinsServer;
    IP_ADDR_STRING SecondaryWinsServer;
    time_t LeaseObtained;
    time_t LeaseExpires;
};
typedef _IP_ADAPTER_INFO IP_ADAPTER_INFO;

// The route-table interface. No state; operations in slot order. The defaults from
// CreateIpForwardEntry2 to FreeIpAddrTable2 log "ERROR_CALL_NOT_IMPLEMENTED" at level 1 under
// "CRouteTable::<name>" and return 1 (the free operations return nothing); those from
// GetInterfaceMetric on return 1 and touch nothing.
class CRouteTable {
public:
    CRouteTable() = default;
    virtual ~CRouteTable() = default;
    CRouteTable(const CRouteTable&) = delete;
    CRouteTable& operator=(const CRouteTable&) = delete;

    virtual bool Init() = 0;
    virtual int CreateIpForwardEntry(MIB_IPFORWARDROW* a_pRoute) = 0;
    virtual int SetIpForwardEntry(MIB_IPFORWARDROW* a_pRoute) = 0;
    virtual int DeleteIpForwardEntry(MIB_IPFORWARDROW* a_pRoute) = 0;
    // a_pdwSize: the table's room in bytes; too small → 1 with the size needed stored.
    virtual int GetIpForwardTable(MIB_IPFORWARDTABLE* a_pTable, DWORD* a_pdwSize, BOOL a_bOrder) = 0;
    virtual int GetIpAddrTable(MIB_IPADDRTABLE* a_pTable, DWORD* a_pdwSize, BOOL a_bOrder) = 0;
    virtual int GetAdaptersInfo(_IP_ADAPTER_INFO* a_pInfo, DWORD* a_pdwSize) = 0;
    virtual int GetAdaptersAddresses(unsigned long a_nFamily, unsigned long a_nFlags, void* a_pReserved,
                                     void* a_pAddresses, DWORD* a_pdwSize) = 0;

    virtual int CreateIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pRoute);
    virtual int SetIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pRoute);
    virtual int DeleteIpForwardEntry2(ROUTE_TABLE_ENTRY* a_pRoute);
    // *a_ppTable: a new allocation owned by the caller until FreeIpForwardTable2.
    virtual int GetIpForwardTable2(BYTE a_nFamily, ROUTE_TABLE** a_ppTable);
    virtual void FreeIpForwardTable2(ROUTE_TABLE* a_pTable);
    virtual int GetBestRoute2(ROUTE_TABLE_ENTRY* a_pRoute);
    virtual int GetIpAddrTable2(BYTE a_nFamily, IPADDR_TABLE** a_ppTable);
    virtual void FreeIpAddrTable2(IPADDR_TABLE* a_pTable);

    virtual int GetInterfaceMetric(BYTE a_nFamily, DWORD a_nIfIndex, unsigned long& a_rMetric);
    virtual int FreeMibTable(void* a_pTable);
    virtual int GetIpInterfaceTable(BYTE a_nFamily, _MIB_IPINTERFACE_TABLE** a_ppTable);
    virtual int SetIpInterfaceEntry(_MIB_IPINTERFACE_ROW* a_pRow);
    virtual int GetIpInterfaceEntry(_MIB_IPINTERFACE_ROW* a_pRow);

    // One route as a log line (destination/prefix, gateway or link#index, flag letters,
    // name(index), expiry), each column padded and followed by three blanks; the column header
    // for null.
    static CString toHumanReadable(const ROUTE_TABLE_ENTRY* a_pEntry);
    // The row through ConvertEntry (its result ignored); the header for null.
    static CString toHumanReadable(const MIB_IPFORWARDROW* a_pRow);
    // Row → zeroed family-neutral entry (IPv4 addresses with length bytes 0, prefix from the
    // mask). 0, or -2 for a null argument (nothing written) or a mask that does not convert.
    static int ConvertEntry(ROUTE_TABLE_ENTRY* a_pTo, const MIB_IPFORWARDROW* a_pFrom);
    // The RTF_* flags as letters ("UGSI" for 0x1000803); unknown bits give nothing.
    static CString HumanReadableRouteFlags(DWORD a_dwFlags);
};
