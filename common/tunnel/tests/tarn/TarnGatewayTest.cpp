// The portal client against the fake gateway, over TLS (port 443) and plain HTTP (port 80; the
// gateway serves both on each of its ports 80, 443 and 8443). Each case runs in its own sandbox
// with a fresh gateway in the "gw" namespace. What the gateway received comes from its request
// log (control API); the client's own process log is written at the highest level and, when a
// case ends, must hold no session id or password the gateway knows.
#include <tunnel/IUChannelImpl.h>
#include <tunnel/UEventHandlerImplBase.h>
#include <tunnel/USSLChannel.h>
#include <tunnel/UTarn.h>

#include "UFakeGateway.h"
#include "USecretForms.h"

#include <base/UErrorLog.h>
#include <base/UPropertyList.h>
#include <netns/Sandbox.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace pt = boost::property_tree;
using fakegw::Control;
using fakegw::Json;
using fakegw::kGateway;
using fakegw::kSid;

const char kWork[] = "/tmp/tarngw";
const char kUser[] = "tester";
const char kPassword[] = "s3cret-Pa55";

// The two ways to the portal.
struct Transport {
    const char* name;
    unsigned port;
    unsigned flags;
};
const Transport kTransports[] = {{"tls", 443, 0}, {"plain", 80, UTarn::FLAG_NO_TLS}};

netns::SandboxOptions GatewayOptions()
{
    return fakegw::Options(kWork,
                           {"--extra-port", "80", "--extra-port", "8443", "--user", kUser, "--password", kPassword});
}

void Scenario(const std::string& a_json)
{
    Control("POST", "/scenario", a_json);
}

std::string NewSession()
{
    return Json(Control("POST", "/session", R"({"user": "tester"})")).get<std::string>("session");
}

// One request as the gateway logged it.
struct Seen {
    std::string kind; // "portal" or "portal_reset"
    std::string method, target, transport;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string head; // the request head byte for byte, without its closing empty line

    std::string header(const std::string& a_name) const
    {
        for (const auto& h : headers)
            if (h.first == a_name)
                return h.second;
        return "(none)";
    }
    // The request head as it came, its closing empty line included.
    std::string text() const { return head + "\r\n\r\n"; }
};

// The portal requests the gateway logged since the last call.
class GatewayLog {
public:
    std::vector<Seen> next()
    {
        pt::ptree log = Json(Control("GET", "/log?since=" + std::to_string(m_nSeen)));
        std::vector<Seen> out;
        for (auto& e : log) {
            ++m_nSeen;
            const std::string kind = e.second.get<std::string>("kind", "");
            if (kind != "portal" && kind != "portal_reset")
                continue;
            Seen s{kind,
                   e.second.get<std::string>("method"),
                   e.second.get<std::string>("target"),
                   e.second.get<std::string>("transport"),
                   {},
                   e.second.get<std::string>("head", "")};
            for (auto& h : e.second.get_child("headers")) {
                std::vector<std::string> pair;
                for (auto& v : h.second)
                    pair.push_back(v.second.data());
                if (pair.size() == 2)
                    s.headers.emplace_back(pair[0], pair[1]);
            }
            out.push_back(s);
        }
        return out;
    }

private:
    size_t m_nSeen = 0;
};

// The portal client's handler: the gateway's CA for TLS, and credentials as a test sets them.
class PortalHandler : public UEventHandlerImplBase {
public:
    int HandleEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                    const char* a_pszDescription) override
    {
        if (a_nType == EVENT_TYPE_GET_CA_CERT && a_nParam == U_CA_CERT_FILE && m_bTrustGateway) {
            *static_cast<CString*>(const_cast<void*>(a_pContext2)) = (std::string(kWork) + "/certs/ca.pem").c_str();
            return 0;
        }
        if (a_nType == EVENT_TYPE_FIND_PROXY_FOR_URL && a_pContext2 != nullptr)
            m_proxyQuestions.push_back(static_cast<const char*>(a_pContext2));
        return UEventHandlerImplBase::HandleEvent(a_nType, a_nParam, a_pContext1, a_pContext2, a_pszDescription);
    }
    int getCredentials(CString& a_strUser, CString& a_strPassword) override
    {
        if (m_nCredentialsAnswer == 0 || m_nCredentialsAnswer == 1) {
            a_strUser = m_strUser.c_str();
            a_strPassword = m_strPassword.c_str();
        }
        return m_nCredentialsAnswer;
    }

    bool m_bTrustGateway = true;
    int m_nCredentialsAnswer = 1; // the command-line client's answer for "given"
    std::string m_strUser = kUser;
    std::string m_strPassword = kPassword;
    std::vector<std::string> m_proxyQuestions; // the URLs of event 5
};

