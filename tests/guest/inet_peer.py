#!/usr/bin/env python3
"""Runs a guest program of the internet family and plays its loopback peer: once the program
prints its TCP port, connects and sends 100 bytes in two segments of 60 and 40, reads back the
echo; once it prints its UDP port, sends a datagram and reads the answer. With --stall it only
connects (--connections times, with a small receive buffer) and reads nothing until the program
has ended; then each connection must end, in a reset or after the start of the programs' pattern.
Other lines name a port and what to do with it:
- "reader port: N" (and "late reader port: N", which starts reading a second after it
  connected, and "slow reader port: N", which reads 1 KiB a second through an 8 KiB receive
  buffer): connects, reads until the stream ends, checks the bytes against the programs'
  pattern (byte i is i * 13 modulo 256), then connects again and sends its account, such as
  "8388608 bytes, end of stream, as sent";
- "exit reader port: N": connects and reads 64 KiB every 10 ms (a few MiB a second, so that
  the program ends while its host still holds much of what it was sent), and once the program
  has ended adds its account to the program's output as a line "exit reader: ACCOUNT";
- "ender port: N": connects, sends 60 bytes (byte i is i * 7 + 3) and ends the stream;
- "empty datagram port: N": sends an empty datagram to it.
Checks the bytes, the exit status, the program's standard output (with the port numbers
masked) against a file, and with --max-rss-mb the program's peak memory."""
import argparse
import os
import re
import resource
import socket
import subprocess
import sys
import threading
import time


