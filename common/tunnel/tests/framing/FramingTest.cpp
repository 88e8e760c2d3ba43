// Fast framing and HDLC framing: codecs and the framing channels over the in-memory channel.
#include <tunnel/UFraming.h>
#include <tunnel/UHDLCToQ7ConvertorChannel.h>
#include <tunnel/UQ7FramePacketizerChannel.h>

#include <base/UPropertyList.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "URecordingLog.h"
#include "UTestChannel.h"

namespace {

using Bytes = std::string;

// A PPP frame of n bytes: FF 03, protocol 0x0021, a counting payload.
Bytes PppFrame(int n, int seed = 0)
{
    Bytes f("\xFF\x03\x00\x21", 4);
    while (static_cast<int>(f.size()) < n)
        f += static_cast<char>((f.size() * 7 + seed) & 0xFF);
    f.resize(static_cast<size_t>(n));
    return f;
}

Bytes Framed(const Bytes& a_frame)
{
    Bytes h = "\x51";
    h += '\0';
    h += static_cast<char>(a_frame.size() >> 8);
    h += static_cast<char>(a_frame.size() & 0xFF);
    return h + a_frame;
}

// RFC 1662 framing written out independently: flag, escaped bytes and FCS, flag.
Bytes HdlcByHand(const Bytes& a_frame)
{
    // Bitwise FCS-16 (RFC 1662 C.2 polynomial, reflected).
    unsigned fcs = 0xFFFF;
    for (unsigned char c : a_frame) {
        fcs ^= c;
        for (int i = 0; i < 8; ++i)
            fcs = (fcs & 1) ? (fcs >> 1) ^ 0x8408 : fcs >> 1;
    }
    fcs ^= 0xFFFF;
    Bytes body = a_frame;
    body += static_cast<char>(fcs & 0xFF);
    body += static_cast<char>(fcs >> 8);
    Bytes out = "\x7E";
    for (unsigned char c : body) {
        if (c < 0x20 || c == 0x7D || c == 0x7E) {
            out += '\x7D';
            out += static_cast<char>(c ^ 0x20);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\x7E";
}

std::vector<Bytes> ReadAll(IUChannel& a_ch, int a_nMaxCalls)
{
    std::vector<Bytes> frames;
    std::vector<unsigned char> buf(UQ7FramePacketizerChannel::INPUT_BUFFER_SIZE);
    for (int i = 0; i < a_nMaxCalls; ++i) {
        int r = a_ch.Read(buf.data(), static_cast<int>(buf.size()));
        if (r < 0)
            break;
        if (r > 0)
            frames.emplace_back(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(r));
    }
    return frames;
}

} // namespace

TEST(FCS16, KnownVectorsAndTheGoodFcsProperty)
{
    struct Row {
        Bytes data;
        WORD fcs; // the transmitted value (complemented)
    } rows[] = {
        {"123456789", 0x906E}, // the CRC-16/X-25 check value
        {"", 0x0000},
        {Bytes("\xFF\x03\xC0\x21\x01\x01\x00\x04", 8), 0xB5D1}, // an empty LCP Configure-Request
    };
    for (Row& row : rows) {
        WORD got = static_cast<WORD>(
            HDLCFcs16(kHdlcInitFcs, reinterpret_cast<const BYTE*>(row.data.data()), row.data.size()) ^ 0xFFFF);
        Bytes hand = HdlcByHand(row.data);
        EXPECT_EQ(got, row.fcs) << row.data;
        // The FCS over data and transmitted FCS is the good FCS.
        Bytes withFcs = row.data;
        withFcs += static_cast<char>(got & 0xFF);
        withFcs += static_cast<char>(got >> 8);
        EXPECT_EQ(HDLCFcs16(kHdlcInitFcs, reinterpret_cast<const BYTE*>(withFcs.data()), withFcs.size()), kHdlcGoodFcs);
        // And the encoder agrees with the framing written out by hand.
        BYTE out[64];
        int n = HDLCEncodeFrame(reinterpret_cast<const BYTE*>(row.data.data()), static_cast<int>(row.data.size()), out,
                                sizeof(out));
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n)), hand);
    }
}

