#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Ulmaro needs.
# Only missing packages go to apt-get, so a machine that has them all pays nothing.
set -euo pipefail

packages=(
  # build tools
  cmake ninja-build g++ ccache pkg-config python3 python3-glad
  # libraries the emulator links
  libdynarmic-dev libcapstone-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev libopencore-amrnb-dev
  libsqlite3-dev libfreetype-dev libstb-dev librsvg2-dev libcairo2-dev libglu1-mesa-dev
  libfluidsynth-dev fluid-soundfont-gm libuv1-dev libthread-pool-dev libmbedtls-dev
  libminiupnpc-dev libcubeb-dev libxxhash-dev libspdlog-dev libfmt-dev libyaml-cpp-dev
  libpugixml-dev libre2-dev libarchive-dev zlib1g-dev libicu-dev
  libgl-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  retroarch-dev
  # tests, references and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
  qemu-user libunicorn-dev libmpfr-dev gdb-multiarch llvm
  icu-devtools libarchive-tools 7zip zip unicode-data inotify-tools librsvg2-bin libxml2-utils
  miniupnpd miniupnpc nftables iproute2
  retroarch xvfb dbus
)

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
  sudo_cmd=(sudo)
fi

echo "install_deps: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
  # Find which package cannot be had, so the failure names it.
  for p in "${missing[@]}"; do
    if ! apt-cache policy "$p" 2>/dev/null | grep -q 'Candidate: [^(]'; then
      echo "install_deps: package '$p' is not available from the configured sources" >&2
    fi
  done
  echo "install_deps: apt-get install failed" >&2
  exit 1
fi

for p in "${missing[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "install_deps: package '$p' did not install" >&2
    exit 1
  fi
done
