"""The inspection host plug-in in the shipped client: the bundle the build makes installed as
"/Applications/Deskgate.app" in tools/sandbox (its "PlugIns/lumohost.plugin" and "Helpers/Vettor"
as built, vettor root-owned and set-uid, the program signed for the build's team), the fake gateway
answering the client data with a logon page that embeds the plug-in, Xvfb with trayer and the
accessibility bus as in deskgate_e2e_test.py. The real client loads the page, the plug-in runs one
inspection through vettor, and the gateway sees its signed result and the page's final post.

    deskgate_plugin_e2e_test.py BUNDLE_DIR SCAGENT CODESIGN_PKI     (77 = skipped)

The file re-runs itself inside the sandbox, under dbus-run-session ("--inner").
"""
import base64
import hashlib
import grp
import hmac
import json
import os
import shutil
import sys
import urllib.parse

import deskgate_e2e_test as e2e
from deskgate_e2e_test import BUNDLE, HOME, MACHINE_PROFILE, OUT, PROGRAM, WORK, sh, wait_for

sys.path.insert(0, os.path.join(e2e.SOURCE, "tests", "gateway"))
from gwlib import inspection, wire  # noqa: E402

GATEWAY = "https://192.0.2.1"
SID = "5e55c0de5e55c0de5e55c0de5e55c0de"
VETTOR = BUNDLE + "/Contents/Helpers/Vettor"
KEY_FILE = os.path.join(e2e.SOURCE, "etc", "client_data.key")
INSPECTORS = "/Library/V7Adivirev/Inspectors"

# One check through vettor (its installed inspectors are as new as the gateway asks for, so no
# package comes first): is a process named Deskgate running. Then the last agent, whose URL the
# page posts the final client data to.
ROUND = ("<session>%s</session><device_info>D3v</device_info><security_token>T0k</security_token>"
         "<inspector_id>process_checker_inspector</inspector_id><inspector_name>Checking processes</inspector_name>"
         "<inspector_inspection_method>policy_server</inspector_inspection_method>"
         "<inspector_data>%%22Deskgate%%22</inspector_data><inspector_version>1.0.0.0</inspector_version>" % SID)
LAST = "<session>%s</session><last_agent>1</last_agent><URL>%s%s</URL>" % (SID, GATEWAY, inspection.POLICY_PATH)


def page():
    attrs = {"agenturl": GATEWAY + inspection.AGENT_PATH, "session": SID, "hostrooturl": GATEWAY}
    text = " ".join('%s="%s"' % kv for kv in attrs.items())
    return inspection.PAGE % (inspection.EMBED_TYPE, text)


def gateway_args():
    # The client data the client posts into its view is answered with the inspection page.
    return e2e.gateway_args() + ["--scenario", "portal_page=" + json.dumps({wire.LOGON_PATH: page()}),
                                 "--scenario", "agent_replies=" + json.dumps([ROUND, LAST])]


def caller_group(name):
    """The callers' group's id, added to the sandbox's own /etc/group when missing."""
    try:
        return grp.getgrnam(name).gr_gid
    except KeyError:
        pass
    gid = 990
    while True:
        try:
            grp.getgrgid(gid)
            gid -= 1
        except KeyError:
            break
    with open("/etc/group", "a") as f:
        f.write("%s:x:%d:\n" % (name, gid))
    return gid


def install(pki):
    shutil.copytree(sys.argv[1], BUNDLE, symlinks=True)
    os.chown(VETTOR, 0, 0)
    os.chmod(VETTOR, 0o4755)
    # vettor serves root's callers only when they run a program signed for the build's team,
    # installed set-gid to the callers' group.
    sh("openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", PROGRAM, "-signer", pki + "/signer.pem",
       "-inkey", pki + "/signer.key", "-out", PROGRAM + ".sig")
    os.chown(PROGRAM, 0, caller_group(os.environ["VETTOR_CALLER_GROUP"]))
    os.chmod(PROGRAM, 0o2755)
    e2e.trust_gateway_and_name_it(GATEWAY + "/")
    # The plug-in signs its client data with the machine's client-data key.
    key = os.path.join(os.path.dirname(MACHINE_PROFILE), "client_data.key")
    shutil.copyfile(KEY_FILE, key)
    os.chmod(key, 0o644)
    os.makedirs(INSPECTORS, exist_ok=True)
    with open(INSPECTORS + "/OesisInspector.ver", "w") as f:
        f.write("1.0.0.0\n")


