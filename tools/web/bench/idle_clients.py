#!/usr/bin/env python3
"""Event-stream clients that never read, for the viewers benchmark.

    python3 idle_clients.py PORT TOKEN COUNT

Each connects with a small receive window (as a phone on a poor link, or a
tab the browser has stopped), asks for /api/events and never reads, so
that its stream's socket is full within seconds. Prints "ready" once all
have asked; ends when its standard input does.
"""
import socket
import sys

port, token, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
request = (f"GET /api/events?token={token} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").encode()
held = []
for _ in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # before connecting: the window
    s.connect(("127.0.0.1", port))
    s.sendall(request)
    held.append(s)
print("ready", flush=True)
sys.stdin.read()
