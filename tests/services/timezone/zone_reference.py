#!/usr/bin/env python3
"""Converts times of a zone with Python's zoneinfo, the reference of the time zone server's
conversions. Each argument is utc:SECONDS (a Unix time, answered with the local wall time as
seconds since 1970-01-01 00:00 of that wall clock) or local:SECONDS (a wall time, answered with
its Unix time; a wall time that occurs twice or not at all is taken with fold=1, the later
offset). One answer a line.

Usage: zone_reference.py ZONE utc:SECONDS|local:SECONDS ...
"""

import argparse
import datetime
import zoneinfo

EPOCH = datetime.datetime(1970, 1, 1)


def main():
    parser = argparse.ArgumentParser(description="Convert times with zoneinfo.")
    parser.add_argument("zone")
    parser.add_argument("times", nargs="+", help="utc:SECONDS or local:SECONDS")
    args = parser.parse_args()
    zone = zoneinfo.ZoneInfo(args.zone)
    for item in args.times:
        kind, seconds = item.split(":")
        seconds = int(seconds)
        if kind == "utc":
            local = datetime.datetime.fromtimestamp(seconds, zone).replace(tzinfo=None)
            print(int((local - EPOCH).total_seconds()))
        else:
            wall = (EPOCH + datetime.timedelta(seconds=seconds)).replace(tzinfo=zone, fold=1)
            print(int(wall.timestamp()))


if __name__ == "__main__":
    main()
