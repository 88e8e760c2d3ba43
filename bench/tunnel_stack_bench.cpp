// Bulk transfer through the daemon's stacks over loopback, as the channel chain builds them:
// the TLS stack 0x80F (socket, TLS, HTTP tunnel request, packetizer, PPP) and the DTLS stack
// 0x888 (DTLS, HTTP, packetizer, PPP). The far side is an in-process OpenSSL server thread that
// answers the tunnel request and the PPP negotiation from a script, then counts what arrives.
// Bytes per second are the IP packet bytes written through the top channel; for DTLS the
// counter "delivered" says which share of them the server received (UDP may drop).
// bench/run_bulk_bench.sh runs this beside a plain openssl s_server/s_client TLS stream.
#include <tunnel/IUChannelImpl.h>
#include <tunnel/IUEventHandler.h>
#include <tunnel/UChannelChain.h>
#include <tunnel/USSLChannel.h>

#include <base/UCryptedString.h>
#include <base/UPropertyList.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <benchmark/benchmark.h>

#include "bench_util.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string Frame(unsigned a_nProto, int a_nCode, const std::string& a_options)
{
    std::string p = "\xFF\x03";
    p += static_cast<char>(a_nProto >> 8);
    p += static_cast<char>(a_nProto & 0xFF);
    p += static_cast<char>(a_nCode);
    p += '\x01';
    p += static_cast<char>((a_options.size() + 4) >> 8);
    p += static_cast<char>((a_options.size() + 4) & 0xFF);
    p += a_options;
    std::string h = "\x51";
    h += '\0';
    h += static_cast<char>(p.size() >> 8);
    h += static_cast<char>(p.size() & 0xFF);
    return h + p;
}

// The gateway's side of the negotiation, each in its own record on DTLS.
const std::string kReply = "HTTP/1.0 200 OK\r\nX-VPN-client-IP: 192.0.2.10\r\nX-VPN-server-IP: 192.0.2.1\r\n\r\n";
const std::string kNegotiation[] = {
    Frame(0xC021, 1, Bin("01 04 05 DC")),                   // LCP Configure-Request, MRU 1500
    Frame(0xC021, 2, Bin("02 06 00 00 00 00 07 02 08 02")), // LCP Configure-Ack of the client's
    Frame(0x8021, 1, Bin("03 06 C0 00 02 01")),             // IPCP Configure-Request 192.0.2.1
    Frame(0x8021, 2, Bin("03 06 C0 00 02 0A")),             // IPCP Configure-Ack 192.0.2.10
};

// A certificate the client's handler accepts when asked (event 1).
class TrustingHandler : public IUEventHandler {
public:
    int HandleEvent(DWORD a_nType, DWORD, const void*, const void* a_pContext2, const char*) override
    {
        if (a_nType != EVENT_TYPE_VERIFY_SSL_CERT)
            return 3;
        static_cast<CERT_CONTEXT*>(const_cast<void*>(a_pContext2))->m_dwResult = 1;
        return 0;
    }
    IUEventHandler2* getEventHandler2() override { return nullptr; }
};

// The curve as writable text: the key generator's variable argument is a char*.
char g_szCurve[] = "P-256";

