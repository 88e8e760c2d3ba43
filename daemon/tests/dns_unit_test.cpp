// The match domains of the DNS entity: order, case, the 129-name and 512-character limits.
#include <daemon/dns/UDNSPatcher.h>

#include <gtest/gtest.h>

#include <string>

TEST(DnsMatchDomains, OrderCaseAndLimits)
{
    // 140 distinct names, one of 512 characters (left out, not counted) and one of 511 (kept).
    std::string first, expected;
    const std::string long511(511, 'l'), long512(512, 'm');
    for (int i = 0; i < 140; ++i) {
        std::string name = "d" + std::to_string(i) + ".example";
        if (i == 3)
            first += long512 + " ";
        if (i == 4)
            name = long511;
        first += name + (i % 2 ? ", " : "  ");
        if (i < 129)
            expected += name + " ";
    }
    CString text(first);
    text.Replace(',', ' ');
    const CArray<CString> domains = UDNSPatcher::BuildMatchDomains(text, "D0.EXAMPLE * d1.example");
    ASSERT_EQ(domains.GetSize(), 129);
    EXPECT_EQ(UDNSPatcher::DomainsToString(domains).toStdString(), expected);
    // The "*" of the second text comes after the first text's names: with 129 of those it is cut.
    const CArray<CString> few = UDNSPatcher::BuildMatchDomains("  a.example   b.example ", "* B.EXAMPLE c.example");
    EXPECT_EQ(UDNSPatcher::DomainsToString(few).toStdString(), "a.example b.example * c.example ");
}
