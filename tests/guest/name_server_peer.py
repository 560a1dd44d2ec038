#!/usr/bin/env python3
"""Runs a program under ulmaro-exe-run with a name server of its own: inside a new user, network
and mount namespace (unshare), with the loopback up and a resolv.conf bound over the host's that
names 127.0.0.1, a UDP name server on port 53 keeps every query for a name under "stall." and
answers "late.test" with 10.4.5.6 half a second after it is asked (other names get no such
name). The host resolver gives up on a stalled name after 8 s, and the run ends only then:
libuv's workers finish their look-ups before the process exits. Checks the program's standard
output against a file and its exit status (0)."""
import argparse
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

INSIDE = "ULMARO_NAME_SERVER_INSIDE"


def question_name(query):
    labels, at = [], 12
    while at < len(query) and query[at] != 0:
        labels.append(query[at + 1:at + 1 + query[at]].decode("ascii", "replace"))
        at += query[at] + 1
    return ".".join(labels), at + 5


def serve(sock):
    while True:
        query, sender = sock.recvfrom(512)
        if len(query) <= 12:
            continue
        name, end = question_name(query)
        if name.startswith("stall."):
            continue
        qtype = struct.unpack(">H", query[end - 4:end - 2])[0]
        header = query[:2] + b"\x81\x80" + b"\x00\x01"
        if name == "late.test" and qtype == 1:
            record = b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04" + bytes([10, 4, 5, 6])
            reply = header + b"\x00\x01\x00\x00\x00\x00" + query[12:end] + record
            threading.Timer(0.5, sock.sendto, (reply, sender)).start()
        else:
            # No such name.
            reply = query[:2] + b"\x81\x83" + b"\x00\x01" + b"\x00\x00\x00\x00\x00\x00" + query[12:end]
            sock.sendto(reply, sender)


def inside(args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory() as folder:
        conf = os.path.join(folder, "resolv.conf")
        with open(conf, "w", encoding="ascii") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:8 attempts:1\n")
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        subprocess.run(["mount", "--bind", conf, "/etc/resolv.conf"], check=True)
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 53))
        threading.Thread(target=serve, args=(sock,), daemon=True).start()
        try:
            result = subprocess.run(args.command, capture_output=True, timeout=45)
        except subprocess.TimeoutExpired:
            print("timed out: " + " ".join(args.command))
            return 1
    with open(args.expected, "rb") as f:
        expected = f.read()
    failures = []
    if result.stdout != expected:
        failures.append("output differs\n--- expected\n" + expected.decode(errors="replace") + "--- got\n" +
                        result.stdout.decode(errors="replace"))
    if result.returncode != 0:
        failures.append("exit status %d" % result.returncode)
    if failures:
        print("\n".join(failures))
        print("--- standard error\n" + result.stderr.decode(errors="replace")[-4000:])
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--expected", required=True, help="file holding the expected standard output")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="the program under ulmaro-exe-run")
    args = parser.parse_args()
    if args.command and args.command[0] == "--":
        args.command = args.command[1:]
    if os.environ.get(INSIDE):
        return inside(args)
    environment = dict(os.environ, **{INSIDE: "1"})
    try:
        return subprocess.run(["unshare", "--user", "--map-root-user", "--net", "--mount", sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:], env=environment).returncode
    except OSError as error:
        print("cannot enter a private namespace: %s" % error)
        return 1


if __name__ == "__main__":
    sys.exit(main())
