// The DTLS channel's write side: a filter BIO between OpenSSL and the datagram BIO. While
// gathering, every record OpenSSL writes is kept as a datagram of its own, and flush() sends them
// all with one sendmmsg on the connected socket; otherwise each write goes straight down.
#pragma once

#include <openssl/bio.h>

#include <vector>

class UDtlsGather {
 public:
  static constexpr int kMaxDatagrams = 64;
  static constexpr int kMaxDatagram = 2048;  // larger records go straight down, in order

  // The filter over a_pNext for a socket connected to the peer; SSL_set_bio owns the result.
  BIO* makeBio(BIO* a_pNext, int a_hSocket);
  // Gathering on or off; off sends what was gathered. → -1 when the socket refused it.
  int setGathering(bool a_bOn);
  void discard() { m_nCount = 0; m_bGathering = false; }

  int write(BIO* a_pBio, const char* a_pData, int a_nLength);
  int flush();

 private:
  bool m_bGathering = false;
  int m_hSocket = -1;
  int m_nCount = 0;
  int m_lengths[kMaxDatagrams] = {};
  std::vector<unsigned char> m_buffer;  // made at the first gathering
};