def client_data(raw):
    """The fields of signed client data, its HMAC checked with the client-data key."""
    text = base64.b64decode(urllib.parse.unquote(raw))
    signed, sep, signature = text.rpartition(b"&signature=")
    assert sep, text
    with open(KEY_FILE) as f:
        key = bytes.fromhex("".join(f.read().split()))
    assert hmac.compare_digest(base64.b64encode(hmac.new(key, signed, hashlib.md5).digest()), signature), text
    return dict(kv.split(b"=", 1) if b"=" in kv else (kv, b"") for kv in signed.split(b"&"))


def records(kind):
    return [e for e in e2e.gateway_log() if e.get("kind") == kind]


def scenario(pki):
    wait_for(lambda: os.path.exists(WORK + "/ready"), 30, "the gateway")
    install(pki)
    xvfb, trayer = e2e.start_display()
    screen = e2e.Screen()
    client = e2e.Client(screen)
    try:
        cont = wait_for(lambda: screen.find("Continue", "push button"), 30, "the welcome screen's Continue")
        screen.click(cont)
        e2e.log("welcome screen continued")
        wait_for(lambda: records("policy"), 90, "the inspection page's final post", step=0.3)
        e2e.screenshot("plugin-inspected")
        run_checks()
    except BaseException:
        try:
            e2e.screenshot("failure")
        except Exception as e:
            print("no screenshot:", e)
        raise
    finally:
        e2e.stop_all((client.proc, trayer, xvfb))


def run_checks():
    agents = records("agent")
    assert len(agents) == 2, agents
    prefix = "version=2.0&client_data="
    for a in agents:
        assert a["body"].startswith(prefix), a["body"]
        assert a["user_agent"].endswith(" Safari/VaroClient"), a["user_agent"]
    # The answer to the check, from vettor: the process is running.
    checked = client_data(agents[1]["body"][len(prefix):])
    assert checked[b"session"] == SID.encode(), checked
    assert base64.b64decode(checked[b"agent_result"]) == b"result=1", checked
    final = client_data(records("policy")[0]["form"]["client_data"])
    assert final[b"session"] == SID.encode(), final
    with open(e2e.VARO_LOG, "rb") as f:
        log = f.read()
    assert b"InspectionHost, Plugin initialized" in log, "the plug-in ran in the client"
    assert SID.encode() not in log, "no session id in the log"
    e2e.log("inspection through vettor passed")


def main():
    reason = e2e.skip_reason()
    if len(sys.argv) < 5 or not sys.argv[3]:
        reason = "the build has no throw-away code-signing PKI (a real anchor is configured)"
    if reason:
        print("SKIP:", reason)
        return e2e.sandbox.SKIP
    os.environ["VETTOR_CALLER_GROUP"] = sys.argv[4]
    return e2e.run_in_sandbox(__file__, [sys.argv[1], sys.argv[3]], gateway_args(), sys.argv[2])


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--inner":
        del sys.argv[1]
        try:
            scenario(sys.argv[2])
        except BaseException:
            e2e.print_tails((e2e.VARO_LOG, e2e.GW_STDERR, os.path.join(OUT, "Deskgate.out")))
            for folder in ("/Library/Logs/V7Adivirev", HOME + "/Library/Logs/V7Adivirev"):
                names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
                e2e.print_tails([os.path.join(folder, n) for n in names if n != "varo.log"], 5000)
            raise
        sys.exit(0)
    sys.exit(main())
