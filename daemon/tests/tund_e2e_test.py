"""tund end to end, inside tools/sandbox: installed set-uid root at its system path, started by
the client's launcher running as an ordinary user, polled over its control port.

    tund_e2e_test.py BUILT_TUND      (re-runs itself in a sandbox; exit 77 = skipped)
"""
import email.utils
import glob
import grp
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "netns"))
import sandbox  # noqa: E402
import tund_client  # noqa: E402
from tund_client import PID_FILE, TUND_PATH, alive, poll, tund_pids, wait_for  # noqa: E402

LOG_DIR = "/Library/Logs/V7Adivirev"
ERROR_FILE = "/Library/Application Support/V7Adivirev/tund/var/log/tund.err"
PAC_FILE = "/Library/Application Support/V7Adivirev/tund/var/run/proxy.pac"
OPENER = "/usr/bin/xdg-open"
USER = "nobody"
HELD_GID = grp.getgrnam("shadow").gr_gid  # a group the user has not
SESSION_ID = "0123456789abcdefSECRETSESSION-ID9"
SID_HASH = "feedfacecafebeef00HASHOFSESSION77"
GW_WORK = "/tmp/tunde2egw"
GATEWAY_ENTRIES = [("tunnel_host0", "192.0.2.1"), ("tunnel_port0", "443"), ("session_id", SESSION_ID),
                   ("hdlc_framing", "no"), ("usedefaultgateway0", "ON")]

POLL_REPLY = re.compile(
    rb"HTTP/1\.1 200 OK\r\nDate: (?P<date>[^\r\n]*)\r\nContent-Type: text/plain\r\nConnection: close\r\n"
    rb"Expires: 0\r\nCache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\n"
    rb"Content-Length: (?P<length>\d+)\r\n\r\n(?P<body>.*)\Z", re.S)
FORBIDDEN = (b"HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nConnection: close\r\nExpires: 0\r\n"
             b"Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nContent-Length: 0\r\n\r\n")
NOT_FOUND = (b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\nExpires: 0\r\n"
             b"Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nContent-Length: 0\r\n\r\n")


def tund_running():
    return bool(tund_pids())


