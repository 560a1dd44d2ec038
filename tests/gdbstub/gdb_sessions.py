#!/usr/bin/env python3
"""The GDB stub as users meet it: a kit program under ulmaro-exe-run with the stub enabled,
driven by a raw socket client or by gdb-multiarch, beside qemu-arm -g as the reference.

Usage: gdb_sessions.py --build BUILD --source SOURCE CASE
Cases: framing, commands, session, qemu_steps, loopback_only, namespace, disconnect, setup_returns.
Exit status 0 on success, 1 on a failed check, 77 when the case cannot run here (said why).
"""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIP = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def checksum(payload):
    return sum(payload) & 0xFF


def frame(payload):
    if isinstance(payload, str):
        payload = payload.encode("latin-1")
    return b"$" + payload + b"#%02x" % checksum(payload)


class Paths:
    def __init__(self, build, source):
        self.build = Path(build).resolve()
        self.source = Path(source).resolve()
        self.exe_run = self.build / "tests/guest/exe_run/ulmaro-exe-run"
        e32 = self.build / "guest/e32"
        self.target = e32 / "gdb_target.exe.elf"
        self.target_image = e32 / "gdb_target.exe"
        self.lib = e32 / "gdb_lib.dll.elf"
        self.routine = self.build / "guest/gdb_routine.elf"


def listening_address(port):
    """The local address of a listening socket on the port, as /proc shows it, or None."""
    needle = ":%04X" % port
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if fields[1].endswith(needle) and fields[3] == "0A":
                return fields[1]
    return None


