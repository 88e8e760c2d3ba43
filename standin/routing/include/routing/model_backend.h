// An in-memory routing table with the BSD kernel's semantics, for exact unit tests of the route
// code: what a Linux kernel cannot show (cloned and protocol-cloned routes, interface-scoped
// routes, the BSD error answers, exact request bytes).
//
// Install it with RouteBackendScope; build the interfaces and routes with the fixture calls, run
// the code under test, then look at routes() and requests(). Rules:
// - add: a route with the same destination and prefix (and, for RTF_IFSCOPE, the same interface)
//   gives EEXIST. An IP gateway with RTF_GATEWAY must be reachable over a direct route (or be a
//   local address); without RTF_GATEWAY it names the interface (a local address, or one on its
//   subnet): ENETUNREACH otherwise. A link-layer gateway names the interface by index. rtm_index
//   counts only with RTF_IFSCOPE. No netmask means a host route.
// - change: the same key must exist (ESRCH); gateway, interface and hop count are replaced.
// - delete: the same key must exist (ESRCH); an IPv6 link-local or multicast destination gives
//   EINVAL. Routes cloned from it go with it.
// - get: longest prefix; unscoped lookups do not see scoped routes; a scoped lookup prefers the
//   interface's scoped routes, then its unscoped ones. The matched route is reported, never a
//   clone. No match: ESRCH.
// - IPv6 link-local addresses carry their zone embedded (bytes three and four) in messages.
// Not thread-safe beyond the lock around each call.
#pragma once

#include <routing/route_socket.h>

#include <functional>
#include <mutex>
#include <string>

class CModelRouteBackend : public IRouteBackend {
public:
    struct Route {
        bsd_sockaddr_storage dst{}; // zone of an IPv6 link-local in sin6_scope_id
        uint8_t prefix = 0;
        bsd_sockaddr_storage gateway{}; // family 0: none; BSD_AF_LINK: a link-layer gateway
        unsigned ifindex = 0;
        uint32_t flags = 0;
        uint32_t hopcount = 0;
        int32_t expire = 0;
    };
    struct Interface {
        unsigned index = 0;
        std::string name;
        unsigned flags = 0; // IFF_*
        struct Addr {
            bsd_sockaddr_storage addr{};
            uint8_t prefix = 0;
            bsd_sockaddr_storage peer{}; // family 0 unless point-to-point
        };
        std::vector<Addr> addrs;
    };

    // An interface (up and running unless a_flags says otherwise).
    void addInterface(unsigned a_index, const std::string& a_name, unsigned a_flags = 0x41);
    // Replaces an interface's IFF_* flags (an interface taken down, for instance).
    void setInterfaceFlags(unsigned a_index, unsigned a_flags);
    // An address on an interface with the routes the BSD kernel makes for it: the subnet route
    // (RTF_UP|RTF_CLONING|RTF_STATIC, link-layer gateway) or, with a peer, the host route to the
    // peer with the interface's own address as gateway. Text addresses; 0 on success, -1 otherwise.
    int addAddress(unsigned a_index, const char* a_addr, unsigned a_prefix, const char* a_peer = nullptr);
    // A route as it stands, no checks (a fixture for clones, scoped or odd routes).
    void insert(const Route& a_route);
    // Traffic to a host: a route with RTF_CLONING or RTF_PRCLONING that covers it gets a host
    // clone marked RTF_WASCLONED (link-layer gateway for RTF_CLONING, the parent's gateway for
    // RTF_PRCLONING). Returns whether a clone was made.
    bool sendTraffic(const char* a_host);
    // The next request of this type fails with this errno value.
    void failNext(uint8_t a_type, int a_errno);
    // Called (without the model's lock) before each dump is taken, with the dump's number from 1:
    // a test changes the table between a size query and the fetch with it.
    void setDumpHook(std::function<void(unsigned)> a_hook);

    std::vector<Route> routes() const;
    std::vector<Interface> interfaces() const;
    std::vector<std::vector<uint8_t>> requests() const; // every request, byte for byte

    int request(const bsd_rt_msghdr* a_req, size_t a_len, std::vector<uint8_t>& a_reply) override;
    int dump(uint8_t a_family, std::vector<uint8_t>& a_out) override;
    // Each interface with a link-layer entry, then its addresses (netmask from the prefix; the
    // peer, or for IPv4 the broadcast address, as dstaddr).
    int interfaces(std::vector<IfAddr>& a_out) override;

    // A text address ("192.0.2.1", "fe80::1%3") as a BSD socket address; false when it is none.
    static bool parse(const char* a_text, bsd_sockaddr_storage* a_out);

private:
    int handle(const bsd_rt_msghdr* a_req, size_t a_len, std::vector<uint8_t>& a_reply);
    const Route* lookup(const bsd_sockaddr_storage& a_dst, bool a_scoped, unsigned a_scope) const;
    int resolveInterface(const bsd_sockaddr_storage& a_gw, bool a_gateway, bool a_scoped, unsigned a_scope) const;
    std::vector<uint8_t> routeMessage(const Route& a_route, const bsd_rt_msghdr& a_hdr, bool a_withIf) const;

    mutable std::mutex m_lock;
    std::vector<Interface> m_ifs;
    std::vector<Route> m_routes;
    std::vector<std::vector<uint8_t>> m_requests;
    std::function<void(unsigned)> m_dumpHook;
    unsigned m_dumps = 0;
    uint8_t m_failType = 0;
    int m_failErrno = 0;
};
