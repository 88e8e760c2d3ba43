"""tund's tunnel end to end: the installed set-uid daemon, started by the client's launcher as an
ordinary user, connects to the fake gateway in the gateway namespace, opens utunN, patches routes
and DNS, carries traffic, and leaves the machine as it found it on every way out.

    tund_tunnel_test.py BUILT_TUND [TEST...]     (each case runs in its own sandbox; 77 = skipped)

Each case re-runs this file inside tools/sandbox with the gateway it needs ("--inner CASE").
"""
import glob
import grp
import json
import os
import pwd
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "netns"))
import sandbox  # noqa: E402
import tund_client  # noqa: E402
from tund_client import PID_FILE, TUND_PATH, alive, poll, sh, tund_pids, wait_for  # noqa: E402

GW_PYTHON = "/usr/bin/python3"
WORK = "/tmp/tundgw"
SID = "5e55c0de5e55c0de5e55c0de5e55c0de"
UR_Z = "zz0123456789"
CONTROL = "http://192.0.2.1:8099"
CLIENT_IP, SERVER_IP = "198.51.100.10", "198.51.100.9"
CLIENT_IP6 = "2001:db8:2::10"
INNER4, INNER6 = "198.51.100.1", "2001:db8:1::1"
USER = "nobody"
LOG_DIR = "/Library/Logs/V7Adivirev"
ERROR_FILE = "/Library/Application Support/V7Adivirev/tund/var/log/tund.err"
PAC_FILE = "/Library/Application Support/V7Adivirev/tund/var/run/proxy.pac"
SNAPSHOT_FILES = ("/etc/hosts", "/etc/resolv.conf", "/var/run/resolv.conf")


def gateway_args(*extra, tun=True):
    """The Python gateway's command; without tun, gwtun0 is left to the native far end (start_fastgw)."""
    return [GW_PYTHON, os.path.join(SOURCE, "tests", "gateway", "fakegw.py"),
            "--listen", "0.0.0.0", "--port", "443", "--control-port", "8099", "--control-listen", "192.0.2.1",
            "--cert-dir", WORK + "/certs", "--cert-name", "192.0.2.1", "--cert-name", "2001:db8::1",
            "--cert-name", "gw.example.test",
            "--session", SID, *(["--tun", "gwtun0"] if tun else []), "--ur-z", UR_Z,
            "--log", WORK + "/requests.jsonl", "--ready", WORK + "/ready", *extra]


FASTGW_TLS_PORT, FASTGW_DTLS_PORT = "8443", "8444"


def fastgw_binary():
    """The native far end of the build whose tund the tests run (BUILD/daemon/tund: BUILD/tests/fastgw)."""
    return os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[1]))), "tests", "fastgw")


def start_fastgw(binary, log_path, mru="1500"):
    """The native far end (tests/gateway/fastpeer) on gwtun0 with the Python gateway's certificate,
    TLS on FASTGW_TLS_PORT and DTLS on FASTGW_DTLS_PORT; it announces MRU mru."""
    wait_for(lambda: os.path.exists(WORK + "/ready"), 20, "the gateway")
    with open(WORK + "/ready") as f:
        ready = json.load(f)
    for args in (("link", "set", "gwtun0", "up"), ("addr", "add", SERVER_IP + "/32", "dev", "gwtun0"),
                 ("route", "add", CLIENT_IP + "/32", "dev", "gwtun0")):
        sh("ip", "-n", "gw", *args)
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(["ip", "netns", "exec", "gw", binary, "--cert", ready["cert"], "--key", ready["key"],
                                 "--tun", "gwtun0", "--client-ip", CLIENT_IP, "--server-ip", SERVER_IP,
                                 "--session", SID, "--port", FASTGW_TLS_PORT, "--dtls-port", FASTGW_DTLS_PORT,
                                 "--mru", mru], stderr=log)
    wait_for(lambda: b"fastgw: ready" in open(log_path, "rb").read(), 10, "fastgw")
    return proc


# ---------------------------------------------------------------- inside the sandbox

def control(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(CONTROL + path, data=data, method=method)
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read() or b"null")


def tunnel_requests():
    return [e for e in control("GET", "/log") if e.get("kind") == "tunnel"]


def port_open():
    try:
        socket.create_connection(tund_client.CONTROL, timeout=1).close()
        return True
    except OSError:
        return False


def utun_names():
    return sorted(n for n in os.listdir("/sys/class/net") if n.startswith("utun"))


def read_logs():
    text = b""
    for path in glob.glob(LOG_DIR + "/*"):
        with open(path, "rb") as f:
            text += f.read()
    return text


def snapshot():
    """What tund may change and must put back, as text."""
    out = ["# ip -4 route show table all", sh("ip", "-4", "route", "show", "table", "all"),
           "# ip -6 route show table all", sh("ip", "-6", "route", "show", "table", "all")]
    for path in SNAPSHOT_FILES:
        out.append("# " + path)
        try:
            with open(path, "rb") as f:
                out.append(f.read().decode(errors="replace"))
        except OSError as e:
            out.append("(%s)" % e.strerror)
    out.append("# dynamic store")
    for path in sorted(glob.glob("/var/run/SystemConfiguration/**", recursive=True)):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out.append(path + ": " + f.read().decode(errors="replace"))
    return "\n".join(out)


def realistic_tables():
    """Two uplinks with dhcp-style defaults and metrics, an IPv6 RA default, a static route."""
    sh("ip", "-4", "addr", "del", "192.0.2.2/24", "dev", "veth0")
    sh("ip", "addr", "add", "192.0.2.2/24", "dev", "veth0", "metric", "100")
    sh("ip", "route", "replace", "default", "via", "192.0.2.1", "dev", "veth0", "proto", "dhcp", "src", "192.0.2.2",
       "metric", "100")
    sh("ip", "route", "add", "203.0.113.0/24", "via", "192.0.2.1", "dev", "veth0", "metric", "50")
    sh("ip", "-6", "route", "del", "default", "via", "2001:db8::1", "dev", "veth0")
    sh("ip", "-6", "route", "add", "default", "via", "fe80::1", "dev", "veth0", "proto", "ra", "metric", "1024")
    sh("ip", "netns", "add", "lan")
    sh("ip", "link", "add", "lan1", "type", "veth", "peer", "name", "lan1p", "netns", "lan")
    sh("ip", "-n", "lan", "addr", "add", "10.77.0.1/24", "dev", "lan1p")
    sh("ip", "-n", "lan", "link", "set", "lan1p", "up")
    sh("ip", "link", "set", "lan1", "up")
    sh("ip", "addr", "add", "10.77.0.2/24", "dev", "lan1", "metric", "600")
    sh("ip", "route", "add", "default", "via", "10.77.0.1", "dev", "lan1", "proto", "dhcp", "metric", "600")
    sh("ip", "-6", "addr", "add", "2001:db8:500::2/64", "dev", "lan1", "nodad")
    sh("ip", "-6", "route", "add", "default", "via", "fe80::2", "dev", "lan1", "proto", "ra", "metric", "1600")


def settle(devices):
    """The kernel's own link-local addresses and their routes settle before the snapshot."""
    for dev in devices:
        wait_for(lambda: "fe80::" in sh("ip", "-6", "addr", "show", "dev", dev, "scope", "link")
                 and "tentative" not in sh("ip", "-6", "addr", "show", "dev", dev), 10, "link-local on " + dev)
        wait_for(lambda: "local fe80::" in sh("ip", "-6", "route", "show", "table", "local", "dev", dev), 10,
                 "the local route of " + dev)


def trust_gateway_ca():
    with open(os.path.join(WORK, "certs", "ca.pem")) as f:
        ca = f.read()
    with open("/etc/ssl/certs/ca-certificates.crt", "a") as f:
        f.write("\n" + ca)


def install_tund(built):
    os.makedirs(os.path.dirname(TUND_PATH), exist_ok=True)
    shutil.copyfile(built, TUND_PATH)
    os.chown(TUND_PATH, 0, 0)
    os.chmod(TUND_PATH, 0o4755)
    for d in ("/Library/Logs", "/Library/Application Support/V7Adivirev/tund/var/run",
              "/Library/Application Support/V7Adivirev/tund/var/log"):
        os.makedirs(d, exist_ok=True)