def wait_for_listener(port, process, deadline=30.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        found = listening_address(port)
        if found:
            return found
        check(process.poll() is None, "the process ended before listening")
        time.sleep(0.05)
    raise Failure("nothing listened on port %d" % port)


class Emulator:
    """ulmaro-exe-run with the stub enabled on a free port."""

    def __init__(self, paths, extra=(), port=None, wrapper=()):
        self.port = port or free_port()
        args = list(wrapper) + [str(paths.exe_run), "--set", "enable-gdb-stub=true", "--set", "gdb-port=%d" % self.port]
        args += list(extra) + [str(paths.target), str(paths.lib)]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def connect(self, host="127.0.0.1", deadline=30.0):
        """A client socket once the stub listens."""
        end = time.monotonic() + deadline
        while True:
            try:
                return socket.create_connection((host, self.port), timeout=10)
            except OSError:
                if self.process.poll() is not None:
                    raise Failure("ulmaro-exe-run ended with %d before a client could connect: %s"
                                  % (self.process.returncode, self.process.stderr.read().decode(errors="replace")))
                if time.monotonic() > end:
                    raise Failure("the stub never listened on port %d" % self.port)
                time.sleep(0.05)

    def wait_listening(self, deadline=30.0):
        """Waits, without connecting, until the port is in the listening state."""
        try:
            return wait_for_listener(self.port, self.process, deadline)
        except Failure:
            if self.process.poll() is not None:
                raise Failure("ulmaro-exe-run ended with %d before listening: %s"
                              % (self.process.returncode, self.process.stderr.read().decode(errors="replace")))
            raise

    def finish(self, timeout=60):
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
            raise Failure("ulmaro-exe-run did not end: %s" % err.decode(errors="replace"))
        return self.process.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


class Client:
    """A raw remote-protocol client."""

    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def read_until(self, predicate):
        while not predicate(self.pending):
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Failure("connection closed; had %r" % self.pending[:200])
            self.pending += chunk

    def ack(self):
        self.read_until(lambda b: len(b) >= 1)
        byte, self.pending = self.pending[:1], self.pending[1:]
        return byte

    def reply(self):
        """The next framed reply, its checksum checked."""
        self.read_until(lambda b: b"$" in b and b"#" in b[b.index(b"$"):] and
                        len(b) >= b.index(b"#", b.index(b"$")) + 3)
        start = self.pending.index(b"$")
        check(start == 0, "stray bytes before a reply: %r" % self.pending[:start])
        end = self.pending.index(b"#")
        payload = self.pending[1:end]
        digits = self.pending[end + 1:end + 3]
        self.pending = self.pending[end + 3:]
        check(int(digits, 16) == checksum(payload), "bad checksum on %r" % payload[:100])
        self.send(b"+")
        return payload

    def exchange(self, payload):
        self.send(frame(payload))
        check(self.ack() == b"+", "no acknowledgement for %r" % payload)
        return self.reply()


def emulator_client(paths, **kwargs):
    emulator = Emulator(paths, **kwargs)
    return emulator, Client(emulator.connect())


def case_framing(paths):
    emulator, client = emulator_client(paths)
    try:
        rows = [
            # (bytes sent, what comes back first, reply text or None)
            (b"$qTStatus#49", b"+", b"T0"),
            (b"$#00", b"+", None),
            (b"$qTStatus#" + b"%02X" % checksum(b"qTStatus"), b"+", b"T0"),   # upper-case digits
            (b"$qTStatus#00", b"-", None),
            (b"$D#44", b"+", b""),
            (b"$vCont?#49", b"+", b"vCont;c"),
        ]
        for sent, first, reply in rows:
            client.send(sent)
            check(client.ack() == first, "%r: expected %r first" % (sent, first))
            if reply is not None:
                got = client.reply()
                check(got == reply, "%r answered %r, not %r" % (sent, got, reply))
        # "OK" goes out as "$OK#9a".
        client.send(frame("Hg0"))
        client.read_until(lambda b: len(b) >= 7)
        check(client.pending[:7] == b"+$OK#9a", "Hg0 framed as %r" % client.pending[:7])
        client.pending = client.pending[7:]
        client.send(b"+")
        # 10,000 payload bytes are taken (an unknown packet: the empty reply); 10,001 are not.
        check(client.exchange(b"X" * 10000) == b"", "10,000 bytes not taken")
        client.send(frame(b"X" * 10001))
        check(client.ack() == b"-", "10,001 bytes not refused")
        # The stub goes on: the refused packet's tail is read as stray bytes.
        check(client.exchange("qTStatus") == b"T0", "the stub did not go on after the overflow")
        # Replies of 9,996 characters go; one more is refused and nothing is sent. Memory reads
        # give such replies: 4,998 bytes, and the reply that would be one character longer is
        # refused by the length rule instead ('m' answers E01 beyond 4,998 bytes).
        check(len(client.exchange("m70000000,1386")) == 9996, "a 9,996-character reply did not go")
        check(client.exchange("m70000000,1387") == b"E01", "4,999 bytes were read")
        check(client.exchange("qTStatus") == b"T0", "the stub stopped answering")
        client.send(b"-")
        check(client.exchange("qTStatus") == b"T0", "a '-' was taken for a command")
    finally:
        emulator.kill()


def lib_document(client):
    doc = client.exchange("qXfer:libraries:read::0,fff").decode("latin-1")
    check(doc.startswith("l"), "library list not whole: %r" % doc)
    found = re.search(r'<library name="([^"]*gdb_lib\.dll)"><segment address="0x([0-9a-f]+)"/>'
                      r'<segment address="0x([0-9a-f]+)"/></library>', doc, re.I)
    check(found, "gdb_lib.dll with code and data not in %r" % doc)
    return found.group(1), int(found.group(2), 16), int(found.group(3), 16)


def elf_symbols(elf):
    out = subprocess.run(["arm-none-eabi-nm", str(elf)], capture_output=True, text=True, check=True).stdout
    symbols = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    return symbols


def case_commands(paths):
    emulator, client = emulator_client(paths)
    try:
        check(client.exchange("?").startswith(b"T05"), "the first stop is not a SIGTRAP")
        check(client.exchange("g") == b"0" * 400, "'g' without a thread is not all zeros")
        check(client.exchange("Hg0") == b"OK", "Hg0")
        check(client.exchange("Hc-1") == b"OK", "Hc-1")
        regs = client.exchange("g")
        check(len(regs) == 400, "register packet of %d digits" % len(regs))
        check(client.exchange("p19") == regs[128:136], "p19 is not cpsr")
        check(client.exchange("p2a") == regs[392:400], "p2a is not fpscr")
        check(client.exchange("p10") == b"E01", "p10 answered")
        check(client.exchange("m0,0") == b"", "m0,0")
        check(client.exchange("m70000000,1387") == b"E01", "4,999 bytes")
        check(client.exchange("T0") in (b"OK", b"E01"), "T0")
        # The low-address rule: gdb_marker's offset in the executable's data reads the marker.
        symbols = elf_symbols(paths.target)
        offset = symbols["gdb_marker"] - 0x400000
        check(client.exchange("m%x,4" % offset) == b"78563412", "the low-address rule")
        # Breakpoint kinds the four saved bytes cannot hold, and types past 4.
        name, code, data = lib_document(client)
        lib = elf_symbols(paths.lib)
        routine = code + lib["gdb_routine"] - 0x8000
        for request in ("Z0,%x,64" % routine, "Z0,%x,100" % routine, "Z5,%x,4" % routine):
            check(client.exchange(request) == b"E01", "%s answered" % request)
        check(client.exchange("Z4,%x,4" % data) == b"OK", "Z4")
        check(client.exchange("z4,%x,4" % data) == b"OK", "z4")
        # Unmapped memory: zeros for 'm', E01 for 'M'; a partly unmapped write changes nothing.
        check(client.exchange("m10000000,8") == b"0" * 16, "unmapped memory")
        check(client.exchange("M10000000,4:01020304") == b"E01", "'M' to unmapped memory")
        # Host files: no writes, a missing file, a path that tries to climb out of the drive.
        flags_write, flags_create = 1, 0x200
        for path, flags, expected in (
                ("C:\\gdb_new.txt", flags_write | flags_create, b"F-1,D"),
                ("Z:\\sys\\bin\\gdb_target.exe", 2, b"F-1,D"),
                ("C:\\missing.txt", 0, b"F-1,2"),
                ("C:\\..\\..\\..\\etc\\passwd", 0, b"F-1,2")):
            got = client.exchange("vFile:open:%s,%x,1a4" % (path.encode().hex(), flags))
            check(got == expected, "open %s %x answered %r" % (path, flags, got))
        # A path that exists but does not open (a folder) hands out no descriptor.
        folder = client.exchange("vFile:open:%s,0,0" % "Z:\\sys\\bin".encode().hex())
        check(folder.startswith(b"F-1,"), "opening a folder answered %r" % folder)
        fd = client.exchange("vFile:open:%s,0,0" % "Z:\\sys\\bin\\gdb_target.exe".encode().hex())
        check(fd == b"F1", "first open answered %r" % fd)
        check(client.exchange("vFile:close:1") == b"F0", "close refused")
        check(client.exchange("vFile:pread:1,10,0") == b"F-1,16", "a closed descriptor read")
        check(client.exchange("vFile:open:%s,0,0" % "Z:\\sys\\bin\\gdb_target.exe".encode().hex()) == b"F1",
              "a closed slot is not reused")
        # 64 files open at once, then EMFILE (24); a closed one's descriptor serves the next open.
        # Descriptors go in hexadecimal both ways, as every number of the file commands.
        target = "vFile:open:%s,0,0" % "Z:\\sys\\bin\\gdb_target.exe".encode().hex()
        opened = [client.exchange(target) for _ in range(63)]
        check(opened == [b"F%x" % fd for fd in range(2, 65)], "63 more opens answered %r" % opened[-3:])
        check(client.exchange(target) == b"F-1,18", "the 65th open was not refused")
        first = client.exchange("vFile:pread:1,4,0")
        check(first.startswith(b"F04;") and client.exchange("vFile:pread:3a,4,0") == first, "descriptor 58 read")
        check(client.exchange("vFile:close:1f") == b"F0", "close refused")
        check(client.exchange(target) == b"F1f", "the closed descriptor was not reused")
        check(client.exchange(target) == b"F-1,18", "a full table took another")
    finally:
        emulator.kill()


GDB_PRELUDE = """set pagination off
set confirm off
set architecture arm
set osabi none
"""


def run_gdb(script, timeout=120):
    with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as f:
        f.write(script)
        name = f.name
    try:
        done = subprocess.run(["gdb-multiarch", "-nx", "-batch", "-x", name], capture_output=True, text=True,
                              timeout=timeout)
    finally:
        os.unlink(name)
    return done.stdout + done.stderr


def solib_folder(paths, folder):
    """A search folder in which the library's guest name finds its ELF."""
    link = Path(folder) / "gdb_lib.dll"
    link.symlink_to(paths.lib)
    return """set sysroot /nonexistent
set target-file-system-kind dos-based
set solib-search-path %s
""" % folder


def objdump_words(elf, symbol, count):
    """The instruction bytes at a symbol as arm-none-eabi-objdump shows them."""
    out = subprocess.run(["arm-none-eabi-objdump", "-d", "--disassemble=" + symbol, str(elf)],
                         capture_output=True, text=True, check=True).stdout
    words = re.findall(r"^\s*[0-9a-f]+:\s+([0-9a-f]{4,8})\s", out, re.M)
    check(len(words) >= count, "objdump shows no code for %s" % symbol)
    return words[:count]


def bkpt_disassembly(raw, thumb):
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(raw)
        name = f.name
    try:
        args = ["arm-none-eabi-objdump", "-D", "-b", "binary", "-m", "arm"]
        if thumb:
            args.append("-Mforce-thumb")
        return subprocess.run(args + [name], capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(name)


def packet_reply(output, marker):
    """The reply text gdb's 'maint packet' printed after the marker line."""
    found = re.search(r"sending: \"?%s\"?\s*\nreceived: \"([^\"]*)\"" % re.escape(marker), output)
    check(found, "no reply to %s in gdb's output:\n%s" % (marker, output[-3000:]))
    return found.group(1)


PACKETS_AT_SYMBOLS = """python
for symbol, size in (("gdb_routine", 4), ("gdb_lib_mix", 2)):
    address = int(gdb.parse_and_eval("(unsigned int)&%s" % symbol)) & ~1
    print("AT %s %x" % (symbol, address))
    gdb.execute("maint packet m%x,%d" % (address, size))
end
"""


def symbol_packets(output):
    """The bytes each 'maint packet' read showed, in order, per symbol."""
    found = {}
    for symbol, address in re.findall(r"^AT (\w+) ([0-9a-f]+)$", output, re.M):
        found.setdefault(symbol, int(address, 16))
    reads = {}
    for address, reply in re.findall(r'sending: "?m([0-9a-f]+),\d+"?\s*\nreceived: "([^"]*)"', output):
        for symbol, at in found.items():
            if int(address, 16) == at:
                reads.setdefault(symbol, []).append(reply)
    return found, reads


def case_session(paths):
    emulator = Emulator(paths)
    try:
        emulator.wait_listening()
        with tempfile.TemporaryDirectory() as folder:
            fetched = Path(folder) / "fetched.exe"
            script = GDB_PRELUDE + solib_folder(paths, folder) + """set breakpoint always-inserted on
target remote :%d
info registers
info all-registers
sharedlibrary
info sharedlibrary
break gdb_routine
break gdb_lib_mix
%s
continue
info registers pc
delete
%s
remote get Z:/sys/bin/gdb_target.exe %s
continue
""" % (emulator.port, PACKETS_AT_SYMBOLS, PACKETS_AT_SYMBOLS, fetched)
            output = run_gdb(script)
            status, out, err = emulator.finish()
            for register in ["r%d" % i for i in range(13)] + ["sp", "lr", "pc", "cpsr", "fpscr"] + \
                    ["d%d" % i for i in range(16)]:
                check(re.search(r"^%s\s" % register, output, re.M),
                      "info registers lacks %s:\n%s" % (register, output[-3000:]))
            check("warning: Architecture rejected" not in output, "gdb rejected the target description")
            check(re.search(r"^0x[0-9a-f]+\s+0x[0-9a-f]+\s+Yes\s+\S*gdb_lib", output, re.M),
                  "info sharedlibrary does not list gdb_lib.dll:\n%s" % output[-3000:])
            found, reads = symbol_packets(output)
            check(set(reads) == {"gdb_routine", "gdb_lib_mix"} and all(len(r) == 2 for r in reads.values()),
                  "the breakpoint bytes were not read:\n%s" % output[-3000:])
            check(reads["gdb_routine"][0] == "700020e1", "ARM breakpoint bytes %s" % reads["gdb_routine"][0])
            check(reads["gdb_lib_mix"][0] == "00be", "Thumb breakpoint bytes %s" % reads["gdb_lib_mix"][0])
            check("bkpt" in bkpt_disassembly(bytes.fromhex(reads["gdb_routine"][0]), False),
                  "objdump: the ARM bytes are no bkpt")
            check("bkpt" in bkpt_disassembly(bytes.fromhex(reads["gdb_lib_mix"][0]), True),
                  "objdump: the Thumb bytes are no bkpt")
            check(re.search(r"Breakpoint \d, (0x[0-9a-f]+ in )?(gdb_lib_mix|gdb_routine)", output),
                  "continue did not stop at a breakpoint:\n%s" % output[-3000:])
            for symbol, digits in (("gdb_routine", 8), ("gdb_lib_mix", 4)):
                restored = bytes.fromhex(reads[symbol][1])[::-1].hex()
                original = objdump_words(paths.lib, symbol, 1)[0][:digits]
                check(restored == original, "delete restored %s at %s, objdump shows %s" % (restored, symbol, original))
            check(fetched.exists() and fetched.read_bytes() == paths.target_image.read_bytes(),
                  "remote get did not copy the file byte for byte:\n%s" % output[-2000:])
            check(status == 0 and "gdb target done" in out, "the program did not finish: %d %s %s" % (status, out, err))
    finally:
        emulator.kill()


STEPS = 20


def step_script(port, prelude):
    lines = [GDB_PRELUDE + prelude, "target remote :%d" % port, "sharedlibrary", "break gdb_routine", "continue",
             "delete"]
    # The same start for both: the registers the routine reads, and the flags.
    for i in range(13):
        lines.append("set $r%d = 0x%x" % (i, 0x1000 * i + 7))
    lines.append("set $cpsr = 0x10")
    for _ in range(STEPS + 1):
        lines.append("printf \"STEP\\n\"")
        lines.append("info registers r0 r1 r2 r3 r4 r5 r6 r7 r8 r9 r10 r11 r12 pc cpsr")
        lines.append("stepi")
    lines.append("kill")
    return "\n".join(lines) + "\n"


def parse_steps(output):
    states = []
    for block in output.split("STEP\n")[1:]:
        regs = dict(re.findall(r"^(r\d+|pc|cpsr)\s+(0x[0-9a-f]+)", block, re.M))
        if len(regs) == 15:
            states.append({k: int(v, 16) for k, v in regs.items()})
    return states


def case_qemu_steps(paths):
    qemu_port = free_port()
    qemu = subprocess.Popen(["qemu-arm", "-cpu", "arm1136", "-g", str(qemu_port), str(paths.routine)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_for_listener(qemu_port, qemu)
        output = run_gdb(step_script(qemu_port, "file %s\n" % paths.routine))
        reference = parse_steps(output)
    finally:
        qemu.kill()
        qemu.communicate()
    check(len(reference) == STEPS + 1, "qemu-arm gave %d states:\n%s" % (len(reference), output[-3000:]))

    emulator = Emulator(paths)
    try:
        emulator.wait_listening()
        with tempfile.TemporaryDirectory() as folder:
            output = run_gdb(step_script(emulator.port, solib_folder(paths, folder)))
    finally:
        emulator.kill()
    ours = parse_steps(output)
    check(len(ours) == STEPS + 1, "the stub gave %d states:\n%s" % (len(ours), output[-3000:]))
    start_ref, start_ours = reference[0]["pc"], ours[0]["pc"]
    for i, (want, got) in enumerate(zip(reference, ours)):
        for reg in ["r%d" % n for n in range(13)] + ["cpsr"]:
            check(want[reg] == got[reg], "step %d: %s is 0x%x under qemu-arm, 0x%x under the stub"
                  % (i, reg, want[reg], got[reg]))
        check(want["pc"] - start_ref == got["pc"] - start_ours,
              "step %d: pc moved by 0x%x under qemu-arm, 0x%x under the stub"
              % (i, want["pc"] - start_ref, got["pc"] - start_ours))


def refused(host, port):
    try:
        with socket.create_connection((host, port), timeout=5):
            return False
    except OSError:
        return True


def case_loopback_only(paths):
    emulator = Emulator(paths)
    try:
        local = emulator.wait_listening()
        check(local.split(":")[0] == "0100007F", "the stub listens on %s, not 127.0.0.1" % local)
        # Any other local address is refused, loopback ones included.
        check(refused("127.0.0.2", emulator.port), "a connection to 127.0.0.2 was accepted")
        client = Client(emulator.connect())
        check(client.exchange("qTStatus") == b"T0", "loopback refused")
    finally:
        emulator.kill()
    # "gdb-address" moves it.
    emulator = Emulator(paths, extra=["--set", "gdb-address=127.0.0.2"])
    try:
        emulator.wait_listening()
        check(refused("127.0.0.1", emulator.port), "127.0.0.1 accepted with gdb-address 127.0.0.2")
        client = Client(emulator.connect("127.0.0.2"))
        check(client.exchange("qTStatus") == b"T0", "gdb-address 127.0.0.2 refused")
    finally:
        emulator.kill()


def case_namespace(paths):
    """Inside a network namespace with a veth address: the host's own non-loopback address
    is refused by default."""
    probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
    if probe.returncode != 0:
        print("skipped: unprivileged network namespaces are unavailable here (%s); "
              "loopback_only tests the refusal through another local address"
              % probe.stderr.decode(errors="replace").strip())
        return SKIP
    if os.environ.get("GDB_SESSIONS_IN_NAMESPACE") != "1":
        env = dict(os.environ, GDB_SESSIONS_IN_NAMESPACE="1")
        done = subprocess.run(["unshare", "-rn", sys.executable, __file__, "--build", str(paths.build),
                               "--source", str(paths.source), "namespace"], env=env)
        return done.returncode
    setup = ["ip link set lo up", "ip link add gdbva type veth peer name gdbvb", "ip addr add 10.77.0.1/24 dev gdbva",
             "ip link set gdbva up", "ip link set gdbvb up"]
    for command in setup:
        if subprocess.run(command.split(), capture_output=True).returncode != 0:
            print("skipped: cannot make a veth pair in the namespace (%s)" % command)
            return SKIP
    emulator = Emulator(paths)
    try:
        emulator.wait_listening()
        check(refused("10.77.0.1", emulator.port), "a connection to the veth address was accepted")
        client = Client(emulator.connect())
        check(client.exchange("qTStatus") == b"T0", "loopback refused")
    finally:
        emulator.kill()
    return 0


def case_disconnect(paths):
    """A debugger that goes away while the guest is halted with breakpoints in its code: the
    guest runs on its original bytes to its normal end."""
    emulator, client = emulator_client(paths)
    try:
        check(client.exchange("Hg0") == b"OK", "Hg0")
        name, code, data = lib_document(client)
        lib = elf_symbols(paths.lib)
        for symbol, kind in (("gdb_routine", 4), ("gdb_lib_mix", 2)):
            address = code + lib[symbol] - 0x8000
            check(client.exchange("Z0,%x,%d" % (address, kind)) == b"OK", "Z0 at %s" % symbol)
            written = client.exchange("m%x,%d" % (address, kind))
            check(written in (b"700020e1", b"00be"), "%s holds %r" % (symbol, written))
        client.sock.close()
        status, out, err = emulator.finish()
        check(status == 0 and out.strip() == "gdb target done",
              "after the disconnect the program ended with %d: %s %s" % (status, out, err))
    finally:
        emulator.kill()


def case_setup_returns(paths):
    """With no debugger attached the device comes up and the run can be stopped."""
    emulator = Emulator(paths)
    try:
        emulator.wait_listening()
        emulator.process.send_signal(signal.SIGTERM)
        status, out, err = emulator.finish(timeout=30)
        check(status == 128 + signal.SIGTERM and "ulmaro-exe-run: stopped by SIGTERM" in err,
              "SIGTERM while waiting for a debugger: %d %s" % (status, err))
        check(out == "", "the guest ran without a debugger: %r" % out)
    finally:
        emulator.kill()


CASES = {
    "framing": case_framing,
    "commands": case_commands,
    "session": case_session,
    "qemu_steps": case_qemu_steps,
    "loopback_only": case_loopback_only,
    "namespace": case_namespace,
    "disconnect": case_disconnect,
    "setup_returns": case_setup_returns,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    try:
        result = CASES[args.case](Paths(args.build, args.source))
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    return result or 0


if __name__ == "__main__":
    sys.exit(main())
