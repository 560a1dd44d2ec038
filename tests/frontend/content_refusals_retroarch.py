#!/usr/bin/env python3
"""Content a user loads in a real RetroArch under Xvfb that the core must refuse with a message,
in a bounded amount of memory and disk, or load. Each input is made here, cheaply: a game card
zip with a name of 60,000 characters, a zip of a million entries, a card folder 10,000 levels
deep, an ".n-gage" file that is a FIFO and one that is a link to /dev/zero, a sparse 8 TiB
shortcut without a line end, a sparse 8 TiB variant list in the firmware folder, a zip whose zip64
end record understates its directory of a million entries, a 7z whose 5 MB header lists 20
million, a card name of 478 bytes (within the phone's 256 characters, past the host's 255 bytes),
a card whose names are not ASCII ("Café"), which loads, and a package in a folder named in Latin-1,
which installs. Each run must print its text, end when asked, stay under a resident-memory
bound, and leave the data folder within a few megabytes of where it was; a card refused at its
listing takes no more memory than the refusal of the card with the long name.

Usage: content_refusals_retroarch.py --core CORE --elf PROGRAM.exe.elf --aif REGISTRATION.aif
    --package PACKAGE.sisx
"""
import argparse
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

from firmware_retroarch import expect_in_order, run_retroarch
from readme_commands import outcome, start_xvfb, stop

DEVICE_CODE = "ulmaro-s60"
# RetroArch with the core, llvmpipe and a booted synthetic device holds some 360 MiB; a million
# entries listed ran past 600 MiB, a deep folder's walk or a variant list read whole to
# gigabytes. The address-sanitized build's runtime takes as much again.
MAX_RSS_MB = 512 * (2 if "ASAN_OPTIONS" in os.environ else 1)
# The data folder may gain the device's working files, not what the content would unpack to.
MAX_DATA_GROWTH = 16 << 20
# What listing a refused card may add to RetroArch's peak: a few megabytes, whatever the card's
# header claims (libarchive's table of the million entries of an understated zip64 directory
# took some 160 MiB more).
MAX_LISTING_MB = 64
TIB = 1 << 40


def write_million_zip(path, count=1_000_000, understated=False):
    """A zip of `count` empty stored entries, with zip64 end records: what a zip writer lays out;
    understated, the zip64 end record claims 1 entry in a 54-byte directory (libarchive reads
    every record from the directory's offset anyway)."""
    local = []
    central = []
    offset = 0
    for i in range(count):
        name = b"e%d" % i
        local.append(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, 0, 0, 0, len(name), 0) + name)
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, 0, 0, 0, len(name), 0, 0,
                                   0, 0, 0, offset) + name)
        offset += 30 + len(name)
    directory = b"".join(central)
    with open(path, "wb") as f:
        f.write(b"".join(local))
        f.write(directory)
        claimed, size = (1, 54) if understated else (count, len(directory))
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, claimed, claimed, size, offset))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, offset + len(directory), 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))


def seven_zip_number(value):
    """7z's variable-length number (values below 2^56)."""
    for extra in range(8):
        if value >> (8 * extra) < 1 << (7 - extra):
            return bytes([(0xFF00 >> extra) & 0xFF | value >> (8 * extra)]) + value.to_bytes(8, "little")[:extra]
    raise ValueError(value)


def write_empty_7z(path, files):
    """A 7z archive whose stored header lists `files` empty files: the empty-stream and empty-file
    flags, a bit each, and nothing else (20 million take 5 MB)."""
    flags = b"\xff" * ((files + 7) // 8)
    header = b"\x01\x05" + seven_zip_number(files)
    for prop in (0x0E, 0x0F):
        header += bytes([prop]) + seven_zip_number(len(flags)) + flags
    header += b"\x00\x00"
    tail = struct.pack("<QQI", 0, len(header), zlib.crc32(header))
    with open(path, "wb") as f:
        f.write(b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(tail)) + tail + header)