class Launcher:
    """The client process: launches tund as the user and stays alive until stopped."""

    def __init__(self, entries, then_exec=None):
        self.proc = subprocess.Popen(
            ["setpriv", "--reuid=" + USER, "--regid=nogroup", "--clear-groups", "--",
             sys.executable, os.path.join(HERE, "tund_client.py"), "launch", TUND_PATH],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd="/")
        order = {"entries": [list(e) for e in entries]}
        if then_exec:
            order["exec"] = then_exec
        self.proc.stdin.write((json.dumps(order) + "\n").encode())
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        self.status, self.pid = answer["status"], answer["pid"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(10)

    def kill(self):
        self.proc.kill()
        self.proc.wait(10)


class Poller:
    """Polls the control port and keeps every message the front end sent."""

    def __init__(self):
        self.messages = []

    def once(self, suffix=""):
        try:
            reply = poll(suffix)
        except OSError:
            return ""
        body = reply.split(b"\r\n\r\n", 1)[-1].decode(errors="replace")
        if body and body != "&setactivity":
            self.messages.append(body)
        return body

    def until(self, pattern, timeout=30):
        rx = re.compile(pattern)

        def seen():
            self.once()
            return rx.search(self.text())
        wait_for(seen, timeout, "a poll showing " + pattern, step=0.2)

    def text(self):
        return "\n".join(self.messages)


def base_entries(**extra):
    entries = {"tunnel_host0": "192.0.2.1", "tunnel_port0": "443", "session_id": SID, "ur_z": UR_Z,
               "hdlc_framing": "no", "server_scheme": "https", "gzipdeflate0": "no", "ipv6_0": "1",
               "usedefaultgateway0": "ON"}
    entries.update(extra)
    return list(entries.items())


class Inside:
    """One case's run: the tables, the daemon, and the checks every way out shares."""

    def __init__(self, tables=True, trust=True, extra_tables=None):
        wait_for(lambda: os.path.exists(WORK + "/ready"), 20, "the gateway")
        install_tund(sys.argv[1])
        if trust:
            trust_gateway_ca()
        if tables:
            realistic_tables()
        if extra_tables:
            extra_tables()
        settle(("veth0", "lan1") if tables else ("veth0",))
        self.before = snapshot()
        self.launcher = None
        self.poller = Poller()

    def start(self, entries, then_exec=None):
        self.launcher = Launcher(entries, then_exec)
        assert self.launcher.status == 0, self.launcher.status
        with open(PID_FILE) as f:
            self.pid = int(f.read())
        return self.pid

    def wait_connected(self):
        self.poller.until(r"&sslsetinfo,v1,Connected%20via%20", 40)
        return wait_for(utun_names, 5, "utunN")[0]

    def wait_end(self, code, timeout=20):
        wait_for(lambda: not alive(self.pid), timeout, "the daemon's end")
        wait_for(lambda: not os.path.exists(PID_FILE), 5, "the pid file to go")
        # The front end ends once the client has fetched the final status.
        def front_end_gone():
            self.poller.once()
            return not tund_pids()
        wait_for(front_end_gone, 15, "the front end's end", step=0.3)
        with open(ERROR_FILE) as f:
            line = f.read()
        assert re.match(r"^\d\d:\d\d:\d\d  SSLVpn::tund: error %s\n\Z" % code, line), line

    def check_restored(self, ordered=True):
        """ordered False: a link that went down and up again has the kernel's own routes of it
        listed in another order; the same lines are all that counts."""
        assert utun_names() == [], utun_names()
        assert not os.path.exists(PAC_FILE)
        assert not os.path.exists(PID_FILE)
        after = snapshot()
        if (after if ordered else sorted(after.splitlines())) != \
                (self.before if ordered else sorted(self.before.splitlines())):
            import difflib
            raise AssertionError("state not restored:\n" + "\n".join(
                difflib.unified_diff(self.before.splitlines(), after.splitlines(), "before", "after", lineterm="")))
        logs = read_logs()
        # Also after a connection that never came up: nothing was patched, nothing failed.
        assert b"Failed to properly restore" not in logs, "a restore reported a failure"
        assert b"RememberDefaultRoutesState failed" not in logs, "an error logged where nothing failed"
        for secret in (SID, SID.upper()):
            assert secret.encode() not in logs, "session id in a log"
        assert SID not in self.poller.text(), "session id in a reply"


def case_tls_full_tunnel():
    t = Inside()
    t.start(base_entries())
    utun = t.wait_connected()
    print("before:\n" + t.before)
    print("connected:\n" + snapshot())
    reqs = tunnel_requests()
    assert len(reqs) == 1, reqs
    target = reqs[0]["target"]
    assert target.startswith("/myvpn?"), target
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)
    assert query["sess"] == [SID], query
    assert query.get("Z") == [UR_Z], query
    state = control("GET", "/state")["tunnels"][-1]
    assert state["client_mru"] == 1384, state
    with open("/sys/class/net/%s/mtu" % utun) as f:
        assert int(f.read()) == 1500  # the gateway's MRU: the TLS stream needs no cap
    addrs = sh("ip", "-4", "addr", "show", "dev", utun)
    assert "inet %s peer %s/32" % (CLIENT_IP, SERVER_IP) in addrs, addrs
    routes = sh("ip", "-4", "route", "show")
    print(routes)
    assert re.search(r"^default .*dev %s" % utun, routes, re.M) or \
        re.search(r"^0\.0\.0\.0/1 .*dev %s" % utun, routes, re.M), routes
    sh("ping", "-c", "3", "-i", "0.2", "-W", "2", INNER4)
    server = subprocess.Popen(["ip", "netns", "exec", "gw", "iperf3", "-s", "-1", "-B", INNER4],
                              stdout=subprocess.DEVNULL)
    try:
        wait_for(lambda: subprocess.run(["ip", "netns", "exec", "gw", "ss", "-Hltn", "sport", "=", ":5201"],
                                        capture_output=True, text=True).stdout.strip(), 10, "iperf3's port")
        result = json.loads(sh("iperf3", "-c", INNER4, "-t", "1", "-J"))
        assert result["end"]["sum_received"]["bytes"] > 0, result["end"]
    finally:
        server.wait(15)
    # The details of the tunnel reach the front end; never the session.
    t.poller.until(r"&settraffic,", 10)
    assert SID not in t.poller.text()
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    t.launcher.stop()


def case_ipv6_and_split():
    t = Inside()
    t.start(base_entries(usedefaultgateway0="OFF", lan0="198.51.100.0/24", lan6_0="2001:db8:1::/64"))
    utun = t.wait_connected()
    sh("ping", "-c", "2", "-i", "0.2", "-W", "2", INNER4)
    routes4 = sh("ip", "-4", "route", "show")
    routes6 = sh("ip", "-6", "route", "show")
    print(routes4, routes6)
    assert re.search(r"^default via 192\.0\.2\.1 .*metric 100", routes4, re.M), routes4
    assert re.search(r"^198\.51\.100\.0/24 .*dev %s" % utun, routes4, re.M), routes4
    assert re.search(r"^2001:db8:1::/64 .*dev %s" % utun, routes6, re.M), routes6
    sh("ping", "-6", "-c", "2", "-i", "0.2", "-W", "2", INNER6)
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    t.launcher.stop()


def case_refusals():
    """Gateway answers that end the daemon, each with its code and the machine as it was."""
    t = Inside()
    rows = [({"tunnel_status": 504}, 27, "&session_expired"),
            ({"tunnel_status": 403}, 29, "&sslsetstatus,v1,disconnectedwitherror,29"),
            ({"tunnel_status": None}, 16, "&sslsetstatus,v1,disconnectedwitherror,16")]
    for scenario, code, shown in rows:
        control("POST", "/scenario", scenario)
        t.poller = Poller()
        # The last row: a port nobody listens on, the connection is refused.
        t.start(base_entries(tunnel_port0="443" if code != 16 else "444"))
        t.wait_end(code)
        assert shown in t.poller.text(), t.poller.text()
        t.check_restored()
        t.launcher.stop()


def case_untrusted():
    t = Inside(trust=False)
    t.start(base_entries())
    t.wait_end(16)
    assert tunnel_requests() == [], "a request went to an unverified gateway"
    t.check_restored()
    t.launcher.stop()


def frag_creates():
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Ip:")]
    return int(rows[1][rows[0].index("FragCreates")])


