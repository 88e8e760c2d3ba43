"""iperf3 through tund (TLS, DTLS; the fake gateway at the far end) and through OpenVPN 2.6 (TCP,
UDP; userspace, TLS with peer fingerprints, AES-256-GCM) between the same kind of namespaces.
Prints Mbit/s, the ratios tund-TLS / OpenVPN-TCP and tund-DTLS / OpenVPN-UDP, each side's CPU
seconds and the daemon's VmRSS and VmHWM. Root only (tools/sandbox); no test times it.

    bench/run_tunnel_bench.py BUILD_DIR [SECONDS]

The far end of tund is the Python gateway: its CPU seconds show whether it, not tund, is the
limit (one core's worth per second of transfer means it is saturated).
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


def iperf(host, seconds):
    server = subprocess.Popen(["ip", "netns", "exec", "gw", "iperf3", "-s", "-1", "-B", host],
                              stdout=subprocess.DEVNULL)
    time.sleep(0.5)
    try:
        result = json.loads(sh("iperf3", "-c", host, "-t", str(seconds), "-J"))
    finally:
        server.wait(seconds + 15)
    return result["end"]["sum_received"]["bits_per_second"] / 1e6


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


def run_tund(build, seconds, dtls):
    import tund_tunnel_test as t  # the launcher, the poller and the sandbox set-up
    t.sys.argv = [sys.argv[0], os.path.join(build, "daemon", "tund")]
    inside = t.Inside(tables=False)
    entries = t.base_entries(**({"tunnel_dtls": "1", "tunnel_port_dtls": "4433", "dtls_v1_2_supported": "1"}
                                if dtls else {}))
    pid = inside.start(entries)
    inside.wait_connected()
    gw = gateway_pid()
    c0, g0 = cpu_seconds(pid), cpu_seconds(gw)
    mbit = iperf(INNER4, seconds)
    c1, g1 = cpu_seconds(pid), cpu_seconds(gw)
    mem = memory(pid)
    os.kill(pid, signal.SIGTERM)
    inside.wait_end(0)
    inside.launcher.stop()
    return {"mbit": mbit, "cpu_client": c1 - c0, "cpu_far_end": g1 - g0, **mem}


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
        deadline = time.monotonic() + 20
        while subprocess.run(["ping", "-c", "1", "-W", "1", "10.8.0.1"], capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                raise RuntimeError("OpenVPN did not come up")
        c0, s0 = cpu_seconds(client.pid), cpu_seconds(server.pid)
        mbit = iperf("10.8.0.1", seconds)
        c1, s1 = cpu_seconds(client.pid), cpu_seconds(server.pid)
        return {"mbit": mbit, "cpu_client": c1 - c0, "cpu_far_end": s1 - s0, **memory(client.pid)}
    finally:
        client.terminate()
        server.terminate()
        client.wait(10)
        server.wait(10)


def inner(build, seconds):
    results = {}
    for name, fn in (("tund TLS", lambda: run_tund(build, seconds, False)),
                     ("tund DTLS", lambda: run_tund(build, seconds, True)),
                     ("OpenVPN TCP", lambda: run_openvpn(seconds, "tcp")),
                     ("OpenVPN UDP", lambda: run_openvpn(seconds, "udp"))):
        try:
            results[name] = fn()
        except Exception as e:  # one failed stack leaves the others' figures
            results[name] = {"error": str(e)}
    for name, r in results.items():
        if "error" in r:
            print("%-12s error: %s" % (name, r["error"]))
        else:
            print("%-12s %8.1f Mbit/s   cpu client %.2f s, far end %.2f s   VmRSS %s VmHWM %s"
                  % (name, r["mbit"], r["cpu_client"], r["cpu_far_end"], r.get("VmRSS"), r.get("VmHWM")))
    for a, b in (("tund TLS", "OpenVPN TCP"), ("tund DTLS", "OpenVPN UDP")):
        if "mbit" in results.get(a, {}) and "mbit" in results.get(b, {}):
            print("%s / %s = %.2f" % (a, b, results[a]["mbit"] / results[b]["mbit"]))


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    if os.environ.get("SANDBOX") == "1":
        return inner(build, seconds)
    reason = sandbox.skip_reason()
    if reason:
        print("SKIP:", reason)
        return sandbox.SKIP
    import tund_tunnel_test as t
    p = sandbox.run([sys.executable, os.path.abspath(__file__), build, str(seconds)],
                    gateway=t.gateway_args("--dtls-port", "4433"), gateway_tuns=["gwtun0"])
    return p.returncode


if __name__ == "__main__":
    sys.exit(main() or 0)
