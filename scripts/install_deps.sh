#!/usr/bin/env bash
# Installs the Debian packages that running or testing Ulmaro needs: scripts/install_deps.sh --help
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  cat <<'EOF'
Usage: scripts/install_deps.sh [--list] [run|test]

Installs the Debian 12 packages that are missing, without upgrading those already there:
  run    building the core and running it in RetroArch (what scripts/run.sh needs)
  test   that, plus the tests' toolchain, references and benchmarks (what scripts/test.sh
         needs); the default
Installing needs root: as another user it asks sudo. apt's output goes to
build/install_deps.log; a machine that has every package pays one dpkg query.

  --list     print the packages, one a line, and install nothing
  -h, --help show this help
EOF
}

# Building the core and running it.
run_packages=(
  # build tools
  cmake ninja-build g++ ccache pkg-config python3 python3-glad
  # libraries the emulator links
  libdynarmic-dev libcapstone-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev libopencore-amrnb-dev
  # the FFmpeg build with the OpenCORE AMR-NB encoder, in place of libavcodec59 (same ABI)
  libavcodec-extra
  libsqlite3-dev libfreetype-dev libstb-dev librsvg2-dev libcairo2-dev libglu1-mesa-dev
  libfluidsynth-dev fluid-soundfont-gm libuv1-dev libthread-pool-dev libmbedtls-dev
  libminiupnpc-dev libcubeb-dev libxxhash-dev libspdlog-dev libfmt-dev libyaml-cpp-dev
  libpugixml-dev libre2-dev libarchive-dev liblzma-dev zlib1g-dev libglm-dev
  libgl-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  # the frontend and its libretro header
  retroarch retroarch-dev
)

# Testing, on top of the packages above: test framework, references and benchmarks.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
  qemu-user libunicorn-dev libmpfr-dev gdb-multiarch llvm libicu-dev
  icu-devtools libarchive-tools 7zip zip xz-utils unicode-data inotify-tools
  librsvg2-bin libxml2-utils file
  # the vector cost model is checked on every document of Debian's icon themes
  adwaita-icon-theme papirus-icon-theme breeze-icon-theme tango-icon-theme
  # the application list's recogniser is checked on media files that ffmpeg makes, the J2ME
  # list's database with the sqlite3 tool
  ffmpeg sqlite3
  # the window server's visible regions are checked against pixman's
  libpixman-1-dev
  # the font adapters are checked against fontTools and ftdump on DejaVu fonts; the glyph caches
  # are filled with a large CJK face
  python3-fonttools freetype2-demos fonts-dejavu-core fonts-droid-fallback
  dosfstools mtools python3-yaml python3-xxhash
  python3-numpy python3-pil glslang-tools apitrace
  # the audio streams' clips are made and decoded for reference by the ffmpeg tool; the
  # recording program hears speech from espeak-ng
  ffmpeg espeak-ng
  miniupnpd miniupnpc nftables iproute2
  # the OpenVG device programs' pixels are checked against cairo's drawing of their scenes
  python3-cairo
  xvfb dbus
  # the MIDI player's songs are written by mido, its speed compared with the fluidsynth tool
  python3-mido fluidsynth
  # the TLS client is tested against s_server with certificates the openssl tool makes
  openssl
  # the mDNS discovery is checked by real peers: dnspython parses its messages, zeroconf
  # browses for it and dig asks it as a legacy resolver
  python3-dnspython python3-zeroconf bind9-dnsutils
  # the fuzz build: clang with libFuzzer and its sanitizer runtimes (only recommended by clang)
  clang libclang-rt-dev
)

list=false
purpose=test
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    --list) list=true ;;
    run|test) purpose="$arg" ;;
    *) echo "install_deps: unknown argument '$arg'" >&2; usage >&2; exit 2 ;;
  esac
done
packages=("${run_packages[@]}")
if [ "$purpose" = test ]; then
  packages+=("${test_packages[@]}")
fi
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# One query for all packages: those reported installed are dropped from the list.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null \
  | awk '$2 == "install" && $3 == "ok" && $4 == "installed" {print $1}' || true)"
missing=()
for p in "${packages[@]}"; do
  if ! grep -qx -- "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install_deps: installing ${missing[*]} needs root: run this as root, or set up sudo" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi

mkdir -p "$root/build"
log="$root/build/install_deps.log"
: >"$log"
fail() {
  echo "install_deps: $1; the full log is in $log" >&2
  exit 1
}
export DEBIAN_FRONTEND=noninteractive

echo "install_deps: ${#missing[@]} packages to install: ${missing[*]}"
echo "install_deps: updating the package lists"
if ! "${sudo_cmd[@]}" apt-get update >>"$log" 2>&1; then
  fail "apt-get update failed"
fi

# Find which packages cannot be had, so the failure names them. One apt-cache call answers
# for all of them (one call per package takes seconds each on a loaded machine); its whole
# output is read before it is parsed, so no reader stops early under pipefail.
policy="$(apt-cache policy "${missing[@]}" 2>/dev/null || true)"
available="$(awk '
  /^[^ \t].*:$/ { name = substr($0, 1, length($0) - 1); sub(/:[a-z0-9]+$/, "", name); next }
  $1 == "Candidate:" && $2 != "(none)" && name != "" { print name }
' <<<"$policy")"
unavailable=()
for p in "${missing[@]}"; do
  if ! grep -qx -- "$p" <<<"$available"; then
    unavailable+=("$p")
  fi
done
if [ ${#unavailable[@]} -gt 0 ]; then
  fail "not available from the configured sources: ${unavailable[*]}"
fi

# --no-upgrade leaves installed packages as they are. A new package may still need a newer
# version of one already there (a library at the same version as its -dev package); a dry run
# finds those, so that the upgrade is said, not done silently.
install=(apt-get install -y --no-install-recommends --no-upgrade -o Dpkg::Use-Pty=0 "${missing[@]}")
if ! plan="$("${sudo_cmd[@]}" "${install[@]}" --simulate 2>>"$log")"; then
  echo "$plan" >>"$log"
  fail "apt-get cannot install these packages"
fi
echo "$plan" >>"$log"
upgrades="$(awk '$1 == "Inst" && $3 ~ /^\[/ {printf "%s ", $2}' <<<"$plan")"
if [ -n "$upgrades" ]; then
  echo "install_deps: downloading and installing; the new packages need newer versions of: ${upgrades% }"
else
  echo "install_deps: downloading and installing"
fi
if ! "${sudo_cmd[@]}" "${install[@]}" >>"$log" 2>&1; then
  fail "apt-get install failed"
fi

for p in "${missing[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" != "install ok installed" ]; then
    fail "package '$p' did not install"
  fi
done
echo "install_deps: done"
