#!/bin/sh
# Builds everything and runs every test, in seven builds:
#   build            GCC, the whole suite (X11 and Wayland windows included),
#                    and the Debian package built twice and linted
#   build-sanitized  clang under AddressSanitizer, LeakSanitizer and
#                    UndefinedBehaviorSanitizer, the whole suite and the fuzzer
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
# Warnings are errors in every build here, as in the dev and ci presets.
strict="-DSKETCH_BUILD_TESTS=ON -DSKETCH_REQUIRE_ALL_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKETCH_PACKAGE_TEST=ON $strict \
  -DSKETCH_WINDOWS_BUILD="$PWD/build-mingw"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j 2 -LE windows

sanitizers="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-sanitized -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DSKETCH_FUZZ=ON $strict
cmake --build build-sanitized -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitized --output-on-failure -j 2

cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ $strict
cmake --build build-clang -j "$jobs"
ctest --test-dir build-clang --output-on-failure -j 2

# Other processors and systems: the core must draw the same golden pictures,
# on big-endian s390x too; on aarch64 the whole program runs, its windows on
# X11 and Wayland and its package (built and linted) included. The soak test
# measures resident memory, which under an emulator is the emulator's own, so
# it runs natively only.
cross() {
  target="$1" dir="$2"
  shift 2
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$target.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DSKETCH_GTEST_SOURCE=/usr/src/googletest \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  # One at a time under Wine: the first run sets up its prefix.
  parallel=2
  [ "$target" = x86_64-w64-mingw32 ] && parallel=1
  WINEPREFIX="$PWD/$dir/wine" WINEDEBUG=-all \
    ctest --test-dir "$dir" --output-on-failure -j "$parallel" -E soak_test
}
# shellcheck disable=SC2086
cross aarch64-linux-gnu build-aarch64 -DSKETCH_WINDOW=ON -DSKETCH_PACKAGE_TEST=ON $strict
cross i686-linux-gnu build-i686 -DSKETCH_WINDOW=OFF
cross s390x-linux-gnu build-s390x -DSKETCH_WINDOW=OFF
# Windows has a window of its own.
cross x86_64-w64-mingw32 build-mingw -DSKETCH_WINDOW=ON

# The Windows program and its installer under Wine, driven from the first build.
(cd build-mingw && cpack -G "ZIP;NSIS" > cpack.log) || { cat build-mingw/cpack.log >&2; exit 1; }
ctest --test-dir build --output-on-failure -L windows

# Today's release too, where the host is older.
if sh scripts/debian13-root.sh --needed; then sh scripts/debian13-root.sh; fi
