// The match domains of the DNS entity: order, case, the 129-name and 512-character limits; the
// hosts file's patched text and what comes back from it.
#include <daemon/dns/HostsText.h>
#include <daemon/dns/UDNSPatcher.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// The hosts file's round trip: what the patch writes, what other programs then change, and what
// comes back at the end.
namespace {

using hostsfile::Entry;

const std::string kMark = std::string(kPatchMarker) + "\n";

struct HostsEditCase {
    const char* name;
    std::string saved;                                   // the file before the tunnel
    std::vector<Entry> entries;                          // what the tunnel puts in
    std::function<std::string(std::string)> edit;        // another program's change while up
    std::string expected;                                // the file after the tunnel
};

std::string Append(std::string a_text, const std::string& a_line)
{
    return a_text + a_line;
}

std::string ReplaceFirst(std::string a_text, const std::string& a_from, const std::string& a_to)
{
    const size_t at = a_text.find(a_from);
    EXPECT_NE(at, std::string::npos) << a_from;
    if (at != std::string::npos)
        a_text.replace(at, a_from.size(), a_to);
    return a_text;
}

} // namespace

TEST(DnsHostsText, TheTunnelsEntriesComeOutOtherEditsStay)
{
    const std::vector<Entry> gw = {{"gw.example.com", "192.0.2.1"}};
    const std::vector<Entry> two = {{"gw.example.com", "192.0.2.1"}, {"intra.example", "198.51.100.20"}};
    const std::string hosts = "127.0.0.1\tlocalhost\n"
                              "198.51.100.8\tGW.Example.COM\talias1\n"
                              "# 192.0.2.10 gw.example.com is the old gateway\n"
                              "192.0.2.99   other.example.com\n";
    const auto same = [](std::string a_text) { return a_text; };
    std::string huge;
    for (int i = 0; i < 200000; ++i)
        huge += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                std::to_string(i % 256) + " h" + std::to_string(i) + ".example\n";
    const std::vector<HostsEditCase> cases = {
        {"untouched", hosts, two, same, hosts},
        {"a line appended after the block", hosts, two,
         [](std::string t) { return Append(t, "192.0.2.123 added.example\n"); },
         hosts + "192.0.2.123 added.example\n"},
        {"a line put first, above the marker", hosts, gw,
         [](std::string t) { return "192.0.2.124 top.example\n" + t; }, "192.0.2.124 top.example\n" + hosts},
        {"a line of the machine's changed, the hidden one back beside it", hosts, gw,
         [](std::string t) { return ReplaceFirst(t, "127.0.0.1\tlocalhost\n", "127.0.0.1\tlocalhost box\n"); },
         "127.0.0.1\tlocalhost box\n198.51.100.8\tGW.Example.COM\talias1\n"
         "# 192.0.2.10 gw.example.com is the old gateway\n192.0.2.99   other.example.com\n"},
        {"one line of the block edited by the user stays, the other goes", hosts, two,
         [](std::string t) { return ReplaceFirst(t, "198.51.100.20 intra.example\n", "198.51.100.21 intra.example\n"); },
         hosts + "\n198.51.100.21 intra.example\n"},
        {"the marker duplicated and moved", hosts, gw,
         [](std::string t) { return Append(t, kMark + "192.0.2.125 m.example\n" + kMark); },
         hosts + "192.0.2.125 m.example\n"},
        {"the marker edited stays as the user's line", hosts, gw,
         [](std::string t) { return ReplaceFirst(t, kMark, "#V7 edited\n"); }, "#V7 edited\n" + hosts},
        {"CRLF line ends by an editor", "127.0.0.1 localhost\r\n192.0.2.1 gw.example.com\r\n::1 lo6\n", gw,
         [](std::string t) {
             std::string out;
             for (size_t i = 0; i < t.size(); ++i)
                 out += t[i] == '\n' && (i == 0 || t[i - 1] != '\r') ? std::string("\r\n") : std::string(1, t[i]);
             return out + "192.0.2.126 crlf.example\r\n";
         },
         "127.0.0.1 localhost\r\n192.0.2.1 gw.example.com\r\n::1 lo6\r\n192.0.2.126 crlf.example\r\n"},
        {"no line end at the end, untouched", "127.0.0.1 localhost\n192.0.2.5 x.example", gw, same,
         "127.0.0.1 localhost\n192.0.2.5 x.example"},
        {"no line end at the end, a line appended", "127.0.0.1 localhost\n192.0.2.5 x.example", gw,
         [](std::string t) { return Append(t, "192.0.2.127 n.example\n"); },
         "127.0.0.1 localhost\n192.0.2.5 x.example\n192.0.2.127 n.example\n"},
        {"the hidden line last, without a line end", "127.0.0.1 localhost\n198.51.100.8 gw.example.com", gw, same,
         "127.0.0.1 localhost\n198.51.100.8 gw.example.com"},
        {"the hidden line last, without a line end, a line appended",
         "127.0.0.1 localhost\n198.51.100.8 gw.example.com", gw,
         [](std::string t) { return Append(t, "192.0.2.128 a.example\n"); },
         "127.0.0.1 localhost\n198.51.100.8 gw.example.com\n192.0.2.128 a.example\n"},
        {"a last line ending in CR, only a name without address", "127.0.0.1 localhost\r", {{"odd.example", ""}},
         same, "127.0.0.1 localhost\r"},
        {"the hidden line last without a line end, and a pair", "127.0.0.1 localhost\n192.0.2.9 odd.example",
         {{"gw.example.com", "192.0.2.1"}, {"odd.example", ""}}, same, "127.0.0.1 localhost\n192.0.2.9 odd.example"},
        {"an empty file", "", two, same, ""},
        {"only empty lines", "\n\n", gw, same, "\n\n"},
        {"NULs and a name without address", std::string("127.0.0.1 lo\0calhost\n", 22) + "192.0.2.9 hidden.example\n",
         {{"gw.example.com", "192.0.2.1"}, {"hidden.example", ""}},
         [](std::string t) { return Append(t, std::string("192.0.2.129 \0z\n", 15)); },
         std::string("127.0.0.1 lo\0calhost\n", 22) + "192.0.2.9 hidden.example\n" +
             std::string("192.0.2.129 \0z\n", 15)},
        {"the whole block removed by the user", hosts, gw,
         [](std::string t) { return ReplaceFirst(t, "\n192.0.2.1 gw.example.com\n", "\n"); },
         hosts + "\n"},
        {"200000 lines, one appended", huge, gw, [](std::string t) { return Append(t, "192.0.2.130 big.example\n"); },
         huge + "192.0.2.130 big.example\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string patched = hostsfile::Patched(c.saved, c.entries);
        ASSERT_EQ(patched.rfind(kMark, 0), 0u);
        const std::string current = c.edit(patched);
        EXPECT_TRUE(hostsfile::CarriesTunnelEntries(current, c.entries));
        const std::string back = hostsfile::Unpatched(current, c.saved, c.entries);
        if (back.size() < 4096 && c.expected.size() < 4096)
            EXPECT_EQ(back, c.expected);
        else
            EXPECT_TRUE(back == c.expected) << "sizes " << back.size() << " " << c.expected.size();
    }
}

// What a killed run leaves: the record gives its entries back; a file from an older version,
// without a record, shows them as its last block.
TEST(DnsHostsText, RecordsAndOlderFiles)
{
    const std::vector<Entry> entries = {{"gw.example.com", "192.0.2.1"}, {"odd.example", ""}};
    EXPECT_EQ(hostsfile::ParseRecord(hostsfile::RecordText(entries)), entries);
    EXPECT_TRUE(hostsfile::ParseRecord("").empty());

    struct OldCase {
        const char* name;
        std::string current;
        std::vector<Entry> expected;
    };
    const std::vector<OldCase> cases = {
        {"the block at the end", kMark + "127.0.0.1 localhost\n\n192.0.2.1 gw.example.com\n198.51.100.2 b.example\n",
         {{"gw.example.com", "192.0.2.1"}, {"b.example", "198.51.100.2"}}},
        {"no empty line: no block", kMark + "127.0.0.1 localhost\n192.0.2.1 gw.example.com\n", {}},
        {"a line that is not one this system writes", kMark + "127.0.0.1 localhost\n\n192.0.2.1\tgw.example.com\n", {}},
        {"aliases", kMark + "\n192.0.2.1 gw.example.com alias\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hostsfile::EntriesOfLastBlock(c.current), c.expected);
    }
    // A file written anew by another program shows none of the tunnel's hand.
    EXPECT_FALSE(hostsfile::CarriesTunnelEntries("127.0.0.1 localhost\n192.0.2.1 gw.example.com x\n",
                                                 {{"gw.example.com", "192.0.2.1"}}));
}