std::string ReadFile(const std::string& a_path)
{
    std::ifstream in(a_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Inside the sandbox: waits for the gateway, installs the handler and a process log at the
// highest level; at the end checks that log for every secret the gateway knows.
class Portal {
public:
    Portal()
    {
        m_bReady = fakegw::WaitForReady(kWork);
        m_log.Open(m_strLogPath.c_str(), "w");
        m_log.SetLogLevel(LOGLEVEL_TRACE3);
        errorLog = &m_log;
        g_puEventHandler = &handler;
    }
    ~Portal()
    {
        g_puEventHandler = nullptr;
        errorLog = nullptr;
        m_log.Close();
        const std::string text = ReadFile(m_strLogPath);
        EXPECT_NE(text.find("request, GET "), std::string::npos) << "the requests were not traced";
        std::set<std::string> secrets = {kSid, kPassword};
        pt::ptree state = Json(Control("GET", "/state"));
        for (auto& s : state.get_child("sessions"))
            secrets.insert(s.second.get<std::string>("session"));
        GatewayLog all;
        for (const Seen& s : all.next()) {
            const std::string cookie = s.header("Cookie");
            const size_t at = cookie.find("ZOROzediru=");
            if (at == std::string::npos)
                continue;
            const std::string value = cookie.substr(at + 11, cookie.find(';', at) - at - 11);
            if (value.size() > 8)
                secrets.insert(value);
        }
        for (const std::string& secret : secrets)
            EXPECT_TRUE(uLinesShowingSecret({text}, secret).empty())
                << "the client's log holds the secret " << secret << " in some form";
    }
    bool ready() const { return m_bReady; }

    PortalHandler handler;
    GatewayLog log;

private:
    std::string m_strLogPath = std::string(kWork) + "/client.log";
    UErrorLog m_log;
    bool m_bReady = false;
};

unsigned PingStatus(const Transport& a_t, const std::string& a_path, int& a_nResult, const char* a_pszSid = kSid,
                    unsigned a_nPort = 0)
{
    unsigned status = 12345;
    a_nResult =
        DoTarnInspectionPing(kGateway, a_nPort != 0 ? a_nPort : a_t.port, a_path.c_str(), a_pszSid, a_t.flags, &status);
    return status;
}

} // namespace

TEST(TarnAgainstGateway, PingFollowsAtMostFiveRedirects)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    Portal portal;
    ASSERT_TRUE(portal.ready());
    for (const Transport& t : kTransports) {
        for (int hops = 0; hops <= 6; ++hops) {
            const std::string path = "/rovir/hops.php3?n=" + std::to_string(hops) + (hops % 2 != 0 ? "&abs=1" : "");
            int result = 0;
            const unsigned status = PingStatus(t, path, result);
            const std::vector<Seen> seen = portal.log.next();
            if (hops <= 5) {
                EXPECT_EQ(result, 0) << t.name << " " << path;
                EXPECT_EQ(status, 200u) << t.name << " " << path;
                EXPECT_EQ(seen.size(), static_cast<size_t>(hops + 1)) << t.name << " " << path;
            } else {
                EXPECT_EQ(result, 302) << t.name << " " << path;
                EXPECT_EQ(status, 302u) << t.name << " " << path;
                EXPECT_EQ(seen.size(), 6u) << t.name << " the seventh request is not sent";
            }
            for (const Seen& s : seen) {
                EXPECT_EQ(s.transport, t.name) << path;
                EXPECT_EQ(s.header("Cookie"), std::string("ZOROzediru=") + kSid);
            }
        }
    }
}

