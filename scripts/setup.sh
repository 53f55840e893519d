#!/bin/sh
# Installs what one step needs on Debian 12, as root or through sudo:
#   sh scripts/setup.sh          building and running the program
#   sh scripts/setup.sh package  also building the Debian package
#   sh scripts/setup.sh bench    also the benchmarks
#   sh scripts/setup.sh screenshot  also what makes the README's picture
#   sh scripts/setup.sh test     everything the test command builds and runs
# Only missing packages are installed, so a ready machine skips apt entirely.
set -eu

run="cmake g++ make qt6-base-dev libgl-dev"
package="$run dpkg-dev file"
bench="$run libbenchmark-dev"
screenshot="$run googletest libgtest-dev xvfb libx11-dev libxtst-dev openbox"
test="$package libbenchmark-dev googletest libgtest-dev xvfb libx11-dev libxtst-dev openbox
  desktop-file-utils appstream lintian man-db clang libclang-rt-14-dev
  sway grim libwayland-dev pkg-config qt6-wayland
  g++-aarch64-linux-gnu g++-i686-linux-gnu g++-s390x-linux-gnu g++-mingw-w64-x86-64
  qemu-user-static binfmt-support wine64
  qt6-base-dev:arm64 libgl-dev:arm64 libx11-dev:arm64 libxtst-dev:arm64
  qt6-wayland:arm64 libwayland-dev:arm64"

step="${1:-run}"
case "$step" in
  run) packages="$run" ;;
  package) packages="$package" ;;
  bench) packages="$bench" ;;
  screenshot) packages="$screenshot" ;;
  test) packages="$test" ;;
  *) echo "usage: $0 [run|package|bench|screenshot|test]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi

# The test command's aarch64 build is the whole program, against Debian's
# arm64 libraries installed beside the native ones.
if [ "$step" = test ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "Adding arm64 as a foreign architecture"
  $as_root dpkg --add-architecture arm64
fi

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  $as_root apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $missing
fi

# The emulated tests start the program as a child, so the kernel itself must
# hand arm64 programs to qemu.
if [ "$step" = test ]; then
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/register" ]; then
    echo "Mounting $binfmt"
    $as_root mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [ ! -e "$binfmt/qemu-aarch64" ]; then
    echo "Letting qemu run arm64 programs"
    $as_root update-binfmts --enable qemu-aarch64
  fi
fi
