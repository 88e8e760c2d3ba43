// The record of the daemon's route changes and their undoing.
#include <daemon/routing/RouteRecord.h>

#include <base/UErrorLog.h>
#include <routing/route_msg.h>
#include <routing/route_socket.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const char kHeader[] = "tund route record 2\n";
const char kHeaderV1[] = "tund route record 1\n"; // no "b" lines: each change counts as made
constexpr off_t kMaxFileSize = 16 << 20;          // far beyond any table's worth of changes
constexpr size_t kMaxDetail = 4096;
constexpr int kPutBackPasses = 4;
const char* const kFn = "RouteRecord";

int HexValue(char a_c)
{
    if (a_c >= '0' && a_c <= '9')
        return a_c - '0';
    if (a_c >= 'a' && a_c <= 'f')
        return a_c - 'a' + 10;
    return -1;
}

bool FromHex(const char* a_p, size_t a_n, std::vector<uint8_t>& a_out)
{
    if (a_n % 2 != 0)
        return false;
    a_out.resize(a_n / 2);
    for (size_t i = 0; i < a_n; i += 2) {
        const int hi = HexValue(a_p[i]);
        const int lo = HexValue(a_p[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        a_out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// The address bytes of a socket address of the message (none for a link-layer next hop or an
// unspecified IPv4 one: both mean "directly on the interface").
std::string AddressBytes(const bsd_sockaddr* a_pSa)
{
    if (!a_pSa)
        return {};
    const auto* p = reinterpret_cast<const uint8_t*>(a_pSa);
    if (a_pSa->sa_family == BSD_AF_INET && a_pSa->sa_len >= 8) {
        static const uint8_t zero[4] = {};
        if (std::memcmp(p + 4, zero, 4) == 0)
            return {};
        return std::string(reinterpret_cast<const char*>(p + 4), 4);
    }
    if (a_pSa->sa_family == BSD_AF_INET6 && a_pSa->sa_len >= 24)
        return std::string(reinterpret_cast<const char*>(p + 8), 16);
    return {};
}

// A route message as the record compares it.
struct RouteFacts {
    int type = 0;
    uint8_t family = 0;
    std::string key; // what the kernel tells routes apart by
    std::string gw;  // the IP next hop (empty: link-layer or none)
    unsigned index = 0;
    uint32_t flags = 0;
    uint32_t hopcount = 0;
};

// false for a message that is not a route message of a known family (with a_bChangeOnly, not an
// add, delete or change).
bool FactsOf(const uint8_t* a_pMsg, size_t a_nLength, RouteFacts& a_facts, bool a_bChangeOnly = true)
{
    if (a_nLength < sizeof(bsd_rt_msghdr) || a_nLength > sizeof(bsd_rt_msgbuf))
        return false;
    bsd_rt_msghdr hdr;
    std::memcpy(&hdr, a_pMsg, sizeof(hdr));
    const bool bChange =
        hdr.rtm_type == BSD_RTM_ADD || hdr.rtm_type == BSD_RTM_DELETE || hdr.rtm_type == BSD_RTM_CHANGE;
    if (hdr.rtm_msglen != a_nLength || hdr.rtm_version != BSD_RTM_VERSION || (a_bChangeOnly && !bChange))
        return false;
    const bsd_sockaddr* slots[BSD_RTAX_MAX];
    if (rt_split_addrs(a_pMsg, a_nLength, slots) != 0 || !slots[0])
        return false;
    const uint8_t family = slots[0]->sa_family;
    if (family != BSD_AF_INET && family != BSD_AF_INET6)
        return false;
    const std::string dst = AddressBytes(slots[0]);
    const unsigned width = family == BSD_AF_INET ? 32 : 128;
    const int prefix = slots[2] && !(static_cast<uint32_t>(hdr.rtm_flags) & BSD_RTF_HOST)
                           ? rt_mask_to_prefix(slots[2], family)
                           : static_cast<int>(width);
    if (prefix < 0)
        return false;
    const uint32_t flags = static_cast<uint32_t>(hdr.rtm_flags);
    // The kernel keeps a destination cut to its prefix.
    std::string bytes = dst.empty() ? std::string(width / 8, '\0') : dst;
    for (unsigned bit = static_cast<unsigned>(prefix); bit < width; ++bit)
        bytes[bit / 8] = static_cast<char>(static_cast<uint8_t>(bytes[bit / 8]) & ~(0x80u >> (bit % 8)));
    std::string key;
    key += static_cast<char>(family);
    key += bytes;
    key += static_cast<char>(prefix);
    // An interface-scoped route is one of its own beside the unscoped route of the destination.
    if ((flags & BSD_RTF_IFSCOPE) && hdr.rtm_index != 0)
        key += '@' + std::to_string(hdr.rtm_index);

    a_facts.type = hdr.rtm_type;
    a_facts.family = family;
    a_facts.key = std::move(key);
    a_facts.gw = AddressBytes(slots[1]);
    a_facts.index = hdr.rtm_index;
    a_facts.flags = flags;
    a_facts.hopcount = hdr.rtm_rmx.rmx_hopcount;
    return true;
}

bool FactsOf(const std::vector<uint8_t>& a_msg, RouteFacts& a_facts, bool a_bChangeOnly = true)
{
    return FactsOf(a_msg.data(), a_msg.size(), a_facts, a_bChangeOnly);
}

constexpr uint32_t kOriginFlags =
    BSD_RTF_GATEWAY | BSD_RTF_STATIC | BSD_RTF_DYNAMIC | BSD_RTF_REJECT | BSD_RTF_BLACKHOLE;

// The same next hop on the same interface, as another process's dump shows a route: a direct
// route's next hop is the interface, whatever address or link-layer form a message gives it.
bool SameNextHop(const RouteFacts& a_x, const RouteFacts& a_y)
{
    const bool bGwX = (a_x.flags & BSD_RTF_GATEWAY) != 0, bGwY = (a_y.flags & BSD_RTF_GATEWAY) != 0;
    return a_x.index == a_y.index && bGwX == bGwY && (!bGwX || a_x.gw == a_y.gw);
}

// The same route exactly: next hop, interface, metric and origin.
bool SameRoute(const RouteFacts& a_x, const RouteFacts& a_y)
{
    return a_x.key == a_y.key && SameNextHop(a_x, a_y) && a_x.hopcount == a_y.hopcount &&
           (a_x.flags & kOriginFlags) == (a_y.flags & kOriginFlags);
}

bool SameRoute(const std::vector<uint8_t>& a_x, const std::vector<uint8_t>& a_y)
{
    RouteFacts x, y;
    return FactsOf(a_x, x, false) && FactsOf(a_y, y, false) && SameRoute(x, y);
}

// The route the kernel holds under a_key now, as its dump lists it: kHeldRoute, kHeldNone, or
// kHeldUnknown when the table cannot be read.
int HeldInDump(uint8_t a_family, const std::string& a_key, std::vector<uint8_t>& a_route)
{
    a_route.clear();
    std::vector<uint8_t> dump;
    if (rt_backend()->dump(a_family, dump) != 0)
        return RouteRecord::kHeldUnknown;
    for (size_t pos = 0; pos + sizeof(bsd_rt_msghdr) <= dump.size();) {
        bsd_rt_msghdr hdr;
        std::memcpy(&hdr, dump.data() + pos, sizeof(hdr));
        if (hdr.rtm_msglen < sizeof(hdr) || pos + hdr.rtm_msglen > dump.size())
            return RouteRecord::kHeldUnknown;
        RouteFacts facts;
        if (!(static_cast<uint32_t>(hdr.rtm_flags) & BSD_RTF_WASCLONED) &&
            FactsOf(dump.data() + pos, hdr.rtm_msglen, facts, false) && facts.key == a_key) {
            a_route.assign(dump.begin() + static_cast<std::ptrdiff_t>(pos),
                           dump.begin() + static_cast<std::ptrdiff_t>(pos + hdr.rtm_msglen));
            return RouteRecord::kHeldRoute;
        }
        pos += hdr.rtm_msglen;
    }
    return RouteRecord::kHeldNone;
}

// The same for the route a change message names. One lookup of its destination answers most
// changes (the route itself, or only a wider one: none); the dump answers the rest (a narrower
// route at the very address, a scoped route, no route at all).
int HeldNow(const std::vector<uint8_t>& a_msg, std::vector<uint8_t>& a_route)
{
    RouteFacts want;
    if (!FactsOf(a_msg, want))
        return RouteRecord::kHeldUnknown;
    const bsd_sockaddr* slots[BSD_RTAX_MAX];
    if (!(want.flags & BSD_RTF_IFSCOPE) && rt_split_addrs(a_msg.data(), a_msg.size(), slots) == 0) {
        bsd_rt_msghdr hdr{};
        hdr.rtm_version = BSD_RTM_VERSION;
        hdr.rtm_type = BSD_RTM_GET;
        hdr.rtm_seq = 1;
        hdr.rtm_pid = ::getpid();
        const bsd_sockaddr* get[BSD_RTAX_MAX] = {};
        get[0] = slots[0];
        const std::vector<uint8_t> req = rt_build_msg(hdr, get);
        std::vector<uint8_t> reply;
        const int nErr =
            req.empty() ? EINVAL
                        : rt_backend()->request(reinterpret_cast<const bsd_rt_msghdr*>(req.data()), req.size(), reply);
        RouteFacts found;
        if (nErr == 0 && FactsOf(reply, found, false) && !(found.flags & BSD_RTF_IFSCOPE)) {
            const int nFound = static_cast<uint8_t>(found.key[found.key.size() - 1]);
            const int nWant = static_cast<uint8_t>(want.key[want.key.size() - 1]);
            if (found.key == want.key) {
                bsd_rt_msghdr out;
                std::memcpy(&out, reply.data(), sizeof(out));
                out.rtm_flags &= ~static_cast<int32_t>(BSD_RTF_DONE);
                out.rtm_errno = 0;
                std::memcpy(reply.data(), &out, sizeof(out));
                a_route = std::move(reply);
                return RouteRecord::kHeldRoute;
            }
            if (nFound < nWant) {
                a_route.clear();
                return RouteRecord::kHeldNone;
            }
        }
    }
    return HeldInDump(want.family, want.key, a_route);
}

// The destination, prefix and interface of a change's route, as a dump lists them.
struct RouteId {
    uint8_t family = 0;
    uint8_t addr[16] = {};
    int prefix = -1;
    unsigned index = 0;
    bool operator==(const RouteId& a_o) const
    {
        return family == a_o.family && prefix == a_o.prefix && index == a_o.index &&
               std::memcmp(addr, a_o.addr, sizeof(addr)) == 0;
    }
};

bool IdOfAddress(const bsd_sockaddr* a_pSa, RouteId& a_id)
{
    const auto* p = reinterpret_cast<const uint8_t*>(a_pSa);
    a_id.family = a_pSa->sa_family;
    if (a_id.family == BSD_AF_INET && a_pSa->sa_len >= 8)
        std::memcpy(a_id.addr, p + 4, 4);
    else if (a_id.family == BSD_AF_INET6 && a_pSa->sa_len >= 24)
        std::memcpy(a_id.addr, p + 8, 16);
    else
        return false;
    return true;
}

bool IdOfMessage(const std::vector<uint8_t>& a_msg, RouteId& a_id)
{
    const bsd_sockaddr* slots[BSD_RTAX_MAX];
    if (rt_split_addrs(a_msg.data(), a_msg.size(), slots) != 0 || !slots[0] || !IdOfAddress(slots[0], a_id))
        return false;
    const unsigned width = a_id.family == BSD_AF_INET ? 32 : 128;
    a_id.prefix = slots[2] ? rt_mask_to_prefix(slots[2], a_id.family) : static_cast<int>(width);
    bsd_rt_msghdr hdr;
    std::memcpy(&hdr, a_msg.data(), sizeof(hdr));
    a_id.index = hdr.rtm_index;
    return a_id.prefix >= 0;
}

// The routes of the table now (empty when it cannot be read), with their entries.
struct CurrentRoute {
    RouteId id;
    ROUTE_TABLE_ENTRY entry;
    bool operator==(const RouteId& a_id) const { return id == a_id; }
};

std::vector<CurrentRoute> CurrentRoutes()
{
    std::vector<CurrentRoute> out;
    CMacOSXRouteTable table;
    ROUTE_TABLE* pTable = nullptr;
    if (table.GetIpForwardTable2(0, &pTable) != 0 || !pTable)
        return out;
    for (DWORD i = 0; i < pTable->NumEntries; ++i) {
        const ROUTE_TABLE_ENTRY& e = pTable->Table[i];
        RouteId id;
        auto* dst = reinterpret_cast<const bsd_sockaddr*>(&e.Destination);
        if (!IdOfAddress(dst, id))
            continue;
        if (id.family == BSD_AF_INET6 && (id.addr[0] == 0xfe && (id.addr[1] & 0xc0) == 0x80)) {
            // The message form carries the zone in the address.
            id.addr[2] = static_cast<uint8_t>(e.InterfaceIndex >> 8);
            id.addr[3] = static_cast<uint8_t>(e.InterfaceIndex);
        }
        id.prefix = e.PrefixLength;
        // A dump lists some host routes without their mask: a destination beyond 0/0 has one.
        static const uint8_t zero[16] = {};
        if (id.prefix == 0 && std::memcmp(id.addr, zero, sizeof(zero)) != 0)
            id.prefix = id.family == BSD_AF_INET ? 32 : 128;
        id.index = static_cast<unsigned>(e.InterfaceIndex);
        out.push_back(CurrentRoute{id, e});
    }
    table.FreeIpForwardTable2(pTable);
    return out;
}

CString ErrorText()
{
    return CString(std::strerror(errno));
}

} // namespace

RouteRecord::RouteRecord(const char* a_pszPath) : m_path(a_pszPath) {}

RouteRecord::~RouteRecord()
{
    if (m_fd >= 0) {
        if (m_bDirty)
            ::fsync(m_fd);
        ::close(m_fd);
    }
}

int RouteRecord::Load()
{
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Cannot open the route record %1: %2", m_path.c_str(), ErrorText());
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 07777) != 0600 ||
        st.st_nlink != 1 || st.st_size > kMaxFileSize) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Route record %1 refused: not a root-only file of this system", m_path.c_str());
        ::close(fd);
        return -1;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t nHave = 0;
    while (nHave < text.size()) {
        const ssize_t n = ::read(fd, &text[nHave], text.size() - nHave);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nHave += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(nHave);
    LoadText(text);
    return 0;
}

void RouteRecord::LoadText(const std::string& a_text)
{
    const bool bV1 = a_text.compare(0, sizeof(kHeaderV1) - 1, kHeaderV1) == 0;
    if (!bV1 && a_text.compare(0, sizeof(kHeader) - 1, kHeader) != 0) {
        if (!a_text.empty())
            ULOG_FN(LOGLEVEL_ERROR, kFn, "Route record %1 has no header: nothing taken from it", m_path.c_str());
        return;
    }
    size_t pos = sizeof(kHeader) - 1;
    // The change read last, until its outcome or the next change settles it.
    bool bPending = false;
    bool bHeldRead = false;
    Change pending;
    std::vector<uint8_t> bytes;
    auto settle = [&](bool a_bAnswered) {
        if (bPending && (bV1 || bHeldRead)) {
            pending.answered = a_bAnswered;
            if (a_bAnswered) {
                Apply(std::move(pending));
            } else {
                // Cancels nothing until the table shows it made (SettleUnanswered).
                m_changes.push_back(std::move(pending));
                m_nLastDelete = static_cast<size_t>(-1);
            }
        }
        bPending = false;
    };
    while (pos < a_text.size()) {
        const size_t end = a_text.find('\n', pos);
        if (end == std::string::npos)
            break; // cut short by the crash: never acted on
        const char* line = a_text.data() + pos;
        const size_t n = end - pos;
        pos = end + 1;
        if (n == 1 && line[0] == 'x') {
            bPending = false;
            continue;
        }
        if (n == 1 && line[0] == 'k') {
            settle(true);
            continue;
        }
        if (line[0] == 'b' && (n == 1 || (n > 2 && line[1] == ' '))) {
            if (!bPending || bHeldRead)
                continue;
            if (n == 1) {
                pending.held = kHeldNone;
            } else {
                RouteFacts facts;
                if (!FromHex(line + 2, n - 2, bytes) || !FactsOf(bytes, facts, false))
                    continue; // what was held unknown: the change counts as never sent
                pending.held = kHeldRoute;
                pending.before = bytes;
            }
            bHeldRead = true;
            continue;
        }
        if (n == 1 && line[0] == 'u') {
            if (bPending && !bHeldRead) {
                pending.held = kHeldUnknown;
                bHeldRead = true;
            }
            continue;
        }
        if (n < 3 || line[1] != ' ' || !FromHex(line + 2, n - 2, bytes))
            continue;
        if (line[0] == 'd') {
            settle(true);
            if (bytes.size() <= kMaxDetail && m_nLastDelete < m_changes.size())
                m_changes[m_nLastDelete].kept = bytes;
            continue;
        }
        const int nType = line[0] == '+'   ? BSD_RTM_ADD
                          : line[0] == '-' ? BSD_RTM_DELETE
                          : line[0] == '~' ? BSD_RTM_CHANGE
                                           : 0;
        RouteFacts facts;
        if (nType == 0 || !FactsOf(bytes, facts) || facts.type != nType)
            continue;
        // A later change line: the one before it was answered.
        settle(true);
        bPending = true;
        bHeldRead = false;
        pending = Change{};
        pending.type = nType;
        pending.key = facts.key;
        pending.msg = bytes;
    }
    // The last change without its answer. A first-version record counts it as made; otherwise
    // it was sent only when what the kernel held was written, and the kernel's table judges it.
    settle(bV1);
}

size_t RouteRecord::NewestLive(const std::string& a_key) const
{
    for (size_t i = m_changes.size(); i-- > 0;)
        if (m_changes[i].live && m_changes[i].key == a_key)
            return i;
    return static_cast<size_t>(-1);
}

void RouteRecord::Apply(Change a_change)
{
    m_nLastDelete = static_cast<size_t>(-1);
    const size_t nNewest = NewestLive(a_change.key);
    if (nNewest < m_changes.size()) {
        Change& earlier = m_changes[nNewest];
        switch (a_change.type) {
        case BSD_RTM_DELETE:
            // The route added here is gone again, whatever message named it.
            if (earlier.type == BSD_RTM_ADD) {
                earlier.live = false;
                return;
            }
            // Gone already: the earlier delete still says what comes back. A changed route
            // deleted comes back as changed, then changed back.
            if (earlier.type == BSD_RTM_DELETE)
                return;
            break;
        case BSD_RTM_ADD:
            // Back exactly as it was; another route in its place is owed as well, newer.
            if (earlier.type == BSD_RTM_DELETE && SameRoute(earlier.msg, a_change.msg)) {
                earlier.live = false;
                return;
            }
            if (earlier.type == BSD_RTM_CHANGE && earlier.held == kHeldRoute &&
                SameRoute(earlier.before, a_change.msg)) {
                earlier.live = false;
                return;
            }
            if (earlier.type != BSD_RTM_DELETE && earlier.type != BSD_RTM_CHANGE)
                return;
            break;
        case BSD_RTM_CHANGE:
            if (earlier.type == BSD_RTM_CHANGE && earlier.held == kHeldRoute && SameRoute(earlier.before, a_change.msg))
                earlier.live = false;
            // Otherwise the earlier change's undo (or a route added here going) covers it.
            return;
        default:
            return;
        }
    } else if (a_change.type == BSD_RTM_CHANGE && a_change.held == kHeldNone) {
        return; // nothing there to change
    }
    m_changes.push_back(std::move(a_change));
    if (m_changes.back().type == BSD_RTM_DELETE)
        m_nLastDelete = m_changes.size() - 1;
}

bool RouteRecord::EnsureOpen()
{
    if (m_fd >= 0)
        return true;
    return Rewrite(true) == 0 && m_fd >= 0;
}

bool RouteRecord::Append(char a_op, const uint8_t* a_pData, size_t a_nLength)
{
    static const char kDigits[] = "0123456789abcdef";
    char line[2 + 2 * (kMaxDetail + 1) + 1];
    if (a_nLength > kMaxDetail)
        return false;
    size_t n = 0;
    line[n++] = a_op;
    if (a_pData) {
        line[n++] = ' ';
        for (size_t i = 0; i < a_nLength; ++i) {
            line[n++] = kDigits[a_pData[i] >> 4];
            line[n++] = kDigits[a_pData[i] & 0xF];
        }
    }
    line[n++] = '\n';
    // One write: a killed process leaves the whole line or none of it.
    for (;;) {
        const ssize_t w = ::write(m_fd, line, n);
        if (w == static_cast<ssize_t>(n)) {
            m_bDirty = true;
            return true;
        }
        if (w < 0 && errno == EINTR)
            continue;
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Cannot write the route record %1: %2", m_path.c_str(), ErrorText());
        return false;
    }
}

bool RouteRecord::AppendHeld(const Change& a_change)
{
    if (a_change.held == kHeldRoute)
        return Append('b', a_change.before.data(), a_change.before.size());
    if (a_change.held == kHeldNone)
        return Append('b', nullptr, 0);
    return Append('u', nullptr, 0);
}

bool RouteRecord::RecordChange(const bsd_rt_msghdr* a_pMsg, size_t a_nLength)
{
    RouteFacts facts;
    const auto* p = reinterpret_cast<const uint8_t*>(a_pMsg);
    if (!FactsOf(p, a_nLength, facts))
        return true; // not a change of a route this record keeps
    if (!EnsureOpen())
        return false;
    Change change;
    change.type = facts.type;
    change.key = facts.key;
    change.msg.assign(p, p + a_nLength);
    // What the change replaces or removes, and whether an add finds its place taken: the undo of
    // a change, and the judgement of a change a crash left without its answer, need it.
    change.held = HeldNow(change.msg, change.before);
    const char op = facts.type == BSD_RTM_ADD ? '+' : facts.type == BSD_RTM_DELETE ? '-' : '~';
    if (!Append(op, p, a_nLength) || !AppendHeld(change))
        return false;
    m_bPending = true;
    m_pending = std::move(change);
    return true;
}

void RouteRecord::ChangeOutcome(bool a_bMade)
{
    if (!m_bPending)
        return;
    m_bPending = false;
    if (!a_bMade) {
        Append('x', nullptr, 0);
        return;
    }
    const int nType = m_pending.type;
    Apply(std::move(m_pending));
    if (nType == BSD_RTM_DELETE && m_nLastDelete < m_changes.size()) {
        std::vector<uint8_t> kept = rt_last_deleted_detail();
        if (!kept.empty() && Append('d', kept.data(), kept.size())) {
            m_changes[m_nLastDelete].kept = std::move(kept);
            return;
        }
    }
    // Made: a record ending here is not one of an unanswered change.
    Append('k', nullptr, 0);
}

void RouteRecord::ChangeUnanswered()
{
    if (!m_bPending)
        return;
    // The reply lost: the table tells what became of the change.
    const bool bMade = JudgedMade(m_pending);
    ULOG_FN(LOGLEVEL_STANDARD, kFn, "Route change without its answer %1: %2", bMade ? "made" : "not made",
            Describe(m_pending).c_str());
    ChangeOutcome(bMade);
}

void RouteRecord::Sync()
{
    if (m_fd >= 0 && m_bDirty && ::fsync(m_fd) == 0)
        m_bDirty = false;
}

std::vector<const RouteRecord::Change*> RouteRecord::Outstanding() const
{
    std::vector<const Change*> out;
    for (const Change& c : m_changes)
        if (c.live)
            out.push_back(&c);
    return out;
}

int RouteRecord::OutstandingCount() const
{
    return static_cast<int>(std::count_if(m_changes.begin(), m_changes.end(), [](const Change& c) { return c.live; }));
}

int RouteRecord::Compact()
{
    return Rewrite(false);
}

int RouteRecord::Rewrite(bool a_bForChange)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Only the outstanding changes are worth keeping, in their order.
    std::vector<Change> kept;
    for (Change& c : m_changes)
        if (c.live)
            kept.push_back(std::move(c));
    m_changes = std::move(kept);
    m_nLastDelete = static_cast<size_t>(-1);
    m_bDirty = false;
    const std::string tmp = m_path + ".tmp";
    ::unlink(tmp.c_str());
    if (m_changes.empty() && !a_bForChange) {
        ::unlink(m_path.c_str());
        return 0;
    }
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Cannot create the route record %1: %2", tmp.c_str(), ErrorText());
        return -1;
    }
    // Root's own, whoever started the set-uid program.
    if (::fchown(fd, 0, 0) != 0 || ::fchmod(fd, 0600) != 0)
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Cannot make the route record root-only: %1", ErrorText());
    m_fd = fd;
    bool bOk = ::write(fd, kHeader, sizeof(kHeader) - 1) == static_cast<ssize_t>(sizeof(kHeader) - 1);
    for (const Change& c : m_changes) {
        const char op = c.type == BSD_RTM_ADD ? '+' : c.type == BSD_RTM_DELETE ? '-' : '~';
        bOk = bOk && Append(op, c.msg.data(), c.msg.size()) && AppendHeld(c);
        if (c.answered)
            bOk = bOk && Append('k', nullptr, 0);
        if (!c.kept.empty())
            bOk = bOk && Append('d', c.kept.data(), c.kept.size());
    }
    bOk = bOk && ::fsync(fd) == 0 && ::rename(tmp.c_str(), m_path.c_str()) == 0;
    if (!bOk) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Cannot write the route record %1: %2", m_path.c_str(), ErrorText());
        ::close(fd);
        m_fd = -1;
        ::unlink(tmp.c_str());
        return -1;
    }
    m_bDirty = false;
    // The rename itself survives a power loss too.
    const size_t slash = m_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : m_path.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

