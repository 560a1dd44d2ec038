#!/usr/bin/env python3
"""Game cards in a real RetroArch under Xvfb that must bring onto drive E only what they own, all
or nothing, within the room E really has: a card folder whose links reach a file and a folder
outside it and /dev/zero, which loads without them; a card folder of 35 names of one 64 MiB file,
past what a card holds; a 200 MiB card folder on a memory card of 160 MiB (mmc-size-mb); a card
folder with a name in Latin-1; a 7z card and a zip card whose entries declare a 4 GiB LZMA
dictionary; a zip card 7-Zip packed with xz in blocks of 1 KiB (over 4,096 of them), which loads,
and one whose xz entry's first stream holds a block of 1 GiB that its last stream's index does
not reach; a RAR 4 card whose packed entry loads, one whose entry's filter program declares
4 GiB of static data, and a RAR 5 card whose entry claims a 4 GiB dictionary; an N-Gage 2.0 file
of 200 MiB. Each refusal must give its reason in words, and a listing of the drives, of the
folders around the content and of what the links point at, taken before and after each run,
must show that nothing but the loaded card's own files changed.

Usage: card_bounds_retroarch.py --core CORE --elf PROGRAM.exe.elf --aif REGISTRATION.aif
                                --rar-writer RAR_CARD_WRITER
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from content_refusals_retroarch import make_device, run_case
from readme_commands import outcome, start_xvfb, stop

MIB = 1 << 20


def listing(*roots):
    """Every entry below the roots, links not followed: path -> kind and size (or link target)."""
    out = {}
    for root in roots:
        for parent, folders, files in os.walk(root):
            for name in folders + files:
                path = os.path.join(parent, name)
                st = os.lstat(path)
                if os.path.islink(path):
                    out[path] = "link " + os.readlink(path)
                elif os.path.isdir(path):
                    out[path] = "folder"
                else:
                    out[path] = f"file {st.st_size}"
    return out


def patch_7z_lzma2(path, dictionary_byte):
    """A 7z made with its header stored: the LZMA2 coder's dictionary byte replaced, the CRCs
    made good."""
    data = bytearray(open(path, "rb").read())
    offset, size = struct.unpack_from("<QQ", data, 12)
    header = 32 + offset
    at = data.index(b"\x21\x21\x01", header)
    data[at + 3] = dictionary_byte
    struct.pack_into("<I", data, 28, zlib.crc32(data[header:header + size]))
    struct.pack_into("<I", data, 8, zlib.crc32(data[12:32]))
    open(path, "wb").write(data)


def patch_zip_lzma(path, dictionary):
    """Every LZMA entry of a zip made by 7-Zip claims the dictionary."""
    data = bytearray(open(path, "rb").read())
    at = 0
    while True:
        at = data.find(b"PK\x03\x04", at)
        if at < 0:
            break
        method, = struct.unpack_from("<H", data, at + 8)
        name, extra = struct.unpack_from("<HH", data, at + 26)
        if method == 14:
            struct.pack_into("<I", data, at + 30 + name + extra + 5, dictionary)
        at += 4
    open(path, "wb").write(data)


def xz(data, options):
    """The xz tool's stream of the data."""
    return subprocess.run(["xz", "-c"] + options, input=data, capture_output=True, check=True).stdout


def raise_block_dictionary(stream, block, prop):
    """The stream with its block-th block's LZMA2 dictionary property set, the header's CRC made
    good; the blocks are found through the index."""
    backward, = struct.unpack_from("<I", stream, len(stream) - 8)
    index = len(stream) - 12 - (backward + 1) * 4
    pos = index + 1

    def number():
        nonlocal pos
        value, shift = 0, 0
        while True:
            byte = stream[pos]
            pos += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return value
    count = number()
    at = 12
    for _ in range(min(block, count)):
        unpadded = number()
        number()
        at += (unpadded + 3) // 4 * 4
    data = bytearray(stream)
    size = (data[at] + 1) * 4
    filter_at = data.index(b"\x21\x01", at, at + size)
    data[filter_at + 2] = prop
    struct.pack_into("<I", data, at + size - 4, zlib.crc32(data[at:at + size - 4]))
    return bytes(data)


def write_zip(path, tree, packed):
    """A zip of the tree's files, each stored but those named in `packed`, whose data (xz
    streams) is given: method 95, as 7-Zip writes xz entries."""
    out = bytearray()
    directory = bytearray()
    count = 0
    for folder, _, files in sorted(os.walk(tree)):
        for name in sorted(files):
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, tree).replace(os.sep, "/").encode()
            with open(full, "rb") as f:
                plain = f.read()
            data = packed.get(relative.decode(), plain)
            method = 95 if relative.decode() in packed else 0
            fields = struct.pack("<HHHIIIIHH", 63, 0, method, 0, zlib.crc32(plain), len(data), len(plain),
                                 len(relative), 0)
            directory += struct.pack("<IH", 0x02014B50, 63) + fields + struct.pack("<HHHII", 0, 0, 0, 0, len(out))
            directory += relative
            out += struct.pack("<I", 0x04034B50) + fields + relative + data
            count += 1
    at = len(out)
    out += directory + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(directory), at, 0)
    with open(path, "wb") as f:
        f.write(out)


