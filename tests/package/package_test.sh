#!/usr/bin/env bash
# The Debian package as a machine gets it: built, installed with dpkg, used by
# a second user (the control from its registration, the machine allow-list,
# the demo page signing in Chromium through the installed extension and
# host, OpenSSL checking the signatures), then removed, leaving nothing.
# Needs root (dpkg, a second user); exits 77 (skipped) elsewhere. It changes
# the machine (installs for every user), so it runs only where that is asked
# for: in CI (CI=true) or with FW_PACKAGE_TEST=1.
# Usage: package_test.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1
source=$2
if [ "${CI:-}" != true ] && [ "${FW_PACKAGE_TEST:-0}" != 1 ]; then
  echo "skipped: installs on this machine; runs in CI or with FW_PACKAGE_TEST=1"
  exit 77
fi
if [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null; then
  echo "skipped: installing a package needs root and dpkg"
  exit 77
fi
# One package test on the machine at a time: they share the package, the
# user and the port.
exec 9>/var/lock/fwcapi-package-test.lock
flock -w 280 9
user=fwcapi-pkgtest
port=48443
work=$(mktemp -d)
chmod 755 "$work"
ours() {
  # Every place the package or its scripts write.
  ls -d /usr/bin/fwcapi* /usr/lib/libFenwickATLv2.so /usr/include/fenwickatlv2 \
    /usr/share/fenwickatlv2 /usr/lib/pkgconfig/fenwickatlv2.pc /usr/lib/cmake/FenwickATLv2 \
    /var/lib/fenwick-atl /etc/chromium/native-messaging-hosts/com.kova.fenwickatlv2.json \
    /usr/lib/mozilla/native-messaging-hosts/com.kova.fenwickatlv2.json 2>/dev/null || true
}
cleanup() {
  dpkg -r fenwickatlv2 >/dev/null 2>&1 || true
  userdel -r "$user" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
# A run that was killed may have left the package installed.
cleanup
work=$(mktemp -d)
chmod 755 "$work"
cleanup_before=$(ours)
if [ -n "$cleanup_before" ]; then
  echo "FAIL: files of ours before the test:"; echo "$cleanup_before"; exit 1
fi

echo "== build and install the package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/fenwickatlv2_*.deb)
# Another package run (an upgrade, a set-up) may hold dpkg's lock a while.
dpkg_wait() {
  local i
  for i in $(seq 1 60); do
    if "$@" 2>"$work/dpkg.err"; then return 0; fi
    grep -q "lock" "$work/dpkg.err" || { cat "$work/dpkg.err"; return 1; }
    sleep 2
  done
  cat "$work/dpkg.err"; return 1
}
dpkg_wait dpkg -i "$deb" >/dev/null
test -x /usr/bin/fwcapi-nmhost
grep -q '"path": "/usr/bin/fwcapi-nmhost"' /etc/chromium/native-messaging-hosts/com.kova.fenwickatlv2.json
# An administrator allows the site for every user.
/usr/bin/fwcapi reg --system set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' \
  "https://trade.fwcapi.test:$port" --sz ""

echo "== a second user"
useradd -m "$user"
as_user() { runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="/home/$user" "$@"; }
as_user /usr/bin/fwcapi call --door=progid GetVersion | grep -q '"errorCode":0'
as_user /usr/bin/fwcapi call --door=progid --origin=https://trade.fwcapi.test:$port \
  GetIECertCount | grep -q '"errorCode":0'
as_user /usr/bin/fwcapi call --door=progid --origin=https://other.fwcapi.test \
  GetIECertCount | grep -q '"errorCode":5906'
# The user cannot change what the machine registered.
if as_user /usr/bin/fwcapi reg --system set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' \
  https://evil.fwcapi.test --sz "" 2>/dev/null; then
  echo "FAIL: a user wrote the machine allow-list"; exit 1
fi

echo "== the demo page in Chromium, as that user, through the installed door"
# The user's own copy of the test scene (the source tree may be private).
mkdir -p "$work/tree/tests" "$work/tree/web"
cp -r "$source/tests/web" "$work/tree/tests/"
cp -r "$source/web/demo" "$source/web/fwcapi.js" "$work/tree/web/"
chown -R "$user" "$work/tree"
runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="/home/$user" FWCAPI_INSTALLED=1 \
  FWCAPI_WEB_PORT=$port node "$work/tree/tests/web/demo_run.mjs" "$build" | tee "$work/demo.log"
grep -q "openssl cms -verify: CMS Verification successful (the signed content is the order)" \
  "$work/demo.log"

echo "== remove the package: nothing of ours stays"
dpkg_wait dpkg -r fenwickatlv2 >/dev/null
left=$(ours)
if [ -n "$left" ]; then
  echo "FAIL: left behind:"; echo "$left"; exit 1
fi
echo "package test passed"
