#!/usr/bin/env bash
# The main job, end to end: set up, build, then drive the component the way a
# page and a desktop program do, on a fresh data root of its own: host
# services, the personal certificate store, a real PFX file made by OpenSSL,
# hashing with a file chosen in a (scripted) dialog, and the control created
# through its registration as a browser creates it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here"/scripts/setup.sh default
fw="$here/build/bin/fwcapi"
work=$(mktemp -d)
export FWCAPI_HOME="$work/data"
trap 'rm -rf "$work"' EXIT
echo "== data root: $FWCAPI_HOME"

# brief shortens the long strings of what the demo shows (Base64 messages,
# certificates, requests) to their first and last characters and their
# length; the files the steps keep hold the whole text.
brief() {
  python3 -c '
import re, sys
def cut(m):
    s = m.group(1)
    return "\"%s…%s\" (%d chars)" % (s[:20], s[-8:], len(s)) if len(s) > 96 else m.group(0)
for line in sys.stdin:
    sys.stdout.write(re.sub(r"\"([^\"\\]{97,})\"", cut, line))
    sys.stdout.flush()
'
}
# call prints the fwcapi command it runs (long arguments shortened), then
# runs it and shows its answer shortened.
call() {
  local shown=() a
  for a in "$@"; do
    if [ ${#a} -gt 60 ]; then shown+=("${a:0:20}…(${#a} chars)"); else shown+=("$a"); fi
  done
  printf '$ fwcapi call %s\n' "${shown[*]}"
  "$fw" call "$@" | brief
}
# expect says that the next answer is a failure on purpose, and what it shows.
expect() { printf '   (expected: %s)\n' "$*"; }

# Each step is a file of scripts/demo.d, sourced in name order; later steps
# use what earlier ones made (the investor's PFX file in $work, the store).
for step in "$here"/scripts/demo.d/*.sh; do
  # shellcheck source=/dev/null
  source "$step"
done
echo "== done"
