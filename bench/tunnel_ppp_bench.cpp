// The per-packet path of the tunnel through the PPP emulation channel and the fast-framing
// packetizer, both directions, on an open link (negotiated with a scripted peer first).
// Counts heap allocations inside the timed loop: the path must make none.
#include <tunnel/IUChannelImpl.h>
#include <tunnel/UQ7FramePacketizerChannel.h>
#include <tunnel/UQ7PPPEmulationChannel.h>

#include <base/UPropertyList.h>

#include <benchmark/benchmark.h>

#include "bench_util.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<long> g_nAllocations{0};
}

// GCC pairs these replacements with its own built-in knowledge of new and free and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t a_n)
{
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(a_n ? a_n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* a_p) noexcept
{
    std::free(a_p);
}
void operator delete(void* a_p, size_t) noexcept
{
    std::free(a_p);
}

namespace {

std::string Frame(const std::string& a_ppp)
{
    std::string f = std::string("\xFF\x03", 2) + a_ppp;
    std::string h = "\x51";
    h += '\0';
    h += static_cast<char>(f.size() >> 8);
    h += static_cast<char>(f.size() & 0xFF);
    return h + f;
}

// Serves the peer's negotiation, then the same stream of data frames over and over, in reads
// of up to 16 KiB (as TLS records come); takes every write.
class LoopTransport : public IUChannelImpl {
public:
    std::string negotiation, data;
    size_t at = 0;
    bool inData = false;
    ULONGLONG written = 0;

    DWORD getType() override { return U_CHANNEL_SSL; }
    int Open() override
    {
        m_bOpened = true;
        return 0;
    }
    int Read(unsigned char* a_pBuffer, int a_nSize) override
    {
        const std::string& src = inData ? data : negotiation;
        if (at >= src.size()) {
            if (!inData)
                return 0;
            at = 0;
        }
        size_t n = std::min({src.size() - at, static_cast<size_t>(a_nSize), static_cast<size_t>(16384)});
        std::memcpy(a_pBuffer, src.data() + at, n);
        at += n;
        return static_cast<int>(n);
    }
    int Write(unsigned char*, int, int a_nCount) override
    {
        written += static_cast<ULONGLONG>(a_nCount);
        return a_nCount;
    }
    int isAvailable(unsigned) override { return 1; }
    int getProperties(UPropertyList& a_list) override
    {
        a_list.setVar("X-VPN-client-IP", "192.0.2.10");
        a_list.setVar("X-VPN-server-IP", "192.0.2.1");
        return 0;
    }
};

struct Link {
    LoopTransport transport;
    UQ7FramePacketizerChannel packetizer{&transport};
    UQ7PPPEmulationChannel ppp{&packetizer};
    std::string packet; // one IPv4 packet

    explicit Link(int a_nPacket)
    {
        auto pkt = [](unsigned proto, int code, int id, const std::string& d) {
            std::string p;
            p += static_cast<char>(proto >> 8);
            p += static_cast<char>(proto & 0xFF);
            p += static_cast<char>(code);
            p += static_cast<char>(id);
            p += static_cast<char>((d.size() + 4) >> 8);
            p += static_cast<char>((d.size() + 4) & 0xFF);
            return p + d;
        };
        transport.negotiation = Frame(pkt(0xC021, 1, 1, Bin("01 04 05 DC"))) +
                                Frame(pkt(0xC021, 2, 1, Bin("02 06 00 00 00 00 07 02 08 02"))) +
                                Frame(pkt(0x8021, 1, 1, Bin("03 06 C0 00 02 01"))) +
                                Frame(pkt(0x8021, 2, 1, Bin("03 06 C0 00 02 0A")));
        packet = Bin("45 00 00 00 00 00 00 00 40 11 00 00 C0 00 02 01 C0 00 02 0A");
        packet.resize(static_cast<size_t>(a_nPacket), 'x');
        for (int i = 0; i < 16; ++i)
            transport.data += Frame(std::string("\x00\x21", 2) + packet);
        transport.Open();
        if (ppp.Open() != 0)
            abort();
        transport.inData = true;
        transport.at = 0;
    }
};

void BM_PPPWrite(benchmark::State& a_state)
{
    Link link(static_cast<int>(a_state.range(0)));
    std::string w = std::string("\x00\x00\x00\x02", 4) + link.packet;
    auto* p = reinterpret_cast<unsigned char*>(w.data());
    const int n = static_cast<int>(w.size());
    long before = g_nAllocations.load();
    for (auto _ : a_state) {
        if (link.ppp.Write(p, 0, n) != n)
            a_state.SkipWithError("write failed");
    }
    a_state.counters["allocs_per_packet"] =
        static_cast<double>(g_nAllocations.load() - before) / static_cast<double>(a_state.iterations());
    a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * (n - 4));
    a_state.SetItemsProcessed(static_cast<int64_t>(a_state.iterations()));
}

void BM_PPPRead(benchmark::State& a_state)
{
    Link link(static_cast<int>(a_state.range(0)));
    std::vector<unsigned char> buf(UQ7PPPEmulationChannel::MAX_FRAME + 8);
    const int expected = static_cast<int>(link.packet.size()) + 4;
    long before = g_nAllocations.load();
    for (auto _ : a_state) {
        int r = link.ppp.Read(buf.data(), static_cast<int>(buf.size()));
        if (r == 0)
            r = link.ppp.Read(buf.data(), static_cast<int>(buf.size())); // a read that refilled
        if (r != expected)
            a_state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buf.data());
    }
    a_state.counters["allocs_per_packet"] =
        static_cast<double>(g_nAllocations.load() - before) / static_cast<double>(a_state.iterations());
    a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * (expected - 4));
    a_state.SetItemsProcessed(static_cast<int64_t>(a_state.iterations()));
}

} // namespace

BENCHMARK(BM_PPPWrite)->Arg(64)->Arg(1400);
BENCHMARK(BM_PPPRead)->Arg(64)->Arg(1400);
BENCHMARK_MAIN();
