#!/usr/bin/env python3
"""Runs a command and compares its standard output and exit status with what is expected, and
checks that each --stderr-once text occurs on exactly one line of its standard error; it may also
bound the command's peak memory, the growth of its resident memory between marked lines of its
output and the lines it writes to standard error, and run it with fewer open files allowed, or
with a file-size limit that stands in for a full disk."""
import argparse
import os
import re
import resource
import signal
import subprocess
import sys
import threading


def resident_kb(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def run_measuring(command, mark: re.Pattern, marks: list, preexec) -> subprocess.CompletedProcess:
    """Runs the command as subprocess.run would, and at each line of its output that the mark
    matches stops it, reads its resident memory and lets it go on: the (line, KiB) pairs go into
    marks. The program runs on while its line travels, so a measurement may see a little of what
    follows the mark."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec)
    errors = []
    reader = threading.Thread(target=lambda: errors.append(process.stderr.read()))
    reader.start()
    timer = threading.Timer(50, process.kill)
    timer.start()
    lines = []
    try:
        for line in process.stdout:
            lines.append(line)
            if mark.search(line.rstrip(b"\n")):
                try:
                    process.send_signal(signal.SIGSTOP)
                    marks.append((line.decode(errors="replace").rstrip("\n"), resident_kb(process.pid)))
                    process.send_signal(signal.SIGCONT)
                except (OSError, ValueError):
                    pass
        process.wait()
    finally:
        timed_out = not timer.is_alive() and process.returncode is not None and process.returncode < 0
        timer.cancel()
        reader.join()
    if timed_out:
        raise subprocess.TimeoutExpired(command, 50)
    return subprocess.CompletedProcess(command, process.returncode, b"".join(lines), errors[0] if errors else b"")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--expected", required=True, help="file holding the expected standard output")
    parser.add_argument("--status", type=int, default=0, help="expected exit status")
    parser.add_argument("--stderr-once", action="append", default=[],
                        help="a text that exactly one line of standard error holds")
    parser.add_argument("--max-rss-mb", type=int, help="most resident memory the command may reach, in MiB")
    parser.add_argument("--max-rss-mb-asan", type=int,
                        help="the same under AddressSanitizer (twice --max-rss-mb when not given)")
    parser.add_argument("--rss-marks", help="a regular expression matching the output lines at which resident "
                        "memory is measured; the marks pair up in order, each pair a span")
    parser.add_argument("--max-rss-growth-mb", type=float,
                        help="most resident memory a span may end with over what it began with, in MiB")
    parser.add_argument("--max-rss-growth-mb-asan", type=float,
                        help="the same under a sanitizer, whose freed-block quarantine and shadow come on top")
    parser.add_argument("--max-stderr-lines", type=int, help="most lines the command may write to standard error")
    parser.add_argument("--max-open-files", type=int,
                        help="the command's soft limit of open file descriptors")
    parser.add_argument("--max-file-size-mb", type=int,
                        help="the largest file the command may write, in MiB: a write past it fails as on a full "
                             "disk (the signal the host would send is ignored)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command and args.command[0] == "--" else args.command
    with open(args.expected, "rb") as f:
        expected = f.read()
    def limit_resources() -> None:
        if args.max_open_files is not None:
            hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            resource.setrlimit(resource.RLIMIT_NOFILE, (args.max_open_files, hard))
        if args.max_file_size_mb is not None:
            # An ignored signal stays ignored across exec: the write fails with EFBIG instead.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            size = args.max_file_size_mb << 20
            resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    marks = []
    try:
        if args.rss_marks is None:
            result = subprocess.run(command, capture_output=True, timeout=50, preexec_fn=limit_resources)
        else:
            result = run_measuring(command, re.compile(args.rss_marks.encode()), marks, limit_resources)
    except subprocess.TimeoutExpired:
        print(f"timed out: {' '.join(command)}")
        return 1
    ok = True
    sanitized = "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ
    max_growth = args.max_rss_growth_mb_asan if sanitized and args.max_rss_growth_mb_asan else args.max_rss_growth_mb
    if args.rss_marks is not None and len(marks) % 2:
        print(f"{len(marks)} lines match {args.rss_marks!r}, expected pairs")
        ok = False
    for (begin, begin_kb), (end, end_kb) in zip(marks[::2], marks[1::2]):
        growth_mb = (end_kb - begin_kb) / 1024
        if max_growth is not None and growth_mb > max_growth:
            print(f"resident memory grew by {growth_mb:.1f} MiB from {begin!r} to {end!r}, "
                  f"at most {max_growth} MiB expected")
            ok = False
    if result.stdout != expected:
        print("output differs\n--- expected\n" + expected.decode(errors="replace") +
              "--- got\n" + result.stdout.decode(errors="replace"))
        ok = False
    if result.returncode != args.status:
        print(f"exit status {result.returncode}, expected {args.status}")
        ok = False
    error_lines = result.stderr.decode(errors="replace").splitlines()
    for text in args.stderr_once:
        count = sum(1 for line in error_lines if text in line)
        if count != 1:
            print(f"standard error holds {text!r} on {count} lines, expected 1")
            ok = False
    # The largest peak of the children waited for: this script runs the one command (which may run
    # small helpers of its own).
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    max_rss_mb = args.max_rss_mb
    # AddressSanitizer's shadow memory and freed-block quarantine about double what a run holds
    # (the sanitized runs set its options); the bound still catches memory that grows unbounded.
    # A run of many small blocks takes more: such a test gives its own sanitized bound.
    if max_rss_mb is not None and "ASAN_OPTIONS" in os.environ:
        max_rss_mb = args.max_rss_mb_asan or max_rss_mb * 2
    if max_rss_mb is not None and peak_mb > max_rss_mb:
        print(f"peak resident memory {peak_mb:.0f} MiB, at most {max_rss_mb} MiB expected")
        ok = False
    stderr_lines = result.stderr.count(b"\n")
    if args.max_stderr_lines is not None and stderr_lines > args.max_stderr_lines:
        print(f"{stderr_lines} lines on standard error, at most {args.max_stderr_lines} expected")
        ok = False
    if result.stderr:
        sys.stdout.write("stderr:\n" + result.stderr.decode(errors="replace"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
