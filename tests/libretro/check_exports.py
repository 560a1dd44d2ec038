#!/usr/bin/env python3
"""Checks that the core exports exactly the libretro entry points it serves, and nothing else."""
import argparse
import re
import subprocess
import sys

# The entry points the core serves; libretro.h declares a few more that it does not.
SERVED = {
    "retro_api_version", "retro_set_environment", "retro_set_video_refresh", "retro_set_audio_sample",
    "retro_set_audio_sample_batch", "retro_set_input_poll", "retro_set_input_state",
    "retro_get_system_info", "retro_get_system_av_info", "retro_init", "retro_deinit",
    "retro_load_game", "retro_load_game_special", "retro_unload_game", "retro_run", "retro_reset",
    "retro_cheat_reset", "retro_cheat_set", "retro_set_controller_port_device", "retro_get_region",
    "retro_serialize_size", "retro_serialize", "retro_unserialize", "retro_get_memory_data",
    "retro_get_memory_size",
}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--header", required=True)
    parser.add_argument("core")
    args = parser.parse_args()

    declared = set(re.findall(r"RETRO_API\s+[^;(]*?\b(retro_\w+)\s*\(", open(args.header).read()))
    missing_in_header = SERVED - declared
    if missing_in_header:
        print("not declared by libretro.h:", sorted(missing_in_header))
        return 1

    out = subprocess.run([args.nm, "-D", "--defined-only", args.core], capture_output=True, text=True, check=True)
    exported = set()
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            exported.add(parts[2])
    ok = True
    if exported != SERVED:
        print("missing exports:", sorted(SERVED - exported))
        print("unexpected exports:", sorted(exported - SERVED))
        ok = False
    print(f"{len(exported)} symbols exported")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
