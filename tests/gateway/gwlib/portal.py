"""Portal endpoints. Adding one: a function decorated with @route(method, path)."""
import os
import time
import urllib.parse
from xml.sax.saxutils import escape

from . import wire
from .httpwire import Response, redirect, xml

ROUTES = {}


def route(method, path):
    def deco(fn):
        ROUTES[(method, path)] = fn
        return fn
    return deco


def handle(gw, req):
    r = _answer(gw, req)
    extra = (gw.scenario("set_cookie") or {}).get(req.path)
    if extra:
        r.headers.append(("Set-Cookie", extra))
    for name, value in (gw.scenario("portal_headers") or {}).get(req.path, []):
        r.headers.append((name, value))
    return r


def _keyed(gw, key, req):
    """The scenario table's entry for this request: "host/path" first, then the path alone."""
    table = gw.scenario(key) or {}
    host = (req.header("Host", "") or "").partition(":")[0].lower()
    entry = table.get(host + req.path)
    return entry if entry is not None else table.get(req.path)


def _answer(gw, req):
    forced = _keyed(gw, "portal_status", req)
    sid = req.cookies().get(wire.SESSION_COOKIE)
    gw.request_entry("portal", req, session=sid, head=req.head)
    delay = (gw.scenario("portal_delay") or {}).get(req.path)
    if delay:
        time.sleep(float(delay))
    if forced:
        return Response(int(forced), "forced status\n")
    body = _keyed(gw, "portal_body", req)
    if body is not None:
        return Response(200, body, content_type="text/xml")
    page = _keyed(gw, "portal_page", req)
    if page is not None:
        return Response(200, page, content_type="text/html")
    location = gw.take_redirect(req.path)
    if location is not None:
        return redirect(location)
    if req.method == "GET" and req.path.startswith(COMPONENTS_PREFIX):
        return component(gw, req)
    if req.method == "GET" and req.path.startswith(DOWNLOADS_PREFIX):
        return download(gw, req)
    fn = ROUTES.get((req.method, req.path))
    if fn is None:
        if any(p == req.path for _, p in ROUTES):
            return Response(405, "method not allowed\n")
        return Response(404, "not found\n")
    return fn(gw, req)


def _session(gw, req):
    return gw.live_session(req.cookies().get(wire.SESSION_COOKIE))


def _to_logon():
    return redirect(wire.PRELOGON_PATH)


def _origin(req, scheme=None, port=None):
    """scheme://host[:port] of this request, with the scheme or the port replaced."""
    host, _, own = (req.header("Host", "") or "").partition(":")
    scheme = scheme or ("https" if req.transport == "tls" else "http")
    port = port or own
    return "%s://%s%s" % (scheme, host, ":" + port if port else "")


def _cookie(name, value):
    return ("Set-Cookie", "%s=%s; path=/; secure" % (name, value))


# The limits of a new session as the gateway hands them out: the fifth "z" field is its maximum life.
MAX_TIMEOUT_COOKIE = "Q7_ST"
MAX_TIMEOUT_VALUE = "1z900z0z1z86400z0"

COMPONENTS_PREFIX = "/rovir/components/"
DOWNLOADS_PREFIX = "/public/download/"

# Compact, as gateways send it: the inspector's profile reader refuses text between elements.
DEFAULT_PROFILE = ('<?xml version="1.0" encoding="UTF-8"?>\n<PROFILE>'
                   '<SERVERS><SITEM><ADDRESS>%s</ADDRESS><ALIAS>fake gateway</ALIAS></SITEM></SERVERS>'
                   '<SESSION LIMITED="NO"><SAVEONEXIT>YES</SAVEONEXIT><SAVEPASSWORDS>NO</SAVEPASSWORDS></SESSION>'
                   '</PROFILE>\n')


@route("GET", "/pre/config.php")
def client_profile(gw, req):
    """The client profile: the --profile file, else a profile listing this gateway."""
    path = gw.cfg.get("profile")
    if path:
        with open(path, "rb") as f:
            return Response(200, f.read(), content_type="text/xml")
    return Response(200, DEFAULT_PROFILE % escape(_origin(req) + "/"), content_type="text/xml")


def _folder_file(gw, req, prefix, folder_key, content_type):
    """A file of the folder the option folder_key names, by its plain name (no folders, no dot files)."""
    name = req.path[len(prefix):]
    folder = gw.cfg.get(folder_key)
    if not folder or not name or "/" in name or name.startswith("."):
        return Response(404, "not found\n")
    try:
        with open(os.path.join(folder, name), "rb") as f:
            return Response(200, f.read(), content_type=content_type)
    except OSError:
        return Response(404, "not found\n")


