// The tunnel tie against the fake gateway: a local PPP client (our own framing and PPP stack on
// a plain TCP connection) reaches IPCP Opened through the tie's flags-15 stack, and its packet
// arrives at the gateway.
#include <tunnel/UQ7FramePacketizerChannel.h>
#include <tunnel/UQ7PPPEmulationChannel.h>
#include <tunnel/USSLTunnelTie.h>
#include <tunnel/USocketChannel.h>
#include <base/UCryptedString.h>
#include <base/UPropertyList.h>
#include <base/USocket.h>
#include <netns/Sandbox.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UFakeGateway.h"

namespace {

const char kWork[] = "/tmp/tunneltiegw";

std::string Bin(const char* a_pszHex) {
  std::string out, s;
  for (const char* p = a_pszHex; *p; ++p)
    if (*p != ' ') s += *p;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

// A tie that records the pump's notes.
class URecordingTie : public USSLTunnelTie {
 public:
  bool OnReconnecting(bool a_bStarts) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notes.push_back(a_bStarts ? "reconnecting" : "reconnected");
    return true;
  }
  std::vector<std::string> notes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notes;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_notes;
};

UPropertyList TieProperties() {
  UPropertyList props;
  props.setVar("TunnelHost", fakegw::kGateway);
  props.setVarAsInt("TunnelPort", 443);
  CString sid;
  UCryptedString::EncryptString(fakegw::kSid, sid);
  props.setVar("SessionID", sid);
  props.setVar("Location", "/myvpn");
  props.setVar("WorkstationHostname", "sandbox");
  props.setVarAsInt("TunnelTypeInt", 2);
  props.setVarAsInt("FastPPPMode", 1);
  return props;
}

int TunnelRequestCount() {
  int n = 0;
  for (auto& e : fakegw::Json(fakegw::Control("GET", "/log")))
    if (e.second.get<std::string>("kind", "") == "tunnel") ++n;
  return n;
}

// A local connection: the client's end and the accepted end.
std::pair<int, int> LocalPair() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  return {client, accepted};
}

}  // namespace

