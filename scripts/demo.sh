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

echo "== one operation through the automation door (as a page's script calls it)"
"$fw" call GetVersion

echo "== a page's session: state carries from call to call on one control"
"$fw" run <<'SCRIPT'
RegWriteHKCUInt 'Software\KOVA\Demo\Port' 443
RegReadHKCU 'Software\KOVA\Demo\Port'
RegWriteHKCUStr 'Software\KOVA\Demo\Broker' '證券'
RegReadHKCU 'Software\KOVA\Demo\Broker'
RegReadHKCU 'NoBackslash'
GetErrorMsg
PresetPasswdLengthRange 10 6
GetPortEx
GetOSName
GetMacAddress
Hash 'A' 1
Hash 'A' 0x11
SCRIPT

echo "== the same through the C exports (a desktop program)"
"$fw" call --door=exports RegReadHKCU 'Software\KOVA\Demo\Broker'
"$fw" call --door=exports SelectSignerINS

echo "== an investor's certificate and key, made by OpenSSL as a PFX file"
openssl req -utf8 -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj "/C=TW/O=Demo Securities/CN=王小明" -days 365 2>/dev/null
openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -out "$work/investor.pfx" \
  -passout pass:demo-1234

echo "== the page describes the file, imports it into the personal store, then lists the store"
"$fw" run <<SCRIPT
QueryPfxInfo '$work' investor.pfx wrong-password 0 0
QueryPfxInfo '$work' investor.pfx demo-1234 0 0
GetCertSubjectCN
GetCertSerial
GetCertNotAfter
ImportPfxToIE '$work' investor.pfx demo-1234 0 0
GetImportedPfxFileName
GetIECertCount
GetIECertSubject 1
GetIECertFinger 1
SCRIPT
"$fw" store list MY
"$fw" keys list

echo "== a file chosen in the open-file dialog (answered from a script) is hashed"
printf 'dialog open\nchoose %s\n' "$work/cert.pem" > "$work/answers.txt"
FWCAPI_DIALOGS="script:$work/answers.txt" "$fw" call HashFile "" 3
sha256sum "$work/cert.pem"

echo "== the control created as a browser creates it: ProgID -> CLSID -> library -> IDispatch"
"$fw" register
"$fw" call --door=progid GetVersion
echo "   a page whose origin is not on the allow-list is refused:"
"$fw" call --door=progid --origin=https://evil.example GetIECertCount
"$fw" reg set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' https://trade.example.com --sz ""
"$fw" call --door=progid --origin=https://trade.example.com GetIECertCount
"$fw" unregister

echo "== the page lists the store, then deletes the certificate it listed"
"$fw" run <<'SCRIPT'
GetIECertCount
GetIECertCommonName 1
DeleteIECert 1
GetIECertCount
SCRIPT
echo "== done"