def component(gw, req):
    """A file of --component-dir."""
    return _folder_file(gw, req, COMPONENTS_PREFIX, "component_dir", "application/zip")


def download(gw, req):
    """A file of --download-dir: the inspector's update texts and packages."""
    return _folder_file(gw, req, DOWNLOADS_PREFIX, "download_dir", "application/octet-stream")


@route("GET", wire.PRELOGON_PATH)
def prelogon(gw, req):
    if req.param("get_token") == "1":
        return xml("<logon><token>%s</token><version>2.0</version><redirect_url>%s</redirect_url></logon>\n"
                   % (gw.new_presession(), wire.LOGON_PATH))
    pre = gw.new_presession()
    body = ('<logon>\n  <version>2.0</version>\n  <form action="%s" method="post">\n'
            '    <field type="text" name="username"/>\n    <field type="password" name="password"/>\n'
            '  </form>\n</logon>\n' % wire.LOGON_PATH)
    r = xml(body)
    r.headers.append(_cookie(wire.SESSION_COOKIE, pre))
    return r


LOGON_PAGE = """<html><head><meta charset="utf-8"><title>Logon</title></head><body>
<form id="auth_form" name="auth_form" method="post" action="%(action)s">
<p id="message">%(message)s</p>
<input type="text" name="username" id="username" autofocus>
<input type="password" name="password" id="password">
<input type="submit" id="logon" value="Logon">
</form>
<script>
var ext = window.external, f = document.auth_form;
if (ext) {
  if (ext.WebLogonUserName) f.username.value = ext.WebLogonUserName;
  %(failure)s
  var saved = ext.WebLogonPassword;
  if (saved) { f.password.value = saved; if (ext.WebLogonAutoLogon == 1) f.submit(); }
  f.onsubmit = function () {
    ext.WebLogonUserName = f.username.value;
    ext.WebLogonPassword = f.password.value;
    return true;
  };
}
</script>
</body></html>
"""


def _logon_page(message="", failed=False):
    return Response(200, LOGON_PAGE % {"action": wire.LOGON_PATH, "message": message,
                                       "failure": "ext.WebLogonOnAuthFailure();" if failed else ""},
                    content_type="text/html; charset=utf-8")


def _check_client_data(gw, raw):
    """(token, verdict) of posted client data; the client-data key, when given, checks its signature."""
    import base64
    import hashlib
    import hmac
    try:
        text = base64.b64decode(raw, validate=True)
    except ValueError:
        return None, "not base64"
    signed, sep, signature = text.rpartition(b"&signature=")
    if not sep:
        return None, "no signature"
    fields = dict(kv.split(b"=", 1) for kv in signed.split(b"&") if b"=" in kv)
    path = gw.cfg.get("client_data_key")
    if path:
        with open(path) as f:
            key = bytes.fromhex("".join(f.read().split()))
        if not hmac.compare_digest(base64.b64encode(hmac.new(key, signed, hashlib.md5).digest()), signature):
            return None, "bad signature"
    return fields.get(b"token", b"").decode("latin-1"), "ok"


_html_presessions = set()   # pre-sessions of the token logon, whose pages are HTML


@route("POST", wire.LOGON_PATH)
def logon(gw, req):
    body = req.body.decode("latin-1")
    if body.startswith("client_data="):
        # The desktop client's token logon: the client data names a token of "get_token".
        token, why = _check_client_data(gw, body[len("client_data="):])
        with gw.lock:
            known = token in gw.presessions
            if known:
                _html_presessions.add(token)
        gw.record("client_data", result=why if known or why != "ok" else "unknown token",
                  user_agent=req.header("User-Agent", ""), content_type=req.header("Content-Type", ""))
        if not known:
            return _to_logon()
        r = _logon_page()
        r.headers.append(_cookie(wire.SESSION_COOKIE, token))
        return r
    form = req.form()
    pre = req.cookies().get(wire.SESSION_COOKIE)
    with gw.lock:
        known_pre = pre in gw.presessions
        html = pre in _html_presessions
    if not known_pre:
        return _to_logon()
    if form.get("username") != gw.cfg["user"] or form.get("password") != gw.cfg["password"]:
        gw.record("logon", result="denied", user=form.get("username", ""))
        if html:
            return _logon_page("Wrong user name or password", failed=True)
        return redirect(wire.PRELOGON_PATH + "?errorcode=1")
    with gw.lock:
        gw.presessions.discard(pre)
    s = gw.new_session(form["username"], req.cookies().get(wire.VHOST_COOKIE, ""))
    gw.record("logon", result="ok", user=s.user, session=s.sid)
    return redirect(gw.cfg.get("landing", wire.LANDING_PATH),
                    [_cookie(wire.SESSION_COOKIE, s.sid), _cookie(MAX_TIMEOUT_COOKIE, MAX_TIMEOUT_VALUE)])


