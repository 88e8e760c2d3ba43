#!/usr/bin/python3
"""The fake gateway's smoke test: tools that are not ours (curl, openssl s_client, a scripted scapy
PPP client written here) against the gateway in a sandbox with its TUN device up.

Outside the sandbox this script starts one (tools/sandbox) and runs itself inside; without root
it exits 77 (skip)."""
import ctypes
import http.client
import json
import os
import select
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "netns"))
import sandbox  # noqa: E402
from gwlib.server import wait_udp_bound  # noqa: E402

PY = "/usr/bin/python3"
WORK = "/tmp/fakegw-smoke"
READY = WORK + "/ready"
GW = sandbox.GATEWAY_IP4
NAME = "gw.example.test"
CONTROL = 8099
CLIENT_IP, SERVER_IP = "198.51.100.10", "198.51.100.9"
CLIENT_IP6, SERVER_IP6 = "2001:db8:2::10", "2001:db8:2::1"
GATEWAY_ARGS = [PY, os.path.join(HERE, "fakegw.py"), "--listen", "0.0.0.0", "--port", "443",
                "--dtls-port", "4433", "--control-port", str(CONTROL), "--control-listen", GW,
                "--cert-dir", WORK + "/certs", "--cert-name", NAME, "--cert-name", GW,
                "--password", "s3cret-pw", "--client-ip", CLIENT_IP, "--server-ip", SERVER_IP,
                "--client-ipv6", CLIENT_IP6, "--server-ipv6", SERVER_IP6, "--tun", "gwtun0",
                "--log", WORK + "/requests.jsonl", "--ready", READY]


# ---- control API ---------------------------------------------------------------------------
def control(method, path, body=None):
    c = http.client.HTTPConnection(GW, CONTROL, timeout=5)
    c.request(method, path, json.dumps(body) if body is not None else None)
    r = c.getresponse()
    return json.loads(r.read())


def scenario(**changes):
    return control("POST", "/scenario", changes)


def new_session():
    return control("POST", "/session", {"user": "tester"})["session"]


def log_since(n):
    return control("GET", "/log?since=%d" % n)


def log_len():
    return len(control("GET", "/log"))


# ---- a scripted client: the note's tunnel request, fast framing and a minimal PPP peer ------------
from scapy.layers.inet import ICMP, IP  # noqa: E402
from scapy.layers.inet6 import ICMPv6EchoReply, ICMPv6EchoRequest, IPv6  # noqa: E402
from scapy.layers.ppp import PPP, PPP_IPCP, PPP_IPCP_Option_IPAddress, PPP_LCP_Configure, PPP_LCP_Echo  # noqa: E402
from scapy.layers.ppp import PPP_LCP_ACCM_Option  # noqa: E402


def tls_socket(port=443):
    ctx = ssl.create_default_context(cafile=WORK + "/certs/ca.pem")
    raw = socket.create_connection((GW, port), timeout=10)
    return ctx.wrap_socket(raw, server_hostname=NAME)


def myvpn_request(sid, gzip=False, ipv6=False, extra=""):
    q = "sess=%s&hostname=client-host&hdlc_framing=no&ipv4=yes&ipv6=%s%s%s&Z=/Common/na_res" % (
        sid, "yes" if ipv6 else "no", "&gzip=yes" if gzip else "", extra)
    return ("GET /myvpn?%s HTTP/1.0\r\nHost: %s\r\nUser-Agent: smoke-test\r\nCookie: ZOROzediru=%s\r\n\r\n"
            % (q, NAME, sid)).encode()


def read_reply(sock):
    """(status, headers dict (lower-case names), bytes after the header block, number of reads)."""
    buf, reads = b"", 0
    while b"\r\n\r\n" not in buf:
        data = sock.recv(65536)
        if not data:
            break
        buf += data
        reads += 1
    head, _, rest = buf.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines[0] else 0
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    return status, headers, rest, reads


