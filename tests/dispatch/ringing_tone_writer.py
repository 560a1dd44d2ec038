#!/usr/bin/env python3
"""Writes Smart Messaging ringing tones bit by bit, with the tone steps each should play.

Each output line is: NAME HEX ok|fail STEPS, where STEPS is a ';'-joined list of
kind,frequency1,frequency2,duration_us,count (or '-' when there are none). Kinds: 0 tone,
1 loop start, 2 loop end. The expected steps are worked out here from the format's note,
tempo and style rules, independently of the parser under test.
"""

import argparse

TEMPOS = [25, 28, 31, 35, 40, 45, 50, 56, 63, 70, 80, 90, 100, 112, 125, 140, 160, 180,
          200, 225, 250, 285, 320, 355, 400, 450, 500, 565, 635, 715, 800, 900]
PROGRAMMING, UNICODE, CANCEL, SOUND = 0x25, 0x22, 0x05, 0x1D
# Length of a note value in quarter notes, and the dotted forms.
SPECIFIER = [(1, 1), (3, 2), (7, 4), (2, 3)]


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        for i in range(width - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def data(self):
        self.align()
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            byte = 0
            for b in self.bits[i:i + 8]:
                byte = byte * 2 + b
            out.append(byte)
        return bytes(out)


class Song:
    """Tracks scale, style and tempo as a player would, to know the steps a note gives."""

    def __init__(self):
        self.scale, self.style, self.tempo = 1, 0, 16

    def note_steps(self, note, duration, specifier):
        num, den = SPECIFIER[specifier]
        # A whole note lasts four beats; each duration step halves it (up to 1/32).
        full = num * 240_000_000 // ((TEMPOS[self.tempo] << min(duration, 5)) * den)
        if 1 <= note <= 12:
            # Note 10 is A; scale 0 puts it at 440 Hz.
            freq = round((2 ** self.scale) * 440 * 2 ** ((note - 10) / 12))
        else:
            freq = 0
        if self.style == 1:
            sounding = full
        elif self.style == 2:
            sounding = full // 2
        else:
            sounding = full * 7 // 8
        steps = [(0, freq, 0, sounding, 0)]
        if sounding != full:
            steps.append((0, 0, 0, full - sounding, 0))
        return steps


def command(bits, cmd):
    bits.put(cmd, 7)


def message(parts):
    """parts: list of callables writing one command part each; the part count goes first."""
    bits = Bits()
    bits.put(len(parts), 8)
    for part in parts:
        part(bits)
        bits.align()
    return bits


def sound_part(song, patterns, title=b"", song_type=1, unicode=False):
    """patterns: list of (pattern_id, loop, instructions or None to reuse the slot)."""
    expected = []
    slots = {}

    def write(bits):
        command(bits, SOUND)
        bits.put(song_type, 3)
        if song_type == 1:
            bits.put(len(title), 4)
            for ch in title:
                bits.put(ch, 16 if unicode else 8)
        bits.put(len(patterns), 8)
        for pid, loop, instructions in patterns:
            bits.put(0, 3)
            bits.put(pid, 2)
            bits.put(loop, 4)
            if instructions is None:
                bits.put(0, 8)
                body = slots[pid]
            else:
                bits.put(len(instructions), 8)
                body = []
                for ins in instructions:
                    kind = ins[0]
                    if kind == "note":
                        _, note, dur, spec = ins
                        bits.put(1, 3)
                        bits.put(note, 4)
                        bits.put(dur, 3)
                        bits.put(spec, 2)
                        body += song.note_steps(note, dur, spec)
                    elif kind == "scale":
                        bits.put(2, 3)
                        bits.put(ins[1], 2)
                        song.scale = ins[1]
                    elif kind == "style":
                        bits.put(3, 3)
                        bits.put(ins[1], 2)
                        song.style = ins[1]
                    elif kind == "tempo":
                        bits.put(4, 3)
                        bits.put(ins[1], 5)
                        song.tempo = ins[1]
                    elif kind == "volume":
                        bits.put(5, 3)
                        bits.put(ins[1], 4)
                slots[pid] = body
            if loop:
                expected.append((1, 0, 0, 0, 0 if loop == 15 else loop + 1))
            expected.extend(body)
            if loop:
                expected.append((2, 0, 0, 0, 0))

    return write, expected


def simple(cmd):
    return lambda bits: command(bits, cmd)


def cases():
    out = []

    song = Song()
    sound, steps = sound_part(song, [(0, 0, [("note", 10, 2, 0), ("note", 1, 3, 1)])], title=b"Hi")
    out.append(("programming_then_sound", message([simple(PROGRAMMING), sound]).data(), True, steps))

    song = Song()
    sound, _ = sound_part(song, [(0, 0, [("note", 10, 2, 0)])])
    out.append(("sound_first_fails", message([sound, simple(PROGRAMMING)]).data(), False, []))

    song = Song()
    sound, steps = sound_part(song, [(1, 15, [("note", 5, 1, 0)])], song_type=2)
    out.append(("loop_value_15_is_endless", message([simple(PROGRAMMING), sound]).data(), True, steps))

    song = Song()
    sound, steps = sound_part(song, [
        (0, 0, [("tempo", 10), ("scale", 2), ("style", 1), ("note", 1, 3, 1), ("volume", 7),
                ("style", 2), ("note", 12, 0, 3), ("scale", 0), ("style", 3), ("note", 0, 4, 2),
                ("note", 14, 5, 0), ("note", 7, 7, 0)]),
    ])
    out.append(("tempo_scale_style", message([simple(PROGRAMMING), sound]).data(), True, steps))

    song = Song()
    sound, steps = sound_part(song, [(2, 0, [("note", 3, 2, 0)]), (2, 2, None), (3, 1, [("note", 4, 2, 0)])])
    out.append(("pattern_reused_and_looped", message([simple(PROGRAMMING), sound]).data(), True, steps))

    # A unicode title takes 16 bits a character; cancelling unicode goes back to 8.
    song = Song()
    sound, steps = sound_part(song, [(0, 0, [("note", 10, 2, 0)])], title=[0x263A, 0x41], unicode=True)
    out.append(("unicode_title", message([simple(UNICODE), simple(PROGRAMMING), sound]).data(), True, steps))

    # The same note message in two counted groups: programming in the first, sound in the second.
    song = Song()
    sound, steps = sound_part(song, [(0, 0, [("note", 10, 2, 0)])])
    data = message([simple(PROGRAMMING)]).data() + message([sound]).data()
    out.append(("two_groups", data, True, steps))

    # Cut inside the pattern: fails.
    song = Song()
    sound, _ = sound_part(song, [(0, 0, [("note", 10, 2, 0), ("note", 11, 2, 0)])])
    full = message([simple(PROGRAMMING), sound]).data()
    out.append(("cut_inside_pattern", full[:-2], False, []))

    # A pattern header id other than 0 fails.
    bits = Bits()
    bits.put(2, 8)
    command(bits, PROGRAMMING)
    bits.align()
    command(bits, SOUND)
    bits.put(2, 3)
    bits.put(1, 8)
    bits.put(1, 3)
    bits.put(0, 2)
    bits.put(0, 4)
    bits.put(0, 8)
    out.append(("bad_pattern_header", bits.data(), False, []))

    # Programming alone never completes a sound part.
    out.append(("no_sound_part", message([simple(PROGRAMMING)]).data(), False, []))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.parse_args()
    for name, data, ok, steps in cases():
        text = ";".join(",".join(str(v) for v in s) for s in steps) or "-"
        print(name, data.hex(), "ok" if ok else "fail", text)


if __name__ == "__main__":
    main()
