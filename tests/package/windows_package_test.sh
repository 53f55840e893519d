#!/bin/sh
# The Windows program as handed over: one .exe that needs no DLLs beyond
# Windows' own, and a zip of it with the licence.
#   sh windows_package_test.sh BUILD_DIRECTORY OBJDUMP
set -eu
build="$1"
objdump="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Windows' own libraries, and the C runtime every Windows has.
imports="$("$objdump" -p "$build/app/smoothing-sketch.exe" | sed -n 's/^\s*DLL Name: //p')"
for dll in $imports; do
  case "$(echo "$dll" | tr 'A-Z' 'a-z')" in
    kernel32.dll | user32.dll | gdi32.dll | msvcrt.dll) ;;
    *) echo "the program needs $dll" >&2; exit 1 ;;
  esac
done
echo "$imports" | grep -qi '^user32.dll$' || { echo "no USER32 import: not the window program" >&2; exit 1; }

(cd "$build" && cpack -G ZIP -B "$work" > "$work/cpack.log") || { cat "$work/cpack.log" >&2; exit 1; }
listing="$(cd "$work" && cmake -E tar tf ./*.zip)"
echo "$listing"
for file in smoothing-sketch.exe LICENSE.txt; do
  echo "$listing" | grep -q "^SmoothingSketch-[0-9.]*-win64/$file$" || { echo "no $file in the zip" >&2; exit 1; }
done
[ "$(echo "$listing" | grep -vc '/$')" -eq 2 ] || { echo "the zip holds more than the program and its licence" >&2; exit 1; }
