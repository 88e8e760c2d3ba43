// Unit tests of the command-line client's modules: host and hex options, the command message,
// the result and state texts, the favourite's lines, the profile readers and the background's
// command handling without a session.
#include <cli/CFavorite.h>
#include <cli/CMacEventHandler.h>
#include <cli/CSession.h>
#include <cli/IPCMessageQueue.h>
#include <cli/Launcher.h>
#include <cli/ProfileServers.h>
#include <cli/ResultCodes.h>
#include <cli/StandaloneClient.h>

#include <base/CRFCBase64.h>
#include <tunnel/IUChannelImpl.h>
#include <tunnel/IUEventHandler.h>

#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/cli_unit_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string write(const std::string& a_name, const std::string& a_text) const
    {
        const std::string file = path + "/" + a_name;
        std::ofstream(file) << a_text;
        return file;
    }
};

TEST(LauncherSetHost, HostAndPortFromTheUrlForms)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        const char* port;
    } cases[] = {
        {"gw.example", true, "gw.example/", "443"},
        {"gw.example:8443/sub", true, "gw.example/sub", "8443"},
        {"http://gw.example", true, "gw.example/", "80"},
        {"HTTPS://gw.example/a/b?c=d", true, "gw.example/a/b?c=d", "443"},
        {"user@gw.example:444", true, "gw.example/", "444"},
        {"[2001:db8::1]:8443/x", true, "[2001:db8::1]/x", "8443"},
        {"ftp://gw.example", false, "", ""},
        {"gopher://gw.example", false, "", ""},
        {"", false, "", ""},
        {"https://", false, "", ""},
        {"gw.example:0", false, "", ""},
        {"gw.example:70000", false, "", ""},
    };
    for (const Case& c : cases) {
        UPropertyList props;
        EXPECT_EQ(c.ok, Launcher::setHost(props, c.text)) << c.text;
        EXPECT_STREQ(c.host, props.getVar("HOST").c_str()) << c.text;
        EXPECT_STREQ(c.port, props.getVar("PORT").c_str()) << c.text;
    }
}

TEST(LauncherHexOption, PercentSignsRemovedOddDigitIgnoredLimitsRefused)
{
    struct Case {
        std::string text;
        bool ok;
        std::string out;
    } cases[] = {
        {"41%42", true, "AB"},
        {"%4%1%", true, "A"},
        {"616263", true, "abc"},
        {"6162a", true, "ab"},   // the odd last digit is ignored
        {"41004243", true, "A"}, // text up to the first zero byte
        {"4g", false, ""},
        {"41 42", false, ""},
        {std::string(510, '4'), true, std::string(255, 'D')},
        {std::string(511, '4'), false, ""},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        CString out = "unchanged";
        EXPECT_EQ(c.ok, Launcher::decodeHexOption(c.text.c_str(), out)) << c.text;
        EXPECT_EQ(c.ok ? c.out : std::string("unchanged"), out.toStdString()) << c.text;
    }
}

TEST(IPCMessage, LayoutAndTextBounds)
{
    IPCMessage msg(1);
    msg.SetId(4242);
    msg.SetNonBlock(true);
    msg.SetCommand(3);
    msg.SetResult(7);
    ASSERT_TRUE(msg.SetText("HOST=x", 6));
    EXPECT_EQ(30, msg.GetSize());
    const unsigned char* p = msg.GetBuffer();
    EXPECT_EQ(1L, *reinterpret_cast<const long*>(p));
    EXPECT_EQ(4242, *reinterpret_cast<const int*>(p + 8));
    EXPECT_EQ(1, p[12]);
    EXPECT_EQ(0, p[13] | p[14] | p[15]);
    EXPECT_EQ(3, *reinterpret_cast<const int*>(p + 16));
    EXPECT_EQ(7, *reinterpret_cast<const int*>(p + 20));
    EXPECT_EQ(6, *reinterpret_cast<const int*>(p + 24));
    EXPECT_EQ(0, std::memcmp(p + 28, "HOST=x", 6));
    EXPECT_EQ("HOST=x", msg.GetText().toStdString());

    const std::string longest(IPCMessage::MAX_TEXT, 'a');
    EXPECT_TRUE(msg.SetText(longest.c_str(), static_cast<int>(longest.size())));
    EXPECT_EQ(IPCMessage::MAX_DATA, msg.GetSize());
    const std::string tooLong(IPCMessage::MAX_TEXT + 1, 'b');
    EXPECT_FALSE(msg.SetText(tooLong.c_str(), static_cast<int>(tooLong.size())));
    EXPECT_EQ(longest, msg.GetText().toStdString());

    // A length field beyond what arrived is read only as far as the bytes received.
    msg.SetText("abcdef", 6);
    msg.SetSize(20 + 3);
    EXPECT_EQ("abc", msg.GetText().toStdString());
    *reinterpret_cast<int*>(msg.GetBuffer() + 24) = -5;
    EXPECT_EQ("", msg.GetText().toStdString());
}