bool RouteRecord::JudgedMade(const Change& a_change)
{
    RouteFacts sent, before, there;
    std::vector<uint8_t> now;
    const int nNow =
        a_change.held != kHeldUnknown && FactsOf(a_change.msg, sent) ? HeldNow(a_change.msg, now) : kHeldUnknown;
    // Without the table then or now: counted as made, as an old record's.
    if (nNow == kHeldUnknown)
        return true;
    const bool bBefore = a_change.held == kHeldRoute && FactsOf(a_change.before, before, false);
    const bool bThere = nNow == kHeldRoute && FactsOf(now, there, false);
    // An add whose place was taken before was refused; otherwise it was made when the route there
    // is the one sent.
    if (a_change.type == BSD_RTM_ADD)
        return a_change.held == kHeldNone && bThere && SameNextHop(there, sent);
    // A delete: its route gone, or another in its place.
    if (a_change.type == BSD_RTM_DELETE)
        return bBefore && !(bThere && SameNextHop(there, before));
    return bBefore && bThere && SameNextHop(there, sent);
}

void RouteRecord::SettleUnanswered()
{
    for (size_t i = m_changes.size(); i-- > 0;) {
        if (!m_changes[i].live || m_changes[i].answered)
            continue;
        Change change = std::move(m_changes[i]);
        m_changes.erase(m_changes.begin() + static_cast<std::ptrdiff_t>(i));
        const bool bMade = JudgedMade(change);
        ULOG_FN(LOGLEVEL_STANDARD, kFn, "Route change without its answer %1: %2", bMade ? "made" : "not made",
                Describe(change).c_str());
        if (bMade) {
            change.answered = true;
            Apply(std::move(change));
        }
    }
}

