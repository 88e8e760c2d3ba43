#!/usr/bin/python3
"""Connect time of the main job: from `vexcli --start` to utunN up with its address, over repeated
runs in a sandbox with the fake gateway and the real tund (root; vexcli and tund built).

    bench/vexcli_connect_time.py [BUILD_DIR] [RUNS]      (defaults: build/default, 5)

Per run: the whole time, the time less the fixed waits (the background's 1 s request pass, the
session thread's 1 s passes between logon, list and parameters), and from the logs' millisecond
stamps the logon, the list, the parameters and the daemon's start to its link open.
"""
import datetime
import glob
import importlib.machinery
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
demo = importlib.machinery.SourceFileLoader("demo", os.path.join(SOURCE, "tools", "demo")).load_module()
STAMP = re.compile(r"^(\d{4}-\d\d-\d\d), (\d+):(\d\d):(\d\d):(\d{3}),")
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


def one_run(vexcli):
    begin = time.time()
    vexcli("--start", "-t", "https://" + demo.GATEWAY, "-u", demo.USER, "-p", demo.PASSWORD)

    def up():
        dev = demo.utun()
        return dev if dev and "inet " in demo.sh("ip", "-4", "addr", "show", "dev", dev).stdout else None
    if not demo.wait_for(up, 60):
        raise RuntimeError("no utunN")
    total = time.time() - begin
    logon = stamp(HOME_LOG, "DoTarnLogin() = 0", begin)
    listed = stamp(HOME_LOG, "GetTarnFavList() = 0", begin)
    params = stamp(HOME_LOG, "GetTarnConnectionParams() = 0", begin)
    link = stamp(TUND_LOG, "PPP link is open", begin)
    vexcli("--stop")
    demo.wait_for(lambda: not demo.tund_running() and not demo.utun(), 30)
    for path in (HOME_LOG, TUND_LOG):
        if os.path.exists(path):
            os.unlink(path)  # the next run's stamps only
    if None in (logon, listed, params, link):
        raise RuntimeError("a log line is missing")
    # The fixed waits: the background answers the start at its next 1 s pass; the session thread
    # sleeps 1 s after the logon and after the list.
    waits = 1.0 + 1.0 + 1.0
    return total, total - waits, logon - begin, listed - logon - 1.0, params - listed - 1.0, link - params


def inner(build, runs):
    demo.wait_for(lambda: os.path.exists(demo.WORK + "/ready"), 20)
    demo.install(build)
    helpers = demo.behind_gateway()
    try:
        vexcli = demo.Vexcli(os.path.join(build, "cli", "vexcli"))
        print("%4s %8s %12s %8s %8s %8s %16s" % ("run", "total", "less waits", "logon", "list", "params",
                                                  "daemon->link"))
        rows = []
        for i in range(runs):
            r = one_run(vexcli)
            rows.append(r)
            print("%4d %7.3fs %11.3fs %7.3fs %7.3fs %7.3fs %15.3fs" % ((i + 1,) + r), flush=True)
        mean = [sum(c) / len(c) for c in zip(*rows)]
        print("mean %7.3fs %11.3fs %7.3fs %7.3fs %7.3fs %15.3fs" % tuple(mean))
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
