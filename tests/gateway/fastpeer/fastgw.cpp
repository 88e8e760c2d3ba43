// fastgw: the gateway's side of the tunnel data path in native code, for the throughput benchmark
// (bench/run_tunnel_bench.py), where the Python gateway would be what is measured. Written from
// docs/protocol.md alone; it shares no code with the client.
//
//   fastgw --cert PEM --key PEM --tun NAME --client-ip A --server-ip A [--session SID]
//          [--port TCP] [--dtls-port UDP] [--listen ADDR] [--mru N]
//
// One tunnel at a time (a new connection replaces the current one): the "/myvpn" request over TLS
// or DTLS (fast framing only; no gzip, no IPv6 granted), the reply with the IPv4 pair, the PPP
// peer (LCP with MRU 1500 or --mru, IPCP with the server address, echo), and the IPv4 packets
// between the framing and the TUN device NAME (which the caller addresses and routes). Towards the client the
// packets ready on the TUN device leave in one TLS write; on DTLS each frame is one record, and the
// records of a burst leave with one sendmmsg (the client's arrive through recvmmsg), equal ones
// segmented by the kernel.
// Ends on SIGTERM or SIGINT, printing its packet counts on standard error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// docs/protocol.md, as the gateway side reads it.
constexpr uint8_t kFastFrameMarker = 0x51;
constexpr uint8_t kFastFrameReserved = 0x00;
constexpr size_t kFastFrameHeaderSize = 4;
constexpr size_t kFastFrameMinLength = 4;
constexpr size_t kFastFrameMaxLength = 16384;
constexpr size_t kHttpMaxHeaderBytes = 16384;
constexpr uint16_t kGatewayMru = 1500;
constexpr int kPppRestartTimerSec = 3;
constexpr int kPppMaxConfigure = 10;
constexpr int kGatewayEchoIntervalSec = 20;
constexpr uint16_t kProtoLcp = 0xC021;
constexpr uint16_t kProtoIpcp = 0x8021;
constexpr uint16_t kProtoIPv4 = 0x0021;

// The frame's bytes before an IP packet: the framing header, FF 03 and the protocol.
constexpr size_t kDataPrefix = kFastFrameHeaderSize + 4;
// What the TLS side gathers before one write, and the most it keeps waiting for the socket.
constexpr size_t kGatherBytes = 64 * 1024;
constexpr size_t kOutCapacity = 4 * kGatherBytes;
constexpr size_t kInCapacity = 256 * 1024;

struct Options {
    std::string cert, key, tun, session, listen = "0.0.0.0";
    uint16_t mru = kGatewayMru; // what LCP announces
    in_addr clientIp{}, serverIp{};
    int port = 0, dtlsPort = 0;
};

[[noreturn]] void Die(const std::string& a_text)
{
    std::fprintf(stderr, "fastgw: %s\n", a_text.c_str());
    ERR_print_errors_fp(stderr);
    std::exit(1);
}

long Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec;
}

