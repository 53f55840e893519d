#!/bin/sh
# Builds the Windows program with MinGW-w64: one static .exe, a zip of it
# with the licence, and an installer. Prints their paths.
#   sh scripts/windows.sh [BUILD_DIRECTORY]
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh windows >&2
dir="${1:-build-windows}"
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=Release -DSKETCH_BUILD_TESTS=OFF >&2
cmake --build "$dir" -j "$(nproc)" >&2
(cd "$dir" && rm -f ./*.zip ./*-win64.exe && cpack -G "ZIP;NSIS" > cpack.log) ||
  { cat "$dir/cpack.log" >&2; exit 1; }
(cd "$dir" && ls "$PWD"/*-win64.zip "$PWD"/*-win64.exe "$PWD/app/smoothing-sketch.exe")
