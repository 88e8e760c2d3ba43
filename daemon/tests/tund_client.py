"""What the desktop client does with tund: the launcher and the poller, as the clients build them.

Launcher: the start configuration is one line of text; every entry (from the last index down to
0) is written as "q<index>=" and the upper-case hex of "name=value", each followed by "&"; the
client adds "version" = "2.9" and "browser_pid" = its own pid. The daemon is started with the
single argument "tund" and the text on its standard input in one write; then the client waits
for the first process to exit.

Poller: one loopback connection per request, made by the launching user (the front end serves
no other; a root test makes it with that user's effective uid), "GET /vpn.php?INFO&JS<suffix> HTTP/1.1" with the
headers "HOST: 127.0.0.1:44444" and "Accept: */*", read until the front end closes.

As a program (the launcher runs as the logged-on user and stays alive, since the daemon's front
end watches it): tund_client.py launch TUND reads one JSON object from standard input
({"entries": [[name, value], ...]} or {"raw": text}, "stdin": "write" | "close" | "open", and
"exec": argv), starts tund, prints {"status": exit status, "pid": own pid} and lives until its
standard input closes; with "exec" it then becomes that program in the same process (which
must also end at the end of its standard input).
"""
import contextlib
import glob
import json
import os
import pwd
import socket
import subprocess
import sys
import time

TUND_PATH = "/Library/Internet Plug-Ins/Z7 IZI DUV Evevav.plugin/Contents/Helpers/tund"
PID_FILE = "/Library/Application Support/V7Adivirev/tund/var/run/tund.pid"
CONTROL = ("127.0.0.1", 44444)
CLIENT_USER = "nobody"  # the user the tests' launchers run as


def alive(pid):
    """Whether the process exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except OSError:
        return False


def tund_pids():
    """The live processes named tund."""
    pids = []
    for comm in glob.glob("/proc/[0-9]*/comm"):
        try:
            with open(comm) as f:
                if f.read().strip() == "tund" and alive(int(comm.split("/")[2])):
                    pids.append(int(comm.split("/")[2]))
        except (OSError, ValueError):
            pass
    return pids


def sh(*argv, check=True, env=None):
    """Runs a command; its output, or an AssertionError with it when it fails and check is set."""
    p = subprocess.run(list(argv), capture_output=True, text=True, env=env)
    if check and p.returncode != 0:
        raise AssertionError("%s: %s%s" % (" ".join(argv), p.stdout, p.stderr))
    return p.stdout


def wait_for(predicate, timeout=20.0, what="condition", step=0.05):
    """The predicate's first true value within the timeout, else an AssertionError naming what."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


def build_config(entries, client_pid, tarn=False):
    """entries: (name, value) pairs in list order. Returns the start configuration as bytes."""
    items = list(entries)

    def set_var(name, value):
        for i, (n, _) in enumerate(items):
            if n.lower() == name.lower():
                items[i] = (n, value)
                return
        items.append((name, value))

    set_var("browser_pid", str(client_pid))
    set_var("version", "2.9")
    text = ""
    for index in range(len(items) - 1, -1, -1):
        name, value = items[index]
        if tarn:
            text += "%s=%s&" % (name, value)
        else:
            text += "q%d=%s&" % (index, ("%s=%s" % (name, value)).encode().hex().upper())
    return text.encode()


def launch(tund, config, stdin_mode="write"):
    """Starts tund as the clients do and waits for its first process. → exit status."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["tund"], executable=tund, stdin=read_end, close_fds=True)
    os.close(read_end)
    if stdin_mode == "write":
        os.write(write_end, config)
    elif stdin_mode == "close":
        os.close(write_end)
        write_end = None
    status = proc.wait()
    if write_end is not None:
        os.close(write_end)
    return status


def poll_request(suffix=""):
    return ("GET /vpn.php?INFO&JS%s HTTP/1.1\r\nHOST: 127.0.0.1:44444\r\nAccept: */*\r\n\r\n" % suffix).encode()


@contextlib.contextmanager
def as_uid(uid):
    """Runs the block with the effective uid (a socket made in it is that user's); a process that
    is not root, or uid 0, keeps its own."""
    if os.geteuid() != 0 or uid == 0:
        yield
        return
    os.seteuid(uid)
    try:
        yield
    finally:
        os.seteuid(0)


def client_uid():
    return pwd.getpwnam(CLIENT_USER).pw_uid


def exchange(request, timeout=10, uid=None):
    """One connection as the launching user (uid: another; 0 for root): sends the request, reads
    until the front end closes. → bytes."""
    with as_uid(client_uid() if uid is None else uid):
        s = socket.create_connection(CONTROL, timeout=timeout)
    with s:
        s.sendall(request)
        reply = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return reply
            reply += chunk


def poll(suffix=""):
    return exchange(poll_request(suffix))


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "launch":
        sys.exit("usage: tund_client.py launch TUND")
    order = json.loads(sys.stdin.readline())
    if "raw" in order:
        config = order["raw"].encode()
    else:
        config = build_config(order.get("entries", []), os.getpid(), order.get("tarn", False))
    status = launch(sys.argv[2], config, order.get("stdin", "write"))
    print(json.dumps({"status": status, "pid": os.getpid()}), flush=True)
    if "exec" in order:
        os.execv(order["exec"][0], order["exec"])
    sys.stdin.read()


if __name__ == "__main__":
    main()
