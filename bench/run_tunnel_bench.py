#!/usr/bin/python3
"""iperf3 through tund (TLS, DTLS), OpenVPN 2.6 (TCP, UDP; userspace, TLS with peer fingerprints,
AES-256-GCM) and wireguard-go (userspace) between the same kind of namespaces, in one run. Prints
per stack: Mbit/s, tund's ratio to it, the client's and the far end's CPU seconds per Gbit, the
client's system calls per tunnel packet, its VmRSS and VmHWM, the utun MTU and the IP fragments
the client created (/proc/net/snmp FragCreates); and what the load costs: the inner TCP's
retransmits (iperf3's count for its own streams), the packets the client's tunnel device dropped
for want of a reader, and the round trip of a ping every 10 ms through the tunnel during the
transfer (median, 99th percentile, lost). Root only (tools/sandbox); no test times it.

    bench/run_tunnel_bench.py BUILD_DIR [SECONDS] [--far-end native|python] [--streams N] [--mss BYTES]
                             [--congestion ALGORITHM] [--uplink MBIT]
    bench/run_tunnel_bench.py BUILD_DIR --runs 5     (the whole comparison 5 times, each stack's range)

tund's far end is tests/gateway's native data path (BUILD_DIR/tests/fastgw) by default, or the
Python gateway with "--far-end python"; its CPU seconds show whether it, not tund, is the limit
(one core's worth per second of transfer means it is saturated). TUNNEL_BENCH_MRU=N makes fastgw
announce MRU N (1500 by default); TUNNEL_BENCH_PERF=1 prints where tund's time goes (perf, sorted
by TUNNEL_BENCH_PERF_SORT, default "dso,symbol").
"""
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "netns"))
sys.path.insert(0, os.path.join(SOURCE, "daemon", "tests"))
import sandbox  # noqa: E402

WORK = "/tmp/tunnelbench"
INNER4 = "198.51.100.1"


def sh(*argv):
    return subprocess.run(list(argv), check=True, capture_output=True, text=True).stdout


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().split(") ", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("VmRSS", "VmHWM")):
                out[line.split(":")[0]] = line.split(":")[1].strip()
    return out


def frag_creates():
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Ip:")]
    return int(rows[1][rows[0].index("FragCreates")])


def packets(dev):
    total = 0
    for name in ("rx_packets", "tx_packets"):
        with open("/sys/class/net/%s/statistics/%s" % (dev, name)) as f:
            total += int(f.read())
    return total


def dropped(dev):
    """Packets the device could not queue for its reader (tund, OpenVPN or wireguard-go too slow):
    its driver's and its queueing discipline's drops."""
    with open("/sys/class/net/%s/statistics/tx_dropped" % dev) as f:
        driver = int(f.read())
    return driver + sum(q.get("drops", 0) for q in json.loads(sh("tc", "-s", "-j", "qdisc", "show", "dev", dev)))


def stalls():
    """The main loop's stalls (episodes of the tunnel unable to take data), from tund's log."""
    import tund_tunnel_test as t
    return t.read_logs().count(b"Tunnel Channel is not writeable")


def mtu(dev):
    with open("/sys/class/net/%s/mtu" % dev) as f:
        return int(f.read())


def queue_length(dev):
    with open("/sys/class/net/%s/tx_queue_len" % dev) as f:
        return int(f.read())


