#!/usr/bin/env python3
"""Plays the peer of a Bluetooth query asker: a UDP queries socket on the loopback that answers
the query protocol's questions as its byte tables say (request: 4-byte id, question code,
parameter, little-endian; answer: the same id, code + 100, answer data), or misbehaves in the
way the mode names. Prints "port N" once it listens; a datagram "quit" makes it print every
datagram it got ("got HEX", in order) and exit."""

import argparse
import socket
import struct
import sys

ADDRESS = bytes.fromhex("010203040506")


def answer(request, name=b"peer"):
    """The proper answer to a request, or None for a question this peer does not know."""
    ident, code, parameter = request[:4], request[4], request[5:]
    if code == 0:
        return ident + bytes([100, len(name)]) + name
    if code == 1:
        return ident + bytes([101]) + ADDRESS + b"\0\0"
    if code == 2:
        (port,) = struct.unpack("<I", parameter[:4])
        return ident + bytes([102]) + (b"1" if port == 15000 else b"0")
    if code == 3:
        (port,) = struct.unpack("<H", parameter[:2])
        return ident + bytes([103]) + struct.pack("<I", 35000 + port)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--mode", required=True,
                        choices=["silent", "third", "wrong", "bare", "short", "name200", "echo"],
                        help="silent: never answer; third: answer only the third sending of a "
                             "request; wrong: answer with another id, from another socket and "
                             "with 3 bytes first, properly on the second sending; bare: answer "
                             "the first sending with the id alone, properly the second; short: answer "
                             "the address question with 6 bytes and no padding; name200: a "
                             "200-byte name; echo: answer every question at once")
    args = parser.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    print("port %d" % sock.getsockname()[1], flush=True)

    got = []
    sendings = {}
    while True:
        data, source = sock.recvfrom(4096)
        if data == b"quit":
            break
        got.append(data)
        if len(data) < 5:
            continue
        key = data[:4]
        sendings[key] = sendings.get(key, 0) + 1
        count = sendings[key]
        proper = answer(data, name=bytes(range(65, 65 + 26)) * 7 + b"ABCDEFGHIJKLMNOPQR"
                        if args.mode == "name200" else b"peer")
        if args.mode == "silent" or proper is None:
            continue
        if args.mode == "third":
            if count == 3:
                sock.sendto(proper, source)
        elif args.mode == "wrong":
            wrong_id = struct.pack("<I", struct.unpack("<I", data[:4])[0] ^ 0xFFFFFFFF)
            sock.sendto(wrong_id + proper[4:], source)
            other.sendto(proper, source)
            sock.sendto(proper[:3], source)
            if count == 2:
                sock.sendto(proper, source)
        elif args.mode == "bare":
            sock.sendto(data[:4] if count == 1 else proper, source)
        elif args.mode == "short":
            sock.sendto(data[:4] + bytes([101]) + ADDRESS, source)
        else:
            sock.sendto(proper, source)

    for data in got:
        print("got " + data.hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