TEST(IPCMessage, LongReplyCutWithMarker)
{
    const CString shortText("short\n");
    EXPECT_EQ(shortText.toStdString(), FitReplyText(shortText).toStdString());
    const CString exact(std::string(IPCMessage::MAX_TEXT, 'x'));
    EXPECT_EQ(exact.toStdString(), FitReplyText(exact).toStdString());
    const std::string fitted = FitReplyText(CString(std::string(10000, 'y'))).toStdString();
    EXPECT_EQ(static_cast<size_t>(IPCMessage::MAX_TEXT), fitted.size());
    EXPECT_EQ("y...(truncated)\n", fitted.substr(fitted.size() - 16));
}

TEST(ResultTexts, CodesStatesAndErrors)
{
    EXPECT_STREQ("Operation successful\n", getResultText(0).c_str());
    EXPECT_STREQ("Uknown command line parameter\n", getResultText(342).c_str());
    EXPECT_STREQ(
        "There is no session established with the server.\nPlease login to the server before operation on favorite\n",
        getResultText(346).c_str());
    EXPECT_STREQ("HOME environment variable is not set\n", getResultText(352).c_str());
    EXPECT_STREQ("Uknown error (code=338)\n", getResultText(338).c_str());
    EXPECT_STREQ("Uknown error (code=-1)\n", getResultText(-1).c_str());
    EXPECT_STREQ("session not active", CSession::getSessionStateText(1).c_str());
    EXPECT_STREQ("Session timed out", CSession::getSessionStateText(9).c_str());
    EXPECT_STREQ("unknown state = 10", CSession::getSessionStateText(10).c_str());
    EXPECT_STREQ("Network access client is already running", CSession::getSessionErrorText(41).c_str());
    EXPECT_STREQ("", CSession::getSessionErrorText(29).c_str());
    EXPECT_STREQ("Uknown state = 0", CFavorite::getFavoriteStateText(0).c_str());
}

TEST(Favorite, ListLineAndDetails)
{
    CFavorite fav(12, "Corp LAN", "resourcename=corp", nullptr);
    EXPECT_EQ("12       vpn        not active      Corp LAN", fav.getListLine().toStdString());
    EXPECT_EQ("", fav.getDetailsText().toStdString()); // no details yet: no lines at all
    fav.tunnelConnected();
    fav.tunnelStatistics(1, 2, 3, 4);
    // TunnelTransportProto is missing: its label runs into the next one.
    CString details("x\nTunnelPort=443\nTunnelTransportSecurityProto=TLSv1.2\nNegotiateGZIPCompression=1\n");
    CString proxy("proxy");
    fav.tunnelDetails(details);
    fav.tunnelProxy(proxy);
    const std::string text = fav.getDetailsText().toStdString();
    EXPECT_EQ(0u, text.find("Tunnel Port:                    443\n"
                            "Tunnel Protocol:                Tunnel Security Protocol:       TLSv1.2\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("Tunnel GZip Compression:        1\n"
                                           "Tunnel Bytes In:                3\n"
                                           "Tunnel Bytes In (Low):          1\n"
                                           "Tunnel Bytes Out:               4\n"
                                           "Tunnel Bytes Out (Low):         2\nproxy"))
        << text;
    EXPECT_EQ("12       vpn        established     Corp LAN", fav.getListLine().toStdString());
}