TEST(TarnAgainstGateway, RedirectTargetsThatAreNotFollowed)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    Portal portal;
    ASSERT_TRUE(portal.ready());
    struct Row {
        const Transport& t;
        const char* path;
        int result;                          // 0: followed to the end
        std::vector<std::string> transports; // of the requests the gateway saw
    } rows[] = {
        {kTransports[0], "/rovir/hops.php3?n=1&scheme=http", 302, {"tls"}},
        {kTransports[0], "/rovir/hops.php3?n=2&scheme=http&port=80", 302, {"tls"}},
        {kTransports[1], "/rovir/hops.php3?n=1&scheme=http", 0, {"plain", "plain"}},
        {kTransports[1], "/rovir/hops.php3?n=1&scheme=https&port=443", 0, {"plain", "tls"}},
        {kTransports[0], "/rovir/hops.php3?n=1&port=8443", 0, {"tls", "tls"}},
        {kTransports[0], "/rovir/hops.php3?to=/rovir/a%0Db", 302, {"tls"}},
        {kTransports[0], "/rovir/hops.php3?to=/rovir/a%01b", 302, {"tls"}},
        {kTransports[1], "/rovir/hops.php3?to=/rovir/a%09b", 302, {"plain"}},
        {kTransports[1], "/rovir/hops.php3?to=/rovir/a%20b", 302, {"plain"}},
        {kTransports[1], "/rovir/hops.php3?to=/rovir/a%7Fb", 302, {"plain"}},
        {kTransports[0], "/rovir/hops.php3?to=rovir/relative", 302, {"tls"}},
        {kTransports[0], "/rovir/hops.php3?to=//192.0.2.1/rovir/hops.php3", 302, {"tls"}},
        {kTransports[0], "/rovir/hops.php3?to=https://user@192.0.2.1/rovir/hops.php3", 302, {"tls"}},
        {kTransports[0], "/rovir/hops.php3?to=https://192.0.2.1:99999/rovir/hops.php3", 302, {"tls"}},
        {kTransports[0], "/rovir/hops.php3?to=", 302, {"tls"}},
    };
    for (const Row& row : rows) {
        int result = 0;
        const unsigned status = PingStatus(row.t, row.path, result);
        EXPECT_EQ(result, row.result) << row.path;
        EXPECT_EQ(status, row.result == 0 ? 200u : 302u) << row.path;
        std::vector<std::string> transports;
        for (const Seen& s : portal.log.next())
            transports.push_back(s.transport);
        EXPECT_EQ(transports, row.transports) << row.path;
    }
}

TEST(TarnAgainstGateway, StatusesGiveTheirResults)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    Portal portal;
    ASSERT_TRUE(portal.ready());
    const char kPing[] = "/rovir/q7_recurring_check.eui";
    for (const Transport& t : kTransports) {
        for (int code : {200, 302, 404, 500}) {
            const std::string forced = code == 200 ? "null" : std::to_string(code);
            Scenario(std::string(R"({"portal_status": {"/rovir/q7_recurring_check.eui": )") + forced +
                     R"(, "/rovir/vpn/connect.php3": )" + forced + R"(, "/rovir/vpn/index.php3": )" + forced +
                     R"(, "/rovir/hangup.php3": )" + forced + "}}");
            int result = 0;
            const unsigned status = PingStatus(t, std::string(kPing) + "?nonce=abc", result);
            EXPECT_EQ(result, code == 200 ? 0 : code) << t.name << " ping " << code;
            EXPECT_EQ(status, static_cast<unsigned>(code)) << t.name << " ping " << code;

            UPropertyList params;
            params.setVar("kept", "1");
            EXPECT_EQ(GetTarnConnectionParams(kGateway, t.port, kSid, "resourcename=/Common/na_res", params, t.flags),
                      code == 200 ? 0 : code)
                << t.name << " connection parameters " << code;
            EXPECT_EQ(params.getCount() > 1, code == 200) << t.name << " " << code;

            UPropertyList list;
            EXPECT_EQ(GetTarnFavList(kGateway, t.port, kSid, list, 0, t.flags), code == 200 ? 0 : -1)
                << t.name << " favourites " << code;
            if (code != 200) {
                EXPECT_EQ(DoTarnLogout(kGateway, t.port, kSid, t.flags, 3), code) << t.name << " logout " << code;
            }
        }
        Scenario(R"({"portal_status": null})");
        // An unknown session: the gateway's own 404.
        int result = 0;
        EXPECT_EQ(PingStatus(t, kPing, result, "00000000000000000000000000000000"), 404u);
        EXPECT_EQ(result, 404);
        // No answer at all: the connection's error, status 0.
        EXPECT_EQ(PingStatus(t, kPing, result, kSid, 8444), 0u) << t.name;
        EXPECT_EQ(result, ECONNREFUSED) << t.name;
    }
}

