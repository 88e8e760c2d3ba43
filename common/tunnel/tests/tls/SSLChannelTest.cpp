// The TLS channel: over the in-memory channel, and over a socket channel against openssl
// s_server (TLS 1.2 and 1.3) and gnutls-serv, with certificates made by the openssl tool.
#include <gtest/gtest.h>

#include <base/UPropertyList.h>
#include <base/USocket.h>
#include <tunnel/IUEventHandler.h>
#include <tunnel/USSLChannel.h>
#include <tunnel/USocketChannel.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "UProcess.h"
#include "UTestPki.h"
#include "URecordingLog.h"
#include "UTestChannel.h"

namespace {

const char* const kHost = "gw.example.test";

// Certificates for one test process.
struct Pki : UTestPki {
    Pki()
    {
        const std::string san = std::string("subjectAltName=DNS:") + kHost;
        ca("Tunnel Test CA") && leaf("server", kHost, san, 2) && leaf("expired", kHost, san, -1) &&
            leaf("wronghost", "other.example.test", "subjectAltName=DNS:other.example.test", 2) &&
            leaf("client", "tunnel-client", "extendedKeyUsage=clientAuth", 2) && key("self") &&
            selfSigned("self", "self", kHost, san) &&
            run({"openssl", "pkey", "-in", f("client.key"), "-aes256", "-passout", "pass:key-secret", "-out",
                 f("client-enc.key")}) &&
            run({"openssl", "pkcs12", "-export", "-in", f("client.pem"), "-inkey", f("client.key"), "-passout",
                 "pass:p12-secret", "-out", f("client.p12")}) &&
            run({"openssl", "pkcs12", "-export", "-legacy", "-in", f("client.pem"), "-inkey", f("client.key"),
                 "-passout", "pass:p12-secret", "-out", f("client-legacy.p12")});
        // The channel's "system" CA store is our CA alone; the machine's own store is not read.
        std::error_code ec;
        std::filesystem::create_directory(f("no-certs"), ec);
        setenv("SSL_CERT_FILE", f("ca.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", f("no-certs").c_str(), 1);
    }
};

Pki& pki()
{
    static Pki p; // made once per process; its folder goes at exit
    return p;
}

// A host program's certificate handler, answering the TLS channel's events 1, 4, 39 and 40.
class UCertHandler : public IUEventHandler {
public:
    enum VerifyAnswer { ANSWER_3, ANSWER_TRUST, ANSWER_DISTRUST };
    enum ClientCert { CERT_NONE, CERT_PEM, CERT_PEM_ENCRYPTED, CERT_P12, CERT_P12_LEGACY };
    VerifyAnswer verify = ANSWER_3;
    ClientCert clientCert = CERT_NONE;
    std::string caFile;
    std::string caText; // event 40 with U_CA_CERT_PEM
    std::string keyPassword = "key-secret";
    std::string password39;
    std::map<DWORD, int> raised;
    bool contextComplete = true;