def case_dtls():
    """Over DTLS the utun MTU is what fits the 1500-byte uplink in one datagram, not the gateway's
    MRU of 1500: full packets (not fragmented on utun, DF) leave without a fragment."""
    t = Inside()
    t.start(base_entries(tunnel_dtls="1", tunnel_port_dtls="4433", dtls_v1_2_supported="1"))
    utun = t.wait_connected()
    state = control("GET", "/state")["tunnels"][-1]
    assert state["transport"] == "dtls", state
    sh("ping", "-c", "3", "-i", "0.2", "-W", "2", INNER4)
    with open("/sys/class/net/%s/mtu" % utun) as f:
        mtu = int(f.read())
    before = frag_creates()
    sh("ping", "-c", "5", "-i", "0.2", "-W", "2", "-M", "do", "-s", str(mtu - 28), INNER4)
    assert frag_creates() == before, ("fragments created", before, frag_creates())
    assert mtu == state["client_mru"] == 1384, (mtu, state)
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    t.launcher.stop()


def stall_lines():
    return read_logs().count(b"Tunnel Channel is not writeable")


def far_end_deaf(deaf):
    """The native far end's TLS port takes no segment while deaf: nothing the daemon sent is
    acknowledged, so its socket, once full, stays full."""
    if deaf:
        for rule in (("add", "table", "inet", "deaf"),
                     ("add", "chain", "inet", "deaf", "input", "{ type filter hook input priority 0; }"),
                     ("add", "rule", "inet", "deaf", "input", "tcp", "dport", FASTGW_TLS_PORT, "drop")):
            sh("ip", "netns", "exec", "gw", "nft", *rule)
    else:
        sh("ip", "netns", "exec", "gw", "nft", "delete", "table", "inet", "deaf")


def sockopt(pid, port, level, option, size=0):
    """An option of pid's connection to port, read on a copy of its descriptor (pidfd_getfd)."""
    import ctypes
    inodes = set()
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "01" and int(fields[2].split(":")[1], 16) == int(port):
                inodes.add("socket:[%s]" % fields[9])
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) not in inodes:
                continue
        except OSError:
            continue
        pidfd = os.pidfd_open(pid)
        libc = ctypes.CDLL(None, use_errno=True)
        copy = libc.syscall(438, pidfd, int(fd), 0)  # SYS_pidfd_getfd
        os.close(pidfd)
        assert copy >= 0, os.strerror(ctypes.get_errno())
        with socket.socket(fileno=copy) as s:
            return s.getsockopt(level, option, size) if size else s.getsockopt(level, option)
    raise AssertionError("no connection of %d to port %s" % (pid, port))


def case_tls_stall():
    """Against the native far end, which stops acknowledging: the tunnel socket fills, the daemon
    logs the stall once however many passes it lasts (once again for the next one) and relays again
    when the far end takes data. Its records leave without Nagle's wait for the previous one's
    acknowledgement."""
    fast = start_fastgw(fastgw_binary(), WORK + "/fastgw.log")
    try:
        t = Inside(tables=False)
        t.start(base_entries(tunnel_port0=FASTGW_TLS_PORT))
        t.wait_connected()
        sh("ping", "-c", "2", "-i", "0.2", "-W", "2", INNER4)
        assert sockopt(t.pid, FASTGW_TLS_PORT, socket.IPPROTO_TCP, socket.TCP_NODELAY) != 0
        # A send the far end never takes ends with the tunnel after the silence it may keep.
        limit = struct.unpack("ll", sockopt(t.pid, FASTGW_TLS_PORT, socket.SOL_SOCKET, socket.SO_SNDTIMEO, 16))
        assert limit == (65, 0), limit
        flood = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

        def send(count):
            for _ in range(count):
                flood.sendto(b"x" * 1400, (INNER4, 9))
        # A few megabytes first: the connection's window and send buffer grow as for any transfer,
        # so that a batch of packets fits in the room of a socket that shows writable.
        send(4000)
        # The device holds up to 2000 of them: the stalls they cause are over once a ping queued
        # behind them is answered, so that only the episodes below are counted.
        wait_for(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", INNER4], capture_output=True).returncode == 0,
                 60, "the first packets to go through")
        for episode in (1, 2):
            before = stall_lines()
            far_end_deaf(True)
            wait_for(lambda: send(300) or stall_lines() > before, 60, "the stall", step=0.2)
            # Passes of the loop while the socket stays full (each waits 1 s at most).
            for _ in range(10):
                send(10)
                time.sleep(0.4)
            assert stall_lines() == before + 1, ("a line per pass", episode, before, stall_lines())
            far_end_deaf(False)
            wait_for(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", INNER4], capture_output=True).returncode == 0,
                     60, "the relay to resume")
        os.kill(t.pid, signal.SIGTERM)
        t.wait_end(0)
        t.check_restored()
        t.launcher.stop()
    finally:
        fast.terminate()
        fast.wait(10)
        with open(WORK + "/fastgw.log") as f:
            print(f.read())


def case_dtls_refused():
    """The DTLS port refused: TLS in the same connection attempt."""
    t = Inside()
    t.start(base_entries(tunnel_dtls="1", tunnel_port_dtls="4433", dtls_v1_2_supported="1"))
    t.wait_connected()
    reqs = tunnel_requests()
    assert len(reqs) == 1 and reqs[0]["transport"] == "tls", reqs
    sh("ping", "-c", "2", "-i", "0.2", "-W", "2", INNER4)
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    t.launcher.stop()


