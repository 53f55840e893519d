#!/bin/sh
# Builds the Debian package as a distribution would: optimised, with Debian's
# hardening flags, stripped, and reproducible: the same commit and
# SOURCE_DATE_EPOCH (by default the last commit's time) give the same bytes.
# Prints the package's path.
#   sh scripts/package.sh [BUILD_DIRECTORY]
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh package >&2
dir="${1:-build-package}"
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
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DSKETCH_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >&2
cmake --build "$dir" -j "$(nproc)" >&2
(cd "$dir" && rm -f ./*.deb && cpack -G DEB > cpack.log) || { cat "$dir/cpack.log" >&2; exit 1; }
(cd "$dir" && ls "$PWD"/smoothing-sketch_*.deb)