    int HandleEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                    const char*) override
    {
        ++raised[a_nType];
        switch (a_nType) {
        case EVENT_TYPE_VERIFY_SSL_CERT: {
            auto* pCert = const_cast<CERT_CONTEXT*>(static_cast<const CERT_CONTEXT*>(a_pContext2));
            contextComplete = contextComplete && pCert->m_pChannel != nullptr && pCert->m_pStoreContext != nullptr &&
                              a_pContext1 != nullptr && std::string(static_cast<const char*>(a_pContext1)) == kHost;
            if (verify == ANSWER_3)
                return 3;
            pCert->m_dwResult = verify == ANSWER_TRUST ? 1 : 0;
            return 0;
        }
        case EVENT_TYPE_SELECT_CLIENT_CERT:
            return selectClientCert(*static_cast<const CERT_CONTEXT* const*>(a_pContext2));
        case EVENT_TYPE_GET_CERT_PASSWORD:
            *const_cast<CString*>(static_cast<const CString*>(a_pContext2)) = keyPassword.c_str();
            return 0;
        case EVENT_TYPE_GET_CA_CERT: {
            const std::string& answer = a_nParam == U_CA_CERT_FILE  ? caFile
                                        : a_nParam == U_CA_CERT_PEM ? caText
                                                                    : std::string();
            if (answer.empty())
                return 3;
            *const_cast<CString*>(static_cast<const CString*>(a_pContext2)) = answer;
            return 0;
        }
        default:
            return 3;
        }
    }
    IUEventHandler2* getEventHandler2() override { return nullptr; }

private:
    int selectClientCert(const CERT_CONTEXT* a_pConstContext)
    {
        if (clientCert == CERT_NONE || a_pConstContext == nullptr || a_pConstContext->m_pChannel == nullptr)
            return 3;
        auto* pContext = const_cast<CERT_CONTEXT*>(a_pConstContext);
        X509* pCert = nullptr;
        EVP_PKEY* pKey = nullptr;
        if (clientCert == CERT_P12 || clientCert == CERT_P12_LEGACY) {
            BIO* pBio =
                BIO_new_file(pki().f(clientCert == CERT_P12 ? "client.p12" : "client-legacy.p12").c_str(), "rb");
            PKCS12* p12 = pBio != nullptr ? d2i_PKCS12_bio(pBio, nullptr) : nullptr;
            BIO_free(pBio);
            STACK_OF(X509)* pExtra = nullptr;
            if (p12 == nullptr || PKCS12_parse(p12, "p12-secret", &pKey, &pCert, &pExtra) != 1) {
                PKCS12_free(p12);
                return -1;
            }
            sk_X509_pop_free(pExtra, X509_free);
            PKCS12_free(p12);
        } else {
            BIO* pBio = BIO_new_file(pki().f("client.pem").c_str(), "r");
            pCert = PEM_read_bio_X509(pBio, nullptr, nullptr, nullptr);
            BIO_free(pBio);
            pBio = BIO_new_file(pki().f(clientCert == CERT_PEM ? "client.key" : "client-enc.key").c_str(), "r");
            // The library's password callback asks this handler (event 39).
            pKey = PEM_read_bio_PrivateKey(pBio, nullptr, USSLChannel::pem_password_cb, this);
            BIO_free(pBio);
        }
        if (pCert == nullptr || pKey == nullptr) {
            X509_free(pCert);
            EVP_PKEY_free(pKey);
            return -1;
        }
        const int nLength = i2d_PrivateKey(pKey, nullptr);
        auto* pDer = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(nLength)));
        unsigned char* p = pDer;
        i2d_PrivateKey(pKey, &p);
        EVP_PKEY_free(pKey);
        pContext->m_pCertificate = pCert;
        pContext->m_pKey = pDer;
        pContext->m_dwKeyLength = static_cast<DWORD>(nLength);
        return 0;
    }
};

// A pass-through channel that counts the questions asked of the transport below the TLS
// channel (and shows the TLS channel works over any channel, not only a socket).
class UCountingChannel : public IUChannelImpl {
public:
    explicit UCountingChannel(IUChannel* a_pTransport) : IUChannelImpl(a_pTransport) {}
    DWORD getType() override { return 13; }
    int isAvailable(unsigned a_nMs) override
    {
        ++availabilityQuestions;
        return IUChannelImpl::isAvailable(a_nMs);
    }
    int Write(unsigned char* a_pBuffer, int a_nOffset, int a_nCount) override
    {
        ++writes;
        return IUChannelImpl::Write(a_pBuffer, a_nOffset, a_nCount);
    }
    int availabilityQuestions = 0;
    int writes = 0;
};

