#!/usr/bin/env python3
"""Opens N connections to a local HTTP server and holds them idle.

    hold-connections.py PORT N MODE PATH

MODE "silencio": connect and send nothing (the server waits for a header).
MODE "keepalive": send one HEAD request for PATH over HTTP/1.1, read its
answer, and leave the connection open (the server waits for the next one).

Prints "abiertas K" once all are open (K = those that connected and, in
keepalive mode, got a 200), then holds them until its standard input closes,
and finally prints "vivas K" with how many the server had not closed.
"""
import select
import socket
import sys


def open_one(port, mode, path):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    if mode == "keepalive":
        s.sendall(f"HEAD {path} HTTP/1.1\r\nHost: banco\r\n\r\n".encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = s.recv(4096)
            if not chunk:
                raise ConnectionError("closed before the answer")
            head += chunk
        if not head.startswith(b"HTTP/1.1 200"):
            raise ConnectionError(head.split(b"\r\n", 1)[0].decode(errors="replace"))
    s.setblocking(False)
    return s


def alive(s):
    # A closed connection reads as ready with nothing in it.
    ready, _, _ = select.select([s], [], [], 0)
    if not ready:
        return True
    try:
        return s.recv(1, socket.MSG_PEEK) != b""
    except OSError:
        return False


def main():
    port, count, mode, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    held, failed = [], 0
    for _ in range(count):
        try:
            held.append(open_one(port, mode, path))
        except OSError:
            failed += 1
    print(f"abiertas {len(held)} fallidas {failed}", flush=True)
    sys.stdin.read()
    print(f"vivas {sum(1 for s in held if alive(s))}", flush=True)
    for s in held:
        s.close()


if __name__ == "__main__":
    main()