int RouteRecord::UndoChange(const Change& a_change)
{
    std::vector<uint8_t> back = a_change.before;
    bsd_rt_msghdr hdr;
    std::memcpy(&hdr, back.data(), sizeof(hdr));
    hdr.rtm_type = BSD_RTM_CHANGE;
    hdr.rtm_inits |= BSD_RTV_HOPCOUNT;
    hdr.rtm_flags &= ~static_cast<int32_t>(BSD_RTF_DONE);
    hdr.rtm_errno = 0;
    std::memcpy(back.data(), &hdr, sizeof(hdr));
    const auto* pBack = reinterpret_cast<const bsd_rt_msghdr*>(back.data());
    std::vector<uint8_t> now;
    // A change back to what stands already is harmless: sent whenever a route stands there.
    if (HeldNow(back, now) != kHeldNone)
        return SendRouteChange(pBack, back.size());
    // Gone with what it was changed to (the tunnel's interface): it comes back as it was.
    hdr.rtm_type = BSD_RTM_ADD;
    std::memcpy(back.data(), &hdr, sizeof(hdr));
    return SendRouteChange(pBack, back.size());
}

int RouteRecord::PutBack()
{
    // Undoing goes through the process's record, so that each undo cancels its change.
    SetRouteChangeRecord(this);
    SettleUnanswered();
    for (int nPass = 0; nPass < kPutBackPasses && OutstandingCount() > 0; ++nPass) {
        bool bProgress = false;
        // A route made here that is no longer there (its interface gone with the tunnel) is not
        // looked for by destination: the system would take another interface's route for it.
        const std::vector<CurrentRoute> routes = CurrentRoutes();
        for (size_t i = m_changes.size(); i-- > 0;) {
            if (!m_changes[i].live)
                continue;
            // A copy: undoing records a change, which may grow the list.
            const Change c = m_changes[i];
            if (c.type == BSD_RTM_CHANGE && c.held == kHeldRoute) {
                const int r = UndoChange(c);
                if (r == 0) {
                    bProgress = true;
                    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Route put back: %1", Describe(c).c_str());
                } else if (nPass + 1 == kPutBackPasses) {
                    ULOG_FN(LOGLEVEL_STANDARD, kFn, "Route put back failed (%1): %2", r, Describe(c).c_str());
                }
                continue;
            }
            std::vector<uint8_t> undo = c.msg;
            bsd_rt_msghdr hdr;
            std::memcpy(&hdr, undo.data(), sizeof(hdr));
            hdr.rtm_type = c.type == BSD_RTM_DELETE ? BSD_RTM_ADD : BSD_RTM_DELETE;
            std::memcpy(undo.data(), &hdr, sizeof(hdr));
            if (c.type == BSD_RTM_DELETE && !c.kept.empty())
                rt_adopt_deleted(c.kept.data(), c.kept.size());
            RouteId id;
            const bool bId = IdOfMessage(c.msg, id);
            const auto found = bId ? std::find(routes.begin(), routes.end(), id) : routes.end();
            const bool bGone = c.type != BSD_RTM_DELETE && bId && found == routes.end();
            int r = bGone ? -3 : SendRouteChange(reinterpret_cast<const bsd_rt_msghdr*>(undo.data()), undo.size());
            if (r == -3 && !bGone && found != routes.end()) {
                // The system lists the route in its own terms (a direct route's next hop): those.
                // It is this change's undo, recorded as such below rather than as a change of its own.
                ROUTE_TABLE_ENTRY entry = found->entry;
                SetRouteChangeRecord(nullptr);
                r = CMacOSXRouteTable().DeleteIpForwardEntry2(&entry);
                SetRouteChangeRecord(this);
                if (r == 0 && RecordChange(reinterpret_cast<const bsd_rt_msghdr*>(undo.data()), undo.size()))
                    ChangeOutcome(true);
                else if (r == -3)
                    r = -1; // listed yet not found for a delete (a link down): still there, still owed
            } else if (r == -4 && c.type == BSD_RTM_DELETE && found == routes.end()) {
                // Another interface's route of the destination stands in its place: this one goes
                // beside it, scoped to its own interface. Recorded as this change's undo, under the
                // name the change had (the scoped route is one of another name).
                std::vector<uint8_t> scoped = undo;
                hdr.rtm_flags |= static_cast<int32_t>(BSD_RTF_IFSCOPE);
                std::memcpy(scoped.data(), &hdr, sizeof(hdr));
                if (!c.kept.empty())
                    rt_adopt_deleted(c.kept.data(), c.kept.size());
                r = -1;
                if (RecordChange(reinterpret_cast<const bsd_rt_msghdr*>(undo.data()), undo.size())) {
                    SetRouteChangeRecord(nullptr);
                    r = SendRouteChange(reinterpret_cast<const bsd_rt_msghdr*>(scoped.data()), scoped.size());
                    SetRouteChangeRecord(this);
                    ChangeOutcome(r == 0);
                }
            }
            // Gone already (the tunnel's device took its routes along), or back already.
            const bool bSettled =
                (r == -3 && c.type != BSD_RTM_DELETE) || (r == -4 && c.type == BSD_RTM_DELETE && found != routes.end());
            if (bSettled && RecordChange(reinterpret_cast<const bsd_rt_msghdr*>(undo.data()), undo.size()))
                ChangeOutcome(true);
            if (r == 0 || bSettled) {
                bProgress = true;
                ULOG_FN(LOGLEVEL_EXTENDED, kFn, "Route put back: %1", Describe(c).c_str());
            } else if (nPass + 1 == kPutBackPasses) {
                ULOG_FN(LOGLEVEL_STANDARD, kFn, "Route put back failed (%1): %2", r, Describe(c).c_str());
            }
        }
        if (!bProgress)
            break;
    }
    Sync();
    for (const Change* c : Outstanding())
        ULOG_FN(LOGLEVEL_ERROR, kFn, "Route still owed to the machine: %1", Describe(*c).c_str());
    return OutstandingCount();
}