def case_reconnect_and_exits():
    t = Inside()
    t.start(base_entries(autoreconnectifdropped0="YES"))
    t.wait_connected()
    control("POST", "/tunnel", {"tunnel": "all", "command": "drop"})
    t.poller.until(r"&sslreconnecting", 20)
    wait_for(lambda: len(tunnel_requests()) >= 2, 20, "a new tunnel request")
    second = tunnel_requests()[1]
    print("second request:", second["target"], second.get("headers"))
    assert CLIENT_IP in json.dumps(second["headers"]) + second["target"], second
    wait_for(lambda: control("GET", "/state")["tunnels"][-1]["open"], 20, "the new tunnel")
    wait_for(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", INNER4]).returncode == 0, 20, "ping again")
    # The launching process killed: the front end disconnects the daemon.
    t.launcher.kill()
    t.wait_end("(-1|1001)")
    t.check_restored()
    # Without auto-reconnect a drop ends the daemon with 18.
    t.poller = Poller()
    t.start(base_entries())
    t.wait_connected()
    control("POST", "/tunnel", {"tunnel": "all", "command": "drop"})
    t.wait_end(18)
    t.check_restored()
    t.launcher.stop()
    # The front end killed.
    t.poller = Poller()
    t.start(base_entries())
    t.wait_connected()
    front = [int(p.split("/")[2]) for p in glob.glob("/proc/[0-9]*/stat")
             if open(p).read().split(") ", 1)[1].split()[1] == str(t.pid)]
    for pid in front:
        with open("/proc/%d/comm" % pid) as f:
            if f.read().strip() == "tund":
                os.kill(pid, signal.SIGKILL)
    t.wait_end(1001)
    t.check_restored()
    t.launcher.stop()


def case_framing_variants():
    """gzip over TLS (0x81F) and plain HTTP (0x80B), each carrying traffic."""
    t = Inside()
    for entries, transport, gzip in ((base_entries(gzipdeflate0="YES"), "tls", True),
                                     (base_entries(server_scheme="HTTP", tunnel_port0="443"), "plain", False)):
        before = len(tunnel_requests())
        t.poller = Poller()
        t.start(entries)
        t.wait_connected()
        state = control("GET", "/state")["tunnels"][-1]
        assert state["transport"] == transport and state["gzip"] == gzip, state
        assert len(tunnel_requests()) == before + 1
        sh("ping", "-c", "2", "-i", "0.2", "-W", "2", INNER4)
        os.kill(t.pid, signal.SIGTERM)
        t.wait_end(0)
        t.check_restored()
        t.launcher.stop()


def case_mru():
    """MRU from the uplink's MTU: 1364 towards an IPv6 gateway, 1500 with MTU 9000."""
    t = Inside()
    t.start(base_entries(tunnel_host0="2001:db8::1"))
    utun = t.wait_connected()
    assert control("GET", "/state")["tunnels"][-1]["client_mru"] == 1364
    print(sh("ip", "-6", "route", "show"))
    sh("ping", "-c", "2", "-i", "0.2", "-W", "2", INNER4)
    assert utun in sh("ip", "-4", "route", "get", INNER4)
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    t.launcher.stop()
    sh("ip", "link", "set", "veth0", "mtu", "9000")
    t.before = snapshot()
    t.poller = Poller()
    t.start(base_entries())
    t.wait_connected()
    assert control("GET", "/state")["tunnels"][-1]["client_mru"] == 1500
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    t.launcher.stop()


def case_local_address():
    """The gateway, reached through a router, assigns the router's address: wrong configuration, 4."""
    sh("ip", "netns", "exec", "gw", "ip", "addr", "add", "203.0.113.77/32", "dev", "lo")
    t = Inside()
    t.start(base_entries(tunnel_host0="203.0.113.77"))
    t.wait_end(4)
    t.check_restored()
    t.launcher.stop()


def case_route_changes():
    # The route to the virtual server deleted (split tunnel): 20, the device alone reopened.
    t = Inside()
    t.start(base_entries(usedefaultgateway0="OFF", lan0="198.51.100.0/30", autoreconnectifdropped0="yes"))
    utun = t.wait_connected()
    sh("ip", "route", "del", SERVER_IP, "dev", utun)
    t.poller.until(r"&sslreconnecting", 20)
    wait_for(lambda: len(tunnel_requests()) >= 2, 20, "a new tunnel request")
    t.poller.until(r"(?s)&sslreconnecting.*Connected%20via%20", 30)
    wait_for(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", INNER4]).returncode == 0, 20, "ping again")
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    t.launcher.stop()
    # The route to the gateway changed under the tunnel: 18.
    t.poller = Poller()
    t.start(base_entries())
    t.wait_connected()
    sh("ip", "route", "replace", "192.0.2.1", "via", "10.77.0.1", "dev", "lan1")
    t.wait_end(18)
    sh("ip", "route", "del", "192.0.2.1", "via", "10.77.0.1", "dev", "lan1", check=False)
    t.check_restored()
    t.launcher.stop()


def case_applications():
    app = "/tmp/app.sh"
    with open(app, "w") as f:
        f.write("#!/bin/sh\n(id -u; id -g; id -G; echo \"$@\") > /tmp/app.out.tmp && mv /tmp/app.out.tmp /tmp/app.out\n")
    os.chmod(app, 0o755)
    # The launcher becomes a set-gid program once tund has started; the applications, launched
    # when the tunnel is up, still get the user's own ids and groups.
    held, held_gid = "/tmp/setgid-cat", grp.getgrnam("shadow").gr_gid
    shutil.copyfile("/bin/cat", held)
    os.chown(held, 0, held_gid)
    os.chmod(held, 0o2755)
    t = Inside()
    t.start(base_entries(mac_applaunch00=app + " one two", mac_applaunch20=app + " never"), then_exec=[held])
    wait_for(lambda: re.search(r"(?m)^Gid:\t\d+\t%d\t" % held_gid, open("/proc/%d/status" % t.launcher.pid).read()),
             10, "the launcher's set-gid program")
    t.wait_connected()
    out = wait_for(lambda: os.path.exists("/tmp/app.out") and open("/tmp/app.out").read(), 10, "the application")
    uid, gid, groups, args = out.split("\n")[:4]
    group = grp.getgrnam("nogroup").gr_gid
    assert int(uid) == int(sh("id", "-u", USER)) and int(uid) != 0, out
    assert int(gid) == group, out
    assert sorted(int(g) for g in groups.split()) == sorted(set(os.getgrouplist(USER, group))), out
    assert args == "one two", out
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    t.launcher.stop()
    # The user's refusal holds: '@' before the launch starts nothing.
    os.unlink("/tmp/app.out")
    t.poller = Poller()
    t.start(base_entries(mac_applaunch00=app + " one two"))
    poll("&DISABLE_LAUNCH_APPS")
    t.wait_connected()
    time.sleep(3)  # two connected cycles: the launch would have come in the first
    assert not os.path.exists("/tmp/app.out")
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    t.launcher.stop()


def case_server_silence():
    """A gateway that sends nothing for more than 65 s: 18."""
    t = Inside()
    t.start(base_entries())
    t.wait_connected()
    control("POST", "/tunnel", {"tunnel": "all", "command": "silence"})
    t.wait_end(18, timeout=80)
    t.check_restored()
    t.launcher.stop()


def case_idle_kept_by_echo():
    """An idle tunnel outlives the 65 s silence limit on the gateway's timed LCP echoes alone (never
    its "echo" command): every 20 s an Echo-Request, each answered, and the tunnel still up."""
    t = Inside(tables=False)
    t.start(base_entries())
    utun = t.wait_connected()
    deadline = time.monotonic() + 70
    while time.monotonic() < deadline:
        t.poller.once()  # the client's poll, as a launcher keeps it; no traffic through the tunnel
        time.sleep(2)
    assert alive(t.pid), "the daemon ended while idle"
    assert utun_names() == [utun], utun_names()
    assert "disconnectedwitherror" not in t.poller.text(), t.poller.text()
    state = control("GET", "/state")["tunnels"][-1]
    assert state["open"], state
    assert state["echo_requests"] >= 3, state
    assert state["echo_replies"] >= 3, state
    commands = [e for e in control("GET", "/log") if e.get("kind") == "tunnel_command"]
    assert commands == [], commands
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    t.launcher.stop()


def killed_with_full_tunnel(t, entries):
    """A full tunnel with the tunnel's name server and search domain, its daemon killed: what it
    changed stays behind (the device goes with the process)."""
    t.start(entries)
    t.wait_connected()
    os.kill(t.pid, signal.SIGKILL)
    wait_for(lambda: not alive(t.pid), 10, "the daemon's end")
    wait_for(lambda: utun_names() == [], 10, "utunN to go")
    left = snapshot()
    assert left != t.before, "the killed daemon left nothing to repair"
    assert os.stat(ROUTE_RECORD).st_mode & 0o7777 == 0o600 and os.stat(ROUTE_RECORD).st_uid == 0
    return left


ROUTE_RECORD = "/Library/Application Support/V7Adivirev/tund/var/run/routes.record"
FULL_TUNNEL_DNS = dict(dns0=INNER4, dnssuffix0="example.test", tunnel_host0="gw.example.test")


def with_gateway_name():
    with open("/etc/hosts", "a") as f:
        f.write("192.0.2.1\tgw.example.test\n")


def case_sigkill():
    """A SIGKILL with a full tunnel up: the next start puts back what it left before it looks at the
    machine, so that its own end leaves the machine as it was before the first start."""
    with_gateway_name()
    t = Inside()
    killed_with_full_tunnel(t, base_entries(**FULL_TUNNEL_DNS))
    t.launcher.kill()
    wait_for(lambda: not tund_pids(), 15, "the front end's end")
    t.poller = Poller()
    t.start(base_entries(**FULL_TUNNEL_DNS))
    t.wait_connected()
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    assert not os.path.exists(ROUTE_RECORD)
    t.launcher.stop()


def stale_gateway_route():
    """A host route to the gateway through another router of the uplink, with a metric of its own:
    the daemon's route to the gateway takes its place as a change of that route."""
    sh("ip", "-n", "gw", "addr", "add", "192.0.2.3/24", "dev", "veth1")
    sh("ip", "route", "add", "192.0.2.1/32", "via", "192.0.2.3", "dev", "veth0", "proto", "static", "metric", "7")


def case_sigkill_changed_route():
    """A SIGKILL after the daemon changed a route of the machine (the host route to the gateway) and
    removed others (the defaults): the repair run changes it back, next hop and metric as they were;
    a later run changes it again and its own end puts it back the same way."""
    t = Inside(extra_tables=stale_gateway_route)
    t.start(base_entries())
    t.wait_connected()
    up = sh("ip", "-4", "route")
    assert not re.search(r"^192\.0\.2\.1 via 192\.0\.2\.3 ", up, re.M), "the gateway's route not changed:\n" + up
    os.kill(t.pid, signal.SIGKILL)
    wait_for(lambda: not alive(t.pid), 10, "the daemon's end")
    wait_for(lambda: utun_names() == [], 10, "utunN to go")
    t.launcher.kill()
    wait_for(lambda: not tund_pids(), 15, "the front end's end")
    repair = subprocess.run([TUND_PATH, "--repair"], capture_output=True, timeout=30)
    assert repair.returncode == 1, repair
    after = snapshot()
    import difflib
    assert after == t.before, "\n".join(difflib.unified_diff(t.before.splitlines(), after.splitlines(),
                                                             "before", "after", lineterm=""))
    assert not os.path.exists(ROUTE_RECORD)
    t.poller = Poller()
    t.start(base_entries())
    t.wait_connected()
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    assert not os.path.exists(ROUTE_RECORD)
    t.launcher.stop()


def case_lock_held():
    """The daemon lock held (by another daemon or a repair run) when a daemon starts: it refuses to
    start, the launcher sees the failure, and nothing of the machine changes."""
    import fcntl
    t = Inside()
    fd = os.open("/Library/Application Support/V7Adivirev/tund/var/run/tund.lock", os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.flock(fd, fcntl.LOCK_EX)
    launcher = Launcher(base_entries())
    assert launcher.status == 11, launcher.status
    assert b"The daemon lock is held by another tunnel daemon: not started" in read_logs()
    # The refused daemon ends right after its refusal (a sanitized build's exit takes a while).
    wait_for(lambda: not tund_pids(), 20, "the refused daemon's end")
    assert not os.path.exists(PID_FILE)
    assert utun_names() == [] and tunnel_requests() == []
    assert snapshot() == t.before
    launcher.stop()
    os.close(fd)


def case_run_folders_missing():
    """The daemon's run and log folders removed since the install: the daemon makes them again,
    root's, and carries the tunnel with its lock and record."""
    t = Inside()
    shutil.rmtree("/Library/Application Support/V7Adivirev/tund/var")
    t.start(base_entries())
    t.wait_connected()
    for d in ("var", "var/run", "var/log"):
        st = os.lstat("/Library/Application Support/V7Adivirev/tund/" + d)
        assert stat.S_ISDIR(st.st_mode) and (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (0, 0, 0o755), d
    assert os.path.exists(PID_FILE)
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    t.launcher.stop()


def case_sigkill_stop():
    """The command-line client's stop finds the daemon killed under a full tunnel: the installed
    daemon's repair run puts the machine back (routes, hosts, resolver) and the stop says so."""
    with_gateway_name()
    t = Inside()
    params = {"usedefaultgateway0": "ON", "dns0": INNER4, "dnssuffix0": "example.test"}
    control("POST", "/scenario", {"connection_params": params})
    with open(WORK + "/ready") as f:
        account = json.load(f)
    _, as_user = vexcli_home()
    start = subprocess.run(as_user + ["--start", "-t", "https://gw.example.test", "-u", account["user"],
                                      "-p", account["password"], "--cacert", WORK + "/certs/ca.pem"],
                           capture_output=True, text=True, timeout=60)
    print(start.stdout, start.stderr)
    wait_for(utun_names, 40, "utunN")
    def patched():
        # The resolver file appears with the DNS patch, after the routes.
        try:
            with open("/var/run/resolv.conf") as f:
                resolver = f.read()
        except FileNotFoundError:
            return False
        return re.search(r"dev utun", sh("ip", "-4", "route")) and "nameserver " + INNER4 in resolver
    wait_for(patched, 20, "the tunnel's routes and DNS")
    with open(PID_FILE) as f:
        pid = int(f.read())
    # Any user may start the repair run; while a daemon runs it changes nothing.
    up = snapshot()
    repair = subprocess.run(["setpriv", "--reuid=" + USER, "--regid=nogroup", "--clear-groups", "--",
                             TUND_PATH, "--repair"], capture_output=True, timeout=30)
    assert repair.returncode == 3, repair
    assert snapshot() == up and alive(pid)
    os.kill(pid, signal.SIGKILL)
    wait_for(lambda: not alive(pid), 10, "the daemon's end")
    wait_for(lambda: utun_names() == [], 10, "utunN to go")
    assert snapshot() != t.before
    stop = subprocess.run(as_user + ["--stop"], capture_output=True, text=True, timeout=60)
    print(stop.stdout, stop.stderr)
    assert "put back" in stop.stdout, stop.stdout
    wait_for(lambda: not tund_pids(), 15, "every tund process to end")
    after = snapshot()
    import difflib
    assert after == t.before, "\n".join(difflib.unified_diff(t.before.splitlines(), after.splitlines(),
                                                             "before", "after", lineterm=""))
    assert not os.path.exists(ROUTE_RECORD)


def case_carrier_loss():
    """The uplink's carrier gone for a while (its far end down: NO-CARRIER, the kernel keeps the
    routes "linkdown") under a full tunnel with auto-reconnect: the uplink's own routes stay, the
    tunnel comes back with the carrier, and its end leaves the machine as it was."""
    t = Inside()
    t.start(base_entries(autoreconnectifdropped0="YES"))
    t.wait_connected()
    connected = sh("ip", "-4", "route")
    assert "192.0.2.0/24 dev veth0" in connected, connected
    requests = len(tunnel_requests())
    sh("ip", "-n", "gw", "link", "set", "veth1", "down")
    wait_for(lambda: "NO-CARRIER" in sh("ip", "link", "show", "veth0"), 10, "NO-CARRIER")
    t.poller.until(r"&sslreconnecting", 30)
    time.sleep(15)
    down = sh("ip", "-4", "route")
    print("while the carrier is gone:\n" + down)
    assert re.search(r"^192\.0\.2\.0/24 dev veth0 .*linkdown", down, re.M), down
    assert re.search(r"^default via 192\.0\.2\.1 dev veth0 .*linkdown", down, re.M), down
    sh("ip", "-n", "gw", "link", "set", "veth1", "up")

    def reconnected():
        try:
            return len(tunnel_requests()) > requests
        except OSError:
            return False  # the neighbour is learnt again first
    wait_for(reconnected, 60, "a new tunnel request")
    wait_for(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", INNER4]).returncode == 0, 60, "ping again")
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored()
    t.launcher.stop()


def resolver_link_and_uplink_name():
    """The resolver file linked as the README has users set it up, and the uplink's line for the
    gateway's name in the hosts file (hidden while the tunnel's line for it is in force)."""
    with open("/var/run/resolv.conf", "w") as f:
        f.write("nameserver 192.0.2.53\n")
    if os.path.lexists("/etc/resolv.conf"):
        os.unlink("/etc/resolv.conf")
    os.symlink("/var/run/resolv.conf", "/etc/resolv.conf")
    with open("/etc/hosts", "a") as f:
        f.write("192.0.2.1\tgw.example.test\t# the uplink's\n")


def case_dns():
    """The tunnel's name server (dnsmasq behind the gateway) answers getent; the gateway's name
    stays in the hosts file while the tunnel's DNS is in force."""
    dnsmasq = subprocess.Popen(
        ["ip", "netns", "exec", "gw", "dnsmasq", "--keep-in-foreground", "--user=root", "--no-resolv",
         "--no-hosts", "--bind-interfaces", "--listen-address=" + INNER4, "--pid-file=/tmp/dnsmasq-gw.pid",
         "--address=/intra.example.test/198.51.100.77"])
    try:
        resolver_link_and_uplink_name()
        t = Inside()
        t.start(base_entries(tunnel_host0="gw.example.test", dns0=INNER4, dnssuffix0="example.test"))
        t.wait_connected()
        with open("/var/run/resolv.conf") as f:
            resolver = f.read()
        assert "nameserver " + INNER4 in resolver, resolver
        with open("/etc/hosts") as f:
            hosts = f.read()
        # The line for the gateway's name is the patcher's now.
        assert re.search(r"^192\.0\.2\.1\s+gw\.example\.test", hosts, re.M), hosts
        assert "# the uplink's" not in hosts, hosts
        answer = sh("getent", "hosts", "intra.example.test")
        assert answer.split()[0] == "198.51.100.77", answer
        os.kill(t.pid, signal.SIGTERM)
        t.wait_end(0)
        t.check_restored()
        t.launcher.stop()
    finally:
        dnsmasq.terminate()
        dnsmasq.wait(10)


MARKER = "#V7 Azurezar Ozo. :File modified by VPN process\n"


def edit_like_other_programs(hosts_line, resolver):
    """A line appended to the hosts file in place; the resolver file replaced as a DHCP client does.
    Both modification times moved away, so the daemon's next pass sees the change."""
    with open("/etc/hosts", "a") as f:
        f.write(hosts_line)
    with open("/var/run/resolv.conf.dhcp-new", "w") as f:
        f.write(resolver)
    os.rename("/var/run/resolv.conf.dhcp-new", "/var/run/resolv.conf")
    for path in ("/etc/hosts", "/var/run/resolv.conf"):
        os.utime(path, (1000000000, 1000000000))


def wait_repatched(hosts_line):
    """The daemon's next pass puts its entries back over both edits, the hosts line kept."""
    def repatched():
        with open("/var/run/resolv.conf") as f, open("/etc/hosts") as g:
            hosts = g.read()
            return f.read().startswith(MARKER) and hosts.startswith(MARKER) and hosts_line in hosts and \
                os.stat("/etc/hosts").st_mtime != 1000000000
    wait_for(repatched, 15, "the daemon's re-patch")


def case_dns_edits():
    """While the tunnel is up another program appends to the hosts file and a DHCP client rewrites
    the resolver file: after the stop the hosts file is the one before plus that line, without the
    tunnel's entries, and the resolver file is the DHCP client's. The same when the gateway drops the
    tunnel, and after a SIGKILL and the next start, with an edit made while no daemon ran as well.
    Routes, links and the rest as before each time."""
    resolver_link_and_uplink_name()
    t = Inside()
    before, links = t.before, sh("ip", "-o", "link", "show")
    with open("/etc/hosts") as f:
        hosts = f.read()
    entries = base_entries(tunnel_host0="gw.example.test", dns0=INNER4)

    def expect(hosts_after, resolver_after):
        t.before = before.replace("# /etc/hosts\n" + hosts, "# /etc/hosts\n" + hosts_after).replace(
            "nameserver 192.0.2.53\n", resolver_after)
        t.check_restored()
        assert sh("ip", "-o", "link", "show") == links, sh("ip", "-o", "link", "show")
        assert not glob.glob("/etc/.hosts.*") and not glob.glob("/var/run/resolv.conf.*")

    t.start(entries)
    t.wait_connected()
    first, dhcp = "192.0.2.123 added.example\n", "nameserver 192.0.2.153\nsearch dhcp.example\n"
    edit_like_other_programs(first, dhcp)
    wait_repatched(first)
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.launcher.stop()
    expect(hosts + first, dhcp)

    # The tunnel dropped by the gateway: the daemon ends with 18 the same way.
    t.poller = Poller()
    t.start(entries)
    t.wait_connected()
    dropped = "192.0.2.126 dropped.example\n"
    edit_like_other_programs(dropped, dhcp)
    wait_repatched(dropped)
    control("POST", "/tunnel", {"tunnel": "all", "command": "drop"})
    t.wait_end(18)
    t.launcher.stop()
    expect(hosts + first + dropped, dhcp)
    first += dropped

    t.poller = Poller()
    t.start(entries)
    t.wait_connected()
    second, dhcp2 = "192.0.2.124 second.example\n", "nameserver 192.0.2.154\n"
    edit_like_other_programs(second, dhcp2)
    wait_repatched(second)
    os.kill(t.pid, signal.SIGKILL)
    wait_for(lambda: not alive(t.pid), 10, "the daemon's end")
    t.launcher.kill()
    wait_for(lambda: not tund_pids(), 15, "the front end's end")
    if os.path.exists(PID_FILE):
        os.unlink(PID_FILE)
    third = "192.0.2.125 third.example\n"
    with open("/etc/hosts", "a") as f:
        f.write(third)
    t.poller = Poller()
    t.start(entries)
    t.wait_connected()
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.launcher.stop()
    # The next start put the killed run's routes back too.
    expect(hosts + first + second + third, dhcp2)


def case_hosts_link():
    """The hosts file a link to a file another program manages (under /run): while the tunnel is up
    the link stays and the tunnel's entries are in that file; the other program's lines added there
    meanwhile stay after the stop, and after a SIGKILL and the repair run, with the link the same
    link both times and nothing of the tunnel's left."""
    resolver_link_and_uplink_name()
    managed = "/run/netconf/hosts"
    os.makedirs(os.path.dirname(managed), mode=0o755, exist_ok=True)
    shutil.copyfile("/etc/hosts", managed)
    os.chmod(managed, 0o644)
    os.unlink("/etc/hosts")
    os.symlink(managed, "/etc/hosts")
    t = Inside()
    before = t.before
    with open(managed) as f:
        hosts = f.read()
    entries = base_entries(tunnel_host0="gw.example.test", dns0=INNER4)

    def managed_edit(line):
        """The managing program appends to its file, which the daemon's next pass sees."""
        with open(managed, "a") as f:
            f.write(line)
        os.utime(managed, (1000000000, 1000000000))
        wait_repatched(line)
        assert os.readlink("/etc/hosts") == managed, "the link was replaced"

    def expect(hosts_after):
        assert os.readlink("/etc/hosts") == managed, "the link was replaced"
        t.before = before.replace("# /etc/hosts\n" + hosts, "# /etc/hosts\n" + hosts_after)
        wait_for(lambda: snapshot() == t.before, 10, "the state as before, with the other program's lines")
        assert not glob.glob("/etc/.hosts.*") and not glob.glob("/run/netconf/.*")

    t.start(entries)
    t.wait_connected()
    wait_for(lambda: open(managed).read().startswith(MARKER), 15, "the tunnel's entries in the managed file")
    assert os.readlink("/etc/hosts") == managed, "the link was replaced"
    first = "192.0.2.123 added.example\n"
    managed_edit(first)
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.launcher.stop()
    expect(hosts + first)
    t.check_restored()

    t.poller = Poller()
    t.start(entries)
    t.wait_connected()
    second = "192.0.2.124 second.example\n"
    managed_edit(second)
    os.kill(t.pid, signal.SIGKILL)
    wait_for(lambda: not alive(t.pid), 10, "the daemon's end")
    t.launcher.kill()
    wait_for(lambda: not tund_pids(), 15, "the front end's end")
    assert os.readlink("/etc/hosts") == managed, "the link was replaced"
    repair = subprocess.run(["setpriv", "--reuid=" + USER, "--regid=nogroup", "--clear-groups", "--",
                             TUND_PATH, "--repair"], capture_output=True, timeout=60)
    assert repair.returncode == 1, repair
    expect(hosts + first + second)


STORE_DIR = "/var/run/SystemConfiguration/DynamicStore"


def store_file(key):
    return STORE_DIR + "/" + "".join(c if c.isalnum() or c in "_-" else "%%%02X" % ord(c) for c in key)


def store_value(key):
    """A dynamic-store key's dictionary (None when absent)."""
    import plistlib
    try:
        with open(store_file(key), "rb") as f:
            return plistlib.load(f)
    except OSError:
        return None


def store_set(key, value):
    """A dynamic-store key as another program writes it (whole, by a rename)."""
    import plistlib
    with open(STORE_DIR + "/.tmp.other", "wb") as f:
        plistlib.dump(value, f)
    os.rename(STORE_DIR + "/.tmp.other", store_file(key))


def stable_snapshot():
    """The snapshot once the agent has caught up with the tables (two equal readings)."""
    last = [snapshot()]

    def settled():
        time.sleep(0.3)
        now = snapshot()
        same, last[0] = now == last[0], now
        return same
    wait_for(settled, 10, "the agent to settle", step=0)
    return last[0]


def start_agent():
    agent = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[1]))),
                         "standin", "systemconfiguration", "agent", "scagent")
    return subprocess.Popen([agent], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def case_proxy():
    """The gateway's proxy on a machine like a real one (two uplinks, a full tunnel): the PAC file
    the daemon serves, named in the system's proxy settings by the digest of its text, gone with the
    tunnel. The configuration agent makes the tunnel's service the primary one while the default
    route goes through utun, as the platform does, and the uplink's again afterwards. Another
    service's proxies state, set before the tunnel and while it is up, outlives the tunnel's end and
    a killed daemon's repair."""
    start_agent()
    t = Inside()
    wait_for(lambda: (store_value("State:/Network/Global/IPv4") or {}).get("PrimaryService") == "Linux-veth0", 10,
             "the agent's primary service")
    others = {"State:/Network/Service/Other-wlan0/Proxies": {"HTTPEnable": 0},
              "State:/Network/Service/Other-wwan0/Proxies": {"HTTPSEnable": 0}}
    first_other, second_other = sorted(others)
    store_set(first_other, others[first_other])
    t.before = stable_snapshot()

    def others_kept():
        """Both other services' state as they set it; the one set while the tunnel was up then
        withdrawn by its program, so that the rest compares with the state before."""
        assert all(store_value(k) == v for k, v in others.items()), [store_value(k) for k in others]
        os.unlink(store_file(second_other))
    t.start(base_entries(clientproxy0="yes", proxyhost0=INNER4, proxyport0="3128"))
    utun = t.wait_connected()
    primary = wait_for(lambda: (lambda g: g if g.get("PrimaryInterface") == utun else None)(
        store_value("State:/Network/Global/IPv4") or {}), 10, "the tunnel's service as the primary one")
    assert primary["PrimaryService"] != "Linux-veth0", primary
    rx = re.compile(r"http://127\.0\.0\.1:44444/proxy\.pac\?id=([0-9a-f]{32})")
    url = wait_for(lambda: (store_value("State:/Network/Global/Proxies") or {}).get("ProxyAutoConfigURLString"), 10,
                   "the PAC URL in the effective proxy settings")
    m = rx.fullmatch(url)
    assert m, url
    reply = tund_client.exchange(b"GET /proxy.pac?id=" + m.group(1).encode() +
                                 b" HTTP/1.1\r\nHost: localhost\r\n\r\n")
    head, body = reply.split(b"\r\n\r\n", 1)
    assert head.startswith(b"HTTP/1.1 200 OK"), head
    assert b"FindProxyForURL" in body and (INNER4 + ":3128").encode() in body, body
    import hashlib
    assert hashlib.md5(body).hexdigest() == m.group(1), (hashlib.md5(body).hexdigest(), m.group(1))
    with open(PAC_FILE, "rb") as f:
        assert f.read() == body
    store_set(second_other, others[second_other])
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    others_kept()
    # The agent follows the restored tables; then everything is as it was.
    wait_for(lambda: snapshot() == t.before, 10, "the agent's state as before")
    t.check_restored()
    t.launcher.stop()

    # Killed with the tunnel's proxy settings in place: the repair run takes back its own alone.
    t.poller = Poller()
    t.start(base_entries(clientproxy0="yes", proxyhost0=INNER4, proxyport0="3128"))
    t.wait_connected()
    wait_for(lambda: rx.fullmatch((store_value("State:/Network/Global/Proxies") or {}).get(
        "ProxyAutoConfigURLString", "")), 10, "the PAC URL in the effective proxy settings")
    store_set(second_other, others[second_other])
    os.kill(t.pid, signal.SIGKILL)
    wait_for(lambda: not alive(t.pid), 10, "the daemon's end")
    t.launcher.kill()
    wait_for(lambda: not tund_pids(), 15, "the front end's end")
    repair = subprocess.run(["setpriv", "--reuid=" + USER, "--regid=nogroup", "--clear-groups", "--",
                             TUND_PATH, "--repair"], capture_output=True, timeout=60)
    assert repair.returncode == 1, repair
    others_kept()
    wait_for(lambda: snapshot() == t.before, 10, "the agent's state as before")


def case_pac_error():
    """A gateway's PAC file that cannot be fetched (its port refused through the tunnel): 30 ends
    the daemon; with "pacignoreerror0" the tunnel stays up without it."""
    start_agent()
    t = Inside(tables=False)
    wait_for(lambda: store_value("State:/Network/Global/IPv4"), 10, "the agent's primary service")
    t.before = stable_snapshot()
    entries = dict(clientproxy0="yes", autoconfigurl0="http://%s:9/proxy.pac" % INNER4)
    t.start(base_entries(**entries))
    t.wait_end(30, timeout=60)  # never connected: the proxy settings come first
    assert "Connected%20via%20" not in t.poller.text(), t.poller.text()
    wait_for(lambda: snapshot() == t.before, 10, "the agent's state as before")
    t.check_restored()
    t.launcher.stop()
    t.poller = Poller()
    t.start(base_entries(pacignoreerror0="yes", **entries))
    t.wait_connected()
    assert b"Error occurred for PAC file, but ignoring it" in read_logs()
    sh("ping", "-c", "2", "-i", "0.2", "-W", "2", INNER4)
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    wait_for(lambda: snapshot() == t.before, 10, "the agent's state as before")
    t.check_restored()
    t.launcher.stop()


def proxy_case_with_a_secret():
    """A case's start beside the configuration agent, and a PAC file only root may read."""
    start_agent()
    t = Inside(tables=False)
    wait_for(lambda: store_value("State:/Network/Global/IPv4"), 10, "the agent's primary service")
    t.before = stable_snapshot()
    secret = "/etc/probe-secret"
    with open(secret, "w") as f:
        f.write("function FindProxyForURL(url, host) { return 'PROXY secret.example:1'; } // PROBE-SECRET\n")
    os.chmod(secret, 0o600)
    return t, secret


def case_pac_file():
    """A local PAC file named by the start configuration ("file:" URL or a bare path) is read with
    the launching user's rights: one only root may read ends the start with 30 (its text never
    served nor logged); one in a folder only the user may enter is served as the gateway's
    script."""
    t, secret = proxy_case_with_a_secret()
    for url in ("file://" + secret, secret):
        t.start(base_entries(clientproxy0="yes", autoconfigurl0=url))
        t.wait_end(30, timeout=60)
        assert b"PROBE-SECRET" not in read_logs()
        assert "PROBE-SECRET" not in t.poller.text()
        wait_for(lambda: snapshot() == t.before, 10, "the agent's state as before")
        t.check_restored()
        t.launcher.stop()
        t.poller = Poller()
    folder = "/var/tmp/pac-of-the-user"
    os.makedirs(folder, mode=0o700)
    try:
        mine = folder + "/proxy.pac"
        with open(mine, "w") as f:
            f.write("function FindProxyForURL(url, host) { return 'PROXY user.example:8080'; }\n")
        os.chmod(mine, 0o600)
        for path in (folder, mine):
            shutil.chown(path, USER, "nogroup")
        t.start(base_entries(clientproxy0="yes", autoconfigurl0="file://" + mine))
        t.wait_connected()
        reply = tund_client.exchange(b"GET /proxy.pac HTTP/1.1\r\nHost: localhost\r\n\r\n")
        assert reply.startswith(b"HTTP/1.1 200 OK") and b"PROXY user.example:8080" in reply, reply
        # The user's script reaches no other user through the file either.
        assert os.stat(PAC_FILE).st_mode & 0o777 == 0o600, oct(os.stat(PAC_FILE).st_mode)
        os.kill(t.pid, signal.SIGTERM)
        t.wait_end(0)
        wait_for(lambda: snapshot() == t.before, 10, "the agent's state as before")
        t.check_restored()
        t.launcher.stop()
    finally:
        shutil.rmtree(folder)


def vexcli_home():
    """A home for the command-line client of the build under test, and its command as the user."""
    vexcli = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[1]))), "cli", "vexcli")
    home = "/var/tmp/vexcli-home"
    os.makedirs(home)
    shutil.chown(home, USER, "nogroup")
    return home, ["setpriv", "--reuid=" + USER, "--regid=nogroup", "--clear-groups", "--", "env", "HOME=" + home,
                  vexcli]


