"""A captive portal's pages for the captive-portal window's tests: plain http and https (the
certificate and key given) on 127.0.0.1. Prints "ready" once both listen, then each request's
path, one a line."""
import argparse
import http.server
import ssl
import sys
import threading
import time

PAGES = {
    "/": b'<html><head><title>Guest Wi-Fi</title></head><body><h1>Welcome</h1>'
         b'<a id="next" href="/untitled">Terms</a></body></html>',
    "/untitled": b"<html><body><p>Accept the terms to join.</p></body></html>",
}

# Paths answered with nothing: the connection stays open that many seconds, then closes.
STALLS = {"/hang": 5, "/stall": 15}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print(self.path, flush=True)
        if self.path in STALLS:
            time.sleep(STALLS[self.path])
            return
        body = PAGES.get(self.path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--http-port", type=int, required=True)
    parser.add_argument("--https-port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    http.server.ThreadingHTTPServer.daemon_threads = True
    serve(http.server.ThreadingHTTPServer(("127.0.0.1", args.http_port), Handler))
    secure = http.server.ThreadingHTTPServer(("127.0.0.1", args.https_port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    serve(secure)
    print("ready", flush=True)
    sys.stdin.read()   # until the test closes the pipe


if __name__ == "__main__":
    main()
