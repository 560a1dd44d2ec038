#!/usr/bin/env python3
"""Asks a middle man's queries socket the questions of the query protocol, as another instance
would, and checks each answer against the datagram tables: request = 4-byte id, opcode,
payload (little-endian); reply = the same id, opcode + 100, answer. Exits 0 when every answer
is as expected, else prints what differed and exits 1."""

import argparse
import os
import socket
import struct
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", default="127.0.0.1", help="address of the queries socket")
    parser.add_argument("--port", type=int, required=True, help="its port")
    parser.add_argument("--offset", type=int, required=True, help="the configured port offset")
    parser.add_argument("--name", default="Ulmaro", help="the expected device name (UTF-8)")
    parser.add_argument("--address", required=True, help="the expected virtual address, 12 hex digits")
    args = parser.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(5)
    target = (args.host, args.port)
    failures = []

    def ask(request, expect_reply=True):
        sock.sendto(request, target)
        try:
            data, _ = sock.recvfrom(2048)
        except socket.timeout:
            data = None
        if (data is not None) != expect_reply:
            failures.append("request %s: %s" % (request.hex(), "no reply" if data is None else "unexpected reply " + data.hex()))
        return data

    def expect(label, got, wanted):
        if got != wanted:
            failures.append("%s: got %r, wanted %r" % (label, got, wanted))

    ident = struct.pack("<I", 0x11223344)
    # Too short to carry an opcode, too short for the opcode's payload, an unknown opcode: no
    # reply. The silence shows as the next request's answer arriving first.
    silent = struct.pack("<I", 0x55667788)
    for request in (silent, silent + bytes([2]), silent + bytes([7])):
        sock.sendto(request, target)

    # A name longer than the length byte can say is cut at a character boundary.
    name = os.fsencode(args.name)
    if len(name) > 255:
        cut = 255
        while cut > 0 and (name[cut] & 0xC0) == 0x80:
            cut -= 1
        name = name[:cut]
    reply = ask(ident + bytes([0]))
    if reply:
        expect("name header", reply[:6], ident + bytes([100, len(name)]))
        expect("name", reply[6:], name)

    reply = ask(ident + bytes([1]))
    if reply:
        expect("address answer length", len(reply), 13)
        expect("address", reply[:5 + 6], ident + bytes([101]) + bytes.fromhex(args.address))
        expect("address padding", reply[11:], b"\0\0")

    for port, wanted in ((args.offset + 59, b"1"), (args.offset + 60, b"0"), (args.offset - 1, b"0"),
                         (args.offset, b"1")):
        reply = ask(ident + bytes([2]) + struct.pack("<I", port) + b"ignored")
        if reply:
            expect("port %d mapped" % port, reply, ident + bytes([102]) + wanted)

    for port, wanted in ((1, args.offset), (60, args.offset + 59), (0, 0), (61, 0)):
        reply = ask(ident + bytes([3]) + struct.pack("<H", port))
        if reply:
            expect("routed port %d" % port, reply, ident + bytes([103]) + struct.pack("<I", wanted))

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
