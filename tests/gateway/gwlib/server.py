"""Listeners: TLS and plain TCP on one port, the DTLS front (socat), and the control API."""
import json
import os
import socket
import ssl
import struct
import subprocess
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import portal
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


def start_stream_listener(gw, addr, port):
    ctx = tls_context(gw.cfg)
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
            threading.Thread(target=serve_stream, args=(gw, s, peer, ctx), daemon=True).start()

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


class DtlsFront:
    """socat's OPENSSL-DTLS-SERVER ends DTLS and hands each record, as one UDP datagram, to the
    inner socket here; every socat child (one per client) has its own source port."""

    def __init__(self, gw, addr, port):
        self.gw, self.addr, self.port = gw, addr, port
        self.inner = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.inner.bind(("127.0.0.1", 0))
        self.clients = {}
        self.lock = threading.Lock()
        self.proc = None
        threading.Thread(target=self._dispatch, daemon=True).start()

    def start(self):
        if self.proc:
            return
        cfg = self.gw.cfg
        server = ("OPENSSL-DTLS-SERVER:%d,bind=%s,reuseaddr,fork,cert=%s,key=%s,verify=0,"
                  "cipher=DEFAULT:@SECLEVEL=0" % (self.port, self.addr, cfg["cert"], cfg["key"]))
        if ":" in self.addr:
            server += ",pf=ip6"
        inner = "UDP:127.0.0.1:%d" % self.inner.getsockname()[1]
        self.proc = subprocess.Popen(["socat", "-T", "120", server, inner], close_fds=True)
        # "listening" only once socat holds the port: a client that comes earlier would get a
        # port-unreachable answer and fall back to TLS.
        wait_udp_bound(self.port, ":" in self.addr)
        self.gw.record("dtls_front", state="listening", port=self.port)

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(5)
            self.proc = None
            self.gw.record("dtls_front", state="refusing", port=self.port)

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
