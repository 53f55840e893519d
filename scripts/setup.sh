#!/bin/sh
# Makes sure that what one step needs is there, on Debian 12, 13 or testing or any
# system that has it:
#   sh scripts/setup.sh          building and running the program
#   sh scripts/setup.sh package  also building the Debian package
#   sh scripts/setup.sh bench    also the benchmarks
#   sh scripts/setup.sh screenshot  also what makes the README's picture
#   sh scripts/setup.sh native   the GCC build's whole suite, package test included
#   sh scripts/setup.sh windows  building the Windows program, its zip and installer
#   sh scripts/setup.sh wine     the native suite and, run from it, the Windows
#                                program's tests under Wine
#   sh scripts/setup.sh test     everything the test command builds and runs
#   sh scripts/setup.sh --lacks STEP  prints the packages of STEP that this
#                                release does not offer, one a line
# Each package below is looked for by what it provides (a command, a CMake
# package, a file), so a ready system of any kind passes without apt or dpkg.
# What is missing is installed with apt, as root or through sudo; without apt,
# this names what is missing and stops. A package this release does not offer
# is replaced by the ones that do its work here where there are such (see
# instead); else, if the test command can skip what needs it (see skippable),
# it is left out with one line that names it, and if not, this names it and
# stops.
set -eu
checkout="$(cd "$(dirname "$0")/.." && pwd)"

# Debian's package names.
run="cmake g++ make gzip pkg-config qt6-base-dev libgl-dev libxcb1-dev"
package="$run dpkg-dev file"
bench="$run libbenchmark-dev libx11-dev libxtst-dev tigervnc-standalone-server x11-xserver-utils"
screenshot="$run googletest libgtest-dev xvfb libx11-dev libxtst-dev openbox"
windows="cmake make g++-mingw-w64-x86-64 nsis"
native="$package googletest libgtest-dev xvfb libx11-dev libxtst-dev openbox qt6-base-private-dev
  tigervnc-standalone-server x11-xserver-utils
  xserver-xorg-core xserver-xorg-video-dummy xserver-xorg-dev xcvt
  desktop-file-utils appstream lintian man-db sway grim libwayland-dev pkg-config qt6-wayland
  dbus-daemon xwayland kwin-wayland kwin-style-breeze kscreen plasma-wayland-protocols
  gnome-shell pipewire xdg-desktop-portal xdg-desktop-portal-gnome"
wine="$native wine64"
test="$native libbenchmark-dev clang libclang-rt-dev llvm
  g++-aarch64-linux-gnu g++-i686-linux-gnu g++-s390x-linux-gnu g++-mingw-w64-x86-64
  qemu-user-static binfmt-support mount wine64 nsis
  qt6-base-dev:arm64 libgl-dev:arm64 libxcb1-dev:arm64 libx11-dev:arm64 libxtst-dev:arm64
  qt6-base-private-dev:arm64 qt6-wayland:arm64 libwayland-dev:arm64"
# An older host also runs the suite in a Debian 13 root that it makes.
if sh "$(dirname "$0")/debian-root.sh" 13 --needed; then test="$test mmdebstrap"; fi

lacks_only=no
if [ "${1:-}" = --lacks ]; then lacks_only=yes; shift; fi
step="${1:-run}"
case "$step" in
  run) packages="$run" ;;
  package) packages="$package" ;;
  bench) packages="$bench" ;;
  native) packages="$native" ;;
  screenshot) packages="$screenshot" ;;
  windows) packages="$windows" ;;
  wine) packages="$wine" ;;
  test) packages="$test" ;;
  *) echo "usage: $0 [--lacks] [run|package|bench|screenshot|native|windows|wine|test]" >&2; exit 2 ;;
esac

