#!/bin/sh
# On a host older than Debian 13: the native suite (the GCC build and all its
# tests, the package test included) in a Debian 13 root, with the Wine tests
# of the Windows program where the host has built it, and the package built
# on the host installed and started there.
#   sh scripts/debian13-root.sh           make or reuse the root, then run
#   sh scripts/debian13-root.sh --needed  succeeds when the host is older
# The root is made with mmdebstrap (from SKETCH_ROOT_MIRROR, or mmdebstrap's
# default mirror) and kept in SKETCH_ROOT_CACHE (default
# /var/cache/smoothing-sketch); it is made again when missing or broken.
# Needs root, or sudo. Mounts are private to the run, the checkout is
# bind-mounted at /src, LANG is unset, and each test has its own network
# namespace, so its X and Wayland sockets cannot meet another session's.
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" = --needed ]; then
  version="$(. /etc/os-release 2> /dev/null && [ "${ID:-}" = debian ] && echo "${VERSION_ID:-}")" ||
    exit 1
  [ -n "$version" ] && [ "$version" -lt 13 ]
  exit
fi

if [ "$(id -u)" -ne 0 ]; then
  exec sudo env SKETCH_ROOT_CACHE="${SKETCH_ROOT_CACHE:-}" SKETCH_ROOT_MIRROR="${SKETCH_ROOT_MIRROR:-}" \
    SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-}" sh "$0" "$@"
fi

# Through sudo, the build directories go back to the one who asked.
if [ -n "${SUDO_UID:-}" ]; then
  trap 'chown -R "$SUDO_UID:$SUDO_GID" build-debian13 build-debian13-package 2> /dev/null || true' EXIT
fi

cache="${SKETCH_ROOT_CACHE:-/var/cache/smoothing-sketch}"
root="$cache/debian13"
mkdir -p "$cache"
# One run at a time per root.
exec 9> "$cache/lock"
flock 9

# The package under test reaches the root through the checkout; the checkout
# may be a worktree whose history lies outside it, so the time is taken here.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2> /dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH
deb="$(sh scripts/package.sh build-debian13-package)"

# Runs a command line in the root as root, with a clean environment. With
# "offline", in a network namespace of its own.
in_root() {
  network="$1"
  shift
  unshare --mount --pid --fork --propagation private sh -eu -c '
    root="$1" src="$2" network="$3" command="$4"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/dev/shm"
    mount --rbind /sys "$root/sys"
    mount -t tmpfs tmpfs "$root/tmp"
    mount -t tmpfs tmpfs "$root/run"
    mkdir -p "$root/src"
    mount --bind "$src" "$root/src"
    if [ -f /etc/resolv.conf ]; then
      touch "$root/etc/resolv.conf"
      mount --bind /etc/resolv.conf "$root/etc/resolv.conf"
    fi
    unshare_net=""
    [ "$network" = offline ] && unshare_net="unshare --net"
    exec $unshare_net chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" sh -eu -c "cd /src && $command"
  ' sh "$root" "$PWD" "$network" "$*"
}

# Made once mmdebstrap has finished, broken when its apt no longer runs.
if [ ! -f "$root/.made" ] || ! chroot "$root" apt-get --version > /dev/null 2>&1; then
  echo "Making a Debian 13 root in $root"
  rm -rf --one-file-system "$root" "$root.new"
  # shellcheck disable=SC2086
  mmdebstrap --variant=apt --quiet trixie "$root.new" ${SKETCH_ROOT_MIRROR:-}
  touch "$root.new/.made"
  mv "$root.new" "$root"
fi

# The Windows program the host has built (the test command builds it first)
# runs under this release's Wine too, driven from the suite built here.
windows=""
suite="native"
if [ -f build-mingw/app/smoothing-sketch.exe ]; then
  windows="/src/build-mingw"
  suite="wine"
fi
in_root online "sh scripts/setup.sh $suite"

# Tests built for the system run through the launcher, each in a network
# namespace of its own; the scripts among them share the run's.
build="build-debian13"
in_root offline "cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKETCH_BUILD_TESTS=ON \
  -DSKETCH_REQUIRE_ALL_TESTS=ON -DSKETCH_PACKAGE_TEST=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  '-DCMAKE_TEST_LAUNCHER=unshare;--net' -DSKETCH_WINDOWS_BUILD=$windows &&
  cmake --build $build -j $(nproc) && ctest --test-dir $build --output-on-failure -j 2 -LE windows &&
  { [ -z '$windows' ] || ctest --test-dir $build --output-on-failure -L windows; }"

# The package built here installs on Debian 13 and starts there as a desktop
# session starts it (a UTF-8 locale): alive after 3 s under an X server, silent.
in_root online "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ./${deb#"$PWD"/} > /dev/null"
status=0
in_root offline '
  Xvfb -displayfd 5 -nolisten tcp 5> /tmp/display 2> /dev/null & server=$!
  for i in $(seq 100); do [ -s /tmp/display ] && break; sleep 0.1; done
  DISPLAY=":$(cat /tmp/display)" LANG=C.UTF-8 smoothing-sketch > /tmp/output 2>&1 & program=$!
  sleep 3
  alive=0; kill -0 $program 2> /dev/null || alive=1
  kill $program $server 2> /dev/null || true
  wait || true
  [ $alive -eq 0 ] || { echo "the package built on the host did not start on Debian 13"; exit 1; }
  [ ! -s /tmp/output ] || { cat /tmp/output; echo "the program printed the above"; exit 1; }
  echo "the package built on the host installs and starts on Debian 13"
' || status=$?
in_root online "DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq smoothing-sketch > /dev/null"
exit $status