def read_stream(conn: socket.socket, delay: float, piece: int, pause: float) -> str:
    """Reads the stream until it ends, `piece` bytes at most at a time with `pause` seconds
    between reads: the account of what came."""
    time.sleep(delay)
    got = bytearray()
    ending = "end of stream"
    try:
        while True:
            chunk = conn.recv(piece)
            if not chunk:
                break
            got += chunk
            time.sleep(pause)
    except ConnectionResetError:
        ending = "reset"
    except socket.timeout:
        ending = "no end"
    conn.close()
    cycle = bytes((i * 13) & 0xFF for i in range(256))
    expected = (cycle * (len(got) // 256 + 1))[:len(got)]
    verdict = "as sent" if got == expected else "corrupted"
    return f"{len(got)} bytes, {ending}, {verdict}"


def read_and_report(conn: socket.socket, port: int, delay: float, piece: int, pause: float) -> None:
    """Reads the stream until it ends, then tells the program on a new connection what came."""
    account = read_stream(conn, delay, piece, pause)
    report = socket.create_connection(("127.0.0.1", port), timeout=20)
    report.sendall(account.encode())
    report.close()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--expected", required=True, help="file holding the expected standard output")
    parser.add_argument("--stall", action="store_true", help="connect and never read")
    parser.add_argument("--connections", type=int, default=1, help="connections a stalled peer makes")
    parser.add_argument("--timeout", type=float, default=45, help="seconds after which the program is killed")
    parser.add_argument("--max-rss-mb", type=int, help="most resident memory the program may reach, in MiB")
    parser.add_argument("--max-rss-mb-asan", type=int,
                        help="the same under AddressSanitizer (twice --max-rss-mb when not given)")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="the program under ulmaro-exe-run")
    args = parser.parse_args()
    command = args.command[1:] if args.command and args.command[0] == "--" else args.command
    with open(args.expected, encoding="utf-8") as f:
        expected = f.read()

    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # A guard against a hang: the program is killed, and the check fails.
    killer = threading.Timer(args.timeout, proc.kill)
    killer.start()
    errors = []
    threading.Thread(target=lambda: errors.append(proc.stderr.read()), daemon=True).start()
    lines = []
    failures = []
    payload = bytes((i * 7 + 3) & 0xFF for i in range(100))
    stalled = []
    readers = []
    exit_accounts = []
    for line in proc.stdout:
        named = re.fullmatch(r"(late reader|slow reader|exit reader|reader|ender|empty datagram) port: (\d+)\n", line)
        if named:
            kind, port = named.group(1), int(named.group(2))
            if kind == "empty datagram":
                dgram = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                dgram.sendto(b"", ("127.0.0.1", port))
                dgram.close()
            elif kind == "ender":
                conn = socket.create_connection(("127.0.0.1", port), timeout=20)
                conn.sendall(bytes((i * 7 + 3) & 0xFF for i in range(60)))
                conn.close()
            elif kind == "exit reader":
                conn = socket.create_connection(("127.0.0.1", port), timeout=30)
                reader = threading.Thread(
                    target=lambda c=conn: exit_accounts.append(read_stream(c, 0, 64 << 10, 0.01)))
                reader.start()
                readers.append(reader)
            elif kind == "slow reader":
                conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
                conn.settimeout(30)
                conn.connect(("127.0.0.1", port))
                reader = threading.Thread(target=read_and_report, args=(conn, port, 0, 1024, 1.0))
                reader.start()
                readers.append(reader)
            else:
                conn = socket.create_connection(("127.0.0.1", port), timeout=30)
                reader = threading.Thread(target=read_and_report,
                                          args=(conn, port, 1.0 if kind == "late reader" else 0, 1 << 20, 0))
                reader.start()
                readers.append(reader)
            lines.append(line)
            continue
        lines.append(line)
        tcp = re.fullmatch(r"port: (\d+)\n", line)
        udp = re.fullmatch(r"udp port: (\d+)\n", line)
        if tcp and args.stall:
            for _ in range(args.connections):
                peer = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                peer.settimeout(20)
                peer.connect(("127.0.0.1", int(tcp.group(1))))
                stalled.append(peer)
        elif tcp:
            conn = socket.create_connection(("127.0.0.1", int(tcp.group(1))), timeout=20)
            conn.sendall(payload[:60])
            time.sleep(0.05)
            conn.sendall(payload[60:])
            echoed = b""
            while len(echoed) < 100:
                chunk = conn.recv(100 - len(echoed))
                if not chunk:
                    break
                echoed += chunk
            if echoed != payload:
                failures.append(f"echo differs: {echoed!r}")
            conn.close()
        elif udp:
            dgram = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            dgram.settimeout(20)
            dgram.bind(("127.0.0.1", 0))
            dgram.sendto(b"hello over udp", ("127.0.0.1", int(udp.group(1))))
            try:
                answer, _ = dgram.recvfrom(100)
                if answer != b"hello over udp":
                    failures.append(f"datagram answer differs: {answer!r}")
            except socket.timeout:
                failures.append("no datagram answer")
            dgram.close()
    status = proc.wait()
    killer.cancel()
    for reader in readers:
        reader.join()
    lines += [f"exit reader: {account}\n" for account in exit_accounts]
    for peer in stalled:
        try:
            # The program's end closes every connection it left open. What the host socket
            # already holds is delivered and the stream ends; a connection of which bytes were
            # still queued before the host socket when the emulation ended is reset instead.
            # Which of the two happens depends on how far the host's socket buffers had grown,
            # so either is right, as long as what arrived is the start of what was sent; a
            # connection left open is not.
            total = 0
            while chunk := peer.recv(65536):
                if chunk != bytes((i * 13) & 0xFF for i in range(total, total + len(chunk))):
                    failures.append(f"a stalled connection's bytes differ from what was sent after {total}")
                    break
                total += len(chunk)
        except ConnectionResetError:
            pass
        except socket.timeout:
            failures.append("a stalled connection stayed open")
        peer.close()
    # The largest peak of the children waited for: the one program.
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    if args.max_rss_mb is not None:
        # AddressSanitizer's shadow memory and freed-block quarantine come on top (the sanitized
        # runs set its options).
        bound = args.max_rss_mb
        if "ASAN_OPTIONS" in os.environ:
            bound = args.max_rss_mb_asan or args.max_rss_mb * 2
        if peak_mb > bound:
            failures.append(f"peak resident memory {peak_mb:.0f} MiB, at most {bound} MiB expected")
    got = re.sub(r"^(.*port): \d+$", r"\1: N", "".join(lines), flags=re.M)
    if got != expected:
        failures.append("output differs\n--- expected\n" + expected + "--- got\n" + got)
    if status != 0:
        failures.append(f"exit status {status}")
    if failures:
        print("\n".join(failures))
        print("--- standard error\n" + "".join(errors)[-4000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
