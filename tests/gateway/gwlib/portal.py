"""Portal endpoints. Adding one: a function decorated with @route(method, path)."""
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
    forced = (gw.scenario("portal_status") or {}).get(req.path)
    sid = req.cookies().get(wire.SESSION_COOKIE)
    gw.request_entry("portal", req, session=sid)
    if forced:
        return Response(int(forced), "forced status\n")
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


def _cookie(name, value):
    return ("Set-Cookie", "%s=%s; path=/; secure" % (name, value))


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


@route("POST", wire.LOGON_PATH)
def logon(gw, req):
    form = req.form()
    pre = req.cookies().get(wire.SESSION_COOKIE)
    with gw.lock:
        known_pre = pre in gw.presessions
    if not known_pre:
        return _to_logon()
    if form.get("username") != gw.cfg["user"] or form.get("password") != gw.cfg["password"]:
        gw.record("logon", result="denied", user=form.get("username", ""))
        return redirect(wire.PRELOGON_PATH + "?errorcode=1")
    with gw.lock:
        gw.presessions.discard(pre)
    s = gw.new_session(form["username"], req.cookies().get(wire.VHOST_COOKIE, ""))
    gw.record("logon", result="ok", user=s.user, session=s.sid)
    return redirect(gw.cfg.get("landing", wire.LANDING_PATH), [_cookie(wire.SESSION_COOKIE, s.sid)])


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
                    for n, p in gw.cfg["favorites"])
    return xml("<favorites>\n%s</favorites>\n" % items)


@route("GET", "/rovir/vpn/connect.php3")
def connection_params(gw, req):
    if not _session(gw, req):
        return _to_logon()
    params = gw.connection_params(req)
    if gw.scenario("older_page"):
        pairs = " ".join('q%d="%s"' % (i, ("%s=%s" % kv).encode().hex()) for i, kv in enumerate(params.items()))
        return Response(200, '<html><body><embed type="application/x-q7-vpn" version="2.9" %s '
                             'last_param="1"></body></html>\n' % pairs)
    body = "".join("    <%s>%s</%s>\n" % (k, escape(str(v)), k) for k, v in params.items())
    return xml("<favorite>\n  <object>\n%s  </object>\n</favorite>\n" % body)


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