def fcs16(data):
    fcs = 0xFFFF
    for b in data:
        fcs ^= b
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs


class ScriptedPeer:
    MARKER = 0x51

    def __init__(self, sock, rest=b"", gzip=False, hdlc=False, datagram=False):
        self.sock = sock
        self.hdlc = hdlc
        self.datagram = datagram
        self.inflate = zlib.decompressobj() if gzip else None
        self.deflate = zlib.compressobj() if gzip else None
        self.buf = b""
        self.seen = []
        self._take(rest)

    def _take(self, data):
        if self.inflate:
            data = self.inflate.decompress(data)
        self.buf += data

    def send(self, frame):
        if self.hdlc:
            fcs = fcs16(frame) ^ 0xFFFF
            raw = frame + bytes((fcs & 0xFF, fcs >> 8))
            data = b"\x7e" + b"".join(bytes((0x7D, b ^ 0x20)) if b < 0x20 or b in (0x7D, 0x7E) else bytes((b,))
                                       for b in raw) + b"\x7e"
        else:
            data = struct.pack("!BBH", self.MARKER, 0, len(frame)) + frame
        if self.deflate:
            data = self.deflate.compress(data) + self.deflate.flush(zlib.Z_SYNC_FLUSH)
        self.sock.sendall(data)

    def frames(self, timeout):
        end = time.time() + timeout
        while True:
            while self.hdlc and b"\x7e" in self.buf:
                chunk, _, self.buf = self.buf.partition(b"\x7e")
                if not chunk:
                    continue
                raw, esc = bytearray(), False
                for b in chunk:
                    if esc:
                        raw.append(b ^ 0x20)
                        esc = False
                    elif b == 0x7D:
                        esc = True
                    else:
                        raw.append(b)
                assert fcs16(raw) == 0xF0B8, "bad FCS in %s" % raw.hex()
                assert raw[:2] == b"\xff\x03", raw.hex()
                yield PPP(bytes(raw[2:-2]))
            while not self.hdlc and len(self.buf) >= 4:
                marker, zero, n = struct.unpack("!BBH", self.buf[:4])
                assert marker == self.MARKER and zero == 0, "bad header %s" % self.buf[:4].hex()
                if len(self.buf) < 4 + n:
                    break
                frame, self.buf = self.buf[4:4 + n], self.buf[4 + n:]
                assert frame[:2] == b"\xff\x03", frame.hex()
                yield PPP(frame[2:])
            left = end - time.time()
            if left <= 0:
                return
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return
            if not data:
                return
            if self.datagram:
                assert not self.buf, "a record ended inside a frame"
            self._take(data)

    def negotiate(self, ipv6=False, timeout=20, reject_types=()):
        """Brings LCP, IPCP (and IPV6CP) up; returns what it saw. Options of the gateway's LCP
        request whose type is in reject_types are rejected."""
        got = {"lcp": [False, False], "ipcp": [False, False], "ipv6cp": [False, False], "naks": 0,
               "ip": None, "gw_ip": None, "gw_ifid": None, "lcp_rejected": [], "gw_lcp_requests": []}
        ifid = bytes.fromhex("0000000000000010")
        lcp_id, lcp_opts = 1, [PPP_LCP_ACCM_Option(accm=0)]
        self.send(b"\xff\x03" + bytes(PPP() / PPP_LCP_Configure(id=lcp_id, options=lcp_opts)))
        for p in self.frames(timeout):
            self.seen.append(p)
            pl = p.payload
            if p.proto == 0xC021:
                if pl.code == 1:
                    got["gw_lcp_requests"].append([o.type for o in pl.options])
                    bad = [bytes(o) for o in pl.options if o.type in reject_types]
                    if bad:
                        body = b"".join(bad)
                        self.send(b"\xff\x03" + struct.pack("!HBBH", 0xC021, 4, pl.id, len(body) + 4) + body)
                    else:
                        self.send(b"\xff\x03" + bytes(PPP(proto=0xC021) / bytes([2]) / bytes(pl)[1:]))
                        got["lcp"][1] = True
                elif pl.code == 2 and pl.id == lcp_id:
                    got["lcp"][0] = True
                elif pl.code == 4 and pl.id == lcp_id:
                    got["lcp_rejected"] += [o.type for o in pl.options]
                    lcp_id += 1
                    lcp_opts = [o for o in lcp_opts if o.type not in got["lcp_rejected"]]
                    self.send(b"\xff\x03" + bytes(PPP() / PPP_LCP_Configure(id=lcp_id, options=lcp_opts)))
                elif pl.code == 9:
                    self.send(b"\xff\x03" + bytes(PPP() / PPP_LCP_Echo(code=10, id=pl.id, magic_number=0)))
                if all(got["lcp"]) and not got.get("ncp_started"):
                    got["ncp_started"] = True
                    self.send(b"\xff\x03" + bytes(PPP() / PPP_IPCP(code=1, id=1, options=[
                        PPP_IPCP_Option_IPAddress(data="0.0.0.0")])))
                    if ipv6:
                        self.send(b"\xff\x03" + struct.pack("!HBBHBB", 0x8057, 1, 1, 14, 1, 10) + ifid)
            elif p.proto == 0x8021:
                if pl.code == 3:
                    got["naks"] += 1
                    got["ip"] = pl.options[0].data
                    ipcp_id = got["naks"] + 1
                    self.send(b"\xff\x03" + bytes(PPP() / PPP_IPCP(code=1, id=ipcp_id, options=[
                        PPP_IPCP_Option_IPAddress(data=got["ip"])])))
                elif pl.code == 1:
                    got["gw_ip"] = pl.options[0].data
                    self.send(b"\xff\x03" + bytes(PPP(proto=0x8021) / bytes([2]) / bytes(pl)[1:]))
                    got["ipcp"][1] = True
                elif pl.code == 2 and pl.id == got["naks"] + 1:
                    got["ipcp"][0] = True
            elif p.proto == 0x8057:
                raw = bytes(pl)
                code, ident = raw[0], raw[1]
                if code == 1:
                    got["gw_ifid"] = raw[6:14]
                    self.send(b"\xff\x03" + struct.pack("!H", 0x8057) + bytes([2]) + raw[1:])
                    got["ipv6cp"][1] = True
                elif code == 2 and ident == 1:
                    got["ipv6cp"][0] = True
            if all(got["lcp"]) and all(got["ipcp"]) and (not ipv6 or all(got["ipv6cp"])):
                return got
        return got

    def wait_ip(self, proto, match, timeout=10):
        for p in self.frames(timeout):
            if p.proto == 0xC021 and p.payload.code == 9:
                self.send(b"\xff\x03" + bytes(PPP() / PPP_LCP_Echo(code=10, id=p.payload.id, magic_number=0)))
                self.seen.append(p)
                continue
            self.seen.append(p)
            if p.proto == proto and match(bytes(p.payload)):
                return bytes(p.payload)
        return None