TEST(HDLC, EscapeTableCoversFlagEscapeAndControlCharacters)
{
    for (int b = 0; b < 256; ++b) {
        bool expected = b < 0x20 || b == 0x7D || b == 0x7E;
        EXPECT_EQ(HDLCNeedsEscape(static_cast<BYTE>(b)), expected) << b;
    }
    // With an ACCM of 0 only the flag and the escape are escaped.
    EXPECT_FALSE(HDLCNeedsEscape(0x11, 0));
    EXPECT_TRUE(HDLCNeedsEscape(0x7E, 0));
    EXPECT_TRUE(HDLCNeedsEscape(0x11, 1u << 0x11));
    // Every byte value once: the encoding carries no raw control byte, flag or escape inside.
    Bytes all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    std::vector<BYTE> out(HDLCMaxEncodedSize(256));
    int n = HDLCEncodeFrame(reinterpret_cast<const BYTE*>(all.data()), 256, out.data(), static_cast<int>(out.size()));
    ASSERT_GT(n, 0);
    for (int i = 1; i < n - 1; ++i) {
        EXPECT_NE(out[i], 0x7E);
        EXPECT_GE(out[i], 0x20);
        if (out[i] == 0x7D)
            ++i;
    }
    EXPECT_EQ(HDLCEncodeFrame(reinterpret_cast<const BYTE*>(all.data()), 256, out.data(), 10), -1);
}

TEST(HDLC, DecoderTakesFramesCutAnywhereAndDropsBadOnes)
{
    Bytes f1 = PppFrame(40, 1), f2 = Bytes("\xFF\x03\xC0\x21\x09\x7E\x7D\x11", 8), f3 = PppFrame(300, 3);
    Bytes e1 = HdlcByHand(f1), e2 = HdlcByHand(f2), e3 = HdlcByHand(f3);
    Bytes bad = e1;
    bad[5] ^= 0x01; // corrupt a payload byte: the FCS fails
    // A whole frame with a good FCS, but aborted by 7D 7E.
    Bytes aborted = e1.substr(0, e1.size() - 1) + "\x7D\x7E";
    // Shared flag between e2 and e3; a frame too short; leading noise before the first flag.
    Bytes stream = "noise" + e1 + bad + aborted + e2.substr(0, e2.size() - 1) + e3 + HdlcByHand("\xFF\x03") + "\x7E";
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        UHDLCDecoder d;
        std::vector<Bytes> got;
        auto sink = [&](const BYTE* p, int n) {
            got.emplace_back(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
            return true;
        };
        d.Feed(reinterpret_cast<const BYTE*>(stream.data()), static_cast<int>(cut), sink);
        d.Feed(reinterpret_cast<const BYTE*>(stream.data()) + cut, static_cast<int>(stream.size() - cut), sink);
        ASSERT_EQ(got.size(), 3u) << "cut at " << cut;
        EXPECT_EQ(got[0], f1);
        EXPECT_EQ(got[1], f2);
        EXPECT_EQ(got[2], f3);
        EXPECT_EQ(d.getDropped(), 4u); // noise, the corrupted frame, the aborted one, the short one
    }
}

TEST(Q7Header, AcceptsTheLengthRangeAndRefusesBadHeaders)
{
    struct Row {
        Bytes header;
        int result;
        int length;
    } rows[] = {
        {Bytes("\x51\x00\x00\x04", 4), Q7_HEADER_OK, 4},
        {Bytes("\x51\x00\x40\x00", 4), Q7_HEADER_OK, 16384},
        {Bytes("\x51\x00\x40\x01", 4), Q7_HEADER_BAD, 0},
        {Bytes("\x51\x00\x00\x03", 4), Q7_HEADER_BAD, 0},
        {Bytes("\x51\x01\x00\x10", 4), Q7_HEADER_BAD, 0},
        {Bytes("\x50\x00\x00\x10", 4), Q7_HEADER_BAD, 0},
        {Bytes("\x50", 1), Q7_HEADER_BAD, 0},
        {Bytes("\x51\x00\x00", 3), Q7_HEADER_NEED_MORE, 0},
        {Bytes(), Q7_HEADER_NEED_MORE, 0},
    };
    for (const Row& row : rows) {
        int n = 0;
        EXPECT_EQ(
            Q7ParseHeader(reinterpret_cast<const BYTE*>(row.header.data()), static_cast<int>(row.header.size()), &n),
            row.result);
        if (row.result == Q7_HEADER_OK) {
            EXPECT_EQ(n, row.length);
        }
    }
}