def case_gateway_pac_file():
    """The same through the gateway: its connection parameters ask for the client's proxy with a
    local PAC file only root may read, and the command-line client starts the tunnel as usual for
    its user. The daemon ends with 30 and never writes or serves the file's text."""
    t, secret = proxy_case_with_a_secret()
    control("POST", "/scenario", {"connection_params": {"usedefaultgateway0": "ON", "clientproxy0": "yes",
                                                        "autoconfigurl0": "file://" + secret}})
    with open(WORK + "/ready") as f:
        account = json.load(f)
    home, as_user = vexcli_home()
    try:
        subprocess.run(as_user + ["--start", "-t", "https://192.0.2.1", "-u", account["user"], "-p", account["password"],
                                  "--cacert", WORK + "/certs/ca.pem"], capture_output=True, timeout=60)
        wait_for(lambda: os.path.exists(ERROR_FILE) and " error " in open(ERROR_FILE).read(), 60, "the daemon's end")
        with open(ERROR_FILE) as f:
            line = f.read()
        assert re.match(r"^\d\d:\d\d:\d\d  SSLVpn::tund: error 30\n\Z", line), line
        assert not os.path.exists(PAC_FILE) or b"PROBE-SECRET" not in open(PAC_FILE, "rb").read()
        assert b"PROBE-SECRET" not in read_logs()
        subprocess.run(as_user + ["--stop"], capture_output=True, timeout=60)
        wait_for(lambda: not tund_pids(), 15, "every tund process to end")
        wait_for(lambda: snapshot() == t.before, 10, "the agent's state as before")
        t.check_restored()
    finally:
        shutil.rmtree(home)


