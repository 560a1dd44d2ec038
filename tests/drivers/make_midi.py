#!/usr/bin/env python3
"""Writes the MIDI player tests' songs with mido and prints when each note starts.

Each printed line is 'on CHANNEL SECONDS' for a note on and 'end SECONDS' for the end of the
song, the times as mido plays the file back (tempo changes included).
"""

import argparse

import mido


def song(kind):
    mid = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    if kind == "notes":
        # 120 beats a minute, then 240 from beat 2 on; a melody on channel 0, a drum on 9.
        track.append(mido.Message("program_change", channel=0, program=0, time=0))
        track.append(mido.Message("note_on", channel=0, note=60, velocity=100, time=240))
        track.append(mido.Message("note_off", channel=0, note=60, velocity=0, time=240))
        track.append(mido.Message("note_on", channel=0, note=72, velocity=100, time=240))
        track.append(mido.Message("note_off", channel=0, note=72, velocity=0, time=240))
        track.append(mido.MetaMessage("set_tempo", tempo=250000, time=0))
        track.append(mido.Message("note_on", channel=9, note=38, velocity=100, time=480))
        track.append(mido.Message("note_off", channel=9, note=38, velocity=0, time=480))
        track.append(mido.MetaMessage("end_of_track", time=480))
    elif kind == "second":
        # One note for half a second in a song of one second.
        track.append(mido.Message("note_on", channel=0, note=69, velocity=100, time=0))
        track.append(mido.Message("note_off", channel=0, note=69, velocity=0, time=480))
        track.append(mido.MetaMessage("end_of_track", time=480))
    elif kind == "sixteen":
        # Every channel busy for the speed comparison: chords on all 16 channels for 20 s.
        for ch in range(16):
            track.append(mido.Message("program_change", channel=ch, program=0, time=0))
        for beat in range(40):
            for ch in range(16):
                track.append(mido.Message("note_on", channel=ch, note=48 + (ch * 3 + beat) % 36, velocity=90,
                                          time=0))
            track.append(mido.Message("note_off", channel=0, note=48 + beat % 36, velocity=0, time=400))
            for ch in range(1, 16):
                track.append(mido.Message("note_off", channel=ch, note=48 + (ch * 3 + beat) % 36, velocity=0,
                                          time=0))
            track.append(mido.Message("control_change", channel=0, control=7, value=100, time=80))
        track.append(mido.MetaMessage("end_of_track", time=0))
    return mid


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=["notes", "second", "sixteen"], help="which song")
    parser.add_argument("output", help="the .mid file to write")
    args = parser.parse_args()
    mid = song(args.kind)
    mid.save(args.output)
    now = 0.0
    for msg in mido.MidiFile(args.output):
        now += msg.time
        if msg.type == "note_on" and msg.velocity > 0:
            print("on", msg.channel, "%.6f" % now)
    print("end", "%.6f" % now)


if __name__ == "__main__":
    main()