def open_tunnel(gzip=False, ipv6=False, hdlc=False):
    sid = new_session()
    s = tls_socket()
    req = myvpn_request(sid, gzip=gzip, ipv6=ipv6)
    if hdlc:
        req = req.replace(b"hdlc_framing=no", b"hdlc_framing=yes")
    s.sendall(req)
    status, headers, rest, _ = read_reply(s)
    return s, sid, status, headers, ScriptedPeer(s, rest, gzip=gzip, hdlc=hdlc)


def gateway_end(sock):
    """A copy of the gateway process's descriptor for the other end of the TCP connection `sock`
    (pidfd_getfd, as root), or None."""
    with open(READY) as f:
        pid = json.load(f)["pid"]
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    try:
        for name in os.listdir("/proc/%d/fd" % pid):
            try:
                if not os.readlink("/proc/%d/fd/%s" % (pid, name)).startswith("socket:"):
                    continue
            except OSError:
                continue
            fd = libc.syscall(438, pidfd, int(name), 0)  # pidfd_getfd
            if fd < 0:
                continue
            other = socket.socket(fileno=fd)
            try:
                if other.type == socket.SOCK_STREAM and other.getpeername()[:2] == sock.getsockname()[:2]:
                    return other
            except OSError:
                pass
            other.close()
    finally:
        os.close(pidfd)
    return None