// The daemon may list a key that another key begins with first: each label takes its own line.
TEST(Favorite, DetailKeysMatchWholeKeysOnly)
{
    CFavorite fav(1, "A", "", nullptr);
    CString details("ssl\nX-VPN-client-IPv6=fd00::2\nX-VPN-server-IPv6=fd00::1\nX-VPN-client-IP=10.0.0.2\n"
                    "X-VPN-server-IP=10.0.0.1\nMyTunnelPort=1\n");
    fav.tunnelDetails(details);
    const std::string text = fav.getDetailsText().toStdString();
    for (const char* line : {"Tunnel Client IPv4 Address:     10.0.0.2\n", "Tunnel Client IPv6 Address:     fd00::2\n",
                             "Tunnel Server IPv4 Address:     10.0.0.1\n", "Tunnel Server IPv6 Address:     fd00::1\n"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    // A key inside a longer one is no key: the label stays empty.
    EXPECT_EQ(0u, text.find("Tunnel Port:                    Tunnel Protocol:")) << text;
}

TEST(StandaloneCommands, WithoutASession)
{
    CStandaloneClient client;
    UPropertyList props;
    CString reply;
    EXPECT_EQ(344, client.HandleCommand(CStandaloneClient::COMMAND_INFO, props, reply));
    EXPECT_EQ("session not found. Please login to the server\n", reply.toStdString());
    props.setVarAsInt("FAVORITE_ID", 3);
    EXPECT_EQ(344, client.HandleCommand(CStandaloneClient::COMMAND_INFO, props, reply));
    EXPECT_EQ(0, client.HandleCommand(CStandaloneClient::COMMAND_STOP, props, reply));
    EXPECT_EQ("", reply.toStdString());
    EXPECT_FALSE(client.isQuitting());
}

TEST(StandaloneCommands, StartInfoAndStopOfTheSession)
{
    CStandaloneClient client;
    UPropertyList props;
    props.setVar("HOST", "gw.example/");
    props.setVar("PORT", "443");
    CString reply;
    EXPECT_EQ(351, client.HandleCommand(CStandaloneClient::COMMAND_START, props, reply));
    EXPECT_EQ("Operation in progress\n", reply.toStdString());
    const std::string status = "Connection Status: session not active\nFavorites Information:\n______________________\n"
                               "fav-Id   fav-Type  fav-Status       fav-Name\n";
    EXPECT_EQ(348, client.HandleCommand(CStandaloneClient::COMMAND_START, props, reply));
    EXPECT_EQ("Connection already exists. Please specify favorite name/ID to open.\n\n" + status, reply.toStdString());
    EXPECT_EQ(1, client.HandleCommand(CStandaloneClient::COMMAND_INFO, props, reply));
    EXPECT_EQ(status, reply.toStdString());

    UPropertyList byId = props;
    byId.setVarAsInt("FAVORITE_ID", 0);
    EXPECT_EQ(345, client.HandleCommand(CStandaloneClient::COMMAND_START, byId, reply));
    EXPECT_EQ("Favorite ID not found. Uknown favorite ID\n", reply.toStdString());
    UPropertyList byName = props;
    byName.setVar("FAVORITE_NAME", "Corp");
    EXPECT_EQ(345, client.HandleCommand(CStandaloneClient::COMMAND_STOP, byName, reply));
    EXPECT_EQ("Favorite name not found. Uknown favorite ID\n", reply.toStdString());
    EXPECT_FALSE(client.isQuitting());

    // Never logged on: nothing to disconnect, and the background ends all the same.
    EXPECT_EQ(0, client.HandleCommand(CStandaloneClient::COMMAND_STOP, props, reply));
    EXPECT_EQ("No session was established. Client stopped.\n", reply.toStdString());
    EXPECT_TRUE(client.isQuitting());
}

TEST(Session, ThreadStartsAndStopsWithinItsPass)
{
    UPropertyList props;
    props.setVar("PORT", "-1");
    auto session = std::make_unique<CSession>(1, props);
    UPropertyList params;
    session->getLogonParams(params);
    EXPECT_EQ("4294967295", params.getVar("PORT").toStdString()); // kept unsigned
    EXPECT_TRUE(params.isVarSet("SESSION_ID"));
    EXPECT_FALSE(params.isVarSet("CLIENT_CRT_PATH"));
    EXPECT_EQ(0, session->StartSession());
    EXPECT_EQ(0, session->StartSession()); // already running
    EXPECT_TRUE(session->isRunning());
    EXPECT_EQ(1, session->getState());
    EXPECT_EQ(nullptr, session->findFavorite(1, "x"));
    EXPECT_EQ(346, session->openFavorite(1, nullptr));
    EXPECT_EQ(345, session->closeFavorite(0, "x"));
    EXPECT_EQ("", session->getFavoritesTable().toStdString());
    EXPECT_EQ(0, session->Stop()); // no session id: no logout
    EXPECT_FALSE(session->isRunning());
    session.reset(); // joins the thread
}

TEST(ProfileServers, ItemsFieldsAndRepeats)
{
    TempDir dir;
    const std::string first = dir.write(
        "a.xml",
        "<?xml version=\"1.0\"?><PROFILE><SERVERS>"
        "<SITEM><ADDRESS>one.example</ADDRESS><ALIAS>One</ALIAS><USERNAME>ann</USERNAME><SAVEPASSWORDS>YES</SAVEPASSWORDS></SITEM>"
        "<OTHER><ADDRESS>skipped</ADDRESS></OTHER>"
        "<SITEM><ADDRESS>first</ADDRESS><ADDRESS>two.example</ADDRESS><SAVEPASSWORDS>yes</SAVEPASSWORDS><X/></SITEM>"
        "<SITEM><ALIAS>No address</ALIAS></SITEM>"
        "<SITEM><ADDRESS>one.example</ADDRESS><ALIAS>One</ALIAS><USERNAME>bob</USERNAME><SAVEPASSWORDS>YES</SAVEPASSWORDS></SITEM>"
        "</SERVERS></PROFILE>");
    const auto items = q7::profile::getServerFromMultipleSources(first, "/nonexistent");
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ("one.example", items[0].address);
    EXPECT_EQ("ann", items[0].username); // the repeat differing only by user is dropped
    EXPECT_TRUE(items[0].savePasswords);
    EXPECT_EQ("two.example", items[1].address); // the last of a repeated child counts
    EXPECT_FALSE(items[1].savePasswords);       // only "YES" is true
    EXPECT_EQ("", items[2].address);
    EXPECT_EQ("No address", items[2].alias);

    const std::string noServers = dir.write("b.xml", "<PROFILE><X/></PROFILE>");
    EXPECT_TRUE(q7::profile::getServerFromMultipleSources(noServers, "/nonexistent").empty());
    const std::string broken = dir.write("c.xml", "<PROFILE><SERVERS>");
    EXPECT_TRUE(q7::profile::getServerFromMultipleSources(broken, "/nonexistent").empty());
    EXPECT_TRUE(q7::profile::getServerFromMultipleSources(dir.path + "/missing", "/nonexistent").empty());
    EXPECT_THROW(q7::profile::readProfileFile(dir.path + "/missing"), std::runtime_error);
}

TEST(ProfileServers, DeepNestingRefusedBeforeTheParser)
{
    TempDir dir;
    std::string deep = "<PROFILE><SERVERS>";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    const std::string file = dir.write("deep.xml", deep);
    EXPECT_THROW(q7::profile::readProfileFile(file), boost::property_tree::ptree_error);
    EXPECT_TRUE(q7::profile::getServerFromMultipleSources(file, "/nonexistent").empty());
    std::string fine = "<PROFILE><SERVERS><SITEM><ADDRESS>x</ADDRESS><!-- <a><a><a> --></SITEM></SERVERS></PROFILE>";
    EXPECT_EQ(1u, q7::profile::getServerFromMultipleSources(dir.write("ok.xml", fine), "").size());
}

} // namespace

TEST(EventHandler, MatchNameTable)
{
    struct Case {
        const char* cert;
        const char* host;
        bool match;
    };
    const Case cases[] = {
        {"*.a.b", "x.a.b", true},      {"*.a.b", "X-1.A.B", true},  {"*.a.b", "a.b", false},
        {"*.a.b", "-x.a.b", false},    {"*.a.b", "x-.a.b", false},  {"*.a.b", "y.x.a.b", false},
        {"*.com", "x.com", false},     {"*", "x.a.b", false},       {"*.*.b", "x.a.b", false},
        {"w*.a.b", "wx.a.b", true},    {"w*.a.b", "vx.a.b", false}, {"w*.a.b", "w.a.b", false},
        {"x*y.a.b", "xay.a.b", false}, {"*.a..b", "x.a..b", false}, {"*.a.b", "x_y.a.b", false},
        {"gw.a.b", "GW.a.b", true},    {"gw.a.b", "gx.a.b", false}, {"*.a.b", "nodots", false},
        {"*.a.b.", "x.a.b.", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.match, CMacEventHandler::matchName(c.cert, c.host) == 0) << c.cert << " / " << c.host;
    EXPECT_NE(0, CMacEventHandler::matchName(nullptr, "x"));
    EXPECT_NE(0, CMacEventHandler::matchName(std::string(300, 'a').c_str(), std::string(300, 'a').c_str()));
}

namespace {
// A certificate with the common name and the subject alternative names given ("DNS:x,IP:y").
std::unique_ptr<X509, decltype(&X509_free)> MakeCert(const char* a_pszCN, const char* a_pszSAN)
{
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(a_pszCN), -1, -1, 0);
    if (a_pszSAN != nullptr) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, a_pszSAN);
        EXPECT_NE(nullptr, ext) << a_pszSAN;
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    return cert;
}
} // namespace

