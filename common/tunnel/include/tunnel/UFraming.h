// Sans-I/O codecs of the two tunnel framings (no channel, no allocation per frame).
// Fast framing: 4-byte header (marker 0x51, 0, 16-bit big-endian length N) then N bytes of
// PPP frame (FF 03, protocol, information). HDLC framing (RFC 1662): 7E, escaped frame and
// FCS-16 (least significant byte first), 7E. Used by the framing channels and the PPP channel.
#pragma once

#include <base/types.h>
#include <tunnel/Protocol.h>

#include <cstddef>

// ---- fast framing ----

enum Q7_HEADER_RESULT {
    Q7_HEADER_NEED_MORE = 0, // fewer than 4 bytes so far
    Q7_HEADER_OK = 1,        // *a_pnFrameLength holds N
    Q7_HEADER_BAD = -1,      // wrong marker, reserved byte not 0, N outside 4..16384
};

// Checks the header at a_p (a_n bytes present).
int Q7ParseHeader(const BYTE* a_p, int a_n, int* a_pnFrameLength);
// Writes the header for a frame of a_nFrameLength bytes at a_p (4 bytes).
inline void Q7WriteHeader(BYTE* a_p, int a_nFrameLength)
{
    a_p[0] = tunnel_protocol::kFastFrameMarker;
    a_p[1] = tunnel_protocol::kFastFrameReserved;
    a_p[2] = static_cast<BYTE>((a_nFrameLength >> 8) & 0xFF);
    a_p[3] = static_cast<BYTE>(a_nFrameLength & 0xFF);
}

// The PPP protocol and information of a PPP frame, accepting a frame without FF 03 and a
// 1-byte protocol field (first byte odd). → false when no protocol field can be read.
bool PPPSplitFrame(const BYTE* a_p, int a_n, WORD* a_pwProtocol, int* a_pnInfoOffset);

// Reassembles fast-framing frames from a byte stream in a fixed input buffer: append what the
// transport gave at tail() (room() bytes free), then take whole frames with next(). A partial
// frame is moved to the front only when the space behind it could not hold a largest frame.
class UQ7FrameAssembler {
public:
    enum { BUFFER_SIZE = 20480 };

    BYTE* tail()
    {
        compact();
        return m_buffer + m_nEnd;
    }
    int room()
    {
        compact();
        return BUFFER_SIZE - m_nEnd;
    }
    void commit(int a_n) { m_nEnd += a_n; }
    // The next whole frame (header included) at *a_pp, *a_pn bytes, consumed:
    // Q7_HEADER_OK, Q7_HEADER_NEED_MORE (nothing consumed) or Q7_HEADER_BAD.
    int next(const BYTE** a_pp, int* a_pn);
    // True when a whole frame is waiting.
    bool hasFrame() const;
    const BYTE* head() const { return m_buffer + m_nStart; }
    int pending() const { return m_nEnd - m_nStart; }
    void clear() { m_nStart = m_nEnd = 0; }

private:
    BYTE m_buffer[BUFFER_SIZE];
    int m_nStart = 0;
    int m_nEnd = 0;
    void compact();
};

// ---- HDLC framing (RFC 1662) ----

inline constexpr WORD kHdlcInitFcs = 0xFFFF;
inline constexpr WORD kHdlcGoodFcs = 0xF0B8;
inline constexpr BYTE kHdlcFlag = 0x7E;
inline constexpr BYTE kHdlcEscape = 0x7D;
inline constexpr BYTE kHdlcEscapeXor = 0x20;

// FCS-16 of RFC 1662 C.2, continued from a_wFcs.
WORD HDLCFcs16(WORD a_wFcs, const BYTE* a_p, size_t a_n);
// True when the sender escapes the byte (0x7D, 0x7E and, with a_dwAccm's bit set, below 0x20).
inline bool HDLCNeedsEscape(BYTE a_b, DWORD a_dwAccm = tunnel_protocol::kHdlcDefaultAccm)
{
    return a_b == kHdlcFlag || a_b == kHdlcEscape || (a_b < 0x20 && ((a_dwAccm >> a_b) & 1u) != 0);
}
// Largest encoding of an n-byte frame: every byte and the FCS escaped, two flags.
inline constexpr int HDLCMaxEncodedSize(int a_n)
{
    return 2 * (a_n + 2) + 2;
}
// Encodes one PPP frame as 7E ... FCS 7E. → bytes written, -1 when a_nCapacity is too small.
int HDLCEncodeFrame(const BYTE* a_pFrame, int a_n, BYTE* a_pOut, int a_nCapacity);

// Stream decoder: feed bytes as they come; each good frame (without FCS) is handed to the
// callback. Frames with a bad FCS, shorter than 4 bytes, longer than the largest frame or
// aborted (7D 7E) are dropped and counted. Consecutive frames may share a flag.
class UHDLCDecoder {
public:
    enum { MAX_FRAME = tunnel_protocol::kFastFrameMaxLength, MIN_FRAME = 4 };

    // Feeds bytes; a_fnFrame(const BYTE* frame, int length) is called for each finished frame
    // (the bytes are valid only during the call). Stops early and returns the number of bytes
    // consumed when the callback returns false (the next Feed goes on from there).
    template <class F>
    int Feed(const BYTE* a_p, int a_n, F&& a_fnFrame)
    {
        for (int i = 0; i < a_n; ++i) {
            BYTE b = a_p[i];
            if (b == kHdlcFlag) {
                bool bKeepGoing = true;
                if (m_nLength > 0 || m_bOverflow) {
                    // 7D 7E aborts the frame (RFC 1662 4.4), whatever its FCS says.
                    if (!m_bOverflow && !m_bEscape && m_nLength >= MIN_FRAME + 2 &&
                        HDLCFcs16(kHdlcInitFcs, m_buffer, static_cast<size_t>(m_nLength)) == kHdlcGoodFcs)
                        bKeepGoing = a_fnFrame(static_cast<const BYTE*>(m_buffer), m_nLength - 2);
                    else
                        ++m_nDropped;
                }
                Reset();
                if (!bKeepGoing)
                    return i + 1;
                continue;
            }
            if (b == kHdlcEscape) {
                m_bEscape = true;
                continue;
            }
            if (m_bEscape) {
                b ^= kHdlcEscapeXor;
                m_bEscape = false;
            }
            if (m_nLength < MAX_FRAME + 2)
                m_buffer[m_nLength++] = b;
            else
                m_bOverflow = true;
        }
        return a_n;
    }

    void Reset()
    {
        m_nLength = 0;
        m_bEscape = false;
        m_bOverflow = false;
    }
    int getPending() const { return m_nLength; }
    unsigned getDropped() const { return m_nDropped; }

private:
    BYTE m_buffer[MAX_FRAME + 2];
    int m_nLength = 0;
    bool m_bEscape = false;
    bool m_bOverflow = false;
    unsigned m_nDropped = 0;
};
