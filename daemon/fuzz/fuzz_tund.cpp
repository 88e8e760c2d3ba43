// Fuzz entry of tund's readers of what an unprivileged peer sends the set-uid program: the first
// byte picks
//   0  the start configuration, written to a pipe whose writer then closes,
//   1  a request to the local control interface (taken apart, its query's tokens, its Host check),
//   2  one item of a gateway's subnet list,
//   3  a data sequence on the packet pipe (the input cut into packets),
//   4  the hosts file: a record of entries, the file before the tunnel and another program's
//      edit of the patched file, separated by 0xFF bytes.
// Everything is logged at the full level into a log that keeps nothing.
#include <daemon/dns/HostsText.h>
#include <daemon/dns/UDNSPatcherBase.h>
#include <daemon/routing/RoutingManagement.h>
#include <daemon/tund/HttpHeaderParsers.h>
#include <daemon/tund/IPCProtocol.h>
#include <daemon/tund/TundStartup.h>

#include <base/UErrorLog.h>
#include <fuzz/DiscardLog.h>
#include <base/UException.h>
#include <base/UPropertyList.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// A pipe holding the bytes, its writer closed; -1 when they do not fit without blocking.
int FilledPipe(const uint8_t* a_p, size_t a_n)
{
    int fd[2];
    if (::pipe2(fd, O_CLOEXEC) != 0)
        return -1;
    if (a_n > 0 && ::write(fd[1], a_p, a_n) != static_cast<ssize_t>(a_n)) {
        ::close(fd[0]);
        fd[0] = -1;
    }
    ::close(fd[1]);
    return fd[0];
}

void StartConfiguration(const uint8_t* a_p, size_t a_n)
{
    const int h = FilledPipe(a_p, a_n);
    if (h < 0)
        return;
    UPropertyList props;
    if (ReadProperties(props, h) != 0)
        __builtin_trap(); // all of it fits the limit
    ::close(h);
}

void SubnetItem(const uint8_t* a_p, size_t a_n)
{
    std::vector<char> text(a_p, a_p + a_n);
    text.push_back('\0');
    DWORD dwAddress = 0, dwMask = 0;
    (void)ParseSubnet(text.data(), &dwAddress, &dwMask);
}

// Every part lies within the text; a request judged well formed was seen whole.
void ControlRequest(const uint8_t* a_p, size_t a_n)
{
    const std::string_view text(reinterpret_cast<const char*>(a_p), a_n);
    const q7::ControlRequest request = q7::ParseControlRequest(text);
    for (std::string_view part : {request.method, request.path, request.query, request.headers})
        if (!part.empty() && (part.data() < text.data() || part.data() + part.size() > text.data() + text.size()))
            __builtin_trap();
    if (request.wellFormed && !request.complete)
        __builtin_trap();
    const std::string_view verb = q7::QueryVerb(request.query);
    if (request.query.substr(0, verb.size()) != verb)
        __builtin_trap();
    (void)q7::QueryHoldsFlag(request.query, "LOGFILE_INFO");
    (void)q7::isRequestFromLocalHost(CString(request.headers.data(), static_cast<int>(request.headers.size())));
}

void DataSequence(const uint8_t* a_p, size_t a_n)
{
    if (a_n < sizeof(IPCPacket))
        return;
    const int h = FilledPipe(a_p, a_n);
    if (h < 0)
        return;
    IPCPacket packet;
    try {
        IPCReadPacket(h, &packet);
        const int nTotal = packet.type == 1 ? packet.data.totalLength : 0;
        const CString text = IPCReadData(h, &packet);
        if (text.GetLength() > (nTotal > 0 ? nTotal : 0))
            __builtin_trap();
    } catch (const UException&) {
        // A short packet: the front end ends, as on a broken pipe.
    }
    ::close(h);
}

// The patched text always gives back the file it was made from; any edit of it gives back
// something without a crash.
void HostsFile(const uint8_t* a_p, size_t a_n)
{
    std::string_view input(reinterpret_cast<const char*>(a_p), a_n);
    const size_t first = input.find('\xff');
    const size_t second = first == std::string_view::npos ? first : input.find('\xff', first + 1);
    if (second == std::string_view::npos)
        return;
    std::vector<hostsfile::Entry> entries;
    for (hostsfile::Entry& e : hostsfile::ParseRecord(input.substr(0, first))) {
        bool bSafe = true; // the patcher drops pieces holding control characters
        for (char c : e.name + e.address)
            bSafe = bSafe && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
        if (bSafe)
            entries.push_back(std::move(e));
    }
    const std::string_view saved = input.substr(first + 1, second - first - 1);
    const std::string_view edit = input.substr(second + 1);
    const std::string patched = hostsfile::Patched(saved, entries);
    if (saved.find(kPatchMarker) == std::string_view::npos && hostsfile::Unpatched(patched, saved, entries) != saved)
        __builtin_trap();
    (void)hostsfile::Unpatched(patched + std::string(edit), saved, entries);
    (void)hostsfile::Unpatched(std::string(edit) + patched, saved, entries);
    (void)hostsfile::Unpatched(edit, saved, hostsfile::EntriesOfLastBlock(edit));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    // One pipe's buffer, below the configuration's limit: the writer never blocks.
    if (a_nSize < 1 || a_nSize > 60000)
        return 0;
    static fuzz::DiscardLog s_log;
    errorLog = &s_log;
    const uint8_t* p = a_pData + 1;
    const size_t n = a_nSize - 1;
    switch (a_pData[0] % 5) {
    case 0:
        StartConfiguration(p, n);
        break;
    case 1:
        ControlRequest(p, n);
        break;
    case 2:
        SubnetItem(p, n);
        break;
    case 3:
        DataSequence(p, n);
        break;
    default:
        HostsFile(p, n);
        break;
    }
    return 0;
}
