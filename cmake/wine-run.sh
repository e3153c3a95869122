#!/bin/sh
# Runs a Windows program under Wine in the build folder's own prefix.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
#
# The prefix is made on first use, once, however many tests start at the
# same time. The prefix's server and its background programs are started
# here too, with their standard handles on /dev/null: the background
# programs outlive the program that starts them, and had they inherited a
# test's output pipe, the test runner would wait on it until the server
# ends. The server lingers FW_WINESERVER_LINGER seconds (default 30) after
# the last program, so a test run starts it once.
#
# Nothing started here keeps the lock's descriptor (9>&-): the server and
# the background programs outlive the lock.
#
# Every run has a time limit (FW_WINE_TIMEOUT, seconds, default 120), so
# that a program Wine leaves hanging fails instead of blocking.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}"
# No browser engine or .NET runtime in the prefix: nothing here needs them,
# and asking for them would wait on a download dialog.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.fw-ready" ]; then
    timeout 300 wineboot -i </dev/null >/dev/null 2>&1 9>&-
    timeout 60 wineserver -w 9>&- || true
    touch "$prefix/.fw-ready"
  fi
  if wineserver -p"${FW_WINESERVER_LINGER:-30}" </dev/null >/dev/null 2>&1 9>&-; then
    timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
exec timeout -k 5 "${FW_WINE_TIMEOUT:-120}" wine "$@"
