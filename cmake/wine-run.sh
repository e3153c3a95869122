#!/bin/sh
# Runs a Windows program under Wine in the build folder's own prefix.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is made on first use (once, under a lock, however many tests
# start at the same time). Every run has a time limit (FW_WINE_TIMEOUT,
# seconds), so that a program Wine leaves hanging fails instead of blocking.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}"
# No browser engine or .NET runtime in the prefix: nothing here needs them,
# and asking for them would wait on a download dialog.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$prefix/.fw-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.fw-ready" ]; then
      timeout 300 wineboot -i >/dev/null 2>&1
      timeout 60 wineserver -w || true
      touch "$prefix/.fw-ready"
    fi
  ) 9>"$prefix.lock"
fi
exec timeout -k 5 "${FW_WINE_TIMEOUT:-120}" wine "$@"