TEST(TarnAgainstGateway, HostLineVirtualHostAndUserAgent)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    Portal portal;
    ASSERT_TRUE(portal.ready());
    struct Row {
        unsigned port;
        unsigned flags;
        const char* host;
    } rows[] = {
        {443, 0, "192.0.2.1"},     {80, 0, "192.0.2.1:80"}, {8443, 0, "192.0.2.1:8443"},
        {443, 2, "192.0.2.1:443"}, {80, 2, "192.0.2.1"},    {8443, 2, "192.0.2.1:8443"},
    };
    for (const Row& row : rows) {
        unsigned status = 0;
        EXPECT_EQ(
            DoTarnInspectionPing(kGateway, row.port, "/rovir/q7_recurring_check.eui?nonce=1", kSid, row.flags, &status),
            0)
            << row.port << "/" << row.flags;
        const std::vector<Seen> seen = portal.log.next();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].header("Host"), row.host) << row.port << "/" << row.flags;
        EXPECT_EQ(seen[0].transport, row.flags == 0 ? "tls" : "plain");
    }

    // A virtual host goes into the cookie, not into the Host line; flag 8 sends no cookie.
    const std::string vhostText = std::string(kGateway) + " / vh1";
    for (const Transport& t : kTransports) {
        unsigned status = 0;
        EXPECT_EQ(
            DoTarnInspectionPing(vhostText.c_str(), t.port, "/rovir/q7_recurring_check.eui", kSid, t.flags, &status),
            0);
        EXPECT_EQ(DoTarnInspectionPing(kGateway, t.port, "/rovir/q7_recurring_check.eui", kSid,
                                       t.flags | UTarn::FLAG_NO_SESSION_COOKIE, &status),
                  404);
        const std::vector<Seen> seen = portal.log.next();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].text(), std::string("GET /rovir/q7_recurring_check.eui HTTP/1.0\r\nHost: 192.0.2.1\r\n") +
                                      "Cookie: ZOROzediru=" + kSid + "; VHOST=vh1\r\nUser-Agent: " +
                                      getUserAgent().c_str() + "\r\nConnection: close\r\n\r\n")
            << t.name;
        EXPECT_EQ(seen[1].header("Cookie"), "(none)") << t.name;
    }

    // A user agent of 1200 characters goes out as its first 999.
    const std::string agent = std::string(1000, 'u') + std::string(200, 'v');
    const CString saved = getUserAgent();
    setUserAgent(agent.c_str());
    int result = 0;
    PingStatus(kTransports[0], "/rovir/q7_recurring_check.eui", result);
    setUserAgent(saved);
    EXPECT_EQ(result, 0);
    const std::vector<Seen> seen = portal.log.next();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("User-Agent"), agent.substr(0, 999));
}

TEST(TarnAgainstGateway, LogoutThatTheGatewayResetsIsRetriedOnceWithoutTheCode)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    Portal portal;
    ASSERT_TRUE(portal.ready());
    for (const Transport& t : kTransports) {
        // Reset once: the retry without the code ends the session.
        std::string sid = NewSession();
        Scenario(R"({"reset": {"/rovir/hangup.php3?hangup_error=7": 1}})");
        EXPECT_EQ(DoTarnLogout(kGateway, t.port, sid.c_str(), t.flags, 7), 0) << t.name;
        std::vector<Seen> seen = portal.log.next();
        ASSERT_EQ(seen.size(), 2u) << t.name;
        EXPECT_EQ(seen[0].kind + " " + seen[0].target, "portal_reset /rovir/hangup.php3?hangup_error=7");
        EXPECT_EQ(seen[1].kind + " " + seen[1].target, "portal /rovir/hangup.php3");
        int result = 0;
        EXPECT_EQ(PingStatus(t, "/rovir/q7_recurring_check.eui", result, sid.c_str()), 404u) << "the session ended";
        portal.log.next();

        // The retry is reset too: no third request, the failure is returned.
        sid = NewSession();
        Scenario(R"({"reset": {"/rovir/hangup.php3?hangup_error=7": 1, "/rovir/hangup.php3": 1}})");
        EXPECT_NE(DoTarnLogout(kGateway, t.port, sid.c_str(), t.flags, 7), 0) << t.name;
        EXPECT_EQ(portal.log.next().size(), 2u) << t.name;

        // Without a code there is nothing to leave out: no retry.
        Scenario(R"({"reset": {"/rovir/hangup.php3": 1}})");
        const int nPlain = DoTarnLogout(kGateway, t.port, sid.c_str(), t.flags, 0);
        EXPECT_EQ(nPlain, t.flags == 0 ? USSLChannel::ERROR_SSL_INTERNAL : ECONNRESET) << t.name;
        EXPECT_EQ(portal.log.next().size(), 1u) << t.name;

        // Another failure of a request with a code is not retried either.
        Scenario(R"({"reset": null, "portal_status": {"/rovir/hangup.php3": 500}})");
        EXPECT_EQ(DoTarnLogout(kGateway, t.port, sid.c_str(), t.flags, 7), 500) << t.name;
        EXPECT_EQ(portal.log.next().size(), 1u) << t.name;
        Scenario(R"({"portal_status": null})");
    }
}