# ---- the tests --------------------------------------------------------------------------------
def curl(*args):
    return subprocess.run(["curl", "-sS", "--max-time", "10", "--cacert", WORK + "/certs/ca.pem",
                           "--resolve", "%s:443:%s" % (NAME, GW)] + list(args),
                          capture_output=True, text=True, check=True).stdout


class Portal(unittest.TestCase):
    def test_curl_logs_on_and_fetches_favourites(self):
        base = "https://%s" % NAME
        with tempfile.TemporaryDirectory() as d:
            jar = os.path.join(d, "jar")
            n = log_len()
            xml = curl("-c", jar, "-b", jar, base + "/my.logon.php3?outform=xml&client_version=2.0")
            self.assertIn('<form action="/my.activation.php3"', xml)
            out = curl("-c", jar, "-b", jar, "-L", "-w", "\n%{http_code} %{url_effective}",
                       "--data-urlencode", "username=tester", "--data-urlencode", "password=s3cret-pw",
                       base + "/my.activation.php3")
            self.assertTrue(out.endswith("200 %s/rovir/index.php3" % base), out)
            fav = curl("-b", jar, base + "/rovir/vpn/index.php3?outform=xml&client_version=2.0")
            self.assertIn("<favorite><name>/Common/na_res</name><params>resourcename=/Common/na_res</params>", fav)
            params = curl("-b", jar, base + "/rovir/vpn/connect.php3?resourcename=/Common/na_res"
                                            "&outform=xml&client_version=2.0")
            self.assertIn("<tunnel_port_dtls>4433</tunnel_port_dtls>", params)
            with open(jar) as f:
                sid = [l.split("\t")[-1].strip() for l in f if "\tZOROzediru\t" in l][-1]
            entries = [e for e in log_since(n) if e["kind"] == "portal"]
            post = [e for e in entries if e["method"] == "POST"][0]
            self.assertEqual(post["body"], "username=tester&password=s3cret-pw")
            self.assertEqual([e["session"] for e in entries if e["path"].startswith("/rovir/vpn")], [sid, sid])
            # a wrong password goes back to the logon page and makes no session
            curl("-c", jar, "-b", jar, "-o", "/dev/null", base + "/my.logon.php3?outform=xml&client_version=2.0")
            sessions = len(control("GET", "/state")["sessions"])
            out = curl("-c", jar, "-b", jar, "-w", "%{http_code} %{redirect_url}", "-o", "/dev/null",
                       "-d", "username=tester", "-d", "password=wrong", base + "/my.activation.php3")
            self.assertEqual(out, "302 %s/my.logon.php3?errorcode=1" % base)
            self.assertEqual(len(control("GET", "/state")["sessions"]), sessions)

    def test_recurring_check_and_hangup(self):
        def get(sid, path):
            return curl("-o", "/dev/null", "-w", "%{http_code}", "-H", "Cookie: ZOROzediru=" + sid,
                        "https://%s%s" % (NAME, path))
        a, b = new_session(), new_session()
        self.assertEqual(get(a, "/rovir/q7_recurring_check.eui?nonce=n0nce"), "200")
        self.assertEqual(get(a, "/rovir/hangup.php3?hangup_error=7"), "200")
        self.assertEqual(get(a, "/rovir/q7_recurring_check.eui?nonce=n0nce"), "404")
        self.assertEqual(get(b, "/rovir/hangup.php3"), "200")
        sessions = {s["session"]: s for s in control("GET", "/state")["sessions"]}
        self.assertEqual((sessions[a]["alive"], sessions[a]["hangup_error"]), (False, "7"))
        self.assertEqual((sessions[b]["alive"], sessions[b]["hangup_error"]), (False, None))
        checks = [e for e in control("GET", "/log") if e["kind"] == "recurring_check" and e["nonce"] == "n0nce"]
        self.assertEqual([c["known"] for c in checks], [True, False])