void SetTimeouts(int a_fd, int a_sec)
{
    timeval tv{a_sec, 0};
    setsockopt(a_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(a_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

void SetNonBlocking(int a_fd, bool a_on)
{
    const int flags = fcntl(a_fd, F_GETFL);
    fcntl(a_fd, F_SETFL, a_on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

int FromHex(char a_c)
{
    if (a_c >= '0' && a_c <= '9')
        return a_c - '0';
    if (a_c >= 'a' && a_c <= 'f')
        return a_c - 'a' + 10;
    if (a_c >= 'A' && a_c <= 'F')
        return a_c - 'A' + 10;
    return -1;
}

// The percent-decoded value of a query parameter, or false when it is missing.
bool QueryParam(const std::string& a_query, const std::string& a_name, std::string& a_value)
{
    size_t pos = 0;
    while (pos <= a_query.size()) {
        size_t end = a_query.find('&', pos);
        if (end == std::string::npos)
            end = a_query.size();
        const std::string item = a_query.substr(pos, end - pos);
        if (item.compare(0, a_name.size() + 1, a_name + "=") == 0) {
            a_value.clear();
            for (size_t i = a_name.size() + 1; i < item.size(); ++i) {
                int hi = 0, lo = 0;
                if (item[i] == '%' && i + 2 < item.size() && (hi = FromHex(item[i + 1])) >= 0 &&
                    (lo = FromHex(item[i + 2])) >= 0) {
                    a_value += static_cast<char>(hi * 16 + lo);
                    i += 2;
                } else {
                    a_value += item[i];
                }
            }
            return true;
        }
        pos = end + 1;
    }
    return false;
}

// The DTLS tunnel's datagrams once the handshake is done: read in bursts (recvmmsg, with the
// kernel's coalescing of equal datagrams, UDP_GRO) and, while gathering, written in bursts
// (sendmmsg, runs of equal records as one segmented buffer, UDP_SEGMENT), each record still its
// own datagram on the wire. Loss is loss.
class DatagramBurst {
public:
    static constexpr int kBurst = 32;
    static constexpr size_t kDatagramBytes = kFastFrameMaxLength + 2048;
    static constexpr size_t kCoalescedBytes = 65536;
    static constexpr int kMaxSegments = 64;

    explicit DatagramBurst(int a_fd)
        : m_fd(a_fd), m_inData(kBurst * kCoalescedBytes), m_outData(kBurst * kDatagramBytes)
    {
        const int one = 1;
        setsockopt(m_fd, SOL_UDP, UDP_GRO, &one, sizeof(one));
        m_pieces.reserve(kBurst * kMaxSegments);
    }
    ~DatagramBurst()
    {
        const int zero = 0; // the port's next handshake reads datagrams one by one again
        setsockopt(m_fd, SOL_UDP, UDP_GRO, &zero, sizeof(zero));
    }
    DatagramBurst(const DatagramBurst&) = delete;
    DatagramBurst& operator=(const DatagramBurst&) = delete;

    // A BIO over this object (which must outlive it); the descriptor stays open when it is freed.
    BIO* makeBio()
    {
        static BIO_METHOD* method = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "fastgw datagrams");
            BIO_meth_set_read(m, [](BIO* b, char* p, int n) { return self(b)->read(b, p, n); });
            BIO_meth_set_write(m, [](BIO* b, const char* p, int n) { return self(b)->write(b, p, n); });
            BIO_meth_set_ctrl(m, [](BIO*, int cmd, long, void*) -> long {
                switch (cmd) {
                case BIO_CTRL_FLUSH:
                    return 1;
                case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
                    return 28; // IPv4 and UDP headers
                default:
                    return 0; // no MTU queries, timers or pending bytes
                }
            });
            BIO_meth_set_create(m, [](BIO* b) {
                BIO_set_init(b, 1);
                return 1;
            });
            return m;
        }();
        BIO* bio = BIO_new(method);
        BIO_set_data(bio, this);
        return bio;
    }

    void gather(bool a_on)
    {
        m_gathering = a_on;
        if (!a_on)
            flush();
    }

private:
    struct Piece {
        size_t offset, length;
    };

    static DatagramBurst* self(BIO* a_bio) { return static_cast<DatagramBurst*>(BIO_get_data(a_bio)); }

    // The datagrams of one burst, a coalesced message cut at its segment size.
    bool fill()
    {
        m_pieces.clear();
        m_next = 0;
        mmsghdr msgs[kBurst] = {};
        iovec iov[kBurst];
        alignas(cmsghdr) char controls[kBurst][CMSG_SPACE(sizeof(int))];
        for (int i = 0; i < kBurst; ++i) {
            iov[i] = {m_inData.data() + i * kCoalescedBytes, kCoalescedBytes};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_control = controls[i];
            msgs[i].msg_hdr.msg_controllen = sizeof(controls[i]);
        }
        const int r = recvmmsg(m_fd, msgs, kBurst, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < r; ++i) {
            size_t segment = msgs[i].msg_len;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c; c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
                if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
                    int size = 0;
                    std::memcpy(&size, CMSG_DATA(c), sizeof(size));
                    if (size > 0)
                        segment = static_cast<size_t>(size);
                }
            }
            for (size_t off = 0; off < msgs[i].msg_len; off += segment)
                m_pieces.push_back({i * kCoalescedBytes + off, std::min(segment, msgs[i].msg_len - off)});
        }
        if (r > 0 && m_pieces.empty())
            errno = EAGAIN; // empty datagrams only: nothing for DTLS
        return !m_pieces.empty();
    }

    int read(BIO* a_bio, char* a_p, int a_n)
    {
        BIO_clear_retry_flags(a_bio);
        if (m_next == m_pieces.size() && !fill()) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                BIO_set_retry_read(a_bio);
            return -1;
        }
        const Piece piece = m_pieces[m_next++];
        const size_t n = std::min(piece.length, static_cast<size_t>(a_n));
        std::memcpy(a_p, m_inData.data() + piece.offset, n);
        return static_cast<int>(n);
    }

    int write(BIO* a_bio, const char* a_p, int a_n)
    {
        BIO_clear_retry_flags(a_bio);
        if (!m_gathering || static_cast<size_t>(a_n) > kDatagramBytes) {
            if (send(m_fd, a_p, static_cast<size_t>(a_n), 0) < 0 && errno != EAGAIN && errno != ENOBUFS)
                return -1;
            return a_n; // a datagram the socket could not take is lost, as on any link
        }
        if (m_outCount == kBurst)
            flush();
        std::memcpy(m_outData.data() + m_outCount * kDatagramBytes, a_p, static_cast<size_t>(a_n));
        m_outLen[m_outCount++] = static_cast<size_t>(a_n);
        return a_n;
    }

    void flush()
    {
        mmsghdr msgs[kBurst] = {};
        iovec iov[kBurst];
        alignas(cmsghdr) char controls[kBurst][CMSG_SPACE(sizeof(uint16_t))];
        int n = 0;
        for (int i = 0; i < m_outCount; ++n) {
            int run = 1; // equal records, the last may be shorter
            while (i + run < m_outCount && run < kMaxSegments && m_outLen[i + run] == m_outLen[i])
                ++run;
            if (i + run < m_outCount && run < kMaxSegments && m_outLen[i + run] < m_outLen[i])
                ++run;
            for (int k = i; k < i + run; ++k)
                iov[k] = {m_outData.data() + k * kDatagramBytes, m_outLen[k]};
            msgs[n].msg_hdr.msg_iov = &iov[i];
            msgs[n].msg_hdr.msg_iovlen = static_cast<size_t>(run);
            if (run > 1) {
                msgs[n].msg_hdr.msg_control = controls[n];
                msgs[n].msg_hdr.msg_controllen = sizeof(controls[n]);
                cmsghdr* c = CMSG_FIRSTHDR(&msgs[n].msg_hdr);
                c->cmsg_level = SOL_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
                const auto size = static_cast<uint16_t>(m_outLen[i]);
                std::memcpy(CMSG_DATA(c), &size, sizeof(size));
            }
            i += run;
        }
        for (int done = 0; done < n;) {
            const int r = sendmmsg(m_fd, msgs + done, static_cast<unsigned>(n - done), 0);
            if (r <= 0)
                break; // the rest is lost
            done += r;
        }
        m_outCount = 0;
    }

    int m_fd;
    std::vector<uint8_t> m_inData, m_outData;
    std::vector<Piece> m_pieces;
    size_t m_next = 0;
    size_t m_outLen[kBurst] = {};
    int m_outCount = 0;
    bool m_gathering = false;
};

