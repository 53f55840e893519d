#!/bin/sh
# A root of another Debian release, made with mmdebstrap, to build and test in.
# RELEASE is a number (13) or a suite (testing, unstable).
#   sh scripts/debian-root.sh RELEASE           the GCC build's suite there (the
#       package test included), the Wine tests of the Windows program where the
#       host has built it and the release has Wine, and the package built on
#       the host installed and started there
#   sh scripts/debian-root.sh RELEASE COMMAND...  COMMAND in the checkout there,
#       after `sh scripts/setup.sh test`; `sh scripts/test.sh` runs the test
#       command there, `sh` gives a shell
#   sh scripts/debian-root.sh RELEASE --needed  succeeds when the host is an
#       older Debian (the test command's stage)
# The root is made from SKETCH_ROOT_MIRROR (or mmdebstrap's default mirror),
# kept in SKETCH_ROOT_CACHE (default /var/cache/smoothing-sketch), brought up
# to date at each run, and made again when missing or broken. Needs root, or
# sudo. Mounts are private to the run, the checkout is bind-mounted at /src,
# LANG is unset, and the builds and tests run without the network, each test
# in a network namespace of its own, so its X and Wayland sockets cannot meet
# another session's.
set -eu
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 RELEASE [--needed | COMMAND...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
release="$1"
shift
case "$release" in
  12) suite=bookworm ;;
  13) suite=trixie ;;
  14) suite=forky ;;
  [a-z]*) suite="$release" ;;
  *) usage ;;
esac
case "$release" in
  [0-9]*) name="debian$release" ;;
  *) name="debian-$release" ;;
esac

if [ "${1:-}" = --needed ]; then
  case "$release" in [0-9]*) ;; *) usage ;; esac
  version="$(. /etc/os-release 2> /dev/null && [ "${ID:-}" = debian ] && echo "${VERSION_ID:-}")" ||
    exit 1
  [ -n "$version" ] && [ "$version" -lt "$release" ]
  exit
fi

if [ "$(id -u)" -ne 0 ]; then
  exec sudo env SKETCH_ROOT_CACHE="${SKETCH_ROOT_CACHE:-}" SKETCH_ROOT_MIRROR="${SKETCH_ROOT_MIRROR:-}" \
    SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-}" sh "$0" "$release" "$@"
fi

# Through sudo, what the run writes in the checkout goes back to the one who asked.
if [ -n "${SUDO_UID:-}" ]; then
  if [ $# -eq 0 ]; then owned="build-$name build-$name-package"; else owned="."; fi
  # shellcheck disable=SC2086
  trap 'chown -R "$SUDO_UID:$SUDO_GID" $owned 2> /dev/null || true' EXIT
fi

cache="${SKETCH_ROOT_CACHE:-/var/cache/smoothing-sketch}"
root="$cache/$name"
mkdir -p "$cache"
# One run at a time per cache.
exec 9> "$cache/lock"
flock 9

# What is built reaches the root through the checkout; the checkout may be a
# worktree whose history lies outside it, so the time is taken here. (An
# empty one is an error to clang.)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2> /dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH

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
  echo "Making a Debian $release root in $root"
  rm -rf --one-file-system "$root" "$root.new"
  # A host whose apt takes Release files past their date (as from a mirror of
  # a snapshot of the archive) has the root take them too.
  valid=""
  eval "$(apt-config shell valid Acquire::Check-Valid-Until 2> /dev/null || true)"
  aptopt=""
  [ "$valid" != false ] || aptopt='Acquire::Check-Valid-Until "false";'
  # shellcheck disable=SC2086
  mmdebstrap --variant=apt --quiet ${aptopt:+--aptopt="$aptopt"} "$suite" "$root.new" \
    ${SKETCH_ROOT_MIRROR:-}
  touch "$root.new/.made"
  mv "$root.new" "$root"
fi
# A kept root of a suite that moves is today's suite only once brought up to
# date; a new one has no package lists, which the set-up asks what it offers.
in_root online "apt-get -o DPkg::Lock::Timeout=600 update -qq &&
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 full-upgrade -y -qq > /dev/null"

if [ $# -gt 0 ]; then
  in_root online "sh scripts/setup.sh test"
  # Quoted again, word by word, for the shell in the root.
  command=""
  for word in "$@"; do
    command="$command '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
  done
  in_root offline "$command"
  exit
fi

deb="$(sh scripts/package.sh "build-$name-package")"

# The Windows program the host has built (the test command builds it first)
# runs under this release's Wine too, driven from the suite built here, where
# the release has Wine.
in_root online "sh scripts/setup.sh native"
windows=""
if [ -f build-mingw/app/smoothing-sketch.exe ]; then
  lacks="$(in_root online "sh scripts/setup.sh --lacks wine" | tr '\n' ' ')"
  if [ -z "$lacks" ]; then
    in_root online "sh scripts/setup.sh wine"
    windows="/src/build-mingw"
  else
    echo "The Windows tests skipped: Debian $release offers no ${lacks% }"
  fi
fi

# Tests built for the system run through the launcher, each in a network
# namespace of its own; the scripts among them share the run's.
build="build-$name"
in_root offline "cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKETCH_BUILD_TESTS=ON \
  -DSKETCH_REQUIRE_ALL_TESTS=ON -DSKETCH_PACKAGE_TEST=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  '-DCMAKE_TEST_LAUNCHER=unshare;--net' -DSKETCH_WINDOWS_BUILD=$windows &&
  cmake --build $build -j $(nproc) && ctest --test-dir $build --output-on-failure -j 2 -LE windows &&
  { [ -z '$windows' ] || ctest --test-dir $build --output-on-failure -L windows; }"

# The package built here installs on that release and starts there as a
# desktop session starts it (a UTF-8 locale): alive after 3 s under an X
# server, silent.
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
  [ $alive -eq 0 ] || { echo "the package built on the host did not start on Debian '"$release"'"; exit 1; }
  [ ! -s /tmp/output ] || { cat /tmp/output; echo "the program printed the above"; exit 1; }
  echo "the package built on the host installs and starts on Debian '"$release"'"
' || status=$?
in_root online "DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq smoothing-sketch > /dev/null"
exit $status