TEST(TarnAgainstGateway, LogonFlows)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    Portal portal;
    ASSERT_TRUE(portal.ready());
    auto cancel = [](void*, CString&, CString&) { return 5; };
    auto give = [](void*, CString& a_user, CString& a_password) {
        a_user = kUser;
        a_password = kPassword;
        return 0;
    };
    DoTarnLogin2Handler cancelling(cancel, nullptr);
    DoTarnLogin2Handler without(nullptr, nullptr);
    DoTarnLogin2Handler giving(give, nullptr);
    struct Row {
        const char* name;
        const char* scenario;
        int answer; // of the portal handler's getCredentials
        const char* password;
        IUEventHandler* handler; // null: the portal handler itself
        int result;
    } rows[] = {
        {"good", "{}", 1, kPassword, nullptr, 0},
        {"good through the adapter", "{}", 2, "", &giving, 0},
        {"landing page after five redirects", R"({"redirect": {"/rovir/index.php3": "/rovir/hops.php3?n=4"}})", 1,
         kPassword, nullptr, 0},
        {"landing page after six redirects", R"({"redirect": {"/rovir/index.php3": "/rovir/hops.php3?n=5"}})", 1,
         kPassword, nullptr, UTarn::LOGON_DENIED},
        {"prelogon refused", R"({"portal_status": {"/my.logon.php3": 403}})", 1, kPassword, nullptr,
         UTarn::LOGON_PRELOGON_FAILED},
        {"prelogon page not XML", R"({"portal_status": null, "portal_body": {"/my.logon.php3": "<html>"}})", 1,
         kPassword, nullptr, UTarn::LOGON_PRELOGON_FAILED},
        {"bad password", R"({"portal_body": null})", 1, "wrong", nullptr, UTarn::LOGON_DENIED},
        {"no credentials", "{}", 2, kPassword, nullptr, UTarn::LOGON_CANCELLED},
        {"adapter without callback", "{}", 1, kPassword, &without, UTarn::LOGON_CANCELLED},
        {"adapter that cancels", "{}", 1, kPassword, &cancelling, UTarn::LOGON_CANCELLED},
    };
    for (const Transport& t : kTransports) {
        for (const Row& row : rows) {
            Scenario(row.scenario);
            portal.handler.m_nCredentialsAnswer = row.answer;
            portal.handler.m_strPassword = row.password;
            UTarn tarn(kGateway, static_cast<unsigned short>(t.port), t.flags);
            if (row.handler != nullptr)
                tarn.setEventHandler(row.handler);
            CString session;
            EXPECT_EQ(tarn.DoTarnLogin(session), row.result) << t.name << " " << row.name;
            if (row.result != 0) {
                EXPECT_TRUE(session.IsEmpty()) << row.name;
                continue;
            }
            // The session is one the gateway made for this logon.
            bool bKnown = false;
            const pt::ptree state = Json(Control("GET", "/state"));
            for (auto& s : state.get_child("sessions"))
                bKnown |= s.second.get<std::string>("session") == session.c_str() && session != kSid &&
                          s.second.get<bool>("alive");
            EXPECT_TRUE(bKnown) << t.name << " " << row.name;
            EXPECT_EQ(tarn.m_strSessionID, session);
            EXPECT_EQ(tarn.getHost(), CString(kGateway));
            EXPECT_EQ(tarn.getPort(), t.port);
        }
        portal.log.next();
    }
    // The password went in the form, percent-encoded.
    Scenario("{}");
    portal.handler.m_nCredentialsAnswer = 0;
    portal.handler.m_strPassword = kPassword;
    UTarn tarn(kGateway, 443, 0);
    CString session;
    ASSERT_EQ(tarn.DoTarnLogin(session), 0);
    std::vector<Seen> seen = portal.log.next();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, "/my.logon.php3?outform=xml&client_version=2.0");
    EXPECT_EQ(seen[0].header("Cookie"), "(none)");
    EXPECT_EQ(seen[1].method + " " + seen[1].target, "POST /my.activation.php3");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[2].header("Cookie"), std::string("ZOROzediru=") + session.c_str());
}

TEST(TarnAgainstGateway, LogonGoesWhereThePortalRedirects)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    Portal portal;
    ASSERT_TRUE(portal.ready());
    struct Row {
        const Transport& t;
        const char* location;
        unsigned short port;
        unsigned flags;
    } rows[] = {
        {kTransports[0], "https://192.0.2.1:8443/my.logon.php3?outform=xml&client_version=2.0", 8443, 0},
        {kTransports[1], "http://192.0.2.1:8443/my.logon.php3?outform=xml&client_version=2.0", 8443, 2},
        {kTransports[1], "https://192.0.2.1/my.logon.php3?outform=xml&client_version=2.0", 443, 0},
    };
    for (const Row& row : rows) {
        Scenario(std::string(R"({"redirect": {"/my.logon.php3": ")") + row.location + "\"}}");
        UTarn tarn(kGateway, static_cast<unsigned short>(row.t.port), row.t.flags);
        CString session;
        EXPECT_EQ(tarn.DoTarnLogin(session), 0) << row.location;
        EXPECT_EQ(tarn.getHost(), CString(kGateway));
        EXPECT_EQ(tarn.getPort(), row.port) << row.location;
        EXPECT_EQ(tarn.getFlags(), row.flags) << row.location;
        const std::vector<Seen> seen = portal.log.next();
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[3].transport, row.flags == 0 ? "tls" : "plain");
        EXPECT_EQ(seen[3].header("Host"), row.port == 8443 ? "192.0.2.1:8443" : "192.0.2.1");
    }
}

// A host text with a virtual host: the prelogon goes without a cookie, every later request of
// the logon carries the virtual host in its cookie and never in its Host line; a "VHOST" the
// gateway sets in any reply of the flow replaces it, for the logon's later requests and for the
// requests after the logon.
TEST(TarnAgainstGateway, LogonWithAVirtualHost)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    Portal portal;
    ASSERT_TRUE(portal.ready());
    const std::string withVh1 = std::string(kGateway) + "/vh1";
    struct Row {
        const char* name;
        const Transport& t;
        std::string host;
        const char* scenario;
        std::vector<std::string> cookies; // of each logon request, then of a favourites list request
        const char* hostAfter;
        unsigned short portAfter;
    } rows[] = {
        {"given", kTransports[0], withVh1, "{}", {"none", "vh1", "vh1", "vh1"}, "192.0.2.1/vh1", 443},
        {"given, plain", kTransports[1], withVh1, "{}", {"none", "vh1", "vh1", "vh1"}, "192.0.2.1/vh1", 80},
        {"set by the prelogon",
         kTransports[0],
         withVh1,
         R"({"set_cookie": {"/my.logon.php3": "VHOST=vh2; path=/"}})",
         {"none", "vh2", "vh2", "vh2"},
         "192.0.2.1/vh2",
         443},
        {"set by the prelogon where there was none",
         kTransports[1],
         kGateway,
         R"({"set_cookie": {"/my.logon.php3": "VHOST=vh2"}})",
         {"none", "vh2", "vh2", "vh2"},
         "192.0.2.1/vh2",
         80},
        {"set by the logon reply",
         kTransports[0],
         withVh1,
         R"({"set_cookie": {"/my.activation.php3": "VHOST=vh3"}})",
         {"none", "vh1", "vh3", "vh3"},
         "192.0.2.1/vh3",
         443},
        {"set by the landing page",
         kTransports[1],
         withVh1,
         R"({"set_cookie": {"/rovir/index.php3": "VHOST=vh4"}})",
         {"none", "vh1", "vh1", "vh4"},
         "192.0.2.1/vh4",
         80},
        {"kept through a redirect to another port",
         kTransports[0],
         withVh1,
         R"({"redirect": {"/my.logon.php3": "https://192.0.2.1:8443/my.logon.php3?outform=xml&client_version=2.0"}})",
         {"none", "none", "vh1", "vh1", "vh1"},
         "192.0.2.1/vh1",
         8443},
        {"a value with a control character or a blank is not taken",
         kTransports[0],
         withVh1,
         R"({"set_cookie": {"/my.logon.php3": "VHOST=v\u0001x", "/rovir/index.php3": "VHOST=v x"}})",
         {"none", "vh1", "vh1", "vh1"},
         "192.0.2.1/vh1",
         443},
    };
    // A request's cookie: "none", "" (the session alone) or the virtual host after the session.
    auto cookieOf = [](const Seen& a_s) -> std::string {
        const std::string cookie = a_s.header("Cookie");
        if (cookie == "(none)")
            return "none";
        if (cookie.rfind("ZOROzediru=", 0) != 0)
            return "unexpected: " + cookie;
        const size_t semi = cookie.find(';');
        if (semi == std::string::npos)
            return "";
        const std::string rest = cookie.substr(semi);
        return rest.rfind("; VHOST=", 0) == 0 ? rest.substr(8) : "unexpected: " + rest;
    };
    for (const Row& row : rows) {
        Scenario(R"({"set_cookie": null, "redirect": null})");
        Scenario(row.scenario);
        UTarn tarn(row.host.c_str(), static_cast<unsigned short>(row.t.port), row.t.flags);
        CString session;
        EXPECT_EQ(tarn.DoTarnLogin(session), 0) << row.name;
        EXPECT_EQ(tarn.getHost(), CString(row.hostAfter)) << row.name;
        EXPECT_EQ(tarn.getPort(), row.portAfter) << row.name;
        UPropertyList out;
        EXPECT_EQ(tarn.GetTarnFavList(out, 0), 0) << row.name;
        const std::vector<Seen> seen = portal.log.next();
        std::vector<std::string> cookies;
        for (size_t i = 0; i < seen.size(); ++i) {
            cookies.push_back(cookieOf(seen[i]));
            const bool bMoved = row.portAfter == 8443 && i > 0;
            EXPECT_EQ(seen[i].header("Host"), bMoved ? "192.0.2.1:8443" : "192.0.2.1") << row.name << " " << i;
            EXPECT_EQ(seen[i].transport, row.t.name) << row.name << " " << i;
        }
        EXPECT_EQ(cookies, row.cookies) << row.name;
    }
}

