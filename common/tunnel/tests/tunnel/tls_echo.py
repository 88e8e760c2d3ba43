#!/usr/bin/env python3
"""A TLS echo for the tunnel tie: sends every byte back, then ends the session once the client's
end has come in and everything before it has gone back.

Usage: tls_echo.py PORT CERT KEY. Prints "listening on" when it listens; serves one connection.
Never blocks: it reads while its backlog is small and writes while the peer takes, so a client that
reads and writes at once cannot deadlock against it.
"""
import selectors
import socket
import ssl
import sys

BACKLOG = 1 << 20
CHUNK = 1 << 14


def main() -> int:
    port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    print("listening on", port, flush=True)
    raw, _ = listener.accept()
    listener.close()
    conn = context.wrap_socket(raw, server_side=True)  # blocking handshake
    conn.setblocking(False)
    pending = bytearray()
    ended = False
    selector = selectors.DefaultSelector()
    selector.register(conn, selectors.EVENT_READ)
    while True:
        want = 0
        while not ended and len(pending) < BACKLOG:
            try:
                data = conn.recv(CHUNK)
            except ssl.SSLWantReadError:
                want |= selectors.EVENT_READ
                break
            except ssl.SSLWantWriteError:
                want |= selectors.EVENT_WRITE
                break
            except (ssl.SSLZeroReturnError, ConnectionError):
                data = b""
            if not data:
                ended = True
            pending += data
        while pending:
            try:
                # Not a partial write: a retry hands the same bytes again.
                del pending[: conn.send(pending[:CHUNK])]
            except (ssl.SSLWantWriteError, BlockingIOError):
                want |= selectors.EVENT_WRITE
                break
            except ssl.SSLWantReadError:
                want |= selectors.EVENT_READ
                break
        if ended and not pending:
            break
        if want:  # else a full backlog stopped the reads: the writes made room, so read again
            selector.modify(conn, want)
            selector.select()
    conn.setblocking(True)
    try:
        conn.unwrap()
    except (ssl.SSLError, OSError):
        pass
    conn.close()
    return 0


sys.exit(main())
