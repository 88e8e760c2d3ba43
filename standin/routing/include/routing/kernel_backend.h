// The routing socket applied to the Linux kernel through rtnetlink (the programs' backend).
//
// Requests and dumps keep the BSD semantics of model_backend.h where Linux differs:
// - add answers EEXIST when a route with the same destination and prefix is in the main table
//   (IPv6 link-local destinations count per zone); change and delete answer ESRCH when none is;
//   deleting an interface's own IPv6 link-local or multicast route answers EINVAL;
// - get reports the matched table entry (a FIB match), not a host clone;
// - a direct route is reported with a link-layer gateway naming its interface; a gateway that is
//   a local address (or, without RTF_GATEWAY, an address on an attached subnet) makes a direct
//   route on that interface and is reported back as given; the route to the peer of a
//   point-to-point interface (a TUN) reports the interface's own address as its gateway;
// - IPv6 link-local addresses carry their zone embedded in bytes three and four in messages;
// - hop count, expiry and the flags Linux has no place for are kept beside the route, in this
//   process, for the routes it added or changed; other routes get flags derived from the kernel's
//   (RTF_UP, RTF_GATEWAY, RTF_HOST, RTF_STATIC, RTF_CLONING for connected routes);
// - interface-scoped routes (RTF_IFSCOPE) are added with a priority of their own so that they can
//   sit beside an unscoped route of the same prefix; routes of one destination on several
//   interfaces (the defaults of two uplinks) are shown as the unscoped route the kernel prefers and
//   routes scoped to the other interfaces, and a request names exactly one of them;
// - a route this process deleted and is asked to add again (same destination, next hop and
//   interface) is made again from the kernel's own message of it: protocol, metric, preferred
//   source, scope and metrics come back as they were;
// - next hops of added routes are resolved on the interface the message names (rtm_index).
// Interface names and indexes are looked up one at a time (no interface list per lookup).
// Only the main table is listed and changed. A request reads the routes of its destination from a
// copy of the table kept current by the kernel's route notifications, not from a dump.
#pragma once

#include <routing/route_socket.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct KernelRoute;
struct nlmsghdr;

class CKernelRouteBackend : public IRouteBackend {
public:
    CKernelRouteBackend();
    ~CKernelRouteBackend() override;
    CKernelRouteBackend(const CKernelRouteBackend&) = delete;
    CKernelRouteBackend& operator=(const CKernelRouteBackend&) = delete;

    int request(const bsd_rt_msghdr* a_req, size_t a_len, std::vector<uint8_t>& a_reply) override;
    int dump(uint8_t a_family, std::vector<uint8_t>& a_out) override;
    // getifaddrs, addresses in the BSD layout, "lo" named "lo0".
    int interfaces(std::vector<IfAddr>& a_out) override;
    static int readInterfaces(std::vector<IfAddr>& a_out);
    unsigned nameToIndex(const char* a_bsdName) override;
    bool indexToName(unsigned a_index, std::string& a_bsdName) override;
    // The kernel's own message of the deleted route and what was kept beside it.
    std::vector<uint8_t> lastDeletedDetail() override;
    int adoptDeleted(const uint8_t* a_detail, size_t a_len) override;

    // What Linux does not keep of a route this process added or changed.
    struct Kept {
        uint32_t flags = 0;
        uint32_t hopcount = 0;
        int32_t expire = 0;
        bsd_sockaddr_storage gateway{}; // the gateway as given when Linux holds a direct route
        bool added = false;             // this process made the route
    };

    // The netlink messages the backends of this process have read (answers, dumps and route
    // notifications): the work a request costs.
    static uint64_t messagesRead();

private:
    struct Deleted;
    struct Cache;
    std::vector<bool> scopedLocked(int a_family, const std::vector<KernelRoute>& a_table);
    std::vector<bool> scopedGroupLocked(const std::string& a_group, const std::vector<const KernelRoute*>& a_members);
    void subscribeLocked();
    void drainLocked();
    void applyLocked(const nlmsghdr* a_h);
    int syncLocked(int a_family);
    void viewLocked(int a_family, const std::string& a_head, bool a_all, std::vector<KernelRoute>& a_routes,
                    std::vector<bool>& a_scoped);
    void touchLocked(int a_family, const std::string& a_group);
    static std::vector<uint8_t> detailOfLocked(const Deleted& a_deleted);

    std::mutex m_lock;
    std::map<std::string, Kept> m_kept; // by family, destination, prefix and interface
    std::set<std::string> m_scoped;     // routes shown scoped, by that key and the metric
    std::vector<Deleted> m_deleted;     // oldest first
    std::vector<uint8_t> m_lastDeleted; // the detail of the last delete
    std::unique_ptr<Cache> m_cache;     // the main table, kept current between requests
};
