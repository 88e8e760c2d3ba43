"""The whole client end to end: Deskgate installed as "/Applications/Deskgate.app" in tools/sandbox,
the fake gateway with its TUN device, the real set-uid tund, Xvfb with trayer, a session bus with the
accessibility bus. The test works the client as a person would (mouse and keys through xdotool) and
reads its widgets through AT-SPI as a screen reader does.

    deskgate_e2e_test.py BUILT_TUND BUNDLE_DIR SCAGENT     (77 = skipped)

The file re-runs itself inside the sandbox, under dbus-run-session ("--inner").
"""
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import urllib.request
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "netns"))
sys.path.insert(0, os.path.join(SOURCE, "daemon", "tests"))
import sandbox  # noqa: E402
from tund_client import PID_FILE, TUND_PATH, alive, sh, tund_pids, wait_for  # noqa: E402

GW_PYTHON = "/usr/bin/python3"
WORK = "/tmp/e2egw"
USER, PASSWORD = "tester", "Pw-e2e-7f3c9a"
CONTROL = "http://192.0.2.1:8099"
INNER4 = "198.51.100.1"
GATEWAY_URL = "https://192.0.2.1/"
BUNDLE = "/Applications/Deskgate.app"
PROGRAM = BUNDLE + "/Contents/MacOS/Deskgate"
HOME = "/tmp/home"
WWW = "/tmp/www"
MACHINE_PROFILE = "/Library/Application Support/V7Adivirev/config.q7c"
USER_PROFILE = HOME + "/Library/V7Adivirev/client.q7c"
VARO_LOG = HOME + "/Library/Logs/V7Adivirev/varo.log"
TUND_LOG = "/Library/Logs/V7Adivirev/tund.log"
GW_STDERR = WORK + "/gateway.err"
QUIT = "Quit Deskgate"
OUT = os.environ.get("DESKGATE_E2E_OUT", os.getcwd())


def gateway_args():
    # The gateway's standard error goes to a file the test reads at the end.
    return ["/bin/sh", "-c", 'mkdir -p %s && exec "$@" 2>>%s' % (WORK, GW_STDERR), "sh",
            GW_PYTHON, os.path.join(SOURCE, "tests", "gateway", "fakegw.py"),
            "--listen", "0.0.0.0", "--port", "443", "--control-port", "8099", "--control-listen", "192.0.2.1",
            "--cert-dir", WORK + "/certs", "--cert-name", "192.0.2.1", "--tun", "gwtun0",
            "--user", USER, "--password", PASSWORD,
            "--scenario", 'connection_params={"usedefaultgateway0": "ON"}',
            "--log", WORK + "/requests.jsonl", "--ready", WORK + "/ready"]


# ---------------------------------------------------------------- helpers inside

def log(*args):
    print("[%7.2f]" % (time.monotonic() - T0), *args, flush=True)


T0 = time.monotonic()


def gateway_log():
    with urllib.request.urlopen(CONTROL + "/log", timeout=10) as r:
        return json.loads(r.read() or b"[]")


def daemon_pid():
    try:
        with open(PID_FILE) as f:
            pid = int(f.read())
        return pid if alive(pid) else None
    except (OSError, ValueError):
        return None


def utun_up():
    return [n for n in os.listdir("/sys/class/net") if n.startswith("utun")
            and "198.51.100." in sh("ip", "-4", "addr", "show", "dev", n, check=False)]


def snapshot():
    with open("/etc/resolv.conf") as f:
        resolv = f.read()
    return "\n".join(["# ip route", sh("ip", "route"), "# ip -6 route", sh("ip", "-6", "route"),
                      "# /etc/resolv.conf", resolv])