struct ServerCert {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", g_szCurve);
    X509* cert = X509_new();
    ServerCert()
    {
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1,
                                   0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
    }
    ~ServerCert()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// One client, served on its own thread: the tunnel reply, the negotiation, then a sink.
class Server {
public:
    explicit Server(bool a_bDTLS) : m_bDTLS(a_bDTLS)
    {
        m_hSocket = socket(AF_INET, a_bDTLS ? SOCK_DGRAM : SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_hSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        if (!a_bDTLS)
            listen(m_hSocket, 1);
        m_pContext = SSL_CTX_new(a_bDTLS ? DTLS_server_method() : TLS_server_method());
        SSL_CTX_use_certificate(m_pContext, m_cert.cert);
        SSL_CTX_use_PrivateKey(m_pContext, m_cert.key);
        SSL_CTX_set_read_ahead(m_pContext, a_bDTLS ? 1 : 0);
        m_thread = std::thread([this] { serve(); });
    }
    ~Server()
    {
        m_thread.join();
        SSL_CTX_free(m_pContext);
        close(m_hSocket);
    }
    unsigned short port = 0;
    std::atomic<unsigned long long> received{0}; // DTLS: data records (one packet each)

private:
    void serve()
    {
        int hPeer = -1;
        BIO* pBio = nullptr;
        if (m_bDTLS) {
            // The first datagram names the client; the socket is connected to it.
            char probe[1];
            sockaddr_in peer{};
            socklen_t n = sizeof peer;
            recvfrom(m_hSocket, probe, sizeof probe, MSG_PEEK, reinterpret_cast<sockaddr*>(&peer), &n);
            connect(m_hSocket, reinterpret_cast<sockaddr*>(&peer), n);
            pBio = BIO_new_dgram(m_hSocket, BIO_NOCLOSE);
            BIO_ctrl(pBio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &peer);
        } else {
            hPeer = accept(m_hSocket, nullptr, nullptr);
            pBio = BIO_new_socket(hPeer, BIO_NOCLOSE);
        }
        SSL* pSSL = SSL_new(m_pContext);
        SSL_set_bio(pSSL, pBio, pBio);
        if (SSL_accept(pSSL) != 1) {
            SSL_free(pSSL);
            if (hPeer >= 0)
                close(hPeer);
            return;
        }
        std::string head;
        char buffer[65536];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int r = SSL_read(pSSL, buffer, sizeof buffer);
            if (r <= 0)
                break;
            head.append(buffer, static_cast<size_t>(r));
        }
        if (m_bDTLS) {
            SSL_write(pSSL, kReply.data(), static_cast<int>(kReply.size()));
            for (const std::string& f : kNegotiation)
                SSL_write(pSSL, f.data(), static_cast<int>(f.size()));
        } else {
            std::string all = kReply;
            for (const std::string& f : kNegotiation)
                all += f;
            SSL_write(pSSL, all.data(), static_cast<int>(all.size()));
        }
        for (;;) {
            const int r = SSL_read(pSSL, buffer, sizeof buffer);
            if (r <= 0) {
                if (m_bDTLS && SSL_get_error(pSSL, r) == SSL_ERROR_WANT_READ && !m_bDone)
                    continue;
                break;
            }
            if (r > 200 && std::memcmp(buffer, "\x51\x00", 2) == 0)
                ++received; // one packet per record
            if (std::memcmp(buffer + std::max(0, r - 4), "STOP", 4) == 0)
                break;
        }
        SSL_shutdown(pSSL);
        SSL_free(pSSL);
        if (hPeer >= 0)
            close(hPeer);
    }

public:
    std::atomic<bool> m_bDone{false};

private:
    bool m_bDTLS;
    int m_hSocket = -1;
    SSL_CTX* m_pContext = nullptr;
    ServerCert m_cert;
    std::thread m_thread;
};

void BulkTransfer(benchmark::State& a_state, bool a_bDTLS)
{
    TrustingHandler handler;
    g_puEventHandler = &handler;
    Server server(a_bDTLS);
    UPropertyList props;
    CString sid;
    UCryptedString::EncryptString("5e55c0de5e55c0de5e55c0de5e55c0de", sid);
    props.setVar("SessionID", sid);
    props.setVar("Location", "/myvpn");
    props.setVar("WorkstationHostname", "bench");
    props.setVarAsInt("TunnelTypeInt", 2);
    props.setVar("TunnelHost", "127.0.0.1");
    props.setVarAsInt("TunnelPort", server.port);
    props.setVar("UserAgent", "Deskgate/7.2 (Macintosh; Intel Mac OS X)");
    props.setVarAsInt("FastPPPMode", 1);
    if (a_bDTLS) {
        props.setVarAsInt("VsPort", 443);
        props.setVar("dtls_v1_2_supported", "1");
        props.setVar("NegotiateGZIPCompression", "Disabled");
    }
    {
        UChannelChain chain;
        chain.BuildChannels(a_bDTLS ? 0x888 : 0x80F, props);
        IUChannel* top = chain;
        if (top->Open() != 0) {
            a_state.SkipWithError("the stack did not open");
            server.m_bDone = true;
            g_puEventHandler = nullptr;
            return;
        }
        // One IPv4 packet of the benchmark's size behind the PPP channel's family prefix.
        std::string packet =
            std::string("\x00\x00\x00\x02", 4) + Bin("45 00 00 00 00 00 00 00 40 11 00 00 C0 00 02 0A C0 00 02 01");
        packet.resize(static_cast<size_t>(a_state.range(0)) + 4, 'x');
        auto* p = reinterpret_cast<unsigned char*>(packet.data());
        const int n = static_cast<int>(packet.size());
        for (auto _ : a_state) {
            if (top->Write(p, 0, n) != n) {
                a_state.SkipWithError("write failed");
                break;
            }
        }
        const double written = static_cast<double>(a_state.iterations()) * (n - 4);
        a_state.SetBytesProcessed(static_cast<int64_t>(written));
        a_state.SetItemsProcessed(static_cast<int64_t>(a_state.iterations()));
        std::string stop = std::string("\x00\x00\x00\x02", 4) + Bin("45 00 00 18 00 00 00 00 40 11 00 00") + "STOP";
        top->Write(reinterpret_cast<unsigned char*>(stop.data()), 0, static_cast<int>(stop.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(a_bDTLS ? 300 : 50));
        server.m_bDone = true;
        if (a_bDTLS)
            a_state.counters["delivered"] =
                static_cast<double>(server.received.load()) / static_cast<double>(a_state.iterations());
        top->Close();
    }
    g_puEventHandler = nullptr;
}

// A transport that takes every byte and then reports the peer gone: what one TLS Open costs up to
// its first read (context, trust store, ClientHello).
class ClosingPeer : public IUChannelImpl {
public:
    DWORD getType() override { return 0x7F; }
    int Open() override
    {
        m_bOpened = true;
        return 0;
    }
    int Write(unsigned char*, int, int a_nCount) override { return a_nCount; }
    int Read(unsigned char*, int) override { return -2; }
    int isAvailable(unsigned) override { return 1; }
};

void BM_TLSOpenUpToFirstRead(benchmark::State& a_state)
{
    TrustingHandler handler;
    g_puEventHandler = &handler;
    UPropertyList props;
    props.setVar("TunnelHost", "bench.example.test");
    for (auto _ : a_state) {
        ClosingPeer peer;
        USSLChannel channel(&peer);
        channel.setEventHandler(&handler);
        channel.setProperties(props);
        benchmark::DoNotOptimize(channel.Open());
    }
    g_puEventHandler = nullptr;
}

void BM_TLSStackBulk(benchmark::State& a_state)
{
    BulkTransfer(a_state, false);
}
void BM_DTLSStackBulk(benchmark::State& a_state)
{
    BulkTransfer(a_state, true);
}

} // namespace

BENCHMARK(BM_TLSOpenUpToFirstRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TLSStackBulk)->Arg(1200)->Arg(1400)->UseRealTime();
BENCHMARK(BM_DTLSStackBulk)->Arg(1200)->UseRealTime();
BENCHMARK_MAIN();