// socket → counting channel → TLS, connected to 127.0.0.1:port with kHost as the tunnel host.
struct TLSStack {
    USocketEx socket;
    USocketChannel socketChannel{&socket};
    UCountingChannel middle{&socketChannel};
    USSLChannel tls{&middle};
    explicit TLSStack(unsigned short a_nPort, IUEventHandler* a_pHandler, const char* a_pszHost = kHost)
    {
        UPropertyList props;
        props.setVar("TunnelHost", a_pszHost);
        props.setVarAsInt("TunnelPort", a_nPort);
        tls.setProperties(props);
        socket.setHost("127.0.0.1"); // the test's name exists nowhere: connect to loopback
        tls.setEventHandler(a_pHandler);
    }
};

std::unique_ptr<UChildProcess> startSServer(const std::string& a_cert, const std::string& a_key,
                                            std::vector<std::string> a_extra, unsigned short& a_port)
{
    a_port = uFreeLoopbackPort();
    std::vector<std::string> argv = {"openssl",    "s_server", "-accept", "127.0.0.1:" + std::to_string(a_port),
                                     "-cert",      a_cert,     "-key",    a_key,
                                     "-no_ign_eof"};
    argv.insert(argv.end(), a_extra.begin(), a_extra.end());
    auto server = std::make_unique<UChildProcess>(argv);
    EXPECT_TRUE(server->waitFor("ACCEPT")) << server->output();
    return server;
}

std::string pattern64k()
{
    std::string s;
    for (int line = 0; s.size() < 65536; ++line) {
        char head[16];
        snprintf(head, sizeof head, "line%05d ", line);
        std::string l = head;
        while (l.size() < 63)
            l += static_cast<char>('a' + (line + l.size()) % 26);
        s += l + "\n";
    }
    s.resize(65536);
    s.back() = '\n';
    return s;
}

// Reads a_n bytes one byte per Read; checks on the way that buffered decrypted bytes make
// isAvailable answer 1 without asking the transport.
std::string readOneByteAtATime(TLSStack& a_stack, size_t a_n, bool& a_bPendingSeen)
{
    std::string got;
    a_bPendingSeen = false;
    int nEmpty = 0;
    while (got.size() < a_n) {
        unsigned char b = 0;
        const int r = a_stack.tls.Read(&b, 1);
        // 0: a record without application data (a session ticket) was read; the data follows.
        if (r == 0 && ++nEmpty < 100 && a_stack.tls.isAvailable(1000) == 1)
            continue;
        if (r != 1)
            break;
        got += static_cast<char>(b);
        const int before = a_stack.middle.availabilityQuestions;
        if (got.size() < a_n && a_stack.tls.isAvailable(0) == 1 && a_stack.middle.availabilityQuestions == before)
            a_bPendingSeen = true;
    }
    return got;
}

class SSLChannelPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pki().error.empty())
            FAIL() << pki().error;
    }
};

// Data both ways, SNI, close notify, against openssl s_server in each protocol version.
class SSLChannelSServer : public SSLChannelPeers, public ::testing::WithParamInterface<const char*> {};

