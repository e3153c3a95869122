#!/usr/bin/env bash
# Cross-builds the Windows presets (win64 and win32, side by side) and runs
# their tests under Wine, each in its build folder's own prefix. win32's
# tests need wine32; without it win32 is only built.
# Usage: scripts/windows-test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j"${FW_WIN_JOBS:-4}"
}
mkdir -p build-win64 build-win32
build win64 >build-win64/build.log 2>&1 & pid64=$!
build win32 >build-win32/build.log 2>&1 & pid32=$!
status=0
wait $pid64 || { cat build-win64/build.log; status=1; }
wait $pid32 || { cat build-win32/build.log; status=1; }
[ $status = 0 ] || exit 1

run32=0
if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  run32=1
fi
# The prefixes' servers linger after the tests (cmake/wine-run.sh); end them
# with the run.
stop_servers() {
  for b in win64 win32; do WINEPREFIX=$here/build-$b/wineprefix wineserver -k 2>/dev/null || true; done
}
trap stop_servers EXIT

# The two presets' tests one after the other: side by side they double the
# load on Wine's services, which some of Wine's crypto code does not bear.
ctest --preset win64 >build-win64/ctest.log 2>&1 || status=1
tail -n 3 build-win64/ctest.log
[ $status = 0 ] || cat build-win64/ctest.log
if [ $run32 = 1 ]; then
  s32=0
  ctest --preset win32 >build-win32/ctest.log 2>&1 || s32=1
  tail -n 3 build-win32/ctest.log
  [ $s32 = 0 ] || { cat build-win32/ctest.log; status=1; }
else
  echo "windows-test: wine32 is not installed; win32 built, its tests not run"
fi

# The real library as a page's script and a desktop program use it:
# registered, created by its ProgID from JScript, its C exports called from a
# C program, every call of the list answered as the Linux build answers it
# (build/bin/fwcapi, built by the Linux tests before this); the calls that
# reach a function Wine lacks each in a process of its own.
if [ -f build-win64/bin/FenwickATLv2.dll ] && [ -x build/bin/fwcapi ]; then
  python3 tests/windows/dll_smoke.py build-win64/bin/FenwickATLv2.dll build-win64/wineprefix-smoke \
    build/bin/fwcapi tests/windows/dll_smoke_calls.txt build-win64/bin/exports_smoke.exe \
    build-win64/bin/store_fixture.exe || status=1
fi
# The same smoke for 32-bit hosts: the x86 library, its programs and the
# 32-bit script host under the 32-bit loader (the calls Wine lacks a function
# for are the x64 run's alone).
if [ $run32 = 1 ] && [ -f build-win32/bin/FenwickATLv2.dll ] && [ -x build/bin/fwcapi ]; then
  python3 tests/windows/dll_smoke.py --x86 build-win32/bin/FenwickATLv2.dll build-win32/wineprefix-smoke \
    build/bin/fwcapi tests/windows/dll_smoke_calls.txt build-win32/bin/exports_smoke.exe \
    build-win32/bin/store_fixture.exe || status=1
fi

# The installer under Wine, in a fresh prefix of its own: the real package
# ("msi" target, with win32's library beside win64's), installed, the control
# created from it by its ProgID and the host run from it as a browser runs
# it, then removed without a trace. Without win32's library (no libwine for
# i386 here), the same package with stand-in files checks the installation's
# shape and its removal only.
msi_status=0
if [ -f build-win32/bin/FenwickATLv2.dll ]; then
  cmake --build --preset win64 --target msi >build-win64/msi.log 2>&1 || { cat build-win64/msi.log; msi_status=1; }
  msi=$(ls build-win64/FenwickATLv2-*-x64.msi 2>/dev/null | head -n 1 || true)
  [ -n "$msi" ] || { echo "windows-test: the msi target made no package"; msi_status=1; }
  [ $msi_status != 0 ] || python3 tests/windows/msi_install_test.py "$msi" build-win64/wineprefix-msi --control || msi_status=1
else
  echo "windows-test: the x86 library is not built (stdole2.tlb for i386 is missing):" \
    "the installer is tested with stand-in files; creating the control and running the host are skipped"
  stand=build-win64/msi-stand-in
  mkdir -p "$stand"
  for f in FenwickATLv2.dll FenwickATLv2.x86.dll fwcapi-nmhost.exe; do echo "stand-in $f" >"$stand/$f"; done
  sh tools/msi/build-msi.sh "$PWD/$stand/stand-in.msi" "$(sed -n 's/^project(FenwickATLv2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" \
    "$stand/FenwickATLv2.dll" "$stand/FenwickATLv2.x86.dll" "$stand/fwcapi-nmhost.exe" tools/msi/generated \
    >build-win64/msi.log 2>&1 || { cat build-win64/msi.log; msi_status=1; }
  [ $msi_status != 0 ] || python3 tests/windows/msi_install_test.py "$stand/stand-in.msi" build-win64/wineprefix-msi || msi_status=1
fi
[ $msi_status = 0 ] || status=1
exit $status
