#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/: scripts/build.sh --help
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help)
    cat <<'EOF_USAGE'
Usage: scripts/build.sh [--core]

Installs the Debian packages that are missing (as root, or through sudo), then configures
and builds into build/:
  (no option)  everything, tests included: what scripts/test.sh runs
  --core       the core alone (build/core/ulmaro_libretro.so), with only the packages that
               running needs: what scripts/run.sh starts. A build/ configured before is kept
               as it is; a new one leaves the tests out.

  -h, --help   show this help
EOF_USAGE
    exit 0
    ;;
  ""|--core) ;;
  *)
    echo "build.sh: unknown argument '$1' (see --help)" >&2
    exit 2
    ;;
esac
# Let ccache share results between clones of the tree in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if [ "${1:-}" = --core ]; then
  bash scripts/install_deps.sh run
  # A build/ configured before keeps its settings (and its tests); a new one leaves out the
  # tests, whose packages running does not install.
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
  fi
  cmake --build build --target ulmaro_libretro
else
  bash scripts/install_deps.sh test
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
  cmake --build build
fi