class TunnelRequest(unittest.TestCase):
    def _s_client(self, args, request):
        p = subprocess.Popen(["openssl", "s_client", "-quiet", "-verify_return_error", "-CAfile",
                              WORK + "/certs/ca.pem", "-servername", NAME] + args,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            time.sleep(1.0)  # the handshake, before the request is typed in
            p.stdin.write(request)
            p.stdin.flush()
            out, end = b"", time.time() + 10
            while b"\r\n\r\n" not in out and time.time() < end:
                r, _, _ = select.select([p.stdout], [], [], 0.5)
                if r:
                    chunk = os.read(p.stdout.fileno(), 65536)
                    if not chunk:
                        break
                    out += chunk
            return out.partition(b"\r\n\r\n")[0].decode("latin-1") + "\r\n"
        finally:
            p.kill()
            p.communicate()

    def test_openssl_s_client_gets_the_reply_headers(self):
        for args in (["-connect", "%s:443" % GW], ["-dtls1_2", "-connect", "%s:4433" % GW]):
            with self.subTest(args=args):
                sid = new_session()
                n = log_len()
                head = self._s_client(args, myvpn_request(sid, ipv6=True))
                self.assertTrue(head.startswith("HTTP/1.0 200"), head)
                mine = [x for x in control("GET", "/state")["sessions"] if x["session"] == sid][0]
                self.assertIn("X-VPN-client-IP: %s\r\n" % mine["client_ip"], head)
                self.assertIn("X-VPN-server-IP: %s\r\n" % SERVER_IP, head)
                self.assertIn("X-VPN-client-IPv6: %s\r\n" % mine["client_ipv6"], head)
                self.assertIn("X-VPN-server-IPv6: %s\r\n" % SERVER_IP6, head)
                req = [e for e in log_since(n) if e["kind"] == "tunnel"][0]
                self.assertTrue(all(req["checks"].values()), req["checks"])
                self.assertEqual(req["transport"], "dtls" if "-dtls1_2" in args else "tls")

    def test_refused_dtls(self):
        control("POST", "/dtls", {"refuse": True})
        try:
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.connect((GW, 4433))
            u.settimeout(2)
            u.send(b"\x16\xfe\xfd" + b"\0" * 20)
            self.assertRaises(ConnectionRefusedError, u.recv, 100)
            u.close()
        finally:
            control("POST", "/dtls", {"refuse": False})
            time.sleep(0.5)

    def test_replies_on_command(self):
        cases = [  # scenario, request change, status, header that must be there / absent
            ({"tunnel_status": 504}, None, 504, None, "x-vpn-client-ip"),
            ({"tunnel_status": 403}, None, 403, None, "x-vpn-client-ip"),
            ({"session_invalid": True}, None, 401, ("x-vpn-session", "invalid"), None),
            ({}, "unknown-session", 401, ("x-vpn-session", "invalid"), None),
            ({}, "no-ipv4", 400, None, None),
            ({"no_addresses": True}, None, 200, None, "x-vpn-client-ip"),
            ({"split_reply": True}, None, 200, ("x-vpn-server-ip", SERVER_IP), None),
            ({"slow_reply": 2}, None, 200, ("x-vpn-server-ip", SERVER_IP), None),
            ({"drop_after_request": True}, None, 0, None, None),
            ({"silent_after_reply": True}, None, 200, ("x-vpn-server-ip", SERVER_IP), None),
        ]
        for sc, change, status, present, absent in cases:
            with self.subTest(scenario=sc, change=change):
                scenario(**sc)
                try:
                    sid = new_session()
                    req = myvpn_request("f" * 32 if change == "unknown-session" else sid)
                    if change == "no-ipv4":
                        req = req.replace(b"&ipv4=yes", b"")
                    s = tls_socket()
                    s.sendall(req)
                    got, headers, rest, reads = read_reply(s)
                    if "silent_after_reply" in sc:
                        s.settimeout(1.5)
                        self.assertRaises(socket.timeout, s.recv, 65536)
                        self.assertEqual(rest, b"")
                    s.close()
                finally:
                    scenario(**{k: None for k in sc})
                self.assertEqual(got, status)
                if present:
                    self.assertEqual(headers.get(present[0]), present[1])
                if absent:
                    self.assertNotIn(absent, headers)
                if "split_reply" in sc:
                    self.assertGreaterEqual(reads, 2)
                    self.assertEqual(rest[:2], b"\x51\x00", "the first frame comes with the reply's end")


class Link(unittest.TestCase):
    def test_ppp_opens_and_ip_goes_through_the_gateway_tun(self):
        s, sid, status, headers, peer = open_tunnel()
        self.assertEqual(status, 200)
        got = peer.negotiate()
        self.assertEqual((got["lcp"], got["ipcp"]), ([True, True], [True, True]), got)
        mine = headers["x-vpn-client-ip"]
        self.assertEqual((got["ip"], got["gw_ip"], got["naks"]), (mine, SERVER_IP, 1))
        tun = [t for t in control("GET", "/state")["tunnels"] if t["client_ip"] == mine][0]
        self.assertTrue(tun["open"], tun)
        before = control("GET", "/state")["tun"]["out"]
        ping = IP(src=mine, dst=sandbox.INNER_IP4) / ICMP(id=0x4242, seq=1) / b"through the tunnel"
        peer.send(b"\xff\x03\x00\x21" + bytes(ping))
        reply = peer.wait_ip(0x0021, lambda b: IP(b).haslayer(ICMP) and IP(b)[ICMP].type == 0
                             and IP(b)[ICMP].id == 0x4242)
        self.assertIsNotNone(reply, "no echo reply from %s" % sandbox.INNER_IP4)
        self.assertEqual(IP(reply).src, sandbox.INNER_IP4)
        self.assertEqual(bytes(IP(reply)[ICMP].payload), b"through the tunnel")
        self.assertGreater(control("GET", "/state")["tun"]["out"], before)
        # the gateway's own Echo-Request on command, answered by the script
        control("POST", "/tunnel", {"tunnel": tun["id"], "command": "echo"})
        peer.wait_ip(0xFFFF, lambda b: False, timeout=1.5)
        self.assertTrue(any(p.proto == 0xC021 and p.payload.code == 9 for p in peer.seen))
        self.assertGreaterEqual([t for t in control("GET", "/state")["tunnels"]
                                 if t["id"] == tun["id"]][0]["echo_replies"], 1)
        s.close()

    def test_tunnel_replies_leave_without_nagle_delay(self):
        # With Nagle's algorithm each small reply waits for the ACK of the one before, which the
        # client delays until it sends again: every reply of a steady ping would lag one packet.
        s, sid, status, headers, peer = open_tunnel()
        self.assertEqual(status, 200)
        end = gateway_end(s)
        self.assertIsNotNone(end, "the gateway's end of the tunnel connection not found")
        with end:
            self.assertNotEqual(end.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY), 0)
        s.close()

    def test_gzip_and_ipv6(self):
        s, sid, status, headers, peer = open_tunnel(gzip=True, ipv6=True)
        self.assertEqual((status, headers.get("gzip")), (200, "yes"))
        got = peer.negotiate(ipv6=True)
        self.assertTrue(all(got["lcp"] + got["ipcp"] + got["ipv6cp"]), got)
        self.assertEqual(got["gw_ifid"], bytes.fromhex("0000000000000001"))
        ping = IPv6(src=headers["x-vpn-client-ipv6"], dst=sandbox.INNER_IP6) / ICMPv6EchoRequest(id=7, data=b"v6 deflated")
        peer.send(b"\xff\x03\x00\x57" + bytes(ping))
        reply = peer.wait_ip(0x0057, lambda b: IPv6(b).haslayer(ICMPv6EchoReply))
        self.assertIsNotNone(reply, "no IPv6 echo reply")
        self.assertEqual(IPv6(reply)[ICMPv6EchoReply].data, b"v6 deflated")
        s.close()

    def _ppp_over_dtls(self):
        """socat as the DTLS client: one datagram here is one DTLS record there. Its ClientHello
        comes in two datagrams back to back (socat's DTLS works with the smallest MTU)."""
        sid = new_session()
        relay = subprocess.Popen(["socat", "-T", "30", "UDP4-LISTEN:15000,bind=127.0.0.1,reuseaddr",
                                  "OPENSSL-DTLS-CLIENT:%s:4433,cafile=%s/certs/ca.pem,commonname=%s"
                                  % (GW, WORK, NAME)])
        u = None
        try:
            self.assertTrue(wait_udp_bound(15000), "socat does not listen")
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.connect(("127.0.0.1", 15000))
            u.settimeout(10)
            u.send(myvpn_request(sid))
            status, headers, rest, _ = read_reply(u)
            self.assertEqual(status, 200)
            self.assertNotIn("gzip", headers)
            peer = ScriptedPeer(u, rest, datagram=True)
            got = peer.negotiate()
            self.assertEqual((got["lcp"], got["ipcp"]), ([True, True], [True, True]), got)
            ping = IP(src=headers["x-vpn-client-ip"], dst=sandbox.INNER_IP4) / ICMP(id=0x77, seq=1) / b"over DTLS"
            peer.send(b"\xff\x03\x00\x21" + bytes(ping))
            reply = peer.wait_ip(0x0021, lambda b: IP(b).haslayer(ICMP) and IP(b)[ICMP].type == 0)
            self.assertIsNotNone(reply, "no echo reply over DTLS")
        finally:
            if u is not None:
                u.close()
            relay.kill()
            relay.wait()

    def test_ppp_over_dtls(self):
        self._ppp_over_dtls()

    def test_dtls_handshake_survives_a_lost_datagram(self):
        """The gateway's first handshake datagram is lost on the way in: its retransmission timer
        sends the flight again (socat, the client here, has no timer of its own)."""
        table = ["nft", "delete", "table", "inet", "smoke_drop"]
        for rule in (["add", "table", "inet", "smoke_drop"],
                     ["add", "chain", "inet", "smoke_drop", "in", "{ type filter hook input priority 0; }"],
                     ["add", "rule", "inet", "smoke_drop", "in", "ip", "saddr", GW, "udp", "sport", "4433",
                      "limit", "rate", "1/hour", "burst", "1", "packets", "counter", "drop"]):
            subprocess.run(["nft", *rule], check=True)
        try:
            self._ppp_over_dtls()
            listing = subprocess.run(["nft", "list", "table", "inet", "smoke_drop"], capture_output=True,
                                     text=True, check=True).stdout
            self.assertIn("packets 1 ", listing)
        finally:
            subprocess.run(table, check=True)

    def test_hdlc_framing(self):
        s, sid, status, headers, peer = open_tunnel(hdlc=True)
        self.assertEqual(status, 200)
        got = peer.negotiate()
        self.assertEqual((got["lcp"], got["ipcp"]), ([True, True], [True, True]), got)
        s.close()

    def test_naks_rejects_and_extra_options_on_command(self):
        scenario(ppp={"nak": {"IPCP": 2}, "reject": {"LCP": [2]}, "extra_options": {"LCP": "050600000001"}})
        try:
            s, sid, status, headers, peer = open_tunnel()
            got = peer.negotiate(reject_types=(5,))
        finally:
            scenario(ppp=None)
        s.close()
        self.assertEqual((got["lcp"], got["ipcp"]), ([True, True], [True, True]), got)
        self.assertEqual(got["lcp_rejected"], [2], "the gateway rejects ACCM")
        self.assertEqual(got["gw_lcp_requests"][0], [1, 5], "MRU and the extra Magic-Number")
        self.assertEqual(got["gw_lcp_requests"][-1], [1], "Magic-Number left out once rejected")
        self.assertEqual(got["naks"], 2)

    def test_restart_timer_and_max_configure(self):
        scenario(ppp_restart_timer=0.2)
        try:
            s, sid, status, headers, peer = open_tunnel()
            requests = [p for p in peer.frames(6) if p.proto == 0xC021 and p.payload.code == 1]
        finally:
            scenario(ppp_restart_timer=None)
        s.close()
        self.assertEqual(len(requests), 10, "Max-Configure requests, then the gateway gives up")
        self.assertEqual(len({p.payload.id for p in requests}), 10)
        ends = [e for e in control("GET", "/log") if e["kind"] == "tunnel_end" and e["reason"] == "link terminated"]
        self.assertTrue(ends)

    def test_bad_framing_header_drops_the_connection(self):
        s, sid, status, headers, peer = open_tunnel()
        s.sendall(b"\x52\x00\x00\x08" + b"\xff\x03\xc0\x21\x01\x01\x00\x04")
        s.settimeout(5)
        end = time.time() + 5
        closed = False
        while time.time() < end:
            try:
                if s.recv(65536) == b"":
                    closed = True
                    break
            except (ssl.SSLError, ConnectionError):
                closed = True
                break
        s.close()
        self.assertTrue(closed)
        self.assertTrue(any(e["kind"] == "tunnel_error" and "bad fast-framing header" in e["error"]
                            for e in control("GET", "/log")))