def make_card(folder, registration, uid3):
    os.makedirs(os.path.join(folder, "system", "apps", "Game"))
    with open(os.path.join(folder, "system", "apps", "Game", "Game.aif"), "wb") as f:
        f.write(registration)
    with open(os.path.join(folder, "system", "apps", "Game", "Game.app"), "wb") as f:
        f.write(struct.pack("<III", 0x1000007A, 0x100039CE, uid3) + b"app")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", required=True)
    parser.add_argument("--elf", required=True, help="the kit program of the synthetic device")
    parser.add_argument("--aif", required=True, help="an application registration (.aif) for the cards")
    parser.add_argument("--rar-writer", required=True, help="the tests' RAR card writer")
    args = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    base = tempfile.mkdtemp(prefix="ulmaro-cards-ra-")
    xvfb, display = start_xvfb()
    failures = []
    report = []
    try:
        os.makedirs(os.path.join(base, "home"))
        data = os.path.join(base, "system", "ulmaro")
        make_device(root, data, args.elf)
        # A memory card of 160 MiB.
        with open(os.path.join(data, "config.yml"), "w") as f:
            f.write("mmc-size-mb: 160\n")
        drives = os.path.join(data, "drives")
        inputs = os.path.join(base, "content")
        outside = os.path.join(base, "outside")
        os.makedirs(os.path.join(outside, "private"))
        with open(os.path.join(outside, "secret.txt"), "w") as f:
            f.write("secret")
        with open(os.path.join(outside, "private", "key"), "w") as f:
            f.write("key")
        with open(args.aif, "rb") as f:
            registration = f.read()
        uid3 = struct.unpack_from("<I", registration, 8)[0]

        linked = os.path.join(inputs, "linked")
        make_card(linked, registration, uid3)
        os.symlink(os.path.join(outside, "secret.txt"), os.path.join(linked, "system", "apps", "Game", "secret.txt"))
        os.symlink(os.path.join(outside, "private"), os.path.join(linked, "system", "private"))
        os.symlink("/dev/zero", os.path.join(linked, "zero"))

        hard = os.path.join(inputs, "hard")
        make_card(hard, registration, uid3)
        one = os.path.join(hard, "system", "apps", "Game", "one.bin")
        with open(one, "wb") as f:
            f.truncate(64 * MIB)
        for i in range(34):
            os.link(one, os.path.join(hard, "system", "apps", "Game", f"link{i}.bin"))

        big = os.path.join(inputs, "big")
        make_card(big, registration, uid3)
        for i in range(2):
            with open(os.path.join(big, "system", "apps", "Game", f"part{i}.bin"), "wb") as f:
                f.truncate(100 * MIB)

        latin1 = os.path.join(os.fsencode(inputs), b"latin1")
        make_card(os.fsdecode(latin1), registration, uid3)
        with open(os.path.join(latin1, b"system", b"apps", b"Game", b"caf\xe9.txt"), "wb") as f:
            f.write(b"x")
        latin1 = os.fsdecode(latin1)

        tree = os.path.join(base, "tree")
        make_card(tree, registration, uid3)
        # Text, which the RAR 4 card packs as literals, then zeros, which it packs as matches.
        game_data = b"".join(b"level %d of the game's data\n" % i for i in range(8000))
        game_data += b"\0" * (MIB - len(game_data))
        with open(os.path.join(tree, "system", "apps", "Game", "data.bin"), "wb") as f:
            f.write(game_data)
        seven = os.path.join(inputs, "dictionary.7z")
        zipped = os.path.join(inputs, "dictionary.zip")
        for out, options in ((seven, ["-t7z", "-m0=lzma2:d=1m", "-mhc=off"]), (zipped, ["-tzip", "-mm=LZMA:d=1m"])):
            subprocess.run(["7zz", "a", "-bd", "-bso0", "-mx=1"] + options + [out, "."], cwd=tree, check=True,
                           stdout=subprocess.DEVNULL)
        patch_7z_lzma2(seven, 40)
        patch_zip_lzma(zipped, 0xFFFFFFFF)
        # 7-Zip's xz in blocks of 1 KiB, of a card whose data.bin is 4.5 MiB.
        blocks_tree = os.path.join(base, "blocks_tree")
        make_card(blocks_tree, registration, uid3)
        blocks_data = b"".join(b"block %d of the game's data\n" % i for i in range(180000))
        with open(os.path.join(blocks_tree, "system", "apps", "Game", "data.bin"), "wb") as f:
            f.write(blocks_data)
        xz_blocks = os.path.join(inputs, "xz-blocks.zip")
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-tzip", "-m0=XZ:c=1k", xz_blocks, "."], cwd=blocks_tree,
                       check=True, stdout=subprocess.DEVNULL)
        # Two blocks, the second declaring 1 GiB, then a stream of the first block alone: its
        # index, the last in the entry, describes the first block and nothing past it.
        hidden = raise_block_dictionary(xz(game_data[:1400], ["-0", "--block-size=700"]), 1, 36) + \
            xz(game_data[:700], ["-0"])
        xz_hidden = os.path.join(inputs, "xz-hidden.zip")
        write_zip(xz_hidden, tree, {"system/apps/Game/data.bin": hidden})
        rar_cards = {}
        for kind in ("rar4", "rar4-static", "rar5-dictionary"):
            rar_cards[kind] = os.path.join(inputs, kind + ".rar")
            subprocess.run([args.rar_writer, kind, rar_cards[kind], tree, "system/apps/Game/data.bin"], check=True)
        # libarchive's own reader unpacks the card that must load to what was packed.
        unpacked = subprocess.run(["bsdtar", "-xOf", rar_cards["rar4"], "system/apps/Game/data.bin"],
                                  capture_output=True).stdout
        if unpacked != game_data:
            failures.append("rar4.rar: bsdtar does not unpack data.bin to what was packed")
        # An N-Gage 2.0 game larger than the memory card.
        ngage2 = os.path.join(inputs, "large.n-gage")
        with open(ngage2, "wb") as f:
            f.truncate(200 * MIB)

        e = os.path.join(drives, "e")
        too_large = "more than the 256 MiB an entry may take to unpack"
        cases = [
            (linked, ["Game card installed: Game"], {}),
            (hard, [f"Could not start {hard}: the game card's files take 2240.0 MiB, more than the 2048.0 MiB a card "
                    "holds"], None),
            (big, [f"Could not start {big}: drive E has ", "MiB free, and the game card needs 200.0 MiB there"],
             None),
            (latin1, [f"Could not start {latin1}: the game card holds a name that is not valid UTF-8: "
                      "system/apps/Game/caf"], None),
            (seven, [f"Could not start {seven}: the game card's entry system/apps/Game/", "is packed with a "
                     f"dictionary of 4294967295 bytes, {too_large}"], None),
            (zipped, [f"Could not start {zipped}: the game card's entry system/apps/Game/", "is packed with a "
                      f"dictionary of 4294967295 bytes, {too_large}"], None),
            (xz_blocks, ["Game card installed: Game"], {"data.bin": blocks_data}),
            (xz_hidden, [f"Could not start {xz_hidden}: the game card's entry system/apps/Game/data.bin is packed "
                         f"with a dictionary of 1024 MiB, {too_large}"], None),
            (rar_cards["rar4"], ["Game card installed: Game"], {"data.bin": game_data}),
            (rar_cards["rar4-static"], [f"Could not start {rar_cards['rar4-static']}: the game card's entry "
                                        "system/apps/Game/data.bin is packed with filter programs and records "
                                        "taking ", f"bytes, {too_large}"], None),
            (rar_cards["rar5-dictionary"], [f"Could not start {rar_cards['rar5-dictionary']}: the game card's entry "
                                            "system/apps/Game/data.bin is packed with a dictionary of 4096 MiB, "
                                            f"{too_large}"], None),
            (ngage2, [f"Could not start {ngage2}: drive E has ", "MiB free, and large.n-gage needs 200.0 MiB there"],
             None),
        ]
        # A card that loads names the files it brings beside the game's own, with what each must
        # hold; a refused one, None.
        for content, expected, loads in cases:
            name = os.path.basename(content)
            before = listing(drives, inputs, outside)
            log, _, found = run_case(args.core, base, content, display, expected)
            after = listing(drives, inputs, outside)
            changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
            # A run makes the device's drive folders and changes its own working files on C and Z;
            # the content may change only what it owns on E.
            device_own = [os.path.join(drives, "c"), os.path.join(drives, "z")]
            changed = [p for p in changed if p not in device_own + [e]
                       and not any(p.startswith(folder + os.sep) for folder in device_own)]
            if loads is not None:
                owned = {os.path.join(e, "system"), os.path.join(e, "system", "apps"),
                         os.path.join(e, "system", "apps", "Game")}
                owned |= {os.path.join(e, "system", "apps", "Game", name)
                          for name in ["Game.aif", "Game.app"] + list(loads)}
                strays = [p for p in changed if p not in owned and not p.startswith(os.path.join(data, "cache"))]
                if strays:
                    found.append("changed beyond the card's own files: " + ", ".join(strays))
                for brought, packed_data in loads.items():
                    target = os.path.join(e, "system", "apps", "Game", brought)
                    if not os.path.isfile(target):
                        found.append(f"{brought} is not on drive E")
                        continue
                    with open(target, "rb") as f:
                        if f.read() != packed_data:
                            found.append(f"{brought} on drive E is not what the card packed")
            elif changed:
                found.append("changed: " + ", ".join(changed))
            report.append(f"{name}: {len(before)} entries before, {len(after)} after; changed: "
                          + (", ".join(os.path.relpath(p, base) for p in changed) or "nothing"))
            if found:
                failures += [f"{name}: {line}" for line in found]
                failures.append(f"---- RetroArch's output for {name} ----\n" + log[-8000:])
    finally:
        stop(xvfb)
        shutil.rmtree(base, ignore_errors=True)
    print("\n".join(report))
    return outcome(failures, "every card brought only its own files, or was refused with its reason")


if __name__ == "__main__":
    sys.exit(main())
