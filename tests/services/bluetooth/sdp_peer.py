#!/usr/bin/env python3
"""Plays a Bluetooth-over-network peer for SDP on the loopback: a UDP queries socket that
answers the query protocol (device name "peer", the virtual address given, Bluetooth port 1
routed to its TCP port) and a TCP SDP server that reads request PDUs (PDU id, transaction id
and parameter length, big-endian, then the parameters) and answers each with the next reply
of the list. Prints "udp N tcp M" once it listens.

Replies, one per request PDU, in order (the last one repeats):
  ok:HEX      service search response (0x03) with the parameters HEX and the request's id
  attr:HEX    service attribute response (0x05)
  err:CODE    error response (0x01) with the 2-byte code CODE (4 hex digits)
  shorterr    error response with a single parameter byte
  tid+1:HEX   service search response numbered one above the request
  split:HEX   service search response written in two parts, the first ending inside it
  dup:HEX     service search response and an error response of the same id in one write
  none        no answer
  close       the connection is closed instead of answered
  stall       the server reads nothing more on the connection (and answers nothing)

Without --run, a datagram "quit" ends it: it prints "connections N", then "pdu HEX" for every
request PDU and "udp HEX" for every question, in order. With --run, it runs the command (a
{udp} in it becomes the UDP port), ends when the command does, and checks the command's
standard output against --expected."""

import argparse
import socket
import struct
import subprocess
import sys
import threading
import time


def reply_bytes(spec, pdu):
    tid = struct.unpack(">H", pdu[1:3])[0]
    kind, _, data = spec.partition(":")
    params = bytes.fromhex(data) if kind not in ("err", "none", "shorterr", "close") else b""

    def make(pdu_id, number, body):
        return bytes([pdu_id]) + struct.pack(">HH", number & 0xFFFF, len(body)) + body

    if kind == "ok" or kind == "split":
        return [make(3, tid, params)] if kind == "ok" else [make(3, tid, params)[:7], make(3, tid, params)[7:]]
    if kind == "attr":
        return [make(5, tid, params)]
    if kind == "err":
        return [make(1, tid, bytes.fromhex(data))]
    if kind == "shorterr":
        return [make(1, tid, b"\x00")]
    if kind == "tid+1":
        return [make(3, tid + 1, params)]
    if kind == "dup":
        return [make(3, tid, params) + make(1, tid, b"\x00\x02")]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--address", required=True, help="the peer's virtual address, 12 hex digits")
    parser.add_argument("--replies", default="none", help="comma-separated replies (see above)")
    parser.add_argument("--unrouted", action="store_true", help="answer port 0 (no route) for every Bluetooth port")
    parser.add_argument("--expected", help="with --run: the file the command's output must equal")
    parser.add_argument("--run", nargs=argparse.REMAINDER, help="a command to run against this peer")
    args = parser.parse_args()
    address = bytes.fromhex(args.address)
    replies = args.replies.split(",")

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    tcp_port = listener.getsockname()[1]
    udp_port = udp.getsockname()[1]

    lock = threading.Lock()
    pdus = []
    questions = []
    connections = [0]

    def serve_connection(conn):
        buffer = b""
        while True:
            try:
                chunk = conn.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            buffer += chunk
            while len(buffer) >= 5:
                size = 5 + struct.unpack(">H", buffer[3:5])[0]
                if len(buffer) < size:
                    break
                pdu, buffer = buffer[:size], buffer[size:]
                with lock:
                    index = len(pdus)
                    pdus.append(pdu)
                spec = replies[min(index, len(replies) - 1)]
                if spec == "close":
                    conn.close()
                    return
                if spec == "stall":
                    threading.Event().wait()
                parts = reply_bytes(spec, pdu)
                for i, part in enumerate(parts):
                    if i:
                        time.sleep(0.1)
                    conn.sendall(part)

    def accept_loop():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with lock:
                connections[0] += 1
            threading.Thread(target=serve_connection, args=(conn,), daemon=True).start()

    def answer_loop():
        while True:
            data, source = udp.recvfrom(4096)
            if data == b"quit":
                return
            with lock:
                questions.append(data)
            if len(data) < 5:
                continue
            ident, code = data[:4], data[4]
            if code == 0:
                udp.sendto(ident + bytes([100, 4]) + b"peer", source)
            elif code == 1:
                udp.sendto(ident + bytes([101]) + address + b"\0\0", source)
            elif code == 2:
                udp.sendto(ident + bytes([102]) + b"0", source)
            elif code == 3 and len(data) >= 7:
                (port,) = struct.unpack("<H", data[5:7])
                udp.sendto(ident + bytes([103]) + struct.pack("<I", tcp_port if port == 1 and not args.unrouted else 0), source)

    threading.Thread(target=accept_loop, daemon=True).start()
    answers = threading.Thread(target=answer_loop, daemon=True)
    answers.start()

    if args.run:
        command = [part.replace("{udp}", str(udp_port)) for part in args.run]
        if command and command[0] == "--":
            command = command[1:]
        try:
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=90)
        except subprocess.TimeoutExpired:
            print("the command did not end")
            return 1
        sys.stdout.write(done.stdout)
        failures = []
        if done.returncode != 0:
            failures.append("exit status %d: %s" % (done.returncode, done.stderr[-2000:]))
        if args.expected:
            with open(args.expected, encoding="utf-8") as f:
                if f.read() != done.stdout:
                    failures.append("the output differs from " + args.expected)
        with lock:
            if not pdus:
                failures.append("no SDP request reached the peer")
        for failure in failures:
            print(failure)
        return 1 if failures else 0

    print("udp %d tcp %d" % (udp_port, tcp_port), flush=True)
    answers.join()
    with lock:
        print("connections %d" % connections[0])
        for pdu in pdus:
            print("pdu " + pdu.hex())
        for question in questions:
            print("udp " + question.hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
