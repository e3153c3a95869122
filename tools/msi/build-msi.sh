#!/bin/sh
# Builds the MSI from FenwickATLv2.wxs in a staging folder beside OUTPUT.
# Usage: build-msi.sh OUTPUT VERSION LIBRARY64 LIBRARY32 HOST GENERATED-FOLDER
# wixl cannot carry texts that are not ASCII: the generated rows hold tokens,
# and the texts go in afterwards, in the package's code page (950).
set -eu
out=$1 version=$2 lib64=$3 lib32=$4 host=$5 gen=$6
here=$(cd "$(dirname "$0")" && pwd)
for f in "$lib64" "$lib32" "$host"; do
  [ -f "$f" ] || { echo "build-msi: $f is missing" >&2; exit 1; }
done
stage=$out.stage
rm -rf "$stage"
mkdir -p "$stage"
cp "$lib64" "$stage/FenwickATLv2.dll"
cp "$lib32" "$stage/FenwickATLv2.x86.dll"
cp "$host" "$stage/fwcapi-nmhost.exe"
cp "$gen"/* "$stage/"
cd "$stage"
wixl -a x64 -D Version="$version" -o package.msi "$here/FenwickATLv2.wxs"
printf '\r\n\r\n950\t_ForceCodepage\r\n' >_ForceCodepage.idt
msibuild package.msi -i _ForceCodepage.idt
while IFS= read -r statement; do
  [ -z "$statement" ] || msibuild package.msi -q "$statement"
done <registry-texts.sql
mv package.msi "$out"
cd ..
rm -rf "$stage"
