#!/usr/bin/env python3
"""Runs two instances of the system as mutual Bluetooth friends on the loopback (discovery mode
1, port offsets 15000 and 16000): the peer program first, until it prints "waiting", then the
inquiring program to its end, after which the peer is stopped. The peer's virtual device
address is learnt by asking its queries socket the address question of the query protocol
(request: a 4-byte id and code 1; answer: the same id, 101 and the 6 address bytes then 2
more); "{address}" in the expected file stands for it in hex. Exits 0 when the inquirer's
standard output equals the expected file, else prints what differed and exits 1."""

import argparse
import socket
import subprocess
import sys
import tempfile
import threading


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def instance(runner, program, offset, own_port, friend_port):
    friends = '[{address: "127.0.0.1", port: %d}]' % friend_port
    return [runner, "--set", "btnet-discovery-mode=1", "--set", "btnet-port-offset=%d" % offset,
            "--set", "internet-bluetooth-port=%d" % own_port, "--set", "internet-bluetooth-friends=" + friends,
            program]


def ask_address(port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(1)
        ident = b"\x51\x52\x53\x54"
        for _ in range(10):
            sock.sendto(ident + bytes([1]), ("127.0.0.1", port))
            try:
                data, _ = sock.recvfrom(2048)
            except socket.timeout:
                continue
            if data[:5] == ident + bytes([101]) and len(data) >= 11:
                return data[5:11].hex()
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runner", required=True, help="the ulmaro-exe-run program")
    parser.add_argument("--inquirer", required=True, help="the inquiring kit program (ELF)")
    parser.add_argument("--peer", required=True, help="the kit program of the device it finds (ELF)")
    parser.add_argument("--expected", required=True, help="the file the inquirer's output must equal")
    args = parser.parse_args()

    port_a, port_b = free_udp_port(), free_udp_port()
    while port_b == port_a:
        port_b = free_udp_port()
    failures = []
    # The peer's warnings go to a file: a pipe nobody reads while it runs could fill and stop it.
    peer_errors = tempfile.TemporaryFile(mode="w+")
    peer = subprocess.Popen(instance(args.runner, args.peer, 16000, port_b, port_a), stdout=subprocess.PIPE,
                            stderr=peer_errors, text=True)
    peer_output = []
    ready = threading.Event()

    def read_peer():
        for line in peer.stdout:
            peer_output.append(line)
            if line.strip() == "waiting":
                ready.set()
        ready.set()

    reader = threading.Thread(target=read_peer, daemon=True)
    reader.start()
    try:
        if not ready.wait(60) or peer.poll() is not None:
            peer_errors.seek(0)
            failures.append("the peer did not start: %s%s" % ("".join(peer_output), peer_errors.read()[-2000:]))
            raise RuntimeError
        address = ask_address(port_b)
        if address is None:
            failures.append("the peer's queries socket did not answer")
            raise RuntimeError
        try:
            done = subprocess.run(instance(args.runner, args.inquirer, 15000, port_a, port_b), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, timeout=90)
        except subprocess.TimeoutExpired:
            failures.append("the inquirer did not end")
            raise RuntimeError
        sys.stdout.write(done.stdout)
        if done.returncode != 0:
            failures.append("exit status %d: %s" % (done.returncode, done.stderr[-2000:]))
        with open(args.expected, encoding="utf-8") as f:
            wanted = f.read().replace("{address}", address)
        if wanted != done.stdout:
            failures.append("the output differs from %s (the peer's address is %s)" % (args.expected, address))
    except RuntimeError:
        pass
    finally:
        peer.terminate()
        try:
            peer.wait(10)
        except subprocess.TimeoutExpired:
            peer.kill()
            peer.wait()
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
