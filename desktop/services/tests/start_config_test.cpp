// The start configuration, the poll request and the error texts, byte for byte.
#include <services/TundHandler.h>

#include <gtest/gtest.h>

namespace {

UPropertyList listOf(std::initializer_list<std::pair<const char*, const char*>> a_entries)
{
    UPropertyList list;
    for (const auto& [name, value] : a_entries)
        list.setVar(name, value);
    return list;
}

std::string hex(const std::string& a_text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : a_text) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

} // namespace

TEST(TundStartConfiguration, TheDocumentedExampleAndAnEmptyList)
{
    ResetTundPreviousSession();
    UPropertyList example = listOf({{"tunnel_port0", "443"}});
    EXPECT_STREQ(BuildTundStartConfiguration(example, 501),
                 "q2=76657273696F6E3D322E39&q1=62726F777365725F7069643D353031&q0=74756E6E656C5F706F7274303D343433&");
    UPropertyList empty;
    EXPECT_STREQ(BuildTundStartConfiguration(empty, 7),
                 ("q1=" + hex("version=2.9") + "&q0=" + hex("browser_pid=7") + "&").c_str());
}

TEST(TundStartConfiguration, AnExistingVersionKeepsItsPlaceAndExclusionsLeaveGaps)
{
    ResetTundPreviousSession();
    UPropertyList list = listOf({{"VERSION", "1.0"},
                                 {"a_CLSID_b", "x"},
                                 {"CODEBASE", "x"},
                                 {"my_UI_URL", "x"},
                                 {"resources0", "x"},
                                 {"random_data", "x"},
                                 {"TUNNEL_DISCONNECTED_BY_USER", "FALSE"},
                                 {"clsid_lower", "kept"},
                                 {"SESSION_ID", "s1"}});
    const std::string expected = "q9=" + hex("browser_pid=9") + "&q8=" + hex("SESSION_ID=s1") +
                                 "&q7=" + hex("clsid_lower=kept") + "&q0=" + hex("VERSION=2.9") + "&";
    EXPECT_STREQ(BuildTundStartConfiguration(list, 9), expected.c_str());
}

TEST(TundStartConfiguration, ApplicationLaunchesGoOnceASessionUnlessTheUserDisconnected)
{
    ResetTundPreviousSession();
    const std::string launch = "&q0=" + hex("MAC_AppLaunch00=/Applications/App.app") + "&";
    struct Row {
        const char* session;
        const char* disconnectedByUser;
        bool sent;
    };
    const Row rows[] = {
        {"s1", "FALSE", true}, {"s1", "FALSE", false}, {"s1", "true", true}, {"s1", "", false}, {"s2", "", true}};
    for (const Row& r : rows) {
        UPropertyList list = listOf({{"MAC_AppLaunch00", "/Applications/App.app"},
                                     {"SESSION_ID", r.session},
                                     {"TUNNEL_DISCONNECTED_BY_USER", r.disconnectedByUser}});
        const std::string text(BuildTundStartConfiguration(list, 1));
        EXPECT_EQ(text.find(launch) != std::string::npos, r.sent)
            << r.session << " " << r.disconnectedByUser << ": " << text;
    }
}

TEST(TundStartConfiguration, OlderGatewaysGetPlainPairs)
{
    ResetTundPreviousSession();
    UPropertyList older = listOf({{"IsTarn", "YES"}, {"CLSID", "c"}, {"SESSION_ID", "s"}});
    EXPECT_STREQ(BuildTundStartConfiguration(older, 3), "version=2.9&browser_pid=3&SESSION_ID=s&CLSID=c&IsTarn=YES&");
    UPropertyList lower = listOf({{"IsTarn", "yes"}});
    EXPECT_STREQ(
        BuildTundStartConfiguration(lower, 3),
        ("q2=" + hex("version=2.9") + "&q1=" + hex("browser_pid=3") + "&q0=" + hex("IsTarn=yes") + "&").c_str());
}

TEST(TundHandlerTexts, PollRequestAndErrorTable)
{
    EXPECT_STREQ(GetTundHttpRequest(""),
                 "GET /vpn.php?INFO&JS HTTP/1.1\r\nHOST: 127.0.0.1:44444\r\nAccept: */*\r\n\r\n");
    EXPECT_STREQ(GetTundHttpRequest("&LOGGING_ENABLE"),
                 "GET /vpn.php?INFO&JS&LOGGING_ENABLE HTTP/1.1\r\nHOST: 127.0.0.1:44444\r\nAccept: */*\r\n\r\n");
    const std::pair<int, const char*> rows[] = {{-102, "Cannot connect to Tunnel Server"},
                                                {-101, "Wrong configuration"},
                                                {-100, "Cannot create new thread"},
                                                {-7, "Tunnel server cannot be stopped"},
                                                {-6, "Tunnel server cannot be started"},
                                                {-5, "Tunnel server installed"},
                                                {-4, "Unknown error"},
                                                {-3, "Tunnel Server is not installed"},
                                                {-2, "Tunnel Server already launched"},
                                                {-1, "Unknown error"},
                                                {0, "Unknown error"},
                                                {1, "Tunnel Server already launched"},
                                                {2, "Wrong Tunnel Server version"},
                                                {6, "Invalid Session ID"},
                                                {7, "TUND internal error"},
                                                {9, "TUND internal error"},
                                                {11, "TUND internal error"},
                                                {12, "Routing table cannot be patched"},
                                                {14, "Tunnel Server finsihed by signal"},
                                                {16, "Connection to remote server cannot be established"},
                                                {27, "Session Expired"},
                                                {29, "Wrong response from server"},
                                                {30, "Unknown error"},
                                                {100, "Tunnel server started"},
                                                {101, "Unknown error"}};
    for (const auto& [code, text] : rows)
        EXPECT_STREQ(getTundErrorDescription(code), text) << code;
}
