#!/usr/bin/env python3
"""The port-forwarding tunnel server for the passive FTP tests.

One request line per connection: "cmd=open&type=3&host=H&port=P&local_host=L&local_port=N&...".
It listens on L from port N up (port_auto_increment), forwards the first connection there to
H:P, and answers "result=0&local_host=L&local_port=<port>". Prints "READY <port>" once it listens.
"""
import socket
import sys
import threading


def relay(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        try:
            b.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def forward(listener, host, port):
    with listener:
        client, _ = listener.accept()
    print("FORWARDED %s %d" % (host, port), flush=True)
    server = socket.create_connection((host, port))
    t = threading.Thread(target=relay, args=(server, client), daemon=True)
    t.start()
    relay(client, server)
    t.join()
    client.close()
    server.close()


def handle(conn):
    with conn:
        line = b""
        while not line.endswith(b"\n"):
            chunk = conn.recv(1)
            if not chunk:
                return
            line += chunk
        fields = dict(p.split("=", 1) for p in line.decode().strip().split("&") if "=" in p)
        local_host = fields.get("local_host") or "127.0.0.1"
        port = int(fields.get("local_port", "0"))
        listener = socket.socket()
        for candidate in range(port, port + 200):
            try:
                listener.bind((local_host, candidate))
                break
            except OSError:
                continue
        else:
            conn.sendall(b"result=1\r\n")
            return
        listener.listen(1)
        threading.Thread(target=forward, args=(listener, fields["host"], int(fields["port"])), daemon=True).start()
        conn.sendall(("result=0&local_host=%s&local_port=%d\r\n" % (local_host, listener.getsockname()[1])).encode())


def main():
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    print("READY %d" % srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
