"""What the gateway knows: configuration, sessions, scenarios and the request log."""
import ipaddress
import json
import os
import re
import secrets
import sys
import threading
import time


def mask(secret):
    """A secret as the console may show it: its last 8 characters."""
    return "..." + secret[-8:] if secret else ""


_SESSION_IN_HEAD = re.compile(r"(ZOROzediru=|[?&](?:sess|S)=)([^;&\s]+)")


def mask_head(head):
    """A request head as the console may show it: every session id (cookie, "sess" or "S") masked."""
    return _SESSION_IN_HEAD.sub(lambda m: m.group(1) + mask(m.group(2)), head)


class Session:
    def __init__(self, sid, user, vhost=""):
        self.sid, self.user, self.vhost = sid, user, vhost
        self.alive = True
        self.client_ip = None
        self.client_ipv6 = None
        self.hangup_error = None


class Gateway:
    def __init__(self, cfg):
        self.cfg = cfg
        self.lock = threading.RLock()
        self.renewals = 0  # certificate renewals on command
        self.sessions = {}
        self.presessions = set()
        self.scenarios = dict(cfg.get("scenarios", {}))
        self.log_entries = []
        self.scenario_marks = {}
        self.log_path = cfg.get("log")
        self.tunnels = {}
        self._tunnel_seq = 0
        self.tun = None
        self.dtls_front = None
        self._next_host = 0
        if self.log_path:
            fd = os.open(self.log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
            self._log_file = os.fdopen(fd, "w", buffering=1)
        else:
            self._log_file = None
        if cfg.get("session"):
            s = Session(cfg["session"], cfg.get("user", "preset"))
            self.sessions[s.sid] = s

    # -- scenarios ------------------------------------------------------------------------------
    def scenario(self, name, default=None):
        with self.lock:
            return self.scenarios.get(name, default)

    def set_scenarios(self, changes):
        with self.lock:
            for k, v in changes.items():
                if v is None:
                    self.scenarios.pop(k, None)
                else:
                    self.scenarios[k] = v
                self.scenario_marks[k] = len(self.log_entries)
            return dict(self.scenarios)

    def scenario_mark(self, name):
        """How long the log was when the scenario was last set."""
        with self.lock:
            return self.scenario_marks.get(name, 0)

    # -- sessions -------------------------------------------------------------------------------
    def new_session(self, user, vhost=""):
        s = Session(secrets.token_hex(16), user, vhost)
        with self.lock:
            self.sessions[s.sid] = s
        return s

    def live_session(self, sid):
        with self.lock:
            s = self.sessions.get(sid or "")
            return s if s and s.alive else None

    def assign_addresses(self, session, last_ip):
        """The session's IPv4 (last_ip again when it is free) and IPv6 client addresses."""
        with self.lock:
            taken = {t.client_ip for t in self.tunnels.values() if t.session is not session and t.client_ip}
            base = ipaddress.IPv4Address(self.cfg["client_ip"])
            if last_ip and last_ip not in taken and self._in_pool(last_ip):
                session.client_ip = last_ip
            elif session.client_ip is None or session.client_ip in taken:
                n = 0
                while str(base + n) in taken:
                    n += 1
                session.client_ip = str(base + n)
            if self.cfg.get("client_ipv6") and session.client_ipv6 is None:
                session.client_ipv6 = str(ipaddress.IPv6Address(self.cfg["client_ipv6"]) + (
                    int(ipaddress.IPv4Address(session.client_ip)) - int(base)))
            return session.client_ip, session.client_ipv6

    def _in_pool(self, ip):
        try:
            a = ipaddress.IPv4Address(ip)
        except ValueError:
            return False
        base = ipaddress.IPv4Address(self.cfg["client_ip"])
        return 0 <= int(a) - int(base) < 64

    # -- tunnels --------------------------------------------------------------------------------
    def add_tunnel(self, t):
        with self.lock:
            self._tunnel_seq += 1
            t.tid = self._tunnel_seq
            self.tunnels[t.tid] = t
        return t.tid

    def remove_tunnel(self, t):
        with self.lock:
            self.tunnels.pop(t.tid, None)

    def tunnel_for(self, dst):
        with self.lock:
            for t in self.tunnels.values():
                if dst in (t.client_ip, t.client_ipv6):
                    return t
        return None

    # -- log ------------------------------------------------------------------------------------
    def record(self, kind, **fields):
        entry = {"time": time.time(), "kind": kind}
        entry.update(fields)
        with self.lock:
            self.log_entries.append(entry)
            if self._log_file:
                self._log_file.write(json.dumps(entry) + "\n")
        shown = dict(entry)
        for k in ("target", "query", "headers", "body", "form"):
            shown.pop(k, None)
        if "path" in entry:
            shown["path"] = entry["path"]
        sid = entry.get("session")
        if sid:
            shown["session"] = mask(sid)
        if shown.get("head"):
            shown["head"] = mask_head(shown["head"])
        print("fakegw: %s" % json.dumps(shown), file=sys.stderr, flush=True)
        return entry

    def count(self, kind, since=0):
        with self.lock:
            return sum(1 for e in self.log_entries[since:] if e.get("kind") == kind)

    def request_entry(self, kind, req, **extra):
        return self.record(kind, method=req.method, target=req.target, path=req.path,
                           query={k: v[0] for k, v in req.query.items()}, headers=req.headers,
                           body=req.body.decode("latin-1"), transport=req.transport,
                           peer=req.peer, **extra)


def _extend_gateway():
    def new_presession(self):
        pre = secrets.token_hex(16)
        with self.lock:
            self.presessions.add(pre)
        return pre

    def connection_params(self, req):
        cfg = self.cfg
        host = cfg.get("tunnel_host") or (req.header("Host", "") or "").rsplit(":", 1)[0]
        params = {
            "tunnel_host0": host,
            "tunnel_port0": str(cfg["port"]),
            "ur_Z": cfg.get("ur_z", ""),
            "gzipdeflate0": "yes" if cfg.get("gzip") else "no",
            "tunnel_dtls": "1" if cfg.get("dtls_port") else "0",
            "tunnel_port_dtls": str(cfg.get("dtls_port") or 0),
            "dtls_v1_2_supported": "1",
            "ipv6_0": "1" if cfg.get("client_ipv6") else "0",
            "hdlc_framing": cfg.get("hdlc_framing", "no"),
        }
        params.update(cfg.get("extra_params", {}))
        params.update(self.scenario("connection_params") or {})
        return params

    def drop_tunnels_of(self, session):
        with self.lock:
            victims = [t for t in self.tunnels.values() if t.session is session]
        for t in victims:
            t.command("drop")

    def take_reset(self, target):
        """True when the scenario "reset" still owes this request target a reset connection."""
        with self.lock:
            left = dict(self.scenarios.get("reset") or {})
            if not left.get(target):
                return False
            left[target] -= 1
            self.scenarios["reset"] = left
            return True

    def take_redirect(self, path):
        """The one-time redirect the scenario "redirect" holds for this path, or None."""
        with self.lock:
            pending = dict(self.scenarios.get("redirect") or {})
            location = pending.pop(path, None)
            if location is not None:
                self.scenarios["redirect"] = pending
            return location

    Gateway.new_presession = new_presession
    Gateway.take_reset = take_reset
    Gateway.take_redirect = take_redirect
    Gateway.connection_params = connection_params
    Gateway.drop_tunnels_of = drop_tunnels_of


_extend_gateway()
