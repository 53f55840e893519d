#!/bin/sh
# Builds everything and runs every test: unit tests, the window on Qt's
# offscreen platform, and the program itself under a bare X server.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j 2
