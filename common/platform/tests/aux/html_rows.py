"""Compares a route or address page of the daemon with what iproute2 shows.

    html_rows.py routes PAGE.html
    html_rows.py addrs PAGE.html

Reads the table rows of the page with html.parser and the kernel's view with `ip -j`, prints
the rows found only on one side, and exits 0 when both list the same rows, 1 otherwise.
"""
import ipaddress
import json
import subprocess
import sys
from html.parser import HTMLParser


class TableRows(HTMLParser):
    """Cells of every <tr>; a row also ends where the next <tr> begins (no </tr> needed)."""

    def __init__(self):
        super().__init__()
        self.rows = []
        self.headers = []
        self._row = None
        self._cell = None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self._close_row()
            self._row = []
        elif tag in ("td", "th"):
            self._cell = (tag, [])

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            kind, text = self._cell
            (self.headers if kind == "th" else self._row).append("".join(text))
            self._cell = None
        elif tag in ("tr", "table"):
            self._close_row()

    def handle_data(self, data):
        if self._cell is not None:
            self._cell[1].append(data)

    def _close_row(self):
        if self._row:
            self.rows.append(self._row)
        self._row = None


def ip_json(*args):
    return json.loads(subprocess.run(["ip", "-j", *args], check=True,
                                     capture_output=True, text=True).stdout or "[]")


def link_indexes():
    return {link["ifname"]: link["ifindex"] for link in ip_json("link", "show")}


def route_rows_from_ip():
    index = link_indexes()
    rows = set()
    for family, zero, host in (("-4", "0.0.0.0", 32), ("-6", "::", 128)):
        for r in ip_json(family, "route", "show"):
            if r.get("type", "unicast") != "unicast":
                continue
            dst = r["dst"]
            if dst == "default":
                addr, plen = zero, 0
            elif "/" in dst:
                addr, plen = dst.split("/")
                plen = int(plen)
            else:
                addr, plen = dst, host
            gateway = r.get("gateway", zero)
            dev = r.get("dev", "")
            rows.add((str(ipaddress.ip_address(addr)), plen,
                      str(ipaddress.ip_address(gateway)), f"{dev}({index.get(dev, 0)})"))
    return rows


def linux_name(iface):
    """The page names interfaces as the system does ("lo0"); iproute2 as Linux does ("lo")."""
    return "lo" + iface[3:] if iface.startswith("lo0(") else iface


def route_rows_from_page(parser):
    rows = set()
    for cells in parser.rows:
        dest, plen, gateway, iface, _metric = cells
        rows.add((str(ipaddress.ip_address(dest)), int(plen),
                  str(ipaddress.ip_address(gateway)), linux_name(iface)))
    return rows


def addr_rows_from_ip():
    rows = set()
    for link in ip_json("addr", "show"):
        for a in link.get("addr_info", []):
            rows.add((str(ipaddress.ip_address(a["local"])), a["prefixlen"],
                      f"{link['ifname']}({link['ifindex']})"))
    return rows


def addr_rows_from_page(parser):
    return {(str(ipaddress.ip_address(addr)), int(plen), linux_name(iface))
            for addr, plen, iface in parser.rows}


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as f:
        page = f.read()
    parser = TableRows()
    parser.feed(page)
    parser.close()
    if kind == "routes":
        expected_headers = ["Destination", "Netmask", "Gateway", "If", "Metric"]
        shown, kernel = route_rows_from_page(parser), route_rows_from_ip()
    else:
        expected_headers = ["Address", "Netmask", "If"]
        shown, kernel = addr_rows_from_page(parser), addr_rows_from_ip()
    ok = parser.headers == expected_headers
    if not ok:
        print("headers:", parser.headers)
    for row in sorted(kernel - shown):
        print("only in ip:  ", row)
        ok = False
    for row in sorted(shown - kernel):
        print("only on page:", row)
        ok = False
    if len(parser.rows) != len(shown):
        print("duplicate rows on the page")
        ok = False
    print(f"{len(shown)} rows on the page, {len(kernel)} from ip")
    return 0 if ok and kernel else 1


if __name__ == "__main__":
    sys.exit(main())
