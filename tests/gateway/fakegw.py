#!/usr/bin/python3
"""Fake access gateway for the system's tests (see README.md). Run with /usr/bin/python3 (scapy)."""
import argparse
import json
import os
import secrets
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gwlib import certs, server  # noqa: E402
from gwlib.state import Gateway  # noqa: E402


def scenario_arg(text):
    key, sep, value = text.partition("=")
    if not sep:
        return key, True
    try:
        return key, json.loads(value)
    except ValueError:
        return key, value


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--listen", default="0.0.0.0", help="address of the TCP (TLS and plain) and DTLS ports")
    p.add_argument("--port", type=int, default=443, help="TLS and plain-TCP port of portal and tunnel")
    p.add_argument("--extra-port", type=int, action="append", default=[],
                   help="a further TLS and plain-TCP port (repeatable), served like --port")
    p.add_argument("--dtls-port", type=int, default=0, help="DTLS tunnel port (0: no DTLS)")
    p.add_argument("--refuse-dtls", action="store_true", help="start with the DTLS port closed")
    p.add_argument("--control-port", type=int, default=0, help="control API port (0: none)")
    p.add_argument("--control-listen", default="127.0.0.1", help="address of the control API")
    p.add_argument("--cert-dir", help="where the test certificates are made (CA, server, client)")
    p.add_argument("--cert-name", action="append", help="DNS name or IP of the server certificate")
    p.add_argument("--require-client-cert", action="store_true")
    p.add_argument("--user", default="tester")
    p.add_argument("--password", default=None, help="logon password (default: random, in the ready file)")
    p.add_argument("--session", help="a session id that is live from the start")
    p.add_argument("--client-ip", default="198.51.100.10")
    p.add_argument("--server-ip", default="198.51.100.9")
    p.add_argument("--client-ipv6", default="", help="first client IPv6 address, e.g. 2001:db8:2::10 (empty: no IPv6)")
    p.add_argument("--server-ipv6", default="2001:db8:2::1")
    p.add_argument("--tun", help="name of the gateway-side TUN device to create")
    p.add_argument("--no-gzip", action="store_true", help="never grant gzip")
    p.add_argument("--hdlc-framing", default="no", help='"hdlc_framing" of the connection parameters')
    p.add_argument("--tunnel-host", help='"tunnel_host0" of the connection parameters (default: Host line)')
    p.add_argument("--ur-z", default="/Common/na_res")
    p.add_argument("--favorite", action="append", metavar="NAME=PARAMS")
    p.add_argument("--scenario", action="append", type=scenario_arg, metavar="KEY[=JSON]", default=[])
    p.add_argument("--profile", help='client profile file served at "/pre/config.php" (default: one naming the gateway)')
    p.add_argument("--component-dir", help='folder whose files are served at "/rovir/components/<name>"')
    p.add_argument("--download-dir", help='folder whose files are served at "/public/download/<name>"')
    p.add_argument("--client-data-key", help="client-data key file (hex) that checks the posted client data")
    p.add_argument("--log", help="JSON-lines file of every request (mode 0600)")
    p.add_argument("--ready", help="file written (JSON) once every port listens")
    a = p.parse_args(argv)

    names = a.cert_name or ["gw.example.test"]
    if not a.cert_dir:
        p.error("--cert-dir is required")
    paths = certs.generate(a.cert_dir, names)
    favourites = [tuple(f.split("=", 1)) for f in (a.favorite or ["/Common/na_res=resourcename=/Common/na_res"])]
    cfg = {
        "port": a.port, "dtls_port": a.dtls_port, "user": a.user,
        "password": a.password or secrets.token_urlsafe(12), "session": a.session,
        "client_ip": a.client_ip, "server_ip": a.server_ip,
        "client_ipv6": a.client_ipv6 or None, "server_ipv6": a.server_ipv6 if a.client_ipv6 else None,
        "gzip": not a.no_gzip, "hdlc_framing": a.hdlc_framing, "tunnel_host": a.tunnel_host, "ur_z": a.ur_z,
        "favorites": favourites, "scenarios": dict(a.scenario), "log": a.log,
        "require_client_cert": a.require_client_cert, "profile": a.profile, "component_dir": a.component_dir,
        "download_dir": a.download_dir, "client_data_key": a.client_data_key,
        "cert_dir": a.cert_dir, "cert_names": names,
        **paths,
    }
    gw = Gateway(cfg)
    if a.tun:
        from gwlib.tun import TunDevice
        gw.tun = TunDevice(gw, a.tun)
    server.start_stream_listener(gw, a.listen, a.port)
    for extra in a.extra_port:
        server.start_stream_listener(gw, a.listen, extra)
    if a.dtls_port:
        gw.dtls_front = server.DtlsFront(gw, a.listen, a.dtls_port)
        if not a.refuse_dtls:
            gw.dtls_front.start()
    if a.control_port:
        server.start_control(gw, a.control_listen, a.control_port)
    if a.ready:
        tmp = a.ready + ".tmp"
        with open(os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            json.dump({"port": a.port, "dtls_port": a.dtls_port, "control_port": a.control_port,
                       "user": cfg["user"], "password": cfg["password"], "pid": os.getpid(), **paths}, f)
        os.rename(tmp, a.ready)
    gw.record("ready", port=a.port, dtls_port=a.dtls_port, control_port=a.control_port)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    if gw.dtls_front:
        gw.dtls_front.stop()
    if gw.tun:
        gw.tun.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
