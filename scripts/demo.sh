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

# Each step is a file of scripts/demo.d, sourced in name order; later steps
# use what earlier ones made (the investor's PFX file in $work, the store).
for step in "$here"/scripts/demo.d/*.sh; do
  # shellcheck source=/dev/null
  source "$step"
done
echo "== done"
