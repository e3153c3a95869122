#!/usr/bin/env bash
# The main job, end to end: set up, build, then drive the component the way a
# page and a desktop program do, on a fresh data root of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here"/scripts/setup.sh default
fw="$here/build/bin/fwcapi"
export FWCAPI_HOME=$(mktemp -d)
trap 'rm -rf "$FWCAPI_HOME"' EXIT
echo "== data root: $FWCAPI_HOME"

echo "== one operation through the automation door (as a page's script calls it)"
"$fw" call GetVersion

echo "== a page's session: state carries from call to call on one control"
"$fw" run <<'SCRIPT'
GetVersion
RegWriteHKCUInt 'Software\KOVA\Demo\Port' 443
RegReadHKCU 'Software\KOVA\Demo\Port'
RegWriteHKCUStr 'Software\KOVA\Demo\Broker' '證券'
RegReadHKCU 'Software\KOVA\Demo\Broker'
RegReadHKCU 'NoBackslash'
GetErrorMsg
PresetPasswdLengthRange 10 6
GetPortEx
GetUserHomePath
SCRIPT

echo "== the same through the C exports (a desktop program)"
"$fw" call --door=exports RegReadHKCU 'Software\KOVA\Demo\Broker'
"$fw" call --door=exports SelectSignerINS

echo "== the emulated registry as an administrator sees it"
"$fw" reg get HKCU 'Software\KOVA\Demo'

if [ -x "$here/build/bin/fwcapi" ] && "$fw" help | grep -q "fwcapi store"; then
  echo "== the personal certificate store"
  "$fw" store list MY
fi
echo "== done"
