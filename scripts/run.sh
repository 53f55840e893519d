#!/bin/sh
# Builds the program (the whole default build, so that `cmake --install
# build-run` installs it) and starts it.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKETCH_BUILD_TESTS=OFF
cmake --build build-run -j "$(nproc)"
exec ./build-run/app/smoothing-sketch
