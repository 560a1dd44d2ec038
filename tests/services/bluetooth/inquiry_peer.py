#!/usr/bin/env python3
"""Plays the devices an inquiry finds: one UDP queries socket on the loopback per --peer, each
answering the query protocol's questions from its datagram tables (request: 4-byte id, question
code; answer: the same id, code + 100, then for code 0 a length byte and the UTF-8 name, for
code 1 the 6 address bytes and 2 more), or keeping silent as its description says.

A description is a comma-separated list: "silent" answers nothing; "address=HEX16" gives the 8
bytes of the address answer; "name=HEX" gives the name bytes (hex, any bytes); "noname" leaves
the name question unanswered. Prints "peer0 PORT peer1 PORT ..." once every socket listens; a
datagram "quit" to any of them makes it print "asked peerN CODE" for every question, in
order, and exit."""

import argparse
import select
import socket
import sys


def parse(description):
    peer = {"silent": False, "address": None, "name": b"", "noname": False}
    for item in description.split(","):
        if item == "silent":
            peer["silent"] = True
        elif item == "noname":
            peer["noname"] = True
        elif item.startswith("address="):
            peer["address"] = bytes.fromhex(item[len("address="):])
            if len(peer["address"]) != 8:
                raise SystemExit("an address answer is 8 bytes: " + item)
        elif item.startswith("name="):
            peer["name"] = bytes.fromhex(item[len("name="):])
        elif item:
            raise SystemExit("unknown peer item: " + item)
    return peer


def answer(peer, request):
    """The answer to a request, or None when the peer keeps silent."""
    ident, code = request[:4], request[4]
    if peer["silent"]:
        return None
    if code == 0 and not peer["noname"]:
        return ident + bytes([100, len(peer["name"])]) + peer["name"]
    if code == 1 and peer["address"] is not None:
        return ident + bytes([101]) + peer["address"]
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--peer", action="append", default=[], help="one device's description")
    args = parser.parse_args()

    peers = [parse(d) for d in args.peer]
    sockets = []
    for _ in peers:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
        sockets.append(sock)
    print(" ".join("peer%d %d" % (i, s.getsockname()[1]) for i, s in enumerate(sockets)), flush=True)

    asked = []
    while sockets:
        ready, _, _ = select.select(sockets, [], [])
        done = False
        for sock in ready:
            data, source = sock.recvfrom(4096)
            if data == b"quit":
                done = True
                break
            if len(data) < 5:
                continue
            index = sockets.index(sock)
            asked.append("asked peer%d %d" % (index, data[4]))
            reply = answer(peers[index], data)
            if reply is not None:
                sock.sendto(reply, source)
        if done:
            break
    for line in asked:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
