"""Listeners: TLS and plain TCP on one port, the DTLS front, and the control API."""
import json
import os
import select
import socket
import ssl
import struct
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from OpenSSL import SSL
from OpenSSL._util import ffi, lib as ssl_lib

from . import certs, portal
from .httpwire import BadRequest, Response, parse_head, split_head
from .tunnel import DatagramTransport, StreamTransport, Tunnel
from . import wire


def tls_context(cfg):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cfg["cert"], cfg["key"])
    if cfg.get("require_client_cert"):
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(cfg["ca"])
    return ctx


def _read_head(read, first=b""):
    buf = bytearray(first)
    while True:
        got = split_head(bytes(buf))
        if got:
            return got
        data = read()
        if not data:
            return None
        buf += data


def serve_stream(gw, sock, peer, ctx):
    """One TCP connection: TLS or plain text told apart by the first byte."""
    reset = False
    try:
        # No Nagle: a small reply must not wait for the ACK of the one before it, which the client
        # delays until it sends again, holding every tunnel reply back by one packet.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(30)
        first = sock.recv(1, socket.MSG_PEEK)
        if not first:
            return
        transport = "plain"
        if first[0] == 0x16:
            sock = ctx.wrap_socket(sock, server_side=True)
            transport = "tls"
        got = _read_head(lambda: sock.recv(65536))
        if not got:
            return
        head, rest = got
        req = parse_head(head, peer="%s:%d" % peer[:2], transport=transport)
        if req.path == wire.TUNNEL_PATH or req.path.startswith(wire.TUNNEL_PATH + "/"):
            sock.settimeout(None)
            Tunnel(gw, StreamTransport(sock), req, rest).serve()
            return
        length = int(req.header("Content-Length", "0") or 0)
        body = bytearray(rest)
        while len(body) < length:
            data = sock.recv(65536)
            if not data:
                break
            body += data
        req.body = bytes(body[:length])
        if gw.take_reset(req.target):
            gw.request_entry("portal_reset", req)
            reset = True
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        resp = portal.handle(gw, req)
        resp.headers.append(("Connection", "close"))
        sock.sendall(resp.encode())
    except BadRequest as e:
        gw.record("bad_request", error=str(e), peer=str(peer))
        try:
            sock.sendall(Response(400, "bad request\n").encode())
        except OSError:
            pass
    except (OSError, ssl.SSLError, ValueError) as e:
        gw.record("connection_error", error=str(e), peer=str(peer))
    finally:
        try:
            if isinstance(sock, ssl.SSLSocket) and not reset:
                sock.unwrap()
        except (OSError, ssl.SSLError, ValueError):
            pass
        try:
            sock.close()
        except OSError:
            pass


def renew_certificate(gw):
    """A server certificate of a new CA for the same names: the TLS listeners serve it to every
    connection from now on (the old CA no longer verifies the gateway)."""
    with gw.lock:
        gw.renewals += 1
        folder = os.path.join(gw.cfg["cert_dir"], "renewed%d" % gw.renewals)
    paths = certs.generate(folder, gw.cfg["cert_names"])
    with gw.lock:
        gw.cfg.update({k: paths[k] for k in ("cert", "key")})
    return paths


