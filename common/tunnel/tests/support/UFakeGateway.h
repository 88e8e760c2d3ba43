// The fake gateway (tests/gateway) as the tunnel tests start and steer it: it runs in the
// sandbox's "gw" namespace at 192.0.2.1 with TLS on port 443 and its control API on 8099, its
// test certificates, request log and ready file in a work folder of the test's own.
#pragma once

#include <base/UCryptedString.h>
#include <base/UPropertyList.h>
#include <netns/Sandbox.h>

#include "URecordingEventHandler.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakegw {

namespace pt = boost::property_tree;

inline constexpr char kGateway[] = "192.0.2.1";
inline constexpr char kControl[] = "http://192.0.2.1:8099";
inline constexpr char kSid[] = "5e55c0de5e55c0de5e55c0de5e55c0de"; // a live session from the start

// The sandbox with the gateway, its options followed by a_extra.
inline netns::SandboxOptions Options(const std::string& a_work, const std::vector<std::string>& a_extra)
{
    netns::SandboxOptions o;
    o.gateway = {VPN_PYTHON,
                 std::string(VPN_SOURCE_DIR) + "/tests/gateway/fakegw.py",
                 "--listen",
                 "0.0.0.0",
                 "--port",
                 "443",
                 "--control-port",
                 "8099",
                 "--control-listen",
                 kGateway,
                 "--cert-dir",
                 a_work + "/certs",
                 "--cert-name",
                 kGateway,
                 "--session",
                 kSid,
                 "--log",
                 a_work + "/requests.jsonl",
                 "--ready",
                 a_work + "/ready"};
    o.gateway.insert(o.gateway.end(), a_extra.begin(), a_extra.end());
    return o;
}

// Waits (15 s at most) for the gateway's ready file.
inline bool WaitForReady(const std::string& a_work)
{
    for (int i = 0; i < 300; ++i) {
        if (std::ifstream(a_work + "/ready").good())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline pt::ptree Json(const std::string& a_text)
{
    pt::ptree tree;
    std::istringstream in(a_text);
    pt::read_json(in, tree);
    return tree;
}

// One request to the control API (curl from inside the sandbox).
inline std::string Control(const char* a_pszMethod, const std::string& a_path, const std::string& a_body = "")
{
    std::string out;
    std::vector<std::string> argv = {"curl", "-s", "-m", "5", "-X", a_pszMethod};
    if (!a_body.empty()) {
        argv.push_back("--data");
        argv.push_back(a_body);
    }
    argv.push_back(std::string(kControl) + a_path);
    EXPECT_EQ(netns::Run(argv, &out), 0) << a_path;
    return out;
}

// The newest tunnel the gateway lists.
inline pt::ptree LastTunnel()
{
    pt::ptree state = Json(Control("GET", "/state"));
    pt::ptree last;
    for (auto& t : state.get_child("tunnels"))
        last = t.second;
    return last;
}

// The newest tunnel once the gateway's side of its link is open too (5 s at most): the client's
// PPP reaches Opened on the Ack it receives, a moment before the gateway reads the client's Ack.
inline pt::ptree OpenedTunnel()
{
    pt::ptree t = LastTunnel();
    for (int i = 0; i < 100 && t.get<std::string>("open", "") != "true"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        t = LastTunnel();
    }
    return t;
}

// A tunnel tie's properties for the gateway's live session (flags 15 by default).
inline UPropertyList TieProperties()
{
    UPropertyList props;
    props.setVar("TunnelHost", kGateway);
    props.setVarAsInt("TunnelPort", 443);
    CString sid;
    UCryptedString::EncryptString(kSid, sid);
    props.setVar("SessionID", sid);
    props.setVar("Location", "/myvpn");
    props.setVar("WorkstationHostname", "sandbox");
    props.setVarAsInt("TunnelTypeInt", 2);
    props.setVarAsInt("FastPPPMode", 1);
    return props;
}

// Answers the channels' question for the CA file with the gateway's test CA (a_work/certs/ca.pem)
// and records every event; any other event goes to a_other, else gets 3.
class CAHandler : public URecordingEventHandler {
public:
    using Other = std::function<int(DWORD, DWORD, const void*, const void*, const char*)>;
    explicit CAHandler(std::string a_work, Other a_other = {})
        : URecordingEventHandler(3), m_strCA(std::move(a_work) + "/certs/ca.pem")
    {
        setAction([this, other = std::move(a_other)](DWORD a_nType, DWORD a_nParam, const void* a_pContext1,
                                                     const void* a_pContext2, const char* a_pszText) {
            if (a_nType == EVENT_TYPE_GET_CA_CERT && a_nParam == U_CA_CERT_FILE) {
                *static_cast<CString*>(const_cast<void*>(a_pContext2)) = m_strCA.c_str();
                return 0;
            }
            return other ? other(a_nType, a_nParam, a_pContext1, a_pContext2, a_pszText) : 3;
        });
    }

private:
    std::string m_strCA;
};

} // namespace fakegw
