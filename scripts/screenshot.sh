#!/bin/sh
# Makes docs/screenshot.png from the real program: a window under Xvfb and a
# window manager, three zig-zag strokes drawn by XTest input at three speeds.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh screenshot
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target smoothing-sketch screenshot
./build/tests/desktop/screenshot ./build/app/smoothing-sketch docs/screenshot.png
echo "wrote docs/screenshot.png"