TEST_P(SSLChannelSServer, DataBothWaysSNIAndCloseNotify)
{
    const std::string version = GetParam();
    unsigned short port = 0;
    auto server = startSServer(
        pki().f("server.pem"), pki().f("server.key"),
        {"-" + version, "-servername", kHost, "-cert2", pki().f("server.pem"), "-key2", pki().f("server.key")}, port);
    UCertHandler handler;
    TLSStack stack(port, &handler);
    ASSERT_EQ(stack.tls.Open(), 0) << stack.tls.getLastChannelErrorString();
    EXPECT_EQ(handler.raised[EVENT_TYPE_VERIFY_SSL_CERT], 0); // the chain and name verified
    EXPECT_TRUE(server->waitFor(std::string("Hostname in TLS extension: \"") + kHost + "\"")) << server->output();

    UPropertyList props;
    stack.tls.getProperties(props);
    EXPECT_STREQ(props.getVar("TunnelTransportSecurityProto"), version == "tls1_2" ? "TLSv1.2" : "TLSv1.3");
    EXPECT_GT(props.getVarAsInt("TunnelTransportSecurityCipherStrengthInt"), 0);
    EXPECT_FALSE(props.getVar("TunnelTransportSecurityCipherAlgo").IsEmpty());
    EXPECT_FALSE(props.getVar("TunnelTransportSecurityHashAlgo").IsEmpty());
    EXPECT_STREQ(props.getVar("TunnelHost"), kHost);

    const std::string data = pattern64k();
    std::string out = "xx" + data;
    EXPECT_EQ(stack.tls.Write(reinterpret_cast<unsigned char*>(out.data()), 2, static_cast<int>(data.size())),
              static_cast<int>(data.size()));
    EXPECT_TRUE(server->waitFor(data)) << "the server did not receive the 64 KiB";

    ASSERT_TRUE(server->writeInput(data));
    bool pendingSeen = false;
    EXPECT_EQ(readOneByteAtATime(stack, data.size(), pendingSeen), data);
    EXPECT_TRUE(pendingSeen);

    server->closeInput(); // s_server ends the session with a close notify
    unsigned char b[16];
    int r = 0;
    do {
        r = stack.tls.Read(b, sizeof b);
    } while (r == 0);
    EXPECT_EQ(r, -2);
    ULONGLONG received = 0, sent = 0;
    stack.tls.getTrafficCounters(received, sent);
    EXPECT_EQ(received, data.size());
    EXPECT_EQ(sent, data.size());
    EXPECT_EQ(stack.tls.Close(), 0);
    EXPECT_FALSE(stack.tls.isOpened());
}

INSTANTIATE_TEST_SUITE_P(Versions, SSLChannelSServer, ::testing::Values("tls1_2", "tls1_3"));

// Corked writes leave in as few records (transport writes) as one record's size allows, in
// order; uncorked, each write is its own record; a write larger than a record is not held.
TEST_F(SSLChannelPeers, CorkedWritesShareRecords)
{
    unsigned short port = 0;
    auto server = startSServer(pki().f("server.pem"), pki().f("server.key"), {"-tls1_3"}, port);
    UCertHandler handler;
    TLSStack stack(port, &handler);
    ASSERT_EQ(stack.tls.Open(), 0) << stack.tls.getLastChannelErrorString();
    const std::string data = pattern64k();
    const int kChunk = 1000;
    auto send = [&](size_t a_from, int a_count) {
        std::string chunk = data.substr(a_from, static_cast<size_t>(a_count));
        return stack.tls.Write(reinterpret_cast<unsigned char*>(chunk.data()), 0, a_count);
    };
    int before = stack.middle.writes;
    ASSERT_EQ(stack.tls.IOControl(UChannelIOControlMsg::CORK_OUTPUT, 0, 0, nullptr), 0);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(send(static_cast<size_t>(i) * kChunk, kChunk), kChunk);
    EXPECT_EQ(stack.middle.writes - before, 1); // the first 16 chunks, once the record was full
    ASSERT_EQ(stack.tls.IOControl(UChannelIOControlMsg::UNCORK_OUTPUT, 0, 0, nullptr), 0);
    EXPECT_EQ(stack.middle.writes - before, 2);
    before = stack.middle.writes;
    for (int i = 20; i < 25; ++i)
        ASSERT_EQ(send(static_cast<size_t>(i) * kChunk, kChunk), kChunk);
    EXPECT_EQ(stack.middle.writes - before, 5);
    ASSERT_EQ(stack.tls.IOControl(UChannelIOControlMsg::CORK_OUTPUT, 0, 0, nullptr), 0);
    ASSERT_EQ(send(25000, 100), 100);
    ASSERT_EQ(send(25100, 20000), 20000); // the held 100 bytes first, then the large write itself
    ASSERT_EQ(stack.tls.IOControl(UChannelIOControlMsg::UNCORK_OUTPUT, 0, 0, nullptr), 0);
    EXPECT_TRUE(server->waitFor(data.substr(0, 45100))) << "the server did not receive the bytes in order";
    ULONGLONG received = 0, sent = 0;
    stack.tls.getTrafficCounters(received, sent);
    EXPECT_EQ(sent, 45100u);
    EXPECT_EQ(stack.tls.Close(), 0);
}