// Refusals of the tunnel request are not retried; a dropped tunnel with "EnableReconnect" is
// reopened with a new "/myvpn" and the tie hears of both ends of the reconnection.
TEST(TunnelTieAgainstGateway, RefusalsAreNotRetriedAndADropReconnects) {
  SANDBOX_RUN_INSIDE(fakegw::Options(kWork, {"--dtls-port", "0"}));
  ASSERT_TRUE(fakegw::WaitForReady(kWork));
  fakegw::CAHandler handler(kWork);
  g_puEventHandler = &handler;
  int nRequests = 0;
  for (const char* scenario : {R"({"tunnel_status": 504})", R"({"tunnel_status": 403})", R"({"session_invalid": true})"}) {
    SCOPED_TRACE(scenario);
    fakegw::Control("POST", "/scenario", scenario);
    handler.clear();
    auto local = LocalPair();
    URecordingTie tie;
    UPropertyList props = TieProperties();
    ASSERT_EQ(tie.setProperties(props), 0);
    tie.setSocket(local.second);
    tie.pump().setSleep([](unsigned) {});
    ASSERT_EQ(tie.open(), 0);
    ASSERT_EQ(tie.restart(), 0);
    for (int i = 0; i < 100 && tie.isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(tie.isRunning());
    EXPECT_EQ(handler.count(EVENT_TYPE_CONNECT_FAILED), 1);
    EXPECT_EQ(TunnelRequestCount(), ++nRequests);
    tie.close();
    close(local.first);
  }
  fakegw::Control("POST", "/scenario", R"({"tunnel_status": null, "session_invalid": null})");

  handler.clear();
  auto local = LocalPair();
  URecordingTie tie;
  UPropertyList props = TieProperties();
  props.setVarAsInt("EnableReconnect", 1);
  props.setVarAsInt("ReconnectTimeout", 20000);
  ASSERT_EQ(tie.setProperties(props), 0);
  tie.setSocket(local.second);
  ASSERT_EQ(tie.open(), 0);
  ASSERT_EQ(tie.restart(), 0);
  for (int i = 0; i < 100 && TunnelRequestCount() < nRequests + 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(TunnelRequestCount(), nRequests + 1);
  fakegw::Control("POST", "/tunnel", R"({"tunnel": "all", "command": "drop"})");
  for (int i = 0; i < 200 && tie.notes().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(tie.notes(), (std::vector<std::string>{"reconnecting", "reconnected"}));
  EXPECT_EQ(handler.count(EVENT_NEED_TO_RECONNECT), 1);
  EXPECT_EQ(TunnelRequestCount(), nRequests + 2);
  EXPECT_TRUE(tie.isRunning());
  EXPECT_EQ(tie.close(), 0);
  close(local.first);
  g_puEventHandler = nullptr;
}

TEST(TunnelTieAgainstGateway, LocalPPPClientReachesTheGatewayThroughTheTie) {
  SANDBOX_RUN_INSIDE(fakegw::Options(kWork, {"--dtls-port", "0", "--client-ip", "198.51.100.10", "--server-ip",
                                             "198.51.100.9"}));
  ASSERT_TRUE(fakegw::WaitForReady(kWork));
  fakegw::CAHandler handler(kWork);
  g_puEventHandler = &handler;

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(listener, 1);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  // The local client: socket, fast framing, PPP; its Open negotiates through the tie.
  USocketEx clientSocket;
  USocketChannel clientChannel(&clientSocket);
  UQ7FramePacketizerChannel framing(&clientChannel);
  UQ7PPPEmulationChannel ppp(&framing);
  UPropertyList clientProps;
  clientProps.setVar("TunnelHost", "127.0.0.1");
  clientProps.setVarAsInt("TunnelPort", ntohs(a.sin_port));
  clientProps.setVarAsInt("FastPPPMode", 1);
  ppp.setProperties(clientProps);
  int nClientOpen = 1;
  std::thread client([&] { nClientOpen = ppp.Open(); });

  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);

  USSLTunnelTie tie;
  UPropertyList props;
  props.setVar("TunnelHost", fakegw::kGateway);
  props.setVarAsInt("TunnelPort", 443);
  CString sid;
  UCryptedString::EncryptString(fakegw::kSid, sid);
  props.setVar("SessionID", sid);
  props.setVar("Location", "/myvpn");
  props.setVar("WorkstationHostname", "sandbox");
  props.setVarAsInt("TunnelTypeInt", 2);
  props.setVarAsInt("FastPPPMode", 1);
  ASSERT_EQ(tie.setProperties(props), 0);  // flags 15
  ASSERT_EQ(tie.setSocket(accepted), 0);
  ASSERT_EQ(tie.open(), 0);
  ASSERT_EQ(tie.restart(), 0);
  client.join();
  ASSERT_EQ(nClientOpen, 0) << ppp.getLastChannelErrorString().GetString();
  EXPECT_EQ(fakegw::OpenedTunnel().get<std::string>("open"), "true");

  // An ICMP echo request 198.51.100.10 → 198.51.100.1, with the address-family prefix.
  std::string packet = Bin("00 00 00 02 45 00 00 1c 00 01 00 00 40 01 00 00 c6 33 64 0a c6 33 64 01 08 00 f7 fe 00 01 00 00");
  EXPECT_EQ(ppp.Write(reinterpret_cast<unsigned char*>(packet.data()), 0, static_cast<int>(packet.size())),
            static_cast<int>(packet.size()));
  for (int i = 0; i < 50 && fakegw::LastTunnel().get<int>("stats.ip_in") < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(fakegw::LastTunnel().get<int>("stats.ip_in"), 1);
  ppp.Close();
  EXPECT_EQ(tie.close(), 0);
  g_puEventHandler = nullptr;
}
