// Shared helpers of the IPv6 patcher tests: addresses and routes from text, a log that keeps
// its lines, and route lists as sorted texts.
#pragma once

#include <daemon/routing6/RoutingTablePatcher.h>

#include <base/HostAddress.h>
#include <base/UErrorLog.h>
#include <routing/model_backend.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace rt6test {

// "2001:db8::1", "fe80::1%4" (zone as scope id), "10.0.0.1"
inline bsd_sockaddr_storage Addr(const char* a_text)
{
    bsd_sockaddr_storage ss{};
    EXPECT_TRUE(CModelRouteBackend::parse(a_text, &ss)) << a_text;
    return ss;
}

inline const bsd_sockaddr* Sa(const bsd_sockaddr_storage& a_ss)
{
    return reinterpret_cast<const bsd_sockaddr*>(&a_ss);
}

// A route: destination/prefix, gateway (null: direct), interface, metric, flags.
inline ROUTE_TABLE_ENTRY Route(const char* a_dst, unsigned a_prefix, const char* a_gw, unsigned a_if,
                               unsigned a_metric = 0, DWORD a_flags = 0)
{
    ROUTE_TABLE_ENTRY r;
    std::memset(&r, 0, sizeof r);
    r.Destination = Addr(a_dst);
    r.PrefixLength = static_cast<BYTE>(a_prefix);
    if (a_gw)
        r.Gateway = Addr(a_gw);
    r.InterfaceIndex = a_if;
    r.Metric = a_metric;
    r.Flags = a_flags;
    return r;
}

// An address as text with its zone as a number ("fe80::1%4"): sock_ntop names the zone after
// the host's interface of that index, which the tests must not depend on.
inline std::string Text(const bsd_sockaddr_storage& a_ss)
{
    bsd_sockaddr_storage bare = a_ss;
    uint32_t zone = 0;
    if (bare.ss_family == BSD_AF_INET6) {
        auto* in6 = reinterpret_cast<bsd_sockaddr_in6*>(&bare);
        zone = in6->sin6_scope_id;
        in6->sin6_scope_id = 0;
    }
    std::string s = sock_ntop(Sa(bare)).toStdString();
    return zone ? s + "%" + std::to_string(zone) : s;
}

// "dst/prefix gw|- ifindex" for comparisons.
inline std::string Key(const ROUTE_TABLE_ENTRY& a_r)
{
    std::string s = Text(a_r.Destination) + "/" + std::to_string(a_r.PrefixLength) + " ";
    s += a_r.Gateway.ss_family ? Text(a_r.Gateway) : std::string("-");
    return s + " " + std::to_string(a_r.InterfaceIndex);
}

inline std::vector<std::string> Keys(const CArray<ROUTE_TABLE_ENTRY>& a_list)
{
    std::vector<std::string> out;
    for (int i = 0; i < a_list.GetSize(); ++i)
        out.push_back(Key(a_list[i]));
    return out;
}

// A table owned by the test, in the layout of ROUTE_TABLE.
class OwnedTable {
public:
    explicit OwnedTable(const std::vector<ROUTE_TABLE_ENTRY>& a_routes)
        : m_bytes(sizeof(ROUTE_TABLE) + sizeof(ROUTE_TABLE_ENTRY) * a_routes.size())
    {
        auto* t = get();
        t->NumEntries = static_cast<DWORD>(a_routes.size());
        for (size_t i = 0; i < a_routes.size(); ++i)
            t->Table[i] = a_routes[i];
    }
    ROUTE_TABLE* get() { return reinterpret_cast<ROUTE_TABLE*>(m_bytes.data()); }

private:
    std::vector<unsigned char> m_bytes;
};

// The process log for one test: keeps every item, extended level.
class KeepLog : public IUErrorLog {
public:
    KeepLog() : m_previous(errorLog) { errorLog = this; }
    ~KeepLog() override { errorLog = m_previous; }
    int setParam(const char*, const char*) override { return 0; }
    int Open(const char*, const char*) override { return 0; }
    int Close() override { return 0; }
    void SetLogLevel(int a_n) override { m_level = a_n; }
    int GetLogLevel() override { return m_level; }
    int WriteLogItem(const char* a_text) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.emplace_back(a_text);
        return static_cast<int>(std::strlen(a_text));
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    bool has(const std::string& a_part)
    {
        for (const auto& l : lines())
            if (l.find(a_part) != std::string::npos)
                return true;
        return false;
    }
    int count(const std::string& a_part)
    {
        int n = 0;
        for (const auto& l : lines())
            n += l.find(a_part) != std::string::npos;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.clear();
    }

private:
    IUErrorLog* m_previous;
    int m_level = LOGSETTING_EXTENDED;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace rt6test
