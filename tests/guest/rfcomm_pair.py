#!/usr/bin/env python3
"""Runs two instances of ulmaro-exe-run that know each other as Bluetooth netplay friends
(mode 1, their own port offsets and queries ports) on loopback: the listening kit program on
instance A first, the connecting one on instance B once A listens (or, with --peer-first, B
first and A at once, for a listener that inquires before it listens). Both outputs are compared
with their expected files after each instance's random device address is replaced by <A> or
<B>; the address B chose, the remote names and the local names must agree across the two."""

import argparse
import os
import re
import sys

# The process handling shared with the inquiry pair lives beside that test; importing it
# leaves no compiled file in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "services", "bluetooth"))
from pair_instances import free_udp_port, instance_command, running  # noqa: E402


def device_after(lines, heading):
    """The device address printed in the block that starts with the heading."""
    for i, line in enumerate(lines):
        if line.startswith(heading):
            for later in lines[i + 1:]:
                m = re.match(r"\s+device: ([0-9a-f]{12})$", later)
                if m:
                    return m.group(1)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runner", required=True, help="the ulmaro-exe-run binary")
    parser.add_argument("--listen", required=True, help="the listening kit program (instance A)")
    parser.add_argument("--echo", required=True, help="the connecting kit program (instance B)")
    parser.add_argument("--expected-listen", required=True, help="A's expected output")
    parser.add_argument("--expected-echo", required=True, help="B's expected output")
    parser.add_argument("--offsets", default="25000,26000", help="the two port offsets, A's first")
    parser.add_argument("--peer-first", action="store_true",
                        help="start the connecting instance first (the listener inquires for it)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds each instance may run")
    args = parser.parse_args()

    offset_a, offset_b = (int(x) for x in args.offsets.split(","))
    queries_a = free_udp_port()
    queries_b = free_udp_port(taken=(queries_a,))

    def start_b():
        return running(instance_command(args.runner, args.echo, offset_b, queries_b, queries_a))

    b = start_b() if args.peer_first else None
    a = running(instance_command(args.runner, args.listen, offset_a, queries_a, queries_b),
                is_ready=lambda line: line.startswith("listen:"))
    if b is None:
        a.ready.wait(args.timeout)
        b = start_b()
    b.finish(args.timeout)
    a.finish(args.timeout)
    a_lines = a.output()
    b_lines = b.output()

    failures = []
    address_a = device_after(a_lines, "local name")
    address_b = device_after(b_lines, "local name")
    if not address_a or not address_b:
        failures.append("an instance printed no local name")
    else:
        if device_after(b_lines, "select device") != address_a:
            failures.append("B did not choose A's address")
        if device_after(b_lines, "remote name") != address_a:
            failures.append("B's remote name is not A's address")
        if device_after(a_lines, "remote name") != address_b:
            failures.append("A's remote name is not B's address")
        if any(line.startswith("inquiry") for line in a_lines) and device_after(a_lines, "inquiry") != address_b:
            failures.append("A's inquiry did not find B's address")
        if address_a == address_b:
            failures.append("both instances have the same address")

    def masked(lines):
        text = "\n".join(lines) + "\n"
        if address_a:
            text = text.replace(address_a, "<A>")
        if address_b:
            text = text.replace(address_b, "<B>")
        return text

    for name, lines, expected_file, code in (("A", a_lines, args.expected_listen, a.process.returncode),
                                             ("B", b_lines, args.expected_echo, b.process.returncode)):
        with open(expected_file, encoding="utf-8") as f:
            expected = f.read()
        got = masked(lines)
        if got != expected:
            failures.append("instance %s printed:\n%s\nexpected:\n%s" % (name, got, expected))
        if code != 0:
            failures.append("instance %s exited with %s" % (name, code))
    if failures:
        for f in failures:
            print(f)
        print("A's log:\n" + a.log())
        print("B's log:\n" + b.log())
        return 1
    print("both instances printed what they expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
