// Host-name resolution in a sandbox whose resolver is dnsmasq in the gateway namespace: A and
// AAAA answers in the resolver's order, NXDOMAIN, a second start that silences the first.
#include <desktop/DoDNSResolution.h>

#include "UProcess.h"
#include "run_loop_support.h"

#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <fstream>

namespace {

struct Delegate : DoDNSResolutionProtocol {
    std::vector<QStringList> successes;
    std::vector<NSError> failures;
    void DoDNSResolutionSuccess(const QStringList& a_addresses) override { successes.push_back(a_addresses); }
    void DoDNSResolutionFailed(const NSError& a_error) override { failures.push_back(a_error); }
};

// The resolver's own order for a name, as getaddrinfo gives it.
QStringList ResolverOrder(const char* a_name)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    QStringList out;
    if (getaddrinfo(a_name, nullptr, &hints, &list) != 0)
        return out;
    for (addrinfo* a = list; a; a = a->ai_next) {
        char host[NI_MAXHOST] = "";
        getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof(host), nullptr, 0, NI_NUMERICHOST);
        out.append(host);
    }
    freeaddrinfo(list);
    return out;
}

TEST(DoDNSResolution, StreamErrorDomains)
{
    struct Case {
        CFIndex domain;
        SInt32 code;
        const char* text;
    } cases[] = {{1, 61, "kCFStreamErrorDomainPOSIX"},
                 {-1, 5, "kCFStreamErrorDomainCustom"},
                 {2, -50, "kCFStreamErrorDomainMacOSStatus"},
                 {12, EAI_NONAME, "Unknown"},
                 {3, -9807, "Unknown"}};
    for (const Case& c : cases) {
        const NSError e = DoDNSResolution::errorForStreamError(CFStreamError{c.domain, c.code});
        EXPECT_EQ(e.domain, c.text);
        EXPECT_EQ(e.code, c.code);
        EXPECT_TRUE(e.userInfo.isEmpty());
    }
}

TEST(DoDNSResolution, AnswersOfTheGatewayResolver)
{
    netns::SandboxOptions opts;
    opts.veth = true;
    SANDBOX_RUN_INSIDE(opts);
    const std::string gw = qgetenv("SANDBOX_GATEWAY_IP4").toStdString();
    UChildProcess dnsmasq({"ip", "netns", "exec", qgetenv("SANDBOX_GATEWAY_NS").toStdString(), "dnsmasq", "-k",
                           "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
                           "--listen-address=" + gw, "--local=/example/",
                           "--host-record=dual.example,198.51.100.7,2001:db8::7", "--log-facility=-"});
    {
        std::ofstream conf("/etc/resolv.conf");
        conf << "nameserver " << gw << "\noptions timeout:1 attempts:1\n";
    }
    ASSERT_TRUE(RunUntil([] { return !ResolverOrder("dual.example").isEmpty(); }));
    const QStringList expected = ResolverOrder("dual.example");
    ASSERT_EQ(expected.size(), 2);
    EXPECT_TRUE(expected.contains("198.51.100.7") && expected.contains("2001:db8::7"));

    Delegate d;
    DoDNSResolution resolver;
    resolver.setDelegate(&d);
    ASSERT_TRUE(resolver.startResolution("dual.example", 1));
    EXPECT_TRUE(resolver.isInProgress());
    ASSERT_TRUE(RunUntil([&] { return !d.successes.empty(); }));
    EXPECT_EQ(d.successes[0], expected);
    EXPECT_FALSE(resolver.isInProgress());

    // NXDOMAIN: the resolver's own error domain, reported as "Unknown" with getaddrinfo's code.
    ASSERT_TRUE(resolver.startResolution("missing.example", 1));
    ASSERT_TRUE(RunUntil([&] { return !d.failures.empty(); }));
    EXPECT_EQ(d.failures[0].domain, "Unknown");
    EXPECT_EQ(d.failures[0].code, EAI_NONAME);

    // A second start silences the first: only the second answers.
    d.successes.clear();
    d.failures.clear();
    ASSERT_TRUE(resolver.startResolution("missing.example", 1));
    ASSERT_TRUE(resolver.startResolution("dual.example", 1));
    ASSERT_TRUE(RunUntil([&] { return !d.successes.empty(); }));
    RunFor(0.5);
    EXPECT_EQ(d.successes.size(), 1u);
    EXPECT_TRUE(d.failures.empty());

    // Stopped: nothing arrives.
    ASSERT_TRUE(resolver.startResolution("dual.example", 1));
    resolver.stopResolution();
    EXPECT_FALSE(resolver.isInProgress());
    RunFor(0.5);
    EXPECT_EQ(d.successes.size(), 1u);
}

} // namespace
