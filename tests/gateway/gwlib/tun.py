"""The gateway's TUN device: IP packets of the tunnels enter the gateway namespace here."""
import fcntl
import os
import select
import struct
import subprocess
import threading

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


def _ip(*args):
    subprocess.run(["ip"] + list(args), check=True)


class TunDevice:
    def __init__(self, gw, name):
        self.gw, self.name = gw, name
        self.fd = os.open("/dev/net/tun", os.O_RDWR | os.O_CLOEXEC)
        fcntl.ioctl(self.fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
        cfg = gw.cfg
        _ip("link", "set", name, "up")
        _ip("addr", "replace", cfg["server_ip"] + "/32", "dev", name)
        _ip("route", "replace", cfg["client_ip"] + "/32", "dev", name)
        if cfg.get("server_ipv6"):
            _ip("-6", "addr", "replace", cfg["server_ipv6"] + "/128", "dev", name, "nodad")
            _ip("-6", "route", "replace", cfg["client_ipv6"] + "/128", "dev", name)
        self.routes = {cfg["client_ip"], cfg.get("client_ipv6")}
        self.packets_out = 0
        self.packets_in = 0
        self._stop_r, self._stop_w = os.pipe2(os.O_CLOEXEC)
        self.thread = threading.Thread(target=self._reader, daemon=True)
        self.thread.start()

    def route_to(self, addr, v6=False):
        if addr and addr not in self.routes:
            self.routes.add(addr)
            _ip(*(["-6"] if v6 else []), "route", "replace", addr + ("/128" if v6 else "/32"), "dev", self.name)

    def write(self, packet):
        self.packets_out += 1
        try:
            os.write(self.fd, packet)
        except OSError as e:
            self.gw.record("tun_error", error=str(e))

    def _reader(self):
        import ipaddress
        while True:
            r, _, _ = select.select([self.fd, self._stop_r], [], [])
            if self._stop_r in r:
                return
            pkt = os.read(self.fd, 65536)
            if not pkt:
                continue
            self.packets_in += 1
            ver = pkt[0] >> 4
            if ver == 4 and len(pkt) >= 20:
                dst = str(ipaddress.IPv4Address(pkt[16:20]))
            elif ver == 6 and len(pkt) >= 40:
                dst = str(ipaddress.IPv6Address(pkt[24:40]))
            else:
                continue
            t = self.gw.tunnel_for(dst)
            if t:
                t.ip_to_client(pkt)

    def close(self):
        os.write(self._stop_w, b"x")
        self.thread.join(2)
        os.close(self.fd)
