"""The endpoint inspection of the logon pages: the page that embeds the inspection host plug-in,
its agent exchange, the error page, the final policy post and the inspector packages
(docs/protocol.md §12)."""
import html
import os
import time

from . import wire
from .httpwire import Response
from .portal import route, _origin

PAGE_PATH = "/rovir/inspect.php3"          # kInspectionPagePath
AGENT_PATH = "/my.policy_host"            # kAgentPath
POLICY_PATH = "/my.policy"                # kPolicyPath
ERROR_PATH = "/policy/show_error.php3"    # kErrorPagePath
EMBED_TYPE = "application/x-varo-inspection-host"   # LUMO_EMBED_TYPE

PAGE = """<html><head><title>inspection</title><script>
function fGoToURL(url, data) {
  if (data) {
    var f = document.createElement('form'); f.method = 'POST'; f.action = url;
    var i = document.createElement('input'); i.type = 'hidden'; i.name = 'client_data'; i.value = data;
    f.appendChild(i); document.body.appendChild(f); f.submit();
  } else {
    window.location.href = url;
  }
}
function settext(t) { document.getElementById('status').textContent = t; document.title = 'settext:' + t; }
</script></head><body style="background:#fff">
<div id="status" style="font:32px sans-serif;padding:20px">Checking your computer</div>
<embed type="%s" width="1" height="1" %s>
</body></html>
"""


@route("GET", PAGE_PATH)
def inspection_page(gw, req):
    """The page with the <embed>; scenario "inspection_page" gives its attributes (null drops one)."""
    origin = _origin(req)
    attrs = {"agenturl": origin + AGENT_PATH, "session": gw.cfg.get("session") or "", "hostrooturl": origin}
    for k, v in (gw.scenario("inspection_page") or {}).items():
        if v is None:
            attrs.pop(k, None)
        else:
            attrs[k] = v
    text = " ".join('%s="%s"' % (k, html.escape(v, quote=True)) for k, v in attrs.items())
    return Response(200, PAGE % (gw.scenario("embed_type") or EMBED_TYPE, text))


@route("GET", AGENT_PATH)
@route("POST", AGENT_PATH)
def agent(gw, req):
    """The next reply of scenario "agent_replies" (taken from its front); 404 when none is left.
    A reply {"status": n} answers with that status, {"redirect": url} redirects, {"after": n,
    "reply": r} answers r once n agent requests have arrived since the scenario was set. A GET (the client following such a
    redirect) takes the next reply as well."""
    gw.record("agent", body=req.body.decode("latin-1"), user_agent=req.header("User-Agent", ""))
    with gw.lock:
        queue = list(gw.scenarios.get("agent_replies") or [])
        reply = queue.pop(0) if queue else None
        gw.scenarios["agent_replies"] = queue
    if reply is None:
        return Response(404, "no agent reply\n")
    if isinstance(reply, dict) and "after" in reply:
        # Held until that many agent requests have arrived: requests a client sends together
        # all reach the gateway before any of them is answered.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and gw.count("agent", gw.scenario_mark("agent_replies")) < int(reply["after"]):
            time.sleep(0.02)
        reply = reply.get("reply", "")
    if isinstance(reply, dict):
        if "redirect" in reply:
            return Response(302, "", headers=[("Location", reply["redirect"])])
        return Response(int(reply.get("status", 500)), reply.get("body", ""))
    return Response(200, reply, content_type="text/xml")


@route("POST", POLICY_PATH)
def policy(gw, req):
    gw.record("policy", form=req.form())
    return Response(200, "<html><head><title>policy done</title></head><body>done</body></html>\n")


@route("GET", ERROR_PATH)
def error_page(gw, req):
    gw.record("error_page", error_number=req.param("error_number"), last_agent=req.param("last_agent"))
    return Response(200, "<html><head><title>error %s</title></head><body>error</body></html>\n"
                    % html.escape(req.param("error_number") or ""))




OTC_PATH = "/rovir/get_sessid_for_token.php3"   # kSessionForTokenPath
REPORT_NA_PATH = "/my.report.na"                # kReportNAPath


@route("GET", OTC_PATH)
def session_for_token(gw, req):
    """Scenario "otc_sessions" {code: session id} answers "X-ACCESS-Session-ID" for the code in
    "X-ACCESS-Session-Token"; "otc_status" the status (default 200). An unknown code: no header."""
    code = req.header("X-ACCESS-Session-Token", "")
    sid = (gw.scenario("otc_sessions") or {}).get(code)
    gw.record("otc", code=code, sid=sid)
    headers = [("X-ACCESS-Session-ID", sid)] if sid else []
    return Response(int(gw.scenario("otc_status") or 200), "", headers=headers)


@route("GET", REPORT_NA_PATH)
def report_na(gw, req):
    """The network-access run report: its two cookies recorded."""
    jar = req.cookies()
    gw.record("report_na", natoken=jar.get("NAToken"), sid=jar.get(wire.SESSION_COOKIE))
    return Response(int(gw.scenario("report_status") or 200), "reported\n")
