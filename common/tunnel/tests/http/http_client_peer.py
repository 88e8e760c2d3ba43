"""HTTP peer of the blocking HTTP client's tests.

Listens on 127.0.0.1 (an ephemeral port, printed as the first output line), optionally with
TLS (--tls CERT KEY). Each connection sends one request; its path names the answer. Unless the
answer says otherwise the connection then stays open until the client closes it.
"""
import socket
import ssl
import sys
import threading
import time

HEAD_LIMIT = 32768


def pattern(n):
    return bytes(ord("a") + i % 26 for i in range(n))


def padded_head(total, end=b"\r\n\r\n"):
    """A 200 head with Content-Length 10 of exactly `total` bytes up to and including `end`."""
    start = b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Pad: "
    pad = total - len(start) - len(end)
    return start + b"p" * pad + end


def answer(path, request):
    """(bytes to send, close afterwards)"""
    if path == "/lf":
        return b"HTTP/1.1 200 OK\nContent-Length: 2\n\nok", False
    if path == "/lf-flood":
        head = b"HTTP/1.1 200 OK\n"
        while len(head) < HEAD_LIMIT + 4000:
            head += b"X-Line: value\n"
        return head + b"\n", False
    if path == "/head-exact":
        return padded_head(HEAD_LIMIT) + b"0123456789", False
    if path == "/head-over":
        return padded_head(HEAD_LIMIT + 1) + b"0123456789", False
    if path == "/len0":
        return b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", False
    if path == "/len10":
        return b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", False
    if path.startswith("/close/"):
        return b"HTTP/1.0 200 OK\r\n\r\n" + pattern(int(path[7:])), True
    if path == "/badlen":
        return b"HTTP/1.0 200 OK\r\nContent-Length: ten\r\n\r\nxyz", True
    if path == "/len-negative":
        return b"HTTP/1.0 200 OK\r\nContent-Length: -3\r\n\r\nxyz", True
    if path == "/len-huge":  # 2^64 + 3
        return b"HTTP/1.0 200 OK\r\nContent-Length: 18446744073709551619\r\n\r\nxyz", True
    if path == "/len-disagree":
        return b"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nxyzw", True
    if path == "/len-same":
        return b"HTTP/1.0 200 OK\r\nContent-Length: 3, 3\r\nContent-Length: 3\r\n\r\nxyz", False
    if path == "/short":
        return b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + pattern(10), True
    if path.startswith("/rovir/vpn/index.php3"):
        favorites = (b"<favorites><favorite><name>/Common/na_res</name>"
                     b"<params>resourcename=/Common/na_res</params></favorite></favorites>")
        if b"limit" in request:  # past the body limit, well-formed up to it
            return b"HTTP/1.0 200 OK\r\n\r\n" + favorites + b" " * 600000, True
        return b"HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n" + favorites, True
    if path == "/drip":
        return b"DRIP", True
    if path == "/echo":
        return b"HTTP/1.1 201 Created\r\nContent-Length: %d\r\n\r\n" % len(request) + request, False
    if path == "/silent-head":
        return b"", False
    if path == "/silent-body":
        return b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + pattern(10), False
    if path == "/close-head":
        return b"HTTP/1.1 200 OK\r\n", True
    if path == "/garbage":
        return b"SSH-2.0-peer\r\nno head\r\n\r\n", False
    if path == "/cookies":
        return (b"HTTP/1.1 302 Found\r\n"
                b"Set-Cookie: ZOROzediru=0123456789abcdef0123456789abcdef; path=/\r\n"
                b"Set-Cookie: VHOST=standard-vhost-42; path=/\r\n"
                b"Location: /portal\r\nContent-Length: 2\r\n\r\nok"), False
    return b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", False


def serve(conn):
    with conn:
        conn.settimeout(30)
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                data = conn.recv(4096)
                if not data:
                    return
                request += data
            path = request.split(b" ", 2)[1].decode()
            data, close = answer(path, request)
            if data == b"DRIP":
                # A byte every 20 ms for at most 5 s: never silent for long, never done soon.
                conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
                for i in range(250):
                    conn.sendall(b"d")
                    time.sleep(0.02)
                return
            if data:
                conn.sendall(data)
            if close:
                if isinstance(conn, ssl.SSLSocket):
                    conn.unwrap()
                return
            while conn.recv(4096):
                pass
        except (OSError, ValueError, IndexError):
            pass


def main():
    context = None
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        if context is not None:
            try:
                conn.settimeout(10)
                conn = context.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
