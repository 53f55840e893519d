#!/bin/sh
# Builds the program and starts it.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKETCH_BUILD_TESTS=OFF
cmake --build build-run -j "$(nproc)" --target smoothing-sketch
exec ./build-run/app/smoothing-sketch
