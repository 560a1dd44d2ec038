#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite through CTest: scripts/test.sh --help
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help)
    cat <<'EOF_USAGE'
Usage: scripts/test.sh [--sanitize[=address|thread]] [CTEST OPTIONS...]

Installs the Debian packages that building and testing need (as root, or through sudo),
builds everything into build/ and runs the whole test suite with CTest. Options go to
CTest as they are, for example: scripts/test.sh -R frontend

  --sanitize[=address|thread]  build into build-sanitize-KIND/ with AddressSanitizer and
                               UBSan (address, the default: the whole suite) or
                               ThreadSanitizer (the tests of the areas that run host
                               threads), and run those tests there
  -h, --help                   show this help
EOF_USAGE
    exit 0
    ;;
  --sanitize) shift; exec bash scripts/test_sanitized.sh address "$@" ;;
  --sanitize=*) kind="${1#--sanitize=}"; shift; exec bash scripts/test_sanitized.sh "$kind" "$@" ;;
esac
bash scripts/build.sh
cd build
# The reasons of the failed tests come again at the end, where a long log's tail shows them.
status=0
ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  python3 ../scripts/failed_tests_digest.py .
fi
exit "$status"