TEST(TarnAgainstGateway, LogonWithoutAnAnswerGivesTheChannelsError)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    Portal portal;
    ASSERT_TRUE(portal.ready());
    // The gateway's certificate refused: the TLS channel's code.
    portal.handler.m_bTrustGateway = false;
    UTarn tls(kGateway, 443, 0);
    CString session;
    EXPECT_EQ(tls.DoTarnLogin(session), USSLChannel::ERROR_SERVER_CERT_REFUSED);
    // Nothing listening: the socket's.
    portal.handler.m_bTrustGateway = true;
    UTarn closed(kGateway, 8444, UTarn::FLAG_NO_TLS);
    EXPECT_EQ(closed.DoTarnLogin(session), ECONNREFUSED);
    EXPECT_TRUE(session.IsEmpty());
    EXPECT_TRUE(portal.log.next().empty());
    // One traced request for the log check.
    int result = 0;
    PingStatus(kTransports[0], "/rovir/q7_recurring_check.eui", result);
}

TEST(TarnAgainstGateway, FavouritesList)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    Portal portal;
    ASSERT_TRUE(portal.ready());
    struct Row {
        const char* name;
        const char* scenario;
        const char* sid;
        int result;
        const char* lines;
    } rows[] = {
        {"two", R"({"favorites": [["/Common/na_res", "resourcename=/Common/na_res"], ["b & c", "x=1&y=2"]]})", kSid, 0,
         "favName0=/Common/na_res\nfavParams0=resourcename=/Common/na_res\nfavName1=b & c\nfavParams1=x=1&y=2\n"
         "favCount=2"},
        {"none", R"({"favorites": []})", kSid, 0, "favCount=0"},
        {"missing params",
         R"({"portal_body": {"/rovir/vpn/index.php3": "<favorites><favorite><name>n</name></favorite></favorites>"}})",
         kSid, 0, "favName0=n\nfavParams0=\nfavCount=1"},
        {"not a list", R"({"portal_body": {"/rovir/vpn/index.php3": "<html>webtop</html>"}})", kSid, -1, ""},
        {"unknown session: 302, not followed", R"({"portal_body": null})", "00000000000000000000000000000000", -1, ""},
    };
    for (const Transport& t : kTransports) {
        for (const Row& row : rows) {
            Scenario(row.scenario);
            UPropertyList out;
            EXPECT_EQ(GetTarnFavList(kGateway, t.port, row.sid, out, 0, t.flags), row.result)
                << t.name << " " << row.name;
            EXPECT_EQ(std::string(out.toString("\n", "=")), row.lines) << t.name << " " << row.name;
            EXPECT_EQ(portal.log.next().size(), 1u) << t.name << " " << row.name;
        }
    }
    // The request as the gateway received it: no port on the default port, "Connection: closed".
    // Flag 4: no proxy question; without it the handler is asked for the request's URL.
    for (const Transport& t : kTransports) {
        const std::string host = std::string(kGateway) + "/vh2";
        UPropertyList out;
        portal.handler.m_proxyQuestions.clear();
        EXPECT_EQ(GetTarnFavList(host.c_str(), t.port, kSid, out, 0, t.flags | UTarn::FLAG_NO_PROXY), 0);
        EXPECT_TRUE(portal.handler.m_proxyQuestions.empty());
        EXPECT_EQ(GetTarnFavList(host.c_str(), 8443, kSid, out, 0, t.flags), 0);
        EXPECT_EQ(portal.handler.m_proxyQuestions,
                  std::vector<std::string>{std::string(t.flags == 0 ? "https" : "http") +
                                           "://192.0.2.1:8443/rovir/vpn/index.php3?outform=xml&client_version=2.0"});
        portal.log.next();
        EXPECT_EQ(GetTarnFavList(host.c_str(), t.port, kSid, out, 0, t.flags | UTarn::FLAG_NO_PROXY), 0);
        const std::vector<Seen> seen = portal.log.next();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].transport, t.name);
        EXPECT_EQ(seen[0].text(), std::string("GET /rovir/vpn/index.php3?outform=xml&client_version=2.0 HTTP/1.0\r\n") +
                                      "Content-Length: 0\r\nHost: 192.0.2.1\r\nCookie: ZOROzediru=" + kSid +
                                      "; VHOST=vh2\r\nUser-Agent: " + getUserAgent().c_str() +
                                      "\r\nConnection: closed\r\n\r\n")
            << t.name;
    }
}

TEST(TarnAgainstGateway, ConnectionParameters)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    Portal portal;
    ASSERT_TRUE(portal.ready());
    for (const Transport& t : kTransports) {
        // XML and the older page give the same parameters.
        std::string xmlLines;
        for (const char* scenario : {R"({"older_page": null})", R"({"older_page": true})"}) {
            Scenario(scenario);
            UPropertyList out;
            out.setVar("HOST", "kept");
            ASSERT_EQ(GetTarnConnectionParams(kGateway, t.port, kSid, "resourcename=/Common/na_res", out, t.flags), 0)
                << t.name << " " << scenario;
            EXPECT_EQ(std::string(out.getVar("HOST")), "kept");
            EXPECT_EQ(std::string(out.getVar("tunnel_host0")), kGateway) << scenario;
            EXPECT_EQ(std::string(out.getVar("ur_z")), "/Common/na_res") << scenario;
            EXPECT_EQ(std::string(out.getVar("tunnel_port0")), "443") << scenario;
            const std::vector<Seen> seen = portal.log.next();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].target,
                      "/rovir/vpn/connect.php3?resourcename=/Common/na_res&outform=xml&client_version=2.0");
            EXPECT_EQ(seen[0].header("Connection"), "close");
        }
        struct Row {
            const char* name;
            const char* scenario;
            const char* params;
            int result;
            const char* lines;
            size_t requests;
        } rows[] = {
            {"children sorted by name",
             R"({"older_page": null, "portal_body": {"/rovir/vpn/connect.php3": "<favorite><object><b>2</b><a>1</a></object></favorite>"}})",
             "p=1", 0, "keep=1\na=1\nb=2", 1},
            {"neither reader", R"({"portal_body": {"/rovir/vpn/connect.php3": "<html></html>"}})", "p=1", 1, "keep=1",
             1},
            {"a redirect is not followed",
             R"({"portal_body": null, "redirect": {"/rovir/vpn/connect.php3": "/rovir/vpn/connect.php3?p=2&outform=xml"}})",
             "p=1", 302, "keep=1", 1},
            {"parameters with CR LF are not sent", "{}", "p=1\r\nX-Injected: 1", -1, "keep=1", 0},
            {"parameters with a blank are not sent", "{}", "p=1 HTTP/1.1", -1, "keep=1", 0},
        };
        for (const Row& row : rows) {
            Scenario(row.scenario);
            UPropertyList out;
            out.setVar("keep", "1");
            EXPECT_EQ(GetTarnConnectionParams(kGateway, t.port, kSid, row.params, out, t.flags), row.result)
                << t.name << " " << row.name;
            EXPECT_EQ(std::string(out.toString("\n", "=")), row.lines) << t.name << " " << row.name;
            EXPECT_EQ(portal.log.next().size(), row.requests) << t.name << " " << row.name;
        }
    }
}

TEST(TarnAgainstGateway, ControlCharactersNeverReachTheWire)
{
    SANDBOX_RUN_INSIDE(GatewayOptions());
    Portal portal;
    ASSERT_TRUE(portal.ready());
    for (const Transport& t : kTransports) {
        struct Row {
            const char* name;
            std::string path;
            std::string sid;
        } rows[] = {
            {"nonce with CR LF", "/rovir/q7_recurring_check.eui?nonce=1\r\nX-Injected: 1", kSid},
            {"nonce with LF", "/rovir/q7_recurring_check.eui?nonce=1\nX-Injected: 1", kSid},
            {"nonce with NUL-free control", "/rovir/q7_recurring_check.eui?nonce=\x1b[0m", kSid},
            {"session with CR LF", "/rovir/q7_recurring_check.eui", std::string(kSid) + "\r\nX-Injected: 1"},
            {"session with a second cookie", "/rovir/q7_recurring_check.eui", std::string(kSid) + "; admin=1"},
        };
        for (const Row& row : rows) {
            int result = 0;
            const unsigned status = PingStatus(t, row.path, result, row.sid.c_str());
            EXPECT_EQ(result, -1) << t.name << " " << row.name;
            EXPECT_EQ(status, 0u) << t.name << " " << row.name;
            EXPECT_EQ(DoTarnLogout(kGateway, t.port, row.sid.c_str(), t.flags, 0), row.sid == kSid ? 0 : -1)
                << row.name;
            for (const Seen& s : portal.log.next()) {
                EXPECT_EQ(s.target, "/rovir/hangup.php3") << row.name;
                for (const auto& h : s.headers)
                    EXPECT_NE(h.first, "X-Injected") << row.name;
            }
        }
        // A virtual host with a control character, on the favourites list.
        UPropertyList out;
        const std::string host = std::string(kGateway) + "/vh\x01x";
        EXPECT_EQ(GetTarnFavList(host.c_str(), t.port, kSid, out, 0, t.flags), -1);
        EXPECT_TRUE(portal.log.next().empty());
    }
    // One traced request for the log check.
    int result = 0;
    PingStatus(kTransports[0], "/rovir/q7_recurring_check.eui", result, NewSession().c_str());
}
