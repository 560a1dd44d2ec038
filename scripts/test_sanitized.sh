#!/usr/bin/env bash
# Builds with sanitizers into a folder of its own and runs the test suite there:
# scripts/test_sanitized.sh --help
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help)
    cat <<'EOF_USAGE'
Usage: scripts/test_sanitized.sh [address|thread] [CTEST OPTIONS...]

Installs the Debian packages that building and testing need (as root, or through sudo),
builds with sanitizers into build-sanitize-KIND/ and runs the tests there with CTest
(scripts/test.sh --sanitize[=KIND] runs this):
  address  AddressSanitizer with UndefinedBehaviorSanitizer: everything, every test (the
           default)
  thread   ThreadSanitizer: the tests of the areas that run host threads
Any report fails its test. Tests listed for the run in tests/sanitizer/temporary_exclusions.txt
are left out, each with its reason. Options after the kind go to CTest as they are.

  -h, --help  show this help
EOF_USAGE
    exit 0
    ;;
esac
kind="${1:-address}"
[[ $# -gt 0 ]] && shift
case "$kind" in
  address|thread) ;;
  *) echo "unknown sanitizer '$kind': use address or thread" >&2; exit 2 ;;
esac

bash scripts/install_deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
dir="build-sanitize-$kind"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULMARO_SANITIZE="$kind" >/dev/null
if [[ "$kind" == thread ]]; then
  # Only the tests of the areas that run host threads (tests/CMakeLists.txt names them).
  cmake --build "$dir" --target threaded_tests
  only=(-L "$(cat "$dir/threaded_test_labels")")
else
  cmake --build "$dir"
  only=()
fi

sanitizer="$PWD/tests/sanitizer"
# intercept_tls_get_addr=0: this runtime's record of a thread's dynamic TLS blocks (those of
# dlopen'd libraries, such as the libLLVM llvmpipe loads) guesses a block's bounds from the 16
# bytes before it when the block starts 16 bytes into a page; glibc takes these blocks from
# malloc, so there it reads the allocator's chunk header and the leak check's tracer faults at
# exit on a wild range (one heap layout in 128). The blocks are heap chunks the thread's block
# vector points to, so the leak check still reaches what they hold without the record.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$sanitizer/lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$sanitizer/tsan.supp"
# Mesa's software rasteriser draws on the calling thread: its own worker threads are not
# instrumented, and the pictures are the same.
export LP_NUM_THREADS=0

# Lines are "<test name> <address|thread|all> <reason>"; # starts a comment.
excluded=()
while read -r name kinds reason; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  if [[ "$kinds" == all || "$kinds" == "$kind" ]]; then
    excluded+=("$(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|]/\\&/g')")
    echo "left out of the $kind run: $name ($reason)"
  fi
done < "$sanitizer/temporary_exclusions.txt"
filter=()
if [[ ${#excluded[@]} -gt 0 ]]; then
  filter=(-E "^($(IFS='|'; echo "${excluded[*]}"))\$")
fi

cd "$dir"
status=0
ctest --output-on-failure -j "$(nproc)" "${only[@]}" "${filter[@]}" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  python3 ../scripts/failed_tests_digest.py .
fi
exit "$status"
