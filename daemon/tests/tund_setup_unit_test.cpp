// The tunnel set-up's pure rules: the MRU asked for from the uplink's MTU, and the channel
// flags the start configuration selects.
#include <daemon/tund/TunnelSetup.h>

#include <gtest/gtest.h>

TEST(TunnelSetup, MRUFromTheUplinkMTU)
{
    struct Row {
        int mtu;
        bool ipv6;
        short mru;
    } rows[] = {
        {1500, false, 1384},
        {1500, true, 1364},
        {9000, false, 1500},
        {9000, true, 1500},
        {1616, false, 1500},
        {1617, false, 1500},
        {1615, false, 1499},
        {576, false, 460},
        // A failed MTU query passes on unchanged: the PPP layer applies its minimum.
        {-1, false, -117},
        {-1, true, -137},
    };
    for (const Row& r : rows)
        EXPECT_EQ(MRUForMTU(r.mtu, r.ipv6), r.mru) << r.mtu << " " << r.ipv6;
}

TEST(TunnelSetup, ChainFlagsFromSchemeAndCompression)
{
    struct Row {
        const char* scheme; // null: not set
        const char* gzip;
        unsigned flags;
    } rows[] = {
        {"https", "no", 0x80F}, {nullptr, nullptr, 0x80F}, {"", "", 0x80F},          {"HTTP", "no", 0x80B},
        {"http", "YES", 0x81B}, {"https", "yes", 0x81F},   {"https", "true", 0x80F}, {"ftp", "Yes", 0x81F},
    };
    for (const Row& r : rows) {
        UPropertyList props;
        if (r.scheme != nullptr)
            props.setVar("server_scheme", r.scheme);
        if (r.gzip != nullptr)
            props.setVar("gzipdeflate0", r.gzip);
        EXPECT_EQ(TunnelChainFlags(props), r.flags)
            << (r.scheme ? r.scheme : "(none)") << " " << (r.gzip ? r.gzip : "");
    }
    EXPECT_EQ(TUND_DTLS_CHAIN_FLAGS, 0x888u);
}

TEST(TunnelSetup, LocalDnsExclusionsAddedOnceOverReconnections)
{
    const CString dns = "192.0.2.53/255.255.255.255  198.51.100.53/255.255.255.255";
    const CString first = ExcludeWithServers("10.9.0.0/255.255.0.0", dns);
    EXPECT_STREQ(first, "10.9.0.0/255.255.0.0 192.0.2.53/255.255.255.255  198.51.100.53/255.255.255.255");
    CString again = first;
    for (int i = 0; i < 3; ++i)
        again = ExcludeWithServers(again, dns);
    EXPECT_STREQ(again, first);
    // A server that changed is added; the one still listed is not repeated.
    EXPECT_STREQ(ExcludeWithServers(first, "192.0.2.54/255.255.255.255  198.51.100.53/255.255.255.255"),
                 first + " 192.0.2.54/255.255.255.255");
    EXPECT_STREQ(ExcludeWithServers("", dns), CString(" ") + dns);
    EXPECT_STREQ(ExcludeWithServers("10.9.0.0/255.255.0.0", ""), "10.9.0.0/255.255.0.0");
}
