#!/usr/bin/env python3
"""Real mDNS peers for the LAN discovery tests, on Debian's dnspython and zeroconf.

  describe FILE...   parses each message with dnspython and prints its header line ("id=",
                     "flags="), one "q NAME TYPE CLASS" line per question and one
                     "r NAME TYPE CLASS flush=0|1 ttl=N DATA..." line per record (TXT strings
                     as hex), then "room=" and the SHA-256 of --room when given
  browse             browses for "_ulmaro._udp.local." with zeroconf and prints one line per
                     instance it resolves: "NAME PORT ADDRESSES key=HEX..."
  send FILE          sends the file's bytes as one UDP datagram from a chosen source address
                     and port, and prints "FROM PORT HEX" for an answer that comes back in time
"""

import argparse
import hashlib
import socket
import sys
import time


def describe(path, room):
    import dns.message
    import dns.rdata
    import dns.rdataclass

    with open(path, "rb") as f:
        wire = f.read()
    message = dns.message.from_wire(wire)
    lines = ["id=%d flags=0x%04x" % (message.id, message.flags)]
    lines += ["q %s %d %d" % (q.name.to_text(), int(q.rdtype), int(q.rdclass)) for q in message.question]
    for section in (message.answer, message.authority, message.additional):
        for rrset in section:
            for rd in rrset:
                klass = int(rrset.rdclass)
                raw = rd.to_wire()
                # The cache-flush bit makes an unknown class for dnspython: decode as IN.
                parsed = dns.rdata.from_wire(dns.rdataclass.IN, rrset.rdtype, raw, 0, len(raw))
                if rrset.rdtype == 12:
                    data = [parsed.target.to_text()]
                elif rrset.rdtype == 33:
                    data = [str(parsed.priority), str(parsed.weight), str(parsed.port), parsed.target.to_text()]
                elif rrset.rdtype == 16:
                    data = [s.hex() for s in parsed.strings]
                elif rrset.rdtype == 1:
                    data = [parsed.address]
                else:
                    data = [raw.hex()]
                lines.append(" ".join(["r", rrset.name.to_text(), str(int(rrset.rdtype)), str(klass & 0x7FFF),
                                       "flush=%d" % (1 if klass & 0x8000 else 0), "ttl=%d" % rrset.ttl] + data))
    if room is not None:
        lines.append("room=" + hashlib.sha256(room.encode()).hexdigest())
    return "\n".join(lines)


def browse(seconds, count):
    from zeroconf import ServiceBrowser, ServiceListener, Zeroconf

    found = {}

    class listener(ServiceListener):
        def add_service(self, zc, type_, name):
            info = zc.get_service_info(type_, name, timeout=3000)
            if info is not None:
                found[name] = " ".join([name, str(info.port), ",".join(info.parsed_addresses())] +
                                       ["%s=%s" % (k.decode(), (v or b"").hex()) for k, v in sorted(info.properties.items())])

        def update_service(self, zc, type_, name):
            pass

        def remove_service(self, zc, type_, name):
            pass

    zc = Zeroconf()
    try:
        ServiceBrowser(zc, "_ulmaro._udp.local.", listener())
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and len(found) < count:
            time.sleep(0.1)
    finally:
        zc.close()
    for entry in found.values():
        print(entry)


def send(path, bind, port, to, to_port, wait):
    with open(path, "rb") as f:
        data = f.read()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((bind, port))
    s.settimeout(wait)
    s.sendto(data, (to, to_port))
    try:
        answer, sender = s.recvfrom(9000)
        print(sender[0], sender[1], answer.hex())
    except socket.timeout:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("describe", help="parse messages with dnspython")
    p.add_argument("files", nargs="+")
    p.add_argument("--room", help="also print the SHA-256 of this room string")
    p = commands.add_parser("browse", help="browse for instances with zeroconf")
    p.add_argument("--seconds", type=float, default=10, help="give up after this long")
    p.add_argument("--count", type=int, default=1, help="stop once this many instances resolved")
    p = commands.add_parser("send", help="send one datagram and print the answer")
    p.add_argument("file")
    p.add_argument("--bind", default="0.0.0.0", help="source address")
    p.add_argument("--port", type=int, default=0, help="source port")
    p.add_argument("--to", required=True, help="destination address")
    p.add_argument("--to-port", type=int, default=5353)
    p.add_argument("--wait", type=float, default=2, help="how long to wait for an answer")
    args = parser.parse_args()

    if args.command == "describe":
        for path in args.files:
            print(describe(path, args.room))
    elif args.command == "browse":
        browse(args.seconds, args.count)
    else:
        send(args.file, args.bind, args.port, args.to, args.to_port, args.wait)
    return 0


if __name__ == "__main__":
    sys.exit(main())