def start_stream_listener(gw, addr, port):
    contexts = {}

    def current_context():
        # One context for each certificate in use, made once.
        with gw.lock:
            cfg = dict(gw.cfg)
        if cfg["cert"] not in contexts:
            contexts[cfg["cert"]] = tls_context(cfg)
        return contexts[cfg["cert"]]
    current_context()
    fam = socket.AF_INET6 if ":" in addr else socket.AF_INET
    ls = socket.socket(fam, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if fam == socket.AF_INET6:
        ls.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    ls.bind((addr, port))
    ls.listen(64)

    def accept_loop():
        while True:
            try:
                s, peer = ls.accept()
            except OSError:
                return
            threading.Thread(target=serve_stream, args=(gw, s, peer, current_context()), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return ls


def wait_udp_bound(port, v6=False, limit=5.0):
    """Waits until some socket of this namespace is bound to the UDP port."""
    table = "/proc/net/udp6" if v6 else "/proc/net/udp"
    suffix = ":%04X" % port
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        with open(table) as f:
            next(f)
            if any(line.split()[1].endswith(suffix) for line in f):
                return True
        time.sleep(0.01)
    return False


# DTLS record header: type, version (2), epoch (2), sequence number (6), length (2).
_DTLS_HEADER = 13
_DTLS_HANDSHAKE, _CLIENT_HELLO = 22, 1
_DTLS_MTU = 1280
_DTLS_IDLE_SEC = 120


def dtls_records(data):
    """The DTLS records in what OpenSSL wrote to its memory BIO, each to go as its own datagram."""
    out, i = [], 0
    while i + _DTLS_HEADER <= len(data):
        end = i + _DTLS_HEADER + struct.unpack_from("!H", data, i + 11)[0]
        out.append(data[i:end])
        i = end
    return out


def _is_client_hello(data):
    return (len(data) > _DTLS_HEADER and data[0] == _DTLS_HANDSHAKE and data[3:5] == b"\0\0"
            and data[_DTLS_HEADER] == _CLIENT_HELLO)


class _DtlsPeer:
    """One client address: its OpenSSL connection on memory BIOs and its own UDP socket towards
    the inner socket, so that each client keeps a source port of its own there."""

    def __init__(self, ctx, inner_addr):
        self.conn = SSL.Connection(ctx, None)
        self.conn.set_accept_state()
        self.conn.set_ciphertext_mtu(_DTLS_MTU)
        self.leg = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.leg.bind(("127.0.0.1", 0))
        self.leg.connect(inner_addr)
        self.established = False
        self.seen = time.monotonic()

    def timeout(self):
        """Seconds until OpenSSL's retransmission timer runs out, None without one."""
        sec, usec = ffi.new("time_t *"), ffi.new("long *")
        if ssl_lib.Cryptography_DTLSv1_get_timeout(self.conn._ssl, sec, usec) != 1:
            return None
        return sec[0] + usec[0] / 1e6

    def close(self):
        self.leg.close()


class DtlsFront:
    """Ends DTLS on the UDP port, which it owns alone (OpenSSL through pyOpenSSL): every client
    address has its own OpenSSL connection, whose retransmission timers run here, and every record
    goes as one UDP datagram, from a source port of that client's own, to the inner socket here.

    No process per client: a forking UDP server hands the port to a fresh socket before its
    child has connected to the client, so the client's next datagram starts a second child."""

    def __init__(self, gw, addr, port):
        self.gw, self.addr, self.port = gw, addr, port
        self.inner = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.inner.bind(("127.0.0.1", 0))
        self.clients = {}
        self.lock = threading.Lock()
        self.ctx = SSL.Context(SSL.DTLS_SERVER_METHOD)
        self.ctx.use_certificate_chain_file(gw.cfg["cert"])
        self.ctx.use_privatekey_file(gw.cfg["key"])
        # DTLS 1.0 clients too; our MTU, not the memory BIO's.
        self.ctx.set_cipher_list(b"DEFAULT:@SECLEVEL=0")
        self.ctx.set_options(SSL.OP_NO_QUERY_MTU)
        self.running = None
        threading.Thread(target=self._dispatch, daemon=True).start()

    def start(self):
        if self.running:
            return
        fam = socket.AF_INET6 if ":" in self.addr else socket.AF_INET
        outer = socket.socket(fam, socket.SOCK_DGRAM)
        outer.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if fam == socket.AF_INET6:
            outer.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        outer.bind((self.addr, self.port))
        wake = socket.socketpair()
        thread = threading.Thread(target=self._front, args=(outer, wake[1]), daemon=True)
        self.running = (thread, wake[0])
        thread.start()
        self.gw.record("dtls_front", state="listening", port=self.port)

    def stop(self):
        if self.running:
            thread, wake = self.running
            self.running = None
            wake.close()  # the front's end reads EOF: it closes the port and every client
            thread.join(5)
            self.gw.record("dtls_front", state="refusing", port=self.port)

    def _front(self, outer, wake):
        peers, legs = {}, {}  # client address -> _DtlsPeer; leg socket -> client address

        def drop(addr):
            p = peers.pop(addr, None)
            if p:
                legs.pop(p.leg, None)
                p.close()

        def flush(addr, p):
            out = b""
            while True:
                try:
                    out += p.conn.bio_read(65536)
                except SSL.WantReadError:
                    break
            for rec in dtls_records(out):
                try:
                    outer.sendto(rec, addr)
                except OSError:
                    pass

        def pump(addr, p):
            """Runs the handshake and hands over records until OpenSSL wants more input."""
            try:
                if not p.established:
                    p.conn.do_handshake()
                    p.established = True
                while True:
                    p.leg.send(p.conn.recv(65536))
            except SSL.WantReadError:
                pass
            except SSL.ZeroReturnError:
                try:
                    p.conn.shutdown()  # our close_notify in answer
                except SSL.Error:
                    pass
                flush(addr, p)
                return drop(addr)
            except (SSL.Error, OSError) as e:
                self.gw.record("dtls_error", error=str(e), peer=str(addr))
                flush(addr, p)
                return drop(addr)
            flush(addr, p)

        try:
            while True:
                now = time.monotonic()
                wait = 1.0
                for addr, p in list(peers.items()):
                    if now - p.seen > _DTLS_IDLE_SEC:
                        drop(addr)
                    elif not p.established:
                        t = p.timeout()
                        if t is not None:
                            wait = min(wait, t)
                ready, _, _ = select.select([outer, wake, *legs], [], [], wait)
                if wake in ready:
                    return
                for s in ready:
                    try:
                        if s is outer:
                            data, addr = outer.recvfrom(65536)
                            p = peers.get(addr)
                            if _is_client_hello(data) and (p is None or p.established):
                                drop(addr)  # a new handshake from that address starts afresh
                                p = peers[addr] = _DtlsPeer(self.ctx, self.inner.getsockname())
                                legs[p.leg] = addr
                            if p is None:
                                continue
                            p.seen = time.monotonic()
                            p.conn.bio_write(data)
                            pump(addr, p)
                        elif s in legs:
                            addr = legs[s]
                            p = peers[addr]
                            p.seen = time.monotonic()
                            try:
                                p.conn.send(s.recv(65536))
                            except SSL.WantReadError:
                                pass
                            flush(addr, p)
                    except (SSL.Error, OSError) as e:
                        self.gw.record("dtls_error", error=str(e))
                        if s is not outer and s in legs:
                            drop(legs[s])
                for addr, p in list(peers.items()):
                    if not p.established:
                        got = ssl_lib.DTLSv1_handle_timeout(p.conn._ssl)
                        if got > 0:
                            flush(addr, p)
                        elif got < 0:
                            self.gw.record("dtls_error", error="handshake timed out", peer=str(addr))
                            drop(addr)
        finally:
            for addr in list(peers):
                drop(addr)
            outer.close()
            wake.close()

    def _gone(self, peer):
        with self.lock:
            self.clients.pop(peer, None)

    def _dispatch(self):
        while True:
            data, peer = self.inner.recvfrom(65536)
            with self.lock:
                tx = self.clients.get(peer)
                if tx is None:
                    a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                    tx = self.clients[peer] = a
                    t = DatagramTransport(b, self.inner, peer, self._gone)
                    threading.Thread(target=self._serve, args=(t,), daemon=True).start()
            try:
                tx.send(data)
            except OSError:
                self._gone(peer)

    def _serve(self, t):
        try:
            got = _read_head(t.recv)
            if not got:
                return t.close()
            head, rest = got
            req = parse_head(head, peer="dtls:%d" % t.peer[1], transport="dtls")
            if req.path != wire.TUNNEL_PATH:
                t.send(Response(404, b"").encode(length=False))
                return t.close()
            Tunnel(self.gw, t, req, rest).serve()
        except (BadRequest, OSError, ValueError) as e:
            self.gw.record("dtls_error", error=str(e))
            t.close()


def start_control(gw, addr, port):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def _json(self, obj, status=200):
            data = json.dumps(obj).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            u = urllib.parse.urlsplit(self.path)
            q = urllib.parse.parse_qs(u.query)
            if u.path == "/log":
                since = int(q.get("since", ["0"])[0])
                with gw.lock:
                    self._json(gw.log_entries[since:])
            elif u.path == "/state":
                with gw.lock:
                    tunnels = [t.info() for t in gw.tunnels.values()]
                    sessions = [{"session": s.sid, "user": s.user, "alive": s.alive, "client_ip": s.client_ip,
                                 "client_ipv6": s.client_ipv6, "hangup_error": s.hangup_error} for s in gw.sessions.values()]
                    self._json({"tunnels": tunnels, "sessions": sessions, "scenarios": gw.scenarios,
                                "tun": {"out": gw.tun.packets_out, "in": gw.tun.packets_in} if gw.tun else None})
            else:
                self._json({"error": "unknown"}, 404)

        def do_POST(self):
            n = int(self.headers.get("Content-Length", "0"))
            body = json.loads(self.rfile.read(n) or b"{}")
            if self.path == "/scenario":
                self._json(gw.set_scenarios(body))
            elif self.path == "/session":
                s = gw.new_session(body.get("user", "tester"), body.get("vhost", ""))
                self._json({"session": s.sid})
            elif self.path == "/tunnel":
                with gw.lock:
                    targets = [t for t in gw.tunnels.values() if body.get("tunnel") in (None, "all", t.tid)]
                for t in targets:
                    t.command(body["command"])
                self._json({"sent": [t.tid for t in targets]})
            elif self.path == "/certificate":
                self._json({"ca": renew_certificate(gw)["ca"]})
            elif self.path == "/dtls":
                if gw.dtls_front:
                    if body.get("refuse"):
                        gw.dtls_front.stop()
                    else:
                        gw.dtls_front.start()
                self._json({"refused": bool(body.get("refuse"))})
            else:
                self._json({"error": "unknown"}, 404)

    srv = ThreadingHTTPServer((addr, port), Handler)
    srv.daemon_threads = True
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv
