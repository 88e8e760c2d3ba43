#!/usr/bin/python3
"""Connect time of the main job: from `vexcli --start` to utunN up, over repeated runs in a sandbox
with the fake gateway and the real tund (root; vexcli and tund built), with a full tunnel and with
1000 split routes (the gateway's "LAN0" list).

    bench/vexcli_connect_time.py [BUILD_DIR] [RUNS]      (defaults: build/default, 5)

Every step is split by the logs' millisecond stamps only: the logon, the favourites list, the
connection parameters, the daemon's start to its PPP link, the link to the interface up, and the
patching of routes, DNS and proxy. The fixed waits the design prescribes (the session thread's 1 s
pause after the logon and after the list, the daemon's first pass's select before it connects)
are printed apart from the work. Both cases show the time from the interface up to the first
ping answered through utunN and the worst ping RTT over the following 10 s, while the route checks
run every 2 s (the full tunnel shows the same two for comparison).
"""
import datetime
import glob
import importlib.machinery
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
demo = importlib.machinery.SourceFileLoader("demo", os.path.join(SOURCE, "tools", "demo")).load_module()
# The logger pads the hour to two places with a space: "2026-01-02, 9:05:..." but "2026-01-02,10:05:...".
STAMP = re.compile(r"^(\d{4}-\d\d-\d\d), ?(\d{1,2}):(\d\d):(\d\d):(\d{3}),")
HOME_LOG = "/tmp/demo-home/Library/Logs/V7Adivirev/standalone.log"
TUND_LOG = "/Library/Logs/V7Adivirev/tund.log"


def stamp(path, text, after=0.0):
    """The time of the first line holding text (stamped at or after `after`), or None."""
    try:
        with open(path, errors="replace") as f:
            for line in f:
                m = STAMP.match(line)
                if not m or text not in line:
                    continue
                d = datetime.datetime.strptime(m.group(1), "%Y-%m-%d")
                t = d.replace(hour=int(m.group(2)), minute=int(m.group(3)), second=int(m.group(4)),
                              microsecond=int(m.group(5)) * 1000).timestamp()
                if t >= after - 0.0005:
                    return t
    except OSError:
        pass
    return None


SPLIT_ROUTES = 1000


def split_params():
    """1000 split routes: the network behind the gateway and 999 others."""
    lan = ["198.51.100.0/24"] + ["10.%d.%d.0/24" % (1 + i // 250, i % 250) for i in range(SPLIT_ROUTES - 1)]
    return {"DNS0": demo.INNER, "DNSSuffix0": "example.test", "UseDefaultGateway0": "OFF", "LAN0": " ".join(lan)}


def set_params(params):
    import json
    import urllib.request
    req = urllib.request.Request(demo.CONTROL + "/scenario", data=json.dumps({"connection_params": params}).encode(),
                                 method="POST")
    urllib.request.urlopen(req, timeout=10).read()


class Pinger:
    """ping -D through the device every 10 ms; the replies with their epoch stamps and RTTs."""

    def __init__(self, dev):
        self.proc = subprocess.Popen(["ping", "-n", "-D", "-I", dev, "-i", "0.01", "-W", "1", "-w", "60", demo.INNER],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def replies(self, until):
        """Reads replies until the stamp `until(first)` (first = the first reply's stamp) has passed."""
        out = []
        rx = re.compile(r"^\[(\d+\.\d+)\] .* time=([\d.]+) ms")
        for line in self.proc.stdout:
            m = rx.match(line)
            if not m:
                continue
            out.append((float(m.group(1)), float(m.group(2))))
            if out[-1][0] > until(out[0][0]):
                break
        self.proc.terminate()
        self.proc.wait(10)
        return out


def one_run(vexcli):
    begin = time.time()
    vexcli("--start", "-t", "https://" + demo.GATEWAY, "-u", demo.USER, "-p", demo.PASSWORD)

    def up():
        dev = demo.utun()
        return dev if dev and "inet " in demo.sh("ip", "-4", "addr", "show", "dev", dev).stdout else None
    dev = demo.wait_for(up, 60)
    if not dev:
        raise RuntimeError("no utunN")
    pings = Pinger(dev).replies(lambda first: first + 10.0)
    demo.wait_for(lambda: stamp(TUND_LOG, "After Patching", begin), 60)
    row = {"logon": stamp(HOME_LOG, "DoTarnLogin() = 0", begin),
           "listed": stamp(HOME_LOG, "GetTarnFavList() = 0", begin),
           "params": stamp(HOME_LOG, "GetTarnConnectionParams() = 0", begin),
           "started": stamp(TUND_LOG, "Initial State", begin),
           "connecting": stamp(TUND_LOG, "We're connecting", begin),
           "link": stamp(TUND_LOG, "PPP link is open", begin),
           "up": stamp(TUND_LOG, "Before Patching", begin),
           "patched": stamp(TUND_LOG, "After Patching", begin)}
    vexcli("--stop")
    demo.wait_for(lambda: not demo.tund_running() and not demo.utun(), 30)
    for path in (HOME_LOG, TUND_LOG):
        if os.path.exists(path):
            os.unlink(path)  # the next run's stamps only
    missing = [k for k, v in row.items() if v is None and k != "connecting"]
    if missing:
        raise RuntimeError("log lines missing: " + ", ".join(missing))
    first_select = (row["connecting"] or row["link"]) - row["started"]
    waits = 1.0 + 1.0 + first_select  # the session thread's two pauses, the daemon's first select
    total = row["up"] - begin
    r = [total, total - waits, waits, row["logon"] - begin, row["listed"] - row["logon"],
         row["params"] - row["listed"], row["link"] - row["params"], row["up"] - row["link"],
         row["patched"] - row["up"]]
    if not pings:
        raise RuntimeError("no ping answered through " + dev)
    first = pings[0][0]
        # The worst RTT of the pings sent once the first was answered (the earlier ones waited for
        # the patching, which up->ping shows).
    r += [first - row["up"], max([rtt for t, rtt in pings if t - rtt / 1000.0 >= first] or [float("nan")])]
    return r


def run_case(vexcli, runs, split):
    head = ["total", "work", "waits", "logon", "list", "params", "->link", "->up", "patch", "up->ping", "worst RTT"]
    print("%s: %s" % ("1000 split routes" if split else "full tunnel",
                      "seconds from vexcli --start (worst RTT in ms)"))
    print("%4s" % "run" + "".join("%10s" % h for h in head))
    rows = []
    for i in range(runs):
        r = one_run(vexcli)
        rows.append(r)
        print("%4d" % (i + 1) + "".join("%10.3f" % v for v in r), flush=True)
    print("mean" + "".join("%10.3f" % (sum(c) / len(c)) for c in zip(*rows)))
    print("(waits: the session thread's 1 s pauses after the logon and the list, and the daemon's first"
          " select before it connects; work = total - waits; ->up: link open to interface up; patch: routes,"
          " DNS and proxy)")


def inner(build, runs):
    demo.wait_for(lambda: os.path.exists(demo.WORK + "/ready"), 20)
    demo.install(build)
    helpers = demo.behind_gateway()
    try:
        vexcli = demo.Vexcli(os.path.join(build, "cli", "vexcli"))
        run_case(vexcli, runs, False)
        set_params(split_params())
        run_case(vexcli, runs, True)
    finally:
        for h in helpers:
            h.terminate()
            h.wait(10)
    return 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inner":
        return inner(sys.argv[2], int(sys.argv[3]))
    if any(a in ("-h", "--help") for a in sys.argv[1:]):
        print(__doc__.strip())
        return 0
    if len(sys.argv) > 3 or any(a.startswith("-") for a in sys.argv[1:]) or (len(sys.argv) > 2 and not sys.argv[2].isdigit()):
        print("vexcli_connect_time.py: bad arguments %s (--help)" % " ".join(sys.argv[1:]), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "default")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    return demo.in_sandbox_with_gateway([sys.executable, os.path.abspath(__file__), "--inner", build, str(runs)])


if __name__ == "__main__":
    sys.exit(main())
