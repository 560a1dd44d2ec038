#!/usr/bin/env python3
"""Runs two instances of the system as mutual Bluetooth friends on the loopback (discovery mode
1, port offsets 15000 for A and 16000 for B, device names "Phone A" by configuration and
"Phone B" set by B's program): B's program first, until it prints "waiting", then A's; both run
to their ends. Each instance's virtual device address is learnt by asking its queries socket
the address question of the query protocol (request: a 4-byte id and code 1; answer: the same
id, 101, the 6 address bytes and 2 more); "{A}" and "{B}" in the expected files stand for them
in hex. Exits 0 when both standard outputs equal their expected files, else prints what
differed and exits 1."""

import argparse
import os
import socket
import sys
import time

# Importing the shared process handling leaves no compiled file in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pair_instances import free_udp_port, instance_command, running  # noqa: E402


def ask_address(port, seconds):
    """The device address the queries socket at the port gives, or None."""
    ident = b"\x51\x52\x53\x54"
    end = time.monotonic() + seconds
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(0.25)
        while time.monotonic() < end:
            sock.sendto(ident + bytes([1]), ("127.0.0.1", port))
            try:
                data, _ = sock.recvfrom(2048)
            except (socket.timeout, ConnectionRefusedError):
                continue
            if data[:5] == ident + bytes([101]) and len(data) >= 11:
                return data[5:11].hex()
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runner", required=True, help="the ulmaro-exe-run program")
    parser.add_argument("--inquirer", required=True, help="A's kit program (ELF)")
    parser.add_argument("--peer", required=True, help="B's kit program (ELF)")
    parser.add_argument("--expected-inquirer", required=True, help="the file A's output must equal")
    parser.add_argument("--expected-peer", required=True, help="the file B's output must equal")
    parser.add_argument("--timeout", type=float, default=90.0, help="seconds each instance may run")
    args = parser.parse_args()

    port_a = free_udp_port()
    port_b = free_udp_port(taken=(port_a,))
    failures = []
    b = running(instance_command(args.runner, args.peer, 16000, port_b, port_a),
                is_ready=lambda line: line.strip() == "waiting")
    a = None
    addresses = {}
    if not b.ready.wait(args.timeout) or b.process.poll() is not None:
        failures.append("B did not start")
    else:
        addresses["B"] = ask_address(port_b, 10)
        a = running(instance_command(args.runner, args.inquirer, 15000, port_a, port_b, name="Phone A"))
        addresses["A"] = ask_address(port_a, 30)
        for label, who in (("A", a), ("B", b)):
            if not who.finish(args.timeout):
                failures.append("%s did not end" % label)
    if a is None:
        b.finish(1)
    for label, address in sorted(addresses.items()):
        if address is None:
            failures.append("%s's queries socket did not answer" % label)

    for label, who, expected_file in (("A", a, args.expected_inquirer), ("B", b, args.expected_peer)):
        if who is None:
            continue
        got = "".join(who.lines)
        sys.stdout.write("%s:\n%s" % (label, got))
        with open(expected_file, encoding="utf-8") as f:
            wanted = f.read()
        for name, address in addresses.items():
            wanted = wanted.replace("{%s}" % name, address or "?")
        if got != wanted:
            failures.append("%s's output differs from %s" % (label, expected_file))
        if who.process.returncode != 0:
            failures.append("%s's exit status %s: %s" % (label, who.process.returncode, who.log()))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