def trust_gateway_and_name_it(url):
    """The gateway's CA trusted by the system (the bundle for tund, the hashed folder for Qt), a
    machine profile naming the gateway, the user's home."""
    ca = os.path.join(WORK, "certs", "ca.pem")
    with open(ca) as f, open("/etc/ssl/certs/ca-certificates.crt", "a") as bundle:
        bundle.write("\n" + f.read())
    digest = sh("openssl", "x509", "-hash", "-noout", "-in", ca).strip()
    shutil.copyfile(ca, "/etc/ssl/certs/%s.0" % digest)
    os.makedirs(os.path.dirname(MACHINE_PROFILE), exist_ok=True)
    with open(MACHINE_PROFILE, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?><PROFILE><SERVERS>'
                '<SITEM><ADDRESS>%s</ADDRESS><ALIAS>Test Gateway</ALIAS></SITEM>'
                '</SERVERS></PROFILE>' % url)
    os.makedirs(HOME, exist_ok=True)


def install():
    os.makedirs(os.path.dirname(TUND_PATH), exist_ok=True)
    shutil.copyfile(sys.argv[1], TUND_PATH)
    os.chown(TUND_PATH, 0, 0)
    os.chmod(TUND_PATH, 0o4755)
    for d in ("/Library/Logs", "/Library/Application Support/V7Adivirev/tund/var/run",
              "/Library/Application Support/V7Adivirev/tund/var/log"):
        os.makedirs(d, exist_ok=True)
    shutil.copytree(sys.argv[2], BUNDLE, symlinks=True)
    trust_gateway_and_name_it(GATEWAY_URL)
    # A web server behind the gateway: the page curl fetches through the tunnel, and the captive
    # network probe's answer (the reconnect timer counts only once the probe found no portal).
    os.makedirs(WWW + "/library/test", exist_ok=True)
    with open(WWW + "/library/test/success.html", "w") as f:
        f.write("<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>\n")
    with open("/etc/hosts", "a") as f:
        f.write("%s captive.apple.com www.apple.com\n" % INNER4)
    return subprocess.Popen(["ip", "netns", "exec", "gw", GW_PYTHON, "-m", "http.server", "80", "--bind", INNER4,
                             "--directory", WWW], stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(OUT, "www.log"), "wb"))


def spawn(argv, env=None, name=None):
    out = open(os.path.join(OUT, (name or os.path.basename(argv[0])) + ".out"), "wb")
    return subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env, start_new_session=True)


def start_display():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                             "-noreset"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        c = os.read(r, 1)
        if not c:
            break
        number += c
    os.close(r)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    # The accessibility bus, started on demand by the session bus, must know the display: through
    # it the client finds the bus.
    sh("dbus-update-activation-environment", "DISPLAY=" + os.environ["DISPLAY"])
    trayer = spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                    "--SetDockType", "true", "--transparent", "false"])
    return xvfb, trayer


def screenshot(name, crop=None):
    argv = ["import", "-window", "root"]
    if crop:
        argv += ["-crop", "%dx%d+%d+%d" % crop]
    path = os.path.join(OUT, name + ".png")
    sh(*argv, path)
    return path


def xdo(*args):
    sh("xdotool", *[str(a) for a in args])


# ---------------------------------------------------------------- AT-SPI

