// The DTLS channel's gathering and receiving filter BIOs (see dtls_gather.h).
#include "dtls_gather.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

int GatherWrite(BIO* a_pBio, const char* a_pData, int a_nLength)
{
    return static_cast<UDtlsGather*>(BIO_get_data(a_pBio))->write(a_pBio, a_pData, a_nLength);
}

long GatherCtrl(BIO* a_pBio, int a_nCmd, long a_nNum, void* a_pPtr)
{
    BIO* pNext = BIO_next(a_pBio);
    if (pNext == nullptr)
        return 0;
    if (a_nCmd == BIO_CTRL_FLUSH)
        static_cast<UDtlsGather*>(BIO_get_data(a_pBio))->flush();
    return BIO_ctrl(pNext, a_nCmd, a_nNum, a_pPtr);
}

int FilterCreate(BIO* a_pBio)
{
    BIO_set_init(a_pBio, 1);
    return 1;
}

// A filter method with the given read or write side; made once per process.
BIO_METHOD* NewFilterMethod(const char* a_pszName, int (*a_pfnRead)(BIO*, char*, int),
                            int (*a_pfnWrite)(BIO*, const char*, int), long (*a_pfnCtrl)(BIO*, int, long, void*))
{
    BIO_METHOD* p = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, a_pszName);
    if (p == nullptr)
        return nullptr;
    if (a_pfnRead != nullptr)
        BIO_meth_set_read(p, a_pfnRead);
    if (a_pfnWrite != nullptr)
        BIO_meth_set_write(p, a_pfnWrite);
    BIO_meth_set_ctrl(p, a_pfnCtrl);
    BIO_meth_set_create(p, FilterCreate);
    return p;
}

// The filter of a_pMethod for a_pOwner over a_pNext, which keeps a reference of its own for the
// other side's chain.
BIO* PushFilter(const BIO_METHOD* a_pMethod, void* a_pOwner, BIO* a_pNext)
{
    BIO* pBio = a_pMethod != nullptr ? BIO_new(a_pMethod) : nullptr;
    if (pBio == nullptr)
        return nullptr;
    BIO_set_data(pBio, a_pOwner);
    BIO_up_ref(a_pNext);
    BIO_push(pBio, a_pNext);
    return pBio;
}

int ReceiveRead(BIO* a_pBio, char* a_pOut, int a_nSize)
{
    return static_cast<UDtlsReceive*>(BIO_get_data(a_pBio))->read(a_pBio, a_pOut, a_nSize);
}

long ReceiveCtrl(BIO* a_pBio, int a_nCmd, long a_nNum, void* a_pPtr)
{
    BIO* pNext = BIO_next(a_pBio);
    if (pNext == nullptr)
        return 0;
    if (a_nCmd == BIO_CTRL_PENDING && static_cast<UDtlsReceive*>(BIO_get_data(a_pBio))->pending())
        return 1;
    return BIO_ctrl(pNext, a_nCmd, a_nNum, a_pPtr);
}

} // namespace

BIO* UDtlsReceive::makeBio(BIO* a_pNext, int a_hSocket)
{
    static const BIO_METHOD* s_pMethod = NewFilterMethod("DTLS receive", ReceiveRead, nullptr, ReceiveCtrl);
    BIO* pBio = PushFilter(s_pMethod, this, a_pNext);
    if (pBio == nullptr)
        return nullptr;
    m_hSocket = a_hSocket;
    discard();
    return pBio;
}