def case_user_ca():
    """The gateway's CA only where the user named it at the start (--cacert, --cacertdir), never in
    the system store: the tunnel comes up, carries traffic and reconnects. A CA the user may not
    read (root's 0600 file, or a hashed entry of the user's folder that links to it) is not used
    by the set-uid daemon, although the logon went on under -x; and -x itself stays the logon's."""
    t = Inside(tables=False, trust=False)
    control("POST", "/scenario", {"connection_params": {"usedefaultgateway0": "ON", "autoreconnectifdropped0": "YES"}})
    with open(WORK + "/ready") as f:
        account = json.load(f)
    home, as_user = vexcli_home()
    mine, theirs = "/var/tmp/ca-of-the-user", "/var/tmp/ca-of-root"
    try:
        for folder in (mine, theirs):
            os.makedirs(folder)
            shutil.copyfile(WORK + "/certs/ca.pem", folder + "/ca.pem")
            os.chmod(folder + "/ca.pem", 0o600)
        digest = sh("openssl", "x509", "-hash", "-noout", "-in", WORK + "/certs/ca.pem").strip()
        # The user's folders as `openssl rehash` leaves them: the hashed name links to the file.
        for sub, target in (("hashed", "../ca.pem"), ("lured", theirs + "/ca.pem")):
            os.makedirs(mine + "/" + sub)
            os.symlink(target, mine + "/" + sub + "/" + digest + ".0")
        for path in glob.glob(mine + "/**", recursive=True):
            os.lchown(path, pwd.getpwnam(USER).pw_uid, grp.getgrnam("nogroup").gr_gid)
        os.chmod(mine, 0o700)
        rows = [(["--cacert", mine + "/ca.pem"], True),
                (["--cacertdir", mine + "/hashed"], True),
                (["-x", "--cacert", theirs + "/ca.pem"], False),
                (["-x", "--cacertdir", mine + "/lured"], False)]
        for options, connects in rows:
            print("row:", options)
            requests = len(tunnel_requests())
            if os.path.exists(ERROR_FILE):
                os.remove(ERROR_FILE)
            subprocess.run(as_user + ["--start", "-t", "https://192.0.2.1", "-u", account["user"],
                                      "-p", account["password"], *options], capture_output=True, timeout=60)
            if connects:
                wait_for(utun_names, 40, "utunN")
                wait_for(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", INNER4]).returncode == 0, 20, "ping")
                if options[0] == "--cacert":
                    # A reconnection verifies the gateway against the same CA.
                    control("POST", "/tunnel", {"tunnel": "all", "command": "drop"})
                    wait_for(lambda: len(tunnel_requests()) >= requests + 2, 30, "a new tunnel request")
                    wait_for(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", INNER4]).returncode == 0, 30,
                             "ping again")
            else:
                wait_for(lambda: os.path.exists(ERROR_FILE) and " error " in open(ERROR_FILE).read(), 60,
                         "the daemon's end")
                with open(ERROR_FILE) as f:
                    line = f.read()
                assert re.match(r"^\d\d:\d\d:\d\d  SSLVpn::tund: error 16\n\Z", line), line
                assert len(tunnel_requests()) == requests, "a request went to an unverified gateway"
                logs = read_logs()
                assert b"Cannot read the user's CA certificates, " + options[-1].encode() in logs, "no reason logged"
                for form in (b"IGNORE_CERT_CHECK", b"IGNORE_CERT_CHECK".hex().upper().encode()):
                    assert form not in logs, "the logon's -x reached the daemon"
            subprocess.run(as_user + ["--stop"], capture_output=True, timeout=60)
            wait_for(lambda: not tund_pids(), 15, "every tund process to end")
            wait_for(lambda: snapshot() == t.before, 10, "the machine's state as before")
            t.check_restored()
    finally:
        for path in (home, mine, theirs):
            shutil.rmtree(path, ignore_errors=True)


def case_link_down_restore():
    """The uplink taken down under a full tunnel with auto-reconnect: the routes the daemon removed
    cannot come back while the link is down ("Network is down"). They are named in the log as still
    owed, put back when the link is up again, and the tunnel comes back over them."""
    sh("sysctl", "-qw", "net.ipv6.conf.veth0.keep_addr_on_down=1")
    t = Inside()
    t.start(base_entries(autoreconnectifdropped0="YES"))
    t.wait_connected()
    requests = len(tunnel_requests())
    sh("ip", "link", "set", "veth0", "down")
    t.poller.until(r"&sslreconnecting", 30)
    wait_for(lambda: b"Route still owed to the machine: removed 0.0.0.0/0 via 192.0.2.1" in read_logs(), 30,
             "the owed default route named")
    sh("ip", "link", "set", "veth0", "up")
    # What the kernel flushed with the link and the daemon never touched comes back as a router's
    # advertisement would bring it.
    settle(("veth0",))
    if "default via fe80::1" not in sh("ip", "-6", "route"):
        sh("ip", "-6", "route", "add", "default", "via", "fe80::1", "dev", "veth0", "proto", "ra", "metric", "1024")

    def reconnected():
        try:
            return len(tunnel_requests()) > requests
        except OSError:
            return False
    wait_for(reconnected, 60, "a new tunnel request")
    wait_for(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", INNER4]).returncode == 0, 60, "ping again")
    os.kill(t.pid, signal.SIGTERM)
    t.wait_end(0)
    t.check_restored(ordered=False)
    t.launcher.stop()


CASES = {
    "tls_full_tunnel": (case_tls_full_tunnel, ["--client-ipv6", CLIENT_IP6]),
    "ipv6_and_split": (case_ipv6_and_split, ["--client-ipv6", CLIENT_IP6]),
    "refusals": (case_refusals, []),
    "untrusted": (case_untrusted, []),
    "dtls": (case_dtls, ["--dtls-port", "4433"]),
    "dtls_refused": (case_dtls_refused, ["--dtls-port", "4433", "--refuse-dtls"]),
    "reconnect_and_exits": (case_reconnect_and_exits, []),
    "framing_variants": (case_framing_variants, []),
    "mru": (case_mru, ["--listen", "::"]),
    "local_address": (case_local_address, ["--client-ip", "192.0.2.1", "--cert-name", "203.0.113.77"]),
    "route_changes": (case_route_changes, []),
    "applications": (case_applications, []),
    "server_silence": (case_server_silence, []),
    "idle_kept_by_echo": (case_idle_kept_by_echo, []),
    "sigkill": (case_sigkill, []),
    "sigkill_stop": (case_sigkill_stop, []),
    "sigkill_changed_route": (case_sigkill_changed_route, []),
    "lock_held": (case_lock_held, []),
    "run_folders_missing": (case_run_folders_missing, []),
    "carrier_loss": (case_carrier_loss, []),
    "link_down_restore": (case_link_down_restore, []),
    "dns": (case_dns, []),
    "dns_edits": (case_dns_edits, []),
    "hosts_link": (case_hosts_link, []),
    "proxy": (case_proxy, []),
    "pac_error": (case_pac_error, []),
    "pac_file": (case_pac_file, []),
    "gateway_pac_file": (case_gateway_pac_file, []),
    "user_ca": (case_user_ca, []),
    "tls_stall": (case_tls_stall, []),
}
# Cases whose far end is the native one: the Python gateway leaves gwtun0 to it.
NATIVE_FAR_END = {"tls_stall"}


# ---------------------------------------------------------------- outside

# Each case has its own sandbox, so the cases run side by side; each test waits for its own.
PARALLEL = 4
_runs = {}


def run_sandbox(name):
    _, extra = CASES[name]
    return sandbox.run([sys.executable, os.path.abspath(__file__), BUILT, "--inner", name],
                       gateway=gateway_args(*extra, tun=name not in NATIVE_FAR_END), gateway_tuns=["gwtun0"],
                       capture_output=True, text=True)


class TundTunnel(unittest.TestCase):
    def run_case(self, name):
        p = _runs[name].result() if name in _runs else run_sandbox(name)
        if p.returncode == sandbox.SKIP:
            self.skipTest(p.stdout + p.stderr)
        self.assertEqual(p.returncode, 0, "\n" + p.stdout[-20000:] + p.stderr[-20000:])


for _name in CASES:
    setattr(TundTunnel, "test_" + _name, lambda self, n=_name: self.run_case(n))


def main():
    import concurrent.futures
    loader = unittest.TestLoader()
    suite = loader.loadTestsFromNames(sys.argv[2:] or ["TundTunnel"], sys.modules[__name__])

    def tests(s):
        for t in s:
            yield from (tests(t) if isinstance(t, unittest.TestSuite) else [t])
    names = [t.id().rsplit(".test_", 1)[1] for t in tests(suite)]
    with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
        # The longest cases first, so that they do not end the run alone.
        for name in sorted(names, key=lambda n: n not in ("server_silence", "idle_kept_by_echo",
                                                          "reconnect_and_exits")):
            _runs[name] = pool.submit(run_sandbox, name)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[2] == "--inner":
        try:
            CASES[sys.argv[3]][0]()
        except BaseException:
            # What the daemon saw, for the failure's report.
            for path in sorted(glob.glob(LOG_DIR + "/*")):
                with open(path, "rb") as f:
                    print("==== %s\n%s" % (path, f.read()[-30000:].decode(errors="replace")))
            raise
        sys.exit(0)
    reason = sandbox.skip_reason()
    if reason:
        print("SKIP:", reason)
        sys.exit(sandbox.SKIP)
    BUILT = sys.argv[1]
    sys.exit(main())