TEST_F(SSLChannelPeers, GnuTLSServerEchoesAndAnswersCloseNotify)
{
    const unsigned short port = uFreeLoopbackPort();
    UChildProcess server({"gnutls-serv", "--echo", "-p", std::to_string(port), "--x509certfile", pki().f("server.pem"),
                          "--x509keyfile", pki().f("server.key")});
    ASSERT_TRUE(server.waitFor("listening")) << server.output();
    UCertHandler handler;
    TLSStack stack(port, &handler);
    int opened = -1;
    for (int attempt = 0; attempt < 50 && opened != 0; ++attempt) { // until it listens on IPv4
        opened = stack.tls.Open();
        if (opened != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(opened, 0) << stack.tls.getLastChannelErrorString();
    EXPECT_TRUE(server.waitFor(std::string("Given server name[1]: ") + kHost)) << server.output();

    const std::string data = pattern64k();
    EXPECT_EQ(stack.tls.Write(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())), 0,
                              static_cast<int>(data.size())),
              static_cast<int>(data.size()));
    bool pendingSeen = false;
    EXPECT_EQ(readOneByteAtATime(stack, data.size(), pendingSeen), data);
    EXPECT_TRUE(pendingSeen);

    // Our close notify and half-close; the server ends its side too.
    EXPECT_EQ(stack.tls.shutdown(1), 0);
    unsigned char b[16];
    int r = 0;
    do {
        r = stack.tls.Read(b, sizeof b);
    } while (r == 0);
    EXPECT_EQ(r, -2);
    stack.tls.Close();
}

TEST_F(SSLChannelPeers, NonTLSPeerFailsWithAnErrorText)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(listener, 1);
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    std::thread peer([listener] {
        const int fd = accept(listener, nullptr, nullptr);
        char buf[512];
        (void)!read(fd, buf, sizeof buf);
        const char reply[] = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        (void)!write(fd, reply, sizeof reply - 1);
        close(fd);
    });
    UCertHandler handler;
    TLSStack stack(ntohs(a.sin_port), &handler);
    EXPECT_EQ(stack.tls.Open(), -1);
    EXPECT_FALSE(stack.tls.isOpened());
    EXPECT_EQ(stack.tls.getLastChannelError(), 34u);
    const std::string text = stack.tls.getLastChannelErrorString().c_str();
    EXPECT_NE(text.find("SSL_connect() failed: "), std::string::npos) << text;
    EXPECT_GT(text.size(), std::string("SSL_connect() failed: ").size());
    peer.join();
    close(listener);
}

// Certificates × handler answers: only a verified certificate or an explicit trust passes.
TEST_F(SSLChannelPeers, CertificateTableTimesHandlerAnswers)
{
    enum Answer { NO_HANDLER, ANSWER_3, TRUST, DISTRUST };
    struct Cert {
        const char* name;
        bool verifies;
        DWORD refusedCode; // with no handler or answer 3
    } certs[] = {
        {"server", true, 0},
        {"self", false, 39},
        {"expired", false, 39},
        {"wronghost", false, 40},
    };
    for (const Cert& cert : certs) {
        unsigned short port = 0;
        auto server =
            startSServer(pki().f(std::string(cert.name) + ".pem"), pki().f(std::string(cert.name) + ".key"), {}, port);
        for (Answer answer : {NO_HANDLER, ANSWER_3, TRUST, DISTRUST}) {
            SCOPED_TRACE(std::string(cert.name) + " answer " + std::to_string(answer));
            UCertHandler handler;
            handler.verify = answer == TRUST      ? UCertHandler::ANSWER_TRUST
                             : answer == DISTRUST ? UCertHandler::ANSWER_DISTRUST
                                                  : UCertHandler::ANSWER_3;
            TLSStack stack(port, answer == NO_HANDLER ? nullptr : &handler);
            const bool accepted = cert.verifies || answer == TRUST;
            const int r = stack.tls.Open();
            EXPECT_EQ(r, accepted ? 0 : -1) << stack.tls.getLastChannelErrorString();
            EXPECT_EQ(stack.tls.isOpened(), accepted);
            if (!accepted) {
                EXPECT_EQ(stack.tls.getLastChannelError(), answer == DISTRUST ? 39u : cert.refusedCode);
                EXPECT_NE(std::string(stack.tls.getLastChannelErrorString()).find("verification failed"),
                          std::string::npos);
            }
            if (answer != NO_HANDLER) {
                EXPECT_EQ(handler.raised[EVENT_TYPE_VERIFY_SSL_CERT] > 0, !cert.verifies);
                EXPECT_TRUE(handler.contextComplete);
            }
            stack.tls.Close();
        }
    }
}

