"""The tunnel: "/myvpn" request check, the reply, framing, compression and the PPP peer."""
import ipaddress
import os
import queue
import select
import socket
import ssl
import time
import urllib.parse

from . import wire
from .framing import FastFramer, FramingError, HdlcFramer, ZlibStream
from .httpwire import Response
from .ppp import PppPeer


DATAGRAM_IDLE_SEC = 70  # more than the client's 65 s without data; socat's own limit is 120 s


class StreamTransport:
    datagram = False

    def __init__(self, sock):
        self.sock = sock

    def fileno(self):
        return self.sock.fileno()

    def pending(self):
        return isinstance(self.sock, ssl.SSLSocket) and self.sock.pending() > 0

    def recv(self):
        try:
            return self.sock.recv(65536)
        except ssl.SSLWantReadError:
            return None
        except (ConnectionError, ssl.SSLError, OSError):
            return b""

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        try:
            if isinstance(self.sock, ssl.SSLSocket):
                self.sock.settimeout(1)
                self.sock.unwrap()
        except (OSError, ValueError, ssl.SSLError):
            pass
        try:
            self.sock.close()
        except OSError:
            pass


class DatagramTransport:
    """One DTLS client as the DTLS front hands it over: a datagram per record."""
    datagram = True

    def __init__(self, inbox, udp, peer, on_close):
        self.inbox, self.udp, self.peer, self.on_close = inbox, udp, peer, on_close

    def fileno(self):
        return self.inbox.fileno()

    def pending(self):
        return False

    def recv(self):
        try:
            return self.inbox.recv(65536)
        except OSError:
            return b""

    def send(self, data):
        self.udp.sendto(data, self.peer)

    def close(self):
        self.on_close(self.peer)
        self.inbox.close()


def check_request(gw, req, transport):
    """Checks of the note's section 3; returns (checks, session, failure status)."""
    sid_param = req.param("sess")
    sid_cookie = req.cookies().get(wire.SESSION_COOKIE)
    checks = {
        "path": req.path == wire.TUNNEL_PATH,
        "method": req.method == "GET",
        "sess": bool(sid_param),
        "cookie_matches": sid_param is not None and sid_param == sid_cookie,
        "hdlc_framing": req.param("hdlc_framing") in ("yes", "no"),
        "ipv4": req.param("ipv4") == "yes",
        "ipv6": req.param("ipv6") in ("yes", "no"),
        "hostname": bool(req.param("hostname")),
        "host_header": bool(req.header("Host")),
        "user_agent": bool(req.header("User-Agent")),
    }
    last_ip = req.param("last_ip")
    if last_ip is not None:
        try:
            ipaddress.IPv4Address(last_ip)
            checks["last_ip"] = True
        except ValueError:
            checks["last_ip"] = False
    session = gw.live_session(sid_param)
    checks["session_known"] = session is not None
    if not all(v for k, v in checks.items() if k not in ("session_known", "cookie_matches")):
        return checks, session, 400
    if not checks["cookie_matches"] or session is None:
        return checks, session, 401
    return checks, session, 200