// One tunnel: its transport (TLS or DTLS), the PPP peer and the packets to and from the TUN device.
class Tunnel {
public:
    Tunnel(const Options& a_opt, SSL* a_ssl, int a_fd, bool a_dtls, int a_tun)
        : m_opt(a_opt), m_ssl(a_ssl), m_fd(a_fd), m_dtls(a_dtls), m_tun(a_tun), m_out(kOutCapacity), m_in(kInCapacity),
          m_scratch(kFastFrameMaxLength + kDataPrefix)
    {
        m_lcp.proto = kProtoLcp;
        m_ipcp.proto = kProtoIpcp;
        if (m_dtls) {
            m_burst = std::make_unique<DatagramBurst>(m_fd);
            BIO* bio = m_burst->makeBio();
            SSL_set_bio(m_ssl, bio, bio); // frees the handshake's BIO, not the socket
        }
    }
    ~Tunnel()
    {
        SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
        if (!m_dtls)
            close(m_fd);
        else {
            sockaddr unspec{};
            unspec.sa_family = AF_UNSPEC;
            connect(m_fd, &unspec, sizeof(unspec)); // the DTLS port takes the next client
        }
    }
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    int fd() const { return m_fd; }
    bool dtls() const { return m_dtls; }
    bool wantsWrite() const { return m_outLen > m_outOff || m_wantWrite; }
    bool acceptsPackets() const { return m_ipcp.opened && m_outLen - m_outOff < kOutCapacity - kGatherBytes; }
    unsigned long packetsIn() const { return m_packetsIn; }
    unsigned long packetsOut() const { return m_packetsOut; }

    // Starts PPP right after the reply.
    void start()
    {
        sendConfigureRequest(m_lcp);
        flush();
    }

    // false when the tunnel has ended.
    bool onReadable()
    {
        if (m_wantRead && !flush())
            return false;
        for (;;) {
            if (m_inLen == m_in.size())
                return fail("input buffer full");
            const int n = SSL_read(m_ssl, m_in.data() + m_inLen, static_cast<int>(m_in.size() - m_inLen));
            if (n <= 0) {
                const int e = SSL_get_error(m_ssl, n);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                    break;
                return fail(e == SSL_ERROR_ZERO_RETURN ? "closed by the client" : "read failed");
            }
            m_inLen += static_cast<size_t>(n);
            if (!parse())
                return false;
        }
        return flush();
    }

