// The DTLS channel's filter BIOs between OpenSSL and the datagram BIO of its connected socket.
// Write side: while gathering, every record OpenSSL writes is kept as a datagram of its own, and
// flush() sends them all with one sendmmsg, a run of equal records as one segmented buffer
// (UDP_SEGMENT) where the path allows it; otherwise each write goes straight down.
// Read side: every datagram waiting is taken with one recvmmsg and handed to OpenSSL one at a time,
// so that a burst costs one system call and the check for more finds them without one; with none
// waiting the read goes down to the datagram BIO (and its receive time-out) as before.
#pragma once

#include <openssl/bio.h>

#include <vector>

class UDtlsGather {
public:
    static constexpr int kMaxDatagrams = 64;
    static constexpr int kMaxDatagram = 2048; // larger records go straight down, in order

    // The filter over a_pNext for a socket connected to the peer; SSL_set_bio owns the result.
    BIO* makeBio(BIO* a_pNext, int a_hSocket);
    // Gathering on or off; off sends what was gathered. → -1 when the socket refused it.
    int setGathering(bool a_bOn);
    void discard()
    {
        m_nCount = 0;
        m_bGathering = false;
    }

    int write(BIO* a_pBio, const char* a_pData, int a_nLength);
    int flush();

private:
    static constexpr int kMaxSegments = 64;          // the kernel's limit per segmented send
    static constexpr int kMaxSegmentedBytes = 65000; // one IP datagram's payload at most
    bool m_bGathering = false;
    bool m_bNoSegmentation = false; // the path refused a segmented send
    int m_hSocket = -1;
    int m_nCount = 0;
    int m_lengths[kMaxDatagrams] = {};
    std::vector<unsigned char> m_buffer; // made at the first gathering
};

class UDtlsReceive {
public:
    static constexpr int kMaxDatagrams = 32;
    static constexpr int kMaxDatagram = 2048; // a longer one arrives cut and is dropped, as a bad record

    // The filter over a_pNext for a socket connected to the peer; SSL_set0_rbio owns the result.
    BIO* makeBio(BIO* a_pNext, int a_hSocket);
    // Datagrams taken from the socket and not yet read.
    bool pending() const { return m_nNext < m_nCount; }
    void discard() { m_nNext = m_nCount = 0; }
    // The recvmmsg calls that brought datagrams.
    unsigned long batches() const { return m_nBatches; }

    int read(BIO* a_pBio, char* a_pOut, int a_nSize);

private:
    void fill();

    int m_hSocket = -1;
    int m_nCount = 0;
    int m_nNext = 0;
    int m_lengths[kMaxDatagrams] = {};
    unsigned long m_nBatches = 0;
    std::vector<unsigned char> m_buffer; // made at the first read
};
