#!/usr/bin/env bash
# Round trips through the browser door in headless Chromium (see
# bench/web_roundtrip.mjs). Needs the Debian chromium package and the npm
# packages of tests/web (scripts/setup.sh installs both).
# Usage: bench/web_roundtrip.sh [build-dir] [--split]
#   (build-dir: default build-release, else build; --split also times each hop)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=""
opts=()
for a in "$@"; do
  case "$a" in
    --*) opts+=("$a") ;;
    *) build=$a ;;
  esac
done
[ -n "$build" ] || build=$here/build-release
[ -x "$build/bin/fwcapi-nmhost" ] || build=$here/build
[ -x "$build/bin/fwcapi-nmhost" ] || { echo "build first: $build/bin/fwcapi-nmhost is missing" >&2; exit 1; }
exec node "$here/bench/web_roundtrip.mjs" "$build" "${opts[@]}"