void UDtlsReceive::fill()
{
    if (m_buffer.empty())
        m_buffer.resize(static_cast<size_t>(kMaxDatagrams) * kMaxDatagram);
    mmsghdr messages[kMaxDatagrams];
    iovec parts[kMaxDatagrams];
    std::memset(messages, 0, sizeof(messages));
    for (int i = 0; i < kMaxDatagrams; ++i) {
        parts[i].iov_base = m_buffer.data() + static_cast<size_t>(i) * kMaxDatagram;
        parts[i].iov_len = kMaxDatagram;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    m_nNext = m_nCount = 0;
    int r;
    do
        r = ::recvmmsg(m_hSocket, messages, kMaxDatagrams, MSG_DONTWAIT, nullptr);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return; // none waits, or a failure the datagram BIO's own read reports
    ++m_nBatches;
    for (int i = 0; i < r; ++i)
        m_lengths[i] = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 ? -1 : static_cast<int>(messages[i].msg_len);
    m_nCount = r;
}

int UDtlsReceive::read(BIO* a_pBio, char* a_pOut, int a_nSize)
{
    BIO_clear_retry_flags(a_pBio);
    if (a_pOut == nullptr || a_nSize <= 0)
        return 0;
    if (!pending() && m_hSocket >= 0)
        fill();
    while (pending() && m_lengths[m_nNext] < 0)
        ++m_nNext; // cut datagrams go
    if (pending()) {
        const int n = std::min(m_lengths[m_nNext], a_nSize);
        std::memcpy(a_pOut, m_buffer.data() + static_cast<size_t>(m_nNext) * kMaxDatagram, static_cast<size_t>(n));
        ++m_nNext;
        return n;
    }
    const int r = BIO_read(BIO_next(a_pBio), a_pOut, a_nSize);
    BIO_copy_next_retry(a_pBio);
    return r;
}

BIO* UDtlsGather::makeBio(BIO* a_pNext, int a_hSocket)
{
    static const BIO_METHOD* s_pMethod = NewFilterMethod("DTLS gather", nullptr, GatherWrite, GatherCtrl);
    BIO* pBio = PushFilter(s_pMethod, this, a_pNext);
    if (pBio == nullptr)
        return nullptr;
    m_hSocket = a_hSocket;
    m_nCount = 0;
    m_bGathering = false;
    // Only UDP cuts a segmented buffer: any other socket would carry the run as one datagram.
    int nProtocol = 0;
    socklen_t nSize = sizeof(nProtocol);
    m_bNoSegmentation =
        ::getsockopt(a_hSocket, SOL_SOCKET, SO_PROTOCOL, &nProtocol, &nSize) != 0 || nProtocol != IPPROTO_UDP;
    return pBio;
}

int UDtlsGather::setGathering(bool a_bOn)
{
    if (a_bOn && m_buffer.empty())
        m_buffer.resize(static_cast<size_t>(kMaxDatagrams) * kMaxDatagram);
    m_bGathering = a_bOn && m_hSocket >= 0;
    return a_bOn ? 0 : flush();
}

int UDtlsGather::write(BIO* a_pBio, const char* a_pData, int a_nLength)
{
    if (m_bGathering && a_nLength > 0 && a_nLength <= kMaxDatagram) {
        if (m_nCount == kMaxDatagrams && flush() != 0)
            return -1;
        std::memcpy(m_buffer.data() + static_cast<size_t>(m_nCount) * kMaxDatagram, a_pData,
                    static_cast<size_t>(a_nLength));
        m_lengths[m_nCount++] = a_nLength;
        return a_nLength;
    }
    if (m_nCount > 0 && flush() != 0)
        return -1;
    BIO_clear_retry_flags(a_pBio);
    const int r = BIO_write(BIO_next(a_pBio), a_pData, a_nLength);
    BIO_copy_next_retry(a_pBio);
    return r;
}

int UDtlsGather::flush()
{
    // A run of records of one length (the last may be shorter) goes down as one buffer that the
    // kernel cuts into those datagrams (UDP segmentation offload): one pass of the stack for the
    // run, the same datagrams on the wire.
    mmsghdr messages[kMaxDatagrams];
    iovec parts[kMaxDatagrams];
    int firsts[kMaxDatagrams + 1] = {};
    alignas(cmsghdr) char controls[kMaxDatagrams][CMSG_SPACE(sizeof(uint16_t))];
    std::memset(messages, 0, sizeof(messages));
    int nMessages = 0;
    for (int i = 0; i < m_nCount;) {
        int nRun = 1;
        const int nLength = m_lengths[i];
        if (!m_bNoSegmentation) {
            const int nMaxRun = std::min(kMaxSegments, kMaxSegmentedBytes / nLength);
            while (i + nRun < m_nCount && nRun < nMaxRun && m_lengths[i + nRun] == nLength)
                ++nRun;
            if (i + nRun < m_nCount && nRun < nMaxRun && m_lengths[i + nRun] < nLength)
                ++nRun;
        }
        mmsghdr& m = messages[nMessages];
        for (int k = 0; k < nRun; ++k) {
            parts[i + k].iov_base = m_buffer.data() + static_cast<size_t>(i + k) * kMaxDatagram;
            parts[i + k].iov_len = static_cast<size_t>(m_lengths[i + k]);
        }
        m.msg_hdr.msg_iov = &parts[i];
        m.msg_hdr.msg_iovlen = static_cast<size_t>(nRun);
        if (nRun > 1) {
            m.msg_hdr.msg_control = controls[nMessages];
            m.msg_hdr.msg_controllen = sizeof(controls[nMessages]);
            cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            const auto nSegment = static_cast<uint16_t>(nLength);
            std::memcpy(CMSG_DATA(c), &nSegment, sizeof(nSegment));
        }
        firsts[nMessages++] = i;
        i += nRun;
    }
    firsts[nMessages] = m_nCount;
    int nSent = 0;
    while (nSent < nMessages) {
        const int r = ::sendmmsg(m_hSocket, messages + nSent, static_cast<unsigned>(nMessages - nSent), 0);
        if (r > 0) {
            nSent += r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EIO || errno == EINVAL) && messages[nSent].msg_hdr.msg_iovlen > 1 &&
            !m_bNoSegmentation) {
            // A path that cannot segment (no checksum offload, IPsec): the rest one by one.
            m_bNoSegmentation = true;
            const int nFirst = firsts[nSent];
            std::memmove(m_buffer.data(), m_buffer.data() + static_cast<size_t>(nFirst) * kMaxDatagram,
                         static_cast<size_t>(m_nCount - nFirst) * kMaxDatagram);
            std::memmove(m_lengths, m_lengths + nFirst, static_cast<size_t>(m_nCount - nFirst) * sizeof(int));
            m_nCount -= nFirst;
            return flush();
        }
        // As on any datagram link, a full queue loses what is left; any other error ends the channel.
        const bool bLost = r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS);
        m_nCount = 0;
        return bLost ? 0 : -1;
    }
    m_nCount = 0;
    return 0;
}