# What shows a package present, as words KIND:NAME: command (on the PATH),
# program (on the PATH or where Debian keeps Wine's), compiler (any C++ one),
# cmake (a CMake package the build finds), pkgconfig, file, sanitizers (clang
# links its sanitizer and fuzzer runtimes). A name not listed is asked of dpkg.
provides() {
  case "$1" in
    cmake | make | gzip | file | mount | openbox | lintian | sway | grim | pkg-config | gnome-shell | \
      pipewire | dbus-daemon)
      echo "command:$1" ;;
    kwin-wayland) echo "command:kwin_wayland" ;;
    kscreen) echo "command:kscreen-doctor" ;;
    xwayland) echo "command:Xwayland" ;;
    g++) echo "compiler:c++" ;;
    qt6-base-dev | libgl-dev) echo "cmake:Qt6Widgets" ;;
    libxcb1-dev) echo "pkgconfig:xcb" ;;
    dpkg-dev) echo "command:dpkg-buildflags command:dpkg-shlibdeps" ;;
    libbenchmark-dev) echo "cmake:benchmark" ;;
    googletest) echo "file:/usr/src/googletest/CMakeLists.txt" ;;
    libgtest-dev) echo "cmake:GTest" ;;
    xvfb) echo "command:Xvfb" ;;
    xwayland) echo "command:Xwayland" ;;
    xdg-desktop-portal | xdg-desktop-portal-gnome) echo "file:/usr/libexec/$1" ;;
    tigervnc-standalone-server) echo "command:Xvnc" ;;
    x11-xserver-utils) echo "command:xrandr" ;;
    xserver-xorg-core) echo "command:Xorg" ;;
    xcvt) echo "command:cvt" ;;
    xserver-xorg-dev) echo "pkgconfig:xorg-server" ;;
    libx11-dev) echo "cmake:X11" ;;
    libxtst-dev) echo "cmake:X11_Xtst" ;;
    desktop-file-utils) echo "command:desktop-file-validate" ;;
    appstream) echo "command:appstreamcli" ;;
    man-db) echo "command:man" ;;
    clang) echo "command:clang++" ;;
    libclang-rt-dev | libclang-rt-*-dev) echo "sanitizers:clang++" ;;
    llvm) echo "command:llvm-symbolizer" ;;
    mmdebstrap) echo "command:mmdebstrap" ;;
    libwayland-dev) echo "command:wayland-scanner pkgconfig:wayland-client" ;;
    qt6-wayland) echo "cmake:Qt6WaylandPlatform" ;;
    g++-aarch64-linux-gnu) echo "command:aarch64-linux-gnu-g++" ;;
    g++-i686-linux-gnu) echo "command:i686-linux-gnu-g++" ;;
    g++-s390x-linux-gnu) echo "command:s390x-linux-gnu-g++" ;;
    g++-mingw-w64-x86-64) echo "command:x86_64-w64-mingw32-g++-posix" ;;
    qemu-user-static | qemu-user) echo "emulator:aarch64 emulator:i386 emulator:s390x" ;;
    qemu-user-binfmt) echo "file:/usr/lib/binfmt.d/qemu-aarch64.conf" ;;
    binfmt-support) echo "command:update-binfmts" ;;
    wine64 | wine) echo "program:$1" ;;
    nsis) echo "command:makensis" ;;
    *) echo "dpkg:$1" ;;
  esac
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The CMake packages, found as the build finds them, by one probe project.
# Without a working cmake, compiler and make none is found (apt then brings
# them all).
probe_cmake() {
  : > "$work/found"
  probed=no
  command -v cmake > /dev/null || return 0
  mkdir -p "$work/probe"
  cat > "$work/probe/CMakeLists.txt" << 'EOF'
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)
set(found "")
find_package(Qt6 6.4 QUIET COMPONENTS Widgets)
if(Qt6_FOUND)
  list(APPEND found Qt6Widgets)
  include("${SKETCH_SOURCE}/cmake/qt_wayland_plugin.cmake")
  if(QT_WAYLAND_PLUGIN)
    list(APPEND found Qt6WaylandPlatform)
  endif()
endif()
foreach(name benchmark GTest X11)
  find_package(${name} QUIET)
  if(${name}_FOUND)
    list(APPEND found ${name})
  endif()
endforeach()
if(X11_Xtst_FOUND)
  list(APPEND found X11_Xtst)
endif()
list(JOIN found "\n" found)
file(WRITE ${CMAKE_BINARY_DIR}/found "${found}\n")
EOF
  if cmake -S "$work/probe" -B "$work/probe/build" -DSKETCH_SOURCE="$checkout" \
    > "$work/probe.log" 2>&1; then
    cp "$work/probe/build/found" "$work/found"
    probed=yes
  fi
}

present() {
  kind="${1%%:*}"
  name="${1#*:}"
  case "$kind" in
    command) command -v "$name" > /dev/null ;;
    compiler) command -v c++ > /dev/null || command -v g++ > /dev/null || command -v clang++ > /dev/null ;;
    program) command -v "$name" > /dev/null || [ -x "/usr/lib/wine/$name" ] ;;
    emulator) command -v "qemu-$name-static" > /dev/null || command -v "qemu-$name" > /dev/null ;;
    cmake) grep -qx "$name" "$work/found" ;;
    pkgconfig) command -v pkg-config > /dev/null && pkg-config --exists "$name" ;;
    file) [ -e "$name" ] ;;
    sanitizers)
      command -v "$name" > /dev/null &&
        echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' |
        "$name" -x c++ -fsanitize=address,undefined,fuzzer - -o "$work/fuzz" 2> /dev/null ;;
    dpkg)
      dpkg-query -W -f='${Status}' "$name" 2> /dev/null | grep -q "install ok installed" ;;
  esac
}

describe() {
  kind="${1%%:*}"
  name="${1#*:}"
  case "$kind" in
    command | program) echo "command $name" ;;
    emulator) echo "command qemu-$name-static or qemu-$name" ;;
    compiler) echo "a C++20 compiler (command c++, g++ or clang++)" ;;
    cmake)
      case "$name" in
        Qt6Widgets) what="CMake package Qt6 6.4 or newer, component Widgets" ;;
        Qt6WaylandPlatform) what="Qt 6's Wayland platform plugin (the platform wayland)" ;;
        X11_Xtst) what="CMake package X11 with XTest (FindX11: X11_Xtst)" ;;
        *) what="CMake package $name" ;;
      esac
      [ "$probed" = yes ] || what="$what, not looked for without cmake, a compiler and make"
      echo "$what" ;;
    pkgconfig) echo "pkg-config module $name" ;;
    file) echo "file $name" ;;
    sanitizers) echo "clang's sanitizer and fuzzer runtimes ($name -fsanitize=address,undefined,fuzzer)" ;;
    dpkg) echo "Debian package $name" ;;
  esac
}