// A host program that asks for no check (property 0 or absent) still gets one: an unverified
// gateway is refused unless the handler trusts it explicitly.
TEST_F(SSLChannelPeers, CheckSwitchedOffStillVerifies)
{
    unsigned short port = 0;
    auto server = startSServer(pki().f("self.pem"), pki().f("self.key"), {}, port);
    for (const char* check : std::initializer_list<const char*>{"0", nullptr}) {
        SCOPED_TRACE(check != nullptr ? check : "absent");
        for (bool trust : {false, true}) {
            UCertHandler handler;
            handler.verify = trust ? UCertHandler::ANSWER_TRUST : UCertHandler::ANSWER_3;
            TLSStack stack(port, &handler);
            UPropertyList props;
            props.setVar("TunnelHost", kHost);
            props.setVarAsInt("TunnelPort", port);
            if (check != nullptr)
                props.setVar("CheckServerSSLCertificate", check);
            stack.tls.setProperties(props);
            stack.socket.setHost("127.0.0.1");
            EXPECT_EQ(stack.tls.Open(), trust ? 0 : -1) << stack.tls.getLastChannelErrorString();
            EXPECT_GT(handler.raised[EVENT_TYPE_VERIFY_SSL_CERT], 0);
            if (!trust) {
                EXPECT_EQ(stack.tls.getLastChannelError(), 39u);
            }
            stack.tls.Close();
        }
    }
}

TEST_F(SSLChannelPeers, AddressLiteralIsCheckedAsAnAddress)
{
    unsigned short port = 0;
    auto server = startSServer(pki().f("server.pem"), pki().f("server.key"), {}, port);
    UCertHandler handler;
    TLSStack stack(port, &handler, "127.0.0.1"); // the certificate names only gw.example.test
    EXPECT_EQ(stack.tls.Open(), -1);
    EXPECT_EQ(stack.tls.getLastChannelError(), 40u);
    EXPECT_EQ(server->output().find("Hostname in TLS extension"), std::string::npos); // no SNI
}

TEST_F(SSLChannelPeers, CAFileNamedByTheHandler)
{
    setenv("SSL_CERT_FILE", pki().f("self.pem").c_str(), 1); // our CA is not in the "system" store
    unsigned short port = 0;
    auto server = startSServer(pki().f("server.pem"), pki().f("server.key"), {}, port);
    {
        UCertHandler handler;
        TLSStack stack(port, &handler);
        EXPECT_EQ(stack.tls.Open(), -1);
        EXPECT_EQ(handler.raised[EVENT_TYPE_GET_CA_CERT], 3); // file, folder and text asked
    }
    // The CA named as a file, or handed over as text (with junk around it) by a host that read it.
    std::ifstream in(pki().f("ca.pem"));
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const bool asText : {false, true}) {
        SCOPED_TRACE(asText ? "text" : "file");
        UCertHandler handler;
        (asText ? handler.caText : handler.caFile) =
            asText ? "junk\n" + pem + "-----BEGIN CERTIFICATE-----\n" : pki().f("ca.pem");
        TLSStack stack(port, &handler);
        EXPECT_EQ(stack.tls.Open(), 0) << stack.tls.getLastChannelErrorString();
        EXPECT_EQ(handler.raised[EVENT_TYPE_VERIFY_SSL_CERT], 0);
        EXPECT_TRUE(stack.tls.isCAStoreLoaded());
        stack.tls.Close();
    }
    setenv("SSL_CERT_FILE", pki().f("ca.pem").c_str(), 1);
}

