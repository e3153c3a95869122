#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then builds the
# default preset. Safe to run again: apt-get skips what is installed.
# Usage: scripts/setup.sh [preset]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}

pkgs=$(cat "$here"/scripts/packages.d/*.txt | sed 's/#.*//' | tr -s ' \n' ' ')
sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  # Wait for another package run (an unattended upgrade, a second set-up)
  # instead of failing at once on its lock.
  lock="-o DPkg::Lock::Timeout=600"
  $sudo apt-get $lock update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get $lock install -y -qq $missing
fi

# wine32 runs the win32 preset's tests; it needs the i386 architecture, and
# where that cannot be had the win32 build is still built, only not run.
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386 || true
  fi
  lock="-o DPkg::Lock::Timeout=600"
  { $sudo apt-get $lock update -qq &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get $lock install -y -qq wine32:i386; } ||
    echo "setup: wine32 is not available; the win32 tests will not run" >&2
fi

# The dialog helper runs in zh_TW.UTF-8 so that GTK's own words in its file
# and folder choosers are Traditional Chinese too (its translations come with
# libgtk-3-common); the locale must exist on the machine.
if ! locale -a 2>/dev/null | grep -qix 'zh_TW.utf8'; then
  if [ -f /etc/locale.gen ] && ! grep -q '^zh_TW.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'zh_TW.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  fi
  $sudo locale-gen zh_TW.UTF-8 >/dev/null 2>&1 ||
    $sudo localedef -i zh_TW -f UTF-8 zh_TW.UTF-8 ||
    echo "setup: cannot make the locale zh_TW.UTF-8; GTK's choosers will speak English" >&2
fi

# The browser tests' npm packages, exactly as locked; no browser downloads
# (the tests drive the Debian browsers).
if command -v npm >/dev/null 2>&1 && [ -f "$here/tests/web/package-lock.json" ] &&
   [ ! -f "$here/tests/web/node_modules/.package-lock.json" -o \
     "$here/tests/web/package-lock.json" -nt "$here/tests/web/node_modules/.package-lock.json" ]; then
  (cd "$here/tests/web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1 \
    npm ci --no-audit --no-fund --loglevel=error)
fi

cd "$here"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