    bool onWritable() { return flush(); }

    // The packets ready on the TUN device, framed; on TLS gathered into one write.
    bool onTunReadable()
    {
        if (m_burst)
            m_burst->gather(true);
        for (int i = 0; i < 256; ++i) {
            uint8_t* p;
            size_t room;
            if (m_dtls) {
                p = m_scratch.data();
                room = m_scratch.size();
            } else {
                if (m_outOff == m_outLen)
                    m_outOff = m_outLen = 0;
                if (m_outLen > kGatherBytes || m_out.size() - m_outLen < kDataPrefix + kFastFrameMaxLength)
                    break;
                p = m_out.data() + m_outLen;
                room = m_out.size() - m_outLen;
            }
            const ssize_t n = read(m_tun, p + kDataPrefix, std::min(room - kDataPrefix, kFastFrameMaxLength - 4));
            if (n <= 0)
                break;
            if ((p[kDataPrefix] >> 4) != 4)
                continue; // IPv6 is not granted (the kernel's own solicitations)
            ++m_packetsOut;
            const size_t len = static_cast<size_t>(n) + 4;
            p[0] = kFastFrameMarker;
            p[1] = kFastFrameReserved;
            p[2] = static_cast<uint8_t>(len >> 8);
            p[3] = static_cast<uint8_t>(len);
            p[4] = 0xFF;
            p[5] = 0x03;
            p[6] = kProtoIPv4 >> 8;
            p[7] = kProtoIPv4 & 0xFF;
            if (m_dtls) {
                if (SSL_write(m_ssl, p, static_cast<int>(len + kFastFrameHeaderSize)) <= 0)
                    ERR_clear_error(); // a datagram lost, as on any link
            } else {
                m_outLen += len + kFastFrameHeaderSize;
            }
        }
        if (m_burst)
            m_burst->gather(false);
        return flush();
    }

    // Retransmissions and echoes; false when the link failed.
    bool onTimer()
    {
        const long now = Now();
        for (Cp* cp : {&m_lcp, &m_ipcp}) {
            if (cp->reqSent && !cp->ackRcvd && now - cp->lastSend >= kPppRestartTimerSec) {
                if (++cp->retries > kPppMaxConfigure)
                    return fail("no Configure-Ack");
                sendConfigureRequest(*cp);
            }
        }
        if (m_lcp.opened && now - m_lastEcho >= kGatewayEchoIntervalSec) {
            m_lastEcho = now;
            const uint8_t magic[4] = {0, 0, 0, 0};
            sendControl(kProtoLcp, 9, ++m_echoId, magic, sizeof(magic));
        }
        return flush();
    }

private:
    struct Cp {
        uint16_t proto = 0;
        bool reqSent = false, ackRcvd = false, ackSent = false, opened = false;
        uint8_t id = 0;
        int retries = 0;
        long lastSend = 0;
    };

    bool fail(const char* a_why)
    {
        std::fprintf(stderr, "fastgw: tunnel ended: %s\n", a_why);
        ERR_clear_error();
        return false;
    }

    bool parse()
    {
        size_t pos = 0;
        while (m_inLen - pos >= kFastFrameHeaderSize) {
            const uint8_t* h = m_in.data() + pos;
            const size_t len = static_cast<size_t>(h[2]) << 8 | h[3];
            if (h[0] != kFastFrameMarker || h[1] != kFastFrameReserved || len < kFastFrameMinLength ||
                len > kFastFrameMaxLength)
                return fail("framing error");
            if (m_inLen - pos < kFastFrameHeaderSize + len)
                break;
            frame(h + kFastFrameHeaderSize, len);
            pos += kFastFrameHeaderSize + len;
        }
        if (m_dtls && pos != m_inLen)
            return fail("a record with a partial frame");
        if (pos > 0) {
            std::memmove(m_in.data(), m_in.data() + pos, m_inLen - pos);
            m_inLen -= pos;
        }
        return true;
    }

