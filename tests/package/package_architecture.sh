#!/bin/sh
# A Debian package is named and marked for the processor its program runs on:
# the Architecture field and the file name's last part both say the Debian
# name of the program's ELF machine.
#   sh tests/package/package_architecture.sh PACKAGE.deb
set -eu
deb="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/bin/smoothing-sketch
header="$(readelf -h "$work/usr/bin/smoothing-sketch")"
machine="$(echo "$header" | sed -n 's/^ *Machine: *//p')"
class="$(echo "$header" | sed -n 's/^ *Class: *//p')"
case "$machine/$class" in
  "Advanced Micro Devices X86-64/ELF64") expected=amd64 ;;
  "AArch64/ELF64") expected=arm64 ;;
  "Intel 80386/ELF32") expected=i386 ;;
  "IBM S/390/ELF64") expected=s390x ;;
  *) echo "no Debian architecture known for a program of $machine, $class"; exit 1 ;;
esac
architecture="$(dpkg-deb -f "$deb" Architecture)"
[ "$architecture" = "$expected" ] ||
  { echo "Architecture: $architecture around a program for $machine ($expected)"; exit 1; }
case "$(basename "$deb")" in
  *_"$expected".deb) ;;
  *) echo "$(basename "$deb") is not named for $expected"; exit 1 ;;
esac
echo "Architecture: $architecture, a program for $machine"