class ConsoleTest(unittest.TestCase):
    def test_standard_error_shows_session_ids_by_their_tail(self):
        import contextlib
        import io
        from gwlib.state import Gateway
        gw = Gateway({})
        sid = "0123456789abcdef0123456789abcdef"
        heads = [
            "GET /rovir/vpn/index.php3 HTTP/1.0\r\nCookie: ZOROzediru=%s; VHOST=v\r\n\r\n" % sid,
            "GET /myvpn?sess=%s&hostname=h HTTP/1.0\r\nCookie: ZOROzediru=%s\r\n\r\n" % (sid, sid),
        ]
        for head in heads:
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                gw.record("portal", session=sid, head=head)
            self.assertNotIn(sid, err.getvalue())
            self.assertIn("89abcdef", err.getvalue())


def inside():
    end = time.time() + 30
    while not os.path.exists(READY):
        if time.time() > end:
            print("fake gateway did not start", file=sys.stderr)
            return 1
        time.sleep(0.1)
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


def outside():
    reason = sandbox.skip_reason()
    if reason:
        print("SKIP: " + reason)
        return sandbox.SKIP
    for tool in ("curl", "openssl", "socat", "ip"):
        if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode:
            print("SKIP: %s is not installed (tools/install-deps)" % tool)
            return sandbox.SKIP
    gateway = ["/bin/sh", "-c", 'mkdir -p %s && exec "$@"' % WORK, "sh"] + GATEWAY_ARGS
    return sandbox.run([PY, os.path.abspath(__file__), "--inside"], gateway=gateway,
                       gateway_tuns=["gwtun0"]).returncode


if __name__ == "__main__":
    if "--inside" in sys.argv:
        sys.argv.remove("--inside")
        sys.exit(inside())
    if sys.argv[1:] in (["-h"], ["--help"]):
        print(__doc__.strip() + "\n\n    tests/gateway/smoke_test.py      (as root)")
        sys.exit(0)
    if sys.argv[1:]:
        print("smoke_test.py: unknown argument %s (--help)" % sys.argv[1], file=sys.stderr)
        sys.exit(2)
    sys.exit(outside())
