#!/bin/sh
# Builds the Debian package as a distribution would: optimised, with Debian's
# hardening flags, stripped, and reproducible: the same commit and
# SOURCE_DATE_EPOCH (by default the last commit's time) give the same bytes.
# Prints the package's path. ARCHITECTURE, a Debian one other than this
# machine's, cross-builds with the toolchain file of its GNU type.
#   sh scripts/package.sh [BUILD_DIRECTORY [ARCHITECTURE]]
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh package >&2
dir="${1:-build-package}"
toolchain=""
if [ -n "${2:-}" ] && [ "$2" != "$(dpkg --print-architecture)" ]; then
  toolchain="-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchains/$(dpkg-architecture -a "$2" -q DEB_HOST_GNU_TYPE).cmake"
  # Debian's flags for that architecture, not this machine's.
  export DEB_HOST_ARCH="$2"
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
mkdir -p "$dir"
# Debian's flags map the source directory away; the build directory goes too.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cxxflags="$cxxflags -ffile-prefix-map=$(cd "$dir" && pwd)=build"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
# shellcheck disable=SC2086
cmake -S . -B "$dir" $toolchain -DCMAKE_BUILD_TYPE=Release -DSKETCH_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >&2
cmake --build "$dir" -j "$(nproc)" >&2
(cd "$dir" && rm -f ./*.deb && cpack -G DEB > cpack.log) || { cat "$dir/cpack.log" >&2; exit 1; }
(cd "$dir" && ls "$PWD"/smoothing-sketch_*.deb)