class Tunnel:
    def __init__(self, gw, transport, req, rest):
        self.gw, self.transport, self.req, self.rest = gw, transport, req, rest
        self.tid = 0
        self.session = None
        self.client_ip = self.client_ipv6 = None
        self.commands = queue.Queue()
        self._wake_r, self._wake_w = os.pipe2(os.O_CLOEXEC | os.O_NONBLOCK)
        self.ppp = None
        self.zlib = None
        self.framer = None
        self.silent = False
        self.stats = {"ip_in": 0, "ip_out": 0, "frames_in": 0, "frames_out": 0}
        self.closed = False

    # called from other threads
    def command(self, cmd):
        self.commands.put(cmd)
        try:
            os.write(self._wake_w, b"x")
        except OSError:
            pass

    def info(self):
        return {"id": self.tid, "client_ip": self.client_ip, "client_ipv6": self.client_ipv6,
                "transport": self.req.transport, "ppp": self.ppp.states() if self.ppp else None,
                "open": bool(self.ppp and self.ppp.is_open()), "stats": dict(self.stats),
                "gzip": self.zlib is not None,
                "echo_replies": self.ppp.echo_replies if self.ppp else 0,
                "echo_requests": self.ppp.echo_requests_sent if self.ppp else 0,
                "echo_requests_seen": self.ppp.echo_requests_seen if self.ppp else 0,
                "client_mru": self.ppp.client_mru if self.ppp else None}

    def serve(self):
        gw, req = self.gw, self.req
        checks, session, status = check_request(gw, req, self.transport)
        # The request head byte for byte, the session id masked (the log is printed).
        head = req.head
        if req.param("sess"):
            head = head.replace(req.param("sess"), "*" * len(req.param("sess")))
        gw.request_entry("tunnel", req, session=req.param("sess"), checks=checks, head=head)
        forced = gw.scenario("tunnel_status")
        if gw.scenario("drop_after_request"):
            return self._end("dropped after request")
        if gw.scenario("session_invalid") or (status == 401 and not forced):
            return self._reply(Response(401, b"", [wire.SESSION_INVALID_HEADER], content_type=None), "session invalid")
        if forced:
            return self._reply(Response(int(forced), b"", content_type=None), "forced %s" % forced)
        if status != 200:
            return self._reply(Response(status, b"", content_type=None), "refused %d" % status)
        self.session = session
        want_v6 = req.param("ipv6") == "yes"
        self.client_ip, v6 = gw.assign_addresses(session, req.param("last_ip"))
        self.client_ipv6 = v6 if want_v6 else None
        if gw.tun:
            gw.tun.route_to(self.client_ip)
            gw.tun.route_to(self.client_ipv6, v6=True)
        headers = []
        if not gw.scenario("no_addresses"):
            headers += [("X-VPN-client-IP", self.client_ip), ("X-VPN-server-IP", gw.cfg["server_ip"])]
            if self.client_ipv6:
                headers += [("X-VPN-client-IPv6", self.client_ipv6), ("X-VPN-server-IPv6", gw.cfg["server_ipv6"])]
        gzip = (req.param("gzip") == "yes" and gw.cfg.get("gzip") and not self.transport.datagram
                and not gw.scenario("gzip_refused"))
        if gzip:
            headers.append(("gzip", "yes"))
        reply = Response(200, b"", headers, content_type=None).encode(length=False)
        self.framer = FastFramer() if req.param("hdlc_framing") == "no" else HdlcFramer()
        self.zlib = ZlibStream() if gzip else None
        self.ppp = PppPeer(self.client_ip, gw.cfg["server_ip"], self.client_ipv6,
                           gw.cfg["server_ipv6"] if self.client_ipv6 else None, log=self._log,
                           commands=gw.scenario("ppp"), on_ip=self._ip_from_client,
                           restart_timer=float(gw.scenario("ppp_restart_timer", wire.PPP_RESTART_TIMER_SEC)),
                           echo_interval=float(gw.scenario("echo_interval", wire.GATEWAY_ECHO_INTERVAL_SEC)))
        self.silent = bool(gw.scenario("silent_after_reply"))
        gw.add_tunnel(self)
        try:
            first = [] if self.silent else self.ppp.start()
            self._send_reply(reply, first)
            gw.record("tunnel_reply", status=200, tunnel=self.tid, headers=headers, session=session.sid)
            if gw.scenario("drop_after_reply"):
                return self._end("dropped after reply")
            self._loop()
        finally:
            gw.remove_tunnel(self)
            os.close(self._wake_r)
            os.close(self._wake_w)

    def _log(self, text):
        self.gw.record("ppp", tunnel=self.tid, text=text)

    def _reply(self, resp, why):
        self.gw.record("tunnel_reply", status=resp.status, reason=why)
        self._send_reply(resp.encode(length=False), [])
        self._end(why)

    def _send_reply(self, reply, first_frames):
        data = self._wrap(first_frames)
        slow = self.gw.scenario("slow_reply")
        if slow:
            for b in reply:
                self.transport.send(bytes((b,)))
                time.sleep(float(slow) / 1000.0)
            if data:
                self.transport.send(data)
        elif self.gw.scenario("split_reply") and not self.transport.datagram:
            cut1, cut2 = 7, max(8, len(reply) - 3)
            for piece in (reply[:cut1], reply[cut1:cut2], reply[cut2:] + data):
                self.transport.send(piece)
                time.sleep(0.05)
        elif self.transport.datagram:
            self.transport.send(reply)
            self._send_frames(first_frames)
        else:
            self.transport.send(reply + data)

    def _wrap(self, frames):
        if not frames or self.framer is None:
            return b""
        self.stats["frames_out"] += len(frames)
        data = b"".join(self.framer.encode(f) for f in frames)
        return self.zlib.compress(data) if self.zlib else data

    def _send_frames(self, frames):
        if not frames or self.silent:
            return
        if self.transport.datagram:
            for f in frames:
                self.stats["frames_out"] += 1
                self.transport.send(self.framer.encode(f))
        else:
            self.transport.send(self._wrap(frames))

    def _ip_from_client(self, proto, packet):
        self.stats["ip_in"] += 1
        if self.gw.tun:
            self.gw.tun.write(packet)

    def _end(self, why):
        if not self.closed:
            self.closed = True
            self.gw.record("tunnel_end", tunnel=self.tid, reason=why, stats=dict(self.stats))
            self.transport.close()

    def _run_command(self, cmd):
        name, _, arg = cmd.partition(":")
        if name == "drop":
            self._end("dropped on command")
        elif name == "echo":
            self._send_frames(self.ppp.send_echo())
        elif name == "terminate":
            self._send_frames(self.ppp.close())
        elif name == "renegotiate":
            self._send_frames(self.ppp.renegotiate(arg or "LCP"))
        elif name == "silence":
            self.silent = arg != "off"
        elif name == "send_ip":
            self._send_frames(self.ppp.send_ip(bytes.fromhex(arg)))
        elif name == "raw":         # bytes straight onto the tunnel, for framing faults
            self.transport.send(bytes.fromhex(arg))
        self.gw.record("tunnel_command", tunnel=self.tid, command=name)

    def _loop(self):
        last_input = time.monotonic()
        if self.rest:
            if not self._input(self.rest):
                return
        while not self.closed:
            if not self.transport.pending():
                r, _, _ = select.select([self.transport, self._wake_r], [], [], 0.2)
            else:
                r = [self.transport]
            if self._wake_r in r:
                try:
                    os.read(self._wake_r, 4096)
                except BlockingIOError:
                    pass
            while not self.commands.empty():
                cmd = self.commands.get()
                if isinstance(cmd, tuple):
                    self._send_frames(self.ppp.send_ip(cmd[1]))
                else:
                    self._run_command(cmd)
                if self.closed:
                    return
            if self.transport in r:
                data = self.transport.recv()
                if data == b"":
                    return self._end("client closed")
                last_input = time.monotonic()
                if data and not self._input(data):
                    return
            elif self.transport.datagram and time.monotonic() - last_input > DATAGRAM_IDLE_SEC:
                return self._end("DTLS client silent")
            out = self.ppp.tick()
            self._send_frames(out)
            if self.ppp.finished:
                return self._end("link terminated")

    def _input(self, data):
        try:
            if self.zlib:
                data = self.zlib.decompress(data)
            frames = self.framer.feed(data)
            if self.transport.datagram and self.framer.pending():
                raise FramingError("record with a partial frame")
        except (FramingError, Exception) as e:  # zlib errors too
            self.gw.record("tunnel_error", tunnel=self.tid, error=str(e))
            self._end("framing error")
            return False
        for f in frames:
            self.stats["frames_in"] += 1
            if self.silent:
                continue
            self._send_frames(self.ppp.feed(f))
        return True

    def ip_to_client(self, packet):
        self.stats["ip_out"] += 1
        self.commands.put(("ip", packet))
        try:
            os.write(self._wake_w, b"x")
        except OSError:
            pass
