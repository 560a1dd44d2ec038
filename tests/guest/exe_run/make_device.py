#!/usr/bin/env python3
"""Lays out a synthetic device in a data folder: the guest ELFs given are written as
E32 images by the kit's E32 writer and put into a synthetic ROM image (the ROM
generator's layout) at roms/CODE/SYM.ROM, and into the device's Z: drive folder
drives/z/CODE/, as an installed firmware has them. The first ELF is the executable, the others are DLLs; an
image is named after its ELF, without ".elf", with ".exe" or ".dll" added when the
name has neither. EKA2 images go into sys\\bin, EKA1 ones (--eka1) into
System\\Programs and System\\Libs, with the ELF given by --user-library written as
System\\Libs\\euser.dll: the user library the kernel's EKA1 thread start-up code calls. Each
--file HOST=PATH puts the host file at the path (relative to Z:\\, backslashes between its
folders) in the ROM and the Z: folder. An ELF that asks for it (its .ulmaro.xip section, see the
E32 writer) goes into the ROM as an image executing in place, at its address or the next free one.

Usage: make_device.py --data DATA --code CODE [--eka1 [--user-library ELF]] [--file HOST=PATH]...
                      PROGRAM.elf [LIBRARY.elf ...]
Prints the guest path of the executable.
"""

import argparse
import struct
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "loader"))
sys.path.insert(0, str(HERE.parent / "e32"))
import e32_writer  # noqa: E402
import make_rom  # noqa: E402


def image_name(elf, default_extension):
    name = Path(elf).name
    if name.lower().endswith(".elf"):
        name = name[:-4]
    if not name.lower().endswith((".exe", ".dll")):
        name += default_extension
    return name


def write_image(elf, out, dll, eka1):
    args = ["image", str(elf), "-o", str(out)]
    if dll:
        args.append("--dll")
    if eka1:
        args.append("--eka1")
    if e32_writer.main(args) != 0:
        sys.exit(1)


def xip_item(elf_path, dll, eka1):
    """The ROM item of an ELF that asks to execute in place, or None."""
    try:
        elf = e32_writer.elf_file(Path(elf_path).read_bytes())
        address = e32_writer.xip_address(elf)
    except (e32_writer.writer_error, OSError) as error:
        sys.exit("make_device.py: %s: %s" % (elf_path, error))
    if address is None:
        return None

    def build(at):
        try:
            return e32_writer.xip_image(elf, at, dll, eka1)
        except e32_writer.writer_error as error:
            sys.exit("make_device.py: %s: %s" % (elf_path, error))
    return make_rom.placed(build, address or None)


def write_tree(folder, items):
    for name, item in items:
        if isinstance(item, list):
            (folder / name).mkdir(exist_ok=True)
            write_tree(folder / name, item)
        else:
            (folder / name).write_bytes(item.raw if isinstance(item, make_rom.placed) else item)


def add_file(tree, path, data):
    """Puts the bytes at the path of the tree, making its folders; folder names match in
    any case, as the guest's do."""
    parts = [p for p in path.replace("/", "\\").split("\\") if p]
    if not parts or any(p in (".", "..") or ":" in p for p in parts):
        sys.exit("make_device.py: %s is not a path inside the drive" % path)
    items = tree
    for folder in parts[:-1]:
        found = next((item for name, item in items if name.lower() == folder.lower() and isinstance(item, list)), None)
        if found is None:
            found = []
            items.append((folder, found))
        items = found
    items[:] = [(name, item) for name, item in items if name.lower() != parts[-1].lower()]
    items.append((parts[-1], data))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", required=True)
    parser.add_argument("--code", required=True)
    parser.add_argument("--eka1", action="store_true")
    parser.add_argument("--user-library")
    parser.add_argument("--file", action="append", default=[], metavar="HOST=PATH",
                        help="a host file placed at a path of the ROM drive")
    parser.add_argument("elfs", nargs="+")
    args = parser.parse_args()
    if args.user_library and not args.eka1:
        parser.error("--user-library is for EKA1 devices (--eka1)")

    images = []
    with tempfile.TemporaryDirectory() as scratch:
        for i, elf in enumerate(args.elfs):
            dll = i > 0
            name = image_name(elf, ".dll" if dll else ".exe")
            in_place = xip_item(elf, dll, args.eka1)
            if in_place:
                images.append((name, dll, in_place))
                continue
            out = Path(scratch) / name
            write_image(elf, out, dll, args.eka1)
            images.append((name, dll, out.read_bytes()))
        if args.user_library:
            out = Path(scratch) / "euser.dll"
            write_image(args.user_library, out, True, True)
            images.append(("euser.dll", True, out.read_bytes()))

    if args.eka1:
        programs = [(n, raw) for n, dll, raw in images if not dll]
        libs = [(n, raw) for n, dll, raw in images if dll]
        tree = [("System", [("Programs", programs), ("Libs", libs)])]
        base, header = make_rom.EKA1_BASE, 0xF4
        exe_path = "Z:\\System\\Programs\\" + images[0][0]
    else:
        tree = [("sys", [("bin", [(n, raw) for n, _, raw in images])])]
        base, header = make_rom.EKA2_BASE, 0x1F0
        exe_path = "Z:\\sys\\bin\\" + images[0][0]

    for placed in args.file:
        host, sep, path = placed.partition("=")
        if not sep:
            sys.exit("make_device.py: --file takes HOST=PATH")
        add_file(tree, path, Path(host).read_bytes())

    img = make_rom.image(base, header)
    try:
        root, _ = make_rom.write_dir(img, tree)
    except ValueError as error:
        sys.exit("make_device.py: %s" % error)
    build_time = make_rom.BUILD_TIME_EKA1 if args.eka1 else make_rom.BUILD_TIME_EKA2
    rom = make_rom.finish(img, [(1, root)], build_time, eka1=args.eka1)
    if not args.eka1:
        # The header's size field, which the HAL reports as the ROM size.
        rom = bytearray(rom)
        struct.pack_into("<I", rom, 0x90, len(rom))
        rom = bytes(rom)

    data = Path(args.data)
    code = args.code.lower()
    (data / "roms" / code).mkdir(parents=True, exist_ok=True)
    (data / "roms" / code / "SYM.ROM").write_bytes(rom)
    # As an installed firmware has it: the Z: drive folder holds what the ROM holds, and the
    # ROM's files are read from the mapped image.
    dump = data / "drives" / "z" / code
    dump.mkdir(parents=True, exist_ok=True)
    write_tree(dump, tree)
    print(exe_path)


if __name__ == "__main__":
    main()