    void frame(const uint8_t* a_p, size_t a_len)
    {
        if (a_len >= 2 && a_p[0] == 0xFF && a_p[1] == 0x03) {
            a_p += 2;
            a_len -= 2;
        }
        if (a_len < 1)
            return;
        uint16_t proto = a_p[0];
        if (proto & 1) { // a compressed protocol field
            a_p += 1;
            a_len -= 1;
        } else {
            if (a_len < 2)
                return;
            proto = static_cast<uint16_t>(proto << 8 | a_p[1]);
            a_p += 2;
            a_len -= 2;
        }
        if (proto == kProtoIPv4) {
            if (m_ipcp.opened && write(m_tun, a_p, a_len) > 0)
                ++m_packetsIn;
        } else if (proto == kProtoLcp || proto == kProtoIpcp) {
            control(proto == kProtoLcp ? m_lcp : m_ipcp, a_p, a_len);
        } else if (m_lcp.opened) {
            // Protocol-Reject: the protocol and the information, within our MRU.
            uint8_t data[kGatewayMru];
            const size_t n = std::min(a_len, sizeof(data) - 2 - 4);
            data[0] = static_cast<uint8_t>(proto >> 8);
            data[1] = static_cast<uint8_t>(proto);
            std::memcpy(data + 2, a_p, n);
            sendControl(kProtoLcp, 8, ++m_echoId, data, n + 2);
        }
    }

    void control(Cp& a_cp, const uint8_t* a_p, size_t a_len)
    {
        if (a_len < 4)
            return;
        const uint8_t code = a_p[0], id = a_p[1];
        const size_t len = static_cast<size_t>(a_p[2]) << 8 | a_p[3];
        if (len < 4 || len > a_len)
            return;
        const uint8_t* data = a_p + 4;
        const size_t n = len - 4;
        if (a_cp.proto == kProtoIpcp && !m_lcp.opened)
            return;
        switch (code) {
        case 1:                // Configure-Request
            if (a_cp.opened) { // renegotiation: start over
                a_cp.opened = a_cp.ackRcvd = false;
                sendConfigureRequest(a_cp);
            }
            configureRequest(a_cp, id, data, n);
            break;
        case 2: // Configure-Ack
            if (id == a_cp.id && a_cp.reqSent)
                a_cp.ackRcvd = true;
            break;
        case 3: // Configure-Nak
        case 4: // Configure-Reject: our requests carry one option the client must take
            if (id == a_cp.id)
                sendConfigureRequest(a_cp);
            break;
        case 5: // Terminate-Request
            sendControl(a_cp.proto, 6, id, nullptr, 0);
            a_cp.opened = a_cp.ackRcvd = a_cp.ackSent = false;
            break;
        case 9: // Echo-Request
            if (a_cp.proto == kProtoLcp && m_lcp.opened && n >= 4) {
                std::vector<uint8_t> reply(data, data + n);
                std::memset(reply.data(), 0, 4);
                sendControl(kProtoLcp, 10, id, reply.data(), reply.size());
            }
            break;
        default: // replies, rejects, discards
            break;
        }
        if (a_cp.ackRcvd && a_cp.ackSent && !a_cp.opened) {
            a_cp.opened = true;
            std::fprintf(stderr, "fastgw: %s opened\n", a_cp.proto == kProtoLcp ? "LCP" : "IPCP");
            if (&a_cp == &m_lcp) {
                m_lastEcho = Now();
                sendConfigureRequest(m_ipcp);
            }
        }
    }

    void configureRequest(Cp& a_cp, uint8_t a_id, const uint8_t* a_p, size_t a_n)
    {
        std::vector<uint8_t> rejected, naked;
        for (size_t i = 0; i + 2 <= a_n;) {
            const uint8_t type = a_p[i], olen = a_p[i + 1];
            if (olen < 2 || i + olen > a_n)
                break;
            const uint8_t* o = a_p + i;
            bool ok;
            if (a_cp.proto == kProtoLcp) {
                ok = (type == 1 && olen == 4) || (type == 2 && olen == 6) || ((type == 7 || type == 8) && olen == 2);
            } else {
                ok = type == 3 && olen == 6;
                if (ok && std::memcmp(o + 2, &m_opt.clientIp, 4) != 0) {
                    naked.insert(naked.end(), {3, 6});
                    const auto* a = reinterpret_cast<const uint8_t*>(&m_opt.clientIp);
                    naked.insert(naked.end(), a, a + 4);
                }
            }
            if (!ok)
                rejected.insert(rejected.end(), o, o + olen);
            i += olen;
        }
        if (!rejected.empty())
            sendControl(a_cp.proto, 4, a_id, rejected.data(), rejected.size());
        else if (!naked.empty())
            sendControl(a_cp.proto, 3, a_id, naked.data(), naked.size());
        else {
            sendControl(a_cp.proto, 2, a_id, a_p, a_n);
            a_cp.ackSent = true;
        }
    }

    void sendConfigureRequest(Cp& a_cp)
    {
        uint8_t opt[6];
        size_t n;
        if (a_cp.proto == kProtoLcp) {
            opt[0] = 1;
            opt[1] = 4;
            opt[2] = static_cast<uint8_t>(m_opt.mru >> 8);
            opt[3] = static_cast<uint8_t>(m_opt.mru);
            n = 4;
        } else {
            opt[0] = 3;
            opt[1] = 6;
            std::memcpy(opt + 2, &m_opt.serverIp, 4);
            n = 6;
        }
        a_cp.id = ++m_nextId;
        a_cp.reqSent = true;
        a_cp.lastSend = Now();
        sendControl(a_cp.proto, 1, a_cp.id, opt, n);
    }

