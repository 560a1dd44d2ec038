#!/usr/bin/env python3
"""Debugger round trips per second: the same gdb-multiarch script against qemu-arm -g (the
reference) and against the GDB stub of ulmaro-exe-run, both stopped at the same register-only
routine. Rates of 'g', of reading the 4,096 bytes of the routine's code page and of stepi, and their ratios.

Usage: round_trips.py --build BUILD [--count N]
Run by hand; never part of the test run.
"""

import argparse
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "gdbstub"))
import gdb_sessions as kit  # noqa: E402

MEASURE = """set stack-cache off
set code-cache off
python
import time
def rate(command, count):
    start = time.perf_counter()
    for _ in range(count):
        gdb.execute(command, to_string=True)
    return count / (time.perf_counter() - start)
code = int(gdb.parse_and_eval("(unsigned int)&gdb_routine")) & ~0xfff
print("RATE g %%f" %% rate("maint packet g", %(count)d))
print("RATE m4096 %%f" %% rate("dump binary memory /dev/null 0x%%x 0x%%x" %% (code, code + 4096), %(count)d))
print("RATE stepi %%f" %% rate("stepi", %(steps)d))
end
kill
"""


def script(port, prelude, count):
    return (kit.GDB_PRELUDE + prelude + "target remote :%d\nsharedlibrary\nbreak gdb_routine\ncontinue\ndelete\n"
            % port + MEASURE % {"count": count, "steps": min(count, 20)})


def rates(output):
    found = dict((name, float(value)) for name, value in re.findall(r"^RATE (\w+) ([0-9.]+)$", output, re.M))
    if len(found) != 3:
        raise kit.Failure("no rates in gdb's output:\n%s" % output[-3000:])
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--count", type=int, default=300)
    args = parser.parse_args()
    paths = kit.Paths(args.build, Path(__file__).resolve().parents[2])

    port = kit.free_port()
    qemu = kit.subprocess.Popen(["qemu-arm", "-cpu", "arm1136", "-g", str(port), str(paths.routine)],
                                stdout=kit.subprocess.PIPE, stderr=kit.subprocess.PIPE)
    try:
        kit.wait_for_listener(port, qemu)
        reference = rates(kit.run_gdb(script(port, "file %s\n" % paths.routine, args.count), timeout=600))
    finally:
        qemu.kill()
        qemu.communicate()

    emulator = kit.Emulator(paths)
    try:
        emulator.wait_listening()
        with kit.tempfile.TemporaryDirectory() as folder:
            ours = rates(kit.run_gdb(script(emulator.port, kit.solib_folder(paths, folder), args.count), timeout=600))
    finally:
        emulator.kill()

    print("%-8s %14s %14s %8s" % ("request", "qemu-arm -g/s", "stub/s", "ratio"))
    for name in ("g", "m4096", "stepi"):
        print("%-8s %14.0f %14.0f %8.2f" % (name, reference[name], ours[name], reference[name] / ours[name]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
