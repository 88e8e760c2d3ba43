"""HTTP/1.x request heads and replies as the gateway reads and writes them."""
import urllib.parse

from . import wire


class BadRequest(Exception):
    pass


class Request:
    def __init__(self, method, target, version, headers, body=b"", peer=None, transport=""):
        self.method, self.target, self.version = method, target, version
        self.headers = headers                     # list of (name, value), in order
        self.body = body
        self.peer = peer
        self.transport = transport
        self.path, _, self.query_string = target.partition("?")
        self.query = urllib.parse.parse_qs(self.query_string, keep_blank_values=True)

    def header(self, name, default=None):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return default

    def cookies(self):
        jar = {}
        for k, v in self.headers:
            if k.lower() == "cookie":
                for part in v.split(";"):
                    n, _, val = part.strip().partition("=")
                    if n:
                        jar.setdefault(n, val)
        return jar

    def param(self, name, default=None):
        v = self.query.get(name)
        return v[0] if v else default

    def form(self):
        return {k: v[0] for k, v in urllib.parse.parse_qs(self.body.decode("latin-1"), keep_blank_values=True).items()}


def split_head(buf: bytes):
    """(head, rest) once the header block is complete, else None."""
    end = buf.find(b"\r\n\r\n")
    if end < 0:
        if len(buf) > wire.HTTP_MAX_HEADER_BYTES:
            raise BadRequest("header block too long")
        return None
    if end + 4 > wire.HTTP_MAX_HEADER_BYTES:
        raise BadRequest("header block too long")
    return buf[:end].decode("latin-1"), buf[end + 4:]


def parse_head(head: str, peer=None, transport=""):
    lines = head.split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
        raise BadRequest("bad request line %r" % lines[0])
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if not sep or not name or name != name.strip():
            raise BadRequest("bad header line %r" % line)
        headers.append((name, value.strip()))
    req = Request(parts[0], parts[1], parts[2], headers, peer=peer, transport=transport)
    req.head = head                                # the header block as received, for the log
    return req


REASONS = {200: "OK", 302: "Found", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden",
           404: "Not Found", 405: "Method Not Allowed", 500: "Internal Server Error", 504: "Gateway Timeout"}


class Response:
    def __init__(self, status=200, body=b"", headers=None, content_type="text/html"):
        self.status = status
        self.body = body.encode() if isinstance(body, str) else body
        self.headers = list(headers or [])
        if content_type and (self.body or status == 200):
            self.headers.append(("Content-Type", content_type))

    def encode(self, version="HTTP/1.0", length=True):
        lines = ["%s %d %s" % (version, self.status, REASONS.get(self.status, "Status"))]
        lines += ["%s: %s" % kv for kv in self.headers]
        if length:
            lines.append("Content-Length: %d" % len(self.body))
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + self.body


def redirect(location, headers=()):
    return Response(302, b"", [("Location", location)] + list(headers))


def xml(text, status=200):
    return Response(status, '<?xml version="1.0" encoding="UTF-8"?>\n' + text, content_type="text/xml")