class Syscalls:
    """The system calls of one process while it runs (perf's raw_syscalls tracepoint), or None."""

    def __init__(self, pid):
        if not os.path.isdir("/sys/kernel/tracing/events"):
            subprocess.run(["mount", "-t", "tracefs", "nodev", "/sys/kernel/tracing"], capture_output=True)
        self.out = WORK + "/syscalls.%d" % pid
        self.proc = subprocess.Popen(["perf", "stat", "-x", ",", "-e", "raw_syscalls:sys_enter", "-p", str(pid),
                                      "-o", self.out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(30)
        try:
            with open(self.out) as f:
                for line in f:
                    fields = line.split(",")
                    if len(fields) > 2 and fields[2] == "raw_syscalls:sys_enter" and fields[0].isdigit():
                        return int(fields[0])
        except OSError:
            pass
        return None


def measure(client_pid, far_pid, dev, seconds, target):
    """iperf3 to target through dev (and a ping beside it), with the counters around it."""
    c0, g0, p0, f0, d0 = cpu_seconds(client_pid), cpu_seconds(far_pid), packets(dev), frag_creates(), dropped(dev)
    s0 = stalls() if dev.startswith("utun") else 0
    calls = Syscalls(client_pid)
    profile = None
    if os.environ.get("TUNNEL_BENCH_PERF") and dev.startswith("utun"):
        profile = subprocess.Popen(["perf", "record", "-g", "-q", "-o", WORK + "/perf.data", "-p", str(client_pid)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mbit, retrans, congestion, ping = iperf(target, seconds, dev)
    n_calls = calls.stop()
    c1, g1, p1, f1, d1 = cpu_seconds(client_pid), cpu_seconds(far_pid), packets(dev), frag_creates(), dropped(dev)
    s1 = stalls() if dev.startswith("utun") else 0
    if profile:
        profile.send_signal(signal.SIGINT)
        profile.wait(30)
        print(sh("perf", "report", "-i", WORK + "/perf.data", "--stdio", "--no-children", "--percent-limit", "0.5",
                 "-g", "none", "--sort", os.environ.get("TUNNEL_BENCH_PERF_SORT", "dso,symbol"))[:6000])
    return {"mbit": mbit, "retrans": retrans, "congestion": congestion, **ping, "cpu_client": c1 - c0,
            "cpu_far_end": g1 - g0, "packets": p1 - p0, "syscalls": n_calls, "frags": f1 - f0, "drops": d1 - d0,
            "stalls": s1 - s0, "mtu": mtu(dev), "txqlen": queue_length(dev), **memory(client_pid)}


IPERF_OPTIONS = []  # --streams, --mss, --congestion


def iperf(host, seconds, dev):
    """Mbit/s received, the sender's retransmits and congestion control, the ping's round trips."""
    server = subprocess.Popen(["ip", "netns", "exec", "gw", "iperf3", "-s", "-1", "-B", host],
                              stdout=subprocess.DEVNULL)
    time.sleep(0.5)
    ping = subprocess.Popen(["ping", "-n", "-i", "0.01", "-W", "1", "-w", str(seconds), "-I", dev, host],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        result = json.loads(sh("iperf3", "-c", host, "-t", str(seconds), "-J", *IPERF_OPTIONS))
    finally:
        server.wait(seconds + 15)
        out = ping.communicate(timeout=seconds + 15)[0]
    end = result["end"]
    return (end["sum_received"]["bits_per_second"] / 1e6, end["sum_sent"].get("retransmits"),
            end.get("sender_tcp_congestion", "?"), ping_figures(out))


def ping_figures(out):
    """Median and 99th percentile of the round trips (ms), and the pings lost, from ping's output."""
    rtts = sorted(float(line.rsplit("time=", 1)[1].split()[0]) for line in out.splitlines() if "time=" in line)
    sent = next((int(line.split()[0]) for line in out.splitlines() if "packets transmitted" in line), len(rtts))
    if not rtts:
        return {"ping_p50": float("nan"), "ping_p99": float("nan"), "ping_lost": sent}
    return {"ping_p50": rtts[len(rtts) // 2], "ping_p99": rtts[min(len(rtts) - 1, int(len(rtts) * 0.99))],
            "ping_lost": sent - len(rtts)}


def gateway_pid():
    out = sh("ip", "netns", "pids", "gw").split()
    for pid in out:
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if b"fakegw.py" in f.read():
                    return int(pid)
        except OSError:
            pass
    return None


FAR_END_QUEUE_LENGTH = 2000


def start_fast_far_end(build):
    """The native far end on gwtun0 (the Python gateway then runs without a TUN device)."""
    import tund_tunnel_test as t
    os.makedirs(WORK, exist_ok=True)
    # As long a queue as tund's own device: with the kernel's 500, the far end dropped the inner
    # TCP's acknowledgements and the ping's replies under 16 streams, and the ping counted them.
    sh("ip", "netns", "exec", "gw", "ip", "link", "set", "gwtun0", "txqueuelen", str(FAR_END_QUEUE_LENGTH))
    return t.start_fastgw(os.path.join(build, "tests", "fastgw"), WORK + "/fastgw.log",
                          os.environ.get("TUNNEL_BENCH_MRU", "1500"))


def run_tund(build, seconds, dtls, fast):
    import tund_tunnel_test as t  # the launcher, the poller and the sandbox set-up
    t.sys.argv = [sys.argv[0], os.path.join(build, "daemon", "tund")]
    inside = t.Inside(tables=False)
    extra = {"tunnel_port0": t.FASTGW_TLS_PORT} if fast else {}
    if dtls:
        extra.update(tunnel_dtls="1", tunnel_port_dtls=t.FASTGW_DTLS_PORT if fast else "4433", dtls_v1_2_supported="1")
    pid = inside.start(t.base_entries(**extra))
    utun = inside.wait_connected()
    far = fast.pid if fast else gateway_pid()
    result = measure(pid, far, utun, seconds, INNER4)
    os.kill(pid, signal.SIGTERM)
    inside.wait_end(0)
    inside.launcher.stop()
    return result


def make_cert(name):
    key, crt = "%s/%s.key" % (WORK, name), "%s/%s.crt" % (WORK, name)
    sh("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-days", "2", "-subj", "/CN=" + name, "-keyout", key, "-out", crt)
    fp = sh("openssl", "x509", "-in", crt, "-noout", "-fingerprint", "-sha256").strip().split("=", 1)[1]
    return key, crt, fp


def run_openvpn(seconds, proto):
    os.makedirs(WORK, exist_ok=True)
    skey, scrt, sfp = make_cert("server")
    ckey, ccrt, cfp = make_cert("client")
    common = ["--dev", "tun", "--port", "1194", "--data-ciphers", "AES-256-GCM", "--cipher", "AES-256-GCM",
              "--dh", "none", "--verb", "1", "--ping", "10"]
    server = subprocess.Popen(["ip", "netns", "exec", "gw", "openvpn", *common, "--proto", proto + "-server"
                               if proto == "tcp" else "udp", "--local", "192.0.2.1", "--ifconfig", "10.8.0.1",
                               "10.8.0.2", "--tls-server", "--cert", scrt, "--key", skey, "--peer-fingerprint", cfp],
                              stdout=subprocess.DEVNULL)
    time.sleep(1)
    client = subprocess.Popen(["openvpn", *common, "--proto", proto + "-client" if proto == "tcp" else "udp",
                               "--remote", "192.0.2.1", "--ifconfig", "10.8.0.2", "10.8.0.1", "--tls-client",
                               "--cert", ccrt, "--key", ckey, "--peer-fingerprint", sfp, "--nobind"],
                              stdout=subprocess.DEVNULL)
    try:
        # Up when the client's tun0 exists and a ping through it is answered.
        deadline = time.monotonic() + 30
        while not os.path.exists("/sys/class/net/tun0") or subprocess.run(
                ["ping", "-c", "1", "-W", "1", "-I", "tun0", "10.8.0.1"], capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                raise RuntimeError("OpenVPN did not come up")
            time.sleep(0.2)
        return measure(client.pid, server.pid, "tun0", seconds, "10.8.0.1")
    finally:
        client.terminate()
        server.terminate()
        client.wait(10)
        server.wait(10)


def run_wireguard(seconds):
    """wireguard-go on both ends (wgc here, wgs in "gw"), configured with wg (ChaCha20-Poly1305, its only cipher)."""
    os.makedirs(WORK, exist_ok=True)
    keys = {}
    for side in ("c", "s"):
        private = sh("wg", "genkey").strip()
        keys[side] = (private, subprocess.run(["wg", "pubkey"], input=private, capture_output=True, text=True,
                                              check=True).stdout.strip())
        with open("%s/wg%s.key" % (WORK, side), "w") as f:
            f.write(private + "\n")
    env = dict(os.environ, WG_PROCESS_FOREGROUND="1")
    server = subprocess.Popen(["ip", "netns", "exec", "gw", "wireguard-go", "-f", "wgs"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    client = subprocess.Popen(["wireguard-go", "-f", "wgc"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        t_wait(lambda: os.path.exists("/sys/class/net/wgc") and
               subprocess.run(["ip", "-n", "gw", "link", "show", "wgs"], capture_output=True).returncode == 0)
        sh("ip", "netns", "exec", "gw", "wg", "set", "wgs", "listen-port", "51820", "private-key", WORK + "/wgs.key",
           "peer", keys["c"][1], "allowed-ips", "10.9.0.2/32")
        sh("ip", "-n", "gw", "addr", "add", "10.9.0.1/24", "dev", "wgs")
        sh("ip", "-n", "gw", "link", "set", "wgs", "up")
        sh("wg", "set", "wgc", "private-key", WORK + "/wgc.key", "peer", keys["s"][1], "allowed-ips", "10.9.0.0/24",
           "endpoint", "192.0.2.1:51820")
        sh("ip", "addr", "add", "10.9.0.2/24", "dev", "wgc")
        sh("ip", "link", "set", "wgc", "up")
        t_wait(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", "-I", "wgc", "10.9.0.1"],
                                      capture_output=True).returncode == 0)
        return measure(client.pid, server.pid, "wgc", seconds, "10.9.0.1")
    finally:
        for p in (client, server):
            p.terminate()
            p.wait(10)


def t_wait(predicate, timeout=30):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out")
        time.sleep(0.2)


def report(results, seconds, far_end):
    congestion = sorted({r["congestion"] for r in results.values() if "congestion" in r})
    print("far end of tund:", far_end, "  iperf3 seconds:", seconds, "  iperf3 options:", " ".join(IPERF_OPTIONS),
          "  inner TCP:", ",".join(congestion))
    print("%-13s %9s %7s %7s %11s %11s %9s %10s %10s %5s %5s %6s %7s %6s %6s %7s %7s %5s" % (
        "stack", "Mbit/s", "TLS x", "DTLS x", "cpu s/Gbit", "far s/Gbit", "calls/pkt", "VmRSS", "VmHWM", "MTU",
        "txq", "frags", "retrans", "drops", "stalls", "p50 ms", "p99 ms", "lost"))
    tls, dtls = (results.get(k, {}).get("mbit") for k in ("tund TLS", "tund DTLS"))
    for name, r in results.items():
        if "error" in r:
            print("%-13s error: %s" % (name, r["error"]))
            continue
        gbit = r["mbit"] * seconds / 1000.0 or float("nan")
        calls = "%.2f" % (r["syscalls"] / r["packets"]) if r.get("syscalls") and r["packets"] else "n/a"
        print("%-13s %9.1f %7s %7s %11.2f %11.2f %9s %10s %10s %5d %5d %6d %7s %6d %6s %7.2f %7.2f %5d" % (
            name, r["mbit"], "%.2f" % (tls / r["mbit"]) if tls else "-", "%.2f" % (dtls / r["mbit"]) if dtls else "-",
            r["cpu_client"] / gbit, r["cpu_far_end"] / gbit, calls, r.get("VmRSS", "").replace(" ", ""),
            r.get("VmHWM", "").replace(" ", ""), r["mtu"], r["txqlen"], r["frags"],
            "-" if r["retrans"] is None else r["retrans"], r["drops"],
            r["stalls"] if name.startswith("tund") else "-", r["ping_p50"], r["ping_p99"], r["ping_lost"]))
    print("(TLS x, DTLS x: tund TLS's and tund DTLS's Mbit/s over the stack's; calls/pkt: the client's system"
          " calls per packet on its tunnel device; txq: its queue length; frags: IP fragments the client made;"
          " retrans: the inner TCP's retransmitted segments; drops: packets its tunnel device dropped for want"
          " of a reader; stalls: tund's episodes of a full tunnel socket; p50, p99, lost: a ping every 10 ms"
          " through the tunnel during the transfer)")


def summary(runs):
    """Each stack's figures over the runs: median [lowest-highest]."""
    def spread(values):
        values = sorted(v for v in values if v is not None)
        if not values:
            return "-"
        return "%.2f [%.2f-%.2f]" % (values[len(values) // 2], values[0], values[-1])
    print("\n%d runs, median [range]:" % len(runs))
    print("%-13s %22s %22s %22s %22s %22s %22s" % ("stack", "Mbit/s", "TLS x", "retrans", "drops", "p99 ms",
                                                  "retrans x OpenVPN TCP"))
    for name in runs[0]:
        good = [r for r in runs if "error" not in r.get(name, {"error": 1})]
        if not good:
            continue
        rows = [r[name] for r in good]
        tls = [r["tund TLS"]["mbit"] / r[name]["mbit"] if "mbit" in r.get("tund TLS", {}) else None for r in good]
        # Against OpenVPN TCP's retransmits in the same run (at least 1, so that none stays comparable).
        ref = [r[name]["retrans"] / max(1, r["OpenVPN TCP"]["retrans"])
               if r[name]["retrans"] is not None and r.get("OpenVPN TCP", {}).get("retrans") is not None else None
               for r in good]
        print("%-13s %22s %22s %22s %22s %22s %22s" % (
            name, spread(x["mbit"] for x in rows), spread(tls), spread(x["retrans"] for x in rows),
            spread(x["drops"] for x in rows), spread(x["ping_p99"] for x in rows), spread(ref)))


UPLINK_IF = "veth0"  # the sandbox's side of the link to the gateway namespace


def inner(build, seconds, far_end, runs, uplink):
    every = []
    if uplink:
        # A laptop's uplink: the outer connection, not the CPU, sets the pace.
        sh("tc", "qdisc", "replace", "dev", UPLINK_IF, "root", "tbf", "rate", "%dmbit" % uplink, "burst", "64kb",
           "latency", "20ms")
    fast = start_fast_far_end(build) if far_end == "native" else None
    try:
        for _ in range(runs):
            every.append(one_run(build, seconds, fast))
            report(every[-1], seconds, far_end)
    finally:
        if fast:
            fast.terminate()
            fast.wait(10)
            with open(WORK + "/fastgw.log") as f:
                print(f.read(), end="")
        if any("error" in r for results in every for r in results.values()):
            import tund_tunnel_test as t
            print("\n".join(l for l in t.read_logs().decode(errors="replace").splitlines() if ", 1, " in l or ", 31, " in l or "rror" in l)[-8000:])
    if runs > 1:
        summary(every)


def one_run(build, seconds, fast):
    """Every stack once, side by side."""
    results = {}
    for name, fn in (("tund TLS", lambda: run_tund(build, seconds, False, fast)),
                     ("tund DTLS", lambda: run_tund(build, seconds, True, fast)),
                     ("OpenVPN TCP", lambda: run_openvpn(seconds, "tcp")),
                     ("OpenVPN UDP", lambda: run_openvpn(seconds, "udp")),
                     ("wireguard-go", lambda: run_wireguard(seconds))):
        try:
            results[name] = fn()
        except Exception as e:  # one failed stack leaves the others' figures
            results[name] = {"error": str(e)}
    return results


def main():
    import argparse
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("seconds", nargs="?", type=int, default=10)
    p.add_argument("--far-end", choices=("native", "python"), default="native")
    p.add_argument("--runs", type=int, default=1)
    p.add_argument("--streams", type=int, default=1, help="parallel iperf3 streams")
    p.add_argument("--mss", type=int, help="the inner TCP's maximum segment size")
    p.add_argument("--congestion", help="the inner TCP's congestion control (the system's by default)")
    p.add_argument("--uplink", type=int, help="the uplink's rate in Mbit/s (token bucket, 20 ms of queue)")
    a = p.parse_args()
    build, seconds, far_end = os.path.abspath(a.build), a.seconds, a.far_end
    IPERF_OPTIONS[:] = (["-P", str(a.streams)] if a.streams > 1 else []) + (["-M", str(a.mss)] if a.mss else []) + \
        (["-C", a.congestion] if a.congestion else [])
    if os.environ.get("SANDBOX") == "1":
        return inner(build, seconds, far_end, a.runs, a.uplink)
    reason = sandbox.skip_reason()
    if reason:
        print("SKIP:", reason)
        return sandbox.SKIP
    import tund_tunnel_test as t
    gateway = t.gateway_args("--dtls-port", "4433", tun=far_end != "native")  # gwtun0 is the native far end's
    p = sandbox.run([sys.executable, os.path.abspath(__file__), build, str(seconds), "--far-end", far_end,
                     "--runs", str(a.runs), "--streams", str(a.streams), *(["--mss", str(a.mss)] if a.mss else []),
                     *(["--congestion", a.congestion] if a.congestion else []),
                     *(["--uplink", str(a.uplink)] if a.uplink else [])],
                    gateway=gateway, gateway_tuns=["gwtun0"])
    return p.returncode


if __name__ == "__main__":
    sys.exit(main() or 0)
