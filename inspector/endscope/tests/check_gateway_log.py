#!/usr/bin/env python3
"""Checks the fake gateway's request log of one inspection run: the request sequence, the session
cookie with the machine digest (recomputed with hashlib from the hardware stand-in's sources), the
client data's HMAC-MD5 (recomputed by openssl) and each post's agent result.
Usage: check_gateway_log.py LOG SID KEYFILE AGENT_RESULT... (one per policy-host post; "*x" means
"contains x"). Prints what it found; exits 1 on the first mismatch."""
import base64
import hashlib
import json
import re
import subprocess
import sys


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def first_line(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return None


def hardware():
    text = first_line("/sys/class/dmi/id/product_name") or ""
    mid = first_line("/etc/machine-id") or ""
    if len(mid) == 32 and re.fullmatch("[0-9a-fA-F]+", mid):
        u = mid.upper()
        text += "%s-%s-%s-%s-%s" % (u[:8], u[8:12], u[12:16], u[16:20], u[20:])
    text += (first_line("/proc/sys/kernel/random/boot_id") or "").upper()
    return text


def main():
    log, sid, keyfile, expected = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    key = "".join(c for c in open(keyfile).read() if c in "0123456789abcdefABCDEF")
    entries = [json.loads(line) for line in open(log)]
    portal = [e for e in entries if e.get("kind") == "portal"]
    print("sequence: " + " ".join("%s %s" % (e["method"], e["path"]) for e in portal))
    posts = [e for e in portal if e["path"] == "/my.policy_host"]
    if len(posts) != len(expected):
        fail("%d policy-host posts, expected %d" % (len(posts), len(expected)))
    if portal[0]["path"] != "/pre/config.php" or portal[-len(posts)]["path"] != "/my.policy_host":
        fail("the profile comes first, the posts last")
    digest = hashlib.sha512((hardware() + sid[-8:]).encode()).hexdigest()
    for n, (post, want) in enumerate(zip(posts, expected)):
        cookie = "; ".join(v for k, v in post["headers"] if k.lower() == "cookie")
        value = sid + "; MachineHash=" + digest
        if "ZOROzediru=" + value not in cookie and 'ZOROzediru="%s"' % value not in cookie:
            fail("post %d cookie %r, expected ZOROzediru=%s" % (n, cookie, value))
        body = post["body"]
        if not body.startswith("version=2.0&client_data="):
            fail("post %d body %r" % (n, body))
        text = base64.b64decode(body[len("version=2.0&client_data="):])
        signed, _, signature = text.partition(b"&signature=")
        mac = subprocess.run(["openssl", "dgst", "-md5", "-mac", "HMAC", "-macopt", "hexkey:" + key, "-binary"],
                             input=signed, capture_output=True, check=True).stdout
        if base64.b64encode(mac) != signature:
            fail("post %d: the HMAC does not match" % n)
        fields = dict(p.split(b"=", 1) for p in signed.split(b"&") if b"=" in p)
        if fields.get(b"session") != sid.encode():
            fail("post %d session %r" % (n, fields.get(b"session")))
        agent = base64.b64decode(fields.get(b"agent_result", b"")).decode("latin-1")
        ok = want[1:] in agent if want.startswith("*") else agent == want
        if not ok:
            fail("post %d agent result %r, expected %r" % (n, agent, want))
        print("post %d: cookie, HMAC and agent result %r confirmed" % (n, agent))
    print("OK")


if __name__ == "__main__":
    main()
