#!/bin/sh
# Makes sure that what one step needs is there, on Debian 12 or 13 or any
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
# Each package below is looked for by what it provides (a command, a CMake
# package, a file), so a ready system of any kind passes without apt or dpkg.
# What is missing is installed with apt, as root or through sudo; without apt,
# this names what is missing and stops.
set -eu

# Debian's package names.
run="cmake g++ make gzip pkg-config qt6-base-dev libgl-dev libxcb1-dev"
package="$run dpkg-dev file"
bench="$run libbenchmark-dev"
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
if sh "$(dirname "$0")/debian13-root.sh" --needed; then test="$test mmdebstrap"; fi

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
  *) echo "usage: $0 [run|package|bench|screenshot|native|windows|wine|test]" >&2; exit 2 ;;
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
    qemu-user-static)
      echo "command:qemu-aarch64-static command:qemu-i386-static command:qemu-s390x-static" ;;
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
  find_file(wayland libqwayland-generic.so NO_DEFAULT_PATH
            PATHS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms)
  if(wayland)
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
  if cmake -S "$work/probe" -B "$work/probe/build" > "$work/probe.log" 2>&1; then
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
    compiler) echo "a C++20 compiler (command c++, g++ or clang++)" ;;
    cmake)
      case "$name" in
        Qt6Widgets) what="CMake package Qt6 6.4 or newer, component Widgets" ;;
        Qt6WaylandPlatform) what="Qt 6's Wayland platform plugin (libqwayland-generic.so)" ;;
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
    $as_root update-binfmts --enable qemu-aarch64
  fi
}

check
if [ -z "$missing" ]; then
  arm64_programs
  exit 0
fi

if ! command -v apt-get > /dev/null; then
  echo "Missing, and there is no apt-get here to install it:$lacking" >&2
  echo "Install these with the system's package manager, then run this again." >&2
  exit 1
fi

echo "Installing:$missing"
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
# shellcheck disable=SC2086
apt_get install -y -qq --no-install-recommends $missing

check
if [ -n "$missing" ]; then
  echo "Still missing after installing:$lacking" >&2
  exit 1
fi
arm64_programs