// The stream of frames cut at every byte position comes out as the same frames, one per Read.
TEST(UQ7FramePacketizerChannel, FramesSplitAtEveryPositionComeOutOnePerRead)
{
    std::vector<Bytes> frames = {PppFrame(4), PppFrame(100, 1), PppFrame(16384, 2), PppFrame(1500, 3), PppFrame(7, 4)};
    Bytes stream;
    for (const Bytes& f : frames)
        stream += Framed(f);
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        UTestChannel transport;
        if (cut > 0)
            transport.input(stream.substr(0, cut));
        if (cut < stream.size())
            transport.input(stream.substr(cut));
        UQ7FramePacketizerChannel ch(&transport);
        ASSERT_EQ(ch.Open(), 0);
        std::vector<Bytes> got = ReadAll(ch, 20);
        ASSERT_EQ(got.size(), frames.size()) << "cut at " << cut;
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(got[i], Framed(frames[i])) << i;
    }
    // One byte per transport read: still one frame per Read, never a partial one.
    UTestChannel slow;
    slow.input(stream).readCap(1);
    UQ7FramePacketizerChannel ch(&slow);
    ASSERT_EQ(ch.Open(), 0);
    std::vector<Bytes> got = ReadAll(ch, static_cast<int>(stream.size()) + 10);
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(got[i], Framed(frames[i]));
    EXPECT_EQ(ch.getType(), 17u);
}

TEST(UQ7FramePacketizerChannel, BufferedFramesAreAvailableWithoutTheTransport)
{
    UTestChannel transport;
    transport.input(Framed(PppFrame(10)) + Framed(PppFrame(20)) + Bytes("\x51\x00", 2));
    UQ7FramePacketizerChannel ch(&transport);
    EXPECT_EQ(ch.isAvailable(0), -1); // not opened
    ASSERT_EQ(ch.Open(), 0);
    unsigned char buf[64];
    EXPECT_EQ(ch.Read(buf, sizeof(buf)), 14);
    EXPECT_EQ(ch.isAvailable(0), 1); // the second frame is buffered
    EXPECT_EQ(ch.Read(buf, sizeof(buf)), 24);
    EXPECT_EQ(ch.isAvailable(0), 0); // a partial header waits for the transport
    // A buffer too small for the frame fails without losing it.
    UTestChannel t2;
    t2.input(Framed(PppFrame(40)));
    UQ7FramePacketizerChannel c2(&t2);
    ASSERT_EQ(c2.Open(), 0);
    EXPECT_EQ(c2.Read(buf, 10), -1);
    EXPECT_EQ(c2.Read(buf, sizeof(buf)), 44);
}

TEST(UQ7FramePacketizerChannel, BadOrOversizeHeaderFailsTheStream)
{
    URecordingLog log;
    const Bytes bad[] = {
        Bytes("\x51\x00\x40\x01", 4) + PppFrame(16385), // one byte over the largest frame
        Bytes("\x52\x00\x00\x08", 4) + PppFrame(8),
        Bytes("\x51\x07\x00\x08", 4) + PppFrame(8),
        Bytes("\x51\x00\x00\x02", 4) + "ab",
    };
    for (const Bytes& b : bad) {
        UTestChannel transport;
        transport.input(Framed(PppFrame(10)) + b + Framed(PppFrame(10)));
        UQ7FramePacketizerChannel ch(&transport);
        ASSERT_EQ(ch.Open(), 0);
        unsigned char buf[20480];
        EXPECT_EQ(ch.Read(buf, sizeof(buf)), 14);
        EXPECT_EQ(ch.Read(buf, sizeof(buf)), -1);
        EXPECT_EQ(ch.Read(buf, sizeof(buf)), -1); // no resynchronisation
    }
    EXPECT_GE(log.count("Framing error"), 4);
}

TEST(UQ7FramePacketizerChannel, WriteThatTheTransportCutsShortFails)
{
    Bytes frame = Framed(PppFrame(100));
    UTestChannel transport;
    transport.writeCap(50);
    UQ7FramePacketizerChannel ch(&transport);
    ASSERT_EQ(ch.Open(), 0);
    EXPECT_EQ(ch.Write(reinterpret_cast<unsigned char*>(frame.data()), 0, static_cast<int>(frame.size())), -1);
    EXPECT_FALSE(ch.isOpened());
    UTestChannel failing;
    failing.failAt(UTestChannel::OP_WRITE, 1, -1);
    UQ7FramePacketizerChannel c2(&failing);
    ASSERT_EQ(c2.Open(), 0);
    EXPECT_EQ(c2.Write(reinterpret_cast<unsigned char*>(frame.data()), 0, static_cast<int>(frame.size())), -1);
}