// Subject alternative names, when there are any, are the only names: the common name counts
// only without them.
TEST(EventHandler, SubjectAltNamesBeforeTheCommonName)
{
    struct Case {
        const char* cn;
        const char* san;
        const char* host;
        bool match;
    };
    const Case cases[] = {
        {"127.0.0.1", "DNS:other.example", "127.0.0.1", false},
        {"gw.example", "DNS:other.example", "gw.example", false},
        {"gw.example", "IP:192.0.2.1", "gw.example", false},
        {"gw.example", nullptr, "gw.example", true},
        {"127.0.0.1", nullptr, "127.0.0.1", true},
        {"other", "DNS:other.example,DNS:gw.example", "gw.example", true},
        {"other", "DNS:*.example.com", "a.example.com", true},
        {"127.0.0.1", "IP:127.0.0.1", "127.0.0.1", true},
        {"other", "DNS:other.example,IP:2001:db8::1", "[2001:db8::1]", true},
        {"other", "IP:127.0.0.2", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        auto cert = MakeCert(c.cn, c.san);
        EXPECT_EQ(c.match, CMacEventHandler::matchesHost(cert.get(), c.host))
            << c.cn << " / " << (c.san ? c.san : "-") << " / " << c.host;
    }
}

TEST(EventHandler, CredentialsPasswordsAndCAPaths)
{
    CMacEventHandler& handler = getMacEventHandler();
    EXPECT_EQ(&handler, g_puEventHandler);
    UPropertyList props;
    props.setVar("USER", "ann");
    CString user, password;
    handler.setParams(props);
    EXPECT_EQ(2, handler.getCredentials(user, password));
    props.setVar("PASSWORD", ""); // an empty password still logs on
    handler.setParams(props);
    EXPECT_EQ(1, handler.getCredentials(user, password));
    EXPECT_EQ("ann", user.toStdString());
    EXPECT_EQ("", password.toStdString());
    props.setVar("PASSWORD", CRFCBase64::Encode("s3cret"));
    props.setVar("KEY_PASSWORD", CRFCBase64::Encode("k3y"));
    props.setVar("CA_CRT_DIR", "/ca/dir");
    handler.setParams(props);
    EXPECT_EQ(1, handler.getCredentials(user, password));
    EXPECT_EQ("s3cret", password.toStdString());
    unsigned flag = 7;
    CString text;
    EXPECT_EQ(0, uEventHandlerGetClientCertKeyPassword(&handler, flag, text));
    EXPECT_EQ(0u, flag);
    EXPECT_EQ("k3y", text.toStdString());
    EXPECT_EQ(0, uEventHandlerGetCACert(&handler, U_CA_CERT_DIR, text));
    EXPECT_EQ("/ca/dir", text.toStdString());
    EXPECT_EQ(0, uEventHandlerGetCACert(&handler, U_CA_CERT_FILE, text));
    EXPECT_EQ("", text.toStdString());
    EXPECT_EQ(-1, handler.HandleEvent(EVENT_TYPE_GET_CA_CERT, 1, nullptr, nullptr, nullptr));
    props.unsetVar("KEY_PASSWORD");
    handler.setParams(props);
    EXPECT_EQ(0, uEventHandlerGetClientCertKeyPassword(&handler, flag, text));
    EXPECT_EQ(1u, flag);
    // A refused certificate: --nocheck trusts it; without the launcher's mark it stays refused.
    CERT_CONTEXT context;
    EXPECT_EQ(3, uEventHandlerVerifySSLCert(&handler, "gw", &context));
    props.setVar("IGNORE_CERT_CHECK", "1");
    handler.setParams(props);
    EXPECT_EQ(0, uEventHandlerVerifySSLCert(&handler, "gw", &context));
    EXPECT_EQ(1u, context.m_dwResult);
    handler.setParams(UPropertyList());
}
