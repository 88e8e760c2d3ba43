"""The far side of a compressed tunnel for the tests: Python's zlib, one continuous stream per
direction. Commands on standard input, one per line, bytes in hex:
  I <hex>   inflate with the receiving stream, answer what came out
  D <hex>   deflate with the sending stream and a sync flush, answer the compressed bytes
Each answer is "R<n> <hex> E<n>" with n counting the commands from 1."""
import sys
import zlib

inflater = zlib.decompressobj()
deflater = zlib.compressobj()
n = 0
for line in sys.stdin:
    n += 1
    cmd, _, data = line.strip().partition(" ")
    raw = bytes.fromhex(data)
    if cmd == "I":
        out = inflater.decompress(raw)
    else:
        out = deflater.compress(raw) + deflater.flush(zlib.Z_SYNC_FLUSH)
    sys.stdout.write("R%d %s E%d\n" % (n, out.hex(), n))
    sys.stdout.flush()