    void sendControl(uint16_t a_proto, uint8_t a_code, uint8_t a_id, const uint8_t* a_data, size_t a_n)
    {
        const size_t len = 4 + 4 + a_n; // FF 03 proto, code id length, data
        uint8_t* p = m_scratch.data();
        if (!m_dtls) {
            if (m_out.size() - m_outLen < len + kFastFrameHeaderSize)
                return; // the client reads nothing: it will fail on its own time-outs
            p = m_out.data() + m_outLen;
        }
        p[0] = kFastFrameMarker;
        p[1] = kFastFrameReserved;
        p[2] = static_cast<uint8_t>(len >> 8);
        p[3] = static_cast<uint8_t>(len);
        p[4] = 0xFF;
        p[5] = 0x03;
        p[6] = static_cast<uint8_t>(a_proto >> 8);
        p[7] = static_cast<uint8_t>(a_proto);
        p[8] = a_code;
        p[9] = a_id;
        p[10] = static_cast<uint8_t>((4 + a_n) >> 8);
        p[11] = static_cast<uint8_t>(4 + a_n);
        if (a_n)
            std::memcpy(p + 12, a_data, a_n);
        if (m_dtls) {
            if (SSL_write(m_ssl, p, static_cast<int>(len + kFastFrameHeaderSize)) <= 0)
                ERR_clear_error();
        } else {
            m_outLen += len + kFastFrameHeaderSize;
        }
    }

    bool flush()
    {
        m_wantRead = m_wantWrite = false;
        while (m_outOff < m_outLen) {
            const int n = SSL_write(m_ssl, m_out.data() + m_outOff, static_cast<int>(m_outLen - m_outOff));
            if (n <= 0) {
                const int e = SSL_get_error(m_ssl, n);
                if (e == SSL_ERROR_WANT_WRITE) {
                    m_wantWrite = true;
                    break;
                }
                if (e == SSL_ERROR_WANT_READ) {
                    m_wantRead = true;
                    break;
                }
                return fail("write failed");
            }
            m_outOff += static_cast<size_t>(n);
        }
        if (m_outOff == m_outLen)
            m_outOff = m_outLen = 0;
        return true;
    }

    const Options& m_opt;
    SSL* m_ssl;
    int m_fd;
    bool m_dtls;
    int m_tun;
    std::vector<uint8_t> m_out, m_in, m_scratch;
    size_t m_outOff = 0, m_outLen = 0, m_inLen = 0;
    bool m_wantRead = false, m_wantWrite = false;
    Cp m_lcp, m_ipcp;
    uint8_t m_nextId = 0, m_echoId = 0;
    long m_lastEcho = 0;
    unsigned long m_packetsIn = 0, m_packetsOut = 0;
    std::unique_ptr<DatagramBurst> m_burst; // DTLS only
};

// The "/myvpn" request on a fresh connection and its reply; true when the tunnel is on.
bool Handshake(const Options& a_opt, SSL* a_ssl, bool a_dtls)
{
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(a_ssl, buf, sizeof(buf));
        if (n <= 0 || head.size() + static_cast<size_t>(n) > kHttpMaxHeaderBytes)
            return false;
        head.append(buf, static_cast<size_t>(n));
        if (a_dtls)
            break; // the request comes in one record
    }
    const size_t eol = head.find("\r\n");
    const std::string line = head.substr(0, eol);
    std::string reply;
    std::string sess, framing;
    const size_t q = line.find('?');
    const size_t sp = line.find(' ', 4);
    const bool isTunnel = line.compare(0, 11, "GET /myvpn?") == 0 && q != std::string::npos && sp != std::string::npos;
    const std::string query = isTunnel ? line.substr(q + 1, sp - q - 1) : "";
    if (!isTunnel || !QueryParam(query, "sess", sess) || !QueryParam(query, "hdlc_framing", framing) ||
        framing != "no") {
        reply = "HTTP/1.0 400 Bad Request\r\n\r\n";
    } else if (!a_opt.session.empty() && sess != a_opt.session) {
        reply = "HTTP/1.0 401 Unauthorized\r\nX-VPN-Session: invalid\r\n\r\n";
    } else {
        char client[INET_ADDRSTRLEN], server[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a_opt.clientIp, client, sizeof(client));
        inet_ntop(AF_INET, &a_opt.serverIp, server, sizeof(server));
        reply = std::string("HTTP/1.0 200 OK\r\nX-VPN-client-IP: ") + client + "\r\nX-VPN-server-IP: " + server +
                "\r\n\r\n";
    }
    if (SSL_write(a_ssl, reply.data(), static_cast<int>(reply.size())) <= 0)
        return false;
    return reply.compare(9, 3, "200") == 0;
}

