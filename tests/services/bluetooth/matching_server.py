#!/usr/bin/env python3
"""Plays the central matching server of Bluetooth over the network for one client, from the
protocol's byte tables: it listens on TCP port 27138 of the loopback and prints "listening";
reads the client's login (0x09, the room's length, the room) and prints "login HEX"; sends the
greeting; then answers the client's n-th request for players (the byte 0x04) with the n-th
response. It records the client's keep-alive answers (0x0B and a 2-byte port) and ends at the
logout (0x0A) or when the client goes, printing "keepalive HEX" for each answer, "requests N"
and "logout" when one came."""

import argparse
import socket
import sys
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--greeting", default="", help="hex bytes sent right after the login")
    parser.add_argument("--response", action="append", default=[],
                        help="hex bytes answering one request, in order; '|' splits them into "
                             "writes 100 ms apart")
    parser.add_argument("--port", type=int, default=27138, help="the port to listen on")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(1)
    print("listening", flush=True)
    conn, _ = listener.accept()

    def read_exactly(count):
        data = b""
        while len(data) < count:
            chunk = conn.recv(count - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    head = read_exactly(2)
    room = read_exactly(head[1]) if head and head[1] else b""
    print("login " + ((head or b"") + (room or b"")).hex(), flush=True)
    if args.greeting:
        conn.sendall(bytes.fromhex(args.greeting))

    keepalives = []
    requests = 0
    logout = False
    while True:
        byte = read_exactly(1)
        if byte is None:
            break
        if byte == b"\x0a":
            logout = True
            break
        if byte == b"\x0b":
            keepalives.append(byte + (read_exactly(2) or b""))
        elif byte == b"\x04":
            if requests < len(args.response):
                for i, part in enumerate(args.response[requests].split("|")):
                    if i:
                        time.sleep(0.1)
                    conn.sendall(bytes.fromhex(part.replace(" ", "")))
            requests += 1
    for answer in keepalives:
        print("keepalive " + answer.hex())
    print("requests %d" % requests)
    if logout:
        print("logout")
    return 0


if __name__ == "__main__":
    sys.exit(main())
