// The DTLS channel's gathering and receiving filter BIOs (see dtls_gather.h).
#include "dtls_gather.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

int GatherWrite(BIO* a_pBio, const char* a_pData, int a_nLength) {
  return static_cast<UDtlsGather*>(BIO_get_data(a_pBio))->write(a_pBio, a_pData, a_nLength);
}

long GatherCtrl(BIO* a_pBio, int a_nCmd, long a_nNum, void* a_pPtr) {
  BIO* pNext = BIO_next(a_pBio);
  if (pNext == nullptr) return 0;
  if (a_nCmd == BIO_CTRL_FLUSH) static_cast<UDtlsGather*>(BIO_get_data(a_pBio))->flush();
  return BIO_ctrl(pNext, a_nCmd, a_nNum, a_pPtr);
}

int GatherCreate(BIO* a_pBio) {
  BIO_set_init(a_pBio, 1);
  return 1;
}

const BIO_METHOD* GatherMethod() {
  static BIO_METHOD* s_pMethod = [] {
    BIO_METHOD* p = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "DTLS gather");
    if (p != nullptr) {
      BIO_meth_set_write(p, GatherWrite);
      BIO_meth_set_ctrl(p, GatherCtrl);
      BIO_meth_set_create(p, GatherCreate);
    }
    return p;
  }();
  return s_pMethod;
}

int ReceiveRead(BIO* a_pBio, char* a_pOut, int a_nSize) {
  return static_cast<UDtlsReceive*>(BIO_get_data(a_pBio))->read(a_pBio, a_pOut, a_nSize);
}

long ReceiveCtrl(BIO* a_pBio, int a_nCmd, long a_nNum, void* a_pPtr) {
  BIO* pNext = BIO_next(a_pBio);
  if (pNext == nullptr) return 0;
  if (a_nCmd == BIO_CTRL_PENDING && static_cast<UDtlsReceive*>(BIO_get_data(a_pBio))->pending()) return 1;
  return BIO_ctrl(pNext, a_nCmd, a_nNum, a_pPtr);
}

const BIO_METHOD* ReceiveMethod() {
  static BIO_METHOD* s_pMethod = [] {
    BIO_METHOD* p = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "DTLS receive");
    if (p != nullptr) {
      BIO_meth_set_read(p, ReceiveRead);
      BIO_meth_set_ctrl(p, ReceiveCtrl);
      BIO_meth_set_create(p, GatherCreate);
    }
    return p;
  }();
  return s_pMethod;
}

}  // namespace

BIO* UDtlsReceive::makeBio(BIO* a_pNext, int a_hSocket) {
  const BIO_METHOD* pMethod = ReceiveMethod();
  BIO* pBio = pMethod != nullptr ? BIO_new(pMethod) : nullptr;
  if (pBio == nullptr) return nullptr;
  BIO_set_data(pBio, this);
  m_hSocket = a_hSocket;
  discard();
  BIO_up_ref(a_pNext);  // the write side keeps its own reference
  BIO_push(pBio, a_pNext);
  return pBio;
}

void UDtlsReceive::fill() {
  if (m_buffer.empty()) m_buffer.resize(static_cast<size_t>(kMaxDatagrams) * kMaxDatagram);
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
  do r = ::recvmmsg(m_hSocket, messages, kMaxDatagrams, MSG_DONTWAIT, nullptr);
  while (r < 0 && errno == EINTR);
  if (r <= 0) return;  // none waits, or a failure the datagram BIO's own read reports
  ++m_nBatches;
  for (int i = 0; i < r; ++i)
    m_lengths[i] = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 ? -1 : static_cast<int>(messages[i].msg_len);
  m_nCount = r;
}

int UDtlsReceive::read(BIO* a_pBio, char* a_pOut, int a_nSize) {
  BIO_clear_retry_flags(a_pBio);
  if (a_pOut == nullptr || a_nSize <= 0) return 0;
  for (int nFills = 0; nFills < 2; ++nFills) {
    while (pending() && m_lengths[m_nNext] < 0) ++m_nNext;  // cut datagrams go
    if (pending()) {
      const int n = std::min(m_lengths[m_nNext], a_nSize);
      std::memcpy(a_pOut, m_buffer.data() + static_cast<size_t>(m_nNext) * kMaxDatagram, static_cast<size_t>(n));
      ++m_nNext;
      return n;
    }
    if (m_hSocket < 0 || nFills > 0) break;
    fill();
  }
  const int r = BIO_read(BIO_next(a_pBio), a_pOut, a_nSize);
  BIO_copy_next_retry(a_pBio);
  return r;
}

BIO* UDtlsGather::makeBio(BIO* a_pNext, int a_hSocket) {
  const BIO_METHOD* pMethod = GatherMethod();
  BIO* pBio = pMethod != nullptr ? BIO_new(pMethod) : nullptr;
  if (pBio == nullptr) return nullptr;
  BIO_set_data(pBio, this);
  m_hSocket = a_hSocket;
  m_nCount = 0;
  m_bGathering = false;
  BIO_up_ref(a_pNext);  // the read side keeps its own reference
  BIO_push(pBio, a_pNext);
  return pBio;
}

int UDtlsGather::setGathering(bool a_bOn) {
  if (a_bOn && m_buffer.empty()) m_buffer.resize(static_cast<size_t>(kMaxDatagrams) * kMaxDatagram);
  m_bGathering = a_bOn && m_hSocket >= 0;
  return a_bOn ? 0 : flush();
}

int UDtlsGather::write(BIO* a_pBio, const char* a_pData, int a_nLength) {
  if (m_bGathering && a_nLength > 0 && a_nLength <= kMaxDatagram) {
    if (m_nCount == kMaxDatagrams && flush() != 0) return -1;
    std::memcpy(m_buffer.data() + static_cast<size_t>(m_nCount) * kMaxDatagram, a_pData, static_cast<size_t>(a_nLength));
    m_lengths[m_nCount++] = a_nLength;
    return a_nLength;
  }
  if (m_nCount > 0 && flush() != 0) return -1;
  BIO_clear_retry_flags(a_pBio);
  const int r = BIO_write(BIO_next(a_pBio), a_pData, a_nLength);
  BIO_copy_next_retry(a_pBio);
  return r;
}

int UDtlsGather::flush() {
  mmsghdr messages[kMaxDatagrams];
  iovec parts[kMaxDatagrams];
  std::memset(messages, 0, sizeof(messages));
  for (int i = 0; i < m_nCount; ++i) {
    parts[i].iov_base = m_buffer.data() + static_cast<size_t>(i) * kMaxDatagram;
    parts[i].iov_len = static_cast<size_t>(m_lengths[i]);
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int nSent = 0;
  while (nSent < m_nCount) {
    const int r = ::sendmmsg(m_hSocket, messages + nSent, static_cast<unsigned>(m_nCount - nSent), 0);
    if (r > 0) {
      nSent += r;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // As on any datagram link, a full queue loses what is left; any other error ends the channel.
    const bool bLost = r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS);
    m_nCount = 0;
    return bLost ? 0 : -1;
  }
  m_nCount = 0;
  return 0;
}