@route("GET", wire.LANDING_PATH)
def landing(gw, req):
    if not _session(gw, req):
        return _to_logon()
    return Response(200, "<html><body>webtop</body></html>\n")


@route("GET", "/rovir/vpn/index.php3")
def favourites(gw, req):
    if not _session(gw, req):
        return _to_logon()
    items = "".join("  <favorite><name>%s</name><params>%s</params></favorite>\n" % (escape(n), escape(p))
                    for n, p in gw.scenario("favorites", gw.cfg["favorites"]))
    return xml("<favorites>\n%s</favorites>\n" % items)


@route("GET", "/rovir/vpn/connect.php3")
def connection_params(gw, req):
    s = _session(gw, req)
    if not s:
        return _to_logon()
    # Spelt as the gateway spells them; the tunnel daemon reads names without regard to case.
    params = {"Session_ID": s.sid, **gw.connection_params(req)}
    if gw.scenario("older_page"):
        pairs = " ".join('q%d="%s"' % (i, ("%s=%s" % kv).encode().hex()) for i, kv in enumerate(params.items()))
        return Response(200, '<html><body><embed type="application/x-q7-vpn" version="2.9" %s '
                             'last_param="1"></body></html>\n' % pairs)
    body = "".join("    <%s>%s</%s>\n" % (k, escape(str(v)), k) for k, v in params.items())
    return xml("<favorite>\n  <object>\n%s  </object>\n</favorite>\n" % body)


@route("GET", "/rovir/sessioninfo")
def session_info(gw, req):
    if not _session(gw, req):
        return _to_logon()
    return xml("<session_info>\n  <version>1.0</version>\n  <inactivity_timeout>900</inactivity_timeout>\n"
               "  <max_session_timeout>86400</max_session_timeout>\n"
               "  <vc_scripting><logoff><params>-logoff</params></logoff></vc_scripting>\n</session_info>\n")


@route("GET", "/rovir/timeoutagent-i.php")
def timeout_agent(gw, req):
    """The session named by "S" (the ZOROzediru cookie otherwise): its time to live in the cookie
    "TIN" (the scenario "tin" overrides it; "none" sets no cookie)."""
    s = gw.live_session(req.param("S") or req.cookies().get(wire.SESSION_COOKIE))
    gw.record("timeout_agent", known=bool(s))
    tin = gw.scenario("tin", 3600 if s else 0)
    r = Response(200, b"GIF89a", content_type="image/gif")
    if tin != "none":
        r.headers.append(("Set-Cookie", "TIN=%s; path=/" % tin))
    return r


@route("GET", "/rovir/vpn/log_policy_result.php3")
def policy_result(gw, req):
    s = gw.live_session(req.param("S"))
    gw.record("policy_result", known=bool(s), policy=req.param("policy"), z=req.param("Z"))
    return Response(200, "OK\n") if s else Response(404, "unknown session\n")


@route("GET", "/rovir/q7_recurring_check.eui")
def recurring_check(gw, req):
    s = _session(gw, req)
    gw.record("recurring_check", nonce=req.param("nonce"), known=bool(s))
    return Response(200, "OK\n") if s else Response(404, "unknown session\n")


@route("GET", "/rovir/hangup.php3")
def hangup(gw, req):
    s = _session(gw, req)
    if s:
        s.alive = False
        s.hangup_error = req.param("hangup_error")
        gw.record("hangup", session=s.sid, hangup_error=s.hangup_error)
        gw.drop_tunnels_of(s)
    return Response(200, "<html><body>logged out</body></html>\n")


@route("GET", "/rovir/bytes.php3")
def some_bytes(gw, req):
    """n bytes of "x" (at most 4 MiB), for body limits."""
    n = max(0, min(int(req.param("n", "0")), 4 << 20))
    return Response(200, b"x" * n, content_type="application/octet-stream")


@route("GET", "/rovir/hops.php3")
def hops(gw, req):
    """A chain of n redirects to itself, then 200 (or a last redirect to "to"). "abs=1": absolute
    URLs; "scheme" and "port" change them (absolute then)."""
    n = int(req.param("n", "0"))
    if n <= 0:
        to = req.param("to")
        return redirect(to) if to is not None else Response(200, "end of hops\n")
    rest = {k: v[0] for k, v in req.query.items()}
    rest["n"] = str(n - 1)
    target = "/rovir/hops.php3?" + urllib.parse.urlencode(rest)
    if rest.get("abs") or rest.get("scheme") or rest.get("port"):
        target = _origin(req, rest.get("scheme"), rest.get("port")) + target
    return redirect(target)


from . import inspection  # noqa: E402  (its routes join ROUTES)
