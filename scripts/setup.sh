#!/bin/sh
# Installs what one step needs on Debian 12, as root or through sudo:
#   sh scripts/setup.sh          building and running the program
#   sh scripts/setup.sh package  also building the Debian package
#   sh scripts/setup.sh bench    also the benchmarks
#   sh scripts/setup.sh screenshot  also what makes the README's picture
#   sh scripts/setup.sh windows  building the Windows program, its zip and installer
#   sh scripts/setup.sh test     everything the test command builds and runs
# Only missing packages are installed, so a ready machine skips apt entirely.
set -eu

run="cmake g++ make qt6-base-dev libgl-dev"
package="$run dpkg-dev file"
bench="$run libbenchmark-dev"
screenshot="$run googletest libgtest-dev xvfb libx11-dev libxtst-dev openbox"
windows="cmake make g++-mingw-w64-x86-64 nsis"
test="$package libbenchmark-dev googletest libgtest-dev xvfb libx11-dev libxtst-dev openbox
  desktop-file-utils appstream lintian man-db clang libclang-rt-14-dev
  sway grim libwayland-dev pkg-config qt6-wayland
  g++-aarch64-linux-gnu g++-i686-linux-gnu g++-mingw-w64-x86-64 qemu-user-static wine64 nsis"

case "${1:-run}" in
  run) packages="$run" ;;
  package) packages="$package" ;;
  bench) packages="$bench" ;;
  screenshot) packages="$screenshot" ;;
  windows) packages="$windows" ;;
  test) packages="$test" ;;
  *) echo "usage: $0 [run|package|bench|screenshot|windows|test]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi
echo "Installing:$missing"
$as_root apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $missing