// A server that demands a client certificate, served by the handler from each file format.
TEST_F(SSLChannelPeers, ClientCertificateFromPEMAndPKCS12)
{
    struct Case {
        const char* name;
        UCertHandler::ClientCert cert;
        const char* version;
        bool accepted;
    } cases[] = {
        {"PEM", UCertHandler::CERT_PEM, "-tls1_2", true},
        {"PEM, encrypted key (event 39)", UCertHandler::CERT_PEM_ENCRYPTED, "-tls1_2", true},
        {"PKCS#12", UCertHandler::CERT_P12, "-tls1_2", true},
        {"old-format PKCS#12 (legacy provider)", UCertHandler::CERT_P12_LEGACY, "-tls1_2", true},
        {"PKCS#12 over TLS 1.3", UCertHandler::CERT_P12, "-tls1_3", true},
        {"none", UCertHandler::CERT_NONE, "-tls1_2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned short port = 0;
        auto server = startSServer(pki().f("server.pem"), pki().f("server.key"),
                                   {c.version, "-Verify", "1", "-CAfile", pki().f("ca.pem")}, port);
        UCertHandler handler;
        handler.clientCert = c.cert;
        TLSStack stack(port, &handler);
        const int r = stack.tls.Open();
        EXPECT_EQ(handler.raised[EVENT_TYPE_SELECT_CLIENT_CERT], 1);
        if (!c.accepted) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(stack.tls.getLastChannelError(), 38u);
            continue;
        }
        ASSERT_EQ(r, 0) << stack.tls.getLastChannelErrorString();
        unsigned char ping[] = "client-cert-ping\n";
        EXPECT_EQ(stack.tls.Write(ping, 0, 17), 17);
        EXPECT_TRUE(server->waitFor("client-cert-ping")) << server->output();
        if (c.cert == UCertHandler::CERT_PEM_ENCRYPTED) {
            EXPECT_EQ(handler.raised[EVENT_TYPE_GET_CERT_PASSWORD], 1);
        }
        stack.tls.Close();
    }
}

// Over the in-memory channel: the BIO writes the ClientHello into the transport, a silent
// peer ends the handshake instead of hanging, and the closed-channel answers.
TEST(SSLChannelMemory, HandshakeOverAnyChannelAndClosedAnswers)
{
    URecordingLog log(LOGLEVEL_ERROR);
    UTestChannel transport;
    USSLChannel tls(&transport);
    EXPECT_EQ(tls.getType(), 2u);
    EXPECT_GE(g_sslChannelsList.findObject(&tls), 0);
    unsigned char b[4] = {1, 2, 3, 4};
    EXPECT_EQ(tls.isAvailable(0), -1);
    EXPECT_EQ(tls.shutdown(1), -1);
    EXPECT_EQ(tls.Read(b, 4), -1);
    EXPECT_EQ(tls.Write(b, 0, 4), -1);

    UPropertyList props;
    props.setVar("TunnelHost", kHost);
    props.setVar("CheckServerSSLCertificate", "0");
    tls.setProperties(props);
    EXPECT_STREQ(transport.receivedProperties().getVar("TunnelHost"), kHost);
    tls.setEventHandler(nullptr);
    EXPECT_EQ(tls.Open(), -1);
    EXPECT_TRUE(transport.isOpened());
    ASSERT_GE(transport.output().size(), 5u);
    EXPECT_EQ(static_cast<unsigned char>(transport.output()[0]), 0x16); // a handshake record
    EXPECT_NE(transport.output().find(kHost), std::string::npos);       // with the SNI name
    EXPECT_EQ(tls.getLastChannelError(), 34u);
    EXPECT_STREQ(tls.getLastChannelErrorString(), "TLS handshake timed out");

    UPropertyList reported;
    tls.getProperties(reported);
    EXPECT_STREQ(reported.getVar("CheckServerSSLCertificate"), "0");
    EXPECT_FALSE(reported.isVarSet("TunnelTransportSecurityProto"));

    UTestChannel failing;
    failing.openResult(-7).ownError(111, "refused");
    USSLChannel overFailing(&failing);
    EXPECT_EQ(overFailing.Open(), -7);
    EXPECT_EQ(overFailing.getLastChannelError(), 111u); // the transport's error surfaces
}