std::string RouteRecord::Describe(const Change& a_change)
{
    const bsd_sockaddr* slots[BSD_RTAX_MAX];
    if (rt_split_addrs(a_change.msg.data(), a_change.msg.size(), slots) != 0 || !slots[0])
        return "?";
    auto text = [](const bsd_sockaddr* a_pSa) -> std::string {
        char buf[INET6_ADDRSTRLEN] = "";
        if (!a_pSa)
            return "";
        const auto* p = reinterpret_cast<const uint8_t*>(a_pSa);
        if (a_pSa->sa_family == BSD_AF_INET && a_pSa->sa_len >= 8)
            inet_ntop(AF_INET, p + 4, buf, sizeof(buf));
        else if (a_pSa->sa_family == BSD_AF_INET6 && a_pSa->sa_len >= 24)
            inet_ntop(AF_INET6, p + 8, buf, sizeof(buf));
        return buf;
    };
    const uint8_t family = slots[0]->sa_family;
    const int prefix = slots[2] ? rt_mask_to_prefix(slots[2], family) : (family == BSD_AF_INET ? 32 : 128);
    bsd_rt_msghdr hdr;
    std::memcpy(&hdr, a_change.msg.data(), sizeof(hdr));
    std::string out = a_change.type == BSD_RTM_DELETE ? "removed "
                      : a_change.type == BSD_RTM_ADD  ? "added "
                                                      : "changed ";
    out += text(slots[0]) + "/" + std::to_string(prefix);
    const std::string gw = AddressBytes(slots[1]).empty() ? std::string() : text(slots[1]);
    if (!gw.empty())
        out += " via " + gw;
    out += " if#" + std::to_string(hdr.rtm_index);
    return out;
}
