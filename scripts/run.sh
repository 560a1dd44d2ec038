#!/usr/bin/env bash
# Sets up, builds and starts the core in RetroArch: scripts/run.sh --help
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  cat <<'EOF_USAGE'
Usage: scripts/run.sh CONTENT [RETROARCH OPTIONS...]

Installs the Debian packages that running needs (as root, or through sudo), builds the core
into build/ and starts RetroArch with it on CONTENT: a SIS/SISX package, an N-Gage 1.0 game
card (a folder, or a .zip, .7z or .rar archive), an N-Gage 2.0 .n-gage file or a .ulmaro
shortcut file naming an installed application.

RetroArch runs on your own configuration, with scripts/retroarch-append.cfg loaded over it
(--appendconfig; your files are not changed, and RetroArch saves no settings in this session).
The terminal shows the core's messages and RetroArch's errors; -v shows everything.
Options after CONTENT go to RetroArch as they are, for example:
  scripts/run.sh game.sis --max-frames=600 -v

  -h, --help  show this help
EOF_USAGE
}

case "${1:-}" in
  -h|--help)
    usage
    exit 0
    ;;
  "")
    echo "run.sh: give the content to start, as the first argument" >&2
    usage >&2
    exit 2
    ;;
  -*)
    echo "run.sh: the content comes first, RetroArch's options after it (got '$1')" >&2
    usage >&2
    exit 2
    ;;
esac

append="$root/scripts/retroarch-append.cfg"
verbose=false
for arg in "$@"; do
  case "$arg" in
    -v|--verbose) verbose=true ;;
  esac
done
if ! $verbose; then
  append+="|$root/scripts/retroarch-messages.cfg"
fi

bash "$root/scripts/build.sh" --core
exec retroarch -L "$root/build/core/ulmaro_libretro.so" --appendconfig="$append" "$@"
