"""Python side of tools/sandbox, for test fixtures and end-to-end scripts.

    from sandbox import run, SKIP, skip_reason
    reason = skip_reason()
    if reason: ...skip the test with reason...
    proc = run(["/path/to/tund", ...], veth=True, gateway=[python, "gateway.py"], capture_output=True)

run() returns subprocess.CompletedProcess; returncode SKIP (77) means the sandbox skipped.
"""
import os
import subprocess

SKIP = 77
SANDBOX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sandbox")

# Addresses inside (the sandbox's own side and the gateway namespace's), documentation ranges.
CLIENT_IP4, GATEWAY_IP4, INNER_IP4 = "192.0.2.2", "192.0.2.1", "198.51.100.1"
CLIENT_IP6, GATEWAY_IP6, INNER_IP6 = "2001:db8::2", "2001:db8::1", "2001:db8:1::1"


def in_sandbox():
    return os.environ.get("SANDBOX") == "1"


def skip_reason():
    """None when sandboxes can be made here, else why not."""
    if os.geteuid() != 0:
        return "needs root: runs in private network and mount namespaces"
    probe = subprocess.run([SANDBOX, "--", "true"], capture_output=True, text=True)
    if probe.returncode == SKIP:
        return probe.stderr.strip() or "namespaces are not available"
    return None


def command(argv, veth=False, gateway=None, tuns=(), gateway_tuns=(), shares=(), hostname=None):
    """The tools/sandbox argument vector that runs argv."""
    cmd = [SANDBOX]
    if veth:
        cmd.append("--veth")
    if gateway:
        cmd += ["--gateway", *gateway, "--"]
    for t in tuns:
        cmd += ["--tun", t]
    for t in gateway_tuns:
        cmd += ["--gateway-tun", t]
    for s in shares:
        cmd += ["--share", s]
    if hostname:
        cmd += ["--hostname", hostname]
    return cmd + ["--", *argv]


def run(argv, veth=False, gateway=None, tuns=(), gateway_tuns=(), shares=(), hostname=None, **kwargs):
    """Runs argv in a new sandbox; kwargs go to subprocess.run."""
    return subprocess.run(command(argv, veth, gateway, tuns, gateway_tuns, shares, hostname), **kwargs)
