// The route and address pages against the kernel, in a sandbox (private network and mount
// namespaces: the route table's dynamic-store folder is the sandbox's own) with known
// interfaces, addresses and routes; iproute2 is the judge, read by a Python script that parses
// the pages with html.parser. Needs root.
#include <platform/auxiliary.h>

#include "aux_test_util.h"

#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef HTML_ROWS_SCRIPT
#error "HTML_ROWS_SCRIPT: path of html_rows.py"
#endif

namespace {

class HtmlTablesTest : public ::testing::Test {
protected:
    // Runs inside the sandbox; the test bodies start with SANDBOX_RUN_INSIDE.
    void setUpNetworks()
    {
        // Two networks on veth pairs, a default route, a host route, a route through the second
        // network's interface, and IPv6 on both; documentation addresses only.
        const std::vector<std::vector<std::string>> setup = {
            {"link", "set", "lo", "up"},
            {"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"},
            {"link", "add", "veth2", "type", "veth", "peer", "name", "veth3"},
            {"link", "set", "veth0", "up"},
            {"link", "set", "veth1", "up"},
            {"link", "set", "veth2", "up"},
            {"link", "set", "veth3", "up"},
            {"addr", "add", "192.0.2.10/24", "dev", "veth0"},
            {"addr", "add", "198.51.100.5/25", "dev", "veth2"},
            {"addr", "add", "198.51.100.200/32", "dev", "veth2"},
            {"-6", "addr", "add", "2001:db8:10::10/64", "dev", "veth0", "nodad"},
            {"-6", "addr", "add", "2001:db8:20::5/64", "dev", "veth2", "nodad"},
            {"route", "add", "default", "via", "192.0.2.1", "dev", "veth0"},
            {"route", "add", "198.51.100.77", "via", "192.0.2.1"},
            {"route", "add", "192.0.2.128/26", "dev", "veth2"},
            {"-6", "route", "add", "default", "via", "2001:db8:10::1", "dev", "veth0"},
            {"-6", "route", "add", "2001:db8:99::/48", "via", "2001:db8:20::1", "dev", "veth2"},
        };
        for (const auto& args : setup) {
            std::vector<std::string> argv = {"/usr/sbin/ip"};
            argv.insert(argv.end(), args.begin(), args.end());
            int status = 0;
            runCapture(argv, &status);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ip " << args[0] << " " << args[1];
        }
    }

    // The page as html_rows.py sees it against iproute2: its report, and whether it agreed.
    bool judge(const char* a_kind, const CString& a_page, std::string& a_report)
    {
        const std::string path = m_dir.file(std::string(a_kind) + ".html");
        writeFile(path, a_page.toStdString());
        int status = 0;
        a_report = runCapture({VPN_PYTHON, HTML_ROWS_SCRIPT, a_kind, path}, &status);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    ScratchDir m_dir;
};

TEST_F(HtmlTablesTest, RoutePageListsTheKernelsRoutes)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    ASSERT_NO_FATAL_FAILURE(setUpNetworks());
    const CString page = GetIpForwardTableAsHTML();
    ASSERT_FALSE(page.IsEmpty());
    const std::string text = page.toStdString();
    EXPECT_EQ(text.rfind("<html><body><table border=\"1\"><tr><th>Destination</th><th>Netmask</th>"
                         "<th>Gateway</th><th>If</th><th>Metric</th></tr>\n",
                         0),
              0u);
    EXPECT_NE(text.find("<tr><td>0.0.0.0</td><td>0</td><td>192.0.2.1</td><td>veth0("), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 22), "</table></body></html>");
    std::string report;
    EXPECT_TRUE(judge("routes", page, report)) << report << "\n" << text;
}

TEST_F(HtmlTablesTest, AddressPageListsTheKernelsAddresses)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    ASSERT_NO_FATAL_FAILURE(setUpNetworks());
    const CString page = GetIpAddrTableAsHTML();
    ASSERT_FALSE(page.IsEmpty());
    const std::string text = page.toStdString();
    EXPECT_EQ(text.rfind("<html><body><table border=\"1\"><tr><th>Address</th><th>Netmask</th>"
                         "<th>If</th></tr><tr>",
                         0),
              0u);
    EXPECT_NE(text.find("<tr><td>192.0.2.10</td><td>24</td><td>veth0("), std::string::npos);
    std::string report;
    EXPECT_TRUE(judge("addrs", page, report)) << report << "\n" << text;
}

} // namespace