SSL_CTX* MakeContext(const Options& a_opt, bool a_dtls)
{
    SSL_CTX* ctx = SSL_CTX_new(a_dtls ? DTLS_server_method() : TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, a_opt.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, a_opt.key.c_str(), SSL_FILETYPE_PEM) != 1)
        Die("cannot load " + a_opt.cert + " / " + a_opt.key);
    if (a_dtls) {
        // DTLS 1.0 clients too (security level 0), no path-MTU queries.
        SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
        SSL_CTX_set_options(ctx, SSL_OP_NO_QUERY_MTU);
    } else {
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // One read for whatever the socket holds, not two (header, body) per record: the tunnel
        // is drained to "want read" on every wake, so nothing stays buffered unseen.
        SSL_CTX_set_read_ahead(ctx, 1);
        SSL_CTX_set_default_read_buffer_len(ctx, kGatherBytes);
    }
    return ctx;
}

int Listen(const Options& a_opt, int a_type, int a_port)
{
    const int fd = socket(AF_INET, a_type | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(a_port));
    if (inet_pton(AF_INET, a_opt.listen.c_str(), &addr.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        (a_type == SOCK_STREAM && listen(fd, 8) != 0))
        Die("cannot listen on port " + std::to_string(a_port) + ": " + std::strerror(errno));
    return fd;
}

int OpenTun(const std::string& a_name)
{
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", a_name.c_str());
    if (fd < 0 || ioctl(fd, TUNSETIFF, &ifr) != 0)
        Die("cannot open TUN " + a_name + ": " + std::strerror(errno));
    return fd;
}

std::unique_ptr<Tunnel> AcceptTls(const Options& a_opt, SSL_CTX* a_ctx, int a_listen, int a_tun)
{
    const int fd = accept4(a_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof(one));
    SetTimeouts(fd, 10);
    SSL* ssl = SSL_new(a_ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1 || !Handshake(a_opt, ssl, false)) {
        ERR_clear_error();
        SSL_free(ssl);
        close(fd);
        return nullptr;
    }
    SetNonBlocking(fd, true);
    return std::make_unique<Tunnel>(a_opt, ssl, fd, false, a_tun);
}

std::unique_ptr<Tunnel> AcceptDtls(const Options& a_opt, SSL_CTX* a_ctx, int a_udp, int a_tun)
{
    sockaddr_in peer{};
    socklen_t peerLen = sizeof(peer);
    char probe[1];
    if (recvfrom(a_udp, probe, sizeof(probe), MSG_PEEK, reinterpret_cast<sockaddr*>(&peer), &peerLen) < 0)
        return nullptr;
    if (connect(a_udp, reinterpret_cast<sockaddr*>(&peer), peerLen) != 0)
        return nullptr;
    SetNonBlocking(a_udp, false);
    SetTimeouts(a_udp, 10);
    SSL* ssl = SSL_new(a_ctx);
    BIO* bio = BIO_new_dgram(a_udp, BIO_NOCLOSE);
    BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &peer);
    SSL_set_bio(ssl, bio, bio);
    DTLS_set_link_mtu(ssl, 1500);
    SSL_set_accept_state(ssl);
    if (SSL_accept(ssl) != 1 || !Handshake(a_opt, ssl, true)) {
        ERR_clear_error();
        SSL_free(ssl);
        sockaddr unspec{};
        unspec.sa_family = AF_UNSPEC;
        connect(a_udp, &unspec, sizeof(unspec));
        SetNonBlocking(a_udp, true);
        return nullptr;
    }
    SetNonBlocking(a_udp, true);
    return std::make_unique<Tunnel>(a_opt, ssl, a_udp, true, a_tun);
}

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            Die("option " + a + " needs a value");
        const std::string v = argv[++i];
        if (a == "--cert")
            o.cert = v;
        else if (a == "--key")
            o.key = v;
        else if (a == "--tun")
            o.tun = v;
        else if (a == "--session")
            o.session = v;
        else if (a == "--listen")
            o.listen = v;
        else if (a == "--port")
            o.port = std::atoi(v.c_str());
        else if (a == "--dtls-port")
            o.dtlsPort = std::atoi(v.c_str());
        else if (a == "--mru" && std::atoi(v.c_str()) >= 576 && std::atoi(v.c_str()) <= 16384)
            o.mru = static_cast<uint16_t>(std::atoi(v.c_str()));
        else if (a == "--client-ip" && inet_pton(AF_INET, v.c_str(), &o.clientIp) == 1)
            continue;
        else if (a == "--server-ip" && inet_pton(AF_INET, v.c_str(), &o.serverIp) == 1)
            continue;
        else
            Die("bad option " + a + " " + v);
    }
    if (o.cert.empty() || o.key.empty() || o.tun.empty() || !o.clientIp.s_addr || !o.serverIp.s_addr ||
        (!o.port && !o.dtlsPort))
        Die("usage: fastgw --cert PEM --key PEM --tun NAME --client-ip A --server-ip A [--session SID] "
            "[--port TCP] [--dtls-port UDP] [--listen ADDR] [--mru N]");
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const Options opt = ParseOptions(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int sigFd = signalfd(-1, &signals, SFD_CLOEXEC);
    const int tun = OpenTun(opt.tun);
    SSL_CTX* tlsCtx = opt.port ? MakeContext(opt, false) : nullptr;
    SSL_CTX* dtlsCtx = opt.dtlsPort ? MakeContext(opt, true) : nullptr;
    const int tcp = opt.port ? Listen(opt, SOCK_STREAM, opt.port) : -1;
    const int udp = opt.dtlsPort ? Listen(opt, SOCK_DGRAM, opt.dtlsPort) : -1;
    if (udp >= 0) {
        SetNonBlocking(udp, true);
        // Room for bursts: the far end must not be where datagrams are lost.
        const int size = 8 << 20;
        setsockopt(udp, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
        setsockopt(udp, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size));
    }
    std::fprintf(stderr, "fastgw: ready\n");
    std::unique_ptr<Tunnel> tunnel;
    unsigned long packetsIn = 0, packetsOut = 0;
    auto end = [&] {
        packetsIn += tunnel->packetsIn();
        packetsOut += tunnel->packetsOut();
        tunnel.reset();
    };
    // A tunnel just accepted replaces the running one.
    auto adopt = [&](std::unique_ptr<Tunnel> a_accepted) {
        if (!a_accepted)
            return false;
        if (tunnel)
            end();
        tunnel = std::move(a_accepted);
        tunnel->start();
        return true;
    };
    for (;;) {
        pollfd fds[5];
        nfds_t n = 0;
        fds[n++] = {sigFd, POLLIN, 0};
        const int iTcp = tcp >= 0 ? static_cast<int>(n) : -1;
        if (tcp >= 0)
            fds[n++] = {tcp, POLLIN, 0};
        const int iUdp = udp >= 0 && !(tunnel && tunnel->dtls()) ? static_cast<int>(n) : -1;
        if (iUdp >= 0)
            fds[n++] = {udp, POLLIN, 0};
        int iTunnel = -1, iTun = -1;
        if (tunnel) {
            iTunnel = static_cast<int>(n);
            fds[n++] = {tunnel->fd(), static_cast<short>(POLLIN | (tunnel->wantsWrite() ? POLLOUT : 0)), 0};
            if (tunnel->acceptsPackets()) {
                iTun = static_cast<int>(n);
                fds[n++] = {tun, POLLIN, 0};
            }
        }
        if (poll(fds, n, 1000) < 0 && errno != EINTR)
            Die(std::string("poll: ") + std::strerror(errno));
        if (fds[0].revents)
            break;
        if (iTcp >= 0 && (fds[iTcp].revents & POLLIN) && adopt(AcceptTls(opt, tlsCtx, tcp, tun)))
            continue;
        if (iUdp >= 0 && (fds[iUdp].revents & POLLIN) && adopt(AcceptDtls(opt, dtlsCtx, udp, tun)))
            continue;
        if (!tunnel)
            continue;
        bool ok = true;
        if (iTunnel >= 0 && (fds[iTunnel].revents & (POLLIN | POLLERR | POLLHUP)))
            ok = tunnel->onReadable();
        if (ok && iTunnel >= 0 && (fds[iTunnel].revents & POLLOUT))
            ok = tunnel->onWritable();
        if (ok && iTun >= 0 && (fds[iTun].revents & POLLIN))
            ok = tunnel->onTunReadable();
        if (ok)
            ok = tunnel->onTimer();
        if (!ok)
            end();
    }
    if (tunnel)
        end();
    std::fprintf(stderr, "fastgw: packets to the TUN %lu, from the TUN %lu\n", packetsIn, packetsOut);
    if (tlsCtx)
        SSL_CTX_free(tlsCtx);
    if (dtlsCtx)
        SSL_CTX_free(dtlsCtx);
    return 0;
}
