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
# also run in a Debian 13 root (scripts/debian-root.sh 13).
# On a release that does not offer a package the run needs (Debian testing
# has no Wine at times), what needs it is skipped with one line that names
# it, and everything else runs.
# Any failing test or sanitizer report fails the run.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh test
jobs="$(nproc)"
release="$(. /etc/os-release 2> /dev/null && echo "${PRETTY_NAME:-}")" || true
lacks=" $(sh scripts/setup.sh --lacks test | tr '\n' ' ') "

# Prints which of the packages named the release lacks; fails when it has them all.
lacking() {
  found=""
  for p in "$@"; do
    case "$lacks" in *" $p "*) found="$found $p" ;; esac
  done
  [ -n "$found" ] && echo "${found# }"
}

# What each build needs beyond the native suite's packages.
needs() {
  case "$1" in
    sanitized | thread | clang) echo "clang libclang-rt-dev llvm" ;;
    aarch64) echo "g++-aarch64-linux-gnu qemu-user-static binfmt-support qt6-base-dev:arm64
      libgl-dev:arm64 libxcb1-dev:arm64 libx11-dev:arm64 libxtst-dev:arm64
      qt6-base-private-dev:arm64 qt6-wayland:arm64 libwayland-dev:arm64" ;;
    i686) echo "g++-i686-linux-gnu qemu-user-static" ;;
    s390x) echo "g++-s390x-linux-gnu qemu-user-static" ;;
    mingw) echo "g++-mingw-w64-x86-64 nsis" ;;
  esac
}

# The Windows program's tests run under Wine, from the first build and in the MinGW one.
windows=yes
mingw=""
if wine="$(lacking wine64)"; then
  windows=no
  echo "The Windows tests skipped: ${release:-this release} offers no $wine"
fi

# Each build is a preset of CMakePresets.json ("test-NAME"): configure, build
# and test it alone with the same three commands. Warnings are errors in
# every one, as in the dev and ci presets.
for name in gcc sanitized thread clang aarch64 i686 s390x mingw; do
  # shellcheck disable=SC2046
  if missing="$(lacking $(needs "$name"))"; then
    echo "build-$name skipped: ${release:-this release} offers no $missing"
    continue
  fi
  options=""
  [ "$name" != gcc ] || [ "$windows" = yes ] || options="-DSKETCH_WINDOWS_BUILD="
  # shellcheck disable=SC2086
  cmake --preset "test-$name" $options
  cmake --build --preset "test-$name" -j "$jobs"
  [ "$name" != mingw ] || mingw=built
  [ "$name" != mingw ] || [ "$windows" = yes ] || continue
  ctest --preset "test-$name"
done

# The Windows program and its installer under Wine, driven from the first build.
if [ "$mingw" = built ] && [ "$windows" = yes ]; then
  (cd build-mingw && cpack -G "ZIP;NSIS" > cpack.log) || { cat build-mingw/cpack.log >&2; exit 1; }
  ctest --preset test-windows
fi

# Today's release too, where the host is older.
if sh scripts/debian-root.sh 13 --needed; then sh scripts/debian-root.sh 13; fi
