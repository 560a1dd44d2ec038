#!/usr/bin/env python3
"""Prints, after a CTest run, the lines that say why each failed test failed.

CTest prints a failed test's whole output in the middle of the run's log, among thousands of
lines; this digest comes last, so that the end of the log alone tells what went wrong: for each
failed test its name, then the lines of its output that report a failed check (GoogleTest's
failures with the values they compared, the output checker's and the frontend scripts' reasons,
time-outs and crashes), at most a few per test.

Usage: failed_tests_digest.py [BUILD_DIR]
"""

import argparse
import re
import sys
from pathlib import Path

MOST_LINES = 8
TELLING = re.compile(
    r"\b(Failure|Expected|Which is|Value of|Actual|actual|at most|at least|peak|timed out|Timeout|FAILED|"
    r"Segmentation|Aborted|terminate called|Sanitizer|runtime error|Traceback|Errno|[Ee]rror|failures?|failed|"
    r"went|instead)\b"
)


def tests_of(log: str):
    """Each test's name, time, output and verdict from CTest's LastTest.log."""
    for block in log.split("\n----------------------------------------------------------\n\n"):
        name = re.search(r"^\d+/\d+ Test: (.+)$", block, re.M)
        output = re.search(r"\nOutput:\n-+\n(.*?)<end of output>", block, re.S)
        seconds = re.search(r"^Test time = +([0-9.]+) sec", block, re.M)
        if name:
            yield (name.group(1), seconds.group(1) if seconds else "?", output.group(1) if output else "",
                   "\nTest Failed." in block)


def main() -> int:
    parser = argparse.ArgumentParser(description="Prints why each test of the last CTest run failed.")
    parser.add_argument("build", nargs="?", default="build", help="the build folder CTest ran in (build/)")
    build = Path(parser.parse_args().build)
    log_path = build / "Testing" / "Temporary" / "LastTest.log"
    if not log_path.is_file():
        return 0
    log = log_path.read_text(errors="replace")
    failed = [(name, seconds, output) for name, seconds, output, did_fail in tests_of(log) if did_fail]
    if not failed:
        return 0
    print(f"\nWhy the {len(failed)} failed tests failed (the telling lines of each one's output):")
    for name, seconds, output in failed:
        print(f"- {name} (after {seconds} s)")
        lines = [line.strip() for line in output.splitlines() if line.strip()]
        telling = [line for line in lines if TELLING.search(line)] or lines[-3:]
        for line in telling[:MOST_LINES]:
            print(f"    {line[:300]}")
        if len(telling) > MOST_LINES:
            print(f"    ... and {len(telling) - MOST_LINES} more such lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())
