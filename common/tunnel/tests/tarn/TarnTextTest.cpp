// The portal client's pieces that need no gateway: host text and Host line, the user agent,
// the readers of the favourites, connection and older page answers, the entry points' port
// check and the logon's handler adapter.
#include <tunnel/IUChannelImpl.h>
#include <tunnel/UTarn.h>

#include <base/SystemHelpers.h>
#include <base/UDeviceInfo.h>
#include <base/UException.h>
#include <base/UPropertyList.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "URecordingEventHandler.h"

namespace {

std::string Str(const CString& a_str)
{
    return a_str.toStdString();
}

// The list as "name=value" lines, in order.
std::string Lines(const UPropertyList& a_list)
{
    return Str(a_list.toString("\n", "="));
}

std::string Hex(const std::string& a_text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : a_text) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

} // namespace

TEST(TarnText, StripVhostSplitsAtTheFirstSlashAndTrims)
{
    struct Row {
        const char* text;
        const char* host;
        const char* vhost;
    } rows[] = {
        {"gw.example.test", "gw.example.test", ""},
        {" gw.example.test / vh1 ", "gw.example.test", "vh1"},
        {"gw/vh/more", "gw", "vh/more"},
        {"gw/", "gw", ""},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        CString vhost = "stale";
        EXPECT_EQ(Str(stripVHOST(row.text, vhost)), row.host) << row.text;
        EXPECT_EQ(Str(vhost), row.vhost) << row.text;
    }
}

