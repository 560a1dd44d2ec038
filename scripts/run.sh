#!/usr/bin/env bash
# Sets up, builds and starts the core in RetroArch: scripts/run.sh [content]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
exec retroarch -L "$root/build/core/ulmaro_libretro.so" "$@"