def make_chain(root, levels):
    """root/d/d/... `levels` deep, through folder descriptors: its paths pass PATH_MAX."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(levels):
        os.mkdir("d", dir_fd=fd)
        child = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = child
    os.close(fd)


def remove_chain(root):
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    depth = 0
    while True:
        try:
            child = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        except FileNotFoundError:
            break
        os.close(fd)
        fd = child
        depth += 1
    for _ in range(depth):
        parent = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = parent
        os.rmdir("d", dir_fd=fd)
    os.close(fd)


def many_entries_root(fallback):
    """Where inputs of many folders go: the host's memory file system when it has one, since on
    a disk that is busy, removing ten thousand folders takes a minute."""
    with open("/proc/mounts") as mounts:
        if any(line.split()[1:3] == ["/dev/shm", "tmpfs"] for line in mounts) and os.access("/dev/shm", os.W_OK):
            return tempfile.mkdtemp(prefix="ulmaro-content-ra-", dir="/dev/shm")
    return tempfile.mkdtemp(prefix="many-", dir=fallback)


def sparse(path, size, head):
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)


def used_bytes(folder):
    total = 0
    for parent, _, files in os.walk(folder):
        for name in files:
            try:
                total += os.lstat(os.path.join(parent, name)).st_blocks * 512
            except OSError:
                pass
    return total


def run_case(core, base, content, display, expected):
    """Runs RetroArch on the content until it printed the expected texts; its output, its peak
    resident memory until then (MiB, 0 without the texts) and what went wrong: a text missing,
    no end, or the resident memory of the runs so far past the bound."""
    peaks = []
    code, log = run_retroarch(core, base, content, display, until=expected, peaks=peaks)
    found = expect_in_order(log, expected)
    if code is None:
        found.append("RetroArch did not end within 120 s")
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    if peak_mb > MAX_RSS_MB:
        found.append(f"resident memory reached {peak_mb:.0f} MiB, more than {MAX_RSS_MB} MiB")
    return log, (peaks[0] if peaks else 0), found


def make_device(root, data, elf):
    made = subprocess.run([sys.executable, os.path.join(root, "tests/guest/exe_run/make_device.py"), "--data", data,
                           "--code", DEVICE_CODE, elf], capture_output=True, text=True)
    if made.returncode != 0:
        raise RuntimeError(f"the device generator failed:\n{made.stdout}{made.stderr}")
    with open(os.path.join(data, "devices.yml"), "w") as f:
        f.write(f"{DEVICE_CODE}:\n  platver: epoc94\n  manufacturer: Ulmaro\n  model: Synthetic S60\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", required=True)
    parser.add_argument("--elf", required=True, help="the kit program of the synthetic device")
    parser.add_argument("--aif", required=True, help="an application registration (.aif) for the card that loads")
    parser.add_argument("--package", required=True, help="a package that installs, put in a folder named in Latin-1")
    args = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    base = tempfile.mkdtemp(prefix="ulmaro-content-ra-")
    many = None
    xvfb, display = start_xvfb()
    failures = []
    try:
        os.makedirs(os.path.join(base, "home"))
        data = os.path.join(base, "system", "ulmaro")
        make_device(root, data, args.elf)
        inputs = os.path.join(base, "content")
        os.makedirs(inputs)

        long_zip = os.path.join(inputs, "long.zip")
        with zipfile.ZipFile(long_zip, "w") as z:
            z.writestr("system/apps/Game/" + "x" * 60_000 + ".app", b"app")
        million = os.path.join(inputs, "million.zip")
        write_million_zip(million)
        understated = os.path.join(inputs, "understated.zip")
        write_million_zip(understated, understated=True)
        empty_7z = os.path.join(inputs, "twenty-million.7z")
        write_empty_7z(empty_7z, 20_000_000)
        # A card the phone holds (256 characters), whose last name of 239 "é" takes 478 bytes.
        wide = os.path.join(inputs, "wide.zip")
        with zipfile.ZipFile(wide, "w") as z:
            z.writestr("system/apps/Game/" + "é" * 239, b"x")
        # A host folder named in Latin-1 ("café" as the bytes caf\xe9): the package is opened by
        # the bytes of its path.
        latin1 = os.path.join(os.fsencode(inputs), b"caf\xe9")
        os.makedirs(latin1)
        package = os.fsdecode(os.path.join(latin1, b"p.sisx"))
        shutil.copyfile(args.package, package)
        many = many_entries_root(base)
        deep = os.path.join(many, "deep")
        os.makedirs(os.path.join(deep, "system", "apps", "g"))
        with open(os.path.join(deep, "system", "apps", "g", "g.app"), "wb") as f:
            f.write(b"app")
        make_chain(os.path.join(deep, "system"), 10_000)
        fifo = os.path.join(inputs, "fifo.n-gage")
        os.mkfifo(fifo)
        zero = os.path.join(inputs, "zero.n-gage")
        os.symlink("/dev/zero", zero)
        shortcut = os.path.join(inputs, "sparse.ulmaro")
        sparse(shortcut, 8 * TIB, b"uid: 0x2000ABCD")
        cafe = os.path.join(inputs, "café.zip")
        with open(args.aif, "rb") as f:
            registration = f.read()
        # The registration's third UID, which the card's executable names too.
        uid3 = struct.unpack_from("<I", registration, 8)[0]
        with zipfile.ZipFile(cafe, "w") as z:
            z.writestr("Café/system/apps/Café/Café.aif", registration)
            z.writestr("Café/system/apps/Café/Café.app", struct.pack("<III", 0x1000007A, 0x100039CE, uid3) + b"app")
            z.writestr("Café/données/été.txt", b"summer")

        not_opened = "it is neither a regular file nor a folder"
        cases = [
            (long_zip, [f"Could not start {long_zip}: the game card holds a path longer than the 256 characters the "
                        "phone can hold: system/apps/Game/xxxx"]),
            (million, [f"Could not start {million}: the game card holds more than 16384 files and folders"]),
            (understated, [f"Could not start {understated}: the game card holds more than 16384 files and folders"]),
            (empty_7z, [f"Could not start {empty_7z}: the game card holds more than 16384 files and folders"]),
            (wide, [f"Could not start {wide}: the game card holds a name longer than the host's file system takes: "
                    "system/apps/Game/é"]),
            (package, ["Installed as 2000c000"]),
            (deep, [f"Could not start {deep}: the game card holds a path longer than the 256 characters the phone "
                    "can hold: system/d/d/d"]),
            (fifo, [f'Cannot open the content "{fifo}": {not_opened}']),
            (zero, [f'Cannot open the content "{zero}": {not_opened}']),
            (shortcut, [f"Could not start {shortcut}: {shortcut} is larger than the 64 KiB a shortcut takes"]),
            (cafe, ["Game card: ", f"Game card installed: Café ({uid3:08x})"]),
        ]
        # Refused once listed: the first, whose listing stops at its one long name, is the measure
        # of the others.
        listed = [long_zip, million, understated, empty_7z, wide, deep]
        baseline_mb = None
        for content, expected in cases:
            name = os.fsencode(os.path.basename(content)).decode("utf-8", "replace")
            before = used_bytes(data)
            log, peak_mb, found = run_case(args.core, base, content, display, expected)
            growth = used_bytes(data) - before
            if content in listed and peak_mb:
                if baseline_mb is None:
                    baseline_mb = peak_mb
                elif peak_mb > baseline_mb + MAX_LISTING_MB:
                    found.append(f"RetroArch's resident memory reached {peak_mb:.0f} MiB, more than "
                                 f"{MAX_LISTING_MB} MiB above the {baseline_mb:.0f} MiB of "
                                 f"{os.path.basename(long_zip)}")
            if name == "café.zip":
                placed = os.path.join(data, "drives", "e", "données", "été.txt")
                if not os.path.isfile(placed):
                    found.append(f"the card's file is not on drive E under its own name ({placed})")
            elif growth > MAX_DATA_GROWTH:
                found.append(f"the data folder grew by {growth >> 20} MiB")
            if found:
                failures += [f"{name}: {line}" for line in found]
                failures.append(f"---- RetroArch's output for {name} ----\n" + log[-8000:])

        # No device yet, and a variant list of 8 TiB in the firmware folder: the first start
        # refuses it unread, and the load says why there is no device.
        fresh = os.path.join(base, "fresh")
        os.makedirs(os.path.join(fresh, "home"))
        firmware = os.path.join(fresh, "system", "ulmaro", "firmware")
        os.makedirs(firmware)
        vpl = os.path.join(firmware, "huge.vpl")
        sparse(vpl, 8 * TIB, b"<VariantPackingList>")
        expected = [f"No device installed: the firmware in {os.path.dirname(firmware)}/firmware did not install, "
                    f"its variant list {vpl} is larger than the 1024 KiB a variant list takes."]
        log, _, found = run_case(args.core, fresh, shortcut, display, expected)
        if found:
            failures += [f"huge.vpl: {line}" for line in found]
            failures.append("---- RetroArch's output for huge.vpl ----\n" + log[-8000:])
    finally:
        stop(xvfb)
        if many:
            try:
                remove_chain(os.path.join(many, "deep", "system"))
            except OSError:
                pass
            shutil.rmtree(many, ignore_errors=True)
        shutil.rmtree(base, ignore_errors=True)
    return outcome(failures, "every content was refused with its message, or loaded")


if __name__ == "__main__":
    sys.exit(main())