TEST(TarnText, HostLineLeavesOutOnlyTheSchemesDefaultPort)
{
    struct Row {
        unsigned port;
        unsigned flags;
        const char* line;
    } rows[] = {
        {443, 0, "Host: gw\r\n"},     {443, 2, "Host: gw:443\r\n"},   {80, 2, "Host: gw\r\n"},
        {80, 0, "Host: gw:80\r\n"},   {8443, 0, "Host: gw:8443\r\n"}, {8443, 2 | 4 | 8, "Host: gw:8443\r\n"},
        {443, 4 | 8, "Host: gw\r\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Str(formatHostName("gw", row.port, row.flags)), row.line) << row.port << "/" << row.flags;
}

TEST(TarnText, UserAgentIsTheBuildsTextAndKeepsAtMost999Characters)
{
    const std::string strBuild = Str(q7::Features::UserAgentString::GetUserAgentString());
    EXPECT_EQ(Str(getUserAgent()), strBuild);
    const std::string strLong = std::string(600, 'a') + std::string(600, 'b');
    setUserAgent(strLong.c_str());
    EXPECT_EQ(Str(getUserAgent()), strLong.substr(0, 999));
    setUserAgent("short agent");
    EXPECT_EQ(Str(getUserAgent()), "short agent");
    setUserAgent(strBuild.c_str());
}

TEST(TarnText, FavouritesListReader)
{
    struct Row {
        const char* name;
        const char* xml;
        int result;
        const char* lines; // the list afterwards (it starts with "keep=1")
    } rows[] = {
        {"two favourites in document order",
         "<?xml version=\"1.0\"?><favorites><favorite><name>B</name><params>p=2</params></favorite>"
         "<favorite><name>A</name><params>p=1&amp;x=y</params></favorite></favorites>",
         0, "keep=1\nfavName0=B\nfavParams0=p=2\nfavName1=A\nfavParams1=p=1&x=y\nfavCount=2"},
        {"none", "<favorites>\n</favorites>", 0, "keep=1\nfavCount=0"},
        {"missing params, later name wins, others ignored",
         "<favorites><favorite id=\"7\"><name>x</name><name> y </name><extra>z</extra></favorite>"
         "<Favorite><name>case</name></Favorite></favorites>",
         0, "keep=1\nfavName0=y\nfavParams0=\nfavCount=1"},
        {"another document element", "<favorite><name>x</name></favorite>", 1, "keep=1"},
        {"not XML", "<html><body>logon</body>", 1, "keep=1"},
        {"empty", "", 1, "keep=1"},
    };
    for (const Row& row : rows) {
        UPropertyList out;
        out.setVar("keep", "1");
        EXPECT_EQ(ParseFavorites(row.xml, static_cast<unsigned>(strlen(row.xml)), out), row.result) << row.name;
        EXPECT_EQ(Lines(out), row.lines) << row.name;
    }
    // Only the given length is read.
    const char kTwice[] = "<favorites></favorites>garbage";
    UPropertyList out;
    EXPECT_EQ(ParseFavorites(kTwice, 23, out), 0);
    EXPECT_EQ(Lines(out), "favCount=0");
}

TEST(TarnText, ConnectionSettingsReaderSortsByName)
{
    struct Row {
        const char* name;
        const char* xml;
        int result;
        const char* lines;
    } rows[] = {
        {"b then a", "<favorite><object><b>2</b><a>1</a></object></favorite>", 0, "a=1\nb=2"},
        {"byte order, later duplicate, attributes not read",
         "<favorite><object kind=\"na\"><tunnel_port0>443</tunnel_port0><Z>u</Z><a> x </a><a>y</a>"
         "</object></favorite>",
         0, "Z=u\na=y\ntunnel_port0=443"},
        {"letter case: the later in byte order wins", "<favorite><object><ab>1</ab><AB>2</AB></object></favorite>", 0,
         "AB=1"},
        {"no object", "<favorite><name>x</name></favorite>", 1, ""},
        {"not XML", "tunnel_host0=gw", 1, ""},
    };
    for (const Row& row : rows) {
        UPropertyList out;
        EXPECT_EQ(ParseFavoriteSettings(row.xml, out), row.result) << row.name;
        EXPECT_EQ(Lines(out), row.lines) << row.name;
    }
}

// The XML parser descends once per element level: a gateway answer nested deeper than any
// portal document is refused rather than run the stack out.
TEST(TarnText, XmlReadersRefuseDeepNesting)
{
    auto Nested = [](const std::string& a_open, const std::string& a_close, int a_nLevels) {
        std::string xml = a_open;
        for (int i = 0; i < a_nLevels; ++i)
            xml += "<a>";
        for (int i = 0; i < a_nLevels; ++i)
            xml += "</a>";
        return xml + a_close;
    };
    std::string strSiblings = "<favorites>";
    for (int i = 0; i < 500; ++i)
        strSiblings += "<favorite/><!-- <a><a> --><favorite x=\">\"/>";
    strSiblings += "<![CDATA[<a><a><a>]]></favorites>";
    // Processing instructions that hold end tags: a scanner that does not follow XML's lexical
    // rules counts them and loses the depth; the parser skips them and descends 100000 levels.
    std::string strInstructions = "<favorites>";
    for (int i = 0; i < 2000; ++i) {
        for (int k = 0; k < 50; ++k)
            strInstructions += "<a>";
        strInstructions += "<?x ";
        for (int k = 0; k < 50; ++k)
            strInstructions += "</a>";
        strInstructions += "?>";
    }
    for (int i = 0; i < 100000; ++i)
        strInstructions += "</a>";
    strInstructions += "</favorites>";
    struct Row {
        const char* name;
        std::string xml;
        int result;
    } rows[] = {
        {"end tags in processing instructions", strInstructions, 1},
        {"a document type", "<!DOCTYPE favorites><favorites/>", 1},
        {"not well-formed", "<favorites><favorite></favorites>", 1},
        {"an encoding of its own",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><favorites><favorite><name>Caf\xc3\xa9 \xe9"
         "</name></favorite></favorites>",
         0},
        {"100 levels", Nested("<favorites>", "</favorites>", 99), 0},
        {"101 levels", Nested("<favorites>", "</favorites>", 100), 1},
        {"a whole reply of nesting", Nested("<favorites>", "</favorites>", 170000), 1},
        {"self-closing siblings, comments and CDATA", strSiblings, 0},
    };
    for (const Row& row : rows) {
        UPropertyList out;
        EXPECT_EQ(ParseFavorites(row.xml.c_str(), static_cast<unsigned>(row.xml.size()), out), row.result) << row.name;
        EXPECT_EQ(out.isVarSet("favCount"), row.result == 0) << row.name;
    }
    UPropertyList out;
    EXPECT_EQ(ParseFavoriteSettings(Nested("<favorite><object>", "</object></favorite>", 170000).c_str(), out), 1);
    EXPECT_TRUE(out.isEmpty());
}

TEST(TarnText, OlderPageBlock)
{
    const std::string strPage = "<html><body><embed type=\"application/x-q7-vpn\" version=\"2.9\" q0=\"" +
                                Hex("Tunnel_Host0=gw.example.test") + "\" q1=\"" + Hex("ur_z=/Common/na res") +
                                "\" q2=\"zz\" q3=\"" + Hex("novalue") + "\" last_param=\"1\" q9=\"" + Hex("after=end") +
                                "\"></body></html>";
    UPropertyList out;
    ASSERT_EQ(ParseParamsFromTarn(strPage.c_str(), out), 0);
    EXPECT_EQ(Lines(out), "tunnel_host0=gw.example.test\nur_z=/Common/na res");

    // The first pair after the marker may have any name; it is taken as it stands.
    UPropertyList plain;
    ASSERT_EQ(ParseParamsFromTarn("<embed version=\"2.9\" type=\"x-vpn\" q0=\"" + CString(Hex("a=b").c_str()) +
                                      "\" last_param=\"1\">",
                                  plain),
              0);
    EXPECT_EQ(Lines(plain), "type=x-vpn\na=b");

    for (const char* page : {"<favorite><object/></favorite>", "<embed version=\"2.9\" q0=\"6162\">", ""}) {
        UPropertyList none;
        EXPECT_EQ(ParseParamsFromTarn(page, none), -1) << page;
        EXPECT_TRUE(none.isEmpty()) << page;
    }
}

TEST(TarnText, EntryPointsRefuseAPortAbove65535)
{
    UPropertyList out;
    EXPECT_THROW(GetTarnFavList("192.0.2.1", 70000, "sid", out, 0, 0), UException);
    EXPECT_THROW(GetTarnConnectionParams("192.0.2.1", 65536, "sid", "a=b", out, 0), UException);
    EXPECT_TRUE(out.isEmpty());
}

TEST(TarnText, LogonHandlerAdapter)
{
    struct Context {
        int calls = 0;
    } context;
    auto callback = [](void* a_pContext, CString& a_user, CString& a_password) {
        ++static_cast<Context*>(a_pContext)->calls;
        a_user = "tester";
        a_password = "pw";
        return 1;
    };
    DoTarnLogin2Handler adapter(callback, &context);
    EXPECT_EQ(adapter.getEventHandler2(), static_cast<IUEventHandler2*>(&adapter));
    CString user, password;
    EXPECT_EQ(adapter.getCredentials(user, password), 1);
    EXPECT_EQ(context.calls, 1);
    EXPECT_EQ(Str(user), "tester");
    UDeviceInfo info;
    EXPECT_EQ(adapter.getDeviceInfo(info), 3);

    DoTarnLogin2Handler none(nullptr, nullptr);
    EXPECT_EQ(none.getCredentials(user, password), 2);

    // Events go to the process's handler.
    IUEventHandler* pSaved = g_puEventHandler;
    g_puEventHandler = nullptr;
    EXPECT_EQ(adapter.HandleEvent(EVENT_TYPE_GET_CA_CERT, 1, nullptr, nullptr, "x"), 3);
    URecordingEventHandler process(7);
    g_puEventHandler = &process;
    EXPECT_EQ(adapter.HandleEvent(EVENT_TYPE_GET_CA_CERT, 1, nullptr, nullptr, "x"), 7);
    ASSERT_EQ(process.events().size(), 1u);
    EXPECT_EQ(process.events()[0].type, static_cast<DWORD>(EVENT_TYPE_GET_CA_CERT));
    g_puEventHandler = pSaved;
}
