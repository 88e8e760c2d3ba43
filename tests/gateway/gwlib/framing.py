"""Tunnel byte stream <-> PPP frames: fast framing, RFC 1662 HDLC framing, zlib stream."""
import struct
import zlib

from . import wire


class FramingError(Exception):
    """The stream cannot be resynchronised; the connection has to go."""


class FastFramer:
    """4-byte header (marker, 0, 16-bit length) + PPP frame."""

    def __init__(self):
        self._buf = bytearray()

    def encode(self, frame: bytes) -> bytes:
        return struct.pack("!BBH", wire.FAST_FRAME_MARKER, wire.FAST_FRAME_RESERVED, len(frame)) + frame

    def pending(self) -> int:
        return len(self._buf)

    def feed(self, data: bytes):
        """Returns the complete frames; raises FramingError on a bad header."""
        self._buf += data
        frames = []
        while len(self._buf) >= wire.FAST_FRAME_HEADER_SIZE:
            marker, reserved, length = struct.unpack_from("!BBH", self._buf)
            if (marker != wire.FAST_FRAME_MARKER or reserved != wire.FAST_FRAME_RESERVED
                    or not wire.FAST_FRAME_MIN_LENGTH <= length <= wire.FAST_FRAME_MAX_LENGTH):
                raise FramingError("bad fast-framing header %s" % bytes(self._buf[:4]).hex())
            end = wire.FAST_FRAME_HEADER_SIZE + length
            if len(self._buf) < end:
                break
            frames.append(bytes(self._buf[wire.FAST_FRAME_HEADER_SIZE:end]))
            del self._buf[:end]
        return frames


def _fcs16_table():
    table = []
    for b in range(256):
        v = b
        for _ in range(8):
            v = (v >> 1) ^ 0x8408 if v & 1 else v >> 1
        table.append(v)
    return table


_FCS_TABLE = _fcs16_table()


def fcs16(data: bytes, fcs: int = 0xFFFF) -> int:
    for b in data:
        fcs = (fcs >> 8) ^ _FCS_TABLE[(fcs ^ b) & 0xFF]
    return fcs


class HdlcFramer:
    """Asynchronous HDLC-like framing (RFC 1662): flags, escapes with ACCM 0xFFFFFFFF, FCS-16."""

    GOOD_FCS = 0xF0B8

    def __init__(self):
        self._buf = bytearray()
        self.dropped = 0

    def encode(self, frame: bytes) -> bytes:
        fcs = fcs16(frame) ^ 0xFFFF
        raw = frame + bytes((fcs & 0xFF, fcs >> 8))
        out = bytearray((wire.HDLC_FLAG,))
        for b in raw:
            if b < 0x20 or b in (wire.HDLC_FLAG, wire.HDLC_ESCAPE):
                out += bytes((wire.HDLC_ESCAPE, b ^ 0x20))
            else:
                out.append(b)
        out.append(wire.HDLC_FLAG)
        return bytes(out)

    def pending(self) -> int:
        return len(self._buf)

    def feed(self, data: bytes):
        self._buf += data
        frames = []
        while True:
            try:
                end = self._buf.index(wire.HDLC_FLAG)
            except ValueError:
                break
            chunk = bytes(self._buf[:end])
            del self._buf[:end + 1]
            if not chunk:
                continue
            raw = bytearray()
            esc = False
            for b in chunk:
                if esc:
                    raw.append(b ^ 0x20)
                    esc = False
                elif b == wire.HDLC_ESCAPE:
                    esc = True
                else:
                    raw.append(b)
            if len(raw) < 6 or len(raw) - 2 > wire.FAST_FRAME_MAX_LENGTH or fcs16(raw) != self.GOOD_FCS:
                self.dropped += 1
                continue
            frames.append(bytes(raw[:-2]))
        if len(self._buf) > 2 * wire.FAST_FRAME_MAX_LENGTH + 2:
            self._buf.clear()  # no flag in sight: junk
            self.dropped += 1
        return frames


class ZlibStream:
    """One endless zlib stream per direction, a sync flush after every write."""

    def __init__(self):
        self._deflate = zlib.compressobj(-1, zlib.DEFLATED, 15)
        self._inflate = zlib.decompressobj(15)

    def compress(self, data: bytes) -> bytes:
        return self._deflate.compress(data) + self._deflate.flush(zlib.Z_SYNC_FLUSH)

    def decompress(self, data: bytes) -> bytes:
        return self._inflate.decompress(data)