TEST(SSLChannelMemory, ChannelsListFollowsTheirLives)
{
    const int before = g_sslChannelsList.getCount();
    {
        UTestChannel t;
        USSLChannel a(&t), c(&t);
        EXPECT_EQ(g_sslChannelsList.getCount(), before + 2);
    }
    EXPECT_EQ(g_sslChannelsList.getCount(), before);
}

TEST(SSLChannelMemory, PasswordCallbackSizes)
{
    URecordingLog log(LOGLEVEL_ERROR);
    UCertHandler handler;
    char buffer[512];
    struct {
        size_t length;
        int bufferSize;
        int result;
    } cases[] = {{10, 512, 10}, {256, 512, 256}, {257, 512, -1}, {20, 16, -1}, {0, 16, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        handler.keyPassword = std::string(c.length, 'p');
        memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(USSLChannel::pem_password_cb(buffer, c.bufferSize, 0, &handler), c.result);
        if (c.result > 0) {
            EXPECT_EQ(std::string(buffer, c.result), handler.keyPassword);
        }
    }
    EXPECT_GE(log.count("Password size issue"), 2);
}

} // namespace

// A machine whose OpenSSL configuration lowers the security level to 0 (which lets TLS 1.0 and
// 1.1 through) still gets no session below TLS 1.2. OpenSSL reads its configuration once per
// process, so the test runs itself again with that configuration.
TEST_F(SSLChannelPeers, NoVersionBelowTLS12EvenWhereTheMachineAllowsIt)
{
    if (getenv("TUNNEL_TEST_LOWERED_OPENSSL_CONF") == nullptr) {
        const std::string conf = pki().f("lowered.cnf");
        FILE* out = fopen(conf.c_str(), "w");
        ASSERT_NE(out, nullptr);
        fputs("openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n[sys]\n"
              "CipherString = DEFAULT:@SECLEVEL=0\nMinProtocol = TLSv1\n",
              out);
        fclose(out);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string output;
        const int status =
            uRunProgram({"env", "OPENSSL_CONF=" + conf, "TUNNEL_TEST_LOWERED_OPENSSL_CONF=1", self,
                         "--gtest_filter=SSLChannelPeers.NoVersionBelowTLS12EvenWhereTheMachineAllowsIt"},
                        &output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    struct Row {
        const char* version;
        int opens;
    } rows[] = {{"tls1", -1}, {"tls1_1", -1}, {"tls1_2", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        unsigned short port = 0;
        auto server = startSServer(pki().f("server.pem"), pki().f("server.key"),
                                   {std::string("-") + row.version, "-cipher", "DEFAULT:@SECLEVEL=0"}, port);
        UCertHandler handler;
        TLSStack stack(port, &handler);
        EXPECT_EQ(stack.tls.Open(), row.opens) << server->output();
        if (row.opens != 0) {
            EXPECT_NE(std::string(stack.tls.getLastChannelErrorString()).find("protocol version"), std::string::npos)
                << stack.tls.getLastChannelErrorString();
        }
    }
}