class Screen:
    """The client's widgets as a screen reader sees them."""

    # Popup menus are no children of the application (Qt leaves popups out of its windows): a screen
    # reader meets them through their events, as this does.
    EVENTS = ("object:state-changed:focused", "object:state-changed:showing", "object:state-changed:selected")

    def __init__(self):
        import pyatspi
        from gi.repository import GLib
        self.at = pyatspi
        self.context = GLib.MainContext.default()
        self.sources = []
        self.listener = lambda event: self.sources.append(event.source)
        pyatspi.Registry.registerEventListener(self.listener, *self.EVENTS)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            while self.context.iteration(False):
                pass
            time.sleep(0.02)

    def menu_from_events(self):
        """The popup menu some event of the last ones came from (itself or one of its items)."""
        for src in reversed(self.sources):
            node = src
            for _ in range(4):
                try:
                    if node is None:
                        break
                    if node.getRoleName() in ("popup menu", "menu"):
                        return node
                    node = node.parent
                except Exception:
                    break
        return None

    def describe(self, node):
        try:
            return "%s '%s' in %s" % (node.getRoleName(), node.name, node.parent.getRoleName() if node.parent else None)
        except Exception as e:
            return "? (%s)" % e

    def items(self, menu):
        self.fresh(menu)
        out = []
        for i in range(menu.childCount):
            c = menu.getChildAtIndex(i)
            if c is not None:
                out.append(c)
        return out

    def fresh(self, node):
        """No event loop runs here, so the library's cache never hears of changes: asked anew."""
        try:
            node.clear_cache()
        except Exception:
            pass
        return node

    def app(self):
        desktop = self.fresh(self.at.Registry.getDesktop(0))
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == "Deskgate":
                return a
        return None

    def applications(self):
        desktop = self.fresh(self.at.Registry.getDesktop(0))
        return [getattr(desktop.getChildAtIndex(i), "name", None) for i in range(desktop.childCount)]

    def walk(self, node=None, depth=0):
        node = node or self.app()
        if node is None or depth > 40:
            return
        if depth == 0:
            self.fresh(node)
        yield node
        try:
            n = node.childCount
        except Exception:
            return
        for i in range(min(n, 500)):
            try:
                c = node.getChildAtIndex(i)
            except Exception:
                continue
            if c is not None:
                yield from self.walk(c, depth + 1)

    def find(self, name, role=None, showing=True):
        for n in self.walk():
            try:
                if n.name != name or (role and n.getRoleName() != role):
                    continue
                if showing and not n.getState().contains(self.at.STATE_SHOWING):
                    continue
                return n
            except Exception:
                continue
        return None

    def names(self):
        out = []
        for n in self.walk():
            try:
                out.append("%s '%s'" % (n.getRoleName(), n.name))
            except Exception:
                pass
        return out

    def extents(self, node):
        e = node.queryComponent().getExtents(self.at.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def click(self, node):
        x, y, w, h = self.extents(node)
        xdo("mousemove", x + w // 2, y + h // 2, "click", "1")

    def value_right_of(self, caption):
        """The text of the label on the caption's row, to its right (a form's value)."""
        cap = self.find(caption, "label")
        assert cap is not None, caption
        cx, cy, cw, ch = self.extents(cap)
        best = None
        for n in self.walk():
            try:
                if n.getRoleName() != "label" or n is cap:
                    continue
                x, y, w, h = self.extents(n)
            except Exception:
                continue
            if abs((y + h / 2) - (cy + ch / 2)) < ch / 2 and x > cx + cw - 2:
                if best is None or x < best[0]:
                    best = (x, n.name)
        return best[1] if best else None


def traffic_bytes(text):
    m = re.match(r"^([\d.]+) (B|KB|MB|GB|TB)$", text or "")
    assert m, "a traffic count: %r" % text
    return float(m.group(1)) * {"B": 1, "KB": 1e3, "MB": 1e6, "GB": 1e9, "TB": 1e12}[m.group(2)]


# ---------------------------------------------------------------- the scenario

class Client:
    def __init__(self, screen):
        self.screen = screen
        env = dict(os.environ, HOME=HOME, XDG_CONFIG_HOME=HOME + "/.config", QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        env.pop("XDG_CURRENT_DESKTOP", None)
        self.proc = spawn([PROGRAM], env=env, name="Deskgate")
        try:
            wait_for(screen.app, 30, "the client on the accessibility bus", step=0.3)
        except AssertionError:
            raise AssertionError("no client on the accessibility bus; applications: %s" % screen.applications())

    def tray_centre(self):
        """The tray region: trayer's panel at the right of the top edge, holding the client's icon."""
        found = []
        for wid in sh("xdotool", "search", "--onlyvisible", "--name", "^panel$", check=False).split():
            geo = sh("xdotool", "getwindowgeometry", "--shell", wid, check=False)
            v = dict(line.split("=", 1) for line in geo.split() if "=" in line)
            if v.get("HEIGHT") and int(v["Y"]) == 0 and 0 < int(v["HEIGHT"]) <= 40 and int(v["WIDTH"]) >= 16:
                found.append((int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])))
        assert found, "trayer's panel"
        return min(found, key=lambda g: g[2])

    def open_menu(self):
        """Opens the status menu by a click on the tray icon; the menu as AT-SPI has it."""
        x, y, w, h = self.tray_centre()
        self.screen.pump(0.1)
        del self.screen.sources[:]
        xdo("mousemove", x + w // 2, y + h // 2, "click", "1")
        self.screen.pump(0.5)
        menu = self.screen.menu_from_events()
        if menu is None:
            # The first item takes the focus: its event names the menu.
            xdo("key", "Down")
            self.screen.pump(0.5)
            menu = self.screen.menu_from_events()
        if menu is None or not any(i.name == QUIT for i in self.screen.items(menu)):
            screenshot("menu-failure")
            raise AssertionError("no status menu after a click at %d,%d; events from %s" % (
                x + w // 2, y + h // 2, [self.screen.describe(n) for n in self.screen.sources[-10:]]))
        return menu

    def close_menu(self, menu):
        xdo("key", "Escape")
        wait_for(lambda: not self.screen.fresh(menu).getState().contains(self.screen.at.STATE_SHOWING), 5,
                 "the menu to close")

    def status_line(self):
        """The status menu's first line, read with the menu open."""
        menu = self.open_menu()
        try:
            for n in self.screen.items(menu):
                if n.name.startswith("VPN"):
                    return n.name
            return None
        finally:
            self.close_menu(menu)

    def wait_status(self, text, timeout):
        seen = []

        def check():
            s = self.status_line()
            seen.append(s)
            return s == text
        try:
            wait_for(check, timeout, "the status " + text, step=0.5)
        except AssertionError as e:
            raise AssertionError("status %r never came (%s); seen %s" % (text, e, sorted(set(map(str, seen)))))

    def choose(self, item):
        menu = self.open_menu()
        node = [n for n in self.screen.items(menu) if n.name == item]
        assert node, "the menu item %s in %s" % (item, [n.name for n in self.screen.items(menu)])
        self.screen.click(node[0])


def scenario():
    global T0
    T0 = time.monotonic()
    wait_for(lambda: os.path.exists(WORK + "/ready"), 30, "the gateway")
    web = install()
    before = snapshot()
    xvfb, trayer = start_display()
    screen = Screen()
    client = Client(screen)
    children = [client.proc, trayer, xvfb, web]
    try:
        run(client, screen, before)
    except BaseException:
        try:
            screenshot("failure")
            print("widgets:", [n for n in screen.names() if "'" in n][:200])
        except Exception as e:
            print("no widgets:", e)
        raise
    finally:
        stop_all(children)


def stop_all(children):
    for p in children:
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def run(client, screen, before):
    # The welcome screen: its "Continue" clicked with the mouse.
    cont = wait_for(lambda: screen.find("Continue", "push button"), 30, "the welcome screen's Continue")
    screenshot("welcome")
    screen.click(cont)
    log("welcome screen continued")

    # The logon page in the main window; the form typed into.
    wait_for(lambda: any(e.get("kind") == "client_data" for e in gateway_log()), 30, "the logon page's request")
    page = wait_for(lambda: screen.find("", "document frame"), 20, "the logon page in the main window")
    # No window manager: the keys go to the window under the pointer.
    x, y, w, h = screen.extents(page)
    xdo("mousemove", x + w // 2, y + h // 2)
    time.sleep(1)  # the page's own script focuses the user name field once it has loaded
    screenshot("logon")
    xdo("type", "--delay", "20", USER)
    xdo("key", "Tab")
    xdo("type", "--delay", "20", PASSWORD)
    xdo("key", "Return")
    log("logon typed")

    wait_for(utun_up, 60, "the tunnel device", step=0.3)
    pid1 = wait_for(daemon_pid, 10, "the daemon's pid")
    client.wait_status("VPN: On", 20)
    x, y, w, h = client.tray_centre()
    shot = screenshot("tray-connected", (w, h, x, y))
    colour = sh("convert", shot, "-format", "%[pixel:p{" + "%d,%d" % (w // 2, h * 3 // 4) + "}]", "info:")
    expected = connected_colour()
    log("tray centre", colour, "connected icon", expected)
    assert close_colour(colour, expected), (colour, expected)

    sh("ping", "-c", "3", "-i", "0.2", "-W", "2", INNER4)
    page = sh("curl", "-sS", "--max-time", "5", "http://%s/library/test/success.html" % INNER4)
    assert "Success" in page, page

    # The details window from the menu: received and sent grow between two reads.
    client.choose("View Details...")
    wait_for(lambda: screen.find("Received:", "label"), 10, "the details window")
    first = wait_for(lambda: (lambda r, s: (r, s) if r and r[0].isdigit() else None)(
        screen.value_right_of("Received:"), screen.value_right_of("Sent:")), 15, "traffic counts")
    sh("ping", "-c", "5", "-i", "0.2", "-s", "1200", "-W", "2", INNER4)
    second = wait_for(lambda: (lambda r, s: (r, s) if traffic_bytes(r) > traffic_bytes(first[0])
                               and traffic_bytes(s) > traffic_bytes(first[1]) else None)(
        screen.value_right_of("Received:"), screen.value_right_of("Sent:")), 15, "growing counts")
    log("traffic", first, second)
    screenshot("details")
    xdo("key", "--clearmodifiers", "Escape")

    # tund stopped from outside: the client brings the tunnel back after its 10 s.
    os.kill(pid1, signal.SIGTERM)
    wait_for(lambda: not alive(pid1), 10, "the daemon's end")
    down = time.monotonic()
    pid2 = wait_for(lambda: (lambda p: p if p and p != pid1 else None)(daemon_pid()), 40, "a new daemon", step=0.3)
    wait_for(utun_up, 30, "the tunnel again", step=0.3)
    log("reconnected after %.1f s" % (time.monotonic() - down))
    # The daemon's end changes the network (its interface and routes go): the client waits for the
    # network to settle (5 s) and its captive-network probe, then starts the tunnel again; the 10 s
    # reconnect timer is the path when the network stays as it was.
    assert time.monotonic() - down >= 4, "the client waits for the network to settle"
    client.wait_status("VPN: On", 20)
    sh("ping", "-c", "2", "-i", "0.2", "-W", "2", INNER4)

    # Turned off: logged in still, the daemon gone, the machine as before.
    client.choose("Turn VPN Off")
    client.wait_status("VPN: Off, User Logged In", 20)
    wait_for(lambda: not alive(pid2) and not tund_pids(), 20, "the daemon gone", step=0.3)
    wait_for(lambda: not utun_up(), 10, "the tunnel device gone")
    after = snapshot()
    assert after == before, "machine not restored:\n--- before\n%s\n--- after\n%s" % (before, after)

    # Quit: the hang-up with its code, the signed user profile, the process's end.
    client.choose(QUIT)
    client.proc.wait(20)
    hangups = [e for e in gateway_log() if e.get("kind") == "hangup"]
    targets = [e.get("target", "") for e in gateway_log()]
    assert any(t.startswith("/rovir/hangup.php3?hangup_error=1") for t in targets), targets[-10:]
    assert hangups and hangups[-1].get("hangup_error") == "1", hangups
    check_signature()
    check_secrets()
    log("all steps passed")


def connected_colour():
    """The main colour of the bundle's connected tray image (light appearance), as the tray scales it."""
    icns = BUNDLE + "/Contents/Resources/VaroClient_Tray_Light_connected.icns"
    folder = os.path.join(OUT, "connected-icon")
    os.makedirs(folder, exist_ok=True)
    sh("icns2png", "-x", "-o", folder, icns)
    largest = max(glob.glob(folder + "/*.png"), key=os.path.getsize)
    return sh("convert", largest, "-resize", "24x24", "-format", "%[pixel:p{12,18}]", "info:")


def close_colour(a, b):
    def rgb(text):
        m = re.search(r"\((\d+),(\d+),(\d+)", text)
        if m:
            return tuple(int(v) for v in m.groups())
        names = {"white": (255, 255, 255), "black": (0, 0, 0)}
        return names.get(text.strip().lower(), (-999, -999, -999))
    return all(abs(x - y) <= 40 for x, y in zip(rgb(a), rgb(b)))


def check_signature():
    """client.q7c.sig: Base64 of AES-256-CBC(SHA-256 of the file) under the profile key."""
    with open("/etc/machine-id") as f:
        hexid = f.read().strip().lower()
    machine = str(uuid.UUID(hexid)).upper()
    user = str(uuid.uuid5(uuid.UUID(machine), str(os.getuid()))).upper() + "\n"
    key = hashlib.sha256(user.encode() + b"V7q4k" + machine.encode() + b"z9Rm2").digest()
    decrypted = subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.hex(), "-iv", "0" * 32,
                                "-base64", "-A", "-in", USER_PROFILE + ".sig"], capture_output=True, check=True).stdout
    with open(USER_PROFILE, "rb") as f:
        assert decrypted == hashlib.sha256(f.read()).digest(), "the signature does not match the profile"


def check_secrets():
    """Session ids and logon tokens (32 hex characters: the sessions the gateway recorded and every
    cookie or query value the client sent it) and the password, in none of the three logs."""
    sessions, secrets = set(), {PASSWORD}
    for e in gateway_log():
        if isinstance(e.get("session"), str):
            sessions.add(e["session"])
        text = json.dumps([e.get("headers"), e.get("target"), e.get("body")])
        secrets.update(re.findall(r"(?<![0-9a-fA-F])[0-9a-fA-F]{32}(?![0-9a-fA-F])", text))
    assert sessions, "the gateway recorded the session"
    secrets |= sessions
    log("secrets checked:", len(secrets))
    for path in (VARO_LOG, TUND_LOG, GW_STDERR):
        with open(path, "rb") as f:
            text = f.read()
        assert text, path + " is empty"
        for s in secrets:
            for form in (s, s.upper(), s.lower()):
                assert form.encode() not in text, "%s holds a secret (%s...)" % (path, s[:4])


def skip_reason():
    """Why the client cannot be worked here (no sandbox, a tool missing), or None."""
    reason = sandbox.skip_reason()
    if reason:
        return reason
    for tool in ("Xvfb", "trayer", "xdotool", "import", "dbus-run-session"):
        if not shutil.which(tool):
            return "needs " + tool
    if subprocess.run([GW_PYTHON, "-c", "import pyatspi"], capture_output=True).returncode != 0:
        return "needs python3-pyatspi"
    return None


def print_tails(paths, size=15000):
    for path in paths:
        try:
            with open(path, "rb") as f:
                print("==== %s\n%s" % (path, f.read()[-size:].decode(errors="replace")))
        except OSError:
            pass


def run_in_sandbox(script, inner_args, gateway, agent):
    """Runs "script --inner ARGS" under dbus-run-session in a sandbox with the gateway (its TUN
    device gwtun0) and the configuration agent, which publishes the network's state that the
    client's connectivity follows. Its outputs go to the current folder. → its exit code."""
    cmd = sandbox.command(["dbus-run-session", "--", GW_PYTHON, os.path.abspath(script), "--inner",
                           *[os.path.abspath(a) for a in inner_args]], gateway=gateway, gateway_tuns=("gwtun0",))
    cmd[1:1] = ["--agent", os.path.abspath(agent)]
    env = dict(os.environ, DESKGATE_E2E_OUT=os.getcwd())
    return subprocess.run(cmd, env=env).returncode


def main():
    reason = skip_reason()
    if reason:
        print("SKIP:", reason)
        return sandbox.SKIP
    return run_in_sandbox(__file__, sys.argv[1:3], gateway_args(), sys.argv[3])


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--inner":
        del sys.argv[1]
        try:
            scenario()
        except BaseException:
            for path in (VARO_LOG, TUND_LOG, GW_STDERR):
                if os.path.exists(path):
                    shutil.copy(path, os.path.join(OUT, os.path.basename(path)))
            print_tails((VARO_LOG, TUND_LOG, GW_STDERR, os.path.join(OUT, "Deskgate.out")))
            raise
        sys.exit(0)
    sys.exit(main())