TEST(UQ7FramePacketizerChannel, HdlcModeDeliversFastFramesAndSendsHdlc)
{
    Bytes f1 = PppFrame(60, 5), f2 = Bytes("\xFF\x03\xC0\x21\x01\x01\x00\x04", 8);
    Bytes stream = HdlcByHand(f1) + HdlcByHand(f2);
    UTestChannel transport;
    transport.input(stream).readCap(7);
    UQ7FramePacketizerChannel ch(&transport);
    UPropertyList props;
    props.setVarAsInt("FastPPPMode", 0);
    ch.setProperties(props);
    EXPECT_TRUE(ch.isHDLCMode());
    ASSERT_EQ(ch.Open(), 0);
    std::vector<Bytes> got = ReadAll(ch, 100);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], Framed(f1));
    EXPECT_EQ(got[1], Framed(f2));
    Bytes out = Framed(f2) + Framed(f1);
    EXPECT_EQ(ch.Write(reinterpret_cast<unsigned char*>(out.data()), 0, static_cast<int>(out.size())),
              static_cast<int>(out.size()));
    EXPECT_EQ(transport.output(), HdlcByHand(f2) + HdlcByHand(f1));
}

TEST(UHDLCToQ7ConvertorChannel, ConvertsBetweenLocalHdlcAndFastFraming)
{
    Bytes f1 = PppFrame(30, 9), f2 = Bytes("\xFF\x03\xC0\x21\x05\x7D\x00\x04", 8);
    Bytes hdlc = HdlcByHand(f1) + HdlcByHand(f2);
    for (size_t cut = 0; cut <= hdlc.size(); ++cut) {
        UTestChannel transport;
        UHDLCToQ7ConvertorChannel ch(&transport);
        ASSERT_EQ(ch.Open(), 0);
        ASSERT_EQ(ch.Write(reinterpret_cast<unsigned char*>(hdlc.data()), 0, static_cast<int>(cut)),
                  static_cast<int>(cut));
        ASSERT_EQ(ch.Write(reinterpret_cast<unsigned char*>(hdlc.data()), static_cast<int>(cut),
                           static_cast<int>(hdlc.size() - cut)),
                  static_cast<int>(hdlc.size() - cut));
        EXPECT_EQ(transport.output(), Framed(f1) + Framed(f2)) << cut;
        EXPECT_EQ(transport.calls(UTestChannel::OP_WRITE), 2); // one write per frame
    }
    UTestChannel transport;
    transport.input(Framed(f2) + Framed(f1)).readCap(3);
    UHDLCToQ7ConvertorChannel ch(&transport);
    ASSERT_EQ(ch.Open(), 0);
    EXPECT_EQ(ch.getType(), 13u);
    std::vector<Bytes> got;
    unsigned char buf[256];
    for (int i = 0; i < 100 && got.size() < 2; ++i) {
        int r = ch.Read(buf, sizeof(buf));
        ASSERT_GE(r, 0);
        if (r > 0)
            got.emplace_back(reinterpret_cast<char*>(buf), static_cast<size_t>(r));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], HdlcByHand(f2));
    EXPECT_EQ(got[1], HdlcByHand(f1));
    // A short write of the converted frame fails the channel's Write.
    UTestChannel shortT;
    shortT.writeCap(5);
    UHDLCToQ7ConvertorChannel c2(&shortT);
    ASSERT_EQ(c2.Open(), 0);
    Bytes one = HdlcByHand(f1);
    EXPECT_EQ(c2.Write(reinterpret_cast<unsigned char*>(one.data()), 0, static_cast<int>(one.size())), -1);
}

TEST(UFramePacketizerChannel, SwitchingPacketizingOffDiscardsAnUnfinishedFrame)
{
    URecordingLog log;
    UTestChannel transport;
    UFramePacketizerChannel ch(&transport);
    ASSERT_EQ(ch.Open(), 0);
    ch.setPacketizeWriteStream(true);
    Bytes e = HdlcByHand(PppFrame(20));
    ASSERT_EQ(ch.Write(reinterpret_cast<unsigned char*>(e.data()), 0, 10), 10);
    EXPECT_EQ(transport.output(), "");
    ch.setPacketizeWriteStream(false);
    EXPECT_EQ(log.count("Pending data discarded (bytes)", ", 6"), 1); // FF 03 00 21 and two payload bytes
    // Off: bytes pass through unchanged.
    ASSERT_EQ(ch.Write(reinterpret_cast<unsigned char*>(e.data()), 0, 4), 4);
    EXPECT_EQ(transport.output(), e.substr(0, 4));
    // On: each whole frame goes out on its own, re-encoded.
    transport.clearOutput();
    ch.setPacketizeWriteStream(true);
    Bytes two = e + e;
    ASSERT_EQ(ch.Write(reinterpret_cast<unsigned char*>(two.data()), 0, static_cast<int>(two.size())),
              static_cast<int>(two.size()));
    EXPECT_EQ(transport.output(), e + e);
}
