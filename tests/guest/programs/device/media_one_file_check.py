#!/usr/bin/env python3
"""Runs the media file program under ulmaro-exe-run and checks that FFmpeg opened no file outside
the drives. A folder outside the drives, which is the run's working folder, holds real clips the
ffmpeg tool made (an MPEG-TS segment, an MP3 clip and two PNG pictures of a sequence); the guest
files placed on C: name them: an HLS playlist by the segment's absolute name, a concatenation list
by the clip's relative name, and a file named as the picture sequence. inotify records every open
in the outside folder while the program runs; the check fails on any, and on output other than
the expected (each file refused)."""
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# The run's arguments, shared by the check scripts; no bytecode is written into the source tree.
sys.dont_write_bytecode = True
from heard_run import fail, parse_run  # noqa: E402

IN_OPEN = 0x20
IN_ISDIR = 0x40000000


class open_watch:
    """The opens of files in a folder from its making on (inotify)."""

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, folder.encode(), IN_OPEN) < 0:
            fail(f"inotify: {os.strerror(ctypes.get_errno())}")

    def opened(self):
        names = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return names
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                if not mask & IN_ISDIR:
                    names.append(name)
                at += 16 + length


def main():
    args = parse_run(__doc__, ("--ffmpeg", "the ffmpeg tool"))
    run = args.run

    with tempfile.TemporaryDirectory() as root:
        outside = os.path.join(root, "outside")
        sources = os.path.join(root, "sources")
        os.mkdir(outside)
        os.mkdir(sources)
        tone = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.5"]
        for options in ([*tone, "-c:a", "libmp3lame", "-f", "mpegts", "segment.ts"],
                        [*tone, "-c:a", "libmp3lame", "joined.mp3"],
                        ["-f", "lavfi", "-i", "testsrc=size=32x32:rate=2:duration=1", "-start_number", "0",
                         "frame%03d.png"]):
            subprocess.run([args.ffmpeg, "-hide_banner", "-loglevel", "error", "-y", *options], cwd=outside,
                           check=True)
        playlist = ("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\n" + os.path.join(outside, "segment.ts") +
                    "\n#EXT-X-ENDLIST\n")
        concat = "ffconcat version 1.0\nfile joined.mp3\n"
        contents = {"playlist.m3u8": playlist, "list.ffconcat": concat, "frame%03d.png": "not a picture\n",
                    "playlist.amr": playlist, "list.amr": concat, "playlist.mp4": playlist, "list.mp4": concat}
        placed = []
        for name, text in contents.items():
            with open(os.path.join(sources, name), "w") as f:
                f.write(text)
            placed += ["--file", os.path.join(sources, name) + "=C:\\" + name]

        watch = open_watch(outside)
        done = subprocess.run(run[:1] + placed + ["--audio-out", os.path.join(root, "heard.wav")] + run[1:],
                              capture_output=True, text=True, timeout=60, cwd=outside)
        opened = watch.opened()
        # The watch is live: an open made now is seen.
        with open(os.path.join(outside, "joined.mp3"), "rb"):
            pass
        if watch.opened() != ["joined.mp3"]:
            fail("the open watch sees nothing")
        shutil.rmtree(outside)

    if done.returncode != 0:
        fail(f"status {done.returncode}\n{done.stdout}\n{done.stderr}")
    if opened:
        fail("files outside the drives were opened: " + ", ".join(sorted(set(opened))))
    with open(args.expected) as f:
        if done.stdout != f.read():
            fail("output differs:\n" + done.stdout)
    print("no file outside the drives opened")


if __name__ == "__main__":
    main()
