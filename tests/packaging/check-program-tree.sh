#!/bin/sh
# Checks the relocatable program tree: bin/Pelorin needs libMorvantis.so.1
# through RUNPATH $ORIGIN/../lib and not exiv2 (lib/libPelorinIPTC.so, the
# metadata module, does) nor Qt's UI loader (the platform library reads the
# interface resources itself), the library exports CopyLocalDisplayName,
# cmake --install lays out the same tree, and without the library the program
# does not start.
set -eu
build="$1"
fail() { echo "FAIL: $*"; exit 1; }

dyn=$(readelf -d "$build/bin/Pelorin")
echo "$dyn" | grep -q 'NEEDED.*\[libMorvantis\.so\.1\]' || fail "Pelorin does not need libMorvantis.so.1"
echo "$dyn" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib\]' || fail "Pelorin has no RUNPATH \$ORIGIN/../lib"
# exiv2 comes with the metadata module at the first download, not with the program.
! echo "$dyn" | grep -q 'NEEDED.*libexiv2' || fail "Pelorin loads exiv2 as it starts"
[ -f "$build/lib/libPelorinIPTC.so" ] || fail "lib/libPelorinIPTC.so missing"
readelf -d "$build/lib/libPelorinIPTC.so" | grep -q 'NEEDED.*libexiv2' || fail "the metadata module does not need exiv2"
# The interface resources are read without Qt's UI loader (nor the OpenGL
# libraries it brings).
! ldd "$build/bin/Pelorin" | grep -q 'libQt6UiTools\|libQt6OpenGL' || fail "Pelorin loads Qt's UI loader"
! readelf -d "$build/lib/libPelorinPlatform.so.1" | grep -q 'NEEDED.*libQt6UiTools' || fail "the platform library needs Qt's UI loader"
readelf -d "$build/lib/libMorvantis.so.1" | grep -q 'SONAME.*\[libMorvantis\.so\.1\]' || fail "wrong SONAME"
[ -f "$build/lib/libMorvantis.so.1.0.0" ] || fail "libMorvantis.so.1.0.0 missing"
nm -D --defined-only "$build/lib/libMorvantis.so.1" | grep -qw 'T CopyLocalDisplayName' \
  || fail "CopyLocalDisplayName is not exported with C linkage"
for f in Info.plist PelorinDefaults.plist MainMenu.ui; do
  [ -f "$build/share/pelorin/$f" ] || fail "share/pelorin/$f missing"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/Pelorin" >/dev/null || fail "cmake --install failed"
for f in bin/Pelorin lib/libMorvantis.so.1 lib/libPelorinPlatform.so.1 lib/libPelorinIPTC.so share/pelorin/Info.plist share/pelorin/MainMenu.ui; do
  [ -e "$work/Pelorin/$f" ] || fail "installed tree lacks $f"
done
[ ! -e "$work/Pelorin/lib/libPelorinNib.so" ] || fail "the installed tree has the old interface module"
[ ! -e "$work/Pelorin/bin/tst_program_tree" ] || fail "tests are installed"
readelf -d "$work/Pelorin/bin/Pelorin" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib\]' || fail "installed Pelorin lost its RUNPATH"
# The installed tree finds its own libraries, not the build tree's.
ldd "$work/Pelorin/bin/Pelorin" | grep 'libMorvantis' | grep -qF "$work/Pelorin/" \
  || fail "installed Pelorin does not load its own libMorvantis"

# Without Morvantis the program must not start.
rm -f "$work/Pelorin/lib/libMorvantis.so"*
set +e
out=$(timeout 20 "$work/Pelorin/bin/Pelorin" 2>&1)
rc=$?
set -e
[ $rc -ne 0 ] || fail "Pelorin started without libMorvantis"
echo "$out" | grep -q 'libMorvantis.so.1' || fail "unexpected failure without the library: $out"
echo "program tree: ok"