def children(pid):
    result = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().split(") ", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            result.append((int(stat.split("/")[2]), fields[0]))
    return result


def read_logs():
    text = b""
    for path in glob.glob(LOG_DIR + "/*"):
        with open(path, "rb") as f:
            text += f.read()
    return text


def error_line():
    with open(ERROR_FILE) as f:
        return f.read()


class Launcher:
    """The client process: launches tund as the user and stays alive until stopped."""

    def __init__(self, order):
        self.proc = subprocess.Popen(
            ["setpriv", "--reuid=" + USER, "--regid=nogroup", "--clear-groups", "--",
             sys.executable, os.path.join(HERE, "tund_client.py"), "launch", TUND_PATH],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd="/")
        self.proc.stdin.write((json.dumps(order) + "\n").encode())
        self.proc.stdin.flush()
        # A start that hangs is a failure of its own, not a stuck test.
        import select
        if not select.select([self.proc.stdout], [], [], 30)[0]:
            self.proc.kill()
            raise AssertionError("tund's first process did not end")
        answer = json.loads(self.proc.stdout.readline())
        self.status, self.pid = answer["status"], answer["pid"]

    def stop(self):
        if self.proc.poll() is None and not self.proc.stdin.closed:
            self.proc.stdin.close()
            self.proc.wait(10)
        self.proc.stdout.close()

    def kill(self):
        self.proc.kill()
        self.proc.wait(10)
        self.proc.stdin.close()
        self.proc.stdout.close()


def daemon_pid():
    with open(PID_FILE) as f:
        return int(f.read())


def port_open():
    try:
        socket.create_connection(tund_client.CONTROL, timeout=1).close()
        return True
    except OSError:
        return False


def exchange_as(uid, request):
    """One exchange from a process of another user (uid 0: this one, as root). → the reply bytes."""
    if uid == 0:
        return tund_client.exchange(request, uid=0)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.close(read_end)
            os.setgroups([])
            os.setresgid(uid, uid, uid)
            os.setresuid(uid, uid, uid)
            try:
                reply = tund_client.exchange(request)
            except ConnectionError:  # closed unread: reset
                reply = b""
            os.write(write_end, reply)
            status = 0
        finally:
            os._exit(status)
    os.close(write_end)
    reply = b""
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        reply += chunk
    os.close(read_end)
    _, status = os.waitpid(pid, 0)
    assert status == 0, "the client as %d failed" % uid
    return reply


def user_id(name):
    return int(subprocess.check_output(["id", "-u", name]))


class TundTest(unittest.TestCase):
    def setUp(self):
        for d in ("/Library/Logs", "/Library/Application Support/V7Adivirev/tund/var/run",
                  "/Library/Application Support/V7Adivirev/tund/var/log"):
            os.makedirs(d, exist_ok=True)
        for path in (ERROR_FILE, PAC_FILE):
            if os.path.exists(path):
                os.unlink(path)
        self.launchers = []

    def tearDown(self):
        if os.path.exists(PID_FILE):
            try:
                os.kill(daemon_pid(), signal.SIGTERM)
            except (OSError, ValueError):
                pass
        for launcher in self.launchers:
            launcher.stop()
        wait_for(lambda: not os.path.exists(PID_FILE) and not port_open(), 15, "the daemon's end")

    def start(self, entries=(), **order):
        # The daemon needs a gateway to stay up: the fake one, which knows this session.
        given = {name.lower() for name, _ in entries}
        entries = [e for e in GATEWAY_ENTRIES if e[0] not in given] + list(entries)
        order.setdefault("entries", [list(e) for e in entries])
        launcher = Launcher(order)
        self.launchers.append(launcher)
        return launcher

    def stop_daemon(self, sig, expected_code):
        pid = daemon_pid()
        os.kill(pid, sig)
        wait_for(lambda: not alive(pid), 10, "the daemon to end")
        self.assertFalse(os.path.exists(PID_FILE))
        self.assertRegex(error_line(), r"^\d\d:\d\d:\d\d  SSLVpn::tund: error %s\n\Z" % expected_code)
        wait_for(lambda: not port_open(), 10, "the front end to end")

    def test_start_handshake_pid_file_and_poll(self):
        launcher = self.start([("tunnel_port0", "443"), ("session_id", SESSION_ID), ("ur_sidhash", SID_HASH)])
        self.assertEqual(launcher.status, 0)
        # The wait ended after the daemon's start report: pid file and control port are there at once.
        pid = daemon_pid()
        self.assertTrue(alive(pid))
        with open(PID_FILE, "rb") as f:
            self.assertEqual(f.read(), str(pid).encode())
        self.assertEqual(os.stat(PID_FILE).st_mode & 0o777, 0o644)
        reply = poll()
        m = POLL_REPLY.match(reply)
        self.assertIsNotNone(m, reply)
        self.assertEqual(m.group("body"), b"&setactivity")
        self.assertEqual(int(m.group("length")), len(m.group("body")))
        when = email.utils.parsedate_to_datetime(m.group("date").decode())
        self.assertTrue(m.group("date").endswith(b" GMT"))
        self.assertLess(abs(time.time() - when.timestamp()), 5)
        # The session id and its hash reach no log, plain or encoded; their last 8 characters may.
        logs = read_logs()
        for secret in (SESSION_ID, SID_HASH):
            self.assertNotIn(secret.encode(), logs)
            self.assertNotIn(secret.encode().hex().encode(), logs)
            self.assertNotIn(secret.encode().hex().upper().encode(), logs)
        self.assertIn(b"session_id, " + SESSION_ID[-8:].encode() + b", 0", logs)
        self.assertIn(b"tunnel_port0, 443, 443", logs)
        # The log-level command reaches the daemon after the reply.
        self.assertIsNotNone(POLL_REPLY.match(poll("&LOGGING_DISABLE")))
        wait_for(lambda: b"log level has been changed to 31" in read_logs(), 5, "standard logging")
        self.stop_daemon(signal.SIGTERM, 0)

    def test_configuration_cases(self):
        # (order, expected exit status, text the property log must show)
        filler = "x" * 100
        version = "&version=2.9"
        pad = "splittunneling0=2&pad="
        big = pad + "y" * (65536 - len(pad) - len(version)) + version
        cases = [
            ({"raw": big}, 0, b"splittunneling0, 2, 2"),
            ({"raw": "z" + big}, 255, b"Size of configuration is huge"),
            ({"raw": "", "stdin": "close"}, 0, b"Data send by Varo Client over pipe : , bytes, 0"),
            ({"raw": "q0=74756e6e656c5f706f7274303d343433" + version}, 0, b"tunnel_port0, 443, 443"),
            ({"raw": "q0=74756E6E656C5F706F7274303D343433" + version}, 0, b"tunnel_port0, 443, 443"),
            ({"raw": "q0=%s" % ("Session_ID=" + SESSION_ID).encode().hex() + version}, 0,
             b"session_id, " + SESSION_ID[-8:].encode() + b", 0"),
            ({"raw": "quiet=%s" % "lan0=198.51.100.0/24".encode().hex() + version}, 0, b"lan0, 198.51.100.0/24"),
            ({"raw": "", "stdin": "open"}, 255, b"reading of initial configuration timed out"),
            ({"raw": "splittunneling0=2&" + filler + version}, 0, b"Invalid property, splittunneling0, 2"),
        ]
        for order, status, shown in cases:
            with self.subTest(order=str(order)[:60]):
                log = os.path.join(LOG_DIR, "tund.log")
                if os.path.exists(log):
                    os.unlink(log)
                launcher = self.start(**order)
                self.assertEqual(launcher.status, status)
                self.assertIn(shown, read_logs())
                if status == 0:
                    # Without the gateway's entries the daemon ends on its own: no session (6)
                    # or no gateway to connect to (16).
                    pid = daemon_pid() if os.path.exists(PID_FILE) else None
                    if pid is not None:
                        try:
                            os.kill(pid, signal.SIGTERM)
                        except OSError:
                            pass
                    wait_for(lambda: not os.path.exists(PID_FILE), 10, "the daemon's end")
                    self.assertRegex(error_line(), r"^\d\d:\d\d:\d\d  SSLVpn::tund: error (0|6|16)\n\Z")
                    wait_for(lambda: not port_open(), 10, "the front end to end")
                launcher.stop()
                # The front end goes with its client; the next start needs its port.
                wait_for(lambda: not tund_running(), 15, "every tund process to end")
                self.assertNotIn(SESSION_ID.encode(), read_logs())

    def test_exit_paths(self):
        # SIGHUP: the final status reaches the next poll, then the front end ends.
        self.start()
        pid = daemon_pid()
        os.kill(pid, signal.SIGHUP)
        wait_for(lambda: not alive(pid), 10, "the daemon to end")
        self.assertIn(b"&sslsetstatus,v1,disconnectedwitherror,14", poll())
        self.assertRegex(error_line(), r"^\d\d:\d\d:\d\d  SSLVpn::tund: error 14\n\Z")
        self.assertFalse(os.path.exists(PID_FILE))
        wait_for(lambda: not port_open(), 10, "the front end to end")

        # The launcher gone: the front end disconnects the daemon.
        launcher = self.start()
        pid = daemon_pid()
        launcher.kill()
        wait_for(lambda: not alive(pid), 10, "the daemon to end")
        self.assertRegex(error_line(), r"^\d\d:\d\d:\d\d  SSLVpn::tund: error (-1|1001)\n\Z")
        self.assertFalse(os.path.exists(PID_FILE))

        # The front end gone: the daemon's pipe breaks and its final packet cannot be sent.
        self.start()
        pid = daemon_pid()
        front_end = [c for c, _ in children(pid)][0]
        os.kill(front_end, signal.SIGKILL)
        wait_for(lambda: not alive(pid), 10, "the daemon to end")
        self.assertRegex(error_line(), r"^\d\d:\d\d:\d\d  SSLVpn::tund: error 1001\n\Z")
        self.assertFalse(os.path.exists(PID_FILE))

        # A fault signal ends the daemon at once instead of re-running the faulting instruction.
        self.start()
        pid = daemon_pid()
        os.kill(pid, signal.SIGSEGV)
        wait_for(lambda: not alive(pid), 3, "the daemon to end")
        self.assertIn(b"failed at addr 0x", read_logs())
        os.unlink(PID_FILE)  # a crash leaves it, as it leaves everything else

    def write_opener(self):
        with open(OPENER, "w") as f:
            f.write("#!/bin/sh\nout=/tmp/opener.$$\n(id -u; id -g; id -G; echo \"$@\") > $out.tmp && mv $out.tmp $out\n")
        os.chmod(OPENER, 0o755)
        for old in glob.glob("/tmp/opener.*"):
            os.unlink(old)

    def openers(self):
        return [p for p in glob.glob("/tmp/opener.*") if not p.endswith(".tmp")]

    def test_log_file_opener_runs_as_the_user(self):
        self.write_opener()
        # The launcher becomes a set-gid program once tund has started: the opener still gets the
        # user's own ids and groups, not the group the launcher holds by then.
        held = "/tmp/setgid-cat"
        shutil.copyfile("/bin/cat", held)
        os.chown(held, 0, HELD_GID)
        os.chmod(held, 0o2755)
        launcher = self.start(exec=[held])
        wait_for(lambda: re.search(r"(?m)^Gid:\t\d+\t%d\t" % HELD_GID, open("/proc/%d/status" % launcher.pid).read()),
                 10, "the launcher's set-gid program")
        pid = daemon_pid()
        front_end = children(pid)
        self.assertEqual(len(front_end), 1)
        # The command sixty times in one request: one opener. Standard logging comes after
        # every one of them in the daemon's pipe.
        poll("&LOGFILE_INFO" * 60 + "&LOGGING_DISABLE")
        wait_for(lambda: b"log level has been changed to 31" in read_logs(), 10, "the commands handled")
        out = wait_for(self.openers, 10, "the opener")
        # Every opener ended and reaped: only the front end is left.
        wait_for(lambda: [c for c, _ in children(pid)] == [front_end[0][0]], 10, "the opener to be reaped")
        self.assertEqual(len(self.openers()), 1)
        with open(out[0]) as f:
            uid, gid, groups, args = f.read().split("\n")[:4]
        group = grp.getgrnam("nogroup").gr_gid
        self.assertEqual((int(uid), int(gid)), (user_id(USER), group))
        self.assertEqual(sorted(int(g) for g in groups.split()), sorted(set(os.getgrouplist(USER, group))))
        self.assertNotIn(str(HELD_GID), groups.split())
        self.assertEqual(args, LOG_DIR + "/tund.log")
        for old in glob.glob("/tmp/opener.*"):
            os.unlink(old)
        self.stop_daemon(signal.SIGTERM, 0)

    def test_page_requests_reach_nothing(self):
        # What a page in the user's browser makes it send to the port, from the user's own uid,
        # with a loopback Host. Refused or served, none of it reaches the daemon.
        self.write_opener()
        self.start()
        commands = "&LOGFILE_INFO&DISABLE_LAUNCH_APPS&LOGGING_DISABLE"
        image = ("GET /vpn.php?INFO&JS" + commands + " HTTP/1.1\r\nHost: 127.0.0.1:44444\r\n"
                 "Connection: keep-alive\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/128.0\r\n"
                 "Accept: image/avif,image/webp,*/*\r\n%sAccept-Language: en-US\r\n\r\n")
        form = "x=" + commands
        cases = [
            # an image of any page: Referer and the fetch metadata, or either alone
            (image % "Referer: https://pages.example/\r\nSec-Fetch-Dest: image\r\nSec-Fetch-Mode: no-cors\r\n"
                     "Sec-Fetch-Site: cross-site\r\n", FORBIDDEN),
            (image % "referer: https://pages.example/\r\n", FORBIDDEN),
            (image % "SEC-FETCH-SITE: same-site\r\n", FORBIDDEN),
            # a script's fetch
            ("GET /vpn.php?INFO%s HTTP/1.1\r\nHost: localhost:44444\r\nOrigin: null\r\n\r\n" % commands, FORBIDDEN),
            # a text/plain form posted to the port, its commands in the body
            ("POST / HTTP/1.1\r\nHost: localhost:44444\r\nOrigin: https://pages.example\r\n"
             "Content-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s" % (len(form), form), NOT_FOUND),
            ("POST /vpn.php?INFO%s HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n" % commands, NOT_FOUND),
            # a root or other program's request made to carry a chosen text: commands only count
            # in a poll's query
            ("GET /?nonce=x%s HTTP/1.1\r\nHost: 127.0.0.1:44444\r\n\r\n" % commands, NOT_FOUND),
            ("GET /vpn.php?INFO&JS HTTP/1.1\r\nHost: localhost\r\nX-Nonce: x%s\r\n\r\n" % commands, None),
            ("GET /vpn.php?INFO&JS HTTP/1.1\r\nHost: localhost\r\nContent-Length: 30\r\n\r\n%s" % commands, None),
        ]
        for request, reply in cases:
            with self.subTest(request=request[:70]):
                got = tund_client.exchange(request.encode())
                if reply is None:
                    self.assertIsNotNone(POLL_REPLY.match(got), got)
                else:
                    self.assertEqual(got, reply)
        # The daemon's pipe keeps the order: a relayed standard-logging command or log command
        # would come before this one.
        self.assertIsNotNone(POLL_REPLY.match(poll("&LOGFILE_INFO")))
        wait_for(lambda: b"open log command" in read_logs(), 10, "the log command")
        wait_for(self.openers, 10, "the opener")
        logs = read_logs()
        self.assertEqual(logs.count(b"open log command"), 1)
        self.assertFalse(b"log level has been changed to 31" in logs, "a page's command was relayed")
        self.assertFalse(b"DISABLE_LAUNCH_APPS command received" in logs, "a page's command was relayed")
        self.stop_daemon(signal.SIGTERM, 0)

    def test_roots_log_folder_and_files_are_roots(self):
        # Made by a user's start, or left by an earlier one with that user's group: root's,
        # group 0, no group or other write.
        group = grp.getgrnam("nogroup").gr_gid
        for before in ("none", "the user's group"):
            with self.subTest(before=before):
                shutil.rmtree(LOG_DIR, ignore_errors=True)
                if before != "none":
                    os.makedirs(LOG_DIR)
                    os.chown(LOG_DIR, 0, group)
                    os.chmod(LOG_DIR, 0o775)
                launcher = self.start()
                self.assertIsNotNone(POLL_REPLY.match(poll()))
                st = os.stat(PID_FILE)
                self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o022), (0, 0, 0))
                self.stop_daemon(signal.SIGTERM, 0)
                made = [LOG_DIR] + glob.glob(LOG_DIR + "/*") + [ERROR_FILE]
                self.assertGreaterEqual(len(made), 4)  # the folder, both logs, the error file
                for path in made:
                    st = os.stat(path)
                    self.assertEqual((path, st.st_uid, st.st_gid, st.st_mode & 0o022), (path, 0, 0, 0))
                launcher.stop()
                wait_for(lambda: not tund_running(), 15, "every tund process to end")

    def test_control_port_serves_only_its_user_with_a_loopback_host(self):
        self.start()
        other = 4242
        poll_text = "GET /vpn.php?INFO&JS%s HTTP/1.1\r\n%sAccept: */*\r\n\r\n"
        # Nothing another user (root too: the user launched), or a rebound page asks for reaches
        # the daemon or takes a message.
        refused = [
            (other, poll_text % ("&LOGGING_DISABLE&SESSION_INFO", "HOST: 127.0.0.1:44444\r\n"), b""),
            (other, b"GET /proxy.pac HTTP/1.1\r\nHost: localhost\r\n\r\n", b""),
            (user_id(USER), poll_text % ("&LOGGING_DISABLE", "Host: rebound.example:44444\r\n"), NOT_FOUND),
            (user_id(USER), poll_text % ("&LOGGING_DISABLE", ""), NOT_FOUND),
            (user_id(USER), b"POST / HTTP/1.1\r\nHost: rebound.example\r\n\r\n&ALLOW_LAUNCH_APPS&LOGGING_DISABLE",
             NOT_FOUND),
            (0, poll_text % ("&LOGFILE_INFO&LOGGING_DISABLE", "Host: localhost\r\n"), b""),
        ]
        for uid, request, reply in refused:
            with self.subTest(uid=uid, request=request):
                if isinstance(request, str):
                    request = request.encode()
                self.assertEqual(exchange_as(uid, request), reply)
        m = POLL_REPLY.match(exchange_as(user_id(USER), (poll_text % ("&LOGFILE_INFO", "Host: localhost\r\n")).encode()))
        self.assertIsNotNone(m)
        # The daemon's pipe keeps the order: a refused standard-logging command would come
        # before the log command, which is then logged only at extended level.
        wait_for(lambda: b"open log command" in read_logs(), 10, "the log command")
        self.assertEqual(read_logs().count(b"open log command"), 1)
        self.assertNotIn(b"log level has been changed to 31", read_logs())
        self.stop_daemon(signal.SIGTERM, 0)

    def test_silent_connections_hold_back_no_poll(self):
        self.start()
        with tund_client.as_uid(user_id(USER)):
            idle = [socket.create_connection(tund_client.CONTROL) for _ in range(6)]
        try:
            self.assertIsNotNone(POLL_REPLY.match(poll()))
            for s in idle:
                # Still open: the poll did not wait for their time to end.
                self.assertRaises(BlockingIOError, s.recv, 1, socket.MSG_DONTWAIT)
        finally:
            for s in idle:
                s.close()
        self.stop_daemon(signal.SIGTERM, 0)

    def test_quick_restart_waits_for_the_port_of_the_front_end_before(self):
        self.start()
        pid = daemon_pid()
        front_end = children(pid)[0][0]
        os.kill(pid, signal.SIGHUP)
        wait_for(lambda: not alive(pid), 10, "the daemon to end")
        # Its front end still holds the port for a client to collect the final status (14).
        self.assertTrue(alive(front_end))
        launcher = self.start()
        self.assertEqual(launcher.status, 0)
        self.assertFalse(alive(front_end))
        self.assertIsNotNone(POLL_REPLY.match(poll()))
        self.stop_daemon(signal.SIGTERM, 0)

    def test_pac_file_and_host_check(self):
        self.start()
        pac = b"function FindProxyForURL(url, host) { return \"DIRECT\"; }\n"
        with open(PAC_FILE, "wb") as f:
            f.write(pac)
        served = (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nExpires: 0\r\n"
                  b"Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nContent-Length: %d\r\n\r\n"
                  % len(pac)) + pac
        hosts = [
            ("Host: LOCALHOST:44444\r\n", True),
            ("Host: 127.0.0.1\r\n", True),
            ("Host: [::1]:44444\r\n", False),
            ("Host: localhost, 127.0.0.1\r\n", False),
            ("Host: localhost\r\nHost: localhost\r\n", False),
            ("", False),
            ("Host: example.com\r\n", False),
        ]
        for header, accepted in hosts:
            with self.subTest(header=header):
                request = "GET /proxy.pac?id=abc HTTP/1.1\r\n%sAccept: */*\r\n\r\n" % header
                reply = subprocess.run(["nc", "-q", "5", "127.0.0.1", "44444"], input=request.encode(),
                                       capture_output=True, timeout=15).stdout
                self.assertEqual(reply, served if accepted else NOT_FOUND)
        os.unlink(PAC_FILE)
        reply = subprocess.run(["nc", "-q", "5", "127.0.0.1", "44444"],
                               input=b"GET /proxy.pac HTTP/1.1\r\nHost: localhost\r\n\r\n",
                               capture_output=True, timeout=15).stdout
        self.assertEqual(reply, NOT_FOUND)
        # Lower-case method: not found; the front end goes on serving polls.
        self.assertEqual(tund_client.exchange(b"get /vpn.php?INFO&JS HTTP/1.1\r\n\r\n"), NOT_FOUND)
        time.sleep(1.1)  # the poll without "&JS" above parked the listening socket until its re-arm
        self.assertIsNotNone(POLL_REPLY.match(poll()))
        self.stop_daemon(signal.SIGTERM, 0)

    def test_settings_file_is_read_with_the_users_rights(self):
        # The user's home holds the settings file as a FIFO, then behind a folder link to a
        # folder only root may enter; either way the daemon starts with the default level.
        home = "/Users/" + USER
        with open("/etc/passwd") as f:
            passwd = f.read()
        with open("/etc/passwd", "w") as f:
            f.write(re.sub(r"(?m)^(%s:[^:]*:[^:]*:[^:]*:[^:]*:)[^:]*:" % USER, r"\g<1>%s:" % home, passwd))
        hidden = "/root/hidden-settings"
        try:
            settings = home + "/Library/V7Adivirev"
            os.makedirs(settings)
            shutil.chown(home, USER)
            for d in (home + "/Library", settings):
                shutil.chown(d, USER)
            os.mkfifo(settings + "/v7adivirev.conf")
            shutil.chown(settings + "/v7adivirev.conf", USER)
            os.makedirs(hidden + "/Library/V7Adivirev", mode=0o700)
            with open(hidden + "/Library/V7Adivirev/v7adivirev.conf", "w") as f:
                f.write("tund_log_level=31\n")
            for case in ("fifo", "folder link"):
                with self.subTest(case=case):
                    if case == "folder link":
                        shutil.rmtree(home + "/Library")
                        os.symlink(hidden + "/Library", home + "/Library")
                        os.lchown(home + "/Library", user_id(USER), -1)
                    log = os.path.join(LOG_DIR, "tund.log")
                    if os.path.exists(log):
                        os.unlink(log)
                    launcher = self.start()
                    self.assertEqual(launcher.status, 0)
                    # Extended logging, the default: not the level of the file only root may read.
                    self.assertTrue(b"version, 7244" in read_logs(), "not at the default level")
                    self.stop_daemon(signal.SIGTERM, 0)
                    launcher.stop()
                    wait_for(lambda: not tund_running(), 15, "every tund process to end")
        finally:
            with open("/etc/passwd", "w") as f:
                f.write(passwd)
            shutil.rmtree(hidden, ignore_errors=True)
            if os.path.islink(home + "/Library"):
                os.unlink(home + "/Library")
            shutil.rmtree(home, ignore_errors=True)

    def test_log_path_that_is_a_link_is_replaced(self):
        os.makedirs(LOG_DIR, exist_ok=True)
        target = "/tmp/not-a-log"
        with open(target, "w") as f:
            f.write("keep\n")
        log = os.path.join(LOG_DIR, "tund.log")
        if os.path.lexists(log):
            os.unlink(log)
        os.symlink(target, log)
        # The front end's log as a second name of another file.
        keep = "/Library/Logs/keep"
        with open(keep, "w") as f:
            f.write("keep\n")
        proxy_log = os.path.join(LOG_DIR, "tund_proxy.log")
        if os.path.lexists(proxy_log):
            os.unlink(proxy_log)
        os.link(keep, proxy_log)
        self.start()
        self.assertFalse(os.path.islink(log))
        for path in (target, keep):
            with open(path) as f:
                self.assertEqual(f.read(), "keep\n")
        self.assertEqual(os.stat(proxy_log).st_nlink, 1)
        self.assertEqual(os.stat(LOG_DIR).st_mode & 0o777, 0o755)
        self.stop_daemon(signal.SIGTERM, 0)


def install(built):
    os.makedirs(os.path.dirname(TUND_PATH), exist_ok=True)
    shutil.copyfile(built, TUND_PATH)
    os.chown(TUND_PATH, 0, 0)
    os.chmod(TUND_PATH, 0o4755)


if __name__ == "__main__":
    if not sandbox.in_sandbox():
        reason = sandbox.skip_reason()
        if reason:
            print("SKIP:", reason)
            sys.exit(sandbox.SKIP)
        gateway = ["/usr/bin/python3", os.path.join(HERE, "..", "..", "tests", "gateway", "fakegw.py"),
                   "--listen", "0.0.0.0", "--port", "443", "--control-port", "0", "--cert-dir", GW_WORK + "/certs",
                   "--cert-name", "192.0.2.1", "--session", SESSION_ID, "--ready", GW_WORK + "/ready"]
        sys.exit(sandbox.run([sys.executable, os.path.abspath(__file__), *sys.argv[1:]], gateway=gateway).returncode)
    wait_for(lambda: os.path.exists(GW_WORK + "/ready"), 20, "the gateway")
    with open(GW_WORK + "/certs/ca.pem") as f, open("/etc/ssl/certs/ca-certificates.crt", "a") as out:
        out.write("\n" + f.read())
    install(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]])