# Sets $missing to the packages that lack something, and $lacking to one line
# per thing missing.
check() {
  probe_cmake
  missing=""
  lacking=""
  for p in $packages; do
    case " $unoffered " in *" $p "*) continue ;; esac
    for need in $(provides "$p"); do
      if ! present "$need"; then
        case " $missing " in *" $p "*) ;; *) missing="$missing $p" ;; esac
        lacking="$lacking
  $(describe "$need") (Debian: $p)"
      fi
    done
  done
}

if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi

# Packages a release offers under other names: Debian testing's qemu-user is
# static itself, and qemu-user-static only a name that qemu-user-binfmt provides.
instead() {
  case "$1" in
    qemu-user-static) echo "qemu-user qemu-user-binfmt" ;;
  esac
}

# Whether apt has a version of a package to install (a name that other
# packages only provide has none); without apt-cache, apt-get is taken at its
# word.
offered() {
  command -v apt-cache > /dev/null || return 0
  apt-cache policy "$1" 2> /dev/null | grep -q '^ *Candidate: [^(]'
}

# Sets $install to what to install for $missing, with the names this release
# has, and $unoffered to the packages it has no names for.
choose() {
  install=""
  for p in $missing; do
    if offered "$p"; then
      install="$install $p"
      continue
    fi
    others="$(instead "$p")"
    found=yes
    for other in $others; do offered "$other" || found=no; done
    if [ -n "$others" ] && [ "$found" = yes ]; then
      install="$install $others"
    else
      unoffered="$unoffered $p"
    fi
  done
}

# Whether the test command skips what needs a package the release lacks: the
# Windows tests and the builds for other processors. Without any other, the
# step cannot be done here.
skippable() {
  case "$1" in
    wine64 | nsis | g++-*-linux-gnu | g++-mingw-w64-* | qemu-user-static | binfmt-support | \
      *:arm64) return 0 ;;
  esac
  return 1
}

# The names of this release.
release() {
  (. /etc/os-release 2> /dev/null && echo "${PRETTY_NAME:-this release}") || echo "this release"
}

# The emulated tests start the program as a child, so the kernel itself must
# hand arm64 programs to qemu.
arm64_programs() {
  [ "$step" = test ] || return 0
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/register" ]; then
    echo "Mounting $binfmt"
    $as_root mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [ ! -e "$binfmt/qemu-aarch64" ]; then
    echo "Letting qemu run arm64 programs"
    if [ -f /usr/lib/binfmt.d/qemu-aarch64.conf ]; then
      # qemu-user-binfmt's entry, as systemd-binfmt registers it at start-up.
      $as_root sh -c "cat /usr/lib/binfmt.d/qemu-aarch64.conf > $binfmt/register"
    else
      $as_root update-binfmts --enable qemu-aarch64
    fi
  fi
}

unoffered=""
check
if [ "$lacks_only" = yes ]; then
  if [ -n "$missing" ] && command -v apt-cache > /dev/null; then
    choose
    for p in $unoffered; do echo "$p"; done
  fi
  exit 0
fi
if [ -z "$missing" ]; then
  arm64_programs
  exit 0
fi

if ! command -v apt-get > /dev/null; then
  echo "Missing, and there is no apt-get here to install it:$lacking" >&2
  echo "Install these with the system's package manager, then run this again." >&2
  exit 1
fi

# The test command's aarch64 build is the whole program, against Debian's
# arm64 libraries installed beside the native ones.
case "$missing" in
  *:arm64*)
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
      echo "Adding arm64 as a foreign architecture"
      $as_root dpkg --add-architecture arm64
    fi ;;
esac
# Waits for another installer's dpkg lock instead of failing at once.
apt_get() { $as_root apt-get -o DPkg::Lock::Timeout=600 "$@"; }
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
choose
needed=""
for p in $unoffered; do
  if skippable "$p"; then
    echo "$(release) offers no $p: left out, and what needs it is skipped"
  else
    needed="$needed $p"
  fi
done
if [ -n "$needed" ]; then
  echo "$(release) offers no$needed, which this needs" >&2
  exit 1
fi
# The native packages first, then another architecture's: on Debian testing
# (Qt 6.11, Python 3.14) installing qmake6 for both at once with python3
# fails in python3's hooks ("cannot get content of qmake6").
native_install=""
foreign_install=""
for p in $install; do
  case "$p" in
    *:*) foreign_install="$foreign_install $p" ;;
    *) native_install="$native_install $p" ;;
  esac
done
for round in "$native_install" "$foreign_install"; do
  [ -n "$round" ] || continue
  echo "Installing:$round"
  # shellcheck disable=SC2086
  apt_get install -y -qq --no-install-recommends $round
done

check
if [ -n "$missing" ]; then
  echo "Still missing after installing:$lacking" >&2
  exit 1
fi
arm64_programs
