#!/bin/sh
# Builds everything and runs every test, in eight builds, each a preset of
# CMakePresets.json: test-gcc makes build, test-NAME makes build-NAME.
#   build            GCC, the whole suite (X11 and Wayland windows included),
#                    and the Debian package built twice and linted
#   build-sanitized  clang under AddressSanitizer, LeakSanitizer and
#                    UndefinedBehaviorSanitizer, the whole suite and the fuzzer
#   build-thread     clang under ThreadSanitizer, the toolkit-free core and
#                    its tests (the redraw's threads and the log they read)
#   build-clang      clang Release with link-time optimisation, the whole suite
#   build-aarch64    the whole program cross-built against Debian's arm64 Qt,
#                    the whole suite but the soak test under qemu user mode,
#                    and the arm64 package built twice and linted
#   build-i686, build-s390x
#                    the toolkit-free core and its tests cross-built with
#                    Debian's cross compilers, run under qemu user mode
#   build-mingw      the same for Windows with MinGW-w64, run under Wine, and
#                    the Windows program, its zip and installer, which the
#                    first build's Wine tests then run
# On a host older than Debian 13, the GCC build's suite and the Wine tests
# also run in a Debian 13 root (scripts/debian13-root.sh).
# Any failing test or sanitizer report fails the run.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh test
jobs="$(nproc)"

# Each build is a preset of CMakePresets.json ("test-NAME"): configure, build
# and test it alone with the same three commands. Warnings are errors in
# every one, as in the dev and ci presets.
for name in gcc sanitized thread clang aarch64 i686 s390x mingw; do
  cmake --preset "test-$name"
  cmake --build --preset "test-$name" -j "$jobs"
  ctest --preset "test-$name"
done

# The Windows program and its installer under Wine, driven from the first build.
(cd build-mingw && cpack -G "ZIP;NSIS" > cpack.log) || { cat build-mingw/cpack.log >&2; exit 1; }
ctest --preset test-windows

# Today's release too, where the host is older.
if sh scripts/debian13-root.sh --needed; then sh scripts/debian13-root.sh; fi
